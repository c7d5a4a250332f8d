#include "zavmeter/statistics/AutoCorrelation.h"

#include <bit>
#include <cmath>

#include "zavmeter/statistics/Bias.h"

CAutoCorrelation::CAutoCorrelation()
    : m_z{},
      m_blocks(0.0),
      m_metaP{},
      m_nOrders(kOrders),
      m_shift(0),
      m_xorCounts{},
      m_andCounts{},
      m_nWords(0),
      m_pTotalOnes(nullptr) {
    for (auto& chiSquare : m_apChiSquare) {
        chiSquare = MakeBinomialCountChiSquare();
    }
    for (int k = 0; k < kOrders; ++k) {
        m_z[k] = 0.0;
        m_metaP[k] = 0.5;
        m_xorCounts[k] = 0.0;
    }
}

void CAutoCorrelation::Reset(const double* totalOnes) {
    m_pTotalOnes = totalOnes;
    m_blocks = 0.0;
    for (int k = 0; k < kOrders; ++k) {
        m_andCounts[k] = 0.0;
        m_apChiSquare[k]->Reset();
        m_z[k] = 0.0;
        m_metaP[k] = 0.5;
    }
    m_shift = 0;
    m_nWords = 0;
    for (double& count : m_xorCounts) {
        count = 0.0;
    }
}

void CAutoCorrelation::AddWord(uint32_t w) {
    m_shift = (m_shift >> 32) | (static_cast<uint64_t>(w) << 32);
    // x: the previous word; y: the 32 stream bits that follow the bits of x at distance k.
    const auto x = static_cast<uint32_t>(m_shift);
    for (int k = 1; k <= m_nOrders; ++k) {
        const auto y = static_cast<uint32_t>(m_shift >> k);
        m_andCounts[k - 1] += CPopCountTable::PopCount32(x & y);
        m_xorCounts[k - 1] += CPopCountTable::PopCount32(x ^ y);
    }
    m_nWords = m_nWords + 1;
    if (m_nWords < kBlockWords) {
        return;
    }
    EndBlock();
}

void CAutoCorrelation::AddRun(std::span<const uint32_t> run, const SBitPairCounts& counts,
                              bool publish) {
    // Each word's bits x are paired with y, the 32 bits that follow them at distance k. The
    // differing pairs follow from the ones of x and y and the pairs that are both one; over a
    // run the ones of y telescope to those of x plus the k lowest bits of the last word less
    // those of the word before the run.
    const uint32_t previous = PreviousWord();
    const uint32_t last = run.back();
    const uint64_t onesX = std::popcount(previous) + counts.ones - std::popcount(last);
    int64_t lowDifference = 0;  // ones in the k lowest bits of `last` less those of `previous`
    for (int k = 1; k <= m_nOrders; ++k) {
        lowDifference += static_cast<int64_t>((last >> (k - 1)) & 1u) -
                         static_cast<int64_t>((previous >> (k - 1)) & 1u);
        const uint64_t onesY = onesX + static_cast<uint64_t>(lowDifference);
        const uint64_t both = counts.both[k - 1];
        m_andCounts[k - 1] += static_cast<double>(both);
        m_xorCounts[k - 1] += static_cast<double>(onesX + onesY - 2 * both);
    }
    const uint32_t beforeLast = run.size() >= 2 ? run[run.size() - 2] : previous;
    m_shift = beforeLast | (static_cast<uint64_t>(last) << 32);
    m_nWords = m_nWords + static_cast<int>(run.size());
    if (m_nWords >= kBlockWords) {
        EndBlock(publish);
    }
}

void CAutoCorrelation::UpdateZ(int k) {
    const double n = (m_blocks + 1.0) * CBias::kBlockBits;
    const double a = m_andCounts[k - 1] / n;
    const double h = *m_pTotalOnes / n;
    // A ones share of 0 or 1 has no correlation coefficient: report 0, not 0 / 0.
    if (h * h <= 0.0 || h >= 1.0) {
        m_z[k - 1] = 0.0;
    } else {
        m_z[k - 1] = std::sqrt(n) * (a - h * h) / (h - h * h);
    }
}

void CAutoCorrelation::EndBlock() {
    for (int k = 1; k <= m_nOrders; ++k) {
        UpdateZ(k);
        m_apChiSquare[k - 1]->Add(m_xorCounts[k - 1]);
        m_metaP[k - 1] = m_apChiSquare[k - 1]->PValue();
    }
    StartBlock();
}

void CAutoCorrelation::EndBlock(bool publish) {
    CChiSquare::AddEach(std::span(m_apChiSquare).first(static_cast<size_t>(m_nOrders)),
                        std::span<const double>(m_xorCounts, static_cast<size_t>(m_nOrders)));
    if (publish) {
        for (int k = 1; k <= m_nOrders; ++k) {
            UpdateZ(k);
        }
        // The orders' meta p-values are independent: computed side by side.
        CChiSquare::PValues(m_apChiSquare, m_metaP);
    }
    StartBlock();
}

void CAutoCorrelation::StartBlock() {
    m_nWords = 0;
    for (double& count : m_xorCounts) {
        count = 0.0;
    }
    m_blocks = m_blocks + 1.0;
}
