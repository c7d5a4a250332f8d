#include "zavmeter/verdict/TestVerdict.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "zavmeter/engine/TestEngine.h"

using zav::statistics::NormalCdf;

namespace {

using zav::statistics::ETest;

constexpr double kBlockBits = 65536.0;
constexpr double kSerialDegreesOfFreedom = 128.0;
constexpr double kZSet = 4.264897;    // |z| above this sets the z flag
constexpr double kZClear = 2.326348;  // |z| below this clears it
constexpr double kPSetLow = 0.00001;
constexpr double kPSetHigh = 0.99999;
constexpr double kPClearLow = 0.01;
constexpr double kPClearHigh = 0.99;
constexpr uint8_t kZFlag = 1;
constexpr uint8_t kPFlag = 2;

}  // namespace

void CTestVerdict::StartRun() {
    std::fill(std::begin(m_failFlags), std::end(m_failFlags), uint8_t{0});
    m_dLastMeter = 0.0;
}

CTestVerdict::SScore CTestVerdict::Score(ETest test, const CTestEngine& engine) const {
    switch (test) {
        case ETest::kBias:
            return {engine.m_bias.m_z, NormalCdf(engine.m_bias.m_z), engine.m_bias.m_metaP};
        case ETest::kEntropy:
            return {engine.m_entropy.m_z, NormalCdf(engine.m_entropy.m_z),
                    engine.m_entropy.m_metaP};
        case ETest::kSerial: {
            const double p =
                m_gamma.ChiSquareTail(kSerialDegreesOfFreedom, engine.m_serial.m_statistic);
            return {m_stats.InverseNormalCdf(p), p, engine.m_serial.m_metaP};
        }
        case ETest::kOqso:
            return {engine.m_oqso.m_z, NormalCdf(engine.m_oqso.m_z), engine.m_oqso.m_metaP};
    }
    return {};
}

void CTestVerdict::Evaluate(const CTestEngine& engine) {
    const CBias& bias = engine.m_bias;
    const CAutoCorrelation& ac = bias.m_autoCorrelation;
    const double n = bias.m_blocks;

    m_dShareOfOnes = (n == 0.0) ? 0.5 : bias.m_z / (std::sqrt(n * kBlockBits) * 2.0) + 0.5;
    for (int i = 0; i < kOrders; ++i) {
        m_dAcP[i] = NormalCdf(ac.m_z[i]);
        m_watchedP[i] = ac.m_metaP[i];
        m_watchedZ[i] = ac.m_z[i];
    }
    for (const zav::statistics::STestInfo& row : zav::statistics::kTests) {
        const SScore score = Score(row.test, engine);
        m_dP[static_cast<int>(row.test)] = score.p;
        m_watchedP[WatchedEntry(row.test)] = score.metaP;
        m_watchedZ[WatchedEntry(row.test)] = score.z;
    }

    // The autocorrelation's meta p-values reduced to one number, then the meta test over the
    // tests' meta p-values and that number.
    double acKsPlus = 0.0;
    m_stats.KolmogorovSmirnovTest(acKsPlus, m_watchedP[kAcKsMinusEntry], m_watchedP, kOrders);
    m_stats.KolmogorovSmirnovTest(m_dKsPlus, m_dKsMinus, m_watchedP + kFirstTestEntry,
                                  kAcKsMinusEntry - kFirstTestEntry + 1);

    ApplyFailureRules();
    MoveMeter(n);
}

void CTestVerdict::ApplyFailureRules() {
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

bool CTestVerdict::IsFrozen() const {
    return std::any_of(std::begin(m_failFlags), std::end(m_failFlags),
                       [](uint8_t f) { return f != 0; });
}

void CTestVerdict::MoveMeter(double blocks) {
    if (IsFrozen()) {
        return;
    }
    // log2 of a quarter of the bits tested. Before the first block there is nothing to take
    // the logarithm of: the meter stays at 0, the bottom of the scale.
    m_dMeter = (blocks > 0.0) ? std::log(16384.0 * blocks) / std::log(2.0) : 0.0;
    m_dLastMeter = m_dMeter;
}
