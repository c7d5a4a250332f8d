// Tests of the binned chi-square accumulator behind every meta test: the bin search in both
// directions (a value equal to a bound belongs to that bound's bin), the conversion of
// cumulative probabilities, Pearson's statistic in its one-pass form, the p-value with n - 1
// degrees of freedom, and resetting.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "zavmeter/statistics/Bias.h"
#include "zavmeter/statistics/ChiSquare.h"
#include "zavmeter/statistics/Gamma.h"

namespace {

std::vector<double> Counts(const CChiSquare& chi) {
    std::vector<double> counts;
    for (int i = 0; i < chi.Bins(); ++i) {
        counts.push_back(chi.Count(i));
    }
    return counts;
}

TEST(ChiSquareTest, BinSearchFirstMatchValuesOnBoundsStayInTheirBin) {
    const std::vector<double> ascending = {1.0, 2.0, 1e100};
    const std::vector<double> descending = {10.0, 5.0, 0.0};
    // The two lowest bounds of the serial test's descending table, ending in 0.
    const std::vector<double> serialTail = {101.41162109375, 97.322021484375, 0.0};
    const double probabilities[3] = {0.25, 0.25, 0.5};
    struct Case {
        const std::vector<double>* bounds;
        bool descending;
        double x;
        int bin;
    };
    const Case cases[] = {
        {&ascending, false, -5.0, 0},
        {&ascending, false, 0.5, 0},
        {&ascending, false, 1.0, 0},
        {&ascending, false, std::nextafter(1.0, 2.0), 1},
        {&ascending, false, 1.5, 1},
        {&ascending, false, 2.0, 1},
        {&ascending, false, 2.5, 2},
        {&ascending, false, 1e99, 2},
        {&descending, true, 11.0, 0},
        {&descending, true, 10.0, 0},
        {&descending, true, 7.0, 1},
        {&descending, true, 5.0, 1},
        {&descending, true, 4.9, 2},
        {&descending, true, 0.0, 2},
        {&serialTail, true, 101.41162109375, 0},
        {&serialTail, true, 97.322021484375, 1},
        {&serialTail, true, std::nextafter(97.322021484375, 0.0), 2},
        // Not a number is refused by no bound: the first bin, as a scan from bin 0 finds.
        {&ascending, false, std::nan(""), 0},
        {&descending, true, std::nan(""), 0},
    };
    // Each case alone through Add, and all of them at once through AddEach.
    std::vector<std::unique_ptr<CChiSquare>> sideBySide;
    std::vector<double> values;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.descending ? "descending" : "ascending") << " bounds, x = " << c.x);
        CChiSquare chi(3, probabilities, false, c.bounds->data(), c.descending);
        chi.Add(c.x);
        std::vector<double> expected(3, 0.0);
        expected[static_cast<size_t>(c.bin)] = 1.0;
        EXPECT_EQ(Counts(chi), expected);
        sideBySide.push_back(
            std::make_unique<CChiSquare>(3, probabilities, false, c.bounds->data(), c.descending));
        values.push_back(c.x);
    }
    CChiSquare::AddEach(sideBySide, values);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "side by side, case " << i);
        std::vector<double> expected(3, 0.0);
        expected[static_cast<size_t>(cases[i].bin)] = 1.0;
        EXPECT_EQ(Counts(*sideBySide[i]), expected);
    }
}

TEST(ChiSquareTest, CumulativeProbabilitiesBecomeDifferences) {
    const double bounds[4] = {1.0, 2.0, 3.0, 1e100};
    {
        const double cumulative[3] = {0.25, 0.5, 1.0};
        const CChiSquare chi(3, cumulative, true, bounds, false);
        EXPECT_EQ(chi.Expected(0), 0.25);
        EXPECT_EQ(chi.Expected(1), 0.25);
        EXPECT_EQ(chi.Expected(2), 0.5);
    }
    {
        // Differences of doubles, rounded as such: 0.3 - 0.1 is not 0.2.
        const double cumulative[4] = {0.1, 0.3, 0.7, 1.0};
        const CChiSquare chi(4, cumulative, true, bounds, false);
        EXPECT_EQ(chi.Expected(0), 0.1);
        EXPECT_EQ(chi.Expected(1), 0.3 - 0.1);
        EXPECT_EQ(chi.Expected(2), 0.7 - 0.3);
        EXPECT_EQ(chi.Expected(3), 1.0 - 0.7);
    }
    {
        // Not cumulative: copied as given.
        const double explicitProbabilities[4] = {0.1, 0.3, 0.7, 1.0};
        const CChiSquare chi(4, explicitProbabilities, false, bounds, false);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(chi.Expected(i), explicitProbabilities[i]);
        }
    }
}

TEST(ChiSquareTest, CopiesTheCallersTables) {
    std::vector<double> probabilities = {0.25, 0.25, 0.5};
    std::vector<double> bounds = {1.0, 2.0, 1e100};
    CChiSquare chi(3, probabilities.data(), false, bounds.data(), false);
    probabilities.assign({0.9, 0.05, 0.05});
    bounds.assign({100.0, 200.0, 300.0});
    chi.Add(1.5);
    EXPECT_EQ(chi.Count(1), 1.0);
    EXPECT_EQ(chi.Expected(0), 0.25);
    EXPECT_EQ(chi.Expected(2), 0.5);
}

TEST(ChiSquareTest, ProportionalCountsGiveStatisticZeroAndPValueOne) {
    const double probabilities[3] = {0.25, 0.25, 0.5};
    const double bounds[3] = {1.0, 2.0, 1e100};
    CChiSquare chi(3, probabilities, false, bounds, false);
    for (const double x : {0.0, 1.5, 5.0, 6.0, 0.5, 1.7, 9.0, 7.0}) {
        chi.Add(x);
    }
    EXPECT_EQ(chi.PValue(), 1.0);
    EXPECT_EQ(chi.Statistic(), 0.0);
}

TEST(ChiSquareTest, OnePassPearsonStatisticAndTailWithBinsMinusOneDegrees) {
    const double probabilities[5] = {0.1, 0.2, 0.3, 0.25, 0.15};
    const double bounds[5] = {1.0, 2.0, 3.0, 4.0, 1e100};
    CChiSquare chi(5, probabilities, false, bounds, false);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> bin(0, 4);
    double counts[5] = {};
    for (int i = 0; i < 137; ++i) {
        const int b = bin(rng);
        counts[b] += 1.0;
        chi.Add(b + 0.5);
    }
    const double p = chi.PValue();

    // N and S summed over the bins in order, then S / N - N.
    double n = 0.0;
    double s = 0.0;
    for (int i = 0; i < 5; ++i) {
        n = n + counts[i];
        s = s + counts[i] * counts[i] / probabilities[i];
    }
    EXPECT_EQ(chi.Statistic(), s / n - n);
    // The textbook two-pass form agrees up to rounding.
    double pearson = 0.0;
    for (int i = 0; i < 5; ++i) {
        const double e = n * probabilities[i];
        pearson += (counts[i] - e) * (counts[i] - e) / e;
    }
    EXPECT_NEAR(chi.Statistic(), pearson, 1e-10);
    EXPECT_EQ(p, CGamma().ChiSquareTail(4.0, chi.Statistic()));
}

TEST(ChiSquareTest, SingleValueInTheCentralBalanceBin) {
    // 49 bins: a single value gives 1/p - 1 for the probability p of its bin.
    std::unique_ptr<CChiSquare> chi = MakeBinomialCountChiSquare();
    chi->Add(32768.0);
    const double p = chi->PValue();
    const double central = 0.046724251948198146;
    EXPECT_EQ(chi->Statistic(), 1.0 / central - 1.0);
    EXPECT_NEAR(chi->Statistic(), 20.40216, 5e-6);
    EXPECT_NEAR(p, 0.99984, 5e-6);
    EXPECT_EQ(p, CGamma().ChiSquareTail(48.0, 1.0 / central - 1.0));
}

TEST(ChiSquareTest, EachAddAndResetIsSeenByTheNextPValue) {
    const double probabilities[3] = {0.25, 0.25, 0.5};
    const double bounds[3] = {1.0, 2.0, 1e100};
    CChiSquare chi(3, probabilities, false, bounds, false);
    chi.Add(0.5);
    const double one = chi.PValue();
    EXPECT_EQ(chi.Statistic(), 1.0 / 0.25 - 1.0);
    chi.Add(5.0);
    const double two = chi.PValue();
    // Counts {1, 0, 1}: S = 4 + 2 = 6, N = 2, statistic 1.
    EXPECT_EQ(chi.Statistic(), 1.0);
    EXPECT_NE(one, two);

    chi.Reset();
    EXPECT_EQ(Counts(chi), std::vector<double>(3, 0.0));
    chi.Add(5.0);
    EXPECT_EQ(chi.PValue(), CGamma().ChiSquareTail(2.0, 1.0 / 0.5 - 1.0));
    EXPECT_EQ(chi.Statistic(), 1.0);
    EXPECT_EQ(Counts(chi), (std::vector<double>{0.0, 0.0, 1.0}));
}

TEST(ChiSquareTest, PValuesSideBySideEqualOneByOne) {
    // Statistics on both sides of the switch between series and fraction, and one
    // accumulator with nothing counted.
    std::vector<std::unique_ptr<CChiSquare>> accumulators;
    std::mt19937_64 random(7);
    std::normal_distribution<double> count(32768.0, 128.0);
    for (int i = 0; i < 33; ++i) {
        accumulators.push_back(MakeBinomialCountChiSquare());
        for (int block = 0; block < (i == 5 ? 0 : 1 + i % 7); ++block) {
            accumulators.back()->Add(std::round(count(random)));
        }
    }
    std::vector<double> together(accumulators.size());
    CChiSquare::PValues(accumulators, together);
    for (size_t i = 0; i < accumulators.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "accumulator " << i);
        EXPECT_EQ(together[i], accumulators[i]->PValue());
    }
    EXPECT_EQ(together[5], 0.5);
}

// The two cases no table reaches, as this system settles them (see ChiSquare.h).
TEST(ChiSquareTest, OpenCasesEmptyIsNeutralAndOverflowGoesToLastBin) {
    const double probabilities[3] = {0.25, 0.25, 0.5};
    const double bounds[3] = {1.0, 2.0, 3.0};
    CChiSquare chi(3, probabilities, false, bounds, false);
    EXPECT_EQ(chi.PValue(), 0.5);
    chi.Add(10.0);
    EXPECT_EQ(Counts(chi), (std::vector<double>{0.0, 0.0, 1.0}));
    chi.Reset();
    EXPECT_EQ(chi.PValue(), 0.5);

    const double descending[3] = {10.0, 5.0, 1.0};
    CChiSquare down(3, probabilities, false, descending, true);
    down.Add(0.5);
    EXPECT_EQ(Counts(down), (std::vector<double>{0.0, 0.0, 1.0}));
}

}  // namespace
