#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zavlib/client/ZavClient.h"

//! The generator object as the Python module hands it out: every call runs under one lock,
//! since Python threads call it with the interpreter's lock released and the object expects
//! one caller at a time, and a read of any length is made of reads of the generation's
//! largest size. Failures are CZavError, as from CZavClient.
class CSharedGenerator {
  public:
    //! Creates the generator object through the class registry (CZavClient).
    CSharedGenerator() = default;

    int32_t RandInt32();
    double RandUniform();
    double RandNormal();
    //! `length` random bytes: one RandBytes call up to 8192 bytes (every generation's read),
    //! else calls of the generation's largest read. A length below 1 is passed to the
    //! library, which refuses it with ZAV_E_ARRAY_SIZE.
    std::vector<uint8_t> RandBytes(int64_t length);
    void Clear();
    void Reset();
    std::string DeviceId();
    std::vector<float> RuntimeInfo();
    std::vector<uint8_t> Diagnostics(int32_t code);

  private:
    //! The generation's largest read, from the identity the first time it is needed.
    int32_t LargestReadLocked();

    std::mutex m_lock;
    CZavClient m_client;
    int32_t m_nLargestRead = 0;
};
