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
// The stream of a run is `previous` followed by the words. It is copied, up to a balance block
// at a time, into an aligned stage followed by zeros, so that every vector and the vector one
// 64-bit lane further on can be loaded whole. For a vector V
// of 8 lanes and N, the same lanes one lane on, the 64 bits at distance k of each lane are
// (V >> k) | (N << 64 - k): one double shift.

constexpr size_t kSliceWords = 2048;  // a whole balance block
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
        // Stream words first .. first + paired (the last one only as a partner), then zeros
        // as far as the loads of the last vector reach.
        const size_t vectors = (paired + 15) / 16;
        std::memset(stage + paired + 1, 0, (16 * vectors + 2 - paired) * sizeof(uint32_t));
        if (first == 0) {
            stage[0] = previous;
            std::memcpy(stage + 1, words, paired * sizeof(uint32_t));
        } else {
            std::memcpy(stage, words + first - 1, (paired + 1) * sizeof(uint32_t));
        }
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
        &Avx512CountBitPairs, &Avx512CountPatterns, &MarkWindowsByCycles,
        &Avx512CountOccupied, &SumWeightsInOrder,
    };
    return kernels;
}
