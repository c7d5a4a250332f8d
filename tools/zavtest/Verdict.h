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

//! The shortest input on which the meter's failure rules freeze the meter for good data in
//! fewer than 1 % of runs (measured with bench/FalseFailures.cpp, see the README); below it a
//! frozen meter says too little about the input, and so does one that is not frozen.
constexpr uint64_t kVerdictBytes = uint64_t{256} << 20;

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
