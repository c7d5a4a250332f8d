#pragma once

#include <cstdint>
#include <string>

//! The test log of a run: one file per source and day, "<id>_<yyyy.mm.dd>.txt" in the folder
//! ZAVmeter.Data of the user's documents folder. Makes the folder (and the documents
//! folder, if the user has none yet) and returns the file's path. The date is the local
//! date of `now`; a '/' in the id, which would lead out of the folder, becomes '_'.
std::string LogFilePath(const std::string& documents, const std::string& id, int64_t now);

//! Replaces the file by one that holds `text` with every line feed written as carriage return
//! and line feed (the log is read on other systems too), in one rename of a new file written
//! beside it: a reader never sees half a log, and a link at `path` is replaced, not written
//! through. The mode of the file replaced is kept. A folder that has gone since the path was
//! built is made again. False on failure, with its cause in words that name the
//! folder when the folder is what fails.
bool WriteLogFile(const std::string& path, const std::string& text, std::string& cause);

//! The line that ends the log of a run that ended in a failure: "Failure     : " and the
//! failure's message on one line. Empty for a run without a failure.
std::string LogFailureLine(const std::string& message);
