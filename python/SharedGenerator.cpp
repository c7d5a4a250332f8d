/*
 * Wraps one CZavClient so that each call runs under m_lock. RandBytes splits long requests into
 * reads no larger than the device generation allows. The lock is held for the whole request, so no
 * other thread's call comes between the pieces.
 */
#include "python/SharedGenerator.h"

#include <algorithm>
#include <cstring>

#include "zavlib/client/ZavGeneration.h"

namespace {

// Every generation serves a read of this size.
constexpr int64_t kSmallestLargestRead = LargestRead(1);

}  // namespace

int32_t CSharedGenerator::RandInt32() {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_client.RandInt32();
}

double CSharedGenerator::RandUniform() {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_client.RandUniform();
}

double CSharedGenerator::RandNormal() {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_client.RandNormal();
}

std::vector<uint8_t> CSharedGenerator::RandBytes(int64_t length) {
    const std::lock_guard<std::mutex> hold(m_lock);
    std::vector<uint8_t> bytes;
    // Lengths up to what every generation serves go out as one call, without asking the device for
    // its identity.
    if (length <= kSmallestLargestRead) {
        // Below 1 the library refuses the length with its own code and message.
        m_client.RandBytes(static_cast<LONG>(std::max<int64_t>(length, 0)), bytes);
        return bytes;
    }
    const int64_t piece = LargestReadLocked();
    bytes.resize(static_cast<size_t>(length));
    std::vector<uint8_t> read;
    // With an 8192-byte piece and a length of 20000, this makes reads of 8192, 8192 and 3616 bytes
    // at offsets 0, 8192 and 16384.
    for (int64_t done = 0; done < length; done += piece) {
        const auto n = static_cast<LONG>(std::min(piece, length - done));
        m_client.RandBytes(n, read);
        // The result was zero-filled by resize, so a short read would leave zeros; instead it
        // fails the whole call.
        if (read.size() != static_cast<size_t>(n)) {
            throw CZavError(E_UNEXPECTED, "the generator object returned fewer bytes than asked");
        }
        std::memcpy(bytes.data() + done, read.data(), read.size());
    }
    return bytes;
}

void CSharedGenerator::Clear() {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_client.Clear();
}

void CSharedGenerator::Reset() {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_client.Reset();
}

std::string CSharedGenerator::DeviceId() {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_client.DeviceId();
}

std::vector<float> CSharedGenerator::RuntimeInfo() {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_client.RuntimeInfo();
}

std::vector<uint8_t> CSharedGenerator::Diagnostics(int32_t code) {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_client.Diagnostics(code);
}

int32_t CSharedGenerator::LargestReadLocked() {
    // Zero means not looked up yet. The caller already holds m_lock, and a nonzero result is kept
    // for later calls.
    if (m_nLargestRead == 0) {
        m_nLargestRead = LargestReadOfDevice(m_client.DeviceId());
    }
    return m_nLargestRead;
}
