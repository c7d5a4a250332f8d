// The word loops in plain C++: no instruction beyond those of the baseline processor.
#include <cstring>

#include "zavmeter/statistics/WordKernelLoops.h"
#include "zavmeter/statistics/WordKernels.h"

namespace {

uint64_t PopCount64(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return (x * 0x0101010101010101u) >> 56;
}

// Carry-save adder: high:low = a + b + c, bit by bit.
void CarrySave(uint64_t& high, uint64_t& low, uint64_t a, uint64_t b, uint64_t c) {
    const uint64_t u = a ^ b;
    high = (a & b) | (u & c);
    low = u ^ c;
}

// Counts the one bits of many 64-bit values, sixteen at a time, in bit-sliced counters
// (Harley and Seal), so that only one in sixteen values needs a population count.
struct CBitSum {
    uint64_t ones = 0;
    uint64_t twos = 0;
    uint64_t fours = 0;
    uint64_t eights = 0;
    uint64_t sixteens = 0;

    void Add16(const uint64_t* v) {
        uint64_t twosA, twosB, foursA, foursB, eightsA, eightsB, carry;
        CarrySave(twosA, ones, ones, v[0], v[1]);
        CarrySave(twosB, ones, ones, v[2], v[3]);
        CarrySave(foursA, twos, twos, twosA, twosB);
        CarrySave(twosA, ones, ones, v[4], v[5]);
        CarrySave(twosB, ones, ones, v[6], v[7]);
        CarrySave(foursB, twos, twos, twosA, twosB);
        CarrySave(eightsA, fours, fours, foursA, foursB);
        CarrySave(twosA, ones, ones, v[8], v[9]);
        CarrySave(twosB, ones, ones, v[10], v[11]);
        CarrySave(foursA, twos, twos, twosA, twosB);
        CarrySave(twosA, ones, ones, v[12], v[13]);
        CarrySave(twosB, ones, ones, v[14], v[15]);
        CarrySave(foursB, twos, twos, twosA, twosB);
        CarrySave(eightsB, fours, fours, foursA, foursB);
        CarrySave(carry, eights, eights, eightsA, eightsB);
        sixteens += PopCount64(carry);
    }
    uint64_t Total() const {
        return 16 * sixteens + 8 * PopCount64(eights) + 4 * PopCount64(fours) +
               2 * PopCount64(twos) + PopCount64(ones);
    }
};

constexpr int kOrders = 32;
constexpr size_t kGroupLanes = 16;  // 64-bit lanes per group: 32 stream words

// The stream of a run is `previous` followed by the words; lane j holds its words 2j and
// 2j + 1. The bits paired with a later bit are those of every stream word but the last.
void PortableCountBitPairs(const uint32_t* words, size_t n, uint32_t previous,
                           SBitPairCounts& counts) {
    const auto streamWord = [&](size_t i) -> uint64_t {
        return i == 0 ? previous : (i <= n ? words[i - 1] : 0u);
    };
    CBitSum sums[kOrders];
    CBitSum ones;
    for (size_t first = 0; first < n; first += 2 * kGroupLanes) {
        uint64_t lane[kGroupLanes + 1];
        uint64_t paired[kGroupLanes];
        uint64_t tested[kGroupLanes];
        for (size_t j = 0; j <= kGroupLanes; ++j) {
            const size_t i = first + 2 * j;
            lane[j] = streamWord(i) | streamWord(i + 1) << 32;
        }
        for (size_t j = 0; j < kGroupLanes; ++j) {
            const size_t i = first + 2 * j;
            const uint64_t low = i < n ? 0xFFFFFFFFu : 0u;
            const uint64_t high = i + 1 < n ? 0xFFFFFFFF00000000u : 0u;
            paired[j] = lane[j] & (low | high);
            tested[j] = streamWord(i + 1) | streamWord(i + 2) << 32;  // words[i], words[i + 1]
        }
        ones.Add16(tested);
        for (int k = 1; k <= kOrders; ++k) {
            uint64_t both[kGroupLanes];
            for (size_t j = 0; j < kGroupLanes; ++j) {
                both[j] = paired[j] & (lane[j] >> k | lane[j + 1] << (64 - k));
            }
            sums[k - 1].Add16(both);
        }
    }
    counts.ones += ones.Total();
    for (int k = 0; k < kOrders; ++k) {
        counts.both[k] += sums[k].Total();
    }
}

uint32_t PortableCountOccupied(const uint32_t* occupied) {
    CBitSum sum;
    for (uint32_t i = 0; i < kOccupancyWords; i += 32) {
        uint64_t v[16];
        std::memcpy(v, occupied + i, sizeof v);
        sum.Add16(v);
    }
    return static_cast<uint32_t>(sum.Total());
}

}  // namespace

const SWordKernels& PortableWordKernels() {
    static constexpr SWordKernels kernels = {
        &PortableCountBitPairs, &CountPatternsByNibbles, &MarkWindowsByCycles,
        &PortableCountOccupied, &SumWeightsInOrder,
    };
    return kernels;
}
