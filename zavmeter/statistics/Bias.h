#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "zavmeter/statistics/AutoCorrelation.h"
#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/PopCountTable.h"
#include "zavmeter/statistics/WordKernels.h"

//! Runs main(context) on the calling thread and helper(context) wherever the task runtime
//! puts it: on an idle thread at the same time, or on the caller after main. Returns when
//! both have run.
using FRunAlongside = void (*)(void (*helper)(const void* context),
                               void (*main)(const void* context), const void* context);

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
    //! Lets AddWords have a helper count blocks of a call from its end while the calling
    //! thread counts and adds them from its start (nullptr: no helper). The counts are plain
    //! functions of the words; the test itself is changed on the calling thread alone, in
    //! stream order.
    void SetRunAlongside(FRunAlongside runAlongside) { m_pfnRunAlongside = runAlongside; }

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

    static void CountRun(SRun& run, const SWordKernels& loops);
    void CountAndAddRuns(std::span<SRun> runs, const SWordKernels& loops);
    void AddCountedRun(const SRun& run);
    void ResetBalance();
    void EndBlock(bool publish);

    double m_blockOnes;
    double m_totalOnes;
    CPopCountTable m_popCount;
    int m_nWords;
    std::unique_ptr<CChiSquare> m_pChiSquare;
    CGamma m_gamma;
    FRunAlongside m_pfnRunAlongside = nullptr;

  public:
    CAutoCorrelation m_autoCorrelation;
};

//! The 49-bin table of a binomial count of 65536 fair bits, shared by the balance and the
//! autocorrelation tests.
std::unique_ptr<CChiSquare> MakeBinomialCountChiSquare();
