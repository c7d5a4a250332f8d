#pragma once

// The counting loops of the five tests for the words between block ends, one set per
// instruction set. The tests keep their block logic and call these loops for runs of words in
// which no block or sample ends; the word that holds an end goes through the test's own
// AddWord. Every loop yields whole counts (or, for the entropy test, the running sum in stream
// order), so its result is the same as that of the word-by-word code, to the last bit.
//
// This header is shared by translation units compiled for different instruction sets: it
// declares, and defines no inline code that such a unit could emit.

#include <cstddef>
#include <cstdint>

//! Counts for the balance and autocorrelation tests over a run of words.
struct SBitPairCounts {
    //! One bits of the words.
    uint64_t ones;
    //! Per distance k = 1 .. 32 (index k - 1): pairs (bit i, bit i + k) that are both one, i
    //! running over the bits of the word before each word of the run.
    uint64_t both[32];
};

//! Where the OQSO test's windows stand: the test's register, bit position and window count.
struct SWindowCursor {
    uint64_t shift;
    int32_t bitPos;
    uint32_t windows;
};

//! Where the entropy test stands within its sample.
struct SByteCursor {
    uint32_t position;   //!< bytes counted in the sample: the position of the latest byte
    uint32_t initBytes;  //!< bytes at the start of the sample that only set lastSeen
    uint32_t* lastSeen;  //!< 256 entries: position of the latest occurrence of each value
    //! weights[d] = CEntropy::DistanceWeight(d) for d < kWeightTableSize.
    const double* weights;
    //! The weight of a longer distance.
    double (*distanceWeight)(uint32_t d);
};

constexpr uint32_t kWeightTableSize = 4096;
constexpr uint32_t kOccupancyWords = 32768;

//! One instruction set's loops.
struct SWordKernels {
    //! Adds to `counts` the ones of words[0 .. n) and the bit pairs that each word completes
    //! with the word before it (`previous` before words[0]).
    void (*countBitPairs)(const uint32_t* words, size_t n, uint32_t previous,
                          SBitPairCounts& counts);
    //! Adds to `counts` the 8-bit patterns that each word completes: those that start at bits
    //! 1 .. 31 of the word before it (`previous` before words[0]) and at its own bit 0.
    //! n < 2^27.
    void (*countPatterns)(const uint32_t* words, size_t n, uint32_t previous, uint64_t counts[256]);
    //! Marks the 20-bit windows of words[0 ..) in `occupied` (kOccupancyWords words) and
    //! moves the cursor on, word by word, as long as a word's windows keep the count below
    //! `windowLimit`. Returns the number of words taken. cursor.bitPos >= 0.
    size_t (*markWindows)(const uint32_t* words, size_t n, uint32_t windowLimit,
                          SWindowCursor& cursor, uint32_t* occupied);
    //! Number of bits set in `occupied` (kOccupancyWords words).
    uint32_t (*countOccupied)(const uint32_t* occupied);
    //! Runs the bytes of words[0 .. n), least significant first, through the last-occurrence
    //! table and returns `sum` plus the weights of the tested bytes, added in stream order.
    //! The sample must not end within the words.
    double (*sumWeights)(const uint32_t* words, size_t n, SByteCursor& cursor, double sum);
};

//! Plain C++, for any processor.
const SWordKernels& PortableWordKernels();
#if defined(ZAV_X86_KERNELS)
//! AVX2 with BMI2 and POPCNT.
const SWordKernels& Avx2WordKernels();
//! AVX-512 F, BW, VL, VBMI, VBMI2, VPOPCNTDQ and BITALG.
const SWordKernels& Avx512WordKernels();
#endif
