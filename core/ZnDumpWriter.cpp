/*
 * Queues diagnostic texts under one mutex and appends them to a dated log file. A write queues its
 * text and then tries to flush the whole queue, so texts that came before the folder was known, or
 * while the file could not be opened, go out later in their original order. A flush with a folder
 * set also passes the current file path to the fatal signal handler, so that a crash report lands
 * in the same file.
 */
#include "core/ZnDumpWriter.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

#include "core/ZnFatalSignalHandler.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

// Counted in strings, two per entry (kind and text), so the queue holds at most 5000 entries.
constexpr size_t kMaxPendingTexts = 10000;
constexpr const char* kDumpKind = "dmp";

struct DumpWriter {
    std::mutex lock;
    std::string dataFolder;
    std::string programName;
    std::deque<std::pair<std::string, std::string>> pending; // (kind, text)
};

DumpWriter& Writer() {
    static DumpWriter* writer = new DumpWriter; // kept until exit; dumps may come from static destructors
    return *writer;
}

std::string RunningProgramName() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("velmora") : exe.stem().string();
}

// Backslash paths are the program's own form; the file system wants slashes.
std::string NativePath(std::string path) {
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Needs a non-empty folder, because back() on an empty string is undefined; the callers test
// dataFolder first. "/srv/app" becomes "/srv/app\logs\", which NativePath later turns into
// "/srv/app/logs/".
std::string LogsFolder(const std::string& dataFolder) {
    std::string folder = dataFolder;
    if (folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    return folder + "logs\\";
}

// The date is the local day at the time of the call, not the day the text was queued.
std::string DumpFileName(const DumpWriter& writer, const char* kind) {
    const std::time_t now = static_cast<std::time_t>(platform::Time64());
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    char name[512];
    std::snprintf(name, sizeof name, "%s_%s_%s.txt", writer.programName.c_str(), date, kind);
    return NativePath(LogsFolder(writer.dataFolder) + name);
}

void EnsureProgramName(DumpWriter& writer) {
    if (writer.programName.empty())
        writer.programName = RunningProgramName();
}

// The caller must hold writer.lock; taking it again here would deadlock.
void FlushPendingLocked(DumpWriter& writer) {
    if (writer.dataFolder.empty())
        return;
    EnsureProgramName(writer);
    std::error_code ec;
    // An error is not reported here: if the folder is missing, fopen fails below and the texts
    // stay queued.
    std::filesystem::create_directories(NativePath(LogsFolder(writer.dataFolder)), ec);
    while (!writer.pending.empty()) {
        // Both names refer into the front entry, so it may be popped only after the text is
        // written.
        const auto& [kind, text] = writer.pending.front();
        const std::string path = DumpFileName(writer, kind.c_str());
        std::FILE* file = std::fopen(path.c_str(), "a");
        if (!file)
            break; // tried again with the next dump
        std::fprintf(file, "%s\r\n", text.c_str());
        std::fclose(file);
        writer.pending.pop_front();
    }
    // Keep the crash handler's target current.
    SetFatalSignalDumpPath(DumpFileName(writer, kDumpKind));
}

} // namespace

void SetDumpDataFolder(const std::string& folder) {
    DumpWriter& writer = Writer();
    std::lock_guard<std::mutex> guard(writer.lock);
    writer.dataFolder = folder;
    if (!folder.empty())
        FlushPendingLocked(writer);
}

void SetDumpProgramName(const std::string& name) {
    DumpWriter& writer = Writer();
    std::lock_guard<std::mutex> guard(writer.lock);
    writer.programName = name;
    if (!writer.dataFolder.empty())
        SetFatalSignalDumpPath(DumpFileName(writer, kDumpKind));
}

void WriteDebugDump(const std::string& text) {
    DumpWriter& writer = Writer();
    std::lock_guard<std::mutex> guard(writer.lock);
    // When the queue is full the new text is dropped and the older ones stay, but the flush is
    // still tried.
    if (2 * writer.pending.size() < kMaxPendingTexts)
        writer.pending.emplace_back(kDumpKind, text);
    FlushPendingLocked(writer);
}

void WriteDebugDump(const std::u16string& text) { WriteDebugDump(platform::Utf16ToUtf8(text)); }

void WriteDebugDumpFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures the text. It uses up its argument list, so it works on a copy and
    // leaves args for the second pass.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    WriteDebugDump(text);
}

std::string CurrentDumpFilePath() {
    DumpWriter& writer = Writer();
    std::lock_guard<std::mutex> guard(writer.lock);
    if (writer.dataFolder.empty())
        return {};
    EnsureProgramName(writer);
    return DumpFileName(writer, kDumpKind);
}

int32_t PendingDumpTextCount() {
    DumpWriter& writer = Writer();
    std::lock_guard<std::mutex> guard(writer.lock);
    return static_cast<int32_t>(2 * writer.pending.size());
}

void ClearPendingDumps() {
    DumpWriter& writer = Writer();
    std::lock_guard<std::mutex> guard(writer.lock);
    writer.pending.clear();
}
