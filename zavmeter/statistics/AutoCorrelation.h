#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ChiSquare.h"
#include "Gamma.h"
#include "PopCountTable.h"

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

    double m_z[kOrders];
    double m_blocks;
    double m_metaP[kOrders];

  private:
    void EndBlock();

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
