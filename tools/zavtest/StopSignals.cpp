/*
 * Turns SIGINT and SIGTERM into data. The constructor blocks both in the calling thread, keeping
 * the old mask, and opens a non-blocking signalfd for them. Take reads one pending signal. The
 * destructor drains the pending signals, closes the descriptor and only then restores the old
 * mask.
 */
#include "tools/zavtest/StopSignals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

CStopSignals::CStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &m_previous);
    m_fd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
}

CStopSignals::~CStopSignals() {
    // A signal that arrived and was not taken would end the process once unblocked.
    while (Take() != 0) {
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

int CStopSignals::Take() const {
    signalfd_siginfo info{};
    // On the non-blocking descriptor, an empty queue makes read fail with EAGAIN, which gives 0
    // like any short or failed read.
    if (m_fd < 0 || read(m_fd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) {
        return 0;
    }
    return static_cast<int>(info.ssi_signo);
}
