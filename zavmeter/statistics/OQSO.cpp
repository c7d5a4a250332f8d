/*
 * Counts, for each sample of kSampleWindows overlapping 20-bit windows cut from the word stream,
 * how many of the 2^20 window values never occurred, and turns these counts into a running z-score
 * and a chi-square p-value over all samples since Reset. Each word enters the upper half of a
 * 64-bit register, and windows are read at bit positions stepping down by 5, the position carrying
 * into the next word by adding 32. The batched AddWords marks occupancy bits through kernels and
 * leaves the missing count stale until SettleMissing recounts it, which must happen before a
 * window can complete a sample.
 */
#include "zavmeter/statistics/OQSO.h"

#include <algorithm>
#include <cmath>

#include "zavmeter/statistics/TestKernels.h"

using zav::statistics::ActiveTestKernels;

namespace {

constexpr int kBins = 50;
constexpr uint32_t kWindowMask = 0xFFFFF;
constexpr int kLetterBits = 5;
// With the register's lower half zero after Reset, the first word gives windows at 12, 7 and 2,
// all reading only zero bits; the position then ends at -3 and moves to 29.
constexpr int kResetBitPos = 12;

constexpr double kCumulative[kBins] = {0.020035263116770285, 0.04007592896841139,
                                       0.059900259673160094, 0.07990555454845777,
                                       0.09973585094717441,  0.12019013336507156,
                                       0.14037340713890295,  0.16024040737242062,
                                       0.18006661762415743,  0.20040959652731188,
                                       0.22005106263679536,  0.2407529898402695,
                                       0.26025548231499596,  0.2805415527829255,
                                       0.300377215413428,    0.3208231113598671,
                                       0.3405774462690355,   0.36077911411228614,
                                       0.38137696414272143,  0.4009988146079183,
                                       0.4208736799354211,   0.4409523283066323,
                                       0.4611839548890032,   0.4815165669138008,
                                       0.5018973841149283,   0.522273249393845,
                                       0.5425910443898824,   0.5614554567534166,
                                       0.5815124046447061,   0.6026740748901427,
                                       0.6222435463400903,   0.6427760999481655,
                                       0.6616581917860309,   0.6825745983586168,
                                       0.7017433191528237,   0.722654551841068,
                                       0.7428220165027213,   0.7621991815446298,
                                       0.7817526213870567,   0.8022460422705294,
                                       0.8224190682008065,   0.8420653268505389,
                                       0.8617367254552067,   0.8817041720232961,
                                       0.9019201354926609,   0.9214978872400847,
                                       0.9412230272875216,   0.9610265302820049,
                                       0.981060464990248,    1.0};

// The last bound, 1e100, lies above any possible missing count, which is at most 2^20.
constexpr double kBounds[kBins] = {
    141306, 141395, 141452, 141496, 141532, 141564, 141592, 141617, 141640, 141662,
    141682, 141702, 141720, 141738, 141755, 141772, 141788, 141804, 141820, 141835,
    141850, 141865, 141880, 141895, 141910, 141925, 141940, 141954, 141969, 141985,
    142000, 142016, 142031, 142048, 142064, 142082, 142100, 142118, 142137, 142158,
    142180, 142203, 142228, 142256, 142288, 142324, 142368, 142426, 142518, 1e100};

}  // namespace

COQSO::COQSO()
    : m_occupied{},
      m_pChiSquare(std::make_unique<CChiSquare>(kBins, kCumulative, true, kBounds, false)) {
    // Reset uses m_pChiSquare, so the member must already be built here.
    Reset();
}

// Only per-sample state is cleared; the register and bit position carry on, so windows continue
// across a sample boundary. The count is exact because the set is empty.
void COQSO::BeginSample() {
    m_nMissing = kWords;
    m_bMissingStale = false;
    std::fill(std::begin(m_occupied), std::end(m_occupied), 0u);
    m_nWindows = 0;
}

void COQSO::Reset() {
    m_z = 0.0;
    m_shift = 0;
    m_totalMissing = 0;
    m_blocks = 0.0;
    m_nBitPos = kResetBitPos;
    m_metaP = 0.5;
    m_pChiSquare->Reset();
    BeginSample();
}

void COQSO::AddWord(uint32_t w) {
    // The decrements below assume m_nMissing is exact, so any count left stale by the batched
    // loops is settled first.
    SettleMissing(PortableWordKernels().countOccupied);
    // The new word enters the upper half; the previous one is now in the lower half.
    m_shift = (m_shift >> 32) | (static_cast<uint64_t>(w) << 32);
    while (m_nBitPos >= 0) {
        // A window at p takes register bits p to p + 19; p never exceeds 31, so it stays inside
        // the 64 bits.
        const auto window = static_cast<uint32_t>(m_shift >> m_nBitPos) & kWindowMask;
        uint32_t& slot = m_occupied[window >> 5];
        const uint32_t bit = 1u << (window & 31);
        if ((slot & bit) == 0) {
            slot |= bit;
            m_nMissing = m_nMissing - 1;
        }
        m_nWindows = m_nWindows + 1;
        // A sample can end in the middle of a word.
        if (m_nWindows == kSampleWindows) {
            CompleteSample();
        }
        // From 29 the windows are 29, 24, 19, 14, 9 and 4; the loop exits at -1, and +32 gives 31
        // for the next word.
        m_nBitPos = m_nBitPos - kLetterBits;
    }
    m_nBitPos = m_nBitPos + 32;
}

void COQSO::AddWords(std::span<const uint32_t> words) {
    ActiveTestKernels().AddWords(*this, words);
}

void COQSO::AddWords(std::span<const uint32_t> words, const SWordKernels& loops) {
    // The loops set bits without looking at them; the missing words, those not set, are
    // counted only when a word that completes the sample needs the count.
    while (!words.empty()) {
        SWindowCursor cursor{m_shift, m_nBitPos, m_nWindows};
        // The kernel advances a copy of the cursor; it is committed only when words were consumed,
        // and n == 0 means the first word already completes the sample.
        const size_t n =
            loops.markWindows(words.data(), words.size(), kSampleWindows, cursor, m_occupied);
        if (n > 0) {
            m_shift = cursor.shift;
            m_nBitPos = cursor.bitPos;
            m_nWindows = cursor.windows;
            m_bMissingStale = true;
            words = words.subspan(n);
        }
        if (words.empty()) {
            break;
        }
        // The next word completes the sample.
        SettleMissing(loops.countOccupied);
        // The completing word goes through AddWord alone, so CompleteSample reads an exact count.
        AddWord(words.front());
        words = words.subspan(1);
    }
}

uint32_t COQSO::Missing() const {
    // Being const, this recounts on every call instead of caching.
    return m_bMissingStale ? kWords - PortableWordKernels().countOccupied(m_occupied) : m_nMissing;
}

void COQSO::SettleMissing(uint32_t (*countOccupied)(const uint32_t* occupied)) {
    if (m_bMissingStale) {
        m_nMissing = kWords - countOccupied(m_occupied);
        m_bMissingStale = false;
    }
}

void COQSO::CompleteSample() {
    m_blocks = m_blocks + 1.0;
    m_pChiSquare->Add(static_cast<double>(m_nMissing));
    m_totalMissing = m_totalMissing + m_nMissing;
    m_metaP = m_pChiSquare->PValue();
    // For an all-zero sample, 1048575 words are missing: -(1048575 - 141909.104) / 294.656 ≈
    // -3077.03. Fewer missing words than the mean give a positive z.
    m_z = -(static_cast<double>(m_totalMissing) - m_blocks * kMeanMissing) /
          (std::sqrt(m_blocks) * kSigmaMissing);
    // The register and the window position carry on: the rest of this word's windows
    // belong to the next sample.
    BeginSample();
}
