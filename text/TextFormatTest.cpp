#include "text/ScopedTimeZone.h"
#include "text/TextFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

struct EngCase {
    double value;
    const char* text;
};

// Three significant digits, the exponent a multiple of 3; below 1 the exponent stays 0
// until log10 reaches -3, and a negative exponent keeps the "E+" in front of its sign.
TEST(FormatEngTest, EngineeringNotationTable) {
    const EngCase cases[] = {
        {1228800.0, "1.23E+6"},
        {65536.0, "65.5E+3"},
        {524288.0, "524E+3"},
        {196608.0, "197E+3"},
        {67108864.0, "67.1E+6"},
        {4503599627370496.0, "4.50E+15"},  // 2^52 bits: the top of the meter's scale
        {850.0, "850E+0"},
        {12345.0, "12.3E+3"},
        {1.0, "1.00E+0"},
        {999.0, "999E+0"},
        {1000.0, "1.00E+3"},
        {1e300, "1.00E+300"},
        {0.0, ""},
        {0.5, "0.500E+0"},
        {0.999, "0.999E+0"},
        {0.05, "0.050E+0"},
        {0.005, "0.005E+0"},
        {0.0012, "0.001E+0"},
        {0.0005, "0.500E+-3"},
        {0.00012, "0.120E+-3"},
    };
    for (const EngCase& c : cases) {
        EXPECT_EQ(FormatEng(c.value), c.text) << "value " << c.value;
    }
}

// The mantissa is chosen before it is rounded, so a value just below a decade boundary
// prints a fourth digit instead of moving to the next exponent.
TEST(FormatEngTest, RoundingDoesNotRenormalise) {
    EXPECT_EQ(FormatEng(999.6), "1000E+0");
    EXPECT_EQ(FormatEng(9.996), "10.00E+0");
}

// A text of no characters takes no second pass through the buffer.
TEST(StrPrintfTest, EmptyTextIsEmpty) {
    EXPECT_EQ(StrPrintf("%s", ""), "");
}

TEST(StrPrintfTest, LongTextIsNotCut) {
    const std::string piece(5000, 'x');
    const std::string text = StrPrintf("<%s|%s>", piece.c_str(), piece.c_str());
    EXPECT_EQ(text, "<" + piece + "|" + piece + ">");
}

TEST(FormatLocalTimeTest, UsesTheLocalTimeZone) {
    const int64_t t = 1573823100;  // 2019-11-15 13:05:00 UTC
    {
        const ScopedTimeZone utc("UTC0");
        EXPECT_EQ(FormatLocalTime(t, "%Y.%m.%d  %H:%M"), "2019.11.15  13:05");
        EXPECT_EQ(FormatLocalTime(t, "%Y.%m.%d"), "2019.11.15");
    }
    {
        const ScopedTimeZone east("XST-12");  // twelve hours ahead of UTC: the next day
        EXPECT_EQ(FormatLocalTime(t, "%Y.%m.%d  %H:%M"), "2019.11.16  01:05");
    }
    {
        const ScopedTimeZone west("EST5");
        EXPECT_EQ(FormatLocalTime(t, "%Y.%m.%d  %H:%M"), "2019.11.15  08:05");
    }
}

}  // namespace
