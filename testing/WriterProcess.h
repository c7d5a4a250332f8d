#pragma once

// Test helper: an external generator in a child process of its own, as a user's program
// is: it opens the FIFO for writing (waiting in open(2) while nobody reads it), writes a
// burst of equal bytes and ends. A holding writer keeps the pipe open after its burst until
// the test releases it, then writes its second burst and ends.
//
// The child is forked without exec, so it makes system calls only (nothing else is safe
// in the child of a process with threads), and it first closes every descriptor it has
// inherited: a copy of a FIFO's read end in the child would count as a reader. It runs no
// program, so it is not a job for ProcessRunner.h.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

class CWriterProcess {
  public:
    // The child's exit statuses.
    static constexpr int kWritten = 0;
    static constexpr int kOpenFailed = 1;
    static constexpr int kCutOff = 2;  // a write failed with EPIPE
    static constexpr int kWriteFailed = 3;

    struct SOptions {
        uint8_t value = 0;
        size_t bytes = 65536;
        bool hold = false;  // wait for Release() after the first burst
        size_t bytesAfterRelease = 0;
        bool ignoreSigpipe = true;  // false: a write without a reader kills the writer
    };

    CWriterProcess(const std::string& fifo, const SOptions& options)
        : m_options(options),
          m_burst(std::max(options.bytes, options.bytesAfterRelease), options.value) {
        // SIGUSR1, the release, is blocked from the child's first instruction on.
        sigset_t release;
        sigemptyset(&release);
        sigaddset(&release, SIGUSR1);
        sigset_t saved;
        pthread_sigmask(SIG_BLOCK, &release, &saved);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::_exit(Child(fifo.c_str()));
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    CWriterProcess(const CWriterProcess&) = delete;
    CWriterProcess& operator=(const CWriterProcess&) = delete;
    ~CWriterProcess() {
        if (m_pid > 0 && !m_bEnded) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &m_nStatus, 0);
        }
    }

    pid_t Pid() const { return m_pid; }
    //! Lets a holding writer go on to its second burst.
    void Release() const { ::kill(m_pid, SIGUSR1); }
    //! True once the child has ended; its status is then Status().
    bool Ended() {
        if (!m_bEnded && m_pid > 0 && ::waitpid(m_pid, &m_nStatus, WNOHANG) == m_pid) {
            m_bEnded = true;
        }
        return m_bEnded;
    }
    //! "running", "exit N" or "signal N" (a shell's 141 is "signal 13": SIGPIPE).
    std::string Status() {
        if (!Ended()) {
            return "running";
        }
        return WIFEXITED(m_nStatus) ? "exit " + std::to_string(WEXITSTATUS(m_nStatus))
                                    : "signal " + std::to_string(WTERMSIG(m_nStatus));
    }
    static std::string Exit(int status) { return "exit " + std::to_string(status); }
    //! Waits (at most ten seconds) until the child sleeps in open(2), the way a writer of a
    //! FIFO without a reader does.
    bool BlockedInOpen() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream syscall("/proc/" + std::to_string(m_pid) + "/syscall");
            long number = -1;
            if (syscall >> number && number == SYS_openat) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

  private:
    static void OnRelease(int) {}

    int Child(const char* fifo) const {
        if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
            for (int fd = 3; fd < 4096; ++fd) {
                ::close(fd);
            }
        }
        struct sigaction action {};
        action.sa_handler = m_options.ignoreSigpipe ? SIG_IGN : SIG_DFL;
        ::sigaction(SIGPIPE, &action, nullptr);
        action.sa_handler = &CWriterProcess::OnRelease;
        ::sigaction(SIGUSR1, &action, nullptr);
        const int fd = ::open(fifo, O_WRONLY);
        if (fd < 0) {
            return kOpenFailed;
        }
        int result = Burst(fd, m_options.bytes);
        if (result == kWritten && m_options.hold) {
            sigset_t waiting;
            ::sigprocmask(SIG_SETMASK, nullptr, &waiting);
            ::sigdelset(&waiting, SIGUSR1);
            ::sigsuspend(&waiting);
            result = Burst(fd, m_options.bytesAfterRelease);
        }
        ::close(fd);
        return result;
    }
    int Burst(int fd, size_t bytes) const {
        for (size_t done = 0; done < bytes;) {
            const ssize_t n = ::write(fd, m_burst.data() + done, bytes - done);
            if (n < 0 && errno != EINTR) {
                return errno == EPIPE ? kCutOff : kWriteFailed;
            }
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
        return kWritten;
    }

    SOptions m_options;
    std::vector<uint8_t> m_burst;  // made before the fork: the child allocates nothing
    pid_t m_pid = -1;
    int m_nStatus = 0;
    bool m_bEnded = false;
};
