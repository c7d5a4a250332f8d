#pragma once

// The files of a class-registry store: reading one safely and replacing one atomically.
// Internal to the registry.

#include <sys/types.h>
#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"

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

//! Creates the folder of `file` when missing; 0 or the error number, with `folder` set to
//! the folder's path either way.
int CreateFolderOf(const std::string& file, std::string& folder);
//! True for the error numbers of a refused permission (the caller's E_ACCESSDENIED).
bool IsAccessError(int err);
//! Why a file of `mode` is no store: "it is a FIFO, not a regular file".
std::string NotRegular(mode_t mode);

}  // namespace zav::reg
