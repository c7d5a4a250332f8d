/*
 * Turns a name into text that can neither end a line nor carry terminal controls. PrintableName
 * walks the bytes once and tests ASCII bytes directly. It hands each byte from 0x80 up to
 * Utf8Length, which decodes and checks one sequence. Valid sequences with a code point from U+00A0
 * up are copied whole; anything else is written as one \xHH per byte.
 */
#include "tools/zavtest/PrintableName.h"

#include <cstdint>
#include <cstdio>

namespace {

// snprintf writes four characters plus the terminating NUL, so hex holds exactly "\xHH"; 0x1b
// gives "\x1b".
void AppendHex(std::string& out, uint8_t byte) {
    char hex[5];
    std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
    out += hex;
}

// The length of the UTF-8 sequence that starts `text`, or 0 when it is not one (a stray
// continuation byte, an overlong or truncated sequence, a surrogate, beyond U+10FFFF).
size_t Utf8Length(std::string_view text, uint32_t& codePoint) {
    // text is never empty here: PrintableName passes the rest of the name starting at the current
    // byte, which is at least 0x80.
    const auto lead = static_cast<uint8_t>(text[0]);
    size_t length = 0;
    uint32_t minimum = 0;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and continuation bytes 0x80 to 0xBF, fall to the
    // final branch and give 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name gives 0; "\xe2\x82" at the end is one such case.
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[i]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // ED A0 80 decodes as (0xD << 12) | (0x20 << 6) | 0 = 0xD800, a surrogate.
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // minimum rejects overlong forms such as E0 80 80, which decodes to 0 < 0x800; F4 90 80 80
    // decodes to 0x110000 and is rejected as beyond U+10FFFF.
    return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string PrintableName(std::string_view name) {
    std::string out;
    // The output is never shorter than the name, so its size is a lower bound.
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        const auto byte = static_cast<uint8_t>(name[i]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            AppendHex(out, byte);
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            uint32_t codePoint = 0;
            const size_t length = Utf8Length(name.substr(i), codePoint);
            // Code points U+0080 to U+009F are C1 controls, encoded as C2 80 to C2 9F; C2 9B gives
            // "\xc2\x9b". On length 0 only the lead byte is escaped, and the next bytes are
            // examined on their own.
            if (length == 0 || codePoint < 0xA0) {
                // Not UTF-8, or a C1 control: each byte escaped on its own.
                const size_t bytes = length == 0 ? 1 : length;
                for (size_t b = 0; b < bytes; ++b) {
                    AppendHex(out, static_cast<uint8_t>(name[i + b]));
                }
                i += bytes;
                continue;
            }
            out.append(name.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out;
}
