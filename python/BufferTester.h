#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

//! Runs zavtest's tester (the meter's five tests, failure rules and meter) over the whole
//! 65536-byte chunks of `size` bytes at `data`, and returns the JSON object of
//! `zavtest --json` for them. A trailing partial chunk is not tested, as in zavtest; the
//! object's bytes_tested tells how much was.
std::string TestBufferJson(const uint8_t* data, size_t size);
