/*
 * Runs the overlapping serial test on a stream of 32-bit words: each stream bit after the first
 * starts an 8-bit pattern and a 7-bit pattern, and these are counted in blocks of kBlockPatterns.
 * AddWord shifts each word into a 64-bit register and counts the patterns that the word completes.
 * The two-argument AddWords hands runs of whole words to a counting kernel and falls back to
 * AddWord for the first word after a reset and for the word that closes a block. When a block
 * fills, EndBlock turns its counts into psi8 minus psi7, feeds that to the chi-square meta
 * accumulator for m_metaP, and adds the counts to running totals for m_statistic.
 */
#include "zavmeter/statistics/Serial.h"

#include <algorithm>

#include "zavmeter/statistics/TestKernels.h"

using zav::statistics::ActiveTestKernels;

namespace {

// The number of meta bins; both tables below must have this length, because the constructor passes
// it to CChiSquare with them.
constexpr int kBins = 50;

// Lower bounds, descending: the chi-square quantiles (128 degrees of freedom) of the upper
// tails 0.02, 0.04, ..., 0.98, rounded to single precision; the last bin takes all below.
constexpr double kBounds[kBins] = {
    162.96044921875,  157.338134765625, 153.7705078125,   151.08056640625,  148.88525390625,
    147.00732421875,  145.35205078125,  143.862548828125, 142.498779296875, 141.234375,
    140.0517578125,   138.93505859375,  137.873779296875, 136.858642578125, 135.883056640625,
    134.9404296875,   134.027099609375, 133.1376953125,   132.268798828125, 131.41796875,
    130.581298828125, 129.75732421875,  128.942626953125, 128.135498046875, 127.337646484375,
    126.53857421875,  125.740966796875, 124.94287109375,  124.141845703125, 123.336181640625,
    122.523681640625, 121.701416015625, 120.867431640625, 120.01904296875,  119.151611328125,
    118.261962890625, 117.345703125,    116.396728515625, 115.410400390625, 114.37646484375,
    113.285400390625, 112.123046875,    110.8701171875,   109.49951171875,  107.970458984375,
    106.216796875,    104.1171875,      101.41162109375,  97.322021484375,  0.0};

constexpr double kProbabilities[kBins] = {
    0.019993076, 0.019996996, 0.020004305, 0.020003831, 0.019996602, 0.020006223, 0.020008612,
    0.019993278, 0.020002222, 0.020011793, 0.019995081, 0.020002287, 0.019998775, 0.020004405,
    0.019999817, 0.020010438, 0.019994155, 0.020003369, 0.020008374, 0.019995879, 0.020008228,
    0.019993876, 0.020004749, 0.020003208, 0.019893452, 0.020001708, 0.020002342, 0.020000863,
    0.020008678, 0.020005665, 0.020001275, 0.02000936,  0.020000663, 0.019986486, 0.020003196,
    0.020004123, 0.020002657, 0.020016139, 0.019989378, 0.020004423, 0.019999113, 0.019998812,
    0.020002742, 0.020004996, 0.020003909, 0.019997932, 0.020000403, 0.020004695, 0.019999863,
    0.020017545};

}  // namespace

// Reset has to run after m_pChiSquare is created, because it resets that accumulator as well.
CSerial::CSerial()
    : m_pChiSquare(std::make_unique<CChiSquare>(kBins, kProbabilities, false, kBounds, true)) {
    Reset();
}

// Example: counts {3, 1} with expected 2 give ((1)^2 + (-1)^2) / 2 = 1. EndBlock passes expected
// counts of at least 4194304 / 256, so expected is never zero there.
double CSerial::PsiSquare(const double* counts, int m, double expected) {
    double sum = 0.0;
    for (int i = 0; i < m; ++i) {
        const double d = counts[i] - expected;
        sum = sum + d * d;
    }
    return sum / expected;
}

void CSerial::AddWord(uint32_t w) {
    // The lower half receives the previous word and the upper half the new one, so register bit 32
    // is the new word's bit 0.
    m_shift = (m_shift >> 32) | (static_cast<uint64_t>(w) << 32);
    // Patterns start at register bits m_nBitPos down to 1: those that begin in the previous
    // word's bits 1 .. 31 and at the newest word's bit 0, all of them inside the register.
    while (m_nBitPos >= 1) {
        // Takes the byte starting at register bit m_nBitPos, least significant bit first. Example:
        // at 28 it covers register bits 28..35, which are the previous word's top 4 bits followed
        // by the new word's low 4 bits.
        const auto v = static_cast<uint32_t>(m_shift >> m_nBitPos) & 0xFFu;
        m_blockCounts8[v] += 1.0;
        m_blockCounts7[v >> 1] += 1.0;  // the upper 7 bits: the pattern one bit later
        m_nPatterns += 1;
        // A block can end in the middle of a word; because EndBlock clears m_nPatterns, the rest
        // of this word's positions count toward the next block.
        if (m_nPatterns >= kBlockPatterns) {
            EndBlock();
        }
        m_nBitPos = m_nBitPos - 1;
    }
    // Every later word starts again at register bit 32.
    m_nBitPos = 32;
}

void CSerial::AddWords(std::span<const uint32_t> words) {
    ActiveTestKernels().AddWords(*this, words);
}

void CSerial::AddWords(std::span<const uint32_t> words, const SWordKernels& loops) {
    while (!words.empty()) {
        // Words that count all their 32 patterns, none of them the last of a block.
        const size_t room = (kBlockPatterns - 1 - m_nPatterns) / 32;
        // A kernel run needs m_nBitPos at 32; after Reset it is 24, so the first word after a
        // reset takes the AddWord path.
        const size_t n = m_nBitPos == 32 ? std::min(words.size(), room) : 0;
        if (n == 0) {
            AddWord(words.front());
            words = words.subspan(1);
            continue;
        }
        uint64_t counts[256] = {};
        // Passes the word already in the register's upper half, whose bits 1..31 start patterns
        // that the run's first word completes.
        loops.countPatterns(words.data(), n, static_cast<uint32_t>(m_shift >> 32), counts);
        for (int v = 0; v < 256; ++v) {
            m_blockCounts8[v] += static_cast<double>(counts[v]);
            // As in AddWord, each 7-bit pattern is the upper 7 bits of the 8-bit pattern.
            m_blockCounts7[v >> 1] += static_cast<double>(counts[v]);
        }
        m_nPatterns += static_cast<uint32_t>(32 * n);
        // Leaves the register as AddWord would have left it: the second-to-last word (or, for a
        // one-word run, the old upper half) below the last word.
        const uint32_t beforeLast = n >= 2 ? words[n - 2] : static_cast<uint32_t>(m_shift >> 32);
        m_shift = beforeLast | (static_cast<uint64_t>(words[n - 1]) << 32);
        words = words.subspan(n);
    }
}

void CSerial::EndBlock() {
    const double n = m_nPatterns;
    // Each expected count is n divided by the number of possible values (256 or 128).
    const double d =
        PsiSquare(m_blockCounts8, 256, n / 256.0) - PsiSquare(m_blockCounts7, 128, n / 128.0);
    m_lastBlockStatistic = d;
    m_pChiSquare->Add(d);
    m_metaP = m_pChiSquare->PValue();
    m_blocks = m_blocks + 1.0;
    for (int i = 0; i < 256; ++i) {
        m_totalCounts8[i] += m_blockCounts8[i];
    }
    for (int i = 0; i < 128; ++i) {
        m_totalCounts7[i] += m_blockCounts7[i];
    }
    // The cumulative statistic scales its expected counts by the number of blocks, so m_blocks
    // must be incremented before this line.
    m_statistic = PsiSquare(m_totalCounts8, 256, n * m_blocks / 256.0) -
                  PsiSquare(m_totalCounts7, 128, n * m_blocks / 128.0);
    // Clearing the block counts last lets AddWord's loop begin the next block within the same
    // word.
    std::fill(std::begin(m_blockCounts8), std::end(m_blockCounts8), 0.0);
    std::fill(std::begin(m_blockCounts7), std::end(m_blockCounts7), 0.0);
    m_nPatterns = 0;
}

void CSerial::Reset() {
    m_shift = 0;
    // With 24, the first word after a reset counts the patterns starting at register bits 24 down
    // to 1, all in the cleared lower half and so all of value 0; that word's own bits are counted
    // only when the next word arrives.
    m_nBitPos = 24;
    // These placeholder values remain until the first block ends.
    m_statistic = kResetStatistic;
    m_metaP = 0.5;
    m_blocks = 0.0;
    std::fill(std::begin(m_totalCounts8), std::end(m_totalCounts8), 0.0);
    std::fill(std::begin(m_totalCounts7), std::end(m_totalCounts7), 0.0);
    m_pChiSquare->Reset();
    std::fill(std::begin(m_blockCounts8), std::end(m_blockCounts8), 0.0);
    std::fill(std::begin(m_blockCounts7), std::end(m_blockCounts7), 0.0);
    m_nPatterns = 0;
    m_lastBlockStatistic = 0.0;
}
