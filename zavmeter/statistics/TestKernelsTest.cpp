// Differential test of the kernel sets: each set that this processor can run feeds the four
// test groups in runs of words, and after every run every published result, and the counters
// that lead to the next one, must equal those of the tests' own word-by-word loops, bit for
// bit.
//
// The inputs are random, biased, constant, correlated and periodic streams of 786432 words:
// 384 balance blocks, five serial blocks, six entropy samples and two OQSO samples. Where a
// block or sample ends inside a word is fixed by the counts (a serial block after 8 of the
// 32 patterns of its word, an OQSO sample after 3 of the 6 windows of its word); the runs are
// cut so that every end falls at the end of a run, just before and just after it, and at
// every offset within the kernels' vectors, slices and batches. One schedule of runs ends at
// every block end; the other crosses many ends per run, as the engine's chunks do, and has a
// helper thread count the blocks of a run from its end while the test counts from its start.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "zavmeter/statistics/Bias.h"
#include "zavmeter/statistics/Entropy.h"
#include "zavmeter/statistics/OQSO.h"
#include "zavmeter/statistics/Serial.h"
#include "zavmeter/statistics/TestGroups.h"
#include "zavmeter/statistics/TestKernels.h"

using zav::statistics::ActiveTestKernels;
using zav::statistics::ActiveTestKernelsError;
using zav::statistics::AllTestKernels;
using zav::statistics::BestTestKernels;
using zav::statistics::ChooseTestKernels;
using zav::statistics::FindTestKernels;
using zav::statistics::kKernelsVariable;
using zav::statistics::SKernelChoice;

namespace {

constexpr size_t kStreamWords = 786432;
constexpr size_t kBiasBlockWords = 2048;
constexpr size_t kSerialBlockWords = 131072;  // a block ends inside word 131072 j
constexpr size_t kEntropySampleWords = 131072;
constexpr size_t kOqsoSampleEnds[] = {327681, 655361};  // words up to the one that ends it

// ---- inputs ------------------------------------------------------------------------------

class CXorShift {
  public:
    explicit CXorShift(uint64_t seed) : m_x(seed) {}
    uint32_t Next() {
        m_x ^= m_x >> 12;
        m_x ^= m_x << 25;
        m_x ^= m_x >> 27;
        return static_cast<uint32_t>((m_x * 0x2545F4914F6CDD1Dull) >> 32);
    }

  private:
    uint64_t m_x;
};

std::vector<uint32_t> RandomStream() {
    CXorShift rng(0x9E3779B97F4A7C15ull);
    std::vector<uint32_t> words(kStreamWords);
    for (uint32_t& w : words) {
        w = rng.Next();
    }
    return words;
}

// Each bit is one with probability 0.53.
std::vector<uint32_t> BiasedStream() {
    CXorShift rng(12345);
    std::vector<uint32_t> words(kStreamWords);
    for (uint32_t& w : words) {
        w = 0;
        for (int bit = 0; bit < 32; ++bit) {
            w |= static_cast<uint32_t>(rng.Next() < 0x87AE147Bu) << bit;
        }
    }
    return words;
}

// Thirds of all-zero, all-one and alternating words.
std::vector<uint32_t> ConstantStream() {
    std::vector<uint32_t> words(kStreamWords);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = i < kStreamWords / 3 ? 0u : (i < 2 * kStreamWords / 3 ? ~0u : 0x55555555u);
    }
    return words;
}

// Each bit repeats the one before it with probability 3/4.
std::vector<uint32_t> CorrelatedStream() {
    CXorShift rng(777);
    std::vector<uint32_t> words(kStreamWords);
    uint32_t bit = 0;
    for (uint32_t& w : words) {
        w = 0;
        const uint32_t flips = rng.Next() & rng.Next();
        for (int j = 0; j < 32; ++j) {
            bit ^= (flips >> j) & 1u;
            w |= bit << j;
        }
    }
    return words;
}

// The bytes 0, 1, ..., 255 over and over, with a random word every 1000 words.
std::vector<uint32_t> PeriodicStream() {
    CXorShift rng(4242);
    std::vector<uint32_t> words(kStreamWords);
    for (size_t i = 0; i < words.size(); ++i) {
        const auto b = static_cast<uint32_t>(4 * i);
        words[i] = i % 1000 == 999 ? rng.Next()
                                   : ((b & 0xFF) | ((b + 1) & 0xFF) << 8 | ((b + 2) & 0xFF) << 16 |
                                      ((b + 3) & 0xFF) << 24);
    }
    return words;
}

struct SStream {
    const char* name;
    std::vector<uint32_t> (*make)();
};

const SStream kStreams[] = {{"random", &RandomStream},
                            {"biased", &BiasedStream},
                            {"constant", &ConstantStream},
                            {"correlated", &CorrelatedStream},
                            {"periodic", &PeriodicStream}};

// ---- runs --------------------------------------------------------------------------------

// Ends every block and sample, each end also a word before and after, and cuts the first
// balance blocks at lengths of every residue of the kernels' vectors and slices.
std::vector<size_t> EveryEndCuts() {
    std::vector<size_t> cuts;
    for (size_t c = kBiasBlockWords; c <= kStreamWords; c += kBiasBlockWords) {
        cuts.push_back(c);
    }
    for (size_t c = kSerialBlockWords; c <= kStreamWords; c += kSerialBlockWords) {
        cuts.insert(cuts.end(), {c - 1, c + 1, c + 2});  // entropy ends at c, serial at c + 1
    }
    for (const size_t c : kOqsoSampleEnds) {
        cuts.insert(cuts.end(), {c - 2, c - 1, c, c + 1});
    }
    size_t at = 0;
    for (size_t length = 1; at + length < 40 * kBiasBlockWords; ++length) {
        at += length;
        cuts.push_back(at);
    }
    return cuts;
}

// Runs of the engine's chunk length and of odd lengths, most of them across block ends. Every
// other run starts at a balance block end, so that runs end just before, at and just after a
// block end beyond the ones they cross (the results are published at the last end of a run).
std::vector<size_t> LongRunCuts() {
    static constexpr size_t kLengths[] = {4095,  1,    16384, 5,     6143,  3,     4096,
                                          7,     4097, 31,    16383, 17,    40000, 2047,
                                          65536, 2049, 16385, 99999, 131071};
    std::vector<size_t> cuts;
    size_t at = 0;
    for (size_t i = 0; at < kStreamWords; ++i) {
        if (i % 2 == 0 && at % kBiasBlockWords != 0) {
            at += kBiasBlockWords - at % kBiasBlockWords;
            cuts.push_back(at);
        }
        at = std::min(kStreamWords, at + kLengths[i % std::size(kLengths)]);
        cuts.push_back(at);
    }
    return cuts;
}

// In order, each once, none beyond the stream.
std::vector<size_t> Sorted(std::vector<size_t> cuts) {
    std::erase_if(cuts, [](size_t c) { return c > kStreamWords; });
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// ---- results -----------------------------------------------------------------------------

struct CTests {
    CBias bias;
    COQSO oqso;
    CSerial serial;
    CEntropy entropy;
};

// Calls f with each test object of `tests`, in the order of the table of tests.
template <class Tests, class F>
void ForEachTest(Tests& tests, F&& f) {
    using zav::statistics::ETest;
    for (const zav::statistics::STestInfo& row : zav::statistics::kTests) {
        switch (row.test) {
            case ETest::kBias:
                f(tests.bias);
                break;
            case ETest::kEntropy:
                f(tests.entropy);
                break;
            case ETest::kSerial:
                f(tests.serial);
                break;
            case ETest::kOqso:
                f(tests.oqso);
                break;
        }
    }
}

// The published results and the counters on the way to the next ones, each with its name.
struct SSnapshot {
    std::vector<std::string> names;
    std::vector<double> values;
    void Add(std::string name, double value) {
        names.push_back(std::move(name));
        values.push_back(value);
    }
};

void Append(SSnapshot& s, const CBias& bias) {
    const CAutoCorrelation& ac = bias.m_autoCorrelation;
    s.Add("bias.m_z", bias.m_z);
    s.Add("bias.m_metaP", bias.m_metaP);
    s.Add("bias.m_blocks", bias.m_blocks);
    s.Add("ac.m_blocks", ac.m_blocks);
    for (int k = 0; k < CAutoCorrelation::kOrders; ++k) {
        s.Add("ac.m_z[" + std::to_string(k) + "]", ac.m_z[k]);
        s.Add("ac.m_metaP[" + std::to_string(k) + "]", ac.m_metaP[k]);
    }
}

// The pattern counts of the serial test's current block as two exact weighted sums.
void Append(SSnapshot& s, const CSerial& serial) {
    double counts8 = 0.0;
    double counts7 = 0.0;
    for (int v = 0; v < 256; ++v) {
        counts8 += serial.BlockCount8(v) * (2 * v + 1);
        if (v < 128) {
            counts7 += serial.BlockCount7(v) * (2 * v + 1);
        }
    }
    s.Add("serial.m_statistic", serial.m_statistic);
    s.Add("serial.m_metaP", serial.m_metaP);
    s.Add("serial.m_blocks", serial.m_blocks);
    s.Add("serial patterns", static_cast<double>(serial.Patterns()));
    s.Add("serial bit position", static_cast<double>(serial.BitPos()));
    s.Add("serial 8-bit counts", counts8);
    s.Add("serial 7-bit counts", counts7);
}

void Append(SSnapshot& s, const COQSO& oqso) {
    s.Add("oqso.m_z", oqso.m_z);
    s.Add("oqso.m_metaP", oqso.m_metaP);
    s.Add("oqso.m_blocks", oqso.m_blocks);
    s.Add("oqso missing", static_cast<double>(oqso.Missing()));
    s.Add("oqso windows", static_cast<double>(oqso.Windows()));
    s.Add("oqso bit position", static_cast<double>(oqso.BitPos()));
}

void Append(SSnapshot& s, const CEntropy& entropy) {
    s.Add("entropy.m_metaP", entropy.m_metaP);
    s.Add("entropy.m_sigma", entropy.m_sigma);
    s.Add("entropy.m_meanEntropy", entropy.m_meanEntropy);
    s.Add("entropy.m_z", entropy.m_z);
    s.Add("entropy.m_blocks", entropy.m_blocks);
    s.Add("entropy bytes", static_cast<double>(entropy.Bytes()));
    s.Add("entropy sum of weights", entropy.SumG());
}

SSnapshot Take(const CTests& t) {
    SSnapshot s;
    ForEachTest(t, [&s](const auto& test) { Append(s, test); });
    return s;
}

// The reference results at every cut of both schedules, computed once per stream.
struct SReference {
    std::vector<uint32_t> words;
    std::map<size_t, SSnapshot> at;
};

const SReference& Reference(const SStream& stream) {
    static std::map<std::string, SReference> cache;
    auto [it, fresh] = cache.try_emplace(stream.name);
    SReference& r = it->second;
    if (fresh) {
        r.words = stream.make();
        std::vector<size_t> cuts = EveryEndCuts();
        const std::vector<size_t> more = LongRunCuts();
        cuts.insert(cuts.end(), more.begin(), more.end());
        auto tests = std::make_unique<CTests>();
        size_t fed = 0;
        for (const size_t cut : Sorted(cuts)) {
            for (; fed < cut; ++fed) {
                const uint32_t w = r.words[fed];
                ForEachTest(*tests, [w](auto& test) { test.AddWord(w); });
            }
            r.at.emplace(cut, Take(*tests));
        }
    }
    return r;
}

std::string Hex(std::span<const uint32_t> words) {
    std::string text;
    for (const uint32_t w : words) {
        char byte[4];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(byte, sizeof byte, "%02X ", (w >> (8 * i)) & 0xFFu);
            text += byte;
        }
    }
    return text;
}

// Feeds the stream run by run through `feed` and compares after each run; reports the first
// difference with the kernels' name, the offset and the bytes before it, and stops there.
template <class Feed>
void Compare(const std::string& kernels, const SStream& stream, const std::vector<size_t>& cuts,
             Feed feed) {
    const SReference& reference = Reference(stream);
    auto tests = std::make_unique<CTests>();
    size_t fed = 0;
    for (const size_t cut : cuts) {
        feed(*tests, std::span<const uint32_t>(reference.words).subspan(fed, cut - fed));
        fed = cut;
        const std::vector<double> actual = Take(*tests).values;
        const SSnapshot& snapshot = reference.at.at(cut);
        const std::vector<double>& expected = snapshot.values;
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t f = 0; f < expected.size(); ++f) {
            if (std::bit_cast<uint64_t>(actual[f]) != std::bit_cast<uint64_t>(expected[f])) {
                const size_t from = cut >= 8 ? cut - 8 : 0;
                ADD_FAILURE()
                    << "kernels " << kernels << ", " << stream.name << " stream, after " << cut
                    << " words (byte offset " << 4 * cut << "): " << snapshot.names[f] << " is "
                    << actual[f] << " (0x" << std::hex << std::bit_cast<uint64_t>(actual[f])
                    << "), reference " << std::dec << expected[f] << " (0x" << std::hex
                    << std::bit_cast<uint64_t>(expected[f]) << std::dec << "); bytes from offset "
                    << 4 * from << ": "
                    << Hex(std::span<const uint32_t>(reference.words).subspan(from, cut - from));
                return;
            }
        }
    }
}

// Runs the helper on a thread of its own, started before main runs here.
void HelperOnThread(void (*helper)(const void* context), void (*main)(const void* context),
                    const void* context) {
    std::thread thread(helper, context);
    main(context);
    thread.join();
}

void CompareBoth(const CTestKernels& kernels, const SStream& stream) {
    const auto feed = [&kernels](CTests& t, std::span<const uint32_t> words) {
        ForEachTest(t, [&kernels, words](auto& test) { kernels.AddWords(test, words); });
    };
    const auto spreadFeed = [&feed](CTests& t, std::span<const uint32_t> words) {
        t.bias.SetRunAlongside(&HelperOnThread);
        feed(t, words);
    };
    Compare(std::string(kernels.Name()), stream, Sorted(EveryEndCuts()), feed);
    Compare(std::string(kernels.Name()), stream, LongRunCuts(), spreadFeed);
}

std::vector<std::string> FastKernelNames() {
    std::vector<std::string> names;
    for (const CTestKernels* k : AllTestKernels()) {
        if (k->Name() != "reference") {
            names.emplace_back(k->Name());
        }
    }
    return names;
}

class KernelDifferentialTest : public ::testing::TestWithParam<std::string> {};

TEST_P(KernelDifferentialTest, EveryPublishedValueMatchesTheReference) {
    const CTestKernels* kernels = FindTestKernels(GetParam());
    ASSERT_NE(kernels, nullptr);
    if (!kernels->Supported()) {
        GTEST_SKIP() << GetParam() << " kernels: this processor cannot run them";
    }
    for (const SStream& stream : kStreams) {
        CompareBoth(*kernels, stream);
    }
}

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelDifferentialTest, ::testing::ValuesIn(FastKernelNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             return param.param;
                         });

// The path the program takes: each test's AddWords through the chosen set (by ZAV_KERNELS
// when it is set, which the second run of this test does).
TEST(ActiveKernelsTest, EveryPublishedValueMatchesTheReference) {
    const auto feed = [](CTests& t, std::span<const uint32_t> words) {
        ForEachTest(t, [words](auto& test) { test.AddWords(words); });
    };
    const std::string name(ActiveTestKernels().Name());
    for (const SStream& stream : kStreams) {
        Compare(name, stream, LongRunCuts(), feed);
    }
}

TEST(ActiveKernelsTest, FollowTheEnvironment) {
    const char* requested = std::getenv(kKernelsVariable);
    EXPECT_EQ(ActiveTestKernelsError(), "");
    if (requested != nullptr && *requested != '\0') {
        EXPECT_EQ(ActiveTestKernels().Name(), requested);
    } else {
        EXPECT_EQ(&ActiveTestKernels(), &BestTestKernels());
    }
}

TEST(KernelChoiceTest, NamesAndFallbacks) {
    EXPECT_EQ(FindTestKernels("reference")->Name(), "reference");
    EXPECT_EQ(FindTestKernels("portable")->Name(), "portable");
    EXPECT_EQ(FindTestKernels("sse9"), nullptr);
    EXPECT_EQ(AllTestKernels().back()->Name(), "reference");
    EXPECT_TRUE(BestTestKernels().Supported());

    const SKernelChoice unset = ChooseTestKernels(nullptr);
    EXPECT_EQ(unset.kernels, &BestTestKernels());
    EXPECT_EQ(unset.error, "");
    const SKernelChoice portable = ChooseTestKernels("portable");
    EXPECT_EQ(portable.kernels->Name(), "portable");
    EXPECT_EQ(portable.error, "");
    const SKernelChoice unknown = ChooseTestKernels("sse9");
    EXPECT_EQ(unknown.kernels, &BestTestKernels());
    EXPECT_EQ(unknown.error.rfind("ZAV_KERNELS=sse9: no such kernels (known: ", 0), 0u)
        << unknown.error;
    for (const CTestKernels* k : AllTestKernels()) {
        if (!k->Supported()) {
            const SKernelChoice refused = ChooseTestKernels(std::string(k->Name()).c_str());
            EXPECT_EQ(refused.kernels, &BestTestKernels());
            EXPECT_NE(refused.error.find("this processor cannot run them"), std::string::npos);
        }
    }
}

}  // namespace
