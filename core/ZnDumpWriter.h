#pragma once
// The dump writer: appends diagnostic texts, one line each, to
// "<data folder>logs\<program>_<yyyymmdd>_dmp.txt". Texts written before the data
// folder is known wait (at most 10000 pending texts) and go out with the first
// write after it is set.
#include <cstdint>
#include <string>

// Sets the application's data folder (native path; empty while unknown).
void SetDumpDataFolder(const std::string& folder);
// The program name used in file names; by default the running program's file
// name without folder and extension.
void SetDumpProgramName(const std::string& name);

void WriteDebugDump(const std::string& text);
void WriteDebugDump(const std::u16string& text);
void WriteDebugDumpFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The file that a dump written now goes to; empty while the data folder is unknown.
std::string CurrentDumpFilePath();
// Number of texts waiting (each dump counts its kind and its text).
int32_t PendingDumpTextCount();
// Drops all pending texts (tests).
void ClearPendingDumps();
