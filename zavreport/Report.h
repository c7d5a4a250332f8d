#pragma once

// One cycle of the report tool: the device's identity and on-board statistics, printed on
// the console and written into the day's report file on the desktop.

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

class CZavClient;

namespace zav::report {

//! Local date and time of a report.
struct ReportTime {
    int year = 0;
    int month = 0;  //!< 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

ReportTime LocalReportTime(std::time_t now);

//! "<desktop>/<identity>_<year>.<month>.<day>_Report.txt", each "/" of the identity written
//! as "_", so that the file lies in the desktop folder whatever the serial number holds.
std::string ReportFilePath(const std::string& desktop, const std::string& deviceId,
                           const ReportTime& time);

//! The console report and the file report of one set of statistics.
struct ReportTexts {
    std::string console;
    std::string file;
};
ReportTexts FormatReport(const std::string& deviceId, const std::vector<float>& info,
                         const ReportTime& time);

//! Writes and flushes `text`; false, with one line on `warnings` saying why, when the
//! console does not take it (closed, full, gone).
bool WriteConsole(std::FILE* console, const std::string& text, std::FILE* warnings);

//! Reads DeviceId and RuntimeInfo (a failing call throws CZavError and nothing is
//! printed), prints the console report and writes the report file. When the file cannot be
//! written, one warning line on `warnings` says why; the console report appears anyway.
//! False when the console report could not be written (the file is written all the same).
bool RunReportCycle(CZavClient& zav, const std::string& desktop, std::time_t now,
                    std::FILE* console, std::FILE* warnings);

//! The user's desktop folder (XDG user directories).
std::string DesktopFolder();

}  // namespace zav::report
