#pragma once

// The hardware generation of a generator and the largest read it serves, from its serial
// number or its identity (the identity keeps the serial number's first eight characters,
// the fourth among them). A client reads in calls of RandBytes(LargestReadOfDevice(id)).

#include <cstdint>
#include <string_view>

//! The hardware generation (1 to 5) from the fourth character of a serial number, compared
//! as a signed character: below '2' 1, '2' and '3' 2, '4' to '6' 3, '7' 4, above 5. A
//! serial number shorter than four characters counts as generation 1.
constexpr int32_t GenerationOfSerial(std::string_view serial) {
    const signed char c = serial.size() > 3 ? static_cast<signed char>(serial[3]) : 0;
    if (c < '2') {
        return 1;
    }
    if (c <= '3') {
        return 2;
    }
    if (c <= '6') {
        return 3;
    }
    return c == '7' ? 4 : 5;
}

//! The largest read of a generation: 8192 bytes for generations 1 to 3, 65536 above.
constexpr int32_t LargestRead(int32_t generation) {
    return generation >= 4 ? 65536 : 8192;
}

//! Bytes per RandBytes call for a device identity: the largest read of its generation.
constexpr int32_t LargestReadOfDevice(std::string_view deviceId) {
    return LargestRead(GenerationOfSerial(deviceId));
}
