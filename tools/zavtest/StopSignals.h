#pragma once

#include <signal.h>

//! SIGINT and SIGTERM as a file descriptor: while an instance lives, both signals are blocked
//! in the creating thread and in every thread it starts afterwards, and each one that arrives
//! makes Fd() readable instead of ending the process. Create it before any other thread.
class CStopSignals {
  public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    //! Readable once a signal is pending; -1 when no descriptor could be made.
    int Fd() const { return m_fd; }
    //! The number of a signal that arrived (consuming it), or 0 when none did.
    int Take() const;

  private:
    sigset_t m_previous{};
    int m_fd = -1;
};
