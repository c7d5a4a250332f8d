#include "tools/zavtest/ChunkReader.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A stream is read into a buffer of 16 chunks.
constexpr size_t kReadChunks = 16;

}  // namespace

CChunkReader::CChunkReader(int fd, size_t chunkBytes, size_t windowBytes)
    : m_fd(fd), m_nChunkBytes(chunkBytes), m_nMapBytes(windowBytes) {
    struct stat st {};
    const off_t start = lseek(fd, 0, SEEK_CUR);
    if (start >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > start &&
        CanMap(fd, static_cast<uint64_t>(start), chunkBytes, windowBytes)) {
        m_nStartOffset = static_cast<uint64_t>(start);
        m_nFileBytes = static_cast<uint64_t>(st.st_size);
        m_bMapped = m_nFileBytes - m_nStartOffset >= chunkBytes;
        m_nWindowOffset = m_nStartOffset;
    }
    if (!m_bMapped) {
        StartReading();
    }
}

// Mapping needs a page boundary to start from and windows of whole chunks and pages. The
// files of /proc and /sys are read: their sizes say nothing of the bytes they hold (most
// read as 0 bytes long, others as one page), and most of them cannot be mapped.
bool CChunkReader::CanMap(int fd, uint64_t start, size_t chunkBytes, size_t windowBytes) {
    const auto pageBytes = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    struct statfs fs {};
    return start % pageBytes == 0 && windowBytes % chunkBytes == 0 &&
           windowBytes % pageBytes == 0 && fstatfs(fd, &fs) == 0 && fs.f_type != PROC_SUPER_MAGIC &&
           fs.f_type != SYSFS_MAGIC;
}

void CChunkReader::StartReading() {
    m_bMapped = false;
    m_nBufferBytes = m_nChunkBytes * kReadChunks;
    m_buffer = std::make_unique<uint32_t[]>(m_nBufferBytes / sizeof(uint32_t));
}

CChunkReader::~CChunkReader() {
    Unmap();
    if (m_nextWindow.valid()) {
        const SMapping next = m_nextWindow.get();
        if (next.window != MAP_FAILED) {
            munmap(next.window, next.bytes);
        }
    }
}

void CChunkReader::SetLimit(uint64_t bytes) {
    m_nReadable = bytes;
    if (m_bMapped && m_nFileBytes - m_nStartOffset > bytes) {
        m_nFileBytes = m_nStartOffset + bytes;
    }
}

const uint32_t* CChunkReader::Next() {
    if (StopPending()) {
        m_bStopped = true;
        return nullptr;
    }
    if (m_bMapped) {
        const uint32_t* chunk = NextMapped();
        if (m_bMapped) {
            return chunk;
        }
        // The file system refused to map the file: it is read instead.
    }
    return NextRead();
}

bool CChunkReader::StopPending() const {
    if (m_stopFd < 0) {
        return false;
    }
    pollfd stop{m_stopFd, POLLIN, 0};
    return poll(&stop, 1, 0) > 0;
}

const uint32_t* CChunkReader::NextMapped() {
    if (m_pWindow == nullptr || m_nNextInWindow + m_nChunkBytes > m_nWindowBytes) {
        if (m_pWindow != nullptr) {
            m_nWindowOffset += m_nWindowBytes;
            Unmap();
        }
        if (!MapWindow()) {
            return nullptr;
        }
    }
    const auto* chunk = static_cast<const uint8_t*>(m_pWindow) + m_nNextInWindow;
    m_nNextInWindow += m_nChunkBytes;
    return reinterpret_cast<const uint32_t*>(chunk);
}

bool CChunkReader::MapWindow() {
    const uint64_t remaining = m_nFileBytes - m_nWindowOffset;
    const uint64_t whole = remaining / m_nChunkBytes * m_nChunkBytes;
    if (whole == 0) {
        m_leftOver = static_cast<size_t>(remaining);
        return false;
    }
    m_nWindowBytes = static_cast<size_t>(std::min(whole, m_nMapBytes));
    SMapping mapping =
        m_nextWindow.valid() ? m_nextWindow.get() : MapAt(m_fd, m_nWindowOffset, m_nWindowBytes);
    if (mapping.window == MAP_FAILED) {
        if (m_nWindowOffset == m_nStartOffset) {
            StartReading();
        } else {
            m_error = std::strerror(mapping.error);
        }
        return false;
    }
    m_pWindow = mapping.window;
    m_nNextInWindow = 0;
    // Map and populate the next window on another thread while this one is tested, so that
    // the page-table work does not hold up the tests.
    const uint64_t nextOffset = m_nWindowOffset + m_nWindowBytes;
    const uint64_t nextWhole = (m_nFileBytes - nextOffset) / m_nChunkBytes * m_nChunkBytes;
    if (nextWhole > 0) {
        const auto nextBytes = static_cast<size_t>(std::min(nextWhole, m_nMapBytes));
        m_nextWindow =
            std::async(std::launch::async, &CChunkReader::MapAt, m_fd, nextOffset, nextBytes);
    }
    return true;
}

CChunkReader::SMapping CChunkReader::MapAt(int fd, uint64_t offset, size_t bytes) {
    void* window =
        mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, static_cast<off_t>(offset));
    return {window, bytes, window == MAP_FAILED ? errno : 0};
}

void CChunkReader::Unmap() {
    if (m_pWindow != nullptr) {
        munmap(m_pWindow, m_nWindowBytes);
        m_pWindow = nullptr;
    }
}

const uint32_t* CChunkReader::NextRead() {
    auto* bytes = reinterpret_cast<uint8_t*>(m_buffer.get());
    if (m_nFilled - m_nNext < m_nChunkBytes && !m_bEnd) {
        // Keep the start of a chunk that is not whole yet, then read as much as fits; return
        // as soon as a chunk is whole, so that a slow pipe is tested as it arrives.
        std::memmove(bytes, bytes + m_nNext, m_nFilled - m_nNext);
        m_nFilled -= m_nNext;
        m_nNext = 0;
        while (m_nFilled < m_nChunkBytes && !m_bEnd) {
            if (!ReadOnce(bytes)) {
                return nullptr;
            }
        }
    }
    if (m_nFilled - m_nNext < m_nChunkBytes) {
        m_leftOver = m_nFilled - m_nNext;
        return nullptr;
    }
    const auto* chunk = bytes + m_nNext;
    m_nNext += m_nChunkBytes;
    return reinterpret_cast<const uint32_t*>(chunk);
}

// One read into the free end of the buffer, within the limit; false on an error or a stop.
bool CChunkReader::ReadOnce(uint8_t* bytes) {
    const auto room =
        static_cast<size_t>(std::min<uint64_t>(m_nBufferBytes - m_nFilled, m_nReadable));
    if (room == 0) {
        m_bEnd = true;
        return true;
    }
    if (!WaitReadable()) {
        return false;
    }
    const ssize_t n = read(m_fd, bytes + m_nFilled, room);
    if (n < 0) {
        // A non-blocking input that has nothing yet is waited for again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        m_error = std::strerror(errno);
        return false;
    }
    if (n == 0) {
        m_bEnd = true;
    }
    m_nFilled += static_cast<size_t>(n);
    m_nReadable -= static_cast<uint64_t>(n);
    return true;
}

// Waits until the input can be read (or has ended, or failed: the read will tell) or a stop
// arrives; false on a stop.
bool CChunkReader::WaitReadable() {
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            return true;
        }
    }
    if (fds[1].revents != 0) {
        m_bStopped = true;
        return false;
    }
    return true;
}
