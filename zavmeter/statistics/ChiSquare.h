#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "zavmeter/statistics/Gamma.h"

//! Binned chi-square accumulator: the meta test over one number per finished block.
class CChiSquare {
  public:
    //! Copies n probabilities (per bin, or cumulative when `cumulative`) and n bin bounds
    //! (ascending upper bounds, or descending lower bounds when `descending`).
    CChiSquare(int n, const double* probabilities, bool cumulative, const double* bounds,
               bool descending);

    //! Counts x into the first bin that admits it; a value equal to a bound goes to that
    //! bound's bin. A value beyond the last bound is counted in the last bin.
    void Add(double x);
    //! Add of values[i] to accumulators[i] for each i, with the same results; the accumulators
    //! have the same number of bins (their bounds may differ). The searches run side by side,
    //! which is faster than one after the other.
    static void AddEach(std::span<const std::unique_ptr<CChiSquare>> accumulators,
                        std::span<const double> values);
    //! Upper-tail chi-square probability (n - 1 degrees of freedom) of the counts.
    //! With nothing counted yet there is no statistic; the neutral 0.5 is returned.
    double PValue();
    //! PValue of each accumulator into pValues, with the same results; the accumulators
    //! have the same number of bins. Computed side by side, which is faster than one by one.
    static void PValues(std::span<const std::unique_ptr<CChiSquare>> accumulators,
                        std::span<double> pValues);
    //! Clears all counts.
    void Reset();
    //! Recomputes m_statistic from the counts in one pass.
    void ComputeStatistic();

    int Bins() const { return m_nBins; }
    double Count(int bin) const { return m_pCounts[static_cast<std::size_t>(bin)]; }
    double Expected(int bin) const { return m_pExpected[static_cast<std::size_t>(bin)]; }
    double Statistic() const { return m_statistic; }

    //! The most accumulators that AddEach takes at once.
    static constexpr std::size_t kMaxSideBySide = 64;

  private:
    //! Whether the bound refuses x: x lies beyond it, for this table's direction.
    bool Refuses(double bound, double x) const { return m_bDescending ? bound > x : x > bound; }
    //! Brings m_statistic up to date; false when nothing has been counted.
    bool UpdateStatistic();

    double m_statistic = 0.0;
    bool m_dirty = true;
    int m_nBins;
    std::vector<double> m_pBounds;
    bool m_bDescending;
    std::vector<double> m_pExpected;
    CGamma m_gamma;
    std::vector<double> m_pCounts;
};
