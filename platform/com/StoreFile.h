#pragma once

// The files of a class-registry store: reading one safely, replacing one atomically and
// locking one against the writers of other processes. Internal to the registry.

#include <sys/types.h>
#include <string>
#include <string_view>

#include "ComTypes.h"

namespace zav::reg {

//! Owns a file descriptor.
class CFd {
  public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Close(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    //! Closes now; returns the error number of close, 0 on success.
    int Close();
    //! Closes the descriptor held and takes `fd` instead.
    void Reset(int fd);
    //! Gives the descriptor up without closing it.
    int Release();

  private:
    int m_fd;
};

//! The file a store path names: the path itself, or the end of the chain of symbolic links
//! it starts (relative links resolved against the folder of the link).
std::string ResolveStoreLinks(const std::string& path);

//! Reads the whole store file at `path` when it is a regular file (after links) of at most
//! `maxBytes` bytes. A missing file is S_OK with `exists` false. Anything else - a FIFO, a
//! device, a folder, a larger file, a read error - is REGDB_E_READREGDB with `error` naming
//! the file. Never blocks on a special file and never reads more than maxBytes + 1 bytes.
HRESULT ReadStoreFile(const std::string& path, size_t maxBytes, std::string& content, bool& exists,
                      std::string& error);

//! Replaces the file `target` with `content` in one rename of a new file written beside it.
//! The new file gets the mode of the file it replaces (0644 for a new store). `shownPath`
//! names the store in `error`. E_ACCESSDENIED when the folder cannot be written,
//! REGDB_E_WRITEREGDB on other failures; `target` is unchanged then.
HRESULT ReplaceStoreFile(const std::string& target, const std::string& shownPath,
                         std::string_view content, std::string& error);

//! The writers' lock of one store: a recursive mutex for the threads of this process and an
//! exclusive lock on "<target>.lock" for other processes, held from Acquire to destruction.
//! A thread that already holds the lock of a store takes it again without waiting.
class CStoreLock {
  public:
    CStoreLock() = default;
    ~CStoreLock();
    CStoreLock(const CStoreLock&) = delete;
    CStoreLock& operator=(const CStoreLock&) = delete;

    //! Waits for the lock of the store file `target`, creating its folder and lock file
    //! when missing. On failure (E_ACCESSDENIED or REGDB_E_WRITEREGDB, `error` naming
    //! `shownPath`) nothing is held.
    HRESULT Acquire(const std::string& target, const std::string& shownPath, std::string& error);

    struct State;  //!< per store file; defined in StoreFile.cpp

  private:
    State* m_state = nullptr;
};

}  // namespace zav::reg
