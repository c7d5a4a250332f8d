#pragma once

#include <cstdint>

//! The verdict of zavtest on what it tested, and its exit status.
enum class EVerdict : int {
    kPassed = 0,         //!< the meter is not frozen and enough bytes were tested
    kFailed = 1,         //!< the meter is frozen and enough bytes were tested
    kError = 2,          //!< usage, open, read or write error
    kNothingTested = 3,  //!< not one whole chunk was tested
    kInconclusive = 4,   //!< fewer bytes than a verdict needs
};

//! The length from which on more bytes no longer make the meter's failure rules less likely
//! to freeze the meter for good data (measured with bench/FalseFailures.cpp, see the README):
//! about a third of good inputs of 1 MiB freeze it and one in thirty of 16 MiB, and from
//! 32 MiB on between one and two in a hundred, up to 512 MiB. Below it a verdict would say
//! more about the length than about the input.
constexpr uint64_t kVerdictBytes = uint64_t{32} << 20;

//! The verdict after `bytesTested` bytes, the meter `frozen` or not.
constexpr EVerdict VerdictOf(uint64_t bytesTested, bool frozen) {
    if (bytesTested == 0) {
        return EVerdict::kNothingTested;
    }
    if (bytesTested < kVerdictBytes) {
        return EVerdict::kInconclusive;
    }
    return frozen ? EVerdict::kFailed : EVerdict::kPassed;
}
