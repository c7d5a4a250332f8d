/*
 * Collects the ways of feeding words to the four tests and picks the one the process uses. Each
 * bulk set holds a support check and a getter for one instruction set's counting loops; the
 * reference set calls each test's AddWord word by word. kAll lists the sets fastest first, and the
 * search, best-choice and environment-choice functions all walk it in that order. The active
 * choice is made on the first call to ActiveTestKernels or ActiveTestKernelsError and shared by
 * both afterwards.
 */
#include "zavmeter/statistics/TestKernels.h"

#include <array>
#include <cstdlib>

#include "zavmeter/statistics/Bias.h"
#include "zavmeter/statistics/Entropy.h"
#include "zavmeter/statistics/OQSO.h"
#include "zavmeter/statistics/Serial.h"
#include "zavmeter/statistics/WordKernels.h"

namespace {

// The tests' own AddWord, word by word: the definition every other set is measured against.
class CReferenceKernels final : public CTestKernels {
  public:
    constexpr CReferenceKernels() = default;
    std::string_view Name() const override { return "reference"; }
    std::string_view Description() const override {
        return "the tests' own word-by-word loops, as written";
    }
    // Always true, and the reference is last in kAll, so the loop in BestTestKernels ends on it at
    // the latest.
    bool Supported() const override { return true; }
    void AddWords(CBias& test, std::span<const uint32_t> words) const override {
        Feed(test, words);
    }
    void AddWords(COQSO& test, std::span<const uint32_t> words) const override {
        Feed(test, words);
    }
    void AddWords(CSerial& test, std::span<const uint32_t> words) const override {
        Feed(test, words);
    }
    void AddWords(CEntropy& test, std::span<const uint32_t> words) const override {
        Feed(test, words);
    }

  private:
    template <class Test>
    static void Feed(Test& test, std::span<const uint32_t> words) {
        for (const uint32_t w : words) {
            test.AddWord(w);
        }
    }
};

// The tests' bulk paths with one instruction set's counting loops.
class CBulkKernels final : public CTestKernels {
  public:
    // The constexpr constructor lets the sets below be constinit: they are built before any
    // dynamic initialization, so another static initializer that asks for kernels finds them
    // ready.
    constexpr CBulkKernels(std::string_view name, std::string_view description, bool (*supported)(),
                           const SWordKernels& (*loops)())
        : m_name(name), m_description(description), m_supported(supported), m_loops(loops) {}

    std::string_view Name() const override { return m_name; }
    std::string_view Description() const override { return m_description; }
    // Asked anew on every call; the result is not cached here.
    bool Supported() const override { return m_supported(); }
    void AddWords(CBias& test, std::span<const uint32_t> words) const override {
        // Each call fetches the loop table through m_loops and hands it to the test's own bulk
        // path, which keeps the blocks and samples.
        test.AddWords(words, m_loops());
    }
    void AddWords(COQSO& test, std::span<const uint32_t> words) const override {
        test.AddWords(words, m_loops());
    }
    void AddWords(CSerial& test, std::span<const uint32_t> words) const override {
        test.AddWords(words, m_loops());
    }
    void AddWords(CEntropy& test, std::span<const uint32_t> words) const override {
        test.AddWords(words, m_loops());
    }

  private:
    std::string_view m_name;
    std::string_view m_description;
    bool (*m_supported)();
    const SWordKernels& (*m_loops)();
};

// The support check of the portable set, which needs no special instructions.
bool Always() {
    return true;
}

#if defined(ZAV_X86_KERNELS)
// The processor's feature bits, with the operating system's consent to the wider registers
// (the run-time library checks XCR0 before it reports an AVX feature).
bool CpuHasAvx2() {
    // Each of the three features must be present; POPCNT and BMI2 are checked as well as AVX2.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

bool CpuHasAvx512() {
    // Requires the AVX2 conditions too, so any processor that passes here can also run the avx2
    // set.
    return CpuHasAvx2() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("avx512vpopcntdq") && __builtin_cpu_supports("avx512bitalg");
}

constinit const CBulkKernels kAvx512(
    "avx512", "AVX-512 (F, BW, VL, VBMI, VBMI2, VPOPCNTDQ, BITALG) counting loops", &CpuHasAvx512,
    &Avx512WordKernels);
constinit const CBulkKernels kAvx2("avx2", "AVX2 (with BMI2, POPCNT) counting loops", &CpuHasAvx2,
                                   &Avx2WordKernels);
#endif
constinit const CBulkKernels kPortable("portable", "counting loops in plain C++, for any processor",
                                       &Always, &PortableWordKernels);
constinit const CReferenceKernels kReference;

// The order decides BestTestKernels, which takes the first supported entry: on an x86 build it
// tries avx512, then avx2, then portable.
constexpr auto kAll = std::to_array<const CTestKernels*>({
#if defined(ZAV_X86_KERNELS)
    &kAvx512, &kAvx2,
#endif
        &kPortable, &kReference,
});

}  // namespace

namespace zav::statistics {

std::span<const CTestKernels* const> AllTestKernels() {
    return kAll;
}

// A linear search by exact name; an unknown name gives nullptr.
const CTestKernels* FindTestKernels(std::string_view name) {
    for (const CTestKernels* kernels : kAll) {
        if (kernels->Name() == name) {
            return kernels;
        }
    }
    return nullptr;
}

const CTestKernels& BestTestKernels() {
    for (const CTestKernels* kernels : kAll) {
        if (kernels->Supported()) {
            return *kernels;
        }
    }
    return kReference;
}

// Example: "sse9" on an x86 build finds no entry and returns the best set with "ZAV_KERNELS=sse9:
// no such kernels (known: avx512, avx2, portable, reference)".
SKernelChoice ChooseTestKernels(const char* requested) {
    if (requested == nullptr || *requested == '\0') {
        return {&BestTestKernels(), ""};
    }
    const std::string name(requested);
    const CTestKernels* kernels = FindTestKernels(name);
    if (kernels == nullptr) {
        std::string known;
        for (const CTestKernels* k : kAll) {
            known += (known.empty() ? "" : ", ") + std::string(k->Name());
        }
        return {&BestTestKernels(), std::string(kKernelsVariable) + "=" + name +
                                        ": no such kernels (known: " + known + ")"};
    }
    // A known name that this processor cannot run falls back to the best set rather than failing.
    if (!kernels->Supported()) {
        return {&BestTestKernels(),
                std::string(kKernelsVariable) + "=" + name + ": this processor cannot run them"};
    }
    return {kernels, ""};
}

namespace {

// The local static is initialized exactly once, and other threads wait until it is done. The
// environment is read then, so later changes to ZAV_KERNELS have no effect.
const SKernelChoice& ActiveChoice() {
    // Chosen once, by whichever thread asks first.
    static const SKernelChoice choice = ChooseTestKernels(std::getenv(kKernelsVariable));
    return choice;
}

}  // namespace

const CTestKernels& ActiveTestKernels() {
    return *ActiveChoice().kernels;
}

// The returned reference is to the static choice and stays valid for the rest of the process.
const std::string& ActiveTestKernelsError() {
    return ActiveChoice().error;
}

}  // namespace zav::statistics
