#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/WordKernels.h"

//! Test group D: entropy per byte after Maurer's universal test in Coron's form (L = 8),
//! samples of 524288 bytes of which the first 5120 only initialise the table.
class CEntropy {
  public:
    static constexpr uint32_t kSampleBits = 4194304;
    static constexpr int kInitFactor = 20;

    CEntropy();
    CEntropy(const CEntropy&) = delete;
    CEntropy& operator=(const CEntropy&) = delete;
    virtual ~CEntropy();

    void Reset();
    void AddWord(uint32_t w);
    //! The words in stream order, through the process's kernels (ActiveTestKernels).
    void AddWords(std::span<const uint32_t> words);
    //! The words in stream order: the bytes of the words before the end of the sample with
    //! the given loops (weights from a table of DistanceWeight), the last word through AddWord.
    void AddWords(std::span<const uint32_t> words, const SWordKernels& loops);
    //! Prepares a new sample of `bits` bits, the first factor * 256 bytes untested.
    void BeginSample(uint32_t bits, int factor);
    //! Standard deviation of the statistic for K tested blocks of L bits (3 <= L <= 16).
    static double StatisticSigma(uint32_t K, int L);
    //! The weight g(d) of a distance d: (1 + 1/2 + ... + 1/(d - 1)) / ln 2.
    static double DistanceWeight(uint32_t d);

    double m_metaP;
    double m_sigma;
    double m_meanEntropy;
    double m_z;
    double m_blocks;

    // White-box views for the tests.
    uint32_t Bytes() const { return m_nBytes; }
    double SumG() const { return m_sumG; }

  private:
    void CompleteSample();

    uint32_t m_nBytes;
    double m_sumEntropy;
    double m_sumZ;
    double m_sumG;
    int32_t m_nTestBytes;
    int32_t m_nSampleBytes;
    uint32_t m_nInitBytes;
    int32_t m_nSampleBits;
    uint32_t m_lastSeen[256];
    std::unique_ptr<CChiSquare> m_pChiSquare;
};
