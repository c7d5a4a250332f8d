/*
 * Parses a positive decimal byte count with an optional trailing K, M, G or T (a shift of 10, 20,
 * 30 or 40 bits). Example: "4K" gives a shift of 10 and count 4, so 4096. Only uppercase suffixes
 * are taken.
 */
#include "tools/common/ByteCount.h"

#include <charconv>
#include <string_view>

namespace zav::tools {

std::optional<uint64_t> ParseByteCount(std::string_view text) {
    constexpr std::string_view kSuffixes = "KMGT";
    int shift = 0;
    if (!text.empty()) {
        const size_t suffix = kSuffixes.find(text.back());
        if (suffix != std::string_view::npos) {
            shift = 10 * (static_cast<int>(suffix) + 1);
            text.remove_suffix(1);
        }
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

}  // namespace zav::tools
