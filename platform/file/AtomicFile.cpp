#include "platform/file/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace zav::file {

namespace {

//! How many names are tried before the temporary file counts as impossible to create.
constexpr int kNameAttempts = 100;
constexpr std::string_view kNameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

//! "<target>.tmp." and six random letters or digits.
std::string TempName(const std::string& target) {
    thread_local std::mt19937 s_random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kNameLetters.size() - 1);
    std::string name = target + ".tmp.";
    for (int i = 0; i < 6; ++i) {
        name += kNameLetters[pick(s_random)];
    }
    return name;
}

//! The permission bits of the regular file at `path` (after links), if it is one.
std::optional<mode_t> RegularFileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 07777;
    }
    return std::nullopt;
}

//! The folder of `path`, "." for a bare name.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

CAtomicFile::CAtomicFile(std::string target, AtomicFileOptions options)
    : m_target(std::move(target)), m_options(options) {}

CAtomicFile::~CAtomicFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_bCreated && !m_bRenamed) {
        ::unlink(m_tempPath.c_str());
    }
}

std::string CAtomicFile::ErrorText() const {
    return std::strerror(m_error);
}

bool CAtomicFile::Fail(AtomicFileStep step, int error) {
    m_step = step;
    m_error = error;
    return false;
}

bool CAtomicFile::Write(std::string_view content) {
    // The mode is taken before the temporary file exists, from the file it replaces.
    std::optional<mode_t> mode = m_options.keepMode ? RegularFileMode(m_target) : std::nullopt;
    if (!mode) {
        mode = m_options.newMode;
    }
    // Without a mode of its own the file is created as open() creates any: 0666 less the
    // umask. With one it is private until it has that mode.
    if (!Create(m_options.newMode ? 0600 : 0666)) {
        return false;
    }
    return WriteContent(content, mode) && Finish();
}

bool CAtomicFile::Create(mode_t createMode) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        m_tempPath = TempName(m_target);
        m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                      createMode);
        if (m_fd >= 0) {
            m_bCreated = true;
            return true;
        }
        if (errno != EEXIST) {
            return Fail(AtomicFileStep::Create, errno);
        }
    }
    return Fail(AtomicFileStep::Create, EEXIST);
}

bool CAtomicFile::WriteContent(std::string_view content, std::optional<mode_t> mode) {
    if (mode && ::fchmod(m_fd, *mode) != 0) {
        return Fail(AtomicFileStep::Write, errno);
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(m_fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail(AtomicFileStep::Write, errno);
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CAtomicFile::Finish() {
    if (m_options.durable && ::fsync(m_fd) != 0) {
        return Fail(AtomicFileStep::Sync, errno);
    }
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) {
        return Fail(AtomicFileStep::Close, errno);
    }
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        return Fail(AtomicFileStep::Rename, errno);
    }
    m_bRenamed = true;
    if (m_options.durable) {
        SyncFolder();
    }
    return true;
}

void CAtomicFile::SyncFolder() const {
    // Makes the rename itself durable; the new file is in place whether or not this works.
    const int dir = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace zav::file
