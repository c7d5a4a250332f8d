#pragma once

// The description of simulated generators: ZAV_SIMULATOR's text (and zavfirmware's device
// argument) parsed into the options of each device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zav::d2xx {

//! The stream rate of a simulated device when none is given: 25 MB/s.
inline constexpr double kDefaultSimulatedRate = 25e6;
//! Stream bytes a device with a failed health test still sends when no count is given.
inline constexpr int64_t kDefaultHealthFailBytes = 1 << 20;

//! What the stream carries.
enum class StreamPattern {
    Random,    //!< the generator's random bytes (bias=, seed=)
    Counting,  //!< byte i is byte i mod 4 of the 32-bit little-endian counter i / 4
};

//! One device of ZAV_SIMULATOR (or of zavfirmware): SERIAL[:OPTION]...
struct SimulatedDeviceOptions {
    std::string serial;
    bool busy = false;                    //!< held by another program: opening fails
    double bias = 0.5;                    //!< probability of a one bit in the stream
    int64_t unplugAfter = -1;             //!< gone after that many stream bytes (-1: never)
    int64_t healthFailAfter = -1;         //!< health bit set; stream stops after that many bytes
    double rate = kDefaultSimulatedRate;  //!< stream bytes per second; 0: unlimited
    std::optional<uint64_t> seed;         //!< a reproducible stream
    StreamPattern pattern = StreamPattern::Random;
    int64_t pauseMs = 0;     //!< the stream pauses this long...
    int64_t pauseEvery = 0;  //!< ...after every that many stream bytes (0: never)
};

//! Parses a comma-separated list of SERIAL[:OPTION]... with the options busy, bias=P,
//! unplug=BYTES, healthfail[=BYTES], rate=BYTES_PER_SECOND, seed=N, pattern=counting and
//! pause=MS/BYTES. False with a message naming the bad part.
bool ParseSimulatorDevices(std::string_view description,
                           std::vector<SimulatedDeviceOptions>* devices, std::string* error);

//! Parses one device, SERIAL[:OPTION]..., into `device`: the serial number and the options
//! named; every other field keeps the value it had (the caller's defaults). A comma is an
//! error: it would describe a second device.
bool ParseSimulatorDevice(std::string_view text, SimulatedDeviceOptions* device,
                          std::string* error);

}  // namespace zav::d2xx
