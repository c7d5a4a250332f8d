#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CEvent;

//! Ring of ten equal chunks from the one producer to the one consumer of a test run.
//! The producer never waits: when the ring is full it replaces the newest unread chunk
//! and counts an overrun.
class CSampleRing {
  public:
    static constexpr uint32_t kChunks = 10;

    //! Ten chunks of `chunkBytes` (a positive multiple of 4, else std::invalid_argument);
    //! the producer fills chunk 0 first, the consumer's first Next moves to it.
    explicit CSampleRing(uint32_t chunkBytes);
    CSampleRing(const CSampleRing&) = delete;
    CSampleRing& operator=(const CSampleRing&) = delete;

    //! Producer: copies exactly ChunkBytes() bytes into the ring.
    void Put(const void* source);
    //! Consumer: moves on to the next chunk and waits until it is filled. Returns its first
    //! word, or nullptr when the stop event ended the wait. While the wait lasts beyond its
    //! first moments, `idle` (when given) is called about once a millisecond, without the
    //! ring's lock.
    const uint32_t* Next(const CEvent& stop, const std::function<void()>& idle = {});
    //! Producer: overruns / writes since the last call (0 with no writes); clears both.
    double TakeOverrunRatio();

    uint32_t ChunkBytes() const { return m_nChunkBytes; }
    uint32_t Writes() const { return m_nWrites; }
    uint32_t Overruns() const { return m_nOverruns; }
    //! Index 0..9 of the chunk that the consumer holds, and of the one the producer fills next.
    uint32_t ReadIndex() const;
    uint32_t WriteIndex() const;

  private:
    uint32_t m_nChunkBytes;
    uint32_t m_nChunks;
    std::unique_ptr<uint32_t[]> m_storage;  // word-aligned storage of all chunks
    uint8_t* m_pBegin;
    uint8_t* m_pEnd;
    uint8_t* m_pRead;
    uint8_t* m_pWrite;
    mutable std::mutex m_cs;
    uint32_t m_nWrites;
    uint32_t m_nOverruns;
};
