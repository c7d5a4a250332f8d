// The word loops with AVX-512 (F, BW, VL, VBMI, VBMI2, VPOPCNTDQ, BITALG). This unit is
// compiled for that instruction set and is only called when the processor has it.
// GCC 12 warns of the deliberately undefined registers inside its own intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstring>
#include <utility>

#include "WordKernelLoops.h"
#include "WordKernels.h"

namespace {

// ---- balance and autocorrelation -------------------------------------------------------
//
// The stream of a run is `previous` followed by the words. It is copied in slices of
// kSliceWords stream words into an aligned stage with 16 zero words beyond the slice, so that
// every vector and the vector one 64-bit lane further on can be loaded whole. For a vector V
// of 8 lanes and N, the same lanes one lane on, the 64 bits at distance k of each lane are
// (V >> k) | (N << 64 - k): one double shift.

constexpr size_t kSliceWords = 256;
constexpr int kOrders = 32;
constexpr int kOrdersPerPass = 16;  // accumulators that stay in registers

template <int K>
inline __m512i BothOnes(__m512i paired, __m512i v, __m512i next) {
    return _mm512_popcnt_epi64(_mm512_and_si512(paired, _mm512_shrdi_epi64(v, next, K)));
}

template <int First, int... J>
inline void AddOrders(__m512i* acc, __m512i paired, __m512i v, __m512i next,
                      std::integer_sequence<int, J...>) {
    ((acc[J] = _mm512_add_epi64(acc[J], BothOnes<First + J>(paired, v, next))), ...);
}

// Adds the pairs of orders First .. First + 15 of `vectors` stage vectors, the last one
// paired only in its `lastMask` words.
template <int First>
void CountOrders(const uint32_t* stage, size_t vectors, __mmask16 lastMask, uint64_t* both) {
    __m512i acc[kOrdersPerPass];
    for (__m512i& a : acc) {
        a = _mm512_setzero_si512();
    }
    for (size_t v = 0; v < vectors; ++v) {
        const __m512i words = _mm512_load_si512(stage + 16 * v);
        const __m512i next = _mm512_loadu_si512(stage + 16 * v + 2);
        const __m512i paired = v + 1 < vectors ? words : _mm512_maskz_mov_epi32(lastMask, words);
        AddOrders<First>(acc, paired, words, next,
                         std::make_integer_sequence<int, kOrdersPerPass>());
    }
    for (int j = 0; j < kOrdersPerPass; ++j) {
        both[First - 1 + j] += static_cast<uint64_t>(_mm512_reduce_add_epi64(acc[j]));
    }
}

void Avx512CountBitPairs(const uint32_t* words, size_t n, uint32_t previous,
                         SBitPairCounts& counts) {
    if (n == 0) {
        return;
    }
    alignas(64) uint32_t stage[kSliceWords + 32];
    uint64_t pairedOnes = 0;
    // Stream word s is `previous` for s = 0 and words[s - 1] after; words 0 .. n - 1 are
    // paired with later bits.
    for (size_t first = 0; first < n; first += kSliceWords) {
        const size_t paired = n - first < kSliceWords ? n - first : kSliceWords;
        // Stream words first .. first + paired (the last one only as a partner), then zeros.
        std::memset(stage, 0, sizeof stage);
        if (first == 0) {
            stage[0] = previous;
            std::memcpy(stage + 1, words, paired * sizeof(uint32_t));
        } else {
            std::memcpy(stage, words + first - 1, (paired + 1) * sizeof(uint32_t));
        }
        const size_t vectors = (paired + 15) / 16;
        const auto lastMask =
            static_cast<__mmask16>(paired % 16 == 0 ? 0xFFFFu : (1u << (paired % 16)) - 1u);
        CountOrders<1>(stage, vectors, lastMask, counts.both);
        CountOrders<1 + kOrdersPerPass>(stage, vectors, lastMask, counts.both);
        __m512i ones = _mm512_setzero_si512();
        for (size_t v = 0; v < vectors; ++v) {
            const __m512i w = _mm512_load_si512(stage + 16 * v);
            ones = _mm512_add_epi64(
                ones,
                _mm512_popcnt_epi64(v + 1 < vectors ? w : _mm512_maskz_mov_epi32(lastMask, w)));
        }
        pairedOnes += static_cast<uint64_t>(_mm512_reduce_add_epi64(ones));
    }
    // The paired words are `previous` and all words but the last.
    counts.ones += pairedOnes - static_cast<uint64_t>(__builtin_popcount(previous)) +
                   static_cast<uint64_t>(__builtin_popcount(words[n - 1]));
}

// ---- serial test -------------------------------------------------------------------------
//
// 32 nibble windows per 16 bytes of the stream: a byte permutation puts the two bytes that
// hold each window into a 16-bit lane, a shift by 0 or 4 and a mask leave its 11 bits.

struct SNibbleWindowShuffle {
    uint8_t bytes[64];
    uint16_t shifts[32];
};

constexpr SNibbleWindowShuffle MakeNibbleWindowShuffle() {
    SNibbleWindowShuffle s{};
    for (int q = 0; q < 32; ++q) {
        s.bytes[2 * q] = static_cast<uint8_t>(q / 2);
        s.bytes[2 * q + 1] = static_cast<uint8_t>(q / 2 + 1);
        s.shifts[q] = static_cast<uint16_t>(4 * (q % 2));
    }
    return s;
}

constexpr SNibbleWindowShuffle kNibbleShuffle = MakeNibbleWindowShuffle();
constexpr size_t kWindowBatchBytes = 1024;

void Avx512CountPatterns(const uint32_t* words, size_t n, uint32_t previous, uint64_t counts[256]) {
    if (n == 0) {
        return;
    }
    SNibbleWindowCounts windows;
    std::memset(&windows, 0, sizeof windows);
    // The first word pair (previous, words[0]) as the portable loop counts it; after that the
    // stream bytes from words[0] on, whose windows need one byte beyond: all but the last
    // 16 bytes of the words go through the vector path.
    CountNibbleWindows(words, 1, previous, windows);
    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
    const size_t vectorBytes = n * 4 >= 20 ? (n * 4 - 4) / 16 * 16 : 0;
    const __m512i shuffle = _mm512_loadu_si512(kNibbleShuffle.bytes);
    const __m512i shifts = _mm512_loadu_si512(kNibbleShuffle.shifts);
    const __m512i mask = _mm512_set1_epi16(static_cast<short>(kNibbleWindowMask));
    alignas(64) uint16_t batch[kWindowBatchBytes * 2];
    for (size_t at = 0; at < vectorBytes; at += kWindowBatchBytes) {
        const size_t end =
            at + kWindowBatchBytes < vectorBytes ? at + kWindowBatchBytes : vectorBytes;
        size_t count = 0;
        for (size_t b = at; b < end; b += 16) {
            const __m512i source = _mm512_castsi128_si512(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + b)));
            const __m512i sourceNext =
                _mm512_inserti32x4(source, _mm_cvtsi32_si128(bytes[b + 16]), 1);
            const __m512i pairs = _mm512_permutexvar_epi8(shuffle, sourceNext);
            _mm512_store_si512(batch + count,
                               _mm512_and_si512(_mm512_srlv_epi16(pairs, shifts), mask));
            count += 32;
        }
        for (size_t j = 0; j < count; j += 4) {
            ++windows.table[0][batch[j]];
            ++windows.table[1][batch[j + 1]];
            ++windows.table[2][batch[j + 2]];
            ++windows.table[3][batch[j + 3]];
        }
    }
    // The remaining word pairs: stream words from the one that holds byte vectorBytes.
    const size_t doneWords = vectorBytes / 4;
    CountNibbleWindows(words + 1 + doneWords, n - 1 - doneWords, words[doneWords], windows);
    FoldNibbleWindows(windows, counts);
    CorrectPatternRange(words, n, previous, counts);
}

// ---- OQSO test ---------------------------------------------------------------------------
//
// Five words hold 32 windows, at bit positions that depend only on the bit position at which
// the first of them starts (27 .. 31). For each of the five, two byte permutations and
// shifts take the 32 windows out of 64 stream bytes that begin with the word before the five.

struct SWindowShuffle {
    uint8_t bytes[2][64];
    uint32_t shifts[2][16];
};

struct SWindowShuffles {
    SWindowShuffle phase[5];  // index: bit position - 27
};

constexpr SWindowShuffles MakeWindowShuffles() {
    SWindowShuffles s{};
    for (int start = 27; start <= 31; ++start) {
        SWindowShuffle& shuffle = s.phase[start - 27];
        int bitPos = start;
        int k = 0;
        for (int word = 0; word < 5; ++word) {
            int p = bitPos;
            for (; p >= 0; p -= 5, ++k) {
                // Register bit p of word `word` is stream bit 32 * word + p, counted from
                // the start of the word before the five.
                const int bit = 32 * word + p;
                for (int b = 0; b < 4; ++b) {
                    shuffle.bytes[k / 16][4 * (k % 16) + b] = static_cast<uint8_t>(bit / 8 + b);
                }
                shuffle.shifts[k / 16][k % 16] = static_cast<uint32_t>(bit % 8);
            }
            bitPos = p + 32;
        }
    }
    return s;
}

constexpr SWindowShuffles kWindowShuffles = MakeWindowShuffles();
constexpr size_t kCycleWords = 5;
constexpr uint32_t kCycleWindows = 32;
constexpr size_t kCyclesPerBatch = 512;

// A batch's windows, split by their highest bit: each half of the occupancy set is then
// updated on its own, which keeps more of it in the first-level cache.
struct SWindowBatch {
    uint32_t half[2][kCyclesPerBatch * kCycleWindows + 16];
};

inline void SortWindows(__m512i windows, uint32_t* const half[2], size_t count[2]) {
    const __mmask16 high = _mm512_test_epi32_mask(windows, _mm512_set1_epi32(1 << 19));
    _mm512_storeu_si512(half[0] + count[0],
                        _mm512_maskz_compress_epi32(static_cast<__mmask16>(~high), windows));
    _mm512_storeu_si512(half[1] + count[1], _mm512_maskz_compress_epi32(high, windows));
    const auto highCount = static_cast<size_t>(__builtin_popcount(high));
    count[0] += 16 - highCount;
    count[1] += highCount;
}

size_t Avx512MarkWindows(const uint32_t* words, size_t n, uint32_t windowLimit,
                         SWindowCursor& cursor, uint32_t* occupied) {
    if (cursor.bitPos < 27 || cursor.bitPos > 31 || n == 0) {
        return MarkWindowsWordByWord(words, n, windowLimit, cursor, occupied);
    }
    // The first word goes alone, so that the word before each cycle is in memory.
    size_t t = MarkWindowsWordByWord(words, 1, windowLimit, cursor, occupied);
    if (t == 0) {
        return 0;
    }
    const SWindowShuffle& shuffle = kWindowShuffles.phase[cursor.bitPos - 27];
    const __m512i bytes0 = _mm512_loadu_si512(shuffle.bytes[0]);
    const __m512i bytes1 = _mm512_loadu_si512(shuffle.bytes[1]);
    const __m512i shifts0 = _mm512_loadu_si512(shuffle.shifts[0]);
    const __m512i shifts1 = _mm512_loadu_si512(shuffle.shifts[1]);
    const __m512i mask = _mm512_set1_epi32(static_cast<int>(kWindowMask));
    static thread_local SWindowBatch batch;
    uint32_t* const half[2] = {batch.half[0], batch.half[1]};
    // A cycle loads stream words t - 1 .. t + 14.
    const size_t firstCycle = t;
    while (t + 15 <= n && cursor.windows + kCycleWindows < windowLimit) {
        size_t count[2] = {0, 0};
        for (size_t cycles = 0; cycles < kCyclesPerBatch && t + 15 <= n &&
                                cursor.windows + kCycleWindows < windowLimit;
             ++cycles) {
            const __m512i source = _mm512_loadu_si512(words + t - 1);
            SortWindows(
                _mm512_and_si512(
                    _mm512_srlv_epi32(_mm512_permutexvar_epi8(bytes0, source), shifts0), mask),
                half, count);
            SortWindows(
                _mm512_and_si512(
                    _mm512_srlv_epi32(_mm512_permutexvar_epi8(bytes1, source), shifts1), mask),
                half, count);
            t += kCycleWords;
            cursor.windows += kCycleWindows;
        }
        for (int h = 0; h < 2; ++h) {
            for (size_t j = 0; j < count[h]; ++j) {
                const uint32_t window = half[h][j];
                occupied[window >> 5] |= 1u << (window & 31);
            }
        }
    }
    if (t > firstCycle) {
        cursor.shift = words[t - 2] | (static_cast<uint64_t>(words[t - 1]) << 32);
    }
    return t + MarkWindowsWordByWord(words + t, n - t, windowLimit, cursor, occupied);
}

uint32_t Avx512CountOccupied(const uint32_t* occupied) {
    __m512i sum = _mm512_setzero_si512();
    for (uint32_t i = 0; i < kOccupancyWords; i += 16) {
        sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(_mm512_loadu_si512(occupied + i)));
    }
    return static_cast<uint32_t>(_mm512_reduce_add_epi64(sum));
}

}  // namespace

const SWordKernels& Avx512WordKernels() {
    static constexpr SWordKernels kernels = {
        &Avx512CountBitPairs, &Avx512CountPatterns, &Avx512MarkWindows,
        &Avx512CountOccupied, &SumWeightsInOrder,
    };
    return kernels;
}
