/*
 * Provides the file-level helpers of a registry store. They follow a store path's symbolic links
 * to the file it names, read that file without blocking on special files and without keeping more
 * than a size cap, and replace it through zav::file::CAtomicFile. Failures come back as a result
 * code with a message in `error` that names the store and the failing step. IsAccessError maps
 * permission errors to E_ACCESSDENIED, and CFd closes the read's descriptor on every return.
 */
#include "platform/com/StoreFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file/AtomicFile.h"

namespace zav::reg {

namespace {

namespace fs = std::filesystem;

//! How many links a store path may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;
//! The mode of a new store file.
constexpr mode_t kNewStoreMode = 0644;

std::string ErrnoText(int err) {
    return std::string(std::strerror(err));
}

// Used only for modes that are not regular files; a kind not tested here reads as a special file.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

// maxBytes >> 20 gives whole MiB: kMaxStoreBytes, 4 << 20, reads "4194304 bytes (4 MiB)".
std::string TooLarge(size_t maxBytes) {
    return "it is larger than " + std::to_string(maxBytes) + " bytes (" +
           std::to_string(maxBytes >> 20) + " MiB), the most a store may hold";
}

}  // namespace

bool IsAccessError(int err) {
    // A read-only file system counts as a refused permission too.
    return err == EACCES || err == EPERM || err == EROFS;
}

std::string NotRegular(mode_t mode) {
    return std::string("it is ") + KindOf(mode) + ", not a regular file";
}

int CreateFolderOf(const std::string& file, std::string& folder) {
    const fs::path parent = fs::path(file).parent_path();
    folder = parent.string();
    // A bare file name such as "store.json" has no folder part, so there is nothing to create.
    if (parent.empty()) {
        return 0;
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    // create_directories also succeeds when the folder exists; callers get the error_code's value
    // as the error number.
    return ec ? ec.value() : 0;
}

int CFd::Close() {
    int err = 0;
    // The descriptor is forgotten even when close fails, so it is never closed twice.
    if (m_fd >= 0 && ::close(m_fd) != 0) {
        err = errno;
    }
    m_fd = -1;
    return err;
}

void CFd::Reset(int fd) {
    // The close error of the old descriptor is dropped.
    Close();
    m_fd = fd;
}

int CFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

std::string ResolveStoreLinks(const std::string& path) {
    fs::path current = path;
    // With links a naming b and b naming a, the walk ends after 40 steps at a and returns that
    // path, not an error.
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code ec;
        // A path that is missing or cannot be examined ends the walk; a dangling link therefore
        // resolves to the missing file it names, where a new store is created.
        if (!fs::is_symlink(fs::symlink_status(current, ec))) {
            break;
        }
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) {
            break;
        }
        // A relative target is taken from the link's folder: "/d/store" naming "../x/s" becomes
        // "/d/../x/s".
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    // Normalised by text alone, so "/d/../x/s" becomes "/x/s" without consulting the file system.
    return current.lexically_normal().string();
}

HRESULT ReadStoreFile(const std::string& path, size_t maxBytes, std::string& content, bool& exists,
                      std::string& error) {
    content.clear();
    exists = false;
    const auto fail = [&](const std::string& why) {
        error = "cannot read registry store " + path + ": " + why;
        return REGDB_E_READREGDB;
    };
    // Look before opening: opening a FIFO waits for a writer, opening a device may act.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        // ENOTDIR, a file standing where a folder of the path should be, counts as missing like
        // ENOENT: an empty store, exists false.
        return err == ENOENT || err == ENOTDIR ? S_OK : fail(ErrnoText(err));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(NotRegular(st.st_mode));
    }
    // The path may have been replaced since: open without waiting and look again.
    CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // fstat checks the file that was opened rather than the path, so the check holds for the bytes
    // that are read.
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        return fail(ErrnoText(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(NotRegular(st.st_mode));
    }
    // Set before the size check, so a file that is too large reports exists true along with its
    // error.
    exists = true;
    if (static_cast<uintmax_t>(st.st_size) > maxBytes) {
        return fail(TooLarge(maxBytes));
    }
    std::vector<char> buf(65536);
    while (true) {
        // Reads in 64 KiB chunks until read returns 0 at end of file.
        const ssize_t n = ::read(fd.Get(), buf.data(), buf.size());
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) {
                continue;
            }
            return fail(ErrnoText(errno));
        }
        if (n == 0) {
            return S_OK;
        }
        content.append(buf.data(), static_cast<size_t>(n));
        if (content.size() > maxBytes) {  // the file grew while it was read
            // The partial content is cleared, so a caller never sees part of a file.
            content.clear();
            return fail(TooLarge(maxBytes));
        }
    }
}

HRESULT ReplaceStoreFile(const std::string& target, const std::string& shownPath,
                         std::string_view content, std::string& error) {
    // The extra text appears only for a linked store, where the file replaced differs from the
    // path shown.
    const std::string beside = target == shownPath ? std::string() : " beside " + target;
    const auto fail = [&](int err, const std::string& what) {
        error = "cannot save registry store " + shownPath + ": " + what + ": " + ErrnoText(err);
        return IsAccessError(err) ? E_ACCESSDENIED : REGDB_E_WRITEREGDB;
    };
    std::string folder;
    // The folder is created first because the new file is written beside the target.
    if (const int err = CreateFolderOf(target, folder); err != 0) {
        return fail(err, "cannot create folder " + folder);
    }
    // Durable: a registration that returned must survive a crash of the machine.
    zav::file::CAtomicFile file(target, {true, true, kNewStoreMode});
    if (file.Write(content)) {
        return S_OK;
    }
    // The step that failed picks the message; any step other than Create and Rename reports the
    // temporary file's path.
    switch (file.FailedStep()) {
        case zav::file::AtomicFileStep::Create:
            return fail(file.Error(), "cannot create a temporary file" + beside);
        case zav::file::AtomicFileStep::Rename:
            return fail(file.Error(),
                        "cannot replace " + (beside.empty() ? std::string("the store") : target));
        default:
            return fail(file.Error(), "cannot write " + file.TempPath());
    }
}

}  // namespace zav::reg
