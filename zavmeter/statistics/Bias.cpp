#include "zavmeter/statistics/Bias.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include "zavmeter/statistics/TestKernels.h"

using zav::statistics::ActiveTestKernels;

namespace {

constexpr int kBins = 49;

// Exact binomial probabilities (65536 trials, p = 1/2) of bins 0 to 24; bins 25 to 48
// mirror them.
constexpr double kHalfProbabilities[25] = {
    0.0016751591157826984, 0.000812570422314178, 0.0011538175281394167, 0.0016130041110183372,
    0.0022200160266961826, 0.003008147371334636, 0.004012957298798599,  0.005270507820720827,
    0.006814954170524007,  0.00867553023340234,  0.010873059864552897,  0.013416222247167629,
    0.01629789322899328,   0.01949195925940174,  0.022951039655250347,  0.026605541921179348,
    0.030364404313126724,  0.034117748309946475, 0.03774147954406265,   0.041103657570887284,
    0.0440722296391575,    0.04652352327746332,  0.04835074884113942,   0.04947170225484107,
    0.046724251948198146};

}  // namespace

std::unique_ptr<CChiSquare> MakeBinomialCountChiSquare() {
    double probabilities[kBins];
    double bounds[kBins];
    for (int i = 0; i < 24; ++i) {
        probabilities[i] = kHalfProbabilities[i];
        probabilities[kBins - 1 - i] = kHalfProbabilities[i];
        bounds[i] = 32392.0 + 16.0 * i;       // bins 0 .. 23: up to 32392, then 16 counts each
        bounds[25 + i] = 32791.0 + 16.0 * i;  // bins 25 .. 48 (48 is replaced below)
    }
    probabilities[24] = kHalfProbabilities[24];
    bounds[24] = 32775.0;  // the central bin spans the 15 counts 32761 .. 32775
    bounds[kBins - 1] = 1e100;
    return std::make_unique<CChiSquare>(kBins, probabilities, false, bounds, false);
}

CBias::CBias() : m_z(0.0), m_metaP(0.5), m_pChiSquare(MakeBinomialCountChiSquare()) {
    ResetBalance();
    Reset();
}

void CBias::ResetBalance() {
    m_metaP = 0.5;
    m_z = 0.0;
    m_totalOnes = 0.0;
    m_blocks = 0.0;
    m_pChiSquare->Reset();
    m_nWords = 0;
    m_blockOnes = 0.0;
}

void CBias::Reset() {
    ResetBalance();
    m_autoCorrelation.Reset(&m_totalOnes);
}

void CBias::AddWord(uint32_t w) {
    m_blockOnes = m_blockOnes + CPopCountTable::PopCount32(w);
    m_nWords = m_nWords + 1;
    if (m_nWords >= kBlockWords) {
        EndBlock(true);
    }
    // The balance part runs first, so that at a block end the autocorrelation already sees
    // the updated count of ones.
    m_autoCorrelation.AddWord(w);
}

void CBias::AddWords(std::span<const uint32_t> words) {
    ActiveTestKernels().AddWords(*this, words);
}

void CBias::AddWords(std::span<const uint32_t> words, const SWordKernels& loops) {
    // Up to kMaxRunsPerCall runs at a time: cut, then counted (perhaps partly by a helper)
    // and added in stream order.
    SRun runs[kMaxRunsPerCall];
    int nWords = m_nWords;
    uint32_t previous = m_autoCorrelation.PreviousWord();
    while (!words.empty()) {
        size_t nRuns = 0;
        for (; nRuns < kMaxRunsPerCall && !words.empty(); ++nRuns) {
            const size_t n = std::min(words.size(), static_cast<size_t>(kBlockWords - nWords));
            runs[nRuns].words = words.first(n);
            runs[nRuns].previous = previous;
            previous = words[n - 1];
            words = words.subspan(n);
            // Results are published at the call's last block end only: after it, fewer
            // words are left than another block needs.
            runs[nRuns].publish = words.size() < static_cast<size_t>(kBlockWords);
            nWords = (nWords + static_cast<int>(n)) % kBlockWords;
        }
        CountAndAddRuns(std::span(runs, nRuns), loops);
    }
}

void CBias::CountRun(SRun& run, const SWordKernels& loops) {
    run.counts = SBitPairCounts{};
    loops.countBitPairs(run.words.data(), run.words.size(), run.previous, run.counts);
}

namespace {

// Who has a run: nobody yet, the thread that counts it, or nobody any more (counted).
enum ERunState : uint8_t { kRunFree, kRunClaimed, kRunCounted };

// Takes a free run; false when the other thread has it.
bool Claim(std::atomic<uint8_t>& state) {
    uint8_t expected = kRunFree;
    return state.compare_exchange_strong(expected, kRunClaimed, std::memory_order_acq_rel);
}

// Waits until the other thread has counted the run: the count of one block is a matter of
// microseconds, so spin at first; should that thread have lost its core, give this one up.
void WaitUntilCounted(const std::atomic<uint8_t>& state) {
    constexpr int kSpins = 4096;
    for (int spins = 0; state.load(std::memory_order_acquire) != kRunCounted; ++spins) {
#if defined(__x86_64__) || defined(__i386__)
        if (spins < kSpins) {
            __builtin_ia32_pause();
            continue;
        }
#endif
        std::this_thread::yield();
    }
}

}  // namespace

void CBias::CountAndAddRuns(std::span<SRun> runs, const SWordKernels& loops) {
    if (m_pfnRunAlongside == nullptr || runs.size() < 2) {
        for (SRun& run : runs) {
            CountRun(run, loops);
            AddCountedRun(run);
        }
        return;
    }
    // This thread counts and adds the runs from the first on; a helper counts from the last
    // back until it meets a run already taken. Each run is claimed by exactly one of them;
    // this thread waits only for a run that the helper is counting at that moment.
    std::array<std::atomic<uint8_t>, kMaxRunsPerCall> states;
    for (size_t i = 0; i < runs.size(); ++i) {
        states[i].store(kRunFree, std::memory_order_relaxed);
    }
    struct SShared {
        CBias* self;
        std::span<SRun> runs;
        std::atomic<uint8_t>* states;
        const SWordKernels* loops;
    };
    const SShared shared{this, runs, states.data(), &loops};
    const auto helper = [](const void* context) {
        const auto& s = *static_cast<const SShared*>(context);
        for (size_t i = s.runs.size(); i-- > 0;) {
            if (!Claim(s.states[i])) {
                return;
            }
            CountRun(s.runs[i], *s.loops);
            s.states[i].store(kRunCounted, std::memory_order_release);
        }
    };
    const auto main = [](const void* context) {
        const auto& s = *static_cast<const SShared*>(context);
        for (size_t i = 0; i < s.runs.size(); ++i) {
            if (Claim(s.states[i])) {
                CountRun(s.runs[i], *s.loops);
            } else {
                WaitUntilCounted(s.states[i]);
            }
            s.self->AddCountedRun(s.runs[i]);
        }
    };
    m_pfnRunAlongside(helper, main, &shared);
}

void CBias::AddCountedRun(const SRun& run) {
    const bool publish = run.publish;
    m_blockOnes = m_blockOnes + static_cast<double>(run.counts.ones);
    m_nWords = m_nWords + static_cast<int>(run.words.size());
    if (m_nWords >= kBlockWords) {
        EndBlock(publish);
    }
    m_autoCorrelation.AddRun(run.words, run.counts, publish);
}

void CBias::EndBlock(bool publish) {
    m_pChiSquare->Add(m_blockOnes);
    if (publish) {
        m_metaP = m_pChiSquare->PValue();
    }
    m_totalOnes = m_totalOnes + m_blockOnes;
    m_blocks = m_blocks + 1.0;
    m_z = (2.0 * m_totalOnes - kBlockBits * m_blocks) / std::sqrt(kBlockBits * m_blocks);
    m_nWords = 0;
    m_blockOnes = 0.0;
}
