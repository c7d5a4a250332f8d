/*
 * Pure helpers for the USB device: serial prefix checks and id trimming, little-endian 4- and
 * 6-byte stream values, 48-bit scaling to [0, 1) or (0, 1), the Box-Muller pair and binary
 * entropy.
 */
#include "zavlib/devices/UsbLogic.h"

#include <cmath>

bool HasSerialPrefix(std::string_view serial, std::string_view prefix) {
    return serial.substr(0, prefix.size()) == prefix;
}

std::string DeviceIdOfSerial(std::string_view serial) {
    // A fourth character below '3', compared as signed char so bytes from 0x80 count too, cuts the
    // id: "KTR2B0001LONG" gives "KTR2B000".
    const bool cut = serial.size() > 3 && static_cast<signed char>(serial[3]) < '3';
    return std::string(cut ? serial.substr(0, 8) : serial);
}

uint64_t Uint48(const uint8_t* bytes) {
    uint64_t u = 0;
    for (int i = 5; i >= 0; --i) {
        u = (u << 8) | bytes[i];
    }
    return u;
}

double UniformOf48(uint64_t u) {
    return static_cast<double>(u) * 0x1.0p-48;
}

double OpenUniformOf48(uint64_t u) {
    // Half a step up keeps zero out: u = 0 gives 2^-49, so log(u1) in BoxMuller stays finite.
    return static_cast<double>(u) * 0x1.0p-48 + 0x1.0p-49;
}

int32_t Int32Of(const uint8_t* bytes) {
    const uint32_t u = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                       static_cast<uint32_t>(bytes[2]) << 16 |
                       static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int32_t>(u);
}

std::pair<double, double> BoxMuller(double u1, double u2) {
    constexpr double kTwoPi = 6.283185307179586;
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double theta = kTwoPi * u2;
    return {r * std::cos(theta), r * std::sin(theta)};
}

double BinaryEntropy(double p) {
    return -((1.0 - p) * std::log(1.0 - p) + p * std::log(p)) / std::log(2.0);
}
