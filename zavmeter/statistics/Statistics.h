#pragma once

#include <cstdint>

namespace zav::statistics {

//! Phi(z), the standard normal distribution function (Abramowitz-Stegun 26.2.17).
//! NormalCdf(0) is 0.5000000005984135: the approximation, not a rounding, makes it so.
double NormalCdf(double z);

}  // namespace zav::statistics

//! Inverse normal, factorials, binomials and the one-sided Kolmogorov-Smirnov test.
class CStatistics {
  public:
    //! The z with Phi(z) = p (Odeh-Evans); -8.2 for p <= 2^-52 and +8.2 for p >= 1.
    double InverseNormalCdf(double p) const;
    //! ln Gamma(x + 1); 0 for x <= 0.
    double LogFactorial(double x) const;
    //! ln of the binomial coefficient n over k; 0 for k == 0.
    double LogBinomial(double n, double k) const;
    //! P(sqrt(n) * D+ < x) for n uniform values (Birnbaum-Tingey).
    double KolmogorovSmirnovCdf(uint32_t n, double x) const;
    //! The distribution-function values of sqrt(n) D+ and sqrt(n) D- of n values in [0, 1].
    //! The caller's array is left as it is.
    void KolmogorovSmirnovTest(double& ksPlus, double& ksMinus, const double* values,
                               uint32_t n) const;
};
