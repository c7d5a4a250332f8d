#pragma once

#include <cstddef>
#include <span>

//! Log-gamma, the regularized lower incomplete gamma function and the chi-square tail.
//! Every evaluation has a fixed number of steps, so a call costs the same for any argument.
class CGamma {
  public:
    CGamma() = default;
    CGamma(const CGamma&) = default;
    CGamma& operator=(const CGamma&) = default;
    virtual ~CGamma() = default;

    //! ln Gamma(a) for a > 0 (Lanczos, six coefficients).
    double LogGamma(double a) const;
    //! P(a, x) by its power series, exactly 31 terms after the first.
    double LowerGammaBySeries(double a, double x) const;
    //! P(a, x) as 1 - Q(a, x), Q by 30 steps of the modified Lentz continued fraction.
    double LowerGammaByFraction(double a, double x) const;
    //! Probability that a chi-square variable with df degrees of freedom is at least chi2.
    double ChiSquareTail(double df, double chi2) const;
    //! ChiSquareTail(df, chi2[i]) into tails[i] for up to kMaxTails statistics, with the
    //! same results to the last bit. The evaluations are independent; done side by side,
    //! their long chains of divisions overlap instead of following one another.
    void ChiSquareTails(double df, std::span<const double> chi2, std::span<double> tails) const;

    static constexpr std::size_t kMaxTails = 64;

  private:
    //! P(a, x[j]) by the series for every j, with g = LogGamma(a).
    void LowerGammasBySeries(double a, double g, std::span<const double> x,
                             std::span<double> p) const;
    //! P(a, x[j]) by the continued fraction for every j, with g = LogGamma(a).
    void LowerGammasByFraction(double a, double g, std::span<const double> x,
                               std::span<double> p) const;
};
