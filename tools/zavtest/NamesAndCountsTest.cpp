// The printable form of names and the byte counts of -n.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/ByteCount.h"
#include "tools/zavtest/PrintableName.h"

namespace {

using zav::tools::ParseByteCount;

// The cases reach each branch of PrintableName: the named escapes, C0 and DEL as hex, valid two-,
// three- and four-byte UTF-8 kept whole, and C1 or malformed sequences escaped byte by byte.
TEST(PrintableNameTest, EscapesWhatCouldForgeALineOrDriveATerminal) {
    struct SCase {
        std::string name;
        std::string printed;
    };
    // The NUL case is built with an explicit length of 5, because a plain literal would end the
    // string at the NUL.
    const SCase cases[] = {
        {"plain.bin", "plain.bin"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb2"},
        {"c1 \xc2\x9b csi", "c1 \\xc2\\x9b csi"},                 // U+009B, a C1 control
        {"lone \x9b \xff", "lone \\x9b \\xff"},                   // not UTF-8
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},             // '/' in two bytes
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},  // U+D800
        {"cut \xe2\x82", "cut \\xe2\\x82"},                       // truncated at the end
    };
    for (const SCase& c : cases) {
        // Streaming the expected text names the failing case in the message.
        EXPECT_EQ(PrintableName(c.name), c.printed) << c.printed;
    }
}

TEST(ByteCountTest, DigitsWithBinarySuffixes) {
    EXPECT_EQ(ParseByteCount("1"), 1u);
    EXPECT_EQ(ParseByteCount("65536"), 65536u);
    EXPECT_EQ(ParseByteCount("1K"), 1024u);
    EXPECT_EQ(ParseByteCount("256M"), uint64_t{256} << 20);
    EXPECT_EQ(ParseByteCount("3G"), uint64_t{3} << 30);
    EXPECT_EQ(ParseByteCount("2T"), uint64_t{2} << 40);
    // 4194304 is 2^22, so 4194304T is 2^22 * 2^40 = 2^62 and is accepted, while 4194305T in the
    // list below is refused.
    EXPECT_EQ(ParseByteCount("4194304T"), uint64_t{1} << 62);
    // Refused: zero, a missing number, signs, lowercase or unknown suffixes, fractions,
    // surrounding spaces, and counts above 2^62 or beyond 64 bits; an accepted bad value is
    // printed.
    for (const char* bad : {"", "0", "0K", "K", "-5", "+5", "12Q", "1.5M", "1k", " 1", "1 ",
                            "4194305T", "99999999999999999999"}) {
        EXPECT_FALSE(ParseByteCount(bad)) << bad;
    }
}

}  // namespace
