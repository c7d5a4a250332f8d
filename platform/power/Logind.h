#pragma once

// Where logind answers on the system bus.
inline constexpr const char* kLogindName = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
//! How long a caller waits for logind, in milliseconds.
inline constexpr int kLogindTimeoutMs = 1000;
