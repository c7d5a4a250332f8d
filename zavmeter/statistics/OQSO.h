#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/WordKernels.h"

//! Test group B: overlapping-quadruples sparse occupancy ("OQSO (Monkey Test)"): 20-bit
//! windows of four 5-bit letters, samples of 2^21 windows, missing words counted.
class COQSO {
  public:
    static constexpr uint32_t kWords = 1u << 20;
    static constexpr uint32_t kSampleWindows = 2097152;
    static constexpr double kMeanMissing = 141909.104;
    static constexpr double kSigmaMissing = 294.656;

    COQSO();
    COQSO(const COQSO&) = delete;
    COQSO& operator=(const COQSO&) = delete;

    void Reset();
    void AddWord(uint32_t w);
    //! The words in stream order, through the process's kernels (ActiveTestKernels).
    void AddWords(std::span<const uint32_t> words);
    //! The words in stream order: windows marked with the given loops, the missing words
    //! counted from the occupancy set; the word in which a sample ends goes through AddWord.
    void AddWords(std::span<const uint32_t> words, const SWordKernels& loops);

    double m_z;
    double m_blocks;
    double m_metaP;

    // White-box views for the tests.
    uint32_t Missing() const;
    uint32_t Windows() const { return m_nWindows; }
    int BitPos() const { return m_nBitPos; }
    bool Occupied(uint32_t word) const { return (m_occupied[word >> 5] >> (word & 31)) & 1u; }

  private:
    void CompleteSample();
    void BeginSample();
    //! Brings m_nMissing up to date with the occupancy set after the word loops.
    void SettleMissing(uint32_t (*countOccupied)(const uint32_t* occupied));

    uint32_t m_occupied[kWords / 32];
    std::unique_ptr<CChiSquare> m_pChiSquare;
    uint32_t m_nMissing;
    bool m_bMissingStale;  // the word loops have set bits that m_nMissing does not count
    uint32_t m_nWindows;
    uint64_t m_shift;
    int32_t m_nBitPos;
    uint64_t m_totalMissing;
};
