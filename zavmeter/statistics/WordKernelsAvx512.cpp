// The word loops with AVX-512 (F, BW, VL, VBMI, VBMI2, VPOPCNTDQ, BITALG). This unit is
// compiled for that instruction set and is only called when the processor has it.
// GCC 12 warns of the deliberately undefined registers inside its own intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cstring>
#include <utility>

#include "zavmeter/statistics/WordKernelLoops.h"
#include "zavmeter/statistics/WordKernels.h"

namespace {

// ---- balance and autocorrelation -------------------------------------------------------
//
// The stream of a run is `previous` followed by the words: s[0] = previous, s[i] = words[i - 1].
// Words s[0 .. n) are paired with the bits that follow them, which reach into s[n]. A vector
// holds 16 stream words as 8 64-bit lanes; for a vector V and N, the same lanes one lane on,
// the 64 bits at distance k of each lane are (V >> k) | (N << 64 - k): one double shift.
// Vectors whose words and partners all lie in `words` are loaded from there; the first one
// (it holds `previous`) and the last ones (their partners run past the end) go through a
// small stage followed by zeros, and the unpaired words of the last one are masked out.

constexpr int kOrdersPerPass = 16;  // accumulators that stay in registers
constexpr size_t kStageWords = 64;

template <int K>
inline __m512i BothOnes(__m512i paired, __m512i v, __m512i next) {
    return _mm512_popcnt_epi64(_mm512_and_si512(paired, _mm512_shrdi_epi64(v, next, K)));
}

template <int First, int... J>
inline void AddOrders(__m512i* acc, __m512i paired, __m512i v, __m512i next,
                      std::integer_sequence<int, J...>) {
    ((acc[J] = _mm512_add_epi64(acc[J], BothOnes<First + J>(paired, v, next))), ...);
}

// One pass over the vectors of a run for the orders First .. First + 15; the first pass also
// counts the ones of the paired words.
template <int First, bool CountOnes>
class COrderPass {
  public:
    COrderPass() {
        for (__m512i& a : m_acc) {
            a = _mm512_setzero_si512();
        }
        m_ones = _mm512_setzero_si512();
    }
    //! Vectors s + 16v, v = 0 .. count - 1, with their partners s + 16v + 2 (all readable).
    void Add(const uint32_t* s, size_t count) {
        for (size_t v = 0; v < count; ++v) {
            const __m512i words = _mm512_loadu_si512(s + 16 * v);
            Add(words, words, _mm512_loadu_si512(s + 16 * v + 2));
        }
    }
    //! The vector at s, paired only in the words of `mask`.
    void AddMasked(const uint32_t* s, __mmask16 mask) {
        const __m512i words = _mm512_loadu_si512(s);
        Add(_mm512_maskz_mov_epi32(mask, words), words, _mm512_loadu_si512(s + 2));
    }
    void Finish(SBitPairCounts& counts) const {
        for (int j = 0; j < kOrdersPerPass; ++j) {
            counts.both[First - 1 + j] += static_cast<uint64_t>(_mm512_reduce_add_epi64(m_acc[j]));
        }
        if constexpr (CountOnes) {
            counts.ones += static_cast<uint64_t>(_mm512_reduce_add_epi64(m_ones));
        }
    }

  private:
    void Add(__m512i paired, __m512i words, __m512i next) {
        AddOrders<First>(m_acc, paired, words, next,
                         std::make_integer_sequence<int, kOrdersPerPass>());
        if constexpr (CountOnes) {
            m_ones = _mm512_add_epi64(m_ones, _mm512_popcnt_epi64(paired));
        }
    }

    __m512i m_acc[kOrdersPerPass];
    __m512i m_ones;
};

// Where the vectors of a run come from.
struct SBitPairPlan {
    const uint32_t* direct;  // s + 16 for the vectors 1 .. 1 + directCount, read in place
    size_t directCount;
    alignas(64) uint32_t head[kStageWords];  // vector 0 with its partners
    alignas(64) uint32_t tail[kStageWords];  // the vectors after the direct ones
    size_t tailVectors;
    __mmask16 lastMask;  // paired words of the run's last vector
};

void PlanBitPairs(const uint32_t* words, size_t n, uint32_t previous, SBitPairPlan& plan) {
    const size_t vectors = (n + 15) / 16;
    // Vector v (v >= 1) can be read in place when s[16v + 17] still lies in the words.
    const size_t directEnd = n >= 17 ? std::min(vectors, (n - 17) / 16 + 1) : 1;
    const size_t tailFirst = std::max<size_t>(directEnd, 1);
    plan.direct = words + 15;  // s + 16
    plan.directCount = tailFirst - 1;
    std::memset(plan.head, 0, sizeof plan.head);
    plan.head[0] = previous;
    std::memcpy(plan.head + 1, words, std::min<size_t>(n, 32) * sizeof(uint32_t));
    // The tail: stream words s[16 tailFirst ..] up to s[n], the last partner.
    std::memset(plan.tail, 0, sizeof plan.tail);
    plan.tailVectors = vectors > tailFirst ? vectors - tailFirst : 0;
    if (plan.tailVectors > 0) {
        const size_t from = 16 * tailFirst;  // >= 16, so s[from] = words[from - 1]
        std::memcpy(plan.tail, words + from - 1, (n + 1 - from) * sizeof(uint32_t));
    }
    plan.lastMask = static_cast<__mmask16>(n % 16 == 0 ? 0xFFFFu : (1u << (n % 16)) - 1u);
}

template <int First, bool CountOnes>
void CountOrders(const SBitPairPlan& plan, size_t vectors, SBitPairCounts& counts) {
    COrderPass<First, CountOnes> pass;
    const bool headIsLast = vectors == 1;
    pass.AddMasked(plan.head, headIsLast ? plan.lastMask : static_cast<__mmask16>(0xFFFF));
    pass.Add(plan.direct, plan.directCount);
    for (size_t v = 0; v < plan.tailVectors; ++v) {
        const bool last = v + 1 == plan.tailVectors;
        pass.AddMasked(plan.tail + 16 * v, last ? plan.lastMask : static_cast<__mmask16>(0xFFFF));
    }
    pass.Finish(counts);
}

void Avx512CountBitPairs(const uint32_t* words, size_t n, uint32_t previous,
                         SBitPairCounts& counts) {
    if (n == 0) {
        return;
    }
    SBitPairPlan plan;
    PlanBitPairs(words, n, previous, plan);
    const size_t vectors = (n + 15) / 16;
    CountOrders<1, true>(plan, vectors, counts);
    CountOrders<1 + kOrdersPerPass, false>(plan, vectors, counts);
    // The paired words are `previous` and all words but the last.
    counts.ones += static_cast<uint64_t>(__builtin_popcount(words[n - 1])) -
                   static_cast<uint64_t>(__builtin_popcount(previous));
}

// ---- serial test -------------------------------------------------------------------------
//
// Short runs: 32 nibble windows per 16 bytes of the stream: a byte permutation puts the two bytes
// that hold each window into a 16-bit lane, a shift by 0 or 4 and a mask leave its 11 bits.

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

void CountPatternsByNibbleVectors(const uint32_t* words, size_t n, uint32_t previous,
                                  uint64_t counts[256]) {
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

// Long runs: one 15-bit window per byte of the stream (byte q and the 7 bits after it), which
// holds the eight 8-bit patterns that start in byte q. The windows are counted in a table of
// 16-bit counters, a slice of words at a time, and folded into pattern counts after each
// slice with the Horner scheme of FoldNibbleWindows, seven steps instead of three.

constexpr uint32_t kByteWindowBits = 15;
constexpr uint32_t kByteWindows = 1u << kByteWindowBits;
constexpr uint32_t kByteWindowMask = kByteWindows - 1;
// Four windows per word: a slice leaves every counter below 2^16.
constexpr size_t kByteWindowSliceWords = 16383;
// Below this the fold costs more than the byte windows save.
constexpr size_t kByteWindowMinWords = 2048;

struct SByteWindowCounts {
    alignas(64) uint16_t windows[kByteWindows];
    alignas(64) uint32_t r[kByteWindows / 2];  // Horner's running sum
    alignas(64) uint32_t g[kByteWindows / 2];  // the windows with their lowest bits summed out
};

// The four windows of each word pair (word before, word): bits 8q .. 8q + 14, q = 0 .. 3.
void CountByteWindows(const uint32_t* words, size_t n, uint32_t previous, uint16_t* windows) {
    uint64_t before = previous;
    for (size_t t = 0; t < n; ++t) {
        const uint64_t pair = before | static_cast<uint64_t>(words[t]) << 32;
        ++windows[pair & kByteWindowMask];
        ++windows[(pair >> 8) & kByteWindowMask];
        ++windows[(pair >> 16) & kByteWindowMask];
        ++windows[(pair >> 24) & kByteWindowMask];
        before = words[t];
    }
}

// 16 sums of neighbouring 32-bit values: in[2i] + in[2i + 1].
inline __m512i PairSums32(const uint32_t* in) {
    const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
    const __m512i a = _mm512_load_si512(in);
    const __m512i b = _mm512_load_si512(in + 16);
    const __m512i sa = _mm512_add_epi64(_mm512_and_si512(a, low32), _mm512_srli_epi64(a, 32));
    const __m512i sb = _mm512_add_epi64(_mm512_and_si512(b, low32), _mm512_srli_epi64(b, 32));
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(sa)),
                              _mm512_cvtepi64_epi32(sb), 1);
}

// Adds the patterns of the counted windows to counts.
void FoldByteWindows(SByteWindowCounts& c, uint64_t counts[256]) {
    // Step 1, from the 16-bit counters: g = B(H), r = T(H) + g.
    const __m512i low16 = _mm512_set1_epi32(0xFFFF);
    uint32_t size = kByteWindows / 2;
    for (uint32_t x = 0; x < size; x += 16) {
        const __m512i pairs = _mm512_load_si512(c.windows + 2 * x);
        const __m512i g =
            _mm512_add_epi32(_mm512_and_si512(pairs, low16), _mm512_srli_epi32(pairs, 16));
        _mm512_store_si512(c.g + x, g);
        const __m512i low = _mm512_cvtepu16_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(c.windows + x)));
        const __m512i high = _mm512_cvtepu16_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(c.windows + x + size)));
        _mm512_store_si512(c.r + x, _mm512_add_epi32(_mm512_add_epi32(low, high), g));
    }
    // Steps 2 .. 7: g = B(g), r = T(r) + g.
    for (int m = 2; m <= 7; ++m) {
        const uint32_t half = size / 2;
        for (uint32_t x = 0; x < half; x += 16) {
            const __m512i g = PairSums32(c.g + 2 * x);
            _mm512_store_si512(c.g + x, g);
            const __m512i r =
                _mm512_add_epi32(_mm512_load_si512(c.r + x), _mm512_load_si512(c.r + x + half));
            _mm512_store_si512(c.r + x, _mm512_add_epi32(r, g));
        }
        size = half;
    }
    for (uint32_t v = 0; v < 256; ++v) {
        counts[v] += c.r[v];
    }
}

void Avx512CountPatterns(const uint32_t* words, size_t n, uint32_t previous, uint64_t counts[256]) {
    SByteWindowCounts windows;
    uint32_t before = previous;
    for (size_t t = 0; t < n;) {
        const size_t m = std::min(n - t, kByteWindowSliceWords);
        if (m < kByteWindowMinWords) {
            CountPatternsByNibbleVectors(words + t, m, before, counts);
        } else {
            std::memset(windows.windows, 0, sizeof windows.windows);
            CountByteWindows(words + t, m, before, windows.windows);
            FoldByteWindows(windows, counts);
            CorrectPatternRange(words + t, m, before, counts);
        }
        before = words[t + m - 1];
        t += m;
    }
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
