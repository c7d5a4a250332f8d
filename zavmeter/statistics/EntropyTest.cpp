// Tests of test group D, the entropy test after Maurer's universal test (8-bit blocks):
// samples of 524288 bytes, of which the first 5120 only fill the table of last occurrences and
// the other 519168 each add the weight g(d) of their distance d to the previous occurrence of
// the same byte value. Bytes are taken from each word least significant first.
//
// The model below walks the bytes of a stream in that order and sums the weights, using the
// class's weight function (checked bit for bit on its own in the first test).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/Entropy.h"
#include "zavmeter/statistics/Gamma.h"

namespace {

constexpr uint32_t kSampleBytes = 524288;
constexpr uint32_t kInitBytes = 5120;
constexpr double kTestBytes = 519168.0;
constexpr size_t kSampleWords = kSampleBytes / 4;
constexpr double kSigma = 0.0015838795860704446;

constexpr double kMetaCumulative[50] = {
    0.02012108166, 0.04008956584, 0.06018692852, 0.08018501372, 0.1001359343,
    0.120192745,   0.1401963459,  0.16005801,    0.1802017087,  0.200031418,
    0.2200301029,  0.2399762859,  0.2599755987,  0.2800970982,  0.3000327584,
    0.3202120847,  0.340234622,   0.360070732,   0.3800778627,  0.3998619416,
    0.4199041271,  0.4398490175,  0.4601300439,  0.4798811487,  0.5000167861,
    0.5201045044,  0.5399738275,  0.5600664317,  0.5798227432,  0.5998761946,
    0.619978835,   0.6402984742,  0.6599255874,  0.6799283734,  0.7001158234,
    0.7199709181,  0.7401361424,  0.7599607824,  0.7802489806,  0.8001210836,
    0.8200605293,  0.8400672073,  0.8601944042,  0.880037642,   0.900350094,
    0.9203249058,  0.9401774272,  0.9600776027,  0.9807874005,  1.0};
constexpr double kMetaBounds[50] = {4151655.837247455,  4151904.4893829618,
                                    4152066.269349549,  4152189.244781572,
                                    4152290.5292569883, 4152378.3919894295,
                                    4152456.237146221,  4152526.3708603797,
                                    4152591.8990304666, 4152652.048457372,
                                    4152709.1770569487, 4152763.2562337117,
                                    4152815.067826319,  4152865.1578860255,
                                    4152913.089923926,  4152960.159320611,
                                    4153005.648895386,  4153049.7129477495,
                                    4153093.31400005,   4153135.7427259674,
                                    4153178.163471565,  4153219.9402426686,
                                    4153262.091354553,  4153302.929784352,
                                    4153344.455111179,  4153385.878019601,
                                    4153426.950587511,  4153468.6921735215,
                                    4153510.0459555076, 4153552.452079678,
                                    4153595.5223276652, 4153639.7672950267,
                                    4153683.3287405632, 4153728.72452108,
                                    4153775.758836515,  4153823.4372893577,
                                    4153873.5698477007, 4153924.8523450946,
                                    4153979.787495366,  4154036.497770394,
                                    4154096.923284052,  4154161.946299897,
                                    4154232.9831979666, 4154310.1991173793,
                                    4154399.235720115,  4154500.864379344,
                                    4154623.2510331627, 4154783.624853466,
                                    4155045.023861204,  1e100};

std::unique_ptr<CChiSquare> DocumentedMeta() {
    return std::make_unique<CChiSquare>(50, kMetaCumulative, true, kMetaBounds, false);
}

double SingleSampleMetaP(double binProbability) {
    return CGamma().ChiSquareTail(49.0, 1.0 / binProbability - 1.0);
}

// Sums the weights of one sample's bytes, from the sample's first byte on.
class EntropyModel {
  public:
    explicit EntropyModel(uint32_t initBytes = kInitBytes) : m_initBytes(initBytes) {}

    void AddWord(uint32_t w) {
        for (int i = 0; i < 4; ++i) {
            const uint32_t b = (w >> (8 * i)) & 0xFFu;
            ++m_position;
            if (m_position > m_initBytes) {
                m_sumG = m_sumG + CEntropy::DistanceWeight(m_position - m_lastSeen[b]);
            }
            m_lastSeen[b] = m_position;
        }
    }

    double m_sumG = 0.0;

  private:
    uint32_t m_initBytes;
    uint32_t m_position = 0;
    uint32_t m_lastSeen[256] = {};
};

std::vector<uint32_t> RandomWords(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> words(n);
    for (uint32_t& w : words) {
        w = rng();
    }
    return words;
}

class EntropyTest : public testing::Test {
  protected:
    void Feed(uint32_t w, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            m_entropy->AddWord(w);
        }
    }
    void Feed(const std::vector<uint32_t>& words) {
        for (const uint32_t w : words) {
            m_entropy->AddWord(w);
        }
    }
    void ExpectResetValues() const {
        EXPECT_EQ(m_entropy->m_meanEntropy, 1.0);
        EXPECT_EQ(m_entropy->m_metaP, 0.5);
        EXPECT_EQ(m_entropy->m_z, 0.0);
        EXPECT_EQ(m_entropy->m_blocks, 0.0);
        EXPECT_EQ(m_entropy->m_sigma, kSigma);
        EXPECT_EQ(m_entropy->Bytes(), 0u);
        EXPECT_EQ(m_entropy->SumG(), 0.0);
    }

    std::unique_ptr<CEntropy> m_entropy = std::make_unique<CEntropy>();
};

TEST(EntropyWeightTest, DistanceWeightMatchesTableBitForBit) {
    const double ln2 = std::log(2.0);
    struct Row {
        uint32_t d;
        double documented;
        double tolerance;
        double exact;
    };
    const Row rows[] = {
        {0, 0.0, 0.0, 0.0},
        {1, 0.0, 0.0, 0.0},
        {2, 1.4426950408889634, 0.0, 1.4426950408889634},
        {3, 1.5 / ln2, 0.0, 2.1640425613334453},
        // The last summed weight (21 terms) and the first closed form.
        {22, 5.259140925622605, 0.0, 5.259140925622605},
        {23, 5.324717944387375, 0.0, 5.324717944387375},
        {24, 5.387443824078718, 0.0, 5.387443824078718},
        {100, 7.469376892106674, 0.0, 7.469376892106674},
        // The distance of a stream that cycles through all byte values.
        {256, 8.8299, 5e-5, 8.82992660176661},
        {5121, 13.154815178488747, 0.0, 13.154815178488747},
        {524288, 19.832744824138356, 0.0, 19.832744824138356},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "d = " << row.d);
        const double got = CEntropy::DistanceWeight(row.d);
        EXPECT_NEAR(got, row.documented, row.tolerance);
        EXPECT_EQ(got, row.exact);
    }
    // The closed form continues the harmonic sum smoothly across the switch.
    double harmonic = 0.0;
    for (int i = 1; i <= 22; ++i) {
        harmonic += 1.0 / i;
    }
    EXPECT_NEAR(CEntropy::DistanceWeight(23), harmonic / ln2, 1e-7);
}

TEST(EntropyWeightTest, StatisticSigmaFromTheCoronNaccacheTable) {
    EXPECT_EQ(CEntropy::StatisticSigma(519168, 8), kSigma);
    // The standard deviation of the sum m_sumG: K sigma, about 822.3.
    EXPECT_NEAR(kTestBytes * kSigma, 822.3, 0.05);
    EXPECT_EQ(CEntropy::StatisticSigma(7936, 8), 0.013001045620583792);
    // The first, a middle and the last row of the table.
    EXPECT_EQ(CEntropy::StatisticSigma(519168, 3), 0.0012824325945372792);
    EXPECT_EQ(CEntropy::StatisticSigma(100000, 12), 0.003726638719762713);
    EXPECT_EQ(CEntropy::StatisticSigma(1000, 16), 0.28624753982333445);
}

TEST_F(EntropyTest, FirstInitBytesAddNothing) {
    ExpectResetValues();
    const std::vector<uint32_t> words = RandomWords(kInitBytes / 4 + 1, 11);
    EntropyModel model;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        m_entropy->AddWord(words[i]);
        model.AddWord(words[i]);
    }
    EXPECT_EQ(m_entropy->Bytes(), kInitBytes);
    EXPECT_EQ(m_entropy->SumG(), 0.0);
    // Byte 5121 is the first tested one.
    m_entropy->AddWord(words.back());
    model.AddWord(words.back());
    EXPECT_EQ(m_entropy->Bytes(), kInitBytes + 4);
    EXPECT_GT(m_entropy->SumG(), 0.0);
    EXPECT_EQ(m_entropy->SumG(), model.m_sumG);
}

TEST_F(EntropyTest, BytesAreTakenLeastSignificantFirst) {
    // Positions 1 .. 5120 are the byte 0. Then 0xAB at 5121 (never seen: distance 5121) and
    // 0 at 5122, 5123, 5124 (distances 2, 1, 1). Read most significant first, 0xAB would come
    // at 5124 instead.
    Feed(0u, kInitBytes / 4);
    Feed(0x000000ABu, 1);
    const double expected =
        0.0 + CEntropy::DistanceWeight(5121) + CEntropy::DistanceWeight(2) + 0.0 + 0.0;
    EXPECT_EQ(m_entropy->SumG(), expected);
}

TEST_F(EntropyTest, ConstantStreamHasEntropyZero) {
    Feed(0u, kSampleWords - 1);
    EXPECT_EQ(m_entropy->m_blocks, 0.0);
    EXPECT_EQ(m_entropy->Bytes(), kSampleBytes - 4);
    EXPECT_EQ(m_entropy->m_meanEntropy, 1.0);
    EXPECT_EQ(m_entropy->m_metaP, 0.5);

    // The word that brings the count to 524288 completes the sample.
    Feed(0u, 1);
    EXPECT_EQ(m_entropy->m_blocks, 1.0);
    EXPECT_EQ(m_entropy->Bytes(), 0u);
    EXPECT_EQ(m_entropy->SumG(), 0.0);
    EXPECT_EQ(m_entropy->m_meanEntropy, 0.0);
    EXPECT_NEAR(m_entropy->m_z, -5050.89, 5e-3);
    EXPECT_EQ(m_entropy->m_z, (0.0 - 8.0) / kSigma);
    // The sum 0 lies in bin 0.
    EXPECT_EQ(m_entropy->m_metaP, SingleSampleMetaP(0.02012108166));
}

TEST_F(EntropyTest, CyclingStreamIsTooRegular) {
    // Bytes 0, 1, ..., 255, 0, 1, ...: every tested distance is 256.
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < kSampleWords; ++i) {
        const uint32_t b = (4 * i) & 0xFFu;
        words.push_back(b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24);
    }
    Feed(words);
    EXPECT_EQ(m_entropy->m_blocks, 1.0);
    double sum = 0.0;
    for (uint32_t i = 0; i < kSampleBytes - kInitBytes; ++i) {
        sum = sum + CEntropy::DistanceWeight(256);
    }
    const double f = sum / kTestBytes;
    EXPECT_NEAR(f, 8.8299, 5e-5);
    EXPECT_EQ(m_entropy->m_meanEntropy, f / 8.0);
    EXPECT_EQ(m_entropy->m_z, (f - 8.0) / kSigma);
    EXPECT_GT(m_entropy->m_z, 500.0);
    EXPECT_EQ(m_entropy->m_metaP, SingleSampleMetaP(1.0 - 0.9807874005));
}

TEST_F(EntropyTest, RandomSamplesMatchTheByteModel) {
    const std::vector<uint32_t> words = RandomWords(2 * kSampleWords, 2718);
    std::unique_ptr<CChiSquare> meta = DocumentedMeta();
    double sumEntropy = 0.0;
    double sumZ = 0.0;
    for (int sample = 0; sample < 2; ++sample) {
        SCOPED_TRACE(testing::Message() << "sample " << sample);
        EntropyModel model;
        const size_t first = static_cast<size_t>(sample) * kSampleWords;
        for (size_t i = first; i < first + kSampleWords - 1; ++i) {
            m_entropy->AddWord(words[i]);
            model.AddWord(words[i]);
        }
        EXPECT_EQ(m_entropy->SumG(), model.m_sumG);
        m_entropy->AddWord(words[first + kSampleWords - 1]);
        model.AddWord(words[first + kSampleWords - 1]);

        const double blocks = sample + 1.0;
        const double f = model.m_sumG / kTestBytes;
        sumEntropy = sumEntropy + f / 8.0;
        sumZ = sumZ + (f - 8.0) / kSigma;
        meta->Add(model.m_sumG);
        EXPECT_EQ(m_entropy->m_blocks, blocks);
        EXPECT_EQ(m_entropy->m_meanEntropy, sumEntropy / blocks);
        EXPECT_EQ(m_entropy->m_z, sumZ / std::sqrt(blocks));
        EXPECT_EQ(m_entropy->m_metaP, meta->PValue());
        EXPECT_NEAR(m_entropy->m_meanEntropy, 1.0, 1e-3);
    }

    // The third sample starts with an empty table: 0x37, seen in the samples before, is
    // new again at position 5121.
    Feed(0u, kInitBytes / 4);
    Feed(0x37373737u, 1);
    EXPECT_EQ(m_entropy->SumG(), CEntropy::DistanceWeight(5121));
}

TEST_F(EntropyTest, BeginSampleSetsLengthAndInitialisation) {
    // 65536 bits: 8192 bytes, of which 256 initialise, 7936 are tested.
    m_entropy->BeginSample(65536, 1);
    EXPECT_EQ(m_entropy->m_sigma, CEntropy::StatisticSigma(7936, 8));
    const std::vector<uint32_t> words = RandomWords(2048, 1618);
    EntropyModel model(256);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        m_entropy->AddWord(words[i]);
        model.AddWord(words[i]);
    }
    EXPECT_EQ(m_entropy->m_blocks, 0.0);
    EXPECT_EQ(m_entropy->SumG(), model.m_sumG);
    m_entropy->AddWord(words.back());
    model.AddWord(words.back());
    EXPECT_EQ(m_entropy->m_blocks, 1.0);
    const double f = model.m_sumG / 7936.0;
    EXPECT_EQ(m_entropy->m_meanEntropy, f / 8.0);
    EXPECT_EQ(m_entropy->m_z, (f - 8.0) / CEntropy::StatisticSigma(7936, 8));
    // The next sample has the meter's length again.
    EXPECT_EQ(m_entropy->m_sigma, kSigma);
    EXPECT_EQ(m_entropy->Bytes(), 0u);
}

TEST_F(EntropyTest, ResetStartsANewSampleAndRun) {
    // Mid-sample, past the initialisation bytes, with 0x37 among the bytes seen.
    Feed(RandomWords(3000, 4));
    Feed(0x37373737u, 1);
    ASSERT_GT(m_entropy->SumG(), 0.0);
    m_entropy->Reset();
    ExpectResetValues();
    Feed(0u, kInitBytes / 4);
    EXPECT_EQ(m_entropy->SumG(), 0.0);
    Feed(0x37373737u, 1);
    EXPECT_EQ(m_entropy->SumG(), CEntropy::DistanceWeight(5121));

    // After a completed sample: mean, z and meta counts start again.
    m_entropy->Reset();
    Feed(0u, kSampleWords);
    m_entropy->Reset();
    ExpectResetValues();
    Feed(0u, kSampleWords);
    EXPECT_EQ(m_entropy->m_blocks, 1.0);
    EXPECT_EQ(m_entropy->m_meanEntropy, 0.0);
    EXPECT_EQ(m_entropy->m_z, (0.0 - 8.0) / kSigma);
    EXPECT_EQ(m_entropy->m_metaP, SingleSampleMetaP(0.02012108166));
}

}  // namespace
