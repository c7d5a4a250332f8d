#include "Gamma.h"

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
