/*
 * Runs the meter's CTestEngine and CResultsDisplay over a stream. The constructor resets the
 * engine and tags the run with the source name and start time. Each TestChunk runs one block of
 * kChunkWords words and evaluates the display again. LogText and JsonText both call Format before
 * reading the display, so log and JSON show the state at `now`. JsonText writes the tests in the
 * order of each kTests row's jsonPlace, then the KS figures and the meter.
 */
#include "tools/zavtest/StreamTester.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "zavmeter/statistics/TestGroups.h"

CStreamTester::CStreamTester(std::string source) {
    m_engine.ResetRun();
    m_engine.m_strDeviceId = std::move(source);
    m_engine.m_nGeneration = 4;
    m_engine.m_tStart = std::time(nullptr);
    m_display.StartRun();
    // The figures of an input too short for one chunk are those of a fresh run.
    m_display.Evaluate(m_engine);
}

void CStreamTester::TestChunk(const uint32_t* words) {
    m_engine.RunBlock(kChunkWords, words);
    // The count rises by 65536 per call whatever the words hold; callers must pass exactly
    // kChunkWords words, so a partial chunk is never counted.
    m_nBytesTested += kChunkBytes;
    // Evaluating after every chunk, not only at the end, lets the failure rules see each
    // intermediate state; a meter frozen by one chunk stays frozen after later ones.
    m_display.Evaluate(m_engine);
}

std::string CStreamTester::LogText(int64_t now) {
    m_display.Format(m_engine, now);
    return m_display.LogText(m_engine.m_strDeviceId, m_engine.m_tStart, now);
}

namespace {

using nlohmann::ordered_json;
using zav::statistics::ETest;

// nlohmann's dump prints the shortest text that reads back as the same double, and null
// for a value that is not finite (JSON has neither NaN nor infinity).
ordered_json Array(const double* values, int n) {
    auto array = ordered_json::array();
    for (int i = 0; i < n; ++i) {
        array.push_back(values[i]);
    }
    return array;
}

// One test's object: its results and their verdict figures.
ordered_json TestJson(ETest test, const CTestEngine& engine, const CTestVerdict& v) {
    switch (test) {
        case ETest::kBias: {
            const CBias& bias = engine.m_bias;
            return {{"z", bias.m_z},
                    {"metaP", bias.m_metaP},
                    {"blocks", bias.m_blocks},
                    {"p1", v.m_dShareOfOnes},
                    {"p", v.P(test)}};
        }
        case ETest::kEntropy: {
            const CEntropy& entropy = engine.m_entropy;
            return {{"meanEntropy", entropy.m_meanEntropy},
                    {"z", entropy.m_z},
                    {"metaP", entropy.m_metaP},
                    {"blocks", entropy.m_blocks},
                    {"p", v.P(test)}};
        }
        case ETest::kSerial: {
            const CSerial& serial = engine.m_serial;
            return {{"statistic", serial.m_statistic},
                    {"metaP", serial.m_metaP},
                    {"blocks", serial.m_blocks},
                    {"p", v.P(test)},
                    {"z", v.Z(test)}};
        }
        case ETest::kOqso: {
            const COQSO& oqso = engine.m_oqso;
            return {{"z", oqso.m_z},
                    {"metaP", oqso.m_metaP},
                    {"blocks", oqso.m_blocks},
                    {"p", v.P(test)}};
        }
    }
    // Reached only for a value outside the four cases, which leaves that key null.
    return {};
}

ordered_json AutoCorrelationJson(const CTestEngine& engine, const CTestVerdict& v) {
    const CAutoCorrelation& ac = engine.m_bias.m_autoCorrelation;
    return {{"z", Array(ac.m_z, CTestVerdict::kOrders)},
            {"metaP", Array(ac.m_metaP, CTestVerdict::kOrders)},
            {"p", Array(v.m_dAcP, CTestVerdict::kOrders)}};
}

}  // namespace

std::string CStreamTester::JsonText(int64_t now) {
    m_display.Format(m_engine, now);
    // The verdict is read after Format, so its p-values and meter match the same `now`.
    const CTestVerdict& v = m_display.Verdict();
    ordered_json j;
    j["bytes_tested"] = m_nBytesTested;
    // The outer loop over places and the inner scan of kTests insert keys by jsonPlace whatever
    // the table order, and ordered_json keeps that insertion order in the output; a row whose
    // place is outside 0 to kTestCount - 1 is never written.
    for (int place = 0; place < static_cast<int>(zav::statistics::kTestCount); ++place) {
        for (const zav::statistics::STestInfo& row : zav::statistics::kTests) {
            if (row.jsonPlace != place) {
                continue;
            }
            j[std::string(row.jsonKey)] = TestJson(row.test, m_engine, v);
            // The autocorrelation object goes directly after the test named as its owner, since
            // its figures belong to the bias test's results.
            if (row.test == zav::statistics::kAutoCorrelationTest) {
                j[std::string(zav::statistics::kAutoCorrelationJsonKey)] =
                    AutoCorrelationJson(m_engine, v);
            }
        }
    }
    // ac_ks_minus is taken from the verdict's watched p-values, while the two meta KS figures have
    // fields of their own.
    j["ks"] = {{"ac_ks_minus", v.m_watchedP[CTestVerdict::kAcKsMinusEntry]},
               {"meta_ks_plus", v.m_dKsPlus},
               {"meta_ks_minus", v.m_dKsMinus}};
    auto flags = ordered_json::array();
    for (const uint8_t f : v.m_failFlags) {
        // Each flag is stored as an int, so the array holds plain integers.
        flags.push_back(static_cast<int>(f));
    }
    j["meter"] = {{"value", v.MeterShown()}, {"frozen", v.IsFrozen()}, {"fail_flags", flags}};
    // dump without an indent gives one line, and the newline ends it.
    return j.dump() + "\n";
}
