/*
 * Checks both GuardedCall overloads against one table. Each case either returns a code or throws,
 * and records what the plain overload returns and what the handler must be given. The loop also
 * checks whether the handler ran and that its result became the call's.
 */
#include "platform/com/GuardedCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// One scenario: what its body does and the results expected from both overloads.
struct Case {
    const char* name;
    std::function<HRESULT()> body;
    HRESULT plain;     // GuardedCall(body)
    HRESULT caughtHr;  // what the handler is given (S_OK: not called)
    const char* caughtWhat;
};

// std::bad_array_new_length derives from std::bad_alloc, so it is caught as out of memory. A
// thrown int reaches only catch (...), which is why it carries no message.
const Case kCases[] = {
    {"result", [] { return S_FALSE; }, S_FALSE, S_OK, nullptr},
    {"failure", [] { return E_INVALIDARG; }, E_INVALIDARG, S_OK, nullptr},
    {"bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY, E_OUTOFMEMORY,
     nullptr},
    {"bad_array_new_length", []() -> HRESULT { throw std::bad_array_new_length(); }, E_OUTOFMEMORY,
     E_OUTOFMEMORY, nullptr},
    {"runtime_error", []() -> HRESULT { throw std::runtime_error("disk on fire"); }, E_UNEXPECTED,
     E_UNEXPECTED, "disk on fire"},
    {"not an exception", []() -> HRESULT { throw 42; }, E_UNEXPECTED, E_UNEXPECTED, nullptr},
};

TEST(GuardedCallTest, MapsWhatTheBodyThrowsToAResult) {
    for (const Case& c : kCases) {
        EXPECT_EQ(GuardedCall(c.body), c.plain) << c.name;

        bool called = false;
        HRESULT seenHr = S_OK;
        std::optional<std::string> seenWhat;  // the message lives only as long as the exception
        const HRESULT hr = GuardedCall(c.body, [&](const CaughtException& caught) {
            called = true;
            seenHr = caught.hr;
            if (caught.what != nullptr) {
                // The message is copied while the handler runs, because the pointer dies with the
                // exception.
                seenWhat = caught.what;
            }
            return E_FAIL;  // the handler's result is the call's
        });
        // The handler runs exactly for the cases that throw; they are the ones whose caughtHr is
        // not S_OK.
        EXPECT_EQ(called, c.caughtHr != S_OK) << c.name;
        EXPECT_EQ(hr, called ? E_FAIL : c.plain) << c.name;
        EXPECT_EQ(seenHr, c.caughtHr) << c.name;
        EXPECT_EQ(seenWhat,
                  c.caughtWhat != nullptr ? std::optional<std::string>(c.caughtWhat) : std::nullopt)
            << c.name;
    }
}

}  // namespace
