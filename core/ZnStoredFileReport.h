#pragma once
// Saves of the program's stored files that the user must hear of. A failed save is
// written to standard error (the console the program runs in) and to the dump, once,
// and again only after a save of the same file has succeeded in between; the end of
// the program asks which files its last save left unsaved, to end with a failure
// code rather than report success over lost data.
#include <string>
#include <vector>

// The save of the file at `osPath` failed for `cause`; the copy saved before stays.
void ReportStoredFileNotSaved(const std::string& osPath, const std::string& cause);
// The save of the file at `osPath` succeeded: an earlier failure is over.
void ReportStoredFileSaved(const std::string& osPath);
// "<path>: <cause>" for each file whose last save failed, in the order they failed.
std::vector<std::string> GetUnsavedStoredFiles();
