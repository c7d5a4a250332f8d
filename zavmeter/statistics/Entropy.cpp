/*
 * Splits a word stream into bytes, least significant first, and for each byte after a sample's
 * first m_nInitBytes adds the weight of its distance to that byte value's previous position. A
 * sample ends on the word that brings the byte count to m_nSampleBits / 8; CompleteSample then
 * turns the summed weights into entropy per byte, updates the running mean, z and chi-square meta
 * p-value, and BeginSample restarts with an empty table. AddWords hands all but the sample's final
 * word to batched kernels. Reset also clears the run-wide sums and the meta counts.
 */
#include "zavmeter/statistics/Entropy.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "zavmeter/statistics/TestKernels.h"

using zav::statistics::ActiveTestKernels;

namespace {

constexpr int kBins = 50;
constexpr int kBlockBits = 8;  // L: the stream is read as bytes
constexpr double kIdealEntropy = 8.0;
constexpr double kEulerOverLn2 = 0.8327462;
// Weights of distances 0 .. 22 are summed term by term; from 23 on DistanceWeight uses the closed
// form.
constexpr uint32_t kSumDistances = 23;  // below this the weight is the harmonic sum itself

// Coron and Naccache: Var(L), d(L), e(L) for L = 3 .. 16.
struct SigmaRow {
    double var;
    double d;
    double e;
};
// Row L - 3 belongs to block length L, so L = 8 reads the sixth row.
constexpr SigmaRow kSigmaTable[14] = {
    {2.5769918, 0.3313257, 0.4381809}, {2.9191004, 0.3516506, 0.405017},
    {3.1291382, 0.3660832, 0.3856668}, {3.254745, 0.3758725, 0.3743782},
    {3.328215, 0.3822459, 0.3678269},  {3.3704039, 0.38625, 0.3640569},
    {3.3942629, 0.3886906, 0.3619091}, {3.407586, 0.3901408, 0.3606982},
    {3.4149476, 0.3909846, 0.3600222}, {3.4189794, 0.3914671, 0.3596484},
    {3.4211711, 0.391739, 0.3594433},  {3.4223549, 0.3918905, 0.3593316},
    {3.4229908, 0.391974, 0.3592712},  {3.4233308, 0.3920198, 0.3592384}};

// Passed as cumulative, so CChiSquare turns them into per-bin differences; the last entry must be
// 1.
constexpr double kCumulative[kBins] = {
    0.02012108166, 0.04008956584, 0.06018692852, 0.08018501372, 0.1001359343,
    0.120192745,   0.1401963459,  0.16005801,    0.1802017087,  0.200031418,
    0.2200301029,  0.2399762859,  0.2599755987,  0.2800970982,  0.3000327584,
    0.3202120847,  0.340234622,   0.360070732,   0.3800778627,  0.3998619416,
    0.4199041271,  0.4398490175,  0.4601300439,  0.4798811487,  0.5000167861,
    0.5201045044,  0.5399738275,  0.5600664317,  0.5798227432,  0.5998761946,
    0.619978835,   0.6402984742,  0.6599255874,  0.6799283734,  0.7001158234,
    0.7199709181,  0.7401361424,  0.7599607824,  0.7802489806,  0.8001210836,
    0.8200605293,  0.8400672073,  0.8601944042,  0.880037642,   0.900350094,
    0.9203249058,  0.9401774272,  0.9600776027,  0.9807874005,  1.0};

// Ascending upper bounds on a sample's raw weight sum m_sumG; 1e100 closes the last bin.
constexpr double kBounds[kBins] = {4151655.837247455,  4151904.4893829618,
                                   4152066.269349549,  4152189.244781572,
                                   4152290.5292569883, 4152378.3919894295,
                                   4152456.237146221,  4152526.3708603797,
                                   4152591.8990304666, 4152652.048457372,
                                   4152709.1770569487, 4152763.2562337117,
                                   4152815.067826319,  4152865.1578860255,
                                   4152913.089923926,  4152960.159320611,
                                   4153005.648895386,  4153049.7129477495,
                                   4153093.31400005,   4153135.7427259674,
                                   4153178.163471565,  4153219.9402426686,
                                   4153262.091354553,  4153302.929784352,
                                   4153344.455111179,  4153385.878019601,
                                   4153426.950587511,  4153468.6921735215,
                                   4153510.0459555076, 4153552.452079678,
                                   4153595.5223276652, 4153639.7672950267,
                                   4153683.3287405632, 4153728.72452108,
                                   4153775.758836515,  4153823.4372893577,
                                   4153873.5698477007, 4153924.8523450946,
                                   4153979.787495366,  4154036.497770394,
                                   4154096.923284052,  4154161.946299897,
                                   4154232.9831979666, 4154310.1991173793,
                                   4154399.235720115,  4154500.864379344,
                                   4154623.2510331627, 4154783.624853466,
                                   4155045.023861204,  1e100};

// The harmonic weights of the short distances, summed once in the documented order.
const std::array<double, kSumDistances>& ShortWeights() {
    // Built once on first use. The inner loop adds 1/1 .. 1/(d - 1), so d = 0 and d = 1 get weight
    // 0 and d = 2 gets 1 / ln 2.
    static const std::array<double, kSumDistances> weights = [] {
        std::array<double, kSumDistances> w{};
        const double ln2 = std::log(2.0);
        for (uint32_t d = 0; d < kSumDistances; ++d) {
            double sum = 0.0;
            for (uint32_t i = 1; i + 1 <= d; ++i) {
                sum = sum + 1.0 / i;
            }
            w[d] = sum / ln2;
        }
        return w;
    }();
    return weights;
}

// DistanceWeight of the distances below kWeightTableSize, each computed by that function.
const std::array<double, kWeightTableSize>& WeightTable() {
    static const std::array<double, kWeightTableSize> table = [] {
        std::array<double, kWeightTableSize> t{};
        for (uint32_t d = 0; d < kWeightTableSize; ++d) {
            // Filled through DistanceWeight itself, so a kernel's table lookup gives the same bits
            // as the direct call.
            t[d] = CEntropy::DistanceWeight(d);
        }
        return t;
    }();
    return table;
}

}  // namespace

CEntropy::CEntropy()
    : m_meanEntropy(1.0),
      m_pChiSquare(std::make_unique<CChiSquare>(kBins, kCumulative, true, kBounds, false)) {
    // Reset needs m_pChiSquare, already built by the initialiser list.
    Reset();
}

CEntropy::~CEntropy() = default;

double CEntropy::StatisticSigma(uint32_t K, int L) {
    // L outside 3 .. 16 is clamped to the nearest row. For K = 519168 and L = 8 the result is
    // about 0.0015839.
    const SigmaRow& row = kSigmaTable[std::clamp(L, 3, 16) - 3];
    const double k = K;
    const double c = std::sqrt(row.d + row.e * std::pow(2.0, L) / k);
    return c * std::sqrt(row.var / k);
}

double CEntropy::DistanceWeight(uint32_t d) {
    if (d < kSumDistances) {
        return ShortWeights()[d];
    }
    // Asymptotic expansion of the harmonic number H(m) = ln m + gamma + 1/(2m) - 1/(12m^2),
    // divided by ln 2, with m = d - 1.
    const double m = d - 1.0;
    const double ln2 = std::log(2.0);
    return std::log(m) / ln2 + kEulerOverLn2 + (1.0 / (2.0 * m) - 1.0 / (12.0 * m * m)) / ln2;
}

void CEntropy::BeginSample(uint32_t bits, int factor) {
    m_nSampleBits = static_cast<int32_t>(bits);
    // factor * 256 bytes: the default factor 20 gives 5120, leaving 524288 - 5120 = 519168 tested
    // bytes.
    m_nInitBytes = static_cast<uint32_t>(factor) << 8;
    m_nSampleBytes = static_cast<int32_t>(std::floor(bits / 8.0));
    m_nTestBytes = m_nSampleBytes - static_cast<int32_t>(m_nInitBytes);
    m_sigma = StatisticSigma(static_cast<uint32_t>(m_nTestBytes), kBlockBits);
    // Zeroing makes every byte value unseen again, so the first tested occurrence of a value gets
    // its own position as distance.
    std::fill(std::begin(m_lastSeen), std::end(m_lastSeen), 0u);
    m_nBytes = 0;
    m_sumG = 0.0;
}

void CEntropy::Reset() {
    m_meanEntropy = 1.0;
    m_metaP = 0.5;
    m_z = 0.0;
    m_sumZ = 0.0;
    m_sumEntropy = 0.0;
    m_blocks = 0.0;
    m_pChiSquare->Reset();
    BeginSample(kSampleBits, kInitFactor);
}

void CEntropy::AddWord(uint32_t w) {
    // Bytes in stream order: the least significant byte of the word first.
    for (int i = 0; i < 4; ++i) {
        const uint32_t b = (w >> (8 * i)) & 0xFFu;
        m_nBytes = m_nBytes + 1;
        if (m_nBytes > m_nInitBytes) {
            // An unseen value has m_lastSeen 0: its distance is its own position.
            m_sumG = m_sumG + DistanceWeight(m_nBytes - m_lastSeen[b]);
        }
        m_lastSeen[b] = m_nBytes;
    }
    // Checked only after all four bytes, so a sample ends on a word boundary; the 64-bit product
    // cannot overflow for any uint32 count.
    if (static_cast<int64_t>(m_nBytes) * 8 < m_nSampleBits) {
        return;
    }
    CompleteSample();
}

void CEntropy::AddWords(std::span<const uint32_t> words) {
    ActiveTestKernels().AddWords(*this, words);
}

void CEntropy::AddWords(std::span<const uint32_t> words, const SWordKernels& loops) {
    while (!words.empty()) {
        // Words after which m_nBytes * 8 stays below m_nSampleBits.
        const int64_t bitsLeft =
            static_cast<int64_t>(m_nSampleBits) - 8 * static_cast<int64_t>(m_nBytes) - 1;
        const size_t n =
            bitsLeft > 0 ? std::min(words.size(), static_cast<size_t>(bitsLeft / 32)) : 0;
        if (n == 0) {
            // n is 0 only when the next word may end the sample; AddWord then completes it and the
            // loop recomputes for the new sample.
            AddWord(words.front());
            words = words.subspan(1);
            continue;
        }
        SByteCursor cursor{m_nBytes, m_nInitBytes, m_lastSeen, WeightTable().data(),
                           &CEntropy::DistanceWeight};
        m_sumG = loops.sumWeights(words.data(), n, cursor, m_sumG);
        // The kernel advances the cursor's position; copying it back keeps m_nBytes in step with
        // m_sumG.
        m_nBytes = cursor.position;
        words = words.subspan(n);
    }
}

void CEntropy::CompleteSample() {
    // Mean weight per tested byte, near 8 for uniform bytes; dividing by 8 below puts the ideal
    // mean entropy at 1.
    const double f = m_sumG / m_nTestBytes;
    m_sumEntropy = m_sumEntropy + f / 8.0;
    m_blocks = m_blocks + 1.0;
    m_meanEntropy = m_sumEntropy / m_blocks;
    m_sumZ = m_sumZ + (f - kIdealEntropy) / m_sigma;
    m_pChiSquare->Add(m_sumG);
    m_metaP = m_pChiSquare->PValue();
    // A sum of per-sample standardised deviations divided by sqrt(blocks), so z stays on the scale
    // of one sample's.
    m_z = m_sumZ / std::sqrt(m_blocks);
    // Always the meter's defaults: a length set by a direct BeginSample call lasts only one
    // sample.
    BeginSample(kSampleBits, kInitFactor);
}
