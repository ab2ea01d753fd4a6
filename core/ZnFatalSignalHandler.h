#pragma once
// Hardware faults (SIGSEGV, SIGBUS, SIGFPE) are not continued: a handler on an
// alternate stack appends one dump line with the signal and a backtrace to the
// dump file (and to stderr), then aborts the process. Call once at start.
#include <string>

void InstallFatalSignalHandler();
// Gives the calling thread its own alternate signal stack, so a stack overflow
// is still reported; every program thread calls it when it starts.
void InstallFatalSignalStackForCurrentThread();
// The file the handler writes to; the dump writer keeps it current.
void SetFatalSignalDumpPath(const std::string& path);
