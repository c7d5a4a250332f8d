/*
 * Maps result codes to messages through a fixed table and records a device's outcome, where a
 * recorded error is kept unless the new code is one of the three that always replace it.
 */
#include "DeviceStatus.h"

namespace {

struct CodeMessage {
    int32_t code;
    const char* message;
};

constexpr CodeMessage kMessages[] = {
    {ZAV_S_OK, "ZAV device reports success."},
    {ZAV_E_GENERAL, "ZAV general error."},
    {ZAV_E_IO, "ZAV I/O error."},
    {ZAV_E_TIMEOUT, "ZAV I/O request has timed out."},
    {ZAV_E_ARRAY_SIZE, "ZAV read array size exceeds max size."},
    {ZAV_E_TEST_STATISTICS, "ZAV test statistics exception."},
    {ZAV_E_STATS_UNSUPPORTED, "ZAV stats not supported with this device."},
    {ZAV_E_DIAG_UNSUPPORTED, "ZAV diagnostics not supported with this device."},
    {ZAV_E_NOT_FOUND, "ZAV device not found or already in use."},
};

}  // namespace

// Linear search of the table; the first entry with a matching code wins.
const char* ZavMessage(int32_t code) {
    for (const CodeMessage& entry : kMessages) {
        if (entry.code == code) {
            return entry.message;
        }
    }
    return nullptr;
}

int32_t DeviceStatus::SetStatus(int32_t newCode) {
    const bool alwaysWins =
        newCode == ZAV_S_OK || newCode == ZAV_E_TEST_STATISTICS || newCode == ZAV_E_NOT_FOUND;
    // A fresh status holds not-found, which counts as an error here. Until a success is recorded,
    // an I/O error, say, leaves the record at not-found, and not-found is what the call returns.
    if (code != ZAV_S_OK && !alwaysWins) {
        return code;  // the first error sticks
    }
    const char* text = ZavMessage(newCode);
    // Reached only when the code may be recorded; an unknown code then becomes the general error
    // with its message.
    if (text == nullptr) {
        newCode = ZAV_E_GENERAL;
        text = ZavMessage(ZAV_E_GENERAL);
    }
    code = newCode;
    message = text;
    return code;
}
