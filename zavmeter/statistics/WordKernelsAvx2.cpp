// The word loops with AVX2, BMI2 and POPCNT. This unit is compiled for that instruction set
// and is only called when the processor has it.
// GCC 12 warns of the deliberately undefined registers inside its own intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstring>
#include <utility>

#include "zavmeter/statistics/WordKernelLoops.h"
#include "zavmeter/statistics/WordKernels.h"

namespace {

// ---- balance and autocorrelation -------------------------------------------------------
//
// As with AVX-512, the stream (`previous`, then the words) goes through an aligned stage in
// slices, and the bits at distance k of each 64-bit lane are (V >> k) | (N << 64 - k), N the
// same lanes one lane on. The one bits of each byte come from a table of the 16 nibbles; the
// byte counts are summed in bytes for up to 16 vectors, then into 64-bit sums.

constexpr size_t kSliceWords = 2048;  // a whole balance block
constexpr int kOrdersPerPass = 8;
constexpr size_t kVectorsPerFlush = 16;  // 16 * 8 one bits per byte stay below 256

inline __m256i ByteOnes(__m256i v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                           2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(v, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    return _mm256_add_epi8(_mm256_shuffle_epi8(table, low), _mm256_shuffle_epi8(table, high));
}

template <int K>
inline __m256i BothOnes(__m256i paired, __m256i v, __m256i next) {
    const __m256i later = _mm256_or_si256(_mm256_srli_epi64(v, K), _mm256_slli_epi64(next, 64 - K));
    return ByteOnes(_mm256_and_si256(paired, later));
}

template <int First, int... J>
inline void AddOrders(__m256i* acc, __m256i paired, __m256i v, __m256i next,
                      std::integer_sequence<int, J...>) {
    ((acc[J] = _mm256_add_epi8(acc[J], BothOnes<First + J>(paired, v, next))), ...);
}

inline uint64_t Sum64(__m256i v) {
    return static_cast<uint64_t>(_mm256_extract_epi64(v, 0)) +
           static_cast<uint64_t>(_mm256_extract_epi64(v, 1)) +
           static_cast<uint64_t>(_mm256_extract_epi64(v, 2)) +
           static_cast<uint64_t>(_mm256_extract_epi64(v, 3));
}

// Adds the pairs of orders First .. First + 7 of `vectors` stage vectors, the last one
// paired only in its `lastMask` words.
template <int First>
void CountOrders(const uint32_t* stage, size_t vectors, __m256i lastMask, uint64_t* both) {
    __m256i sums[kOrdersPerPass];
    for (__m256i& s : sums) {
        s = _mm256_setzero_si256();
    }
    for (size_t begin = 0; begin < vectors; begin += kVectorsPerFlush) {
        __m256i acc[kOrdersPerPass];
        for (__m256i& a : acc) {
            a = _mm256_setzero_si256();
        }
        const size_t end = begin + kVectorsPerFlush < vectors ? begin + kVectorsPerFlush : vectors;
        for (size_t v = begin; v < end; ++v) {
            const __m256i words =
                _mm256_load_si256(reinterpret_cast<const __m256i*>(stage + 8 * v));
            const __m256i next =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stage + 8 * v + 2));
            const __m256i paired = v + 1 < vectors ? words : _mm256_and_si256(words, lastMask);
            AddOrders<First>(acc, paired, words, next,
                             std::make_integer_sequence<int, kOrdersPerPass>());
        }
        for (int j = 0; j < kOrdersPerPass; ++j) {
            sums[j] = _mm256_add_epi64(sums[j], _mm256_sad_epu8(acc[j], _mm256_setzero_si256()));
        }
    }
    for (int j = 0; j < kOrdersPerPass; ++j) {
        both[First - 1 + j] += Sum64(sums[j]);
    }
}

void Avx2CountBitPairs(const uint32_t* words, size_t n, uint32_t previous, SBitPairCounts& counts) {
    if (n == 0) {
        return;
    }
    alignas(32) uint32_t stage[kSliceWords + 16];
    uint64_t pairedOnes = 0;
    for (size_t first = 0; first < n; first += kSliceWords) {
        const size_t paired = n - first < kSliceWords ? n - first : kSliceWords;
        // Zeros after the last stream word, as far as the loads of the last vector reach.
        const size_t vectors = (paired + 7) / 8;
        std::memset(stage + paired + 1, 0, (8 * vectors + 2 - paired) * sizeof(uint32_t));
        if (first == 0) {
            stage[0] = previous;
            std::memcpy(stage + 1, words, paired * sizeof(uint32_t));
        } else {
            std::memcpy(stage, words + first - 1, (paired + 1) * sizeof(uint32_t));
        }
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const auto inLast = static_cast<int>(paired % 8 == 0 ? 8 : paired % 8);
        const __m256i lastMask = _mm256_cmpgt_epi32(_mm256_set1_epi32(inLast), lane);
        CountOrders<1>(stage, vectors, lastMask, counts.both);
        CountOrders<9>(stage, vectors, lastMask, counts.both);
        CountOrders<17>(stage, vectors, lastMask, counts.both);
        CountOrders<25>(stage, vectors, lastMask, counts.both);
        for (size_t i = 0; i < paired; ++i) {
            pairedOnes += static_cast<uint64_t>(_mm_popcnt_u32(stage[i]));
        }
    }
    // The paired words are `previous` and all words but the last.
    counts.ones += pairedOnes - static_cast<uint64_t>(_mm_popcnt_u32(previous)) +
                   static_cast<uint64_t>(_mm_popcnt_u32(words[n - 1]));
}

// ---- OQSO test ---------------------------------------------------------------------------

uint32_t Avx2CountOccupied(const uint32_t* occupied) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kOccupancyWords; i += 2) {
        uint64_t pair;
        std::memcpy(&pair, occupied + i, sizeof pair);
        sum += static_cast<uint64_t>(_mm_popcnt_u64(pair));
    }
    return static_cast<uint32_t>(sum);
}

}  // namespace

const SWordKernels& Avx2WordKernels() {
    static constexpr SWordKernels kernels = {
        &Avx2CountBitPairs, &CountPatternsByNibbles, &MarkWindowsByCycles,
        &Avx2CountOccupied, &SumWeightsInOrder,
    };
    return kernels;
}
