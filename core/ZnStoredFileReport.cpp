/*
 * Keeps a mutex-guarded list of files whose last save failed, so that a failure repeated on later
 * saves is announced once. A failed save adds an entry or renews its cause, a successful one
 * removes it, and callers can read what remains.
 */
#include "core/ZnStoredFileReport.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "core/ZnDumpWriter.h"

namespace {

struct UnsavedFiles {
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> files;  // (path, cause)
};

UnsavedFiles& Unsaved() {
    static UnsavedFiles* unsaved = new UnsavedFiles;  // kept until exit: saves run until the modules end
    return *unsaved;
}

} // namespace

void ReportStoredFileNotSaved(const std::string& osPath, const std::string& cause) {
    UnsavedFiles& unsaved = Unsaved();
    {
        std::lock_guard<std::mutex> guard(unsaved.lock);
        bool known = false;
        for (auto& [path, why] : unsaved.files) {
            if (path != osPath)
                continue;
            known = true;
            // A repeated failure keeps its place in the list and only takes the newer cause.
            why = cause;
        }
        if (known)
            return;
        unsaved.files.emplace_back(osPath, cause);
    }
    // The lock is already released here, so slow output doesn't hold up other threads that report
    // saves.
    const std::string line = "cannot save " + osPath + ": " + cause + "; the copy saved before stays";
    // A full disk takes the dump with it: standard error is what still reaches the user.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    WriteDebugDump(line);
}

void ReportStoredFileSaved(const std::string& osPath) {
    UnsavedFiles& unsaved = Unsaved();
    bool was = false;
    {
        std::lock_guard<std::mutex> guard(unsaved.lock);
        was = std::erase_if(unsaved.files, [&](const auto& file) { return file.first == osPath; }) > 0;
    }
    // Ordinary saves stay silent; only a recovery gets a line.
    if (was)
        WriteDebugDump("saved " + osPath + " again");
}

std::vector<std::string> GetUnsavedStoredFiles() {
    UnsavedFiles& unsaved = Unsaved();
    std::lock_guard<std::mutex> guard(unsaved.lock);
    std::vector<std::string> lines;
    for (const auto& [path, cause] : unsaved.files)
        lines.push_back(path + ": " + cause);
    return lines;
}
