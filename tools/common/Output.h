#pragma once

#include <cstddef>

namespace zav::tools {

//! Writes all `size` bytes to `fd`. A descriptor opened non-blocking (a pipe whose reader set
//! it so) is waited for, not given up on. False, with errno set, when a write fails (EPIPE:
//! the reader has gone).
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace zav::tools
