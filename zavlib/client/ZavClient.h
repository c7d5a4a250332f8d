#pragma once

// The generator object as a client program uses it: created through the class registry,
// called through IZAV, and every failing call turned into an exception that carries the
// error object's description.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "zavlib/client/IZAV.h"

//! A failing call of the generator object (or of its creation).
class CZavError : public std::runtime_error {
  public:
    CZavError(HRESULT hr, const std::string& description)
        : std::runtime_error(description), m_hr(hr) {}
    HRESULT Result() const { return m_hr; }

  private:
    HRESULT m_hr;
};

//! The description of a failed call: the calling thread's error object when there is one,
//! else a text of the result (with the reason of a failed activation).
std::string DescribeZavFailure(HRESULT hr);

class CZavClient {
  public:
    //! In-process server, in-process handler, local server and remote server: 23.
    static constexpr DWORD kClassContext = CLSCTX_ALL;

    //! Creates the generator object by its class identifier, runs it and queries IZAV.
    //! Throws CZavError when any step fails.
    CZavClient();

    int32_t RandInt32();
    //! A uniform double in [0, 1).
    double RandUniform();
    //! A standard normal double.
    double RandNormal();
    //! Replaces `bytes` by `length` random bytes (1 to 65536).
    void RandBytes(LONG length, std::vector<uint8_t>& bytes);
    //! Drops data the device has already sent.
    void Clear();
    //! Brings the device back to a working state.
    void Reset();
    std::string DeviceId();
    //! The 17 on-board statistics.
    std::vector<float> RuntimeInfo();
    //! The reply of diagnostic `code` (its length is that of the code's low byte).
    std::vector<uint8_t> Diagnostics(LONG code);

    IZAV* Get() const { return m_zav.Get(); }

  private:
    CComPtr<IZAV> m_zav;
};
