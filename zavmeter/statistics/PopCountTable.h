#pragma once

#include <array>
#include <cstdint>

//! Number of one bits of a 32-bit word, looked up in a shared table of the 65536 16-bit values.
class CPopCountTable {
  public:
    //! Fills the shared table on first use.
    CPopCountTable();

    static uint32_t PopCount32(uint32_t w) {
        const auto& t = *s_pTable;
        return static_cast<uint32_t>(t[w & 0xFFFF]) + t[w >> 16];
    }

  private:
    using Table = std::array<uint8_t, 65536>;
    static const Table* s_pTable;
};
