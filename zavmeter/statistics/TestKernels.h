#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class CBias;
class COQSO;
class CSerial;
class CEntropy;

//! One way of running the word loops of the four test groups. Every set gives the published
//! results of the word-by-word reference to the last bit; they differ in speed and in the
//! instructions they need. The process uses one set, chosen on first use (ActiveTestKernels).
class CTestKernels {
  public:
    constexpr CTestKernels() = default;
    CTestKernels(const CTestKernels&) = delete;
    CTestKernels& operator=(const CTestKernels&) = delete;
    virtual ~CTestKernels() = default;

    //! The name that ZAV_KERNELS selects it by: "avx512", "avx2", "portable" or "reference".
    virtual std::string_view Name() const = 0;
    virtual std::string_view Description() const = 0;
    //! True when this processor and its operating system can run the set.
    virtual bool Supported() const = 0;

    //! Feeds the words, in stream order, to one test, as its AddWord would one by one.
    virtual void AddWords(CBias& test, std::span<const uint32_t> words) const = 0;
    virtual void AddWords(COQSO& test, std::span<const uint32_t> words) const = 0;
    virtual void AddWords(CSerial& test, std::span<const uint32_t> words) const = 0;
    virtual void AddWords(CEntropy& test, std::span<const uint32_t> words) const = 0;
};

namespace zav::statistics {

//! The environment variable that overrides the choice of kernels.
constexpr const char* kKernelsVariable = "ZAV_KERNELS";

//! Every set the program knows, fastest first, whether this processor can run it or not; the
//! reference is the last.
std::span<const CTestKernels* const> AllTestKernels();
//! The set of that name, or nullptr.
const CTestKernels* FindTestKernels(std::string_view name);
//! The fastest set that this processor can run.
const CTestKernels& BestTestKernels();

//! The outcome of choosing: the set, and why ZAV_KERNELS could not be followed ("" when it
//! was, or when it is not set).
struct SKernelChoice {
    const CTestKernels* kernels;
    std::string error;
};
//! Chooses by the value of ZAV_KERNELS (nullptr or "" when unset): the named set when the
//! processor can run it, otherwise the best one with an error that says why.
SKernelChoice ChooseTestKernels(const char* requested);

//! The set of this process, chosen once on first use by ZAV_KERNELS.
const CTestKernels& ActiveTestKernels();
//! Why ZAV_KERNELS was not followed by ActiveTestKernels, or "".
const std::string& ActiveTestKernelsError();

}  // namespace zav::statistics
