#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/WordKernels.h"

//! Test group C: overlapping serial test, psi-square of the 8-bit patterns minus psi-square
//! of the 7-bit patterns, in blocks of 2^22 patterns (one pattern per stream bit).
class CSerial {
  public:
    static constexpr uint32_t kBlockPatterns = 4194304;
    static constexpr double kResetStatistic = 127.3339;

    CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    void Reset();
    void AddWord(uint32_t w);
    //! The words in stream order, through the process's kernels (ActiveTestKernels).
    void AddWords(std::span<const uint32_t> words);
    //! The words in stream order: the patterns of whole words counted with the given loops;
    //! the first word of a run and the word in which a block ends go through AddWord.
    void AddWords(std::span<const uint32_t> words, const SWordKernels& loops);
    //! The psi-square of m counts: sum of (counts[i] - expected)^2, divided by expected.
    static double PsiSquare(const double* counts, int m, double expected);

    double m_statistic;
    double m_blocks;
    double m_metaP;

    // White-box views for the tests.
    int BitPos() const { return m_nBitPos; }
    uint32_t Patterns() const { return m_nPatterns; }
    double BlockCount8(int v) const { return m_blockCounts8[v]; }
    double BlockCount7(int v) const { return m_blockCounts7[v]; }
    //! The block statistic that the last block end fed to the meta accumulator.
    double LastBlockStatistic() const { return m_lastBlockStatistic; }

  private:
    void EndBlock();

    uint64_t m_shift;
    int m_nBitPos;
    uint32_t m_nPatterns;
    double m_blockCounts8[256];
    double m_blockCounts7[128];
    double m_totalCounts8[256];
    double m_totalCounts7[128];
    std::unique_ptr<CChiSquare> m_pChiSquare;
    CGamma m_gamma;
    double m_lastBlockStatistic = 0.0;
};
