#pragma once

#include <array>
#include <cstdint>

#include "zavmeter/statistics/Gamma.h"
#include "zavmeter/statistics/Statistics.h"
#include "zavmeter/statistics/TestGroups.h"

class CTestEngine;

//! The verdict on a run's results: the probabilities of the tests, the two meta
//! Kolmogorov-Smirnov reductions, the failure rules with their persistent flags, and the
//! meter. Read the engine only while no test group runs.
class CTestVerdict {
  public:
    using ETest = zav::statistics::ETest;
    static constexpr int kOrders = zav::statistics::kOrders;
    //! Watched entries: the autocorrelation's orders, then one for each test.
    static constexpr int kWatched = kOrders + static_cast<int>(zav::statistics::kTestCount);
    //! The entry of m_watchedP after the watched ones: the KS minus of the autocorrelation's
    //! meta p-values, which joins the tests' meta p-values in the meta test without being
    //! watched itself.
    static constexpr int kAcKsMinusEntry = kWatched;
    //! The first entry that the meta Kolmogorov-Smirnov test reads: the tests' meta p-values
    //! and the autocorrelation's KS minus follow from there.
    static constexpr int kFirstTestEntry = kOrders;

    //! A test's watched entry.
    static constexpr int WatchedEntry(ETest test) {
        return kFirstTestEntry + static_cast<int>(test);
    }

    //! Start of a run: clears the failure flags and the last meter value.
    void StartRun();
    //! The figures of one refresh: watched values, the two Kolmogorov-Smirnov reductions,
    //! the failure rules and the meter.
    void Evaluate(const CTestEngine& engine);

    bool IsFrozen() const;
    //! The meter as shown: the live value, or the value it froze at.
    double MeterShown() const { return IsFrozen() ? m_dLastMeter : m_dMeter; }

    //! A test's z-score, probability and meta p-value of the last Evaluate.
    double Z(ETest test) const { return m_watchedZ[WatchedEntry(test)]; }
    double P(ETest test) const { return m_dP[static_cast<int>(test)]; }
    double MetaP(ETest test) const { return m_watchedP[WatchedEntry(test)]; }

    // Figures of the last Evaluate.
    double m_watchedP[kWatched + 1] = {};
    double m_watchedZ[kWatched] = {};
    uint8_t m_failFlags[kWatched] = {};
    double m_dLastMeter = 0.0;
    double m_dMeter = 0.0;        // meter value of the last Evaluate while not frozen
    double m_dShareOfOnes = 0.5;  // 0.5 while no block is done
    //! Each test's probability, by ETest: NormalCdf of its z-score, or for the serial test
    //! the chi-square tail pS of its statistic (whose normal score is its z-score).
    std::array<double, zav::statistics::kTestCount> m_dP = [] {
        std::array<double, zav::statistics::kTestCount> p{};
        p.fill(0.5);
        return p;
    }();
    double m_dAcP[kOrders] = {};
    // The meta Kolmogorov-Smirnov test over the tests' meta p-values and the
    // autocorrelation's KS minus: its plus and minus results.
    double m_dKsPlus = 0.5;
    double m_dKsMinus = 0.5;

  private:
    struct SScore {
        double z;
        double p;
        double metaP;
    };
    SScore Score(ETest test, const CTestEngine& engine) const;
    void ApplyFailureRules();
    void MoveMeter(double blocks);

    CGamma m_gamma;
    CStatistics m_stats;
};
