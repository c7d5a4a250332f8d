#include "platform/pipe/MeterPipe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

std::string Why(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

constexpr mode_t kFifoMode = 0600;
constexpr mode_t kFolderMode = 0700;

}  // namespace

CMeterPipe::CMeterPipe(std::string folder)
    : m_strFolder(std::move(folder)), m_strPath(m_strFolder + "/" + kName) {}

CMeterPipe::~CMeterPipe() {
    if (m_nLockFd >= 0) {
        ::close(m_nLockFd);  // releases the flock
    }
}

std::string CMeterPipe::DefaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 &&
        S_ISDIR(st.st_mode)) {
        return runtime;
    }
    return "/tmp/zavmeter-" + std::to_string(::geteuid());
}

bool CMeterPipe::PrepareFolder(std::string& error) const {
    if (::mkdir(m_strFolder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        error = Why("cannot create " + m_strFolder, errno);
        return false;
    }
    // The folder must be this user's and writable by nobody else, or another user could
    // swap the FIFO or the lock file under us.
    struct stat st {};
    if (::lstat(m_strFolder.c_str(), &st) != 0) {
        error = Why("cannot examine " + m_strFolder, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        error = m_strFolder + " is not a folder private to this user";
        return false;
    }
    return true;
}

bool CMeterPipe::TakeLock(std::string& error) {
    const std::string lockPath = m_strPath + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFifoMode);
    if (fd < 0) {
        error = Why("cannot open " + lockPath, errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        m_bBusy = why == EWOULDBLOCK;
        error = m_bBusy ? "another running meter owns the pipe " + m_strPath
                        : Why("cannot lock " + lockPath, why);
        return false;
    }
    m_nLockFd = fd;
    return true;
}

bool CMeterPipe::RemoveStaleFile(const struct stat& st, std::string& error,
                                 std::string* notice) const {
    // Only a regular file of this user goes: a writer that ran while there was no FIFO
    // made it with its redirection. The folder is this user's alone (PrepareFolder), so
    // nobody swaps the name between the lstat and the unlink.
    const char* cause = nullptr;
    if (st.st_uid != ::geteuid()) {
        cause = "a file of another user has that name";
    } else if (S_ISDIR(st.st_mode)) {
        cause = "a folder has that name";
    } else if (S_ISLNK(st.st_mode)) {
        cause = "a symbolic link has that name";
    } else if (!S_ISREG(st.st_mode)) {
        cause = "a file that is neither a FIFO nor a regular file has that name";
    }
    if (cause != nullptr) {
        error = "cannot make the FIFO " + m_strPath + ": " + cause;
        return false;
    }
    if (::unlink(m_strPath.c_str()) != 0) {
        error = Why("cannot remove the stale file " + m_strPath, errno);
        return false;
    }
    if (notice != nullptr) {
        *notice = "removed the stale regular file " + m_strPath + ", which had the FIFO's name";
    }
    return true;
}

bool CMeterPipe::EnsureFifo(std::string& error, std::string* notice) const {
    struct stat st {};
    const bool exists = ::lstat(m_strPath.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = Why("cannot examine " + m_strPath, errno);
        return false;
    }
    if (exists && !(S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid()) &&
        !RemoveStaleFile(st, error, notice)) {
        return false;
    }
    if (::mkfifo(m_strPath.c_str(), kFifoMode) != 0 && errno != EEXIST) {
        error = Why("cannot create the FIFO " + m_strPath, errno);
        return false;
    }
    if (::lstat(m_strPath.c_str(), &st) != 0) {
        error = Why("cannot examine " + m_strPath, errno);
        return false;
    }
    if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        error = m_strPath + " exists and is not a FIFO of this user";
        return false;
    }
    // mkfifo honours the umask, and a reused FIFO may have been loosened: exactly 0600.
    if ((st.st_mode & 07777) != kFifoMode && ::chmod(m_strPath.c_str(), kFifoMode) != 0) {
        error = Why("cannot set the mode of " + m_strPath, errno);
        return false;
    }
    return true;
}

bool CMeterPipe::Claim(std::string& error, std::string* notice) {
    m_bBusy = false;
    if (!Owned() && !(PrepareFolder(error) && TakeLock(error))) {
        return false;
    }
    return EnsureFifo(error, notice);
}

bool CMeterPipe::Renew(int readEnd, std::string& error) const {
    if (!Owned()) {
        error = "the pipe " + m_strPath + " is not owned";
        return false;
    }
    // A writer waits in open(2) only while the FIFO has no read end; with `readEnd` open on
    // the FIFO that has the name, none waits, and none is stranded when the name moves on.
    struct stat held {};
    struct stat named {};
    if (::fstat(readEnd, &held) != 0 || ::lstat(m_strPath.c_str(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        error = "cannot renew the FIFO " + m_strPath + ": its read end is not held open";
        return false;
    }
    const std::string fresh = m_strPath + ".new";
    ::unlink(fresh.c_str());
    if (::mkfifo(fresh.c_str(), kFifoMode) != 0 || ::chmod(fresh.c_str(), kFifoMode) != 0 ||
        ::rename(fresh.c_str(), m_strPath.c_str()) != 0) {
        error = Why("cannot renew the FIFO " + m_strPath, errno);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

int CMeterPipe::OpenReadEnd(std::string& error) const {
    const int fd = ::open(m_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Why("cannot open " + m_strPath, errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        error = m_strPath + " is not a FIFO of this user";
        return -1;
    }
    return fd;
}
