#pragma once

#include <string>
#include <string_view>

//! `name` as it may be printed on a line of its own: control characters (C0, DEL and C1),
//! bytes that are not UTF-8 and the backslash are written as escapes ("\n", "\t", "\r",
//! "\\", "\xHH"), so that a name can neither end a line nor drive a terminal. Any other
//! character, UTF-8 included, is kept.
std::string PrintableName(std::string_view name);
