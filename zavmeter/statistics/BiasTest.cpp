// Tests of test group A: the 1/0 balance test and the autocorrelation test of orders 1 to 32,
// both in blocks of 2048 words (65536 bits), and their shared 49-bin table of a binomial count.
//
// Stream bit order: bit j of word w is stream bit 32w + j. The autocorrelation pairs stream
// bit i with bit i + k; the pair is counted by the word that follows the word holding bit i,
// and the first word of a run pairs with an all-zero word before it. The reference model
// below counts the pairs from a plain bit vector in exactly these terms.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zavmeter/statistics/Bias.h"
#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/PopCountTable.h"

namespace {

constexpr int kBlockWords = 2048;
constexpr int kOrders = 32;
constexpr double kBlockBits = 65536.0;

// Exact binomial probabilities (65536 trials, p = 1/2) of bins 0 .. 24; bin i and bin 48 - i
// are equal.
constexpr double kHalfTable[25] = {
    0.0016751591157826984, 0.000812570422314178, 0.0011538175281394167, 0.0016130041110183372,
    0.0022200160266961826, 0.003008147371334636, 0.004012957298798599,  0.005270507820720827,
    0.006814954170524007,  0.00867553023340234,  0.010873059864552897,  0.013416222247167629,
    0.01629789322899328,   0.01949195925940174,  0.022951039655250347,  0.026605541921179348,
    0.030364404313126724,  0.034117748309946475, 0.03774147954406265,   0.041103657570887284,
    0.0440722296391575,    0.04652352327746332,  0.04835074884113942,   0.04947170225484107,
    0.046724251948198146};

double BinProbability(int bin) {
    return kHalfTable[bin <= 24 ? bin : 48 - bin];
}

// Inclusive upper bound of each bin, as listed: 32392 + 16 i for bins 0 .. 23, 32775 for the
// central bin, 32791 + 16 (i - 25) for bins 25 .. 47, 1e100 for bin 48.
double BinUpperBound(int bin) {
    if (bin <= 23) {
        return 32392.0 + 16.0 * bin;
    }
    if (bin == 24) {
        return 32775.0;
    }
    if (bin <= 47) {
        return 32791.0 + 16.0 * (bin - 25);
    }
    return 1e100;
}

// The meta accumulator built from the documented table, independently of the one under test.
std::unique_ptr<CChiSquare> DocumentedTable() {
    double probabilities[49];
    double bounds[49];
    for (int i = 0; i < 49; ++i) {
        probabilities[i] = BinProbability(i);
        bounds[i] = BinUpperBound(i);
    }
    return std::make_unique<CChiSquare>(49, probabilities, false, bounds, false);
}

// The meta p-value of a single block whose count falls into `bin`.
double SingleBlockMetaP(int bin) {
    return CGamma().ChiSquareTail(48.0, 1.0 / BinProbability(bin) - 1.0);
}

double BalanceZ(double totalOnes, double blocks) {
    return (2.0 * totalOnes - kBlockBits * blocks) / std::sqrt(kBlockBits * blocks);
}

double AutoZ(double andCount, double totalOnes, double blocks) {
    const double n = blocks * kBlockBits;
    const double a = andCount / n;
    const double h = totalOnes / n;
    if (h * h <= 0.0 || h >= 1.0) {
        return 0.0;
    }
    return std::sqrt(n) * (a - h * h) / (h - h * h);
}

// Straightforward model of the pair counts over a bit vector.
struct PairModel {
    explicit PairModel(const std::vector<uint32_t>& words) : m_words(words) {}

    int Bit(int64_t i) const {
        if (i < 0) {
            return 0;  // the all-zero word before the first
        }
        return static_cast<int>((m_words[static_cast<size_t>(i / 32)] >> (i % 32)) & 1u);
    }

    // Pairs (i, i + k) counted by the words [first, last): bit i lies in the word before.
    void Count(int first, int last, int k, double& both, double& differ) const {
        both = 0.0;
        differ = 0.0;
        for (int64_t i = 32 * static_cast<int64_t>(first - 1);
             i < 32 * static_cast<int64_t>(last - 1); ++i) {
            const int x = Bit(i);
            const int y = Bit(i + k);
            both += (x & y);
            differ += (x ^ y);
        }
    }

    double Ones(int last) const {
        double ones = 0.0;
        for (int w = 0; w < last; ++w) {
            ones += std::popcount(m_words[static_cast<size_t>(w)]);
        }
        return ones;
    }

    const std::vector<uint32_t>& m_words;
};

class BiasTest : public testing::Test {
  protected:
    void Feed(uint32_t w, int count) {
        for (int i = 0; i < count; ++i) {
            m_bias->AddWord(w);
        }
    }
    void Feed(const std::vector<uint32_t>& words, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            m_bias->AddWord(words[i]);
        }
    }
    void ExpectResetValues() {
        EXPECT_EQ(m_bias->m_z, 0.0);
        EXPECT_EQ(m_bias->m_metaP, 0.5);
        EXPECT_EQ(m_bias->m_blocks, 0.0);
        const CAutoCorrelation& ac = m_bias->m_autoCorrelation;
        EXPECT_EQ(ac.m_blocks, 0.0);
        for (int k = 0; k < kOrders; ++k) {
            EXPECT_EQ(ac.m_z[k], 0.0) << "order " << k + 1;
            EXPECT_EQ(ac.m_metaP[k], 0.5) << "order " << k + 1;
        }
    }
    // A block of 2048 words holding exactly `ones` one bits.
    static std::vector<uint32_t> BlockWithOnes(int ones) {
        std::vector<uint32_t> words;
        const int q = ones / kBlockWords;
        const int r = ones % kBlockWords;
        for (int w = 0; w < kBlockWords; ++w) {
            const int m = q + (w < r ? 1 : 0);
            words.push_back(m >= 32 ? 0xFFFFFFFFu : (1u << m) - 1u);
        }
        return words;
    }

    static std::vector<uint32_t> RandomWords(size_t n, uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<uint32_t> words(n);
        for (uint32_t& w : words) {
            w = rng();
        }
        return words;
    }
    // Feeds whole blocks of `words` from a fresh run and compares every result at every
    // block end with the pair model and with meta accumulators of the documented table.
    void FeedAndCompareWithModel(const std::vector<uint32_t>& words) {
        const int blockCount = static_cast<int>(words.size()) / kBlockWords;
        const PairModel model(words);
        std::unique_ptr<CChiSquare> balanceMeta = DocumentedTable();
        std::vector<std::unique_ptr<CChiSquare>> orderMeta;
        for (int k = 0; k < kOrders; ++k) {
            orderMeta.push_back(DocumentedTable());
        }
        for (int block = 0; block < blockCount; ++block) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            const int end = (block + 1) * kBlockWords;
            Feed(words, static_cast<size_t>(end - kBlockWords), static_cast<size_t>(end));
            const double blocks = block + 1.0;
            const double totalOnes = model.Ones(end);
            balanceMeta->Add(totalOnes - model.Ones(end - kBlockWords));
            EXPECT_EQ(m_bias->m_blocks, blocks);
            EXPECT_EQ(m_bias->m_z, BalanceZ(totalOnes, blocks));
            EXPECT_EQ(m_bias->m_metaP, balanceMeta->PValue());
            const CAutoCorrelation& ac = m_bias->m_autoCorrelation;
            EXPECT_EQ(ac.m_blocks, blocks);
            for (int k = 1; k <= kOrders; ++k) {
                double both = 0.0;
                double differ = 0.0;
                double ignored = 0.0;
                model.Count(0, end, k, both, ignored);
                model.Count(end - kBlockWords, end, k, ignored, differ);
                CChiSquare& meta = *orderMeta[static_cast<size_t>(k - 1)];
                meta.Add(differ);
                EXPECT_EQ(ac.m_z[k - 1], AutoZ(both, totalOnes, blocks)) << "order " << k;
                EXPECT_EQ(ac.m_metaP[k - 1], meta.PValue()) << "order " << k;
            }
        }
    }

    std::unique_ptr<CBias> m_bias = std::make_unique<CBias>();
};

TEST(PopCountTableTest, CountsOneBitsOfBothHalves) {
    const CPopCountTable table;
    EXPECT_EQ(CPopCountTable::PopCount32(0u), 0u);
    EXPECT_EQ(CPopCountTable::PopCount32(0xFFFFFFFFu), 32u);
    EXPECT_EQ(CPopCountTable::PopCount32(0x80000001u), 2u);
    EXPECT_EQ(CPopCountTable::PopCount32(0x00010000u), 1u);
    EXPECT_EQ(CPopCountTable::PopCount32(0x0000FFFFu), 16u);
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; ++i) {
        const uint32_t w = rng();
        ASSERT_EQ(CPopCountTable::PopCount32(w), static_cast<uint32_t>(std::popcount(w))) << w;
    }
}

TEST(BinomialCountTableTest, ProbabilitiesAndInclusiveUpperBounds) {
    std::unique_ptr<CChiSquare> chi = MakeBinomialCountChiSquare();
    ASSERT_EQ(chi->Bins(), 49);
    for (int i = 0; i < 49; ++i) {
        EXPECT_EQ(chi->Expected(i), BinProbability(i)) << "bin " << i;
    }
    // Every bin's first and last count, and one beyond the last bound of the tails.
    struct Case {
        double count;
        int bin;
    };
    std::vector<Case> cases = {{0.0, 0}, {32392.0, 0}, {65536.0, 48}, {33144.0, 48}};
    for (int bin = 1; bin <= 47; ++bin) {
        cases.push_back({BinUpperBound(bin - 1) + 1.0, bin});
        cases.push_back({BinUpperBound(bin), bin});
    }
    for (const Case& c : cases) {
        chi->Reset();
        chi->Add(c.count);
        EXPECT_EQ(chi->Count(c.bin), 1.0) << "count " << c.count << " expected in bin " << c.bin;
    }
    // The central bin spans the 15 counts 32761 .. 32775, the others 16.
    EXPECT_EQ(BinUpperBound(24) - BinUpperBound(23), 15.0);
}

TEST_F(BiasTest, ResultsChangeOnlyWhenTheBlockEndsAtWord2048) {
    ExpectResetValues();
    const std::vector<uint32_t> words = RandomWords(kBlockWords, 2024);
    Feed(words, 0, kBlockWords - 1);
    ExpectResetValues();

    Feed(words, kBlockWords - 1, kBlockWords);
    const PairModel model(words);
    const double ones = model.Ones(kBlockWords);
    EXPECT_EQ(m_bias->m_blocks, 1.0);
    EXPECT_EQ(m_bias->m_z, BalanceZ(ones, 1.0));
    std::unique_ptr<CChiSquare> meta = DocumentedTable();
    meta->Add(ones);
    EXPECT_EQ(m_bias->m_metaP, meta->PValue());
    EXPECT_EQ(m_bias->m_autoCorrelation.m_blocks, 1.0);
}

TEST_F(BiasTest, ConstantBlocks) {
    struct Case {
        uint32_t word;
        double z;
        int bin;
        double documentedMetaP;
        double metaTolerance;
        double oddOrderZ;   // autocorrelation z of orders 1, 3, ..., 31
        double evenOrderZ;  // orders 2, 4, ..., 32
    };
    const Case cases[] = {
        // 32768 ones in the central bin. Adjacent bits always differ (odd orders: no one-one
        // pairs), bits two apart agree; the first word pairs with the zero word before it,
        // which costs 16 of the 32768 possible one-one pairs of the even orders: 255.75.
        {0x55555555u, 0.0, 24, 0.99984, 5e-6, -256.0, 255.75},
        // A ones share of 0 or 1 has no correlation: every autocorrelation z is 0.
        {0x00000000u, -256.0, 0, 0.0, 0.0, 0.0, 0.0},
        {0xFFFFFFFFu, 256.0, 48, 0.0, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.word);
        m_bias->Reset();
        Feed(c.word, kBlockWords);
        EXPECT_EQ(m_bias->m_blocks, 1.0);
        EXPECT_EQ(m_bias->m_z, c.z);
        EXPECT_NEAR(m_bias->m_metaP, c.documentedMetaP, c.metaTolerance);
        EXPECT_EQ(m_bias->m_metaP, SingleBlockMetaP(c.bin));
        const CAutoCorrelation& ac = m_bias->m_autoCorrelation;
        EXPECT_EQ(ac.m_blocks, 1.0);
        for (int k = 1; k <= kOrders; ++k) {
            SCOPED_TRACE(testing::Message() << "order " << k);
            EXPECT_EQ(ac.m_z[k - 1], (k % 2 == 1) ? c.oddOrderZ : c.evenOrderZ);
            // Differing pairs: nearly all or nearly none, far out in a tail bin.
            EXPECT_EQ(ac.m_metaP[k - 1], 0.0);
        }
    }
}

TEST_F(BiasTest, BlockCountOnABoundStaysInThatBin) {
    struct Case {
        int ones;
        int bin;
    };
    const Case cases[] = {{32392, 0},  {32393, 1},  {32760, 23}, {32761, 24},
                          {32775, 24}, {32776, 25}, {33143, 47}, {33144, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ones << " ones");
        m_bias->Reset();
        Feed(BlockWithOnes(c.ones), 0, kBlockWords);
        EXPECT_EQ(m_bias->m_z, BalanceZ(c.ones, 1.0));
        EXPECT_EQ(m_bias->m_metaP, SingleBlockMetaP(c.bin));
    }
}

TEST_F(BiasTest, ThreeRandomBlocksMatchThePairModel) {
    FeedAndCompareWithModel(RandomWords(3 * kBlockWords, 99));
}

// Two one bits at known stream positions form one one-one pair, at their distance only. A
// word read in the wrong bit or byte order moves them apart.
TEST_F(BiasTest, KnownPairLandsInItsOrder) {
    struct Case {
        int first;
        int second;
    };
    const Case cases[] = {
        {5, 6},          // inside a word
        {31, 32},        // across a word boundary, bit 31 then bit 0 of the next word
        {0, 32},         // the largest distance from the first stream bit
        {63, 95},        // order 32 from the last bit of a word
        {40, 71},        // order 31
        {100, 103},      // order 3
        {65502, 65534},  // order 32 ending in the last word of the block
    };
    for (const Case& c : cases) {
        const int order = c.second - c.first;
        SCOPED_TRACE(testing::Message() << "bits " << c.first << " and " << c.second);
        m_bias->Reset();
        std::vector<uint32_t> words(kBlockWords, 0u);
        words[static_cast<size_t>(c.first / 32)] |= 1u << (c.first % 32);
        words[static_cast<size_t>(c.second / 32)] |= 1u << (c.second % 32);
        Feed(words, 0, kBlockWords);
        for (int k = 1; k <= kOrders; ++k) {
            EXPECT_EQ(m_bias->m_autoCorrelation.m_z[k - 1], AutoZ(k == order ? 1.0 : 0.0, 2.0, 1.0))
                << "order " << k;
        }
    }
}

// The register carries over the block end: a pair whose second bit opens the next block is
// counted in the run, with the next block.
TEST_F(BiasTest, PairAcrossTheBlockEndCountsWithTheNextBlock) {
    std::vector<uint32_t> words(2 * kBlockWords, 0u);
    words[kBlockWords - 1] = 0x80000000u;  // stream bit 65535
    words[kBlockWords] = 0x00000001u;      // stream bit 65536
    Feed(words, 0, kBlockWords);
    const CAutoCorrelation& ac = m_bias->m_autoCorrelation;
    for (int k = 1; k <= kOrders; ++k) {
        EXPECT_EQ(ac.m_z[k - 1], AutoZ(0.0, 1.0, 1.0)) << "order " << k;
    }
    Feed(words, kBlockWords, 2 * kBlockWords);
    for (int k = 1; k <= kOrders; ++k) {
        EXPECT_EQ(ac.m_z[k - 1], AutoZ(k == 1 ? 1.0 : 0.0, 2.0, 2.0)) << "order " << k;
    }
}

TEST_F(BiasTest, ResetDropsThePartialBlockTheRegisterAndTheRun) {
    // A finished block of zeros (in bin 0 of every meta test), then 1000 random words that
    // leave a partial block of ones and differing pairs, the last word all ones, then a reset.
    Feed(0x00000000u, kBlockWords);
    Feed(RandomWords(1000, 5), 0, 1000);
    Feed(0xFFFFFFFFu, 1);
    m_bias->Reset();
    ExpectResetValues();

    // The fresh run sees only its own words: its first word pairs with a zero word, and the
    // counts and meta accumulators start empty.
    FeedAndCompareWithModel(RandomWords(kBlockWords, 6));

    m_bias->Reset();
    Feed(0x55555555u, kBlockWords);
    EXPECT_EQ(m_bias->m_z, 0.0);
    EXPECT_EQ(m_bias->m_metaP, SingleBlockMetaP(24));
    EXPECT_EQ(m_bias->m_autoCorrelation.m_z[0], -256.0);
    EXPECT_EQ(m_bias->m_autoCorrelation.m_z[1], 255.75);
}

}  // namespace
