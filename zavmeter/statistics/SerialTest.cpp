// Tests of test group C, the overlapping serial test: psi-square of the 8-bit patterns minus
// psi-square of the 7-bit patterns, in blocks of 2^22 patterns.
//
// Every stream bit after the first starts one 8-bit pattern (that bit as the least
// significant and the 7 bits after it) and one 7-bit pattern (the 7 bits after it). The word
// that completes a pattern's 8 bits counts it, the pattern that starts at the word's own bit 0
// first and then backwards through the previous word down to its bit 1. The first word after
// a reset counts 24 patterns that lie wholly in the zero word before the stream. The model
// below walks a plain bit vector in these terms; a block therefore ends 8 patterns into the
// 131073rd word.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/Serial.h"
#include "zavmeter/statistics/Statistics.h"

namespace {

constexpr double kBlockPatterns = 4194304.0;
constexpr int kWordsToFirstBlockEnd = 131073;

// The meta table: descending lower bounds and explicit probabilities.
constexpr double kMetaBounds[50] = {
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
constexpr double kMetaProbabilities[50] = {
    0.019993076, 0.019996996, 0.020004305, 0.020003831, 0.019996602, 0.020006223, 0.020008612,
    0.019993278, 0.020002222, 0.020011793, 0.019995081, 0.020002287, 0.019998775, 0.020004405,
    0.019999817, 0.020010438, 0.019994155, 0.020003369, 0.020008374, 0.019995879, 0.020008228,
    0.019993876, 0.020004749, 0.020003208, 0.019893452, 0.020001708, 0.020002342, 0.020000863,
    0.020008678, 0.020005665, 0.020001275, 0.02000936,  0.020000663, 0.019986486, 0.020003196,
    0.020004123, 0.020002657, 0.020016139, 0.019989378, 0.020004423, 0.019999113, 0.019998812,
    0.020002742, 0.020004996, 0.020003909, 0.019997932, 0.020000403, 0.020004695, 0.019999863,
    0.020017545};

std::unique_ptr<CChiSquare> DocumentedMeta() {
    return std::make_unique<CChiSquare>(50, kMetaProbabilities, false, kMetaBounds, true);
}

double Psi(const std::vector<double>& counts, double expected) {
    double sum = 0.0;
    for (const double c : counts) {
        sum = sum + (c - expected) * (c - expected);
    }
    return sum / expected;
}

// Counts the patterns of a word stream bit by bit, in the order the words meet them.
class SerialModel {
  public:
    explicit SerialModel(const std::vector<uint32_t>& words) : m_words(words) {}

    // Runs the words up to (not including) word index `end`.
    void Advance(size_t end) {
        for (; m_next < end; ++m_next) {
            const int64_t t = static_cast<int64_t>(m_next);
            if (t == 0) {
                for (int64_t s = -8; s >= -31; --s) {
                    Pattern(s);
                }
            } else {
                for (int64_t s = 32 * t; s >= 32 * (t - 1) + 1; --s) {
                    Pattern(s);
                }
            }
        }
    }

    std::vector<double> m_counts8 = std::vector<double>(256, 0.0);
    std::vector<double> m_counts7 = std::vector<double>(128, 0.0);
    std::vector<double> m_blockStatistics;
    std::vector<double> m_cumulativeStatistics;
    double m_patterns = 0.0;

  private:
    int Bit(int64_t i) const {
        if (i < 0) {
            return 0;
        }
        return static_cast<int>((m_words[static_cast<size_t>(i / 32)] >> (i % 32)) & 1u);
    }

    void Pattern(int64_t s) {
        unsigned v8 = 0;
        for (int j = 0; j < 8; ++j) {
            v8 |= static_cast<unsigned>(Bit(s + j)) << j;
        }
        unsigned v7 = 0;
        for (int j = 0; j < 7; ++j) {
            v7 |= static_cast<unsigned>(Bit(s + 1 + j)) << j;
        }
        m_counts8[v8] += 1.0;
        m_counts7[v7] += 1.0;
        m_patterns += 1.0;
        if (m_patterns == kBlockPatterns) {
            m_blockStatistics.push_back(Psi(m_counts8, kBlockPatterns / 256.0) -
                                        Psi(m_counts7, kBlockPatterns / 128.0));
            for (size_t i = 0; i < 256; ++i) {
                m_total8[i] += m_counts8[i];
            }
            for (size_t i = 0; i < 128; ++i) {
                m_total7[i] += m_counts7[i];
            }
            const double all = kBlockPatterns * static_cast<double>(m_blockStatistics.size());
            m_cumulativeStatistics.push_back(Psi(m_total8, all / 256.0) -
                                             Psi(m_total7, all / 128.0));
            std::fill(m_counts8.begin(), m_counts8.end(), 0.0);
            std::fill(m_counts7.begin(), m_counts7.end(), 0.0);
            m_patterns = 0.0;
        }
    }

    const std::vector<uint32_t>& m_words;
    size_t m_next = 0;
    std::vector<double> m_total8 = std::vector<double>(256, 0.0);
    std::vector<double> m_total7 = std::vector<double>(128, 0.0);
};

class SerialTest : public testing::Test {
  protected:
    void Feed(const std::vector<uint32_t>& words, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            m_serial->AddWord(words[i]);
        }
    }
    void Feed(uint32_t w, int count) {
        for (int i = 0; i < count; ++i) {
            m_serial->AddWord(w);
        }
    }
    std::vector<double> Counts8() const {
        std::vector<double> counts;
        for (int v = 0; v < 256; ++v) {
            counts.push_back(m_serial->BlockCount8(v));
        }
        return counts;
    }
    std::vector<double> Counts7() const {
        std::vector<double> counts;
        for (int v = 0; v < 128; ++v) {
            counts.push_back(m_serial->BlockCount7(v));
        }
        return counts;
    }
    void ExpectResetValues() const {
        EXPECT_EQ(m_serial->m_statistic, 127.3339);
        EXPECT_EQ(m_serial->m_metaP, 0.5);
        EXPECT_EQ(m_serial->m_blocks, 0.0);
        EXPECT_EQ(m_serial->BitPos(), 24);
        EXPECT_EQ(m_serial->Patterns(), 0u);
        EXPECT_EQ(Counts8(), std::vector<double>(256, 0.0));
        EXPECT_EQ(Counts7(), std::vector<double>(128, 0.0));
    }

    std::unique_ptr<CSerial> m_serial = std::make_unique<CSerial>();
};

TEST_F(SerialTest, FreshRunShowsTheResetStatistic) {
    ExpectResetValues();
    // The display's probability and z-score of the reset statistic.
    const double p = CGamma().ChiSquareTail(128.0, m_serial->m_statistic);
    EXPECT_NEAR(p, 0.50009664, 5e-9);
    EXPECT_NEAR(CStatistics().InverseNormalCdf(p), 0.00024, 5e-6);
}

TEST_F(SerialTest, FirstWordCountsTwentyFourZeroPatternsOnly) {
    // The first word's own bits are not used yet, whatever they are.
    Feed(0xFFFFFFFFu, 1);
    std::vector<double> expected8(256, 0.0);
    std::vector<double> expected7(128, 0.0);
    expected8[0] = 24.0;
    expected7[0] = 24.0;
    EXPECT_EQ(Counts8(), expected8);
    EXPECT_EQ(Counts7(), expected7);
    EXPECT_EQ(m_serial->Patterns(), 24u);
    EXPECT_EQ(m_serial->BitPos(), 32);
    // Every later word counts 32.
    Feed(0x12345678u, 1);
    EXPECT_EQ(m_serial->Patterns(), 56u);
    Feed(0x9ABCDEF0u, 1);
    EXPECT_EQ(m_serial->Patterns(), 88u);
    EXPECT_EQ(m_serial->BitPos(), 32);
}

// The 8-bit pattern 0xB1 (bits 1,0,0,0,1,1,0,1 from its first bit on) placed at a known
// stream bit is counted once as 0xB1, with the 7-bit pattern of its last 7 bits, 0x58. The
// pattern one bit earlier has 0xB1's first 7 bits as its 7-bit pattern, 0x31. A reader with
// reversed bit order would count 0x8D instead.
TEST_F(SerialTest, KnownPatternAtKnownStreamBit) {
    struct Case {
        int start;  // stream bit of the pattern's first bit
        int words;  // words fed
        bool counted;
    };
    const Case cases[] = {
        {40, 3, true},  // inside word 1
        {28, 2, true},  // across the boundary of words 0 and 1
        {32, 2, true},  // word 1's bit 0: the first pattern counted with word 1
        {1, 2, true},   // the earliest stream bit that starts a pattern
        {64, 3, true},  // counted with word 2, which holds all its bits
        {0, 2, false},  // stream bit 0 starts no pattern
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pattern at stream bit " << c.start);
        m_serial->Reset();
        std::vector<uint32_t> words(static_cast<size_t>(c.words), 0u);
        for (int j = 0; j < 8; ++j) {
            if ((0xB1u >> j) & 1u) {
                const int bit = c.start + j;
                words[static_cast<size_t>(bit / 32)] |= 1u << (bit % 32);
            }
        }
        Feed(words, 0, words.size());
        EXPECT_EQ(m_serial->BlockCount8(0xB1), c.counted ? 1.0 : 0.0);
        EXPECT_EQ(m_serial->BlockCount7(0x58), c.counted ? 1.0 : 0.0);
        EXPECT_EQ(m_serial->BlockCount8(0x8D), 0.0);
        // The 7 bits after the start of the pattern one bit earlier.
        if (c.start >= 2) {
            EXPECT_EQ(m_serial->BlockCount7(0x31), 1.0);
        }
        SerialModel model(words);
        model.Advance(words.size());
        EXPECT_EQ(Counts8(), model.m_counts8);
        EXPECT_EQ(Counts7(), model.m_counts7);
    }
}

TEST_F(SerialTest, ShortStreamsMatchTheBitModelAndTheirBitOrderMatters) {
    std::mt19937 rng(31337);
    std::vector<uint32_t> words(100);
    for (uint32_t& w : words) {
        w = rng();
    }
    std::vector<uint32_t> swapped;
    std::vector<uint32_t> reversed;
    for (const uint32_t w : words) {
        swapped.push_back(__builtin_bswap32(w));
        uint32_t r = 0;
        for (int j = 0; j < 32; ++j) {
            r |= ((w >> j) & 1u) << (31 - j);
        }
        reversed.push_back(r);
    }
    std::vector<std::vector<double>> seen;
    for (const std::vector<uint32_t>* stream : {&words, &swapped, &reversed}) {
        m_serial->Reset();
        Feed(*stream, 0, stream->size());
        SerialModel model(*stream);
        model.Advance(stream->size());
        EXPECT_EQ(Counts8(), model.m_counts8);
        EXPECT_EQ(Counts7(), model.m_counts7);
        EXPECT_EQ(m_serial->Patterns(), 24u + 32u * 99u);
        seen.push_back(Counts8());
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], seen[2]);
}

// A single one bit at the last bit of word 131071 (stream bit 4194303). The block ends after
// the 8th pattern of word 131072: that word's patterns starting at stream bits 4194304 down to
// 4194297 (values 0, 1, 2, ..., 64) close the block; the pattern at 4194296 (value 128) opens
// the next one.
TEST_F(SerialTest, BlockEndsInsideWord131073) {
    std::vector<uint32_t> words(kWordsToFirstBlockEnd, 0u);
    words[kWordsToFirstBlockEnd - 2] = 0x80000000u;
    Feed(words, 0, kWordsToFirstBlockEnd - 1);
    EXPECT_EQ(m_serial->m_blocks, 0.0);
    EXPECT_EQ(m_serial->Patterns(), 24u + 32u * 131071u);
    EXPECT_EQ(m_serial->m_statistic, 127.3339);
    EXPECT_EQ(m_serial->m_metaP, 0.5);

    Feed(words, kWordsToFirstBlockEnd - 1, kWordsToFirstBlockEnd);
    EXPECT_EQ(m_serial->m_blocks, 1.0);
    EXPECT_EQ(m_serial->Patterns(), 24u);
    std::vector<double> next8(256, 0.0);
    std::vector<double> next7(128, 0.0);
    next8[0] = 23.0;
    next8[128] = 1.0;
    next7[0] = 23.0;
    next7[64] = 1.0;
    EXPECT_EQ(Counts8(), next8);
    EXPECT_EQ(Counts7(), next7);

    // The closed block: value 0 n - 7 times, 1, 2, ..., 64 once each; 7-bit value 0 n - 6
    // times, 1, 2, ..., 32 once each.
    std::vector<double> block8(256, 0.0);
    std::vector<double> block7(128, 0.0);
    block8[0] = kBlockPatterns - 7.0;
    block7[0] = kBlockPatterns - 6.0;
    for (int j = 0; j < 7; ++j) {
        block8[static_cast<size_t>(1 << j)] = 1.0;
    }
    for (int j = 0; j < 6; ++j) {
        block7[static_cast<size_t>(1 << j)] = 1.0;
    }
    const double d = Psi(block8, kBlockPatterns / 256.0) - Psi(block7, kBlockPatterns / 128.0);
    EXPECT_EQ(m_serial->LastBlockStatistic(), d);
    EXPECT_EQ(m_serial->m_statistic, d);
    SerialModel model(words);
    model.Advance(words.size());
    ASSERT_EQ(model.m_blockStatistics.size(), 1u);
    EXPECT_EQ(model.m_blockStatistics[0], d);
}

TEST_F(SerialTest, AllZeroStream) {
    Feed(0u, kWordsToFirstBlockEnd);
    // psi8 = 2^30 - 2^22, psi7 = 2^29 - 2^22.
    EXPECT_EQ(m_serial->m_blocks, 1.0);
    EXPECT_EQ(m_serial->LastBlockStatistic(), 536870912.0);
    EXPECT_EQ(m_serial->m_statistic, 536870912.0);
    // A single block statistic in bin 0.
    EXPECT_NEAR(m_serial->m_metaP, 0.47243, 5e-6);
    EXPECT_EQ(m_serial->m_metaP, CGamma().ChiSquareTail(49.0, 1.0 / 0.019993076 - 1.0));
    // The display: probability 0, z-score -8.2.
    const double p = CGamma().ChiSquareTail(128.0, m_serial->m_statistic);
    EXPECT_EQ(p, 0.0);
    EXPECT_EQ(CStatistics().InverseNormalCdf(p), -8.2);
}

TEST_F(SerialTest, AlternatingBitsIncludeTheTwentyFourZeroPatterns) {
    // Without the 24 zero patterns of the first word the statistic would be 2^28.
    Feed(0x55555555u, kWordsToFirstBlockEnd);
    EXPECT_EQ(m_serial->m_blocks, 1.0);
    EXPECT_NEAR(m_serial->LastBlockStatistic(), 268432384.026, 5e-4);
    const std::vector<uint32_t> words(kWordsToFirstBlockEnd, 0x55555555u);
    SerialModel model(words);
    model.Advance(words.size());
    ASSERT_EQ(model.m_blockStatistics.size(), 1u);
    EXPECT_EQ(m_serial->LastBlockStatistic(), model.m_blockStatistics[0]);
    EXPECT_EQ(m_serial->m_metaP, CGamma().ChiSquareTail(49.0, 1.0 / 0.019993076 - 1.0));
}

TEST_F(SerialTest, TwoRandomBlocksMatchTheBitModel) {
    std::mt19937 rng(4242);
    const size_t total = 2 * 131072 + 1;
    std::vector<uint32_t> words(total);
    for (uint32_t& w : words) {
        w = rng();
    }
    SerialModel model(words);
    std::unique_ptr<CChiSquare> meta = DocumentedMeta();
    for (const size_t end : {size_t{kWordsToFirstBlockEnd}, total}) {
        SCOPED_TRACE(testing::Message() << "after " << end << " words");
        Feed(words, end == total ? kWordsToFirstBlockEnd : 0, end);
        model.Advance(end);
        const size_t blocks = model.m_blockStatistics.size();
        ASSERT_EQ(m_serial->m_blocks, static_cast<double>(blocks));
        EXPECT_EQ(m_serial->LastBlockStatistic(), model.m_blockStatistics.back());
        EXPECT_EQ(m_serial->m_statistic, model.m_cumulativeStatistics.back());
        meta->Add(model.m_blockStatistics.back());
        EXPECT_EQ(m_serial->m_metaP, meta->PValue());
        // The patterns already counted for the next block.
        EXPECT_EQ(static_cast<double>(m_serial->Patterns()), model.m_patterns);
        EXPECT_EQ(Counts8(), model.m_counts8);
        EXPECT_EQ(Counts7(), model.m_counts7);
    }
    EXPECT_EQ(model.m_blockStatistics.size(), 2u);
    // The model is not trivially equal across blocks.
    EXPECT_NE(model.m_blockStatistics[0], model.m_blockStatistics[1]);
}

TEST_F(SerialTest, ResetClearsRegisterBlockAndRun) {
    // Mid-block: the register must be cleared too, or the first word after the reset would
    // count patterns of the ones fed before it.
    Feed(0xFFFFFFFFu, 1000);
    m_serial->Reset();
    ExpectResetValues();
    Feed(0xFFFFFFFFu, 1);
    EXPECT_EQ(m_serial->BlockCount8(0), 24.0);
    EXPECT_EQ(m_serial->BlockCount8(255), 0.0);
    EXPECT_EQ(m_serial->Patterns(), 24u);

    // After a finished block: totals and meta counts start again.
    m_serial->Reset();
    Feed(0u, kWordsToFirstBlockEnd);
    m_serial->Reset();
    ExpectResetValues();
    Feed(0x55555555u, kWordsToFirstBlockEnd);
    EXPECT_EQ(m_serial->m_blocks, 1.0);
    EXPECT_EQ(m_serial->m_statistic, m_serial->LastBlockStatistic());
    EXPECT_EQ(m_serial->m_metaP, CGamma().ChiSquareTail(49.0, 1.0 / 0.019993076 - 1.0));
}

}  // namespace
