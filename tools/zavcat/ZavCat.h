#pragma once

// zavcat's logic: the byte count of -n and the read size of a device.

#include <cstdint>
#include <optional>
#include <string_view>

//! A byte count: digits with an optional suffix K, M or G (powers of 1024). Empty for
//! anything else, 0 included, and for counts beyond 2^62.
std::optional<uint64_t> ParseByteCount(std::string_view text);

//! Bytes per RandBytes call for a device identity: the largest read of its generation
//! (8192 for generations 1 to 3, 65536 for 4 and 5).
int32_t ReadSizeOfDevice(std::string_view deviceId);
