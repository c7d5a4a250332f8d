#pragma once

// Key and value names of the class registry: their case-blind comparison, key paths and the
// text a store can hold. Internal to the registry.

#include <string>
#include <string_view>
#include <vector>

namespace zav::reg {

//! `s` with the ASCII capitals made small; names match on this form.
std::string Fold(std::string_view s);
//! Orders names without regard to ASCII case, then by their bytes.
bool LessFolded(const std::string& a, const std::string& b);
//! `names` ordered by LessFolded.
std::vector<std::string> SortedNames(std::vector<std::string> names);

//! Splits a key path into names; false on an empty name ("a\\\\b", "\\a", "a\\").
bool SplitPath(std::string_view path, std::vector<std::string_view>& names);
//! Splits a key path that a tree can hold: well-formed, UTF-8 and at most kMaxKeyDepth deep.
bool SplitStorablePath(std::string_view path, std::vector<std::string_view>& names);

//! True when `text` is well-formed UTF-8, the only text a JSON store can hold.
bool IsUtf8(std::string_view text);
//! `text` with control bytes and bytes outside ASCII written as \xNN, for messages.
std::string Escaped(std::string_view text);

}  // namespace zav::reg
