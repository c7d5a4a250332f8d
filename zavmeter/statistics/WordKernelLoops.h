#pragma once

// Loops shared by the kernel units of every instruction set. Each unit compiles its own copy
// (internal linkage) with its own code generation flags, so that no unit can hand another
// one code for an instruction set that the processor may lack.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zavmeter/statistics/WordKernels.h"

namespace {

// ---- serial test: 8-bit patterns from windows of 11 bits ---------------------------------
//
// The window at every 4-bit step of the stream (nibble q: bits 4q .. 4q + 10) holds the four
// 8-bit patterns that start at bits 4q .. 4q + 3. A run's windows are counted in four tables
// (by q mod 4, so that a stream of equal windows does not wait on one counter), and the
// counts are folded into those of the patterns at the end of the run.

constexpr uint32_t kNibbleWindowBits = 11;
constexpr uint32_t kNibbleWindows = 1u << kNibbleWindowBits;
constexpr uint32_t kNibbleWindowMask = kNibbleWindows - 1;

struct SNibbleWindowCounts {
    uint32_t table[4][kNibbleWindows];
};

// Adds to counts[v] the number of 8-bit fields of value v at bits 0 .. 3 of every counted
// window.
//
// C_j, the counts of the fields at bit j, are the window counts H with the j lowest and the
// 3 - j highest bits summed out. With T summing out the highest bit and B the lowest, the
// sum over j of T^(3-j) B^j is built by Horner's rule: R = H, then R = T(R) + B^m(H) for
// m = 1 .. 3, each B^m(H) from the one before.
[[maybe_unused]] void FoldNibbleWindows(SNibbleWindowCounts& windows, uint64_t counts[256]) {
    uint32_t* const r = windows.table[0];
    for (uint32_t x = 0; x < kNibbleWindows; ++x) {
        r[x] = r[x] + windows.table[1][x] + windows.table[2][x] + windows.table[3][x];
    }
    uint32_t* const g = windows.table[1];
    uint32_t size = kNibbleWindows;
    for (uint32_t x = 0; x < size / 2; ++x) {
        g[x] = r[2 * x] + r[2 * x + 1];
    }
    for (int m = 1;; ++m) {
        const uint32_t half = size / 2;
        for (uint32_t x = 0; x < half; ++x) {
            r[x] = r[x] + r[x + half] + g[x];
        }
        size = half;
        if (m == 3) {
            break;
        }
        for (uint32_t x = 0; x < size / 2; ++x) {
            g[x] = g[2 * x] + g[2 * x + 1];
        }
    }
    for (uint32_t v = 0; v < 256; ++v) {
        counts[v] += r[v];
    }
}

// The windows of nibbles 0 .. 8n - 1 of the stream `previous`, words[0 .. n) hold the patterns
// at bits 0 .. 32n - 1; the ones the words complete are those at bits 1 .. 32n.
[[maybe_unused]] void CorrectPatternRange(const uint32_t* words, size_t n, uint32_t previous,
                                          uint64_t counts[256]) {
    counts[previous & 0xFFu] -= 1;
    counts[words[n - 1] & 0xFFu] += 1;
}

// Counts the eight nibble windows of each word pair (word before, word).
[[maybe_unused]] void CountNibbleWindows(const uint32_t* words, size_t n, uint32_t previous,
                                         SNibbleWindowCounts& windows) {
    uint64_t before = previous;
    for (size_t t = 0; t < n; ++t) {
        const uint64_t pair = before | static_cast<uint64_t>(words[t]) << 32;
        for (uint32_t q = 0; q < 8; ++q) {
            ++windows.table[q & 3][(pair >> (4 * q)) & kNibbleWindowMask];
        }
        before = words[t];
    }
}

// The patterns that the words complete, counted from their nibble windows.
[[maybe_unused]] void CountPatternsByNibbles(const uint32_t* words, size_t n, uint32_t previous,
                                             uint64_t counts[256]) {
    if (n == 0) {
        return;
    }
    SNibbleWindowCounts windows;
    std::memset(&windows, 0, sizeof windows);
    CountNibbleWindows(words, n, previous, windows);
    FoldNibbleWindows(windows, counts);
    CorrectPatternRange(words, n, previous, counts);
}

// ---- OQSO test ---------------------------------------------------------------------------

constexpr uint32_t kWindowMask = 0xFFFFF;

// Windows of the next word for a bit position >= 0.
[[maybe_unused]] inline uint32_t WindowsOfWord(int32_t bitPos) {
    return static_cast<uint32_t>(bitPos) / 5 + 1;
}

// Marks word after word while each keeps the window count below the limit, exactly as the
// test does: the register takes the word into its upper half, windows start at bitPos,
// bitPos - 5, ... down to 0. (The cursor is kept in locals: the stores into the occupancy set
// could otherwise alias it.)
[[maybe_unused]] size_t MarkWindowsWordByWord(const uint32_t* words, size_t n, uint32_t windowLimit,
                                              SWindowCursor& cursor, uint32_t* occupied) {
    uint64_t shift = cursor.shift;
    int32_t bitPos = cursor.bitPos;
    uint32_t windows = cursor.windows;
    size_t t = 0;
    for (; t < n; ++t) {
        const uint32_t count = WindowsOfWord(bitPos);
        if (windows + count >= windowLimit) {
            break;
        }
        shift = (shift >> 32) | (static_cast<uint64_t>(words[t]) << 32);
        for (int32_t p = bitPos; p >= 0; p -= 5) {
            const auto window = static_cast<uint32_t>(shift >> p) & kWindowMask;
            occupied[window >> 5] |= 1u << (window & 31);
        }
        windows += count;
        bitPos = bitPos - 5 * static_cast<int32_t>(count) + 32;
    }
    cursor = {shift, bitPos, windows};
    return t;
}

inline uint64_t RotateRight(uint64_t x, int n) {
    return (x >> n) | (x << ((64 - n) & 63));
}

// The windows of one word at a bit position known at compile time. A window's bits 5 .. 19
// pick its word of the set, bits 0 .. 4 the bit in that word; a rotation of the register
// brings either group down (what wraps round lies above the bits that are used).
template <int BitPos>
inline void MarkWindowsAt(uint64_t shift, uint32_t* occupied) {
    if constexpr (BitPos >= 0) {
        const auto slot = static_cast<uint32_t>(RotateRight(shift, BitPos + 5)) & 0x7FFFu;
        const auto bit = static_cast<uint32_t>(RotateRight(shift, BitPos)) & 31u;
        occupied[slot] |= 1u << bit;
        MarkWindowsAt<BitPos - 5>(shift, occupied);
    }
}

// As MarkWindowsWordByWord, five words (32 windows) at a time once the bit position has come
// round to 29: the positions of the five words are then 29, 31, 28, 30 and 27.
[[maybe_unused]] size_t MarkWindowsByCycles(const uint32_t* words, size_t n, uint32_t windowLimit,
                                            SWindowCursor& cursor, uint32_t* occupied) {
    size_t t = 0;
    while (t < n && cursor.bitPos != 29) {
        if (MarkWindowsWordByWord(words + t, 1, windowLimit, cursor, occupied) == 0) {
            return t;
        }
        ++t;
    }
    uint64_t shift = cursor.shift;
    uint32_t windows = cursor.windows;
    for (; t + 5 <= n && windows + 32 < windowLimit; t += 5) {
        const uint64_t w0 = words[t];
        const uint64_t w1 = words[t + 1];
        const uint64_t w2 = words[t + 2];
        const uint64_t w3 = words[t + 3];
        const uint64_t w4 = words[t + 4];
        MarkWindowsAt<29>((shift >> 32) | (w0 << 32), occupied);
        MarkWindowsAt<31>(w0 | (w1 << 32), occupied);
        MarkWindowsAt<28>(w1 | (w2 << 32), occupied);
        MarkWindowsAt<30>(w2 | (w3 << 32), occupied);
        shift = w3 | (w4 << 32);
        MarkWindowsAt<27>(shift, occupied);
        windows += 32;
    }
    cursor.shift = shift;
    cursor.windows = windows;
    return t + MarkWindowsWordByWord(words + t, n - t, windowLimit, cursor, occupied);
}

// ---- entropy test ------------------------------------------------------------------------

// The bytes of the words in stream order through the last-occurrence table; the weights of
// the tested ones are added to the sum one after the other, as the test adds them. The cursor
// is kept in locals and each word is read once, so that the stores into the table, which
// could alias both, leave the loop only the one dependency that the order of the sum makes.
[[maybe_unused]] double SumWeightsInOrder(const uint32_t* words, size_t n, SByteCursor& cursor,
                                          double sum) {
    uint32_t position = cursor.position;
    const uint32_t initBytes = cursor.initBytes;
    uint32_t* const lastSeen = cursor.lastSeen;
    const double* const weights = cursor.weights;
    const auto test = [&](uint32_t b) {
        ++position;
        const uint32_t d = position - lastSeen[b];
        lastSeen[b] = position;
        if (d < kWeightTableSize) [[likely]] {
            sum = sum + weights[d];
        } else {
            sum = sum + cursor.distanceWeight(d);
        }
    };
    size_t t = 0;
    // Initialisation bytes (a sample's first initBytes) only set the table.
    for (; t < n && position + 4 <= initBytes; ++t) {
        const uint32_t w = words[t];
        for (int i = 0; i < 4; ++i) {
            lastSeen[(w >> (8 * i)) & 0xFFu] = ++position;
        }
    }
    // A word in which the initialisation ends.
    if (t < n && position < initBytes) {
        const uint32_t w = words[t++];
        for (int i = 0; i < 4; ++i) {
            const uint32_t b = (w >> (8 * i)) & 0xFFu;
            if (position < initBytes) {
                lastSeen[b] = ++position;
            } else {
                test(b);
            }
        }
    }
    for (; t < n; ++t) {
        const uint32_t w = words[t];
        test(w & 0xFFu);
        test((w >> 8) & 0xFFu);
        test((w >> 16) & 0xFFu);
        test(w >> 24);
    }
    cursor.position = position;
    return sum;
}

}  // namespace
