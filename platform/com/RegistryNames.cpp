/*
 * Helpers for the names and key paths of a registry: ASCII case folding and the order built on it,
 * splitting backslash paths, and the UTF-8 test and escaping used for stored text and for
 * messages.
 */
#include "platform/com/RegistryNames.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/com/RegistryTree.h"

namespace zav::reg {

using nlohmann::json;

// Only A to Z change; bytes above 0x7F stay as they are, so non-ASCII letters of different case
// remain distinct names.
std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool LessFolded(const std::string& a, const std::string& b) {
    const std::string fa = Fold(a);
    const std::string fb = Fold(b);
    // Equal folded names fall back to their bytes, so "ABC" sorts before "abc" and the order never
    // calls two different names equal.
    return fa != fb ? fa < fb : a < b;
}

bool SplitPath(std::string_view path, std::vector<std::string_view>& names) {
    names.clear();
    // An empty path means the root: success with no names.
    if (path.empty()) {
        return true;
    }
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        const std::string_view name = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty piece comes from a leading, trailing or doubled backslash.
        if (name.empty()) {
            return false;
        }
        names.push_back(name);
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

bool IsUtf8(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        return true;
    }
    // The JSON writer checks the encoding as it escapes a string.
    try {
        // Serializing throws type_error on ill-formed UTF-8, which is taken as the answer.
        static_cast<void>(json(std::string(text)).dump());
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // DEL (0x7F) is escaped along with the control bytes.
        if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool SplitStorablePath(std::string_view path, std::vector<std::string_view>& names) {
    // The empty root path is refused here, so a storable path always names at least one key.
    return SplitPath(path, names) && !names.empty() && names.size() <= kMaxKeyDepth && IsUtf8(path);
}

std::vector<std::string> SortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), LessFolded);
    return names;
}

}  // namespace zav::reg
