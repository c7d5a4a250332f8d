#include "zavmeter/statistics/Gamma.h"

#include <cassert>
#include <cmath>

namespace {

constexpr double kLanczos[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                                -1.231739572450155, 0.001208650973866179, -5.395239384953e-06};
constexpr double kLanczosStart = 1.000000000190015;
constexpr double kLanczosSqrtTwoPi = 2.506628274631;
constexpr double kLanczosShift = 5.5;
constexpr int kSeriesTerms = 31;
constexpr int kFractionSteps = 30;

}  // namespace

double CGamma::LogGamma(double a) const {
    double tmp = a + kLanczosShift;
    tmp = tmp - (a + 0.5) * std::log(tmp);
    double ser = kLanczosStart;
    double y = a;
    for (const double c : kLanczos) {
        y = y + 1.0;
        ser = ser + c / y;
    }
    return std::log(kLanczosSqrtTwoPi * ser / a) - tmp;
}

double CGamma::LowerGammaBySeries(double a, double x) const {
    if (x == 0.0) {
        return 0.0;
    }
    const double g = LogGamma(a);
    double ap = a;
    double del = 1.0 / a;
    double sum = del;
    // A fixed number of terms, with no convergence test, keeps every result reproducible.
    for (int n = 0; n < kSeriesTerms; ++n) {
        ap = ap + 1.0;
        del = del * x / ap;
        sum = sum + del;
    }
    return sum * std::exp(a * std::log(x) - x - g);
}

double CGamma::LowerGammaByFraction(double a, double x) const {
    const double fpmin = 1.0 / std::pow(10.0, 30);
    const double g = LogGamma(a);
    double b = x + 1.0 - a;
    double c = 1.0 / fpmin;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= kFractionSteps; ++i) {
        const double an = -i * (i - a);
        b = b + 2.0;
        d = an * d + b;
        if (std::fabs(d) < fpmin) {
            d = fpmin;
        }
        c = b + an / c;
        if (std::fabs(c) < fpmin) {
            c = fpmin;
        }
        d = 1.0 / d;
        h = h * d * c;
    }
    return 1.0 - std::exp(a * std::log(x) - x - g) * h;
}

double CGamma::ChiSquareTail(double df, double chi2) const {
    const double a = df / 2.0;
    const double x = chi2 / 2.0;
    // The switch sits at x = a (not a + 1): this is where the published tails come from.
    const double p = (a >= x) ? LowerGammaBySeries(a, x) : LowerGammaByFraction(a, x);
    return 1.0 - p;
}

// The batched evaluations below repeat the steps of the functions above operation for
// operation (the same sums, products and quotients in the same order, and the same library
// calls), lane by lane, so that every lane rounds exactly as a single evaluation does.

void CGamma::LowerGammasBySeries(double a, double g, std::span<const double> x,
                                 std::span<double> p) const {
    const std::size_t n = x.size();
    double del[kMaxTails];
    double sum[kMaxTails];
    for (std::size_t j = 0; j < n; ++j) {
        del[j] = 1.0 / a;
        sum[j] = del[j];
    }
    double ap = a;
    for (int term = 0; term < kSeriesTerms; ++term) {
        ap = ap + 1.0;
        for (std::size_t j = 0; j < n; ++j) {
            del[j] = del[j] * x[j] / ap;
            sum[j] = sum[j] + del[j];
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        p[j] = x[j] == 0.0 ? 0.0 : sum[j] * std::exp(a * std::log(x[j]) - x[j] - g);
    }
}

void CGamma::LowerGammasByFraction(double a, double g, std::span<const double> x,
                                   std::span<double> p) const {
    const std::size_t n = x.size();
    const double fpmin = 1.0 / std::pow(10.0, 30);
    double b[kMaxTails];
    double c[kMaxTails];
    double d[kMaxTails];
    double h[kMaxTails];
    for (std::size_t j = 0; j < n; ++j) {
        b[j] = x[j] + 1.0 - a;
        c[j] = 1.0 / fpmin;
        d[j] = 1.0 / b[j];
        h[j] = d[j];
    }
    for (int i = 1; i <= kFractionSteps; ++i) {
        const double an = -i * (i - a);
        for (std::size_t j = 0; j < n; ++j) {
            b[j] = b[j] + 2.0;
            // The clamps as selections, not branches, so that the lanes can go in vectors.
            const double dj = an * d[j] + b[j];
            const double cj = b[j] + an / c[j];
            c[j] = std::fabs(cj) < fpmin ? fpmin : cj;
            d[j] = 1.0 / (std::fabs(dj) < fpmin ? fpmin : dj);
            h[j] = h[j] * d[j] * c[j];
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        p[j] = 1.0 - std::exp(a * std::log(x[j]) - x[j] - g) * h[j];
    }
}

void CGamma::ChiSquareTails(double df, std::span<const double> chi2,
                            std::span<double> tails) const {
    const std::size_t n = chi2.size();
    assert(n <= kMaxTails && tails.size() == n && "one tail per statistic, at most kMaxTails");
    const double a = df / 2.0;
    // Sorted into the two evaluations by the switch of ChiSquareTail; LogGamma(a) is the
    // same for all.
    double series[kMaxTails];
    double fraction[kMaxTails];
    std::size_t seriesLane[kMaxTails];
    std::size_t fractionLane[kMaxTails];
    std::size_t ns = 0;
    std::size_t nf = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = chi2[i] / 2.0;
        if (a >= x) {
            seriesLane[ns] = i;
            series[ns++] = x;
        } else {
            fractionLane[nf] = i;
            fraction[nf++] = x;
        }
    }
    const double g = LogGamma(a);
    double p[kMaxTails];
    LowerGammasBySeries(a, g, {series, ns}, {p, ns});
    for (std::size_t j = 0; j < ns; ++j) {
        tails[seriesLane[j]] = 1.0 - p[j];
    }
    LowerGammasByFraction(a, g, {fraction, nf}, {p, nf});
    for (std::size_t j = 0; j < nf; ++j) {
        tails[fractionLane[j]] = 1.0 - p[j];
    }
}
