#include "TestLog.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "TextFormat.h"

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

//! Opens the log file for writing. When its folder has gone since the path was built, the
//! folder is made again. Null with the cause on failure.
std::unique_ptr<FILE, int (*)(FILE*)> OpenLogFile(const std::string& path, std::string& cause) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w+b"), &std::fclose);
    int error = errno;
    if (!file && (error == ENOENT || error == ENOTDIR)) {
        const std::string folder = path.substr(0, path.rfind('/'));
        if (g_file_test(folder.c_str(), G_FILE_TEST_EXISTS) &&
            !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
            cause = "the folder " + folder + " is a file";
            return file;
        }
        if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
            cause = "the folder " + folder + " cannot be made: " + std::strerror(errno);
            return file;
        }
        file.reset(std::fopen(path.c_str(), "w+b"));
        error = errno;
    }
    if (!file) {
        cause = std::strerror(error);
    }
    return file;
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
    const std::unique_ptr<FILE, int (*)(FILE*)> file = OpenLogFile(path, cause);
    if (!file) {
        return false;
    }
    if (std::fwrite(crlf.data(), 1, crlf.size(), file.get()) != crlf.size() ||
        std::fflush(file.get()) != 0) {
        cause = std::strerror(errno);
        return false;
    }
    return true;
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
