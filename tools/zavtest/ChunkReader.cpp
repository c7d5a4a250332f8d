#include "ChunkReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
    const auto pageBytes = static_cast<off_t>(sysconf(_SC_PAGESIZE));
    // A regular file read from a page boundary (its start, as a rule) is mapped; anything
    // else is read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && start >= 0 && start % pageBytes == 0 &&
        windowBytes % chunkBytes == 0 && windowBytes % static_cast<size_t>(pageBytes) == 0) {
        m_bMapped = true;
        m_nWindowOffset = static_cast<uint64_t>(start);
        m_nFileBytes = static_cast<uint64_t>(std::max<off_t>(st.st_size, start));
    } else {
        m_nBufferBytes = chunkBytes * kReadChunks;
        m_buffer = std::make_unique<uint32_t[]>(m_nBufferBytes / sizeof(uint32_t));
    }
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

const uint32_t* CChunkReader::Next() {
    return m_bMapped ? NextMapped() : NextRead();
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
        m_error = std::strerror(mapping.error);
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
        while (m_nFilled < m_nChunkBytes) {
            const ssize_t n = read(m_fd, bytes + m_nFilled, m_nBufferBytes - m_nFilled);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                m_error = std::strerror(errno);
                return nullptr;
            }
            if (n == 0) {
                m_bEnd = true;
                break;
            }
            m_nFilled += static_cast<size_t>(n);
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
