/*
 * Turns one snapshot of the test engine into the texts of the meter page and the test log. Refresh
 * runs Evaluate, which lets the verdict judge the engine and places the slider, then Format, which
 * writes every page and log string from that verdict and the engine. The page reads those strings
 * through the pointers BoundElements hands out, and LogText assembles the log from the same
 * strings, so both show the state of the last Format. The verdict keeps its failure flags and
 * frozen meter between refreshes until StartRun clears them.
 */
#include "zavmeter/ui/ResultsDisplay.h"

#include "text/TextFormat.h"
#include "zavmeter/engine/TestEngine.h"

namespace {

using zav::statistics::ETest;
using zav::statistics::kTests;
using zav::statistics::STestInfo;

constexpr double kBlockBits = 65536.0;
// The slider's top at meter 0; each meter unit raises it by kSliderPixelsPerUnit, so meter 14 puts
// it at 333 - 84 = 249.
constexpr float kSliderZeroTop = 333.0f;
constexpr float kSliderPixelsPerUnit = 6.0f;

}  // namespace

void CResultsDisplay::Evaluate(const CTestEngine& engine) {
    m_verdict.Evaluate(engine);
    // The verdict is evaluated first because the slider follows MeterShown, which is the frozen
    // value while any flag is set.
    m_fSliderTop =
        kSliderZeroTop - static_cast<float>(m_verdict.MeterShown()) * kSliderPixelsPerUnit;
}

// Uses the verdict as the last Evaluate left it; only the run figures and the value texts read the
// engine directly.
void CResultsDisplay::Format(const CTestEngine& engine, int64_t now) {
    FormatRunFigures(engine, now);
    FormatTests(engine);
    // A frozen meter shows the value it stopped at without "+", a live one its current value with
    // "+", as in "16.0" against "16.0+".
    m_strMeter = IsFrozen() ? StrPrintf("%1.1f", m_verdict.m_dLastMeter)
                            : StrPrintf("%1.1f+", m_verdict.m_dMeter);
}

void CResultsDisplay::Refresh(const CTestEngine& engine, int64_t now) {
    Evaluate(engine);
    Format(engine, now);
}

void CResultsDisplay::FormatRunFigures(const CTestEngine& engine, int64_t now) {
    m_strBitsTested = FormatEng(engine.m_bias.m_blocks * kBlockBits);
    const int64_t t = now - engine.m_tStart;
    // Each part subtracts the next coarser quotient, so 90061 s gives 1 day, 1 hour, 1 minute and
    // 1 second. Hours stay below 24 while days grow without bound, and a negative span truncates
    // toward zero, giving "00:00:-1:-1" for -61 s.
    const int64_t days = t / 86400;
    const auto hours = static_cast<int>(t / 3600 - 24 * days);
    const auto minutes = static_cast<int>(t / 60 - 60 * (t / 3600));
    const auto seconds = static_cast<int>(t - 60 * (t / 60));
    m_strTimeElapsed =
        StrPrintf("%02lld:%02i:%02i:%02i", static_cast<long long>(days), hours, minutes, seconds);
    m_strThroughput = FormatEng(engine.m_dThroughput);
    // The fraction is 0 to 1, scaled to percent with one decimal: 0.973 gives "97.3 %".
    m_strBitsTestedP = StrPrintf("%02.1f %%", engine.m_dTestedFraction * 100.0);
}

std::string CResultsDisplay::ValueText(ETest test, const CTestEngine& engine) const {
    switch (test) {
        case ETest::kBias:  // the share of ones
            // With no block there is no share to show, so a fixed text without the "p(1) = "
            // prefix stands in.
            return engine.m_bias.m_blocks == 0.0
                       ? "0.5000000000"
                       : StrPrintf("p(1) = %1.10f", m_verdict.m_dShareOfOnes);
        case ETest::kEntropy:
            return StrPrintf(" H = %1.10f", engine.m_entropy.m_meanEntropy);
        case ETest::kSerial:
        // Tests without a value of their own get an empty text; BoundElements skips them by their
        // empty page id, not by this text.
        case ETest::kOqso:
            return {};
    }
    return {};
}

void CResultsDisplay::FormatTests(const CTestEngine& engine) {
    for (const STestInfo& row : kTests) {
        STestTexts& texts = m_tests[static_cast<int>(row.test)];
        texts.value = ValueText(row.test, engine);
        texts.z = StrPrintf("%+1.2f", m_verdict.Z(row.test));
        texts.p = StrPrintf("%1.3f", m_verdict.P(row.test));
        // The log keeps six decimals of the same probability that the page shows with three.
        texts.logP = StrPrintf("%1.6f", m_verdict.P(row.test));
        texts.metaP = StrPrintf("%1.3f", m_verdict.MetaP(row.test));
        texts.logMetaP = StrPrintf("%1.6f", m_verdict.MetaP(row.test));
    }

    // The cells must be filled before AutoCorrelationTable runs, because its third column copies
    // m_strACCell.
    for (int i = 0; i < kOrders; ++i) {
        m_strACCell[i] = StrPrintf("%1.3f", m_verdict.m_dAcP[i]);
        m_strLogAC[i] = StrPrintf("%1.6f", m_verdict.m_dAcP[i]);
        m_strLogACMeta[i] = StrPrintf("%1.6f", m_verdict.m_watchedP[i]);
    }
    m_strACTable = AutoCorrelationTable();

    m_strLogACMetaKsMinus = StrPrintf("%1.6f", m_verdict.m_watchedP[CTestVerdict::kAcKsMinusEntry]);
    m_strKP = StrPrintf("%1.3f", m_verdict.m_dKsPlus);
    m_strLogMetaKsPlus = StrPrintf("%1.6f", m_verdict.m_dKsPlus);
    m_strKM = StrPrintf("%1.3f", m_verdict.m_dKsMinus);
    m_strLogMetaKsMinus = StrPrintf("%1.6f", m_verdict.m_dKsMinus);
}

// Rows run from order 1 to kOrders, with odd orders white and even orders grey. Each row holds the
// order, its z-score, its probability and its meta p-value, with no whitespace between tags.
std::string CResultsDisplay::AutoCorrelationTable() const {
    std::string html = "<table>";
    for (int k = 1; k <= kOrders; ++k) {
        const char* colour = (k % 2 == 1) ? "FFFFFF" : "F4F4F4";
        const int i = k - 1;
        html += "<tr>";
        html += StrPrintf("<td width=\"40\" bgColor=\"%s\">%i</td>", colour, k);
        html += StrPrintf("<td width=\"80\" bgColor=\"%s\">%+1.2f</td>", colour,
                          m_verdict.m_watchedZ[i]);
        html +=
            StrPrintf("<td width=\"80\" bgColor=\"%s\">%s</td>", colour, m_strACCell[i].c_str());
        html += StrPrintf("<td width=\"80\" bgColor=\"%s\">%1.3f</td>", colour,
                          m_verdict.m_watchedP[i]);
        html += "</tr>";
    }
    html += "</table>";
    return html;
}

// Builds the log from the strings of the last Format, not from the engine, so a Refresh must come
// first; only the two timestamps are formatted here, in local time.
std::string CResultsDisplay::LogText(const std::string& serial, int64_t tStart, int64_t now) const {
    const char* const timePattern = "%Y.%m.%d  %H:%M";
    // Every line is a label padded to 12 characters, ": " and the text.
    const auto line = [](std::string_view label, const std::string& value) {
        return StrPrintf("%-12s: %s\n", std::string(label).c_str(), value.c_str());
    };
    std::string text;
    text += line("Serial", serial);
    text += line("Start Time", FormatLocalTime(tStart, timePattern));
    text += line("Update Time", FormatLocalTime(now, timePattern)) + "\n";
    text += line("Bits Tested", m_strBitsTested);
    text += line("Meter", m_strMeter) + "\n";
    for (const STestInfo& row : kTests) {
        text += line(row.logLabel, Texts(row.test).logP);
    }
    text += "\n";
    for (int k = 1; k <= kOrders; ++k) {
        text +=
            line(StrPrintf("AC(%02i)", k), m_strLogAC[k - 1] + " : Meta: " + m_strLogACMeta[k - 1]);
    }
    text += "\n";
    for (const STestInfo& row : kTests) {
        text += line(std::string(row.logLabel) + " Meta", Texts(row.test).logMetaP);
    }
    text += line("AC Meta KS-", m_strLogACMetaKsMinus);
    text += line("Meta KS+", m_strLogMetaKsPlus);
    text += line("Meta KS-", m_strLogMetaKsMinus) + "\n";
    return text;
}

std::vector<std::pair<std::string_view, const std::string*>> CResultsDisplay::BoundElements()
    const {
    // The pointers refer to this object's own strings, so they show whatever the last Format wrote
    // and stay valid only while the display lives.
    std::vector<std::pair<std::string_view, const std::string*>> elements = {
        {"fBitsTested", &m_strBitsTested},
        {"fTimeElapsed", &m_strTimeElapsed},
        {"fThroughput", &m_strThroughput},
        {"fBitsTestedP", &m_strBitsTestedP}};
    for (const STestInfo& row : kTests) {
        const STestTexts& texts = Texts(row.test);
        if (!row.pageValueId.empty()) {
            elements.emplace_back(row.pageValueId, &texts.value);
        }
        elements.emplace_back(row.pageZId, &texts.z);
        elements.emplace_back(row.pagePId, &texts.p);
        elements.emplace_back(row.pageMetaPId, &texts.metaP);
        if (row.test == zav::statistics::kAutoCorrelationTest) {
            elements.emplace_back(zav::statistics::kAutoCorrelationPageId, &m_strACTable);
        }
    }
    elements.insert(elements.end(),
                    {{"fKP", &m_strKP}, {"fKM", &m_strKM}, {"fMeter", &m_strMeter}});
    return elements;
}
