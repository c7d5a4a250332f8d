#pragma once

// The pure logic of the USB generator: how a serial number is recognised and classified,
// how stream bytes become numbers, and the entropy of the on-board predictability. The
// generation and its largest read are a rule that clients share (ZavGeneration.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "zavlib/client/ZavGeneration.h"

//! The serial-number prefix of the generators.
inline constexpr std::string_view kSerialPrefix = "KTR";

//! True when `serial` begins with exactly `prefix` (case-sensitive).
bool HasSerialPrefix(std::string_view serial, std::string_view prefix = kSerialPrefix);

//! The identity of a device: its serial number, cut after the eighth character when the
//! fourth is below '3' (signed).
std::string DeviceIdOfSerial(std::string_view serial);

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
