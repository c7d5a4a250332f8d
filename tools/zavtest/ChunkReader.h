#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

//! Hands out the input as whole chunks of a fixed size, in order, each in place where it can
//! be: a regular file of at least one chunk, read from a page boundary, is mapped into memory
//! a window at a time; any other input (a pipe, a terminal, a FIFO, a file read from
//! elsewhere, a file of the kernel's whose size says nothing of its bytes, a file system that
//! cannot map) is read into a buffer of several chunks with large reads, waiting for a
//! non-blocking input to become readable. A mapped file that shrinks while it is read raises
//! SIGBUS, as with any mapping (see BusError.h).
class CChunkReader {
  public:
    static constexpr size_t kDefaultWindowBytes = size_t{64} << 20;

    //! Reads from `fd` (not closed here) in chunks of `chunkBytes`, a multiple of 4; a file is
    //! mapped `windowBytes` at a time when that is a multiple of the chunk and page sizes.
    CChunkReader(int fd, size_t chunkBytes, size_t windowBytes = kDefaultWindowBytes);
    ~CChunkReader();
    CChunkReader(const CChunkReader&) = delete;
    CChunkReader& operator=(const CChunkReader&) = delete;

    //! Reads no more than the next `bytes` of the input. Call before the first Next.
    void SetLimit(uint64_t bytes);
    //! Makes Next stop, even while it waits for input, once `fd` is readable (see
    //! CStopSignals). Call before the first Next.
    void SetStopFd(int fd) { m_stopFd = fd; }

    //! The next whole chunk as 32-bit words, valid until the next call; nullptr at the end of
    //! the input (or of the limit), on an error (see Error()) or on a stop (see Stopped()).
    const uint32_t* Next();
    //! Bytes at the end of the input that did not fill a chunk (known once Next returned null).
    size_t LeftOver() const { return m_leftOver; }
    //! Empty, or the reason the input could not be read (errno text).
    const std::string& Error() const { return m_error; }
    //! True when the input is a mapped regular file.
    bool Mapped() const { return m_bMapped; }
    //! True when Next returned nullptr because the stop descriptor became readable.
    bool Stopped() const { return m_bStopped; }

  private:
    static bool CanMap(int fd, uint64_t start, size_t chunkBytes, size_t windowBytes);
    void StartReading();
    bool StopPending() const;
    const uint32_t* NextMapped();
    const uint32_t* NextRead();
    bool ReadOnce(uint8_t* bytes);
    bool WaitReadable();
    struct SMapping {
        void* window;  // MAP_FAILED on an error
        size_t bytes;
        int error;
    };
    static SMapping MapAt(int fd, uint64_t offset, size_t bytes);
    bool MapWindow();
    void Unmap();

    int m_fd;
    size_t m_nChunkBytes;
    uint64_t m_nMapBytes;
    bool m_bMapped = false;
    int m_stopFd = -1;
    bool m_bStopped = false;
    uint64_t m_nReadable = UINT64_MAX;  // bytes the limit still lets the reads take
    std::string m_error;
    size_t m_leftOver = 0;

    // Mapped file: where its bytes end (its size, or where the limit ends them), the mapped
    // window and the next chunk within it.
    uint64_t m_nFileBytes = 0;
    uint64_t m_nStartOffset = 0;
    uint64_t m_nWindowOffset = 0;
    void* m_pWindow = nullptr;
    size_t m_nWindowBytes = 0;
    size_t m_nNextInWindow = 0;
    std::future<SMapping> m_nextWindow;  // the window after this one, being mapped

    // Read input: buffered bytes and the next chunk among them.
    std::unique_ptr<uint32_t[]> m_buffer;
    size_t m_nBufferBytes = 0;
    size_t m_nFilled = 0;
    size_t m_nNext = 0;
    bool m_bEnd = false;
};
