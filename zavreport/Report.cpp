#include "zavreport/Report.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/file/AtomicFile.h"
#include "text/TextFormat.h"
#include "zavlib/client/ZavClient.h"

namespace zav::report {

namespace {

// Replaces the whole file in one rename of a new file written beside it, synced: the report is
// what the technician signs. Keeps the mode of the file it replaces. The error text when it
// cannot.
bool WriteFile(const std::string& path, const std::string& text, std::string* why) {
    zav::file::CAtomicFile file(path, {true, true, std::nullopt});
    if (!file.Write(text)) {
        *why = file.ErrorText();
        return false;
    }
    return true;
}

}  // namespace

ReportTime LocalReportTime(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string ReportFilePath(const std::string& desktop, const std::string& deviceId,
                           const ReportTime& time) {
    // Without a slash the name cannot climb out of the folder: "." and ".." are never the
    // whole name, the date follows the identity.
    std::string name = deviceId;
    std::replace(name.begin(), name.end(), '/', '_');
    return StrPrintf("%s/%s_%i.%02i.%02i_Report.txt", desktop.c_str(), name.c_str(), time.year,
                     time.month, time.day);
}

ReportTexts FormatReport(const std::string& deviceId, const std::vector<float>& info,
                         const ReportTime& time) {
    // The console and the file differ in their first line and the file's closing lines.
    std::string body = StrPrintf(
        "Date / Time:                                          %i.%02i.%02i / %02i:%02i:%02i\n",
        time.year, time.month, time.day, time.hour, time.minute, time.second);
    // A status that is not exactly 0 (a NaN included) is a failure.
    const bool pass = !info.empty() && info[0] == 0.0f;
    body += StrPrintf("General Status (Expected PASS):                       %s\n",
                      pass ? "PASS" : "FAIL");
    // Four floats per channel after the status; only whole channels are shown.
    const std::size_t n = info.size();
    for (std::size_t c = 1; n > 1 && 4 * c < n; ++c) {
        const int channel = static_cast<int>(c);
        body += StrPrintf("\nChannel %i Entropy (Expected ~1.0):                    %1.6f\n",
                          channel, static_cast<double>(info[4 * c - 3]));
        body += StrPrintf("Channel %i Predictability (Expected ~0.5):             %1.6f\n", channel,
                          static_cast<double>(info[4 * c - 2]));
        body += StrPrintf("Channel %i Bias (Expected ~0.5):                       %1.6f\n", channel,
                          static_cast<double>(info[4 * c - 1]));
        body += StrPrintf("Channel %i 1st Order Autocorrelation (Expected: ~0.5): %1.6f\n", channel,
                          static_cast<double>(info[4 * c]));
    }
    const char* id = deviceId.c_str();
    ReportTexts texts;
    texts.console =
        StrPrintf("Internal Raw Data Runtime Report:                     %s\n", id) + body;
    texts.file = StrPrintf("Internal Runtime Report:                              %s\n", id) +
                 body + "\n\n\n\n\nTest Technician: ____________________________________________\n";
    return texts;
}

bool WriteConsole(std::FILE* console, const std::string& text, std::FILE* warnings) {
    const bool written = std::fwrite(text.data(), 1, text.size(), console) == text.size();
    if (written && std::fflush(console) == 0) {
        return true;
    }
    std::fprintf(warnings, "zavreport: cannot write the report to standard output: %s\n",
                 std::strerror(errno));
    std::fflush(warnings);
    return false;
}

bool RunReportCycle(CZavClient& zav, const std::string& desktop, std::time_t now,
                    std::FILE* console, std::FILE* warnings) {
    const std::string deviceId = zav.DeviceId();
    const std::vector<float> info = zav.RuntimeInfo();
    const ReportTime time = LocalReportTime(now);
    const ReportTexts texts = FormatReport(deviceId, info, time);
    const bool shown = WriteConsole(console, texts.console, warnings);
    const std::string path = ReportFilePath(desktop, deviceId, time);
    std::string why;
    if (!WriteFile(path, texts.file, &why)) {
        std::fprintf(warnings, "zavreport: cannot write the report file %s: %s\n", path.c_str(),
                     why.c_str());
        std::fflush(warnings);
    }
    return shown;
}

std::string DesktopFolder() {
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    return desktop != nullptr ? desktop : g_get_home_dir();
}

}  // namespace zav::report
