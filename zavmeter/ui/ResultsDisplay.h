#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Gamma.h"
#include "Statistics.h"

class CTestEngine;

//! Turns the engine's results into the figures of the meter page and the texts of the test
//! log: probabilities, the meta Kolmogorov-Smirnov reductions, the failure rules with their
//! persistent flags, and the meter. Read the engine only while no test group runs.
class CResultsDisplay {
  public:
    static constexpr int kWatched = 36;
    static constexpr int kOrders = 32;

    //! Start of a run: clears the failure flags and the last meter value.
    void StartRun();
    //! The figures of one refresh without their texts: watched values, the two
    //! Kolmogorov-Smirnov reductions, the failure rules and the meter.
    void Evaluate(const CTestEngine& engine);
    //! The texts of the page and the log from the last Evaluate; `now` and the engine's
    //! start time give the elapsed time.
    void Format(const CTestEngine& engine, int64_t now);
    //! A whole refresh: Evaluate, then Format.
    void Refresh(const CTestEngine& engine, int64_t now);

    //! The 53 lines of the test log, each ended by "\n", from the last Format.
    std::string LogText(const std::string& serial, int64_t tStart, int64_t now) const;
    //! The bound elements of the page: element id and text ("fACTable" is HTML).
    std::vector<std::pair<std::string_view, const std::string*>> BoundElements() const;

    bool IsFrozen() const;
    //! The meter as shown: the live value, or the value it froze at.
    double MeterShown() const { return IsFrozen() ? m_dLastMeter : m_dMeter; }

    // Figures of the last Evaluate.
    double m_watchedP[kWatched + 1] = {};
    double m_watchedZ[kWatched] = {};
    uint8_t m_failFlags[kWatched] = {};
    double m_dLastMeter = 0.0;
    double m_dMeter = 0.0;        // meter value of the last Evaluate while not frozen
    float m_fSliderTop = 333.0f;  // style top of "TSlider", pixels
    double m_dShareOfOnes = 0.5;  // "fBVal": 0.5 while no block is done
    double m_dBiasP = 0.5;
    double m_dAcP[kOrders] = {};
    double m_dEntropyP = 0.5;
    double m_dSerialP = 0.5;  // pS, chi-square tail of the serial statistic
    double m_dSerialZ = 0.0;  // zS, its normal score
    double m_dOqsoP = 0.5;
    double m_dKsPlus = 0.5;  // meta Kolmogorov-Smirnov over the five meta p-values
    double m_dKsMinus = 0.5;

    // Page texts.
    std::string m_strBitsTested, m_strTimeElapsed, m_strThroughput, m_strBitsTestedP;
    std::string m_strBVal, m_strBiasZ, m_strBiasP, m_strBiasMP, m_strACTable;
    std::string m_strEVal, m_strEntropyZ, m_strEntropyP, m_strEntropyMP;
    std::string m_strSerialZ, m_strSerialP, m_strSerialMP;
    std::string m_strOQSOZ, m_strOQSOP, m_strOQSOMP, m_strKP, m_strKM, m_strMeter;
    std::string m_strACCell[kOrders];

    // Log texts, six decimals.
    std::string m_strLogBias, m_strLogBiasMeta, m_strLogEntropy, m_strLogEntropyMeta;
    std::string m_strLogSerial, m_strLogSerialMeta, m_strLogOqso, m_strLogOqsoMeta;
    std::string m_strLogAC[kOrders], m_strLogACMeta[kOrders];
    std::string m_strLogACMetaKsMinus, m_strLogMetaKsPlus, m_strLogMetaKsMinus;

  private:
    void ApplyFailureRules();
    void MoveMeter(double blocks);
    void FormatRunFigures(const CTestEngine& engine, int64_t now);
    void FormatTests(const CTestEngine& engine);
    std::string AutoCorrelationTable(const CTestEngine& engine) const;

    CGamma m_gamma;
    CStatistics m_stats;
};
