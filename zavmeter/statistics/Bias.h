#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "AutoCorrelation.h"
#include "ChiSquare.h"
#include "Gamma.h"
#include "PopCountTable.h"
#include "WordKernels.h"

//! Runs body(context, i) once for every i in [0, n), in any order and on any threads, and
//! returns when all have run.
using FParallelFor = void (*)(size_t n, void (*body)(const void* context, size_t i),
                              const void* context);

//! Test group A: the 1/0 balance test over blocks of 2048 words, and the autocorrelation
//! test that it feeds with the same words.
class CBias {
  public:
    static constexpr int kBlockWords = 2048;
    static constexpr double kBlockBits = 65536.0;

    CBias();
    CBias(const CBias&) = delete;
    CBias& operator=(const CBias&) = delete;

    //! Starts a new run for both tests.
    void Reset();
    void AddWord(uint32_t w);
    //! The words in stream order, through the process's kernels (ActiveTestKernels).
    void AddWords(std::span<const uint32_t> words);
    //! The words in stream order, counted block by block with the given loops. Results are
    //! published at the last block end of the call; those of earlier block ends in the same
    //! call, which nobody can read before they are replaced, are not computed.
    void AddWords(std::span<const uint32_t> words, const SWordKernels& loops);
    //! Lets AddWords count the blocks of a call concurrently through `parallelFor` (nullptr:
    //! one after the other, on the calling thread). The counts are plain functions of the
    //! words; the test itself is still changed on the calling thread alone, in stream order.
    void SetParallelFor(FParallelFor parallelFor) { m_pfnParallelFor = parallelFor; }

    double m_z;
    double m_metaP;
    double m_blocks;

  private:
    //! A stretch of a call's words that ends at a block end or at the end of the words.
    struct SRun {
        std::span<const uint32_t> words;
        uint32_t previous;  // the word before it in the stream
        bool publish;       // whether its block end, if any, publishes results
        SBitPairCounts counts;
    };
    static constexpr size_t kMaxRunsPerCall = 64;

    void CountRuns(std::span<SRun> runs, const SWordKernels& loops) const;
    void AddCountedRun(const SRun& run);
    void ResetBalance();
    void EndBlock(bool publish);

    double m_blockOnes;
    double m_totalOnes;
    CPopCountTable m_popCount;
    int m_nWords;
    std::unique_ptr<CChiSquare> m_pChiSquare;
    CGamma m_gamma;
    FParallelFor m_pfnParallelFor = nullptr;

  public:
    CAutoCorrelation m_autoCorrelation;
};

//! The 49-bin table of a binomial count of 65536 fair bits, shared by the balance and the
//! autocorrelation tests.
std::unique_ptr<CChiSquare> MakeBinomialCountChiSquare();
