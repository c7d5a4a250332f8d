#pragma once

#include <cstdint>
#include <string>

#include "zavlib/client/ZavCodes.h"

//! The last recorded outcome of the device: the first error sticks, except that success,
//! the test-statistics exception and not-found always win.
struct DeviceStatus {
    int32_t code = ZAV_E_NOT_FOUND;
    std::string message = ZavMessage(ZAV_E_NOT_FOUND);

    //! Records `newCode` under the sticking rule; a code outside the table records
    //! ZAV_E_GENERAL. Returns the code the record holds afterwards.
    int32_t SetStatus(int32_t newCode);
};
