#pragma once

// Result codes of the generator object, each written once with its name and message.
// Every error is an interface-defined failure (severity error, facility 4); the success
// code is the positive 0x00044400, never handed to a caller as such: a successful call
// returns S_OK. The error object of a failed call carries the code's message.

#include <cstdint>

// The table: X(name, value, message) for every code, in the order of their values. The
// constants below, the entries of kZavResults and ZavMessage are all made from it.
// clang-format off
#define ZAV_RESULT_CODES(X)                                                                    \
    X(ZAV_S_OK,                0x00044400u, "ZAV device reports success.")                     \
    X(ZAV_E_GENERAL,           0x80044401u, "ZAV general error.")                              \
    X(ZAV_E_IO,                0x80044402u, "ZAV I/O error.")                                  \
    X(ZAV_E_TIMEOUT,           0x80044403u, "ZAV I/O request has timed out.")                  \
    X(ZAV_E_ARRAY_SIZE,        0x80044404u, "ZAV read array size exceeds max size.")           \
    X(ZAV_E_TEST_STATISTICS,   0x80044406u, "ZAV test statistics exception.")                  \
    X(ZAV_E_STATS_UNSUPPORTED, 0x80044407u, "ZAV stats not supported with this device.")       \
    X(ZAV_E_DIAG_UNSUPPORTED,  0x80044408u, "ZAV diagnostics not supported with this device.") \
    X(ZAV_E_NOT_FOUND,         0x8004440Au, "ZAV device not found or already in use.")
// clang-format on

//! A result code spelt as the table spells it, an unsigned 32-bit pattern.
constexpr int32_t ZavCode(uint32_t value) {
    return static_cast<int32_t>(value);
}

#define ZAV_DEFINE_RESULT_CODE(name, value, message) inline constexpr int32_t name = ZavCode(value);
ZAV_RESULT_CODES(ZAV_DEFINE_RESULT_CODE)
#undef ZAV_DEFINE_RESULT_CODE

//! One code of the table with its name ("ZAV_E_IO") and message ("ZAV I/O error.").
struct ZavResult {
    int32_t code;
    const char* name;
    const char* message;
};

inline constexpr ZavResult kZavResults[] = {
#define ZAV_RESULT_ENTRY(name, value, message) {ZavCode(value), #name, message},
    ZAV_RESULT_CODES(ZAV_RESULT_ENTRY)
#undef ZAV_RESULT_ENTRY
};

//! True when no two entries of the table share a code.
constexpr bool ZavCodesAreUnique() {
    for (const ZavResult& a : kZavResults) {
        for (const ZavResult& b : kZavResults) {
            if (&a != &b && a.code == b.code) {
                return false;
            }
        }
    }
    return true;
}
static_assert(ZavCodesAreUnique(), "a result code stands twice in the table");

//! The entry of a result code; codes outside the table have none (nullptr).
constexpr const ZavResult* FindZavResult(int32_t code) {
    for (const ZavResult& entry : kZavResults) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

//! The message of a result code; codes outside the table have none (nullptr).
constexpr const char* ZavMessage(int32_t code) {
    const ZavResult* entry = FindZavResult(code);
    return entry != nullptr ? entry->message : nullptr;
}
