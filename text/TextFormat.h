#pragma once

#include <cstdint>
#include <string>

//! printf-style formatting into a narrow string; the compiler checks the arguments.
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

//! Engineering notation with three significant digits and an exponent that is a multiple
//! of 3: 1228800 gives "1.23E+6", 65536 "65.5E+3", 850 "850E+0". Zero, negative and
//! non-finite values give the empty string.
std::string FormatEng(double v);

//! Local time of `t` (seconds since 1970) with a strftime pattern.
std::string FormatLocalTime(int64_t t, const char* pattern);
