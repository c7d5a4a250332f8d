#include "zavmeter/ui/TestLog.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/file/AtomicFile.h"
#include "text/TextFormat.h"

std::string LogFilePath(const std::string& documents, const std::string& id, int64_t now) {
    const std::string folder = documents + "/ZAVmeter.Data";
    g_mkdir_with_parents(folder.c_str(), 0755);  // a failure shows when the log is written
    std::string name = id;
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return folder + "/" + name + "_" + FormatLocalTime(now, "%Y.%m.%d") + ".txt";
}

namespace {

//! The log is written through a new file that is renamed over the old one: a reader sees the
//! previous log or this one, never half of it. It is not synced: it is rewritten about once a
//! second, and each rewrite carries the whole log again.
constexpr zav::file::AtomicFileOptions kLogWrite{false, true, std::nullopt};

//! True when the write failed because the folder of the file has gone (or a file took its
//! place).
bool FolderMissing(const zav::file::CAtomicFile& file) {
    return file.FailedStep() == zav::file::AtomicFileStep::Create &&
           (file.Error() == ENOENT || file.Error() == ENOTDIR);
}

//! Makes the folder of `path` again; false with the cause when it cannot be made.
bool MakeFolderAgain(const std::string& path, std::string& cause) {
    const std::string folder = path.substr(0, path.rfind('/'));
    if (g_file_test(folder.c_str(), G_FILE_TEST_EXISTS) &&
        !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
        cause = "the folder " + folder + " is a file";
        return false;
    }
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
        cause = "the folder " + folder + " cannot be made: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool WriteLogFile(const std::string& path, const std::string& text, std::string& cause) {
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    // When the folder has gone since the path was built, it is made again, once.
    for (bool again = true;; again = false) {
        zav::file::CAtomicFile file(path, kLogWrite);
        if (file.Write(crlf)) {
            return true;
        }
        if (!again || !FolderMissing(file)) {
            cause = file.ErrorText();
            return false;
        }
        if (!MakeFolderAgain(path, cause)) {
            return false;
        }
    }
}

std::string LogFailureLine(const std::string& message) {
    // The message's lines (a box shows them under each other) joined by blanks.
    std::string line;
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string::npos) {
            end = message.size();
        }
        if (end > start) {
            line += line.empty() ? "" : " ";
            line.append(message, start, end - start);
        }
        start = end + 1;
    }
    return line.empty() ? std::string() : "Failure     : " + line + "\n";
}
