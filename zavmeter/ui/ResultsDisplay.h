#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zavmeter/statistics/TestGroups.h"
#include "zavmeter/verdict/TestVerdict.h"

class CTestEngine;

//! Turns the engine's results and their verdict into the figures of the meter page and the
//! texts of the test log. Read the engine only while no test group runs.
class CResultsDisplay {
  public:
    using ETest = zav::statistics::ETest;
    static constexpr int kOrders = CTestVerdict::kOrders;

    //! Start of a run: clears the failure flags and the last meter value.
    void StartRun() { m_verdict.StartRun(); }
    //! The figures of one refresh without their texts: the verdict, and the slider's place.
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

    const CTestVerdict& Verdict() const { return m_verdict; }
    bool IsFrozen() const { return m_verdict.IsFrozen(); }
    //! The meter as shown: the live value, or the value it froze at.
    double MeterShown() const { return m_verdict.MeterShown(); }

    //! The texts of one test: on the page its own value ("fBVal", "fEVal"; empty for a test
    //! without one), z-score, probability and meta p-value; in the log the probability and
    //! the meta p-value, six decimals.
    struct STestTexts {
        std::string value, z, p, metaP;
        std::string logP, logMetaP;
    };
    const STestTexts& Texts(ETest test) const { return m_tests[static_cast<int>(test)]; }

    float m_fSliderTop = 333.0f;  // style top of "TSlider", pixels

    // Page texts.
    std::string m_strBitsTested, m_strTimeElapsed, m_strThroughput, m_strBitsTestedP;
    std::string m_strACTable, m_strKP, m_strKM, m_strMeter;
    std::string m_strACCell[kOrders];

    // Log texts, six decimals.
    std::string m_strLogAC[kOrders], m_strLogACMeta[kOrders];
    std::string m_strLogACMetaKsMinus, m_strLogMetaKsPlus, m_strLogMetaKsMinus;

  private:
    void FormatRunFigures(const CTestEngine& engine, int64_t now);
    void FormatTests(const CTestEngine& engine);
    std::string ValueText(ETest test, const CTestEngine& engine) const;
    std::string AutoCorrelationTable() const;

    CTestVerdict m_verdict;
    STestTexts m_tests[zav::statistics::kTestCount];
};
