#include "ChiSquare.h"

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
    if (cumulative) {
        for (int i = n - 1; i >= 1; --i) {
            m_pExpected[i] = probabilities[i] - probabilities[i - 1];
        }
    }
    Reset();
}

void CChiSquare::Add(double x) {
    // First match from bin 0. The tables end with a bound that admits every value; the
    // search still stops at the last bin so that no value can run past the table.
    const int last = m_nBins - 1;
    int i = 0;
    if (m_bDescending) {
        while (i < last && m_pBounds[i] > x) {
            ++i;
        }
    } else {
        while (i < last && x > m_pBounds[i]) {
            ++i;
        }
    }
    m_pCounts[i] = m_pCounts[i] + 1.0;
    m_dirty = true;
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

double CChiSquare::PValue() {
    if (m_dirty) {
        ComputeStatistic();
        m_dirty = false;
    }
    // Nothing counted: 0 / 0 has no statistic. The tests never ask then (they show their
    // preset 0.5 until the first block); answer with the same neutral value.
    if (std::all_of(m_pCounts.begin(), m_pCounts.end(), [](double c) { return c == 0.0; })) {
        return 0.5;
    }
    return m_gamma.ChiSquareTail(m_nBins - 1, m_statistic);
}

void CChiSquare::Reset() {
    m_dirty = true;
    std::fill(m_pCounts.begin(), m_pCounts.end(), 0.0);
}
