#include "platform/com/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/com/StoreFile.h"

namespace zav::reg {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kLockFileMode = 0644;

//! Opens "<target>.lock" (never through a link, never a special file) and waits for an
//! exclusive lock on it.
HRESULT LockFile(const std::string& target, const std::string& shownPath, CFd& out,
                 std::string& error) {
    const auto fail = [&](int err, const std::string& what) {
        error = "cannot lock registry store " + shownPath + ": " + what + ": " + std::strerror(err);
        return IsAccessError(err) ? E_ACCESSDENIED : REGDB_E_WRITEREGDB;
    };
    std::string folder;
    if (const int err = CreateFolderOf(target, folder); err != 0) {
        return fail(err, "cannot create folder " + folder);
    }
    const std::string lockPath = target + ".lock";
    CFd fd(::open(lockPath.c_str(),
                  O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                  kLockFileMode));
    if (!fd.Valid()) {
        return fail(errno, "cannot open " + lockPath);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return fail(errno, "cannot examine " + lockPath);
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot lock registry store " + shownPath + ": " + lockPath + ": " +
                NotRegular(st.st_mode);
        return REGDB_E_WRITEREGDB;
    }
    while (::flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return fail(errno, "cannot lock " + lockPath);
        }
    }
    out.Reset(fd.Release());
    return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CStoreLock

struct CStoreLock::State {
    std::recursive_mutex mutex;
    int holders = 0;  //!< nested acquisitions by the owning thread; guarded by `mutex`
    CFd file;         //!< the locked lock file while holders > 0
};

namespace {

//! The lock state of one store file. The states live as long as the process: a process
//! writes few stores.
CStoreLock::State& StateOf(const std::string& target) {
    static std::mutex s_guard;
    static std::map<std::string, std::unique_ptr<CStoreLock::State>> s_states;
    std::error_code ec;
    const fs::path key = fs::absolute(fs::path(target), ec).lexically_normal();
    std::lock_guard lock(s_guard);
    auto& slot = s_states[key.string()];
    if (!slot) {
        slot = std::make_unique<CStoreLock::State>();
    }
    return *slot;
}

}  // namespace

HRESULT CStoreLock::Acquire(const std::string& target, const std::string& shownPath,
                            std::string& error) {
    State& state = StateOf(target);
    std::unique_lock lock(state.mutex);
    if (state.holders == 0) {
        if (const HRESULT hr = LockFile(target, shownPath, state.file, error); hr != S_OK) {
            return hr;
        }
    }
    ++state.holders;
    lock.release();  // held until the destructor
    m_state = &state;
    return S_OK;
}

CStoreLock::~CStoreLock() {
    if (m_state == nullptr) {
        return;
    }
    if (--m_state->holders == 0) {
        m_state->file.Close();  // releases the lock of the other processes
    }
    m_state->mutex.unlock();
}

}  // namespace zav::reg
