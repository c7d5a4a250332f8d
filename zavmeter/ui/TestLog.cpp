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

bool WriteLogFile(const std::string& path, const std::string& text, std::string& error) {
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w+b"), &std::fclose);
    if (!file) {
        error = "cannot write the test log " + path + ": " + std::strerror(errno);
        return false;
    }
    if (std::fwrite(crlf.data(), 1, crlf.size(), file.get()) != crlf.size() ||
        std::fflush(file.get()) != 0) {
        error = "cannot write the test log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
