/*
 * Builds one shared table of the one-bit counts of all 65536 16-bit values, so that PopCount32
 * adds two lookups, one for each half of a word.
 */
#include "zavmeter/statistics/PopCountTable.h"

namespace {

const std::array<uint8_t, 65536>& SharedTable() {
    // A function-local static is filled exactly once, whichever thread gets here first.
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for (uint32_t v = 0; v < t.size(); ++v) {
            uint8_t ones = 0;
            for (int bit = 0; bit < 16; ++bit) {
                // Adds bit `bit` of v. Example: v = 5 has bits 0 and 2 set, so t[5] = 2.
                ones = static_cast<uint8_t>(ones + ((v >> bit) & 1u));
            }
            t[v] = ones;
        }
        return t;
    }();
    return table;
}

}  // namespace

// Holds the table's address so that the inline PopCount32 in the header reads it without a call.
const CPopCountTable::Table* CPopCountTable::s_pTable = &SharedTable();

CPopCountTable::CPopCountTable() {
    static_cast<void>(SharedTable());
}
