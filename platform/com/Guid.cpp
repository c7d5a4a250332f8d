/*
 * Converts GUIDs to and from the braced 38-character text. Formatting writes each field most
 * significant nibble first, in upper-case hex. Parsing checks the length and braces, expects
 * hyphens at the fixed offsets, and gathers the remaining 32 hex digits before folding them into
 * the fields. The result is written only after the whole text has parsed.
 */
#include "platform/com/Guid.h"

#include <array>
#include <cstddef>

namespace {

// "{" + 8-4-4-4-12 hex digits + "}"; the hyphens sit at these offsets of the whole text.
constexpr std::size_t kTextLength = 38;
constexpr std::array<std::size_t, 4> kHyphens{9, 14, 19, 24};

// Returns -1 for anything that is not a hex digit, which is how signs and spaces get rejected.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string StringFromGUID(REFGUID guid) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kTextLength);
    // Writes the most significant nibble first, padding with zeros; Data2 = 0x1A with 4 nibbles
    // gives "001A".
    auto put = [&text](uint64_t value, int nibbles) {
        for (int shift = (nibbles - 1) * 4; shift >= 0; shift -= 4) {
            text.push_back(kDigits[(value >> shift) & 0xF]);
        }
    };
    text.push_back('{');
    put(guid.Data1, 8);
    text.push_back('-');
    put(guid.Data2, 4);
    text.push_back('-');
    put(guid.Data3, 4);
    text.push_back('-');
    // The first two bytes of Data4 form the fourth group and the last six form the fifth, so the
    // hyphen goes before byte 2.
    for (int i = 0; i < 8; ++i) {
        if (i == 2) {
            text.push_back('-');
        }
        put(guid.Data4[i], 2);
    }
    text.push_back('}');
    return text;
}

bool GuidFromString(std::string_view text, GUID* guid) {
    if (guid == nullptr || text.size() != kTextLength || text.front() != '{' ||
        text.back() != '}') {
        return false;
    }
    std::array<uint8_t, 32> nibbles{};
    std::size_t n = 0;
    std::size_t nextHyphen = 0;
    // The braces are skipped; with the length fixed at 38, there are 36 inner characters, four of
    // them hyphens, so exactly 32 nibbles fill the array.
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (nextHyphen < kHyphens.size() && i == kHyphens[nextHyphen]) {
            if (text[i] != '-') {
                return false;
            }
            ++nextHyphen;
            continue;
        }
        const int v = HexValue(text[i]);
        if (v < 0) {
            return false;
        }
        nibbles[n++] = static_cast<uint8_t>(v);
    }
    // Folds the nibbles as a big-endian number; at most 8 nibbles, so the result always fits in 32
    // bits.
    auto take = [&nibbles](std::size_t first, std::size_t count) {
        uint32_t value = 0;
        for (std::size_t i = first; i < first + count; ++i) {
            value = (value << 4) | nibbles[i];
        }
        return value;
    };
    // Parsing into a local copy keeps *guid untouched on every early return.
    GUID parsed{};
    parsed.Data1 = take(0, 8);
    parsed.Data2 = static_cast<uint16_t>(take(8, 4));
    parsed.Data3 = static_cast<uint16_t>(take(12, 4));
    for (std::size_t i = 0; i < 8; ++i) {
        parsed.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
    }
    *guid = parsed;
    return true;
}
