/*
 * Provides the standard normal distribution function and its inverse, log factorials and log
 * binomials, and the one-sided Kolmogorov-Smirnov statistics with their exact distribution for
 * uniform samples. LogFactorial builds on CGamma's log-gamma, and LogBinomial builds on
 * LogFactorial. A binomial table, filled once for sizes up to 32, spares KolmogorovSmirnovCdf from
 * recomputing coefficients. KolmogorovSmirnovTest sorts a copy of the values, finds the largest
 * deviations above and below the empirical distribution function, and passes each one, scaled by
 * sqrt(n), to KolmogorovSmirnovCdf.
 */
#include "zavmeter/statistics/Statistics.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "zavmeter/statistics/Gamma.h"

namespace {

// Clamping z to plus or minus 8 also keeps exp(z * z / 2) finite.
constexpr double kNormalClamp = 8.0;
constexpr double kAsP = 0.2316419;
constexpr double kAsB1 = 0.31938153;
constexpr double kAsB2 = -0.356563782;
constexpr double kAsB3 = 1.781477937;
constexpr double kAsB4 = -1.821255978;
constexpr double kAsB5 = 1.330274429;
constexpr double kShortSqrtTwoPi = 2.506628275;

constexpr double kInverseCutOff = 2.220446049250313e-16;  // 2^-52
constexpr double kInverseAtCutOff = 8.2;
constexpr double kOdehA[5] = {-0.322232431088, -1.0, -0.342242088547, -0.0204231210245,
                              -4.53642210148e-05};
constexpr double kOdehB[5] = {0.099348462606, 0.588581570495, 0.531103462366, 0.10353775285,
                              0.0038560700634};

// exp(LogBinomial(n, j)) for the sample sizes of the meter's Kolmogorov-Smirnov tests (32 and
// 5) and all others up to 32, computed once by the same function: a sum over j then costs two
// powers a term instead of three log-gammas more.
constexpr uint32_t kTabulatedSize = 32;

struct SBinomialTable {
    double row[kTabulatedSize + 1][kTabulatedSize + 1];
};

// The table is built on the first call; the local static's initializer runs once, even when
// callers are concurrent.
const SBinomialTable& BinomialTable() {
    static const SBinomialTable table = [] {
        SBinomialTable t{};
        const CStatistics statistics;
        for (uint32_t n = 0; n <= kTabulatedSize; ++n) {
            for (uint32_t j = 0; j <= n; ++j) {
                t.row[n][j] = std::exp(statistics.LogBinomial(n, j));
            }
        }
        return t;
    }();
    return table;
}

// Returns -1, 0 or 1 for qsort rather than a difference, which would be truncated when converted
// to int.
int CompareDoubles(const void* first, const void* second) {
    const double a = *static_cast<const double*>(first);
    const double b = *static_cast<const double*>(second);
    if (a == b) {
        return 0;
    }
    return a > b ? 1 : -1;
}

}  // namespace

double zav::statistics::NormalCdf(double z) {
    if (z > kNormalClamp) {
        z = kNormalClamp;
    } else if (z < -kNormalClamp) {
        z = -kNormalClamp;
    }
    // Since s * z equals |z|, q is the upper tail of |z|; the last line returns 1 - q for z >= 0
    // and q for z < 0.
    const double s = (z >= 0.0) ? 1.0 : -1.0;
    const double t = 1.0 + kAsP * s * z;
    const double r = kAsB1 + (kAsB2 * std::pow(t, 3) + kAsB3 * std::pow(t, 2) + kAsB4 * t + kAsB5) /
                                 std::pow(t, 4);
    const double q = r / (std::exp(z * z / 2.0) * kShortSqrtTwoPi * t);
    return s * (0.5 - q) + 0.5;
}

double CStatistics::InverseNormalCdf(double p) const {
    // This also catches p = 0 and negative p, for which the logarithm below would be infinite or
    // undefined.
    if (p <= kInverseCutOff) {
        return -kInverseAtCutOff;
    }
    // p = 1 has no finite quantile; mirror the lower cut-off rather than return a NaN.
    if (p >= 1.0) {
        return kInverseAtCutOff;
    }
    // y is the smaller tail, and the sign is restored at the end. Example: p = 0.975 gives y =
    // 0.025 and t = sqrt(ln 1600), about 2.716.
    const double y = (p < 0.5) ? p : 1.0 - p;
    const double t = std::sqrt(std::log(1.0 / (y * y)));
    const double num =
        (((kOdehA[4] * t + kOdehA[3]) * t + kOdehA[2]) * t + kOdehA[1]) * t + kOdehA[0];
    const double den =
        (((kOdehB[4] * t + kOdehB[3]) * t + kOdehB[2]) * t + kOdehB[1]) * t + kOdehB[0];
    const double x = t + num / den;
    return (p < 0.5) ? -x : x;
}

double CStatistics::LogFactorial(double x) const {
    const double a = x + 1.0;
    // a <= 1 means x <= 0, so 0! gives ln 1 = 0 and negative x also gives 0.
    if (a <= 1.0) {
        return 0.0;
    }
    return CGamma().LogGamma(a);
}

double CStatistics::LogBinomial(double n, double k) const {
    // Example: n = 4 and k = 2 give ln 24 - ln 2 - ln 2 = ln 6.
    if (k == 0.0) {
        return 0.0;
    }
    return LogFactorial(n) - LogFactorial(k) - LogFactorial(n - k);
}

double CStatistics::KolmogorovSmirnovCdf(uint32_t n, double x) const {
    const double dn = n;
    // sqrt(n) * D+ lies within [0, sqrt(n)], so the distribution is 0 below that range and 1 above
    // it.
    if (x <= 0.0) {
        return 0.0;
    }
    if (x >= std::sqrt(dn)) {
        return 1.0;
    }
    const double t = x / std::sqrt(dn);
    const double m = std::floor(dn - dn * t);
    // For sizes above 32, each binomial coefficient is computed from log factorials instead of the
    // table.
    const double* const binomials = n <= kTabulatedSize ? BinomialTable().row[n] : nullptr;
    double sum = 0.0;
    for (double j = 0.0; j <= m; j = j + 1.0) {
        const double binomial = binomials != nullptr ? binomials[static_cast<std::size_t>(j)]
                                                     : std::exp(LogBinomial(dn, j));
        sum = sum + binomial * std::pow(t + j / dn, j - 1.0) * std::pow(1.0 - t - j / dn, dn - j);
    }
    // Example: for n = 1, m = floor(1 - t) = 0, so the sum is (1 - t) / t and the result is t,
    // which equals x.
    return 1.0 - t * sum;
}

void CStatistics::KolmogorovSmirnovTest(double& ksPlus, double& ksMinus, const double* values,
                                        uint32_t n) const {
    if (n == 0) {
        ksPlus = 0.0;
        ksMinus = 0.0;
        return;
    }
    // Sorting a copy leaves the caller's array as it is.
    std::vector<double> sorted(values, values + n);
    std::qsort(sorted.data(), sorted.size(), sizeof(double), CompareDoubles);
    const double dn = n;
    double dPlus = 1.0 / dn - sorted[0];
    double dMin = dPlus;
    // The i = 1 term initializes both extremes, so the loop starts at 2.
    for (uint32_t i = 2; i <= n; ++i) {
        const double d = i / dn - sorted[i - 1];
        if (d > dPlus) {
            dPlus = d;
        }
        if (d < dMin) {
            dMin = d;
        }
    }
    // D- is the largest value of x(i) - (i - 1) / n. Example: for {0.1, 0.7}, d is 0.4 and then
    // 0.3, so dPlus = 0.4 and dMinus = 0.5 - 0.3 = 0.2.
    const double dMinus = 1.0 / dn - dMin;
    ksPlus = KolmogorovSmirnovCdf(n, std::sqrt(dn) * dPlus);
    ksMinus = KolmogorovSmirnovCdf(n, std::sqrt(dn) * dMinus);
}
