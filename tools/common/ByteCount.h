#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zav::tools {

//! A byte count as the tools take it: digits with an optional suffix K, M, G or T (powers of
//! 1024). Empty for anything else, 0 included, and for counts beyond 2^62.
std::optional<uint64_t> ParseByteCount(std::string_view text);

}  // namespace zav::tools
