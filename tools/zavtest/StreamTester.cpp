#include "StreamTester.h"

#include <ctime>
#include <nlohmann/json.hpp>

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
    m_nBytesTested += kChunkBytes;
    m_display.Evaluate(m_engine);
}

std::string CStreamTester::LogText(int64_t now) {
    m_display.Format(m_engine, now);
    return m_display.LogText(m_engine.m_strDeviceId, m_engine.m_tStart, now);
}

namespace {

// nlohmann's dump prints the shortest text that reads back as the same double, and null
// for a value that is not finite (JSON has neither NaN nor infinity).
nlohmann::ordered_json Array(const double* values, int n) {
    auto array = nlohmann::ordered_json::array();
    for (int i = 0; i < n; ++i) {
        array.push_back(values[i]);
    }
    return array;
}

}  // namespace

std::string CStreamTester::JsonText(int64_t now) {
    m_display.Format(m_engine, now);
    const CResultsDisplay& d = m_display;
    const CBias& bias = m_engine.m_bias;
    const CAutoCorrelation& ac = bias.m_autoCorrelation;
    nlohmann::ordered_json j;
    j["bytes_tested"] = m_nBytesTested;
    j["bias"] = {{"z", bias.m_z},
                 {"metaP", bias.m_metaP},
                 {"blocks", bias.m_blocks},
                 {"p1", d.m_dShareOfOnes},
                 {"p", d.m_dBiasP}};
    j["autocorrelation"] = {{"z", Array(ac.m_z, CAutoCorrelation::kOrders)},
                            {"metaP", Array(ac.m_metaP, CAutoCorrelation::kOrders)},
                            {"p", Array(d.m_dAcP, CAutoCorrelation::kOrders)}};
    const CSerial& serial = m_engine.m_serial;
    j["serial"] = {{"statistic", serial.m_statistic},
                   {"metaP", serial.m_metaP},
                   {"blocks", serial.m_blocks},
                   {"p", d.m_dSerialP},
                   {"z", d.m_dSerialZ}};
    const COQSO& oqso = m_engine.m_oqso;
    j["oqso"] = {
        {"z", oqso.m_z}, {"metaP", oqso.m_metaP}, {"blocks", oqso.m_blocks}, {"p", d.m_dOqsoP}};
    const CEntropy& entropy = m_engine.m_entropy;
    j["entropy"] = {{"meanEntropy", entropy.m_meanEntropy},
                    {"z", entropy.m_z},
                    {"metaP", entropy.m_metaP},
                    {"blocks", entropy.m_blocks},
                    {"p", d.m_dEntropyP}};
    j["ks"] = {{"ac_ks_minus", d.m_watchedP[36]},
               {"meta_ks_plus", d.m_dKsPlus},
               {"meta_ks_minus", d.m_dKsMinus}};
    auto flags = nlohmann::ordered_json::array();
    for (const uint8_t f : d.m_failFlags) {
        flags.push_back(static_cast<int>(f));
    }
    j["meter"] = {{"value", d.MeterShown()}, {"frozen", d.IsFrozen()}, {"fail_flags", flags}};
    return j.dump() + "\n";
}
