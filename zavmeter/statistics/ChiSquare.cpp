#include "zavmeter/statistics/ChiSquare.h"

#include <algorithm>
#include <cassert>

CChiSquare::CChiSquare(int n, const double* probabilities, bool cumulative, const double* bounds,
                       bool descending)
    : m_nBins(n),
      m_pBounds(bounds, bounds + n),
      m_bDescending(descending),
      m_pExpected(probabilities, probabilities + n),
      m_pCounts(static_cast<size_t>(n), 0.0) {
    assert(n >= 2 && "a chi-square test needs at least two bins");
    assert(
        std::is_sorted(m_pBounds.begin(), m_pBounds.end(),
                       [descending](double a, double b) { return descending ? a > b : a < b; }) &&
        "bin bounds are sorted");
    if (cumulative) {
        for (int i = n - 1; i >= 1; --i) {
            m_pExpected[i] = probabilities[i] - probabilities[i - 1];
        }
    }
    Reset();
}

namespace {

// The number of leading bounds[0 .. n) for which `refuses` holds, given that it holds for a
// leading run of them and for none after (n >= 1). Bisection with a conditional move in
// place of a branch, which would be mispredicted half the time.
template <class Refuses>
std::size_t LeadingRefusals(const double* bounds, std::size_t n, Refuses refuses) {
    const double* base = bounds;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = refuses(base[half]) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - bounds) + (refuses(*base) ? 1 : 0);
}

}  // namespace

void CChiSquare::Add(double x) {
    // The first bin from bin 0 that admits x: for ascending upper bounds the first with
    // x <= bound, for descending lower bounds the first with bound <= x. The bounds are
    // sorted, so the bins before it are exactly the leading ones that refuse x, and their
    // number is found by bisection with the result of a scan from bin 0 (a NaN, refused by
    // no bound, goes into bin 0 either way). The last bin takes every value: the tables end
    // with a bound that admits all, and no value can run past the table.
    const auto last = static_cast<std::size_t>(m_nBins - 1);
    const std::size_t bin = LeadingRefusals(m_pBounds.data(), last,
                                            [this, x](double bound) { return Refuses(bound, x); });
    m_pCounts[bin] = m_pCounts[bin] + 1.0;
    m_dirty = true;
}

void CChiSquare::AddEach(std::span<const std::unique_ptr<CChiSquare>> accumulators,
                         std::span<const double> values) {
    assert(accumulators.size() <= kMaxSideBySide && values.size() == accumulators.size());
    if (accumulators.empty()) {
        return;
    }
    // The bisection of Add, one step for every accumulator at a time: the steps of different
    // accumulators do not wait on each other.
    const std::size_t count = accumulators.size();
    const double* base[kMaxSideBySide];
    for (std::size_t i = 0; i < count; ++i) {
        assert(accumulators[i]->m_nBins == accumulators[0]->m_nBins && "one number of bins");
        base[i] = accumulators[i]->m_pBounds.data();
    }
    auto n = static_cast<std::size_t>(accumulators[0]->m_nBins - 1);
    while (n > 1) {
        const std::size_t half = n / 2;
        for (std::size_t i = 0; i < count; ++i) {
            base[i] = accumulators[i]->Refuses(base[i][half], values[i]) ? base[i] + half : base[i];
        }
        n -= half;
    }
    for (std::size_t i = 0; i < count; ++i) {
        CChiSquare& chi = *accumulators[i];
        const auto bin = static_cast<std::size_t>(base[i] - chi.m_pBounds.data()) +
                         (chi.Refuses(*base[i], values[i]) ? 1 : 0);
        chi.m_pCounts[bin] = chi.m_pCounts[bin] + 1.0;
        chi.m_dirty = true;
    }
}

void CChiSquare::ComputeStatistic() {
    double total = 0.0;
    double s = 0.0;
    for (int i = 0; i < m_nBins; ++i) {
        total = total + m_pCounts[i];
        s = s + m_pCounts[i] * m_pCounts[i] / m_pExpected[i];
    }
    m_statistic = s / total - total;
}

bool CChiSquare::UpdateStatistic() {
    if (m_dirty) {
        ComputeStatistic();
        m_dirty = false;
    }
    return std::any_of(m_pCounts.begin(), m_pCounts.end(), [](double c) { return c != 0.0; });
}

double CChiSquare::PValue() {
    // Nothing counted: 0 / 0 has no statistic. The tests never ask then (they show their
    // preset 0.5 until the first block); answer with the same neutral value.
    if (!UpdateStatistic()) {
        return 0.5;
    }
    return m_gamma.ChiSquareTail(m_nBins - 1, m_statistic);
}

void CChiSquare::PValues(std::span<const std::unique_ptr<CChiSquare>> accumulators,
                         std::span<double> pValues) {
    assert(accumulators.size() <= CGamma::kMaxTails && pValues.size() == accumulators.size());
    double statistics[CGamma::kMaxTails];
    std::size_t counted[CGamma::kMaxTails];
    std::size_t n = 0;
    for (std::size_t i = 0; i < accumulators.size(); ++i) {
        CChiSquare& chiSquare = *accumulators[i];
        assert(chiSquare.m_nBins == accumulators[0]->m_nBins && "one number of bins for all");
        if (chiSquare.UpdateStatistic()) {
            statistics[n] = chiSquare.m_statistic;
            counted[n++] = i;
        } else {
            pValues[i] = 0.5;
        }
    }
    if (n == 0) {
        return;
    }
    double tails[CGamma::kMaxTails];
    accumulators[0]->m_gamma.ChiSquareTails(accumulators[0]->m_nBins - 1, {statistics, n},
                                            {tails, n});
    for (std::size_t j = 0; j < n; ++j) {
        pValues[counted[j]] = tails[j];
    }
}

void CChiSquare::Reset() {
    m_dirty = true;
    std::fill(m_pCounts.begin(), m_pCounts.end(), 0.0);
}
