#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "zavmeter/statistics/AutoCorrelation.h"

// The one list of the tests that a block of words feeds. Everything that names the tests one
// by one (the engine's block run, the verdict and its watched entries, the page, the test log,
// zavtest's JSON, the kernel test and the benchmark) reads it, and each of them that does a
// test's own work switches over ETest without a default, so that the compiler (-Wswitch, an
// error here) names every place that a new test must reach.

namespace zav::statistics {

//! The tests with one test object each and, on the page and in the log, one z-score, one
//! probability and one meta p-value. Their order is that of the rows below, of their watched
//! entries, of their page blocks and of their log lines. The autocorrelation is computed by
//! the balance test's object (group A) and stands apart: 32 orders, each with its own entry.
enum class ETest { kBias, kEntropy, kSerial, kOqso };

//! What the readers need of one test.
struct STestInfo {
    ETest test;
    //! The engine's name of the group that runs the test object ('A' to 'D').
    char group;
    //! The name of the test object's word loop in the benchmarks.
    std::string_view loopName;
    //! The label of its two log lines, "<label>" and "<label> Meta", padded to 12 characters.
    std::string_view logLabel;
    //! Its page elements: the test's own value (empty when it has none), the z-score, the
    //! probability and the meta p-value.
    std::string_view pageValueId;
    std::string_view pageZId;
    std::string_view pagePId;
    std::string_view pageMetaPId;
    //! Its object's key in zavtest's JSON, and the object's place among the tests there (the
    //! autocorrelation's object follows the balance test's).
    std::string_view jsonKey;
    int jsonPlace;
};

inline constexpr STestInfo kTests[] = {
    {ETest::kBias, 'A', "Bias+AutoCorrelation", "Bias", "fBVal", "fBiasZ", "fBiasP", "fBiasMP",
     "bias", 0},
    {ETest::kEntropy, 'D', "Entropy", "Entropy", "fEVal", "fEntropyZ", "fEntropyP", "fEntropyMP",
     "entropy", 3},
    {ETest::kSerial, 'C', "Serial", "Serial", "", "fSerialZ", "fSerialP", "fSerialMP", "serial", 1},
    {ETest::kOqso, 'B', "OQSO", "OQSO", "", "fOQSOZ", "fOQSOP", "fOQSOMP", "oqso", 2},
};

inline constexpr std::size_t kTestCount = std::size(kTests);

//! The orders of the autocorrelation, the test whose object computes it (its page block and
//! JSON object follow that test's), and its names on the page and in the JSON.
inline constexpr int kOrders = CAutoCorrelation::kOrders;
inline constexpr ETest kAutoCorrelationTest = ETest::kBias;
inline constexpr std::string_view kAutoCorrelationPageId = "fACTable";
inline constexpr std::string_view kAutoCorrelationJsonKey = "autocorrelation";

//! The row of a test.
constexpr const STestInfo& TestInfo(ETest test) {
    return kTests[static_cast<std::size_t>(test)];
}

namespace detail {

// The enumerators counted through a switch that names each of them.
constexpr std::size_t CountOfTests() {
    for (std::size_t i = 0;; ++i) {
        switch (static_cast<ETest>(i)) {
            case ETest::kBias:
            case ETest::kEntropy:
            case ETest::kSerial:
            case ETest::kOqso:
                continue;
        }
        return i;
    }
}

constexpr bool RowsFollowTheEnum() {
    for (std::size_t i = 0; i < kTestCount; ++i) {
        if (kTests[i].test != static_cast<ETest>(i)) {
            return false;
        }
    }
    return true;
}

constexpr bool EachPlaceOnce(int (*place)(const STestInfo&)) {
    for (std::size_t p = 0; p < kTestCount; ++p) {
        int rows = 0;
        for (const STestInfo& row : kTests) {
            rows += place(row) == static_cast<int>(p) ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

static_assert(kTestCount == detail::CountOfTests(), "one row for each test");
static_assert(detail::RowsFollowTheEnum(), "the rows in the order of ETest");
static_assert(detail::EachPlaceOnce([](const STestInfo& row) { return row.jsonPlace; }),
              "each JSON place once");
static_assert(detail::EachPlaceOnce([](const STestInfo& row) { return row.group - 'A'; }),
              "each group once, A to D without a gap");

}  // namespace zav::statistics
