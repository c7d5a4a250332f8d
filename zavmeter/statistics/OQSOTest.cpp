// Tests of test group B, the OQSO test: 20-bit windows, samples of 2^21 windows, the number
// of the 2^20 words that never occurred in a sample.
//
// Window positions: the first word after a reset starts windows at register bits 12, 7 and 2
// (the register's lower half is then the zero word before the stream); every later word
// starts at 29, 31, 28, 30, 27 in turn and then every 5 bits down to 0, which gives 6, 7, 6,
// 7, 6 windows. A window at register bit p of word t holds stream bits 32 (t - 1) + p up to
// 32 (t - 1) + p + 19, the first of them as its least significant bit. The model below takes
// these positions as given and reads the windows from a plain bit vector.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/OQSO.h"

namespace {

constexpr uint32_t kWords = 1u << 20;
constexpr uint32_t kSampleWindows = 2097152;
constexpr int kStarts[5] = {29, 31, 28, 30, 27};
constexpr int kWindowsPerStart[5] = {6, 7, 6, 7, 6};
// The first sample completes with the third window of word 327680 (the 327681st word).
constexpr size_t kWordsToFirstSample = 327681;
constexpr size_t kWordsToSecondSample = 655361;

constexpr double kMetaCumulative[50] = {0.020035263116770285, 0.04007592896841139,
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
constexpr double kMetaBounds[50] = {
    141306, 141395, 141452, 141496, 141532, 141564, 141592, 141617, 141640, 141662,
    141682, 141702, 141720, 141738, 141755, 141772, 141788, 141804, 141820, 141835,
    141850, 141865, 141880, 141895, 141910, 141925, 141940, 141954, 141969, 141985,
    142000, 142016, 142031, 142048, 142064, 142082, 142100, 142118, 142137, 142158,
    142180, 142203, 142228, 142256, 142288, 142324, 142368, 142426, 142518, 1e100};

std::unique_ptr<CChiSquare> DocumentedMeta() {
    return std::make_unique<CChiSquare>(50, kMetaCumulative, true, kMetaBounds, false);
}

// The cumulative z-score after `blocks` samples with `totalMissing` missing words in all.
double ExpectedZ(double totalMissing, double blocks) {
    return -(totalMissing - blocks * 141909.104) / (std::sqrt(blocks) * 294.656);
}

// The last bin takes every missing count above 142518; its probability.
double LastBinProbability() {
    return 1.0 - 0.981060464990248;
}

class OqsoModel {
  public:
    explicit OqsoModel(const std::vector<uint32_t>& words) : m_words(words) {}

    void Advance(size_t end) {
        for (; m_next < end; ++m_next) {
            const int64_t t = static_cast<int64_t>(m_next);
            if (t == 0) {
                for (const int p : {12, 7, 2}) {
                    Window(t, p);
                }
            } else {
                for (int p = kStarts[(t - 1) % 5]; p >= 0; p -= 5) {
                    Window(t, p);
                }
            }
        }
    }

    std::vector<bool> m_occupied = std::vector<bool>(kWords, false);
    uint32_t m_missing = kWords;
    uint32_t m_windows = 0;
    std::vector<uint32_t> m_sampleMissing;

  private:
    int Bit(int64_t i) const {
        if (i < 0) {
            return 0;
        }
        return static_cast<int>((m_words[static_cast<size_t>(i / 32)] >> (i % 32)) & 1u);
    }

    void Window(int64_t t, int p) {
        const int64_t first = 32 * (t - 1) + p;
        uint32_t value = 0;
        for (int j = 0; j < 20; ++j) {
            value |= static_cast<uint32_t>(Bit(first + j)) << j;
        }
        if (!m_occupied[value]) {
            m_occupied[value] = true;
            --m_missing;
        }
        if (++m_windows == kSampleWindows) {
            m_sampleMissing.push_back(m_missing);
            m_occupied.assign(kWords, false);
            m_missing = kWords;
            m_windows = 0;
        }
    }

    const std::vector<uint32_t>& m_words;
    size_t m_next = 0;
};

class OqsoTest : public testing::Test {
  protected:
    void Feed(const std::vector<uint32_t>& words, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            m_oqso->AddWord(words[i]);
        }
    }
    void Feed(uint32_t w, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            m_oqso->AddWord(w);
        }
    }
    void ExpectResetValues() const {
        EXPECT_EQ(m_oqso->m_z, 0.0);
        EXPECT_EQ(m_oqso->m_metaP, 0.5);
        EXPECT_EQ(m_oqso->m_blocks, 0.0);
        EXPECT_EQ(m_oqso->BitPos(), 12);
        EXPECT_EQ(m_oqso->Missing(), kWords);
        EXPECT_EQ(m_oqso->Windows(), 0u);
    }
    void ExpectModelState(const OqsoModel& model) const {
        EXPECT_EQ(m_oqso->Missing(), model.m_missing);
        EXPECT_EQ(m_oqso->Windows(), model.m_windows);
        uint32_t wrong = 0;
        for (uint32_t v = 0; v < kWords; ++v) {
            if (m_oqso->Occupied(v) != model.m_occupied[v]) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0u) << "words whose occupancy differs from the model";
    }

    std::unique_ptr<COQSO> m_oqso = std::make_unique<COQSO>();
};

TEST_F(OqsoTest, FirstWordAfterResetGivesThreeZeroWindows) {
    ExpectResetValues();
    // The first word's own bits are not read yet.
    Feed(0xFFFFFFFFu, 1);
    EXPECT_EQ(m_oqso->Missing(), kWords - 1);
    EXPECT_EQ(m_oqso->Windows(), 3u);
    EXPECT_EQ(m_oqso->BitPos(), 29);
    EXPECT_TRUE(m_oqso->Occupied(0));
    EXPECT_FALSE(m_oqso->Occupied(0xFFFFF));
    EXPECT_EQ(m_oqso->m_metaP, 0.5);
}

TEST_F(OqsoTest, StartPositionsRepeatEveryFiveWords) {
    std::mt19937 rng(5);
    Feed(rng(), 1);
    for (int t = 1; t <= 16; ++t) {
        SCOPED_TRACE(testing::Message() << "word " << t);
        EXPECT_EQ(m_oqso->BitPos(), kStarts[(t - 1) % 5]);
        const uint32_t before = m_oqso->Windows();
        Feed(rng(), 1);
        EXPECT_EQ(m_oqso->Windows() - before, static_cast<uint32_t>(kWindowsPerStart[(t - 1) % 5]));
    }
}

TEST_F(OqsoTest, WindowAt29JoinsBits29To31OfTheFirstWordWithBits0To16OfTheSecond) {
    // First word: bits 29, 30, 31 = 1, 0, 1. Second word: 0x1B2C5 in its bits 0 .. 16.
    const std::vector<uint32_t> words = {0xA0000000u, 0x0001B2C5u};
    Feed(words, 0, 2);
    const uint32_t window29 = 0x5u | (0x1B2C5u << 3);
    EXPECT_TRUE(m_oqso->Occupied(window29));
    // The next window, at 24: bits 24 .. 31 of the first word and 0 .. 11 of the second.
    EXPECT_TRUE(m_oqso->Occupied(0xA0u | (0x2C5u << 8)));
    EXPECT_EQ(m_oqso->Windows(), 9u);
    OqsoModel model(words);
    model.Advance(words.size());
    ExpectModelState(model);
}

TEST_F(OqsoTest, RandomWordsMatchTheWindowModelAndTheirBitOrderMatters) {
    std::mt19937 rng(777);
    std::vector<uint32_t> words(3000);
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
    // Windows seen by the class for the original stream.
    std::vector<uint32_t> originalWindows;
    for (const std::vector<uint32_t>* stream : {&words, &swapped, &reversed}) {
        m_oqso->Reset();
        Feed(*stream, 0, stream->size());
        OqsoModel model(*stream);
        model.Advance(stream->size());
        ExpectModelState(model);
        if (stream == &words) {
            for (uint32_t v = 0; v < kWords; ++v) {
                if (model.m_occupied[v]) {
                    originalWindows.push_back(v);
                }
            }
        } else {
            uint32_t shared = 0;
            for (const uint32_t v : originalWindows) {
                shared += m_oqso->Occupied(v) ? 1u : 0u;
            }
            EXPECT_LT(shared, originalWindows.size() / 2);
        }
    }
}

// All words zero except the last bit of word 327679. It first enters a window in word
// 327680 (start 27): the windows at 27, 22 and 17 see it as their bit 4, 9 and 14; the window
// at 17 is the 2097152nd and completes the sample. The window at 12 sees it as bit 19 and is
// the first of the next sample; those at 7 and 2 are 0.
TEST_F(OqsoTest, SampleCompletesWithItsLastWindowInsideAWord) {
    std::vector<uint32_t> words(kWordsToFirstSample, 0u);
    words[kWordsToFirstSample - 2] = 0x80000000u;
    Feed(words, 0, kWordsToFirstSample - 1);
    EXPECT_EQ(m_oqso->m_blocks, 0.0);
    EXPECT_EQ(m_oqso->Windows(), kSampleWindows - 3);
    EXPECT_EQ(m_oqso->Missing(), kWords - 1);
    EXPECT_EQ(m_oqso->BitPos(), 27);
    EXPECT_EQ(m_oqso->m_z, 0.0);
    EXPECT_EQ(m_oqso->m_metaP, 0.5);

    Feed(words, kWordsToFirstSample - 1, kWordsToFirstSample);
    EXPECT_EQ(m_oqso->m_blocks, 1.0);
    // Sample 1 saw 0, 2^4, 2^9 and 2^14.
    EXPECT_EQ(m_oqso->m_z, ExpectedZ(kWords - 4.0, 1.0));
    EXPECT_EQ(m_oqso->m_metaP, CGamma().ChiSquareTail(49.0, 1.0 / LastBinProbability() - 1.0));
    // Sample 2 has seen 2^19 and 0.
    EXPECT_EQ(m_oqso->Windows(), 3u);
    EXPECT_EQ(m_oqso->Missing(), kWords - 2);
    EXPECT_TRUE(m_oqso->Occupied(1u << 19));
    EXPECT_TRUE(m_oqso->Occupied(0));
    EXPECT_FALSE(m_oqso->Occupied(1u << 14));
    EXPECT_FALSE(m_oqso->Occupied(1u << 4));

    OqsoModel model(words);
    model.Advance(words.size());
    ASSERT_EQ(model.m_sampleMissing.size(), 1u);
    EXPECT_EQ(model.m_sampleMissing[0], kWords - 4);
    ExpectModelState(model);
}

TEST_F(OqsoTest, AllZeroSamples) {
    // Only the word 0 occurs: 1048575 missing words per sample, in the last meta bin.
    Feed(0u, kWordsToFirstSample);
    EXPECT_EQ(m_oqso->m_blocks, 1.0);
    EXPECT_NEAR(m_oqso->m_z, -3077.03, 5e-3);
    EXPECT_EQ(m_oqso->m_z, ExpectedZ(1048575.0, 1.0));
    EXPECT_EQ(m_oqso->m_metaP, CGamma().ChiSquareTail(49.0, 1.0 / LastBinProbability() - 1.0));

    Feed(0u, kWordsToSecondSample - kWordsToFirstSample);
    EXPECT_EQ(m_oqso->m_blocks, 2.0);
    EXPECT_EQ(m_oqso->m_z, ExpectedZ(2.0 * 1048575.0, 2.0));
    // Two counts in a bin of probability p: statistic 2 / p - 2.
    EXPECT_EQ(m_oqso->m_metaP, CGamma().ChiSquareTail(49.0, 2.0 / LastBinProbability() - 2.0));
    EXPECT_EQ(m_oqso->Windows(), 3u);
}

TEST_F(OqsoTest, TwoRandomSamplesMatchTheWindowModel) {
    std::mt19937 rng(8675309);
    std::vector<uint32_t> words(kWordsToSecondSample);
    for (uint32_t& w : words) {
        w = rng();
    }
    OqsoModel model(words);
    std::unique_ptr<CChiSquare> meta = DocumentedMeta();

    // Just before the first sample completes.
    Feed(words, 0, kWordsToFirstSample - 1);
    model.Advance(kWordsToFirstSample - 1);
    EXPECT_EQ(m_oqso->Missing(), model.m_missing);
    EXPECT_EQ(m_oqso->m_blocks, 0.0);

    double totalMissing = 0.0;
    for (const size_t end : {kWordsToFirstSample, kWordsToSecondSample}) {
        SCOPED_TRACE(testing::Message() << "after " << end << " words");
        Feed(words, end == kWordsToFirstSample ? end - 1 : kWordsToFirstSample, end);
        model.Advance(end);
        const size_t blocks = model.m_sampleMissing.size();
        ASSERT_EQ(m_oqso->m_blocks, static_cast<double>(blocks));
        const double missing = model.m_sampleMissing.back();
        totalMissing += missing;
        EXPECT_EQ(m_oqso->m_z, ExpectedZ(totalMissing, static_cast<double>(blocks)));
        meta->Add(missing);
        EXPECT_EQ(m_oqso->m_metaP, meta->PValue());
        ExpectModelState(model);
    }
}

TEST_F(OqsoTest, ResetClearsSampleRegisterAndRun) {
    std::mt19937 rng(3);
    std::vector<uint32_t> words(500);
    for (uint32_t& w : words) {
        w = rng();
    }
    words.back() = 0xFFFFFFFFu;
    Feed(words, 0, words.size());
    OqsoModel model(words);
    model.Advance(words.size());
    m_oqso->Reset();
    ExpectResetValues();
    uint32_t stillSet = 0;
    for (uint32_t v = 0; v < kWords; ++v) {
        stillSet += (model.m_occupied[v] && m_oqso->Occupied(v)) ? 1u : 0u;
    }
    EXPECT_EQ(stillSet, 0u);
    // The register is clear as well: the first window is 0, not the ones of the last word.
    Feed(0u, 1);
    EXPECT_EQ(m_oqso->Missing(), kWords - 1);
    EXPECT_TRUE(m_oqso->Occupied(0));

    // After a completed sample: the run's totals and meta counts start again.
    m_oqso->Reset();
    Feed(0u, kWordsToFirstSample);
    m_oqso->Reset();
    ExpectResetValues();
    Feed(0u, kWordsToFirstSample);
    EXPECT_EQ(m_oqso->m_blocks, 1.0);
    EXPECT_EQ(m_oqso->m_z, ExpectedZ(1048575.0, 1.0));
    EXPECT_EQ(m_oqso->m_metaP, CGamma().ChiSquareTail(49.0, 1.0 / LastBinProbability() - 1.0));
}

}  // namespace
