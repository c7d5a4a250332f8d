// Tests of the numeric routines: the normal distribution and its inverse, log-gamma and the
// incomplete gamma function behind the chi-square tail, log-factorials and log-binomials, and
// the one-sided Kolmogorov-Smirnov distribution and test.
//
// Every routine is a fixed sequence of double operations, so its results are fixed to the
// last bit. The "exact" columns below are those documented steps evaluated independently, one
// operation at a time in double precision with the same C runtime; the "documented" columns are
// the published figures, compared with a tolerance of their last printed digit.

#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <limits>
#include <vector>

#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/Statistics.h"

using zav::statistics::NormalCdf;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoToMinus52 = 2.220446049250313e-16;

// One row of a table: argument(s), the documented value with the tolerance of its printed
// digits (tolerance 0: the documented value is exact), and the bit-exact result.
struct Row1 {
    double x;
    double documented;
    double tolerance;
    double exact;
};

struct Row2 {
    double a;
    double b;
    double documented;
    double tolerance;
    double exact;
};

// ---------------------------------------------------------------------------------------------
// NormalCdf

TEST(NormalCdfTest, MatchesTableBitForBit) {
    const Row1 rows[] = {
        // Not exactly 0.5 at 0: the approximation itself is off by 6e-10 there.
        {0.0, 0.5000000005984135, 0.0, 0.5000000005984135},
        // Clamped at +-8: 100 and 8 give the same value (without the clamp 100 would give 1).
        {8.0, 0.9999999999999993, 0.0, 0.9999999999999993},
        {100.0, 0.9999999999999993, 0.0, 0.9999999999999993},
        {-8.0, 6.106226635438361e-16, 0.0, 6.106226635438361e-16},
        {-100.0, 6.106226635438361e-16, 0.0, 6.106226635438361e-16},
        // Between 8 and 9 the unclamped formula would round to exactly 1 and 0.
        {8.5, 0.9999999999999993, 0.0, 0.9999999999999993},
        {-8.5, 6.106226635438361e-16, 0.0, 6.106226635438361e-16},
        {kInf, 0.9999999999999993, 0.0, 0.9999999999999993},
        {-kInf, 6.106226635438361e-16, 0.0, 6.106226635438361e-16},
        // Ordinary arguments, against the true Phi to the accuracy of the approximation
        // (7.5e-8), and bit-exact. The powers of T come from pow(): at -0.28, 0.08 and +-0.5
        // products such as T * T * T round differently.
        {1.96, 0.9750021048517796, 1e-7, 0.9750021748470443},
        {-1.96, 0.024997895148220428, 1e-7, 0.024997825152955677},
        {1.0, 0.8413447460685429, 1e-7, 0.841344740460224},
        {-1.0, 0.15865525393145707, 1e-7, 0.158655259539776},
        {0.5, 0.6914624612740131, 1e-7, 0.6914624678327446},
        {-0.5, 0.3085375387259869, 1e-7, 0.3085375321672554},
        {-0.28, 0.3897387524442028, 1e-7, 0.38973881349881084},
        {0.08, 0.5318813720139873, 1e-7, 0.5318814404362746},
        {3.0, 0.9986501019683699, 1e-7, 0.9986500327779635},
        {-3.0, 0.0013498980316301035, 1e-7, 0.0013499672220364523},
        // The sign is taken with z >= 0, so the smallest arguments of either sign are on their
        // own side of 0.5.
        {1e-9, 0.5000000003989423, 1e-7, 0.5000000009973581},
        {-1e-9, 0.4999999996010577, 1e-7, 0.4999999990026419},
    };
    for (const Row1& row : rows) {
        SCOPED_TRACE(testing::Message() << "z = " << row.x);
        const double got = NormalCdf(row.x);
        EXPECT_NEAR(got, row.documented, row.tolerance);
        EXPECT_EQ(got, row.exact);
    }
}

// ---------------------------------------------------------------------------------------------
// InverseNormalCdf

TEST(InverseNormalCdfTest, MatchesTableBitForBit) {
    const CStatistics statistics;
    const double justAboveCutOff = std::nextafter(kTwoToMinus52, 1.0);
    const Row1 rows[] = {
        // At or below the cut-off 2^-52: -8.2 at once, negative arguments included.
        {0.0, -8.2, 0.0, -8.2},
        {kTwoToMinus52, -8.2, 0.0, -8.2},
        {-0.1, -8.2, 0.0, -8.2},
        // Just above the cut-off the formula runs, and the result is not continuous there.
        {justAboveCutOff, -8.1259, 5e-5, -8.125890674792332},
        {3e-16, -8.0893, 5e-5, -8.089317471078234},
        // The approximation is not 0 at 0.5.
        {0.5, 1.49e-8, 5e-11, 1.4900501721371029e-08},
        {0.975, 1.95996, 5e-6, 1.9599639986264121},
        {0.025, -1.95996, 5e-6, -1.9599639986264128},
        {0.999, 3.0902, 5e-5, 3.09023229126873},
        {1e-10, -6.3613, 5e-5, -6.361340890194051},
        // The reset probability of the serial test gives a z-score near 0.
        {0.50009664, 0.00024, 5e-6, 0.00024225528457755274},
        // The largest double below 1 is still inside the formula's range.
        {std::nextafter(1.0, 0.0), 8.2095, 5e-5, 8.209536163342362},
        // p >= 1 has no finite quantile; this system mirrors the lower cut-off with +8.2.
        {1.0, 8.2, 0.0, 8.2},
        {1.5, 8.2, 0.0, 8.2},
    };
    for (const Row1& row : rows) {
        SCOPED_TRACE(testing::Message() << "p = " << row.x);
        const double got = statistics.InverseNormalCdf(row.x);
        EXPECT_NEAR(got, row.documented, row.tolerance);
        EXPECT_EQ(got, row.exact);
    }
}

// ---------------------------------------------------------------------------------------------
// LogGamma, LogFactorial, LogBinomial

TEST(LogGammaTest, MatchesTableBitForBit) {
    const CGamma gamma;
    // Documented: the true ln Gamma, which the six-term Lanczos sum meets to about 1e-12.
    const Row1 rows[] = {
        {0.5, 0.5723649429247004, 1e-10, 0.572364942924743},
        {1.0, 0.0, 1e-10, -4.440892098500626e-16},
        {2.0, 0.0, 1e-10, -8.881784197001252e-16},
        {10.0, 12.801827480081467, 1e-10, 12.801827480081961},
        {24.0, 51.60667556776438, 1e-9, 51.60667556778073},
        {64.0, 201.00931639928152, 1e-9, 201.00931639935618},
        {0.001, 6.907178885383854, 1e-10, 6.907178885383853},
    };
    for (const Row1& row : rows) {
        SCOPED_TRACE(testing::Message() << "a = " << row.x);
        const double got = gamma.LogGamma(row.x);
        EXPECT_NEAR(got, row.documented, row.tolerance);
        EXPECT_EQ(got, row.exact);
    }
}

TEST(LogFactorialTest, ZeroUpToOneThenLogGammaOfXPlusOne) {
    const CStatistics statistics;
    const Row1 rows[] = {
        // x + 1 <= 1 returns 0, whatever the sign or fraction of x.
        {0.0, 0.0, 0.0, 0.0},
        {-3.0, 0.0, 0.0, 0.0},
        {-0.5, 0.0, 0.0, 0.0},
        // Just above the limit the Lanczos sum runs (ln Gamma(1 + 1e-9) = -5.77e-10).
        {1e-9, -5.772161e-10, 1e-15, -5.772160527328651e-10},
        {1.0, 0.0, 1e-12, -8.881784197001252e-16},
        {5.0, 4.787491742782047, 1e-12, 4.787491742782043},
        {32.0, 81.55795945611503, 1e-9, 81.55795945614666},
        {65536.0, 661287.9621200744, 1e-6, 661287.9621200747},
    };
    for (const Row1& row : rows) {
        SCOPED_TRACE(testing::Message() << "x = " << row.x);
        const double got = statistics.LogFactorial(row.x);
        EXPECT_NEAR(got, row.documented, row.tolerance);
        EXPECT_EQ(got, row.exact);
    }
}

TEST(LogBinomialTest, ZeroForKZeroOtherwiseDifferenceOfLogFactorials) {
    const CStatistics statistics;
    const Row2 rows[] = {
        {32.0, 0.0, 0.0, 0.0, 0.0},
        // k = n: LogFactorial(n) - LogFactorial(n) - LogFactorial(0) is exactly 0.
        {32.0, 32.0, 0.0, 0.0, 0.0},
        {32.0, 1.0, std::log(32.0), 1e-11, 3.465735902801427},
        {5.0, 2.0, std::log(10.0), 1e-11, 2.302585092994045},
        {32.0, 16.0, std::log(601080390.0), 1e-10, 20.21423924397324},
        {65536.0, 32768.0, 45420.32265256475, 1e-6, 45420.3226525645},
    };
    for (const Row2& row : rows) {
        SCOPED_TRACE(testing::Message() << "n = " << row.a << ", k = " << row.b);
        const double got = statistics.LogBinomial(row.a, row.b);
        EXPECT_NEAR(got, row.documented, row.tolerance);
        EXPECT_EQ(got, row.exact);
    }
}

// ---------------------------------------------------------------------------------------------
// Incomplete gamma and the chi-square tail

TEST(ChiSquareTailTest, MatchesTableBitForBit) {
    const CGamma gamma;
    const Row2 rows[] = {
        // The series returns 0 for x == 0: the tail is exactly 1.
        {128.0, 0.0, 1.0, 0.0, 1.0},
        {4.0, 1e-300, 1.0, 0.0, 1.0},
        // a == x takes the series; just above takes the fraction.
        {48.0, 48.0, 0.47285, 5e-6, 0.4728497383615744},
        {48.0, 48.001, 0.47281, 5e-6, 0.4728091452114722},
        // The serial test's reset statistic: the fixed 31-term series leaves a truncation
        // error (the exact tail is 0.5000014).
        {128.0, 127.3339, 0.50009664, 5e-9, 0.5000966423787565},
        {49.0, 100.0, 2.3646e-05, 5e-10, 2.3646111089403732e-05},
        // 1 - (1 - Q) loses every tail below about 1.1e-16: exactly 0.
        {48.0, 595.96, 0.0, 0.0, 0.0},
        {48.0, 595.958, 0.0, 0.0, 0.0},
        {128.0, 536870912.0, 0.0, 0.0, 0.0},
        // Closed form for 2 degrees of freedom: exp(-chi2 / 2).
        {2.0, 2.0, 0.36787944117144233, 1e-15, 0.3678794411714419},
        // The 5% point of one degree of freedom.
        {1.0, 3.841458820694124, 0.05, 1e-12, 0.049999999999933764},
        // The meta p-value of a single count in the central balance bin (48 df).
        {48.0, 20.40216, 0.99984, 5e-6, 0.9998395858504834},
        // The serial meta p-value of a single block in bin 0 (49 df).
        {49.0, 1.0 / 0.019993076 - 1.0, 0.47243, 5e-6, 0.4724329665274989},
    };
    for (const Row2& row : rows) {
        SCOPED_TRACE(testing::Message() << "df = " << row.a << ", chi2 = " << row.b);
        const double got = gamma.ChiSquareTail(row.a, row.b);
        EXPECT_NEAR(got, row.documented, row.tolerance);
        EXPECT_EQ(got, row.exact);
    }
}

TEST(ChiSquareTailTest, SwitchesFromSeriesToFractionAtXEqualToA) {
    const CGamma gamma;
    // a = 24: x = 24 is the last series point; x = 24.0005 and 24.5 (below a + 1) are fractions.
    EXPECT_EQ(gamma.ChiSquareTail(48.0, 48.0), 1.0 - gamma.LowerGammaBySeries(24.0, 24.0));
    EXPECT_EQ(gamma.ChiSquareTail(48.0, 48.001), 1.0 - gamma.LowerGammaByFraction(24.0, 24.0005));
    EXPECT_EQ(gamma.ChiSquareTail(48.0, 49.0), 1.0 - gamma.LowerGammaByFraction(24.0, 24.5));
    EXPECT_EQ(gamma.ChiSquareTail(48.0, 47.0), 1.0 - gamma.LowerGammaBySeries(24.0, 23.5));
    // With 128 degrees of freedom the two truncated evaluations differ by 1.1e-4 across the
    // switch, far more than the change of the statistic by 1e-7 explains.
    EXPECT_EQ(gamma.ChiSquareTail(128.0, 128.0), 0.483489747591906);
    EXPECT_EQ(gamma.ChiSquareTail(128.0, 128.0000001), 0.483376009969963);
}

TEST(ChiSquareTailTest, SideBySideTailsEqualSingleOnes) {
    const CGamma gamma;
    // Both evaluations, the switch itself, x == 0, a huge statistic and not a number.
    std::vector<double> statistics = {0.0,  1e-300, 20.40216, 47.0, 48.0,        48.001,
                                      49.0, 70.0,   595.96,   1e9,  std::nan("")};
    for (double x = 0.5; x < 120.0; x *= 1.37) {
        statistics.push_back(x);
    }
    ASSERT_LE(statistics.size(), CGamma::kMaxTails);
    for (const double df : {48.0, 49.0, 128.0}) {
        std::vector<double> tails(statistics.size());
        gamma.ChiSquareTails(df, statistics, tails);
        for (size_t i = 0; i < statistics.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "df = " << df << ", chi2 = " << statistics[i]);
            EXPECT_EQ(std::bit_cast<uint64_t>(tails[i]),
                      std::bit_cast<uint64_t>(gamma.ChiSquareTail(df, statistics[i])));
        }
    }
}

TEST(IncompleteGammaTest, FixedNumberOfTermsWithoutConvergenceTest) {
    const CGamma gamma;
    // x == 0 short-cuts the series to 0.
    EXPECT_EQ(gamma.LowerGammaBySeries(3.0, 0.0), 0.0);
    // P(1, 40) is 1 - exp(-40); 32 series terms stop far short of it. An evaluation that
    // iterated to convergence would return 1.
    EXPECT_EQ(gamma.LowerGammaBySeries(1.0, 40.0), 0.11530358493395584);
    // P(24, 1) is 6e-25; 30 fraction steps far from their range of convergence give about 1.
    EXPECT_EQ(gamma.LowerGammaByFraction(24.0, 1.0), 0.9999999999999822);
    EXPECT_EQ(gamma.LowerGammaBySeries(24.0, 1.0), 6.175893486770779e-25);
    // Where both converge they agree to about 1e-9, but not bit for bit.
    EXPECT_EQ(gamma.LowerGammaByFraction(2.5, 10.0), 0.9987502694369687);
    EXPECT_EQ(gamma.LowerGammaBySeries(2.5, 10.0), 0.9987502682931616);
    // Both sides of the 128-df reset statistic.
    EXPECT_EQ(gamma.LowerGammaBySeries(64.0, 63.66695), 0.49990335762124344);
    EXPECT_EQ(gamma.LowerGammaByFraction(64.0, 63.66695), 0.4999986459154495);
}

// ---------------------------------------------------------------------------------------------
// Kolmogorov-Smirnov

TEST(KolmogorovSmirnovCdfTest, MatchesTableBitForBit) {
    const CStatistics statistics;
    struct Row {
        uint32_t n;
        double x;
        double documented;
        double tolerance;
        double exact;
    };
    const double t2a = 0.5 / std::sqrt(2.0);
    const double t2b = 1.0 / std::sqrt(2.0);
    const Row rows[] = {
        // Limits: 0 for x <= 0, 1 for x >= sqrt(n).
        {32, 0.0, 0.0, 0.0, 0.0},
        {5, -1.0, 0.0, 0.0, 0.0},
        {32, std::sqrt(32.0), 1.0, 0.0, 1.0},
        {32, 6.0, 1.0, 0.0, 1.0},
        {32, 0.5, 0.4267, 5e-5, 0.42669207937149667},
        // n = 1: sqrt(1) D+ = 1 - U, so P(D+ < x) = x.
        {1, 0.3, 0.3, 1e-15, 0.29999999999999993},
        // n = 2, t = x / sqrt(2): t + t^2 for t <= 1/2, 1 - (1 - t)^2 above.
        {2, 0.5, t2a + t2a * t2a, 1e-15, 0.47855339059327373},
        {2, 1.0, 1.0 - (1.0 - t2b) * (1.0 - t2b), 1e-15, 0.914213562373095},
        {32, 1.0, 0.8797974817057927, 0.0, 0.8797974817057927},
        {5, 0.2, 0.12599769395081373, 0.0, 0.12599769395081373},
        // Just below sqrt(32) the sum still runs and lands on 1.
        {32, 5.65, 1.0, 1e-12, 1.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "n = " << row.n << ", x = " << row.x);
        const double got = statistics.KolmogorovSmirnovCdf(row.n, row.x);
        EXPECT_NEAR(got, row.documented, row.tolerance);
        EXPECT_EQ(got, row.exact);
    }
}

TEST(KolmogorovSmirnovTestTest, DocumentedSamples) {
    const CStatistics statistics;
    double ksPlus = -1.0;
    double ksMinus = -1.0;

    const std::vector<double> equal(5, 0.5);
    statistics.KolmogorovSmirnovTest(ksPlus, ksMinus, equal.data(), 5);
    EXPECT_NEAR(ksPlus, 0.944, 5e-4);
    EXPECT_NEAR(ksMinus, 0.944, 5e-4);
    EXPECT_EQ(ksPlus, 0.9440000000000001);
    EXPECT_EQ(ksMinus, 0.9440000000000001);

    // Spread too evenly: both near 0.
    std::vector<double> midpoints;
    for (int i = 0; i < 32; ++i) {
        midpoints.push_back((i + 0.5) / 32.0);
    }
    statistics.KolmogorovSmirnovTest(ksPlus, ksMinus, midpoints.data(), 32);
    EXPECT_NEAR(ksPlus, 0.02527, 5e-6);
    EXPECT_NEAR(ksMinus, 0.02527, 5e-6);
    EXPECT_EQ(ksPlus, 0.025267070283455317);
    EXPECT_EQ(ksMinus, 0.025267070283455317);

    // Every value on or above the uniform line: D+ = 0, so ksPlus = 0; D- = 0.9.
    const std::vector<double> high = {0.95, 1.0, 0.9};
    statistics.KolmogorovSmirnovTest(ksPlus, ksMinus, high.data(), 3);
    EXPECT_EQ(ksPlus, 0.0);
    EXPECT_NEAR(ksMinus, statistics.KolmogorovSmirnovCdf(3, std::sqrt(3.0) * 0.9), 1e-15);
    EXPECT_EQ(ksMinus, 0.999);
}

TEST(KolmogorovSmirnovTestTest, SortsACopyAndSeparatesTheTwoTails) {
    const CStatistics statistics;
    double ksPlus = -1.0;
    double ksMinus = -1.0;

    // Unsorted input; the caller's array must stay as it is.
    const std::vector<double> values = {0.91, 0.05, 0.33, 0.72, 0.18, 0.64, 0.5, 0.02};
    std::vector<double> input = values;
    statistics.KolmogorovSmirnovTest(ksPlus, ksMinus, input.data(), 8);
    EXPECT_EQ(input, values);
    EXPECT_EQ(ksPlus, 0.5314399769237665);
    EXPECT_EQ(ksMinus, 0.04452977419679094);

    // Mirroring every value (v -> 1 - v) swaps the two results.
    std::vector<double> mirrored;
    for (const double v : values) {
        mirrored.push_back(1.0 - v);
    }
    double mirroredPlus = -1.0;
    double mirroredMinus = -1.0;
    statistics.KolmogorovSmirnovTest(mirroredPlus, mirroredMinus, mirrored.data(), 8);
    EXPECT_EQ(mirroredPlus, ksMinus);
    EXPECT_EQ(mirroredMinus, ksPlus);

    // Values crowding towards 0 drive ksPlus to 1 and ksMinus towards 0.
    const std::vector<double> low = {0.01, 0.02, 0.05, 0.07, 0.1, 0.2, 0.12, 0.03};
    statistics.KolmogorovSmirnovTest(ksPlus, ksMinus, low.data(), 8);
    EXPECT_EQ(ksPlus, 0.9999973545703125);
    EXPECT_EQ(ksMinus, 0.010721353521057408);
}

}  // namespace
