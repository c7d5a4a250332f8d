#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/PopCountTable.h"
#include "zavmeter/statistics/WordKernels.h"

//! Autocorrelation test of orders 1 to 32 over blocks of 2048 words (65536 bits).
//! Arrays over the orders hold order k at index k - 1.
class CAutoCorrelation {
  public:
    static constexpr int kOrders = 32;
    static constexpr int kBlockWords = 2048;

    CAutoCorrelation();
    CAutoCorrelation(const CAutoCorrelation&) = delete;
    CAutoCorrelation& operator=(const CAutoCorrelation&) = delete;

    //! Starts a new run; totalOnes is the owning balance test's count of ones.
    void Reset(const double* totalOnes);
    void AddWord(uint32_t w);
    //! Adds a run of words that ends at or before the end of the current block, given its
    //! counts from SWordKernels::countBitPairs (with PreviousWord() before the run). At a
    //! block end the z-scores and meta p-values are updated only when `publish` is set.
    void AddRun(std::span<const uint32_t> run, const SBitPairCounts& counts, bool publish);
    //! The latest word, which the next word's bits are paired with (0 after a reset).
    uint32_t PreviousWord() const { return static_cast<uint32_t>(m_shift >> 32); }

    double m_z[kOrders];
    double m_blocks;
    double m_metaP[kOrders];

  private:
    //! The z-score of order k for the block that ends now.
    void UpdateZ(int k);
    //! Block end of the word-by-word test: every order's figures, one order after another.
    void EndBlock();
    //! Block end of a run: the counts go into the meta tests; the figures are computed, all
    //! orders together, only when `publish` is set.
    void EndBlock(bool publish);
    //! Clears the block's counts and counts the block as finished.
    void StartBlock();

    int m_nOrders;
    uint64_t m_shift;
    double m_xorCounts[kOrders];
    double m_andCounts[kOrders];
    std::array<std::unique_ptr<CChiSquare>, kOrders> m_apChiSquare;
    CGamma m_gamma;
    int m_nWords;
    CPopCountTable m_popCount;
    const double* m_pTotalOnes;
};
