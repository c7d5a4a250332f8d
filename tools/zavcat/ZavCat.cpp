#include "ZavCat.h"

#include <charconv>

#include "UsbLogic.h"

std::optional<uint64_t> ParseByteCount(std::string_view text) {
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            default:
                break;
        }
    }
    if (shift != 0) {
        text.remove_suffix(1);
    }
    uint64_t count = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, count);
    if (text.empty() || ec != std::errc() || ptr != end || count == 0 ||
        count > (uint64_t{1} << (62 - shift))) {
        return std::nullopt;
    }
    return count << shift;
}

int32_t ReadSizeOfDevice(std::string_view deviceId) {
    return LargestRead(GenerationOfSerial(deviceId));
}
