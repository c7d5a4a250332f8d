/*
 * Implements CEvent with a mutex-guarded flag, a condition variable for Wait, and a lazily made
 * eventfd whose counter mirrors the flag. Set and Reset touch the counter only when the state
 * changes, and WaitForAny polls both counters instead of blocking on either condition variable.
 */
#include "platform/thread/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

void Signal(int fd) {
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Drain(int fd) {
    uint64_t value = 0;
    // Reading a non-semaphore eventfd returns its counter and resets it to 0.
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

}  // namespace

CEvent::~CEvent() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void CEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        // Only the step from unsignalled to signalled writes, so two Sets leave the counter at 1
        // and a single Reset clears it.
        if (!m_bSignalled && m_fd >= 0) {
            Signal(m_fd);
        }
        m_bSignalled = true;
    }
    m_cv.notify_all();
}

void CEvent::Reset() {
    std::lock_guard lock(m_mutex);
    if (m_bSignalled && m_fd >= 0) {
        Drain(m_fd);
    }
    m_bSignalled = false;
}

int CEvent::PollFd() const {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) {
        // Made late, the eventfd starts at the current state, so an event set before the first
        // PollFd is readable at once.
        m_fd = ::eventfd(m_bSignalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    return m_fd;
}

const CEvent* WaitForAny(const CEvent& first, const CEvent& second,
                         std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout.count() < 0;
    const Clock::time_point deadline = Clock::now() + (forever ? Clock::duration{} : timeout);
    const int fds[] = {first.PollFd(), second.PollFd()};
    for (;;) {
        if (first.IsSet()) {
            return &first;
        }
        if (second.IsSet()) {
            return &second;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!forever && left.count() <= 0) {
            return nullptr;
        }
        if (fds[0] < 0 || fds[1] < 0) {
            // No descriptors to poll: look at the two events in short turns.
            const auto slice = std::chrono::milliseconds(10);
            // Only first's condition variable is waited on; second is checked between slices at
            // the top of the loop.
            first.Wait(forever ? slice : std::min(slice, left));
            continue;
        }
        pollfd set[] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        ::poll(set, 2, forever ? -1 : static_cast<int>(left.count()));
    }
}
