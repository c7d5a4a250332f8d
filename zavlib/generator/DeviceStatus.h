#pragma once

#include <cstdint>
#include <string>

//! Result codes of the generator object. Every error is an interface-defined failure
//! (severity error, facility 4); the success code is the positive 0x00044400, never handed
//! to a caller as such: a successful call returns S_OK.
constexpr int32_t ZavCode(uint32_t value) {
    return static_cast<int32_t>(value);
}

constexpr int32_t ZAV_S_OK = ZavCode(0x00044400);
constexpr int32_t ZAV_E_GENERAL = ZavCode(0x80044401);
constexpr int32_t ZAV_E_IO = ZavCode(0x80044402);
constexpr int32_t ZAV_E_TIMEOUT = ZavCode(0x80044403);
constexpr int32_t ZAV_E_ARRAY_SIZE = ZavCode(0x80044404);
constexpr int32_t ZAV_E_TEST_STATISTICS = ZavCode(0x80044406);
constexpr int32_t ZAV_E_STATS_UNSUPPORTED = ZavCode(0x80044407);
constexpr int32_t ZAV_E_DIAG_UNSUPPORTED = ZavCode(0x80044408);
constexpr int32_t ZAV_E_NOT_FOUND = ZavCode(0x8004440A);

//! The message of a result code; codes outside the table have none (nullptr).
const char* ZavMessage(int32_t code);

//! The last recorded outcome of the device: the first error sticks, except that success,
//! the test-statistics exception and not-found always win.
struct DeviceStatus {
    int32_t code = ZAV_E_NOT_FOUND;
    std::string message = ZavMessage(ZAV_E_NOT_FOUND);

    //! Records `newCode` under the sticking rule; a code outside the table records
    //! ZAV_E_GENERAL. Returns the code the record holds afterwards.
    int32_t SetStatus(int32_t newCode);
};
