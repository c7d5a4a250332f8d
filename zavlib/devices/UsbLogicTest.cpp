/*
 * Checks the pure device logic against fixed examples. Serial numbers are matched, classified into
 * a generation and cut into a device id, and the generation picks the largest read. Stream bytes
 * become little-endian integers and uniforms, and Box-Muller and the binary entropy are checked at
 * points whose answers are exact.
 */
#include "zavlib/devices/UsbLogic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

TEST(UsbLogicTest, SerialNumbersAreRecognisedClassifiedAndCut) {
    // Each case checks the prefix, the generation and the id of one serial. The generation follows
    // the fourth character and ignores the prefix, so "ktr7A0001" still gives 4, and a serial
    // shorter than four characters gives 1.
    const struct {
        std::string serial;
        bool matches;
        int32_t generation;
        std::string id;
    } cases[] = {
        {"KTR0A0001XYZ", true, 1, "KTR0A000"},
        {"KTR1A0001", true, 1, "KTR1A000"},
        {"KTR2B0002LONGER", true, 2, "KTR2B000"},
        {"KTR3B0003LONGER", true, 2, "KTR3B0003LONGER"},
        {"KTR4C0004", true, 3, "KTR4C0004"},
        {"KTR6C0004", true, 3, "KTR6C0004"},
        {"KTR7A0001ABCDEFG", true, 4, "KTR7A0001ABCDEFG"},
        {"KTR8D0001", true, 5, "KTR8D0001"},
        {"KTR9D0001", true, 5, "KTR9D0001"},
        {"KTRZD0001", true, 5, "KTRZD0001"},
        {"KTR\x80"
         "D0001",
         true, 1,
         "KTR\x80"
         "D000"},  // signed: below '2'
        {"KTR", true, 1, "KTR"},
        {"ktr7A0001", false, 4, "ktr7A0001"},
        {"KTX7A0001", false, 4, "KTX7A0001"},
        {"KT", false, 1, "KT"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasSerialPrefix(c.serial), c.matches) << c.serial;
        EXPECT_EQ(GenerationOfSerial(c.serial), c.generation) << c.serial;
        EXPECT_EQ(DeviceIdOfSerial(c.serial), c.id) << c.serial;
    }
    // The generation feeds the largest read: a "KTR7..." serial is generation 4 and may read 65536
    // bytes at once.
    EXPECT_EQ(LargestRead(1), 8192);
    EXPECT_EQ(LargestRead(3), 8192);
    EXPECT_EQ(LargestRead(4), 65536);
    EXPECT_EQ(LargestRead(5), 65536);
}

TEST(UsbLogicTest, BytesBecomeNumbersLittleEndian) {
    const uint8_t zeros[6] = {};
    const uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t counting[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Uint48(counting), 0x060504030201u);
    EXPECT_EQ(UniformOf48(Uint48(zeros)), 0.0);
    // All ones is 2^48 - 1, so the uniform is (2^48 - 1) * 2^-48 = 1 - 2^-48, which a double holds
    // exactly.
    EXPECT_EQ(UniformOf48(Uint48(ones)), 0.9999999999999964);
    EXPECT_EQ(UniformOf48(Uint48(ones)), 1.0 - std::ldexp(1.0, -48));
    EXPECT_EQ(OpenUniformOf48(Uint48(zeros)), std::ldexp(1.0, -49));
    // The open form adds half a step: 1 - 2^-48 + 2^-49 = 1 - 2^-49, so neither end of the
    // interval is reached.
    EXPECT_EQ(OpenUniformOf48(Uint48(ones)), 1.0 - std::ldexp(1.0, -49));
    const uint8_t minus2[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    const uint8_t word[4] = {0x78, 0x56, 0x34, 0x12};
    // 0xFFFFFFFE read as signed is -2, so the last byte carries the sign.
    EXPECT_EQ(Int32Of(minus2), -2);
    EXPECT_EQ(Int32Of(word), 0x12345678);
}

TEST(UsbLogicTest, BoxMullerAndEntropy) {
    // -2 ln(e^-0.5) = 1 and 2 pi * 0.125 = pi / 4, so both parts equal cos(pi / 4) = sqrt(0.5).
    const auto [c, s] = BoxMuller(std::exp(-0.5), 0.125);  // r = 1, theta = pi / 4
    EXPECT_NEAR(c, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(s, std::sqrt(0.5), 1e-15);
    const auto [c2, s2] = BoxMuller(std::exp(-2.0), 0.5);  // r = 2, theta = pi
    EXPECT_NEAR(c2, -2.0, 1e-15);
    EXPECT_NEAR(s2, 0.0, 1e-15);

    // p = 0.25 gives -(0.75 ln 0.75 + 0.25 ln 0.25) / ln 2 = 0.8113. The formula is symmetric in p
    // and 1 - p, and p = 0.51 sits just below the 1-bit maximum at 0.5.
    const std::pair<double, double> entropies[] = {{0.5, 1.0},
                                                   {0.25, 0.8112781244591328},
                                                   {0.75, 0.8112781244591328},
                                                   {0.51, 0.99971144175281}};
    for (const auto& [p, h] : entropies) {
        EXPECT_NEAR(BinaryEntropy(p), h, 1e-10) << p;
    }
    EXPECT_TRUE(std::isnan(BinaryEntropy(0.0)));
    EXPECT_TRUE(std::isnan(BinaryEntropy(1.0)));
}

}  // namespace
