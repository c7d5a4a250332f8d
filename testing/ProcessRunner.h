#pragma once

// Test helper: runs a program as a child process and collects how it ended and what it
// printed. The program is given by its argv (found on PATH when the name has no slash), or
// as a shell command line through ShellCommand. The child has the test's environment with
// the given variables set; its standard input is /dev/null, a file, given bytes or a
// descriptor of the test's; its standard output and error are collected, each on its own or
// as one stream in the order written, unless the standard output goes into a descriptor of
// the test's (a pipe or FIFO that the test reads itself).
//
// CChildProcess starts the child at once and lets the test act while it runs (Pid() for a
// signal, or /proc); Wait() ends the run. A child that outlives its time is killed with its
// process group (the child leads one of its own, so a shell's pipeline goes with it), and
// the result says so. RunProcess starts and waits in one call.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

//! How a child ended and what it printed.
struct SProcessResult {
    int exitCode = -1;      //!< -1 when it did not exit: a signal ended it, or it never started
    int signal = 0;         //!< the signal that ended it, else 0
    bool timedOut = false;  //!< it outlived its time and was killed
    std::string out;        //!< standard output (and error, when merged), unless it went elsewhere
    std::string err;        //!< standard error; why it did not start, when it did not
};

struct SProcessOptions {
    std::vector<std::pair<std::string, std::string>> env{};  //!< variables set for the child
    std::string stdinPath = "/dev/null";
    std::optional<std::string> stdinBytes{};  //!< standard input holds these bytes instead
    int stdinFd = -1;                         //!< not -1: standard input is this descriptor
    int stdoutFd = -1;         //!< not -1: standard output goes here instead of being collected
    bool mergeStderr = false;  //!< standard error into standard output's stream, as 2>&1 does
    std::chrono::milliseconds timeout = std::chrono::minutes(2);
};

//! The argv that runs `line` in bash; with pipefail, a pipeline fails when any command does.
inline std::vector<std::string> ShellCommand(const std::string& line) {
    return {"/bin/bash", "-o", "pipefail", "-c", line};
}

class CChildProcess {
  public:
    CChildProcess(std::vector<std::string> argv, const SProcessOptions& options)
        : m_argv(std::move(argv)), m_timeout(options.timeout) {
        m_out.Reset(::memfd_create("stdout", MFD_CLOEXEC));
        m_err.Reset(::memfd_create("stderr", MFD_CLOEXEC));
        m_nSpawnError = m_out.Get() < 0 || m_err.Get() < 0 ? errno : Spawn(options);
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;
    ~CChildProcess() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_nSpawnError == 0; }
    pid_t Pid() const { return m_pid; }

    //! Waits for the child to end (killing it once its time is up) and collects its output.
    SProcessResult Wait() {
        SProcessResult result;
        if (!Started()) {
            result.err = "cannot start " + m_argv.front() + ": " + std::strerror(m_nSpawnError);
            return result;
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + m_timeout;
        pid_t done = 0;
        while (m_pid > 0 && (done = ::waitpid(m_pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (m_pid > 0 && done == 0) {
            result.timedOut = true;
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        if (m_pid > 0) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        m_pid = -1;
        result.out = m_out.ReadAll();
        result.err = m_err.ReadAll();
        return result;
    }

  private:
    class COwnedFd {
      public:
        COwnedFd() = default;
        COwnedFd(const COwnedFd&) = delete;
        COwnedFd& operator=(const COwnedFd&) = delete;
        ~COwnedFd() { Reset(-1); }
        void Reset(int fd) {
            if (m_fd >= 0) {
                ::close(m_fd);
            }
            m_fd = fd;
        }
        int Get() const { return m_fd; }
        std::string ReadAll() const {
            std::string text;
            char buffer[65536];
            ssize_t n = 0;
            for (off_t at = 0; (n = ::pread(m_fd, buffer, sizeof buffer, at)) > 0; at += n) {
                text.append(buffer, static_cast<size_t>(n));
            }
            return text;
        }

      private:
        int m_fd = -1;
    };

    //! Starts the child; 0, or the error number of what failed.
    int Spawn(const SProcessOptions& options) {
        COwnedFd input;
        if (options.stdinFd < 0 && options.stdinBytes) {
            input.Reset(::memfd_create("stdin", MFD_CLOEXEC));
            const std::string& bytes = *options.stdinBytes;
            if (input.Get() < 0 || ::pwrite(input.Get(), bytes.data(), bytes.size(), 0) !=
                                       static_cast<ssize_t>(bytes.size())) {
                return errno;
            }
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.stdinFd >= 0 || input.Get() >= 0) {
            posix_spawn_file_actions_adddup2(
                &actions, options.stdinFd >= 0 ? options.stdinFd : input.Get(), STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdinPath.c_str(),
                                             O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(
            &actions, options.stdoutFd >= 0 ? options.stdoutFd : m_out.Get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(
            &actions, options.mergeStderr ? STDOUT_FILENO : m_err.Get(), STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> argv;
        for (std::string& arg : m_argv) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment = Environment(options.env);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const int spawned =
            ::posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            m_pid = -1;
        }
        return spawned;
    }

    //! The test's environment with `set` put in (replacing a variable of the same name).
    static std::vector<std::string> Environment(
        const std::vector<std::pair<std::string, std::string>>& set) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            bool replaced = false;
            for (const auto& variable : set) {
                replaced = replaced || variable.first == name;
            }
            if (!replaced) {
                environment.push_back(text);
            }
        }
        for (const auto& [name, value] : set) {
            environment.push_back(name + "=" + value);
        }
        return environment;
    }

    std::vector<std::string> m_argv;
    std::chrono::milliseconds m_timeout;
    COwnedFd m_out;
    COwnedFd m_err;
    pid_t m_pid = -1;
    int m_nSpawnError = 0;
};

//! Runs a program to its end; see SProcessOptions for its input, output and time.
inline SProcessResult RunProcess(std::vector<std::string> argv,
                                 const SProcessOptions& options = {}) {
    return CChildProcess(std::move(argv), options).Wait();
}
