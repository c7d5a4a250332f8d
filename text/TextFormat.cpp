/*
 * Builds text for display: printf-style formatting into a std::string, numbers in engineering
 * notation (three significant digits, exponent a multiple of 3), and seconds since 1970 as local
 * time under the current TZ. FormatEng builds each of its strings through StrPrintf.
 */
#include "text/TextFormat.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

std::string StrPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures the text, and it uses a copy because a va_list is used up once
    // read; the second pass then reads the original list.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // A length of zero, or a negative one from an encoding error, skips the second pass and
    // returns the empty string.
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

std::string FormatEng(double v) {
    // log10 of zero, a negative or a non-finite value has no integer part to take.
    if (!(v > 0.0) || !std::isfinite(v)) {
        return {};
    }
    // Worked example: 65536 gives log10 4.816, so e = 4 and r = 1, the mantissa is 6.5536 * 10 =
    // 65.536 and the exponent 3, printed "65.5E+3". For 0.05, e = -1 and r = -1, giving mantissa
    // 0.05 and exponent 0; for 0.0005, e = -3 and r = 0, giving "0.500E+-3".
    const int e = static_cast<int>(std::log10(v));  // truncated toward zero
    const int r = e % 3;                            // carries the sign of e
    const double mantissa = (v / std::pow(10.0, e)) * std::pow(10.0, r);
    const int exponent = e - r;
    if (mantissa < 1.0) {
        return StrPrintf("%0.3fE+%i", mantissa, exponent);
    }
    if (mantissa < 10.0) {
        return StrPrintf("%1.2fE+%i", mantissa, exponent);
    }
    if (mantissa < 100.0) {
        return StrPrintf("%2.1fE+%i", mantissa, exponent);
    }
    if (mantissa < 1000.0) {
        return StrPrintf("%3.0fE+%i", mantissa, exponent);
    }
    return {};
}

std::string FormatLocalTime(int64_t t, const char* pattern) {
    const auto seconds = static_cast<std::time_t>(t);
    std::tm local{};
    // localtime_r reads the TZ rules in effect; a time it cannot convert gives the empty string.
    if (localtime_r(&seconds, &local) == nullptr) {
        return {};
    }
    char buffer[64];
    // strftime returns 0 when the text would not fit in 64 bytes, so an over-long result comes
    // back empty, not cut.
    const size_t length = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, length);
}
