#include "ResultsDisplay.h"

#include <algorithm>
#include <cmath>

#include "TestEngine.h"
#include "TextFormat.h"

namespace {

constexpr double kBlockBits = 65536.0;
constexpr double kZSet = 4.264897;    // |z| above this sets the z flag
constexpr double kZClear = 2.326348;  // |z| below this clears it
constexpr double kPSetLow = 0.00001;
constexpr double kPSetHigh = 0.99999;
constexpr double kPClearLow = 0.01;
constexpr double kPClearHigh = 0.99;
constexpr uint8_t kZFlag = 1;
constexpr uint8_t kPFlag = 2;
constexpr int kAcKsMinus = 36;  // entry of m_watchedP that holds the autocorrelation KS minus
constexpr float kSliderZeroTop = 333.0f;
constexpr float kSliderPixelsPerUnit = 6.0f;

}  // namespace

void CResultsDisplay::StartRun() {
    std::fill(std::begin(m_failFlags), std::end(m_failFlags), uint8_t{0});
    m_dLastMeter = 0.0;
}

void CResultsDisplay::Evaluate(const CTestEngine& engine) {
    const CBias& bias = engine.m_bias;
    const CAutoCorrelation& ac = bias.m_autoCorrelation;
    const double n = bias.m_blocks;

    m_dShareOfOnes = (n == 0.0) ? 0.5 : bias.m_z / (std::sqrt(n * kBlockBits) * 2.0) + 0.5;
    m_dBiasP = NormalCdf(bias.m_z);
    m_watchedP[32] = bias.m_metaP;
    m_watchedZ[32] = bias.m_z;

    for (int i = 0; i < kOrders; ++i) {
        m_dAcP[i] = NormalCdf(ac.m_z[i]);
        m_watchedP[i] = ac.m_metaP[i];
        m_watchedZ[i] = ac.m_z[i];
    }

    m_dEntropyP = NormalCdf(engine.m_entropy.m_z);
    m_watchedP[33] = engine.m_entropy.m_metaP;
    m_watchedZ[33] = engine.m_entropy.m_z;

    m_dSerialP = m_gamma.ChiSquareTail(128.0, engine.m_serial.m_statistic);
    m_dSerialZ = m_stats.InverseNormalCdf(m_dSerialP);
    m_watchedP[34] = engine.m_serial.m_metaP;
    m_watchedZ[34] = m_dSerialZ;

    m_dOqsoP = NormalCdf(engine.m_oqso.m_z);
    m_watchedP[35] = engine.m_oqso.m_metaP;
    m_watchedZ[35] = engine.m_oqso.m_z;

    // The 32 autocorrelation meta p-values reduced to one number, then the meta test over
    // the balance, entropy, serial and OQSO meta p-values and that number.
    double acKsPlus = 0.0;
    m_stats.KolmogorovSmirnovTest(acKsPlus, m_watchedP[kAcKsMinus], m_watchedP, kOrders);
    m_stats.KolmogorovSmirnovTest(m_dKsPlus, m_dKsMinus, m_watchedP + 32, 5);

    ApplyFailureRules();
    MoveMeter(n);
}

void CResultsDisplay::ApplyFailureRules() {
    // Between the set and the clear thresholds a flag keeps its state; a NaN compares false
    // everywhere and so changes nothing.
    for (int i = 0; i < kWatched; ++i) {
        const double z = std::fabs(m_watchedZ[i]);
        const double p = m_watchedP[i];
        uint8_t& flags = m_failFlags[i];
        if (z > kZSet) {
            flags |= kZFlag;
        }
        if (z < kZClear) {
            flags &= static_cast<uint8_t>(~kZFlag);
        }
        if (p < kPSetLow || p > kPSetHigh) {
            flags |= kPFlag;
        }
        if (kPClearLow < p && p < kPClearHigh) {
            flags &= static_cast<uint8_t>(~kPFlag);
        }
    }
}

bool CResultsDisplay::IsFrozen() const {
    return std::any_of(std::begin(m_failFlags), std::end(m_failFlags),
                       [](uint8_t f) { return f != 0; });
}

void CResultsDisplay::MoveMeter(double blocks) {
    if (IsFrozen()) {
        m_fSliderTop = kSliderZeroTop - static_cast<float>(m_dLastMeter) * kSliderPixelsPerUnit;
        return;
    }
    // log2 of a quarter of the bits tested. Before the first block there is nothing to take
    // the logarithm of: the meter stays at 0, the bottom of the scale.
    m_dMeter = (blocks > 0.0) ? std::log(16384.0 * blocks) / std::log(2.0) : 0.0;
    m_fSliderTop = kSliderZeroTop - static_cast<float>(m_dMeter) * kSliderPixelsPerUnit;
    m_dLastMeter = m_dMeter;
}

void CResultsDisplay::Format(const CTestEngine& engine, int64_t now) {
    FormatRunFigures(engine, now);
    FormatTests(engine);
    m_strMeter = IsFrozen() ? StrPrintf("%1.1f", m_dLastMeter) : StrPrintf("%1.1f+", m_dMeter);
}

void CResultsDisplay::Refresh(const CTestEngine& engine, int64_t now) {
    Evaluate(engine);
    Format(engine, now);
}

void CResultsDisplay::FormatRunFigures(const CTestEngine& engine, int64_t now) {
    m_strBitsTested = FormatEng(engine.m_bias.m_blocks * kBlockBits);
    const int64_t t = now - engine.m_tStart;
    const int64_t days = t / 86400;
    const auto hours = static_cast<int>(t / 3600 - 24 * days);
    const auto minutes = static_cast<int>(t / 60 - 60 * (t / 3600));
    const auto seconds = static_cast<int>(t - 60 * (t / 60));
    m_strTimeElapsed =
        StrPrintf("%02lld:%02i:%02i:%02i", static_cast<long long>(days), hours, minutes, seconds);
    m_strThroughput = FormatEng(engine.m_dThroughput);
    m_strBitsTestedP = StrPrintf("%02.1f %%", engine.m_dTestedFraction * 100.0);
}

void CResultsDisplay::FormatTests(const CTestEngine& engine) {
    const CBias& bias = engine.m_bias;
    m_strBVal =
        (bias.m_blocks == 0.0) ? "0.5000000000" : StrPrintf("p(1) = %1.10f", m_dShareOfOnes);
    m_strBiasZ = StrPrintf("%+1.2f", bias.m_z);
    m_strBiasP = StrPrintf("%1.3f", m_dBiasP);
    m_strLogBias = StrPrintf("%1.6f", m_dBiasP);
    m_strBiasMP = StrPrintf("%1.3f", bias.m_metaP);
    m_strLogBiasMeta = StrPrintf("%1.6f", bias.m_metaP);

    for (int i = 0; i < kOrders; ++i) {
        m_strACCell[i] = StrPrintf("%1.3f", m_dAcP[i]);
        m_strLogAC[i] = StrPrintf("%1.6f", m_dAcP[i]);
        m_strLogACMeta[i] = StrPrintf("%1.6f", bias.m_autoCorrelation.m_metaP[i]);
    }
    m_strACTable = AutoCorrelationTable(engine);

    const CEntropy& entropy = engine.m_entropy;
    m_strEVal = StrPrintf(" H = %1.10f", entropy.m_meanEntropy);
    m_strEntropyZ = StrPrintf("%+1.2f", entropy.m_z);
    m_strEntropyP = StrPrintf("%1.3f", m_dEntropyP);
    m_strLogEntropy = StrPrintf("%1.6f", m_dEntropyP);
    m_strEntropyMP = StrPrintf("%1.3f", entropy.m_metaP);
    m_strLogEntropyMeta = StrPrintf("%1.6f", entropy.m_metaP);

    m_strSerialZ = StrPrintf("%+1.2f", m_dSerialZ);
    m_strSerialP = StrPrintf("%1.3f", m_dSerialP);
    m_strLogSerial = StrPrintf("%1.6f", m_dSerialP);
    m_strSerialMP = StrPrintf("%1.3f", engine.m_serial.m_metaP);
    m_strLogSerialMeta = StrPrintf("%1.6f", engine.m_serial.m_metaP);

    m_strOQSOZ = StrPrintf("%+1.2f", engine.m_oqso.m_z);
    m_strOQSOP = StrPrintf("%1.3f", m_dOqsoP);
    m_strLogOqso = StrPrintf("%1.6f", m_dOqsoP);
    m_strOQSOMP = StrPrintf("%1.3f", engine.m_oqso.m_metaP);
    m_strLogOqsoMeta = StrPrintf("%1.6f", engine.m_oqso.m_metaP);

    m_strLogACMetaKsMinus = StrPrintf("%1.6f", m_watchedP[kAcKsMinus]);
    m_strKP = StrPrintf("%1.3f", m_dKsPlus);
    m_strLogMetaKsPlus = StrPrintf("%1.6f", m_dKsPlus);
    m_strKM = StrPrintf("%1.3f", m_dKsMinus);
    m_strLogMetaKsMinus = StrPrintf("%1.6f", m_dKsMinus);
}

std::string CResultsDisplay::AutoCorrelationTable(const CTestEngine& engine) const {
    const CAutoCorrelation& ac = engine.m_bias.m_autoCorrelation;
    std::string html = "<table>";
    for (int k = 1; k <= kOrders; ++k) {
        const char* colour = (k % 2 == 1) ? "FFFFFF" : "F4F4F4";
        const int i = k - 1;
        html += "<tr>";
        html += StrPrintf("<td width=\"40\" bgColor=\"%s\">%i</td>", colour, k);
        html += StrPrintf("<td width=\"80\" bgColor=\"%s\">%+1.2f</td>", colour, ac.m_z[i]);
        html +=
            StrPrintf("<td width=\"80\" bgColor=\"%s\">%s</td>", colour, m_strACCell[i].c_str());
        html += StrPrintf("<td width=\"80\" bgColor=\"%s\">%1.3f</td>", colour, ac.m_metaP[i]);
        html += "</tr>";
    }
    html += "</table>";
    return html;
}

std::string CResultsDisplay::LogText(const std::string& serial, int64_t tStart, int64_t now) const {
    const char* const timePattern = "%Y.%m.%d  %H:%M";
    std::string text;
    text += StrPrintf("Serial      : %s\n", serial.c_str());
    text += StrPrintf("Start Time  : %s\n", FormatLocalTime(tStart, timePattern).c_str());
    text += StrPrintf("Update Time : %s\n\n", FormatLocalTime(now, timePattern).c_str());
    text += StrPrintf("Bits Tested : %s\n", m_strBitsTested.c_str());
    text += StrPrintf("Meter       : %s\n\n", m_strMeter.c_str());
    text += StrPrintf("Bias        : %s\n", m_strLogBias.c_str());
    text += StrPrintf("Entropy     : %s\n", m_strLogEntropy.c_str());
    text += StrPrintf("Serial      : %s\n", m_strLogSerial.c_str());
    text += StrPrintf("OQSO        : %s\n\n", m_strLogOqso.c_str());
    for (int k = 1; k <= kOrders; ++k) {
        text += StrPrintf("AC(%02i)      : %s : Meta: %s\n", k, m_strLogAC[k - 1].c_str(),
                          m_strLogACMeta[k - 1].c_str());
    }
    text += "\n";
    text += StrPrintf("Bias Meta   : %s\n", m_strLogBiasMeta.c_str());
    text += StrPrintf("Entropy Meta: %s\n", m_strLogEntropyMeta.c_str());
    text += StrPrintf("Serial Meta : %s\n", m_strLogSerialMeta.c_str());
    text += StrPrintf("OQSO Meta   : %s\n", m_strLogOqsoMeta.c_str());
    text += StrPrintf("AC Meta KS- : %s\n", m_strLogACMetaKsMinus.c_str());
    text += StrPrintf("Meta KS+    : %s\n", m_strLogMetaKsPlus.c_str());
    text += StrPrintf("Meta KS-    : %s\n\n", m_strLogMetaKsMinus.c_str());
    return text;
}

std::vector<std::pair<std::string_view, const std::string*>> CResultsDisplay::BoundElements()
    const {
    return {{"fBitsTested", &m_strBitsTested},
            {"fTimeElapsed", &m_strTimeElapsed},
            {"fThroughput", &m_strThroughput},
            {"fBitsTestedP", &m_strBitsTestedP},
            {"fBVal", &m_strBVal},
            {"fBiasZ", &m_strBiasZ},
            {"fBiasP", &m_strBiasP},
            {"fBiasMP", &m_strBiasMP},
            {"fACTable", &m_strACTable},
            {"fEVal", &m_strEVal},
            {"fEntropyZ", &m_strEntropyZ},
            {"fEntropyP", &m_strEntropyP},
            {"fEntropyMP", &m_strEntropyMP},
            {"fSerialZ", &m_strSerialZ},
            {"fSerialP", &m_strSerialP},
            {"fSerialMP", &m_strSerialMP},
            {"fOQSOZ", &m_strOQSOZ},
            {"fOQSOP", &m_strOQSOP},
            {"fOQSOMP", &m_strOQSOMP},
            {"fKP", &m_strKP},
            {"fKM", &m_strKM},
            {"fMeter", &m_strMeter}};
}
