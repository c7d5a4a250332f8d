/*
 * Buffers bytes from a producer for a reader: Append adds bytes to the end of one vector, Take
 * copies them out from a read position that advances rather than erasing, and Fail records a
 * reason that stops further waiting. One mutex guards the vector, the read position and the
 * failure, and a condition variable wakes waiters on each append or failure.
 */
#include "platform/d2xx/ReceiveQueue.h"

#include <algorithm>
#include <cstring>

namespace zav::d2xx {
namespace {

// Taken bytes are cut off the front once they are this many and at least half the vector,
// so the copying stays linear in the bytes that pass.
constexpr std::size_t kCompactAt = 64 * 1024;

}  // namespace

void CReceiveQueue::Append(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_bytes.insert(m_bytes.end(), data, data + size);
    }
    m_changed.notify_all();
}

void CReceiveQueue::Fail(std::string reason) {
    {
        std::lock_guard lock(m_mutex);
        // Only the first reason is kept.
        if (!m_failure) {
            m_failure = std::move(reason);
        }
    }
    m_changed.notify_all();
}

std::size_t CReceiveQueue::TakeLocked(uint8_t* buffer, std::size_t count) {
    const std::size_t n = std::min(count, m_bytes.size() - m_head);
    if (n > 0) {
        std::memcpy(buffer, m_bytes.data() + m_head, n);
    }
    m_head += n;
    if (m_head == m_bytes.size()) {
        m_bytes.clear();
        m_head = 0;
    } else if (m_head >= kCompactAt && m_head * 2 >= m_bytes.size()) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    return n;
}

std::size_t CReceiveQueue::Take(uint8_t* buffer, std::size_t count, Timeout timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    std::unique_lock lock(m_mutex);
    std::size_t got = TakeLocked(buffer, count);
    while (got < count && !m_failure) {
        if (!timeout) {
            m_changed.wait(lock);
        } else if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // On time-out, one last take collects bytes that arrived at the deadline, and a
            // partial count, possibly 0, is returned.
            got += TakeLocked(buffer + got, count - got);
            break;
        }
        got += TakeLocked(buffer + got, count - got);
    }
    return got;
}

std::size_t CReceiveQueue::Size() const {
    std::lock_guard lock(m_mutex);
    return m_bytes.size() - m_head;
}

void CReceiveQueue::Clear() {
    std::lock_guard lock(m_mutex);
    m_bytes.clear();
    m_head = 0;
}

std::optional<std::string> CReceiveQueue::Failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

}  // namespace zav::d2xx
