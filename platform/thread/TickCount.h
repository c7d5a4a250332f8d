#pragma once

#include <chrono>
#include <cstdint>

//! Milliseconds of a monotonic clock, wrapping at 2^32 (about 49.7 days).
inline uint32_t GetTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
