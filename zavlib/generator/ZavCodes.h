#pragma once

#include <cstdint>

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
