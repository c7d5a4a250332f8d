#pragma once

// Entry points that return a result code and let no exception through: the runtime's
// functions, the objects' methods and a server module's exports, called across module
// boundaries.

#include <exception>
#include <new>
#include <utility>

#include "platform/com/ComTypes.h"

//! What a guarded call caught.
struct CaughtException {
    //! E_OUTOFMEMORY for std::bad_alloc, E_UNEXPECTED for every other exception.
    HRESULT hr;
    //! The message of a std::exception other than std::bad_alloc, else null; it lives as
    //! long as the exception, that is until the handler returns.
    const char* what;
};

//! The result of `body()`. An exception it throws becomes `onException(caught)`, called
//! while the exception is handled.
template <class Body, class OnException>
HRESULT GuardedCall(Body&& body, OnException&& onException) {
    try {
        return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
        return std::forward<OnException>(onException)(CaughtException{E_OUTOFMEMORY, nullptr});
    } catch (const std::exception& e) {
        return std::forward<OnException>(onException)(CaughtException{E_UNEXPECTED, e.what()});
    } catch (...) {
        return std::forward<OnException>(onException)(CaughtException{E_UNEXPECTED, nullptr});
    }
}

//! The result of `body()`; E_OUTOFMEMORY when it throws std::bad_alloc, E_UNEXPECTED when
//! it throws anything else.
template <class Body>
HRESULT GuardedCall(Body&& body) {
    return GuardedCall(std::forward<Body>(body),
                       [](const CaughtException& caught) { return caught.hr; });
}
