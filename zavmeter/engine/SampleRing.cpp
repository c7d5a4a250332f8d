#include "zavmeter/engine/SampleRing.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/thread/Event.h"

namespace {

constexpr uint32_t kYieldPolls = 1000;

std::size_t StorageWords(uint32_t chunkBytes) {
    if (chunkBytes == 0 || chunkBytes % sizeof(uint32_t) != 0) {
        throw std::invalid_argument("CSampleRing: the chunk size must be a positive multiple of 4");
    }
    return std::size_t{CSampleRing::kChunks} * chunkBytes / sizeof(uint32_t);
}

}  // namespace

CSampleRing::CSampleRing(uint32_t chunkBytes)
    : m_nChunkBytes(chunkBytes),
      m_nChunks(kChunks),
      m_storage(std::make_unique<uint32_t[]>(StorageWords(chunkBytes))),
      m_pBegin(reinterpret_cast<uint8_t*>(m_storage.get())),
      m_pEnd(m_pBegin + std::size_t{m_nChunks} * m_nChunkBytes),
      m_pRead(m_pEnd - m_nChunkBytes),
      m_pWrite(m_pBegin),
      m_nWrites(0),
      m_nOverruns(0) {}

void CSampleRing::Put(const void* source) {
    // Only this thread moves m_pWrite, so it may read it without the lock; the consumer
    // never reads the chunk at m_pWrite.
    std::memcpy(m_pWrite, source, m_nChunkBytes);
    ++m_nWrites;

    std::lock_guard lock(m_cs);
    m_pWrite += m_nChunkBytes;
    if (m_pWrite == m_pEnd) {
        m_pWrite = m_pBegin;
    }
    if (m_pWrite == m_pRead) {
        // Full: the next chunk is the one under test. Step back, so that the next Put
        // replaces the chunk just written, which the consumer has not seen yet. The start
        // is checked before stepping, as a pointer below the storage would not be valid.
        if (m_pWrite == m_pBegin) {
            m_pWrite = m_pEnd - m_nChunkBytes;
        } else {
            m_pWrite -= m_nChunkBytes;
        }
        ++m_nOverruns;
    }
}

const uint32_t* CSampleRing::Next(const CEvent& stop, const std::function<void()>& idle) {
    std::unique_lock lock(m_cs);
    m_pRead += m_nChunkBytes;
    if (m_pRead == m_pEnd) {
        m_pRead = m_pBegin;
    }
    for (uint32_t polls = 0; m_pRead == m_pWrite; ++polls) {
        // The producer is still filling this chunk: give up the time slice and look again.
        // A source slower than the tests would keep a core busy with bare yields, so after
        // a short while each look waits a millisecond.
        lock.unlock();
        if (stop.IsSet()) {
            return nullptr;
        }
        if (polls < kYieldPolls) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (idle) {
                idle();
            }
        }
        lock.lock();
    }
    return reinterpret_cast<const uint32_t*>(m_pRead);
}

double CSampleRing::TakeOverrunRatio() {
    const double ratio =
        m_nWrites == 0 ? 0.0 : static_cast<double>(m_nOverruns) / static_cast<double>(m_nWrites);
    m_nWrites = 0;
    m_nOverruns = 0;
    return ratio;
}

uint32_t CSampleRing::ReadIndex() const {
    std::lock_guard lock(m_cs);
    return static_cast<uint32_t>((m_pRead - m_pBegin) / m_nChunkBytes);
}

uint32_t CSampleRing::WriteIndex() const {
    std::lock_guard lock(m_cs);
    return static_cast<uint32_t>((m_pWrite - m_pBegin) / m_nChunkBytes);
}
