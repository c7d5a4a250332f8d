/*
 * Records a new code only while the record holds success or when the code always wins; a code that
 * ZavMessage cannot name becomes ZAV_E_GENERAL.
 */
#include "zavlib/status/DeviceStatus.h"

int32_t DeviceStatus::SetStatus(int32_t newCode) {
    const bool alwaysWins =
        newCode == ZAV_S_OK || newCode == ZAV_E_TEST_STATISTICS || newCode == ZAV_E_NOT_FOUND;
    if (code != ZAV_S_OK && !alwaysWins) {
        return code;  // the first error sticks
    }
    const char* text = ZavMessage(newCode);
    if (text == nullptr) {
        newCode = ZAV_E_GENERAL;
        text = ZavMessage(ZAV_E_GENERAL);
    }
    code = newCode;
    message = text;
    return code;
}
