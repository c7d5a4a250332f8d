#pragma once

// zavcat's logic: the read size of a device.

#include <cstdint>
#include <optional>
#include <string_view>

//! Bytes per RandBytes call for a device identity: the largest read of its generation
//! (8192 for generations 1 to 3, 65536 for 4 and 5).
int32_t ReadSizeOfDevice(std::string_view deviceId);
