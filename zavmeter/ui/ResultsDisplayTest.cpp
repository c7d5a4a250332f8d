/*
 * Checks the meter page and log texts that the results display derives from a hand-filled test
 * engine. Each test sets engine fields directly, runs one or more refreshes through the fixture,
 * and compares the bound page strings, the verdict's watched entries and failure flags, or the log
 * lines against expected text. The helpers map a watched entry index to the engine field that
 * feeds it. The fixture starts each run at a fixed time, so elapsed times and frozen meters are
 * reproducible. LogTextTest also fixes the time zone, so the local-time stamps match.
 */
#include "text/ScopedTimeZone.h"
#include "zavmeter/ui/ResultsDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zavmeter/engine/TestEngine.h"
#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/Statistics.h"

namespace {

using zav::statistics::ETest;

constexpr int64_t kStart = 1573776000;  // 2019-11-15 00:00:00 UTC
// A NaN step checks that an undefined value leaves a failure flag as it was.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Maps each bound element id to its text; a second element with the same id fails the test instead
// of overwriting the first.
std::map<std::string, std::string> Page(const CResultsDisplay& display) {
    std::map<std::string, std::string> page;
    for (const auto& [id, text] : display.BoundElements()) {
        EXPECT_TRUE(page.emplace(std::string(id), *text).second) << "element twice: " << id;
    }
    return page;
}

// Splits at each line feed; a text ending in "\n\n" yields a last empty line, and any characters
// after the final line feed fail the test.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    EXPECT_TRUE(line.empty()) << "the last line has no line feed";
    return lines;
}

// The meta p-value and the z-score that feed watched entry i (0..35).
void SetMetaP(CTestEngine& engine, int i, double p) {
    // The order matches the verdict's watched entries: 32 autocorrelation orders, then bias,
    // entropy, serial and OQSO, as WatchedEntriesComeFromTheirTests confirms.
    if (i < 32) {
        engine.m_bias.m_autoCorrelation.m_metaP[i] = p;
    } else if (i == 32) {
        engine.m_bias.m_metaP = p;
    } else if (i == 33) {
        engine.m_entropy.m_metaP = p;
    } else if (i == 34) {
        engine.m_serial.m_metaP = p;
    } else {
        engine.m_oqso.m_metaP = p;
    }
}

// A z-score far beyond the set threshold; the serial test's z-score comes from its
// statistic: ChiSquareTail(128, 300) is about 7.8e-16, its normal score about -7.97.
void SetFarOutZ(CTestEngine& engine, int i) {
    if (i < 32) {
        engine.m_bias.m_autoCorrelation.m_z[i] = 5.0;
    } else if (i == 32) {
        engine.m_bias.m_z = -5.0;
    } else if (i == 33) {
        engine.m_entropy.m_z = 5.0;
    } else if (i == 34) {
        // The serial test has no z field, so a large statistic is what pushes its derived z beyond
        // the threshold.
        engine.m_serial.m_statistic = 300.0;
    } else {
        engine.m_oqso.m_z = -5.0;
    }
}

class ResultsDisplayTest : public ::testing::Test {
  protected:
    // Every test starts a run at kStart, so a refresh at kStart shows zero elapsed time, and a
    // freeze on the first refresh shows the meter of the run start.
    void SetUp() override {
        engine.m_tStart = kStart;
        display.StartRun();
    }
    void Refresh(int64_t now = kStart) { display.Refresh(engine, now); }

    CTestEngine engine;
    CResultsDisplay display;
};

// A fresh run before its first block: every test holds its preset results.
TEST_F(ResultsDisplayTest, BeforeTheFirstBlock) {
    Refresh();
    const std::map<std::string, std::string> expected = {
        {"fBitsTested", ""},
        {"fTimeElapsed", "00:00:00:00"},
        {"fThroughput", ""},
        {"fBitsTestedP", "0.0 %"},
        {"fBVal", "0.5000000000"},
        {"fBiasZ", "+0.00"},
        {"fBiasP", "0.500"},
        {"fBiasMP", "0.500"},
        {"fEVal", " H = 1.0000000000"},
        {"fEntropyZ", "+0.00"},
        {"fEntropyP", "0.500"},
        {"fEntropyMP", "0.500"},
        // ChiSquareTail(128, 127.3339) = 0.50009664, its normal score 0.00024.
        {"fSerialZ", "+0.00"},
        {"fSerialP", "0.500"},
        {"fSerialMP", "0.500"},
        {"fOQSOZ", "+0.00"},
        {"fOQSOP", "0.500"},
        {"fOQSOMP", "0.500"},
        // Five values: four meta p-values of 0.5 and the autocorrelation KS minus.
        {"fKP", "0.657"},
        {"fKM", "0.944"},
        // No block: the meter stays at the bottom of its scale.
        {"fMeter", "0.0+"},
    };
    std::map<std::string, std::string> page = Page(display);
    // The table must be bound exactly once; it is then dropped, so that the map comparison covers
    // only the short texts.
    ASSERT_EQ(page.count("fACTable"), 1u);
    page.erase("fACTable");
    EXPECT_EQ(page, expected);
    EXPECT_FLOAT_EQ(display.m_fSliderTop, 333.0f);
    EXPECT_FALSE(display.IsFrozen());
    // The page rounds the serial probability to 0.500, while the log's six decimals show the
    // 0.500097 of the preset statistic.
    EXPECT_EQ(display.Texts(ETest::kSerial).logP, "0.500097");
    // 32 autocorrelation meta p-values of 0.5 crowd towards 1: their KS minus exceeds
    // 0.99999 and still freezes nothing, because entry 36 is not watched.
    EXPECT_GT(display.Verdict().m_watchedP[36], 0.99999);
}

struct MeterCase {
    double blocks;
    const char* bitsTested;
    const char* meter;
    float sliderTop;
};

TEST_F(ResultsDisplayTest, MeterIsLog2OfAQuarterOfTheBitsTested) {
    // The cases expect meter = log2(blocks × 65536 / 4) and slider top = 333 - 6 × meter. One
    // block gives 2^14 and a top of 333 - 84 = 249; 2^36 blocks give 2^50 and 333 - 300 = 33.
    const MeterCase cases[] = {
        {1.0, "65.5E+3", "14.0+", 249.0f},
        {3.0, "197E+3", "15.6+", 239.49023f},  // log2(49152) = 15.585
        {4.0, "262E+3", "16.0+", 237.0f},
        {1024.0, "67.1E+6", "24.0+", 189.0f},
        {68719476736.0, "4.50E+15", "50.0+", 33.0f},   // 2^36 blocks: the top of the scale
        {1099511627776.0, "72.1E+15", "54.0+", 9.0f},  // past the top: not clamped
    };
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.blocks);
        engine.m_bias.m_blocks = c.blocks;
        Refresh();
        EXPECT_EQ(display.m_strBitsTested, c.bitsTested);
        EXPECT_EQ(display.m_strMeter, c.meter);
        EXPECT_NEAR(display.m_fSliderTop, c.sliderTop, 1e-3);
        EXPECT_FALSE(display.IsFrozen());
    }
}

struct ShareCase {
    double blocks;
    double z;
    const char* bVal;
    const char* biasZ;
    const char* biasP;
};

// p(1) = 0.5 + z / (2 sqrt(65536 N)).
TEST_F(ResultsDisplayTest, ShareOfOnes) {
    // With nine blocks and z = -3, sqrt(65536 × 9) = 768, so p(1) = 0.5 - 3 / 1536 = 0.498046875.
    // The bias p follows the normal cdf of z, 0.00135, shown as "0.001".
    const ShareCase cases[] = {
        {1.0, 0.0, "p(1) = 0.5000000000", "+0.00", "0.500"},
        {9.0, -3.0, "p(1) = 0.4980468750", "-3.00", "0.001"},
        {4.0, 2.0, "p(1) = 0.5019531250", "+2.00", "0.977"},
        {0.0, 2.0, "0.5000000000", "+2.00", "0.977"},  // N = 0: the fixed text
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.bVal);
        engine.m_bias.m_blocks = c.blocks;
        engine.m_bias.m_z = c.z;
        Refresh();
        EXPECT_EQ(display.Texts(ETest::kBias).value, c.bVal);
        EXPECT_EQ(display.Texts(ETest::kBias).z, c.biasZ);
        EXPECT_EQ(display.Texts(ETest::kBias).p, c.biasP);
    }
}

struct ElapsedCase {
    int64_t seconds;
    const char* text;
};

TEST_F(ResultsDisplayTest, ElapsedTime) {
    // 3000000000 s is 34722 days, which is 2999980800 s, plus 19200 s, which is 5 h 20 min.
    const ElapsedCase cases[] = {
        {0, "00:00:00:00"},
        {59, "00:00:00:59"},
        {3599, "00:00:59:59"},
        {86399, "00:23:59:59"},
        {90061, "01:01:01:01"},
        {8640000, "100:00:00:00"},
        {3000000000, "34722:05:20:00"},  // beyond 2^31 seconds
        {-61, "00:00:-1:-1"},            // clock set back: the divisions truncate
    };
    for (const ElapsedCase& c : cases) {
        Refresh(kStart + c.seconds);
        EXPECT_EQ(display.m_strTimeElapsed, c.text) << c.seconds << " s";
    }
}

struct RunFigureCase {
    double throughput;
    double testedFraction;
    const char* throughputText;
    const char* testedText;
};

TEST_F(ResultsDisplayTest, ThroughputAndTestedFraction) {
    // A throughput of zero formats as an empty text, as the bits tested do before the first block.
    const RunFigureCase cases[] = {
        {0.0, 0.0, "", "0.0 %"},
        {850.0, 0.973, "850E+0", "97.3 %"},
        {1228800.0, 1.0, "1.23E+6", "100.0 %"},
        {524288.0, 0.05, "524E+3", "5.0 %"},
    };
    for (const RunFigureCase& c : cases) {
        engine.m_dThroughput = c.throughput;
        engine.m_dTestedFraction = c.testedFraction;
        Refresh();
        EXPECT_EQ(display.m_strThroughput, c.throughputText);
        EXPECT_EQ(display.m_strBitsTestedP, c.testedText);
    }
}

struct Step {
    double value;
    // Bit 1 marks the z rule and bit 2 the meta p rule; BothRulesOnOneEntry shows them combined as
    // 3.
    uint8_t flags;  // expected flags of the entry after the step
};

struct RuleCase {
    const char* name;
    // The watched entry that the setter feeds, numbered as in SetMetaP.
    int index;
    void (*set)(CTestEngine&, double);
    std::vector<Step> steps;
};

// Each case feeds one watched value through a sequence of refreshes, doubling the blocks
// every step, so that the meter reads 14 + step while it moves and the frozen value tells
// at which step it stopped.
TEST_F(ResultsDisplayTest, FailureRuleSequences) {
    // The steps expect the p rule to set below 0.00001 or above 0.99999 and to clear strictly
    // between 0.01 and 0.99. They expect the z rule to set beyond 4.264897 and to clear inside
    // 2.326348 in magnitude, with each bound itself excluded; values in between keep the previous
    // state.
    const RuleCase cases[] = {
        {"autocorrelation meta p of order 5",
         4,
         [](CTestEngine& e, double v) { e.m_bias.m_autoCorrelation.m_metaP[4] = v; },
         {{0.5, 0},
          {0.000009, 2},  // sets
          {0.995, 2},     // between 0.99 and 0.99999: keeps
          {0.5, 0},       // clears
          {0.995, 0},     // keeps the cleared state
          {0.999991, 2},  // sets at the top
          {0.99, 2},      // strict bounds: neither clears
          {0.01, 2},
          {0.0100001, 0},
          {0.00001, 0},  // strict: does not set
          {0.99999, 0},
          {kNaN, 0},  // a NaN changes nothing
          {0.0, 2},
          {kNaN, 2},
          {0.98999, 0}}},
        {"balance z",
         32,
         [](CTestEngine& e, double v) { e.m_bias.m_z = v; },
         {{0.0, 0},
          {-4.3, 1},  // sets
          {3.0, 1},   // between the thresholds: keeps
          {4.264897, 1},
          {2.0, 0},       // clears
          {4.264897, 0},  // strict: does not set
          {4.2649, 1},
          {-2.326348, 1},  // strict: does not clear
          {2.3263, 0},
          {kNaN, 0},
          {-5.0, 1},
          {kNaN, 1},
          {std::numeric_limits<double>::infinity(), 1},
          {0.0, 0}}},
        {"autocorrelation z of order 32",
         31,
         [](CTestEngine& e, double v) { e.m_bias.m_autoCorrelation.m_z[31] = v; },
         {{4.3, 1}, {-3.0, 1}, {-1.0, 0}}},
        {"entropy z",
         33,
         [](CTestEngine& e, double v) { e.m_entropy.m_z = v; },
         {{-4.3, 1}, {3.0, 1}, {2.0, 0}}},
        {"entropy meta p",
         33,
         [](CTestEngine& e, double v) { e.m_entropy.m_metaP = v; },
         {{0.999995, 2}, {0.005, 2}, {0.02, 0}}},
        // pS = ChiSquareTail(128, statistic), zS = InverseNormalCdf(pS): 300 gives about
        // -7.97, 200 about -3.90 and 160 about -1.89.
        {"serial z from the statistic",
         34,
         [](CTestEngine& e, double v) { e.m_serial.m_statistic = v; },
         {{127.3339, 0}, {300.0, 1}, {200.0, 1}, {160.0, 0}, {200.0, 0}}},
        {"serial meta p",
         34,
         [](CTestEngine& e, double v) { e.m_serial.m_metaP = v; },
         {{0.000001, 2}, {0.5, 0}}},
        {"OQSO z",
         35,
         [](CTestEngine& e, double v) { e.m_oqso.m_z = v; },
         {{4.5, 1}, {2.5, 1}, {2.3, 0}}},
        {"OQSO meta p",
         35,
         [](CTestEngine& e, double v) { e.m_oqso.m_metaP = v; },
         {{0.000009, 2}, {0.7, 0}}},
    };
    for (const RuleCase& c : cases) {
        // Both the engine and the display restart, so that no flag or frozen value carries over
        // from the previous case.
        engine.ResetRun();
        display.StartRun();
        int lastMeter = 0;
        for (size_t n = 0; n < c.steps.size(); ++n) {
            const Step& step = c.steps[n];
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(n) + ", value " +
                         std::to_string(step.value));
            // 2^n blocks put the live meter at 14 + n; for example, step 3 gives 8 × 65536 bits, a
            // quarter of which is 2^17.
            engine.m_bias.m_blocks = std::ldexp(1.0, static_cast<int>(n));
            c.set(engine, step.value);
            Refresh();
            EXPECT_EQ(display.Verdict().m_failFlags[c.index], step.flags);
            // Only the fed entry may change; every other watched entry must stay clear.
            for (int i = 0; i < CTestVerdict::kWatched; ++i) {
                if (i != c.index) {
                    EXPECT_EQ(display.Verdict().m_failFlags[i], 0) << "entry " << i;
                }
            }
            const bool frozen = step.flags != 0;
            EXPECT_EQ(display.IsFrozen(), frozen);
            if (!frozen) {
                // The expected frozen value is the last meter seen while unfrozen, because a
                // freeze keeps the value of the previous refresh.
                lastMeter = 14 + static_cast<int>(n);
            }
            EXPECT_EQ(display.m_strMeter, std::to_string(lastMeter) + (frozen ? ".0" : ".0+"));
            EXPECT_FLOAT_EQ(display.m_fSliderTop, 333.0f - 6.0f * static_cast<float>(lastMeter));
            EXPECT_DOUBLE_EQ(display.MeterShown(), lastMeter);
        }
    }
}

TEST_F(ResultsDisplayTest, BothRulesOnOneEntry) {
    engine.m_bias.m_blocks = 1;
    // This first refresh, unfrozen at one block, records the meter of 14 that the freeze below
    // keeps.
    Refresh();
    engine.m_bias.m_blocks = 2;
    engine.m_bias.m_z = -5.0;
    engine.m_bias.m_metaP = 0.0;
    Refresh();
    EXPECT_EQ(display.Verdict().m_failFlags[32], 3);
    EXPECT_EQ(display.m_strMeter, "14.0");
    engine.m_bias.m_z = 0.0;
    Refresh();
    // The z rule clears at z = 0, while the meta p of 0 still holds the p flag, so the meter stays
    // frozen.
    EXPECT_EQ(display.Verdict().m_failFlags[32], 2);
    EXPECT_TRUE(display.IsFrozen());
    engine.m_bias.m_metaP = 0.5;
    Refresh();
    EXPECT_EQ(display.Verdict().m_failFlags[32], 0);
    // With both flags clear, the live meter at two blocks reads 15.
    EXPECT_EQ(display.m_strMeter, "15.0+");
}

// Every one of the 36 watched entries freezes the meter by itself, through its own flag.
TEST_F(ResultsDisplayTest, EachWatchedEntryHasItsOwnFlag) {
    for (int rule = 0; rule < 2; ++rule) {
        for (int i = 0; i < CTestVerdict::kWatched; ++i) {
            SCOPED_TRACE((rule == 0 ? "p rule, entry " : "z rule, entry ") + std::to_string(i));
            engine.ResetRun();
            display.StartRun();
            engine.m_bias.m_blocks = 1;
            if (rule == 0) {
                SetMetaP(engine, i, 0.0);
            } else {
                SetFarOutZ(engine, i);
            }
            Refresh();
            for (int j = 0; j < CTestVerdict::kWatched; ++j) {
                // Entry i alone gets flag 2 from the p rule or flag 1 from the z rule.
                EXPECT_EQ(display.Verdict().m_failFlags[j], j == i ? (rule == 0 ? 2 : 1) : 0)
                    << "entry " << j;
            }
            EXPECT_TRUE(display.IsFrozen());
            EXPECT_EQ(display.m_strMeter, "0.0");  // frozen at the start of the run
            EXPECT_FLOAT_EQ(display.m_fSliderTop, 333.0f);
        }
    }
}

TEST_F(ResultsDisplayTest, WatchedEntriesComeFromTheirTests) {
    // Each watched entry carries the meta p-value and z-score of the field that feeds it,
    // unchanged except for the serial z.
    CAutoCorrelation& ac = engine.m_bias.m_autoCorrelation;
    for (int i = 0; i < 32; ++i) {
        // Distinct values per entry, so that a swapped or shifted index would show.
        ac.m_metaP[i] = 0.02 + 0.003 * i;
        ac.m_z[i] = -1.5 + 0.09 * i;
    }
    engine.m_bias.m_metaP = 0.31;
    engine.m_bias.m_z = 0.32;
    engine.m_entropy.m_metaP = 0.33;
    engine.m_entropy.m_z = 0.34;
    engine.m_serial.m_metaP = 0.35;
    engine.m_serial.m_statistic = 160.0;
    engine.m_oqso.m_metaP = 0.37;
    engine.m_oqso.m_z = 0.38;
    Refresh();
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(display.Verdict().m_watchedP[i], ac.m_metaP[i]) << i;
        EXPECT_EQ(display.Verdict().m_watchedZ[i], ac.m_z[i]) << i;
    }
    EXPECT_EQ(display.Verdict().m_watchedP[32], 0.31);
    EXPECT_EQ(display.Verdict().m_watchedZ[32], 0.32);
    EXPECT_EQ(display.Verdict().m_watchedP[33], 0.33);
    EXPECT_EQ(display.Verdict().m_watchedZ[33], 0.34);
    EXPECT_EQ(display.Verdict().m_watchedP[34], 0.35);
    // The serial z is derived: the chi-square tail of the statistic with 128 degrees of freedom,
    // then its normal score, about -1.895 for a statistic of 160.
    const double pS = CGamma().ChiSquareTail(128.0, 160.0);
    EXPECT_EQ(display.Verdict().m_watchedZ[34], CStatistics().InverseNormalCdf(pS));
    EXPECT_NEAR(display.Verdict().m_watchedZ[34], -1.895, 1e-3);
    EXPECT_EQ(display.Verdict().m_watchedP[35], 0.37);
    EXPECT_EQ(display.Verdict().m_watchedZ[35], 0.38);
    // The serial probability on the page is that same tail, 0.029049, rounded to three decimals.
    EXPECT_EQ(display.Texts(ETest::kSerial).p, "0.029");
    EXPECT_EQ(display.Texts(ETest::kSerial).z, "-1.89");
    EXPECT_EQ(display.Texts(ETest::kSerial).logP, "0.029049");
    EXPECT_EQ(display.Texts(ETest::kSerial).metaP, "0.350");
    EXPECT_EQ(display.Texts(ETest::kOqso).z, "+0.38");
    EXPECT_EQ(display.Texts(ETest::kEntropy).z, "+0.34");
    EXPECT_FALSE(display.IsFrozen());
}

// The start of a run clears the flags and the value a frozen meter shows.
TEST_F(ResultsDisplayTest, StartRunClearsFlagsAndLastMeter) {
    // At 1024 blocks the live meter reads log2(1024 × 16384) = 24.
    engine.m_bias.m_blocks = 1024;
    Refresh();
    EXPECT_EQ(display.m_strMeter, "24.0+");
    // A meta p of 0 freezes the meter at the 24 of the previous refresh.
    engine.m_bias.m_metaP = 0.0;
    Refresh();
    EXPECT_EQ(display.m_strMeter, "24.0");

    display.StartRun();
    engine.m_bias.m_metaP = 0.995;  // keeps a flag's state, and the state is now clear
    engine.m_bias.m_blocks = 1;
    Refresh();
    EXPECT_FALSE(display.IsFrozen());
    EXPECT_EQ(display.m_strMeter, "14.0+");

    display.StartRun();
    engine.m_bias.m_metaP = 0.0;
    Refresh();  // frozen at the first refresh of the run: the meter of the run start
    EXPECT_EQ(display.m_strMeter, "0.0");
    EXPECT_FLOAT_EQ(display.m_fSliderTop, 333.0f);
}

TEST_F(ResultsDisplayTest, AutoCorrelationTableMarkup) {
    CAutoCorrelation& ac = engine.m_bias.m_autoCorrelation;
    for (int i = 0; i < 32; ++i) {
        ac.m_z[i] = 0.0;
        ac.m_metaP[i] = 0.5;
    }
    ac.m_z[0] = 1.5;  // NormalCdf 0.933
    ac.m_metaP[0] = 0.25;
    ac.m_z[1] = -0.25;  // NormalCdf 0.401
    ac.m_metaP[1] = 0.75;
    ac.m_z[31] = -12.5;  // beyond the clamp of the normal argument
    ac.m_metaP[31] = 1.0;
    Refresh();
    const std::string& html = display.m_strACTable;
    EXPECT_EQ(Page(display).at("fACTable"), html);

    const std::string row1 =
        "<tr><td width=\"40\" bgColor=\"FFFFFF\">1</td><td width=\"80\" "
        "bgColor=\"FFFFFF\">+1.50</td><td width=\"80\" bgColor=\"FFFFFF\">0.933</td><td "
        "width=\"80\" bgColor=\"FFFFFF\">0.250</td></tr>";
    const std::string row2 =
        "<tr><td width=\"40\" bgColor=\"F4F4F4\">2</td><td width=\"80\" "
        "bgColor=\"F4F4F4\">-0.25</td><td width=\"80\" bgColor=\"F4F4F4\">0.401</td><td "
        "width=\"80\" bgColor=\"F4F4F4\">0.750</td></tr>";
    const std::string row32 =
        "<tr><td width=\"40\" bgColor=\"F4F4F4\">32</td><td width=\"80\" "
        "bgColor=\"F4F4F4\">-12.50</td><td width=\"80\" bgColor=\"F4F4F4\">0.000</td><td "
        "width=\"80\" bgColor=\"F4F4F4\">1.000</td></tr>";
    // rfind at position 0 tests that the markup starts with the table tag and the first two rows.
    ASSERT_EQ(html.rfind("<table>" + row1 + row2, 0), 0u) << html;
    const std::string tail = row32 + "</table>";
    // Guards the substr below against a markup shorter than the tail.
    ASSERT_GE(html.size(), tail.size());
    EXPECT_EQ(html.substr(html.size() - tail.size()), tail);

    // Rows 3 to 31, built piece by piece: no blanks or line breaks between the pieces.
    std::string expected = "<table>" + row1 + row2;
    // Orders 3 to 31 hold z 0 and meta p 0.5, so their probability cell reads 0.500; the colours
    // alternate, with odd orders white.
    for (int k = 3; k <= 31; ++k) {
        const std::string colour = (k % 2 == 1) ? "FFFFFF" : "F4F4F4";
        const std::string td80 = "<td width=\"80\" bgColor=\"" + colour + "\">";
        expected += "<tr><td width=\"40\" bgColor=\"" + colour + "\">" + std::to_string(k) +
                    "</td>" + td80 + "+0.00</td>" + td80 + "0.500</td>" + td80 + "0.500</td></tr>";
    }
    expected += tail;
    EXPECT_EQ(html, expected);
    EXPECT_EQ(display.m_strACCell[0], "0.933");
    EXPECT_EQ(display.m_strACCell[1], "0.401");
    EXPECT_EQ(display.m_strLogAC[0], "0.933193");
    EXPECT_EQ(display.m_strLogACMeta[1], "0.750000");
}

// Entry 36 is the KS minus of the 32 autocorrelation meta p-values; "fKP" and "fKM" are
// the KS plus and minus of entries 32 to 36.
TEST_F(ResultsDisplayTest, KolmogorovSmirnovReductions) {
    CAutoCorrelation& ac = engine.m_bias.m_autoCorrelation;
    for (int i = 0; i < 32; ++i) {
        ac.m_metaP[i] = (i + 0.5) / 32.0;  // spread evenly: KS plus = KS minus = 0.02527
    }
    engine.m_bias.m_metaP = 0.25;
    engine.m_entropy.m_metaP = 0.75;
    engine.m_serial.m_metaP = 0.4;
    engine.m_oqso.m_metaP = 0.6;
    Refresh();
    EXPECT_NEAR(display.Verdict().m_watchedP[36], 0.025267, 1e-6);
    EXPECT_EQ(display.m_strLogACMetaKsMinus, "0.025267");
    // Over {0.25, 0.75, 0.4, 0.6, 0.025267}: KS plus 0.538, KS minus 0.060775.
    EXPECT_EQ(display.m_strKP, "0.538");
    EXPECT_EQ(display.m_strKM, "0.061");
    EXPECT_EQ(display.m_strLogMetaKsPlus, "0.538000");
    EXPECT_EQ(display.m_strLogMetaKsMinus, "0.060775");

    // All 32 at 0.02: their KS plus is 1, their KS minus 0.03695; entry 36 takes the minus.
    for (int i = 0; i < 32; ++i) {
        ac.m_metaP[i] = 0.02;
    }
    Refresh();
    EXPECT_NEAR(display.Verdict().m_watchedP[36], 0.036952, 1e-6);
    double plus = 0.0;
    double minus = 0.0;
    // The KS reduction over the five meta values is recomputed with the statistics routine and
    // must match exactly.
    const double five[] = {0.25, 0.75, 0.4, 0.6, display.Verdict().m_watchedP[36]};
    CStatistics().KolmogorovSmirnovTest(plus, minus, five, 5);
    EXPECT_EQ(display.Verdict().m_dKsPlus, plus);
    EXPECT_EQ(display.Verdict().m_dKsMinus, minus);
    EXPECT_FALSE(display.IsFrozen());

    // All 32 at 0.98: KS minus 1, beyond 0.99999, and still not watched.
    for (int i = 0; i < 32; ++i) {
        ac.m_metaP[i] = 0.98;
    }
    Refresh();
    EXPECT_EQ(display.Verdict().m_watchedP[36], 1.0);
    EXPECT_EQ(display.m_strLogACMetaKsMinus, "1.000000");
    EXPECT_FALSE(display.IsFrozen());
}

class LogTextTest : public ResultsDisplayTest {
  protected:
    // Fixes every value the log shows: four blocks give meter 16 and "262E+3" bits, and the 32
    // orders get z-scores from -1.9375 to 1.9375 and meta p-values spread evenly from 0.015625 to
    // 0.984375.
    void SetUp() override {
        ResultsDisplayTest::SetUp();
        engine.m_bias.m_blocks = 4;
        engine.m_bias.m_z = 1.0;
        engine.m_bias.m_metaP = 0.25;
        engine.m_entropy.m_z = -1.0;
        engine.m_entropy.m_metaP = 0.75;
        engine.m_entropy.m_meanEntropy = 0.9999;
        engine.m_serial.m_metaP = 0.4;  // the statistic keeps its preset 127.3339
        engine.m_oqso.m_z = 2.0;
        engine.m_oqso.m_metaP = 0.6;
        CAutoCorrelation& ac = engine.m_bias.m_autoCorrelation;
        for (int k = 1; k <= 32; ++k) {
            ac.m_z[k - 1] = (k - 16.5) / 8.0;
            ac.m_metaP[k - 1] = (k - 0.5) / 32.0;
        }
    }

    // The log's local times are expected in UTC, as this member sets for the test's lifetime.
    ScopedTimeZone m_utc{"UTC0"};
};

// A refresh a day, an hour, a minute and a second into the run: the update time has
// passed midnight.
TEST_F(LogTextTest, FiftyThreeLines) {
    const int64_t now = kStart + 90061;
    Refresh(now);
    const std::string text = display.LogText("KTR3X001", kStart, now);
    const std::string expected =
        "Serial      : KTR3X001\n"
        "Start Time  : 2019.11.15  00:00\n"
        "Update Time : 2019.11.16  01:01\n"
        "\n"
        "Bits Tested : 262E+3\n"
        "Meter       : 16.0+\n"
        "\n"
        "Bias        : 0.841345\n"
        "Entropy     : 0.158655\n"
        "Serial      : 0.500097\n"
        "OQSO        : 0.977250\n"
        "\n"
        "AC(01)      : 0.026342 : Meta: 0.015625\n"
        "AC(02)      : 0.034954 : Meta: 0.046875\n"
        "AC(03)      : 0.045754 : Meta: 0.078125\n"
        "AC(04)      : 0.059085 : Meta: 0.109375\n"
        "AC(05)      : 0.075288 : Meta: 0.140625\n"
        "AC(06)      : 0.094676 : Meta: 0.171875\n"
        "AC(07)      : 0.117515 : Meta: 0.203125\n"
        "AC(08)      : 0.144004 : Meta: 0.234375\n"
        "AC(09)      : 0.174251 : Meta: 0.265625\n"
        "AC(10)      : 0.208252 : Meta: 0.296875\n"
        "AC(11)      : 0.245884 : Meta: 0.328125\n"
        "AC(12)      : 0.286888 : Meta: 0.359375\n"
        "AC(13)      : 0.330874 : Meta: 0.390625\n"
        "AC(14)      : 0.377330 : Meta: 0.421875\n"
        "AC(15)      : 0.425634 : Meta: 0.453125\n"
        "AC(16)      : 0.475082 : Meta: 0.484375\n"
        "AC(17)      : 0.524918 : Meta: 0.515625\n"
        "AC(18)      : 0.574366 : Meta: 0.546875\n"
        "AC(19)      : 0.622670 : Meta: 0.578125\n"
        "AC(20)      : 0.669126 : Meta: 0.609375\n"
        "AC(21)      : 0.713112 : Meta: 0.640625\n"
        "AC(22)      : 0.754116 : Meta: 0.671875\n"
        "AC(23)      : 0.791748 : Meta: 0.703125\n"
        "AC(24)      : 0.825749 : Meta: 0.734375\n"
        "AC(25)      : 0.855996 : Meta: 0.765625\n"
        "AC(26)      : 0.882485 : Meta: 0.796875\n"
        "AC(27)      : 0.905324 : Meta: 0.828125\n"
        "AC(28)      : 0.924712 : Meta: 0.859375\n"
        "AC(29)      : 0.940915 : Meta: 0.890625\n"
        "AC(30)      : 0.954246 : Meta: 0.921875\n"
        "AC(31)      : 0.965046 : Meta: 0.953125\n"
        "AC(32)      : 0.973658 : Meta: 0.984375\n"
        "\n"
        "Bias Meta   : 0.250000\n"
        "Entropy Meta: 0.750000\n"
        "Serial Meta : 0.400000\n"
        "OQSO Meta   : 0.600000\n"
        "AC Meta KS- : 0.025267\n"
        "Meta KS+    : 0.538000\n"
        "Meta KS-    : 0.060775\n"
        "\n";
    EXPECT_EQ(text, expected);

    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 53u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The blank lines follow Update Time, Meter, the four test lines, the 32 AC lines and the
        // final KS line.
        const bool empty = i == 3 || i == 6 || i == 11 || i == 44 || i == 52;
        if (empty) {
            EXPECT_EQ(lines[i], "") << "line " << i + 1;
        } else {
            // A label padded to 12 characters, then ": ".
            ASSERT_GE(lines[i].size(), 14u) << "line " << i + 1;
            EXPECT_EQ(lines[i].substr(12, 2), ": ") << "line " << i + 1;
        }
    }
}

TEST_F(LogTextTest, FrozenMeterAndSourceNames) {
    // Four blocks give meter 16; the second refresh at eight blocks freezes on the OQSO meta p of
    // 0 and keeps that 16.
    Refresh();
    engine.m_bias.m_blocks = 8;
    engine.m_oqso.m_metaP = 0.0;
    Refresh();
    // The serial text is printed as given, and the update time equals the start time.
    const std::vector<std::string> lines = Lines(display.LogText("External RNG", kStart, kStart));
    ASSERT_EQ(lines.size(), 53u);
    EXPECT_EQ(lines[0], "Serial      : External RNG");
    EXPECT_EQ(lines[4], "Bits Tested : 524E+3");
    EXPECT_EQ(lines[5], "Meter       : 16.0");  // frozen: no "+"
    // The OQSO meta line shows the value that froze the meter.
    EXPECT_EQ(lines[48], "OQSO Meta   : 0.000000");
}

}  // namespace
