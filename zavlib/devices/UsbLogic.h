#pragma once

// The pure logic of the USB generator: how a serial number is recognised and classified,
// how stream bytes become numbers, and the entropy of the on-board predictability.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

//! The serial-number prefix of the generators.
inline constexpr std::string_view kSerialPrefix = "KTR";

//! True when `serial` begins with exactly `prefix` (case-sensitive).
bool HasSerialPrefix(std::string_view serial, std::string_view prefix = kSerialPrefix);

//! The hardware generation (1 to 5) from the fourth character of a serial number, compared
//! as a signed character: below '2' 1, '2' and '3' 2, '4' to '6' 3, '7' 4, above 5. A
//! serial number shorter than four characters counts as generation 1.
int32_t GenerationOfSerial(std::string_view serial);

//! The identity of a device: its serial number, cut after the eighth character when the
//! fourth is below '3' (signed).
std::string DeviceIdOfSerial(std::string_view serial);

//! The largest read of a generation: 8192 bytes for generations 1 to 3, 65536 above.
int32_t LargestRead(int32_t generation);

//! Six bytes as an unsigned little-endian 48-bit integer.
uint64_t Uint48(const uint8_t* bytes);
//! u * 2^-48: 0 to 1 - 2^-48.
double UniformOf48(uint64_t u);
//! u * 2^-48 + 2^-49: never 0 or 1.
double OpenUniformOf48(uint64_t u);
//! Four bytes as a little-endian signed 32-bit integer.
int32_t Int32Of(const uint8_t* bytes);

//! The Box-Muller pair of two uniforms: r cos(theta) and r sin(theta) with
//! r = sqrt(-2 ln u1) and theta = 2 pi u2.
std::pair<double, double> BoxMuller(double u1, double u2);

//! The Shannon entropy in bits of a two-valued source with probability p:
//! -((1 - p) ln(1 - p) + p ln p) / ln 2. NaN at p = 0 and p = 1 (0 * ln 0).
double BinaryEntropy(double p);
