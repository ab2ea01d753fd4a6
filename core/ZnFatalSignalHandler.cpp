/*
 * Writes a one-line fault report and a backtrace to the dump file and stderr, then aborts. What
 * the handler needs is prepared beforehand: the path is published through an atomic index, the
 * unwinder is loaded at install time, and a thread registers its own alternate stack. The handler
 * builds its text in stack buffers, because the heap may be damaged or a lock held when the fault
 * strikes.
 */
#include "core/ZnFatalSignalHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kPathSize = 4096;
constexpr int kMaxFrames = 64;

// Two path buffers: the writer fills the idle one and then flips, so the handler
// never reads a half-written path.
char g_paths[2][kPathSize];
// Index of the path in use; -1 means none, and the report then goes to stderr only.
std::atomic<int> g_activePath{-1};
std::mutex g_pathLock;

// Only async-signal-safe calls below: no allocation, no stdio, no locks.
void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        // write may take only part of the data, so the loop sends the rest and gives up on an
        // error.
        const ssize_t written = write(fd, data, length);
        if (written <= 0)
            return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

char* AppendText(char* out, const char* end, const char* text) {
    while (*text && out < end)
        *out++ = *text++;
    return out;
}

// Digits are produced lowest first and copied out in reverse: 26 in base 16 stores 'a', then '1',
// and comes out as "1a". The do loop makes 0 print as "0".
char* AppendNumber(char* out, const char* end, uint64_t value, unsigned base) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && n < 24);
    while (n > 0 && out < end)
        *out++ = digits[--n];
    return out;
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
    }
}

void WriteReport(int fd, const char* line, size_t length, void* const* frames, int frameCount) {
    WriteAll(fd, line, length);
    backtrace_symbols_fd(frames, frameCount, fd);
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    char line[256];
    // Two bytes are held back so that the line end still fits when the text is cut off.
    char* const end = line + sizeof line - 2;
    char* out = AppendText(line, end, "Fatal signal ");
    out = AppendNumber(out, end, static_cast<uint64_t>(signal), 10);
    out = AppendText(out, end, " (");
    out = AppendText(out, end, SignalName(signal));
    out = AppendText(out, end, ") at address 0x");
    out = AppendNumber(out, end, reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
    out = AppendText(out, end, " in thread ");
    out = AppendNumber(out, end, static_cast<uint64_t>(gettid()), 10);
    *out++ = '\r';
    *out++ = '\n';
    const size_t length = static_cast<size_t>(out - line);

    void* frames[kMaxFrames];
    const int frameCount = backtrace(frames, kMaxFrames);

    const int active = g_activePath.load();
    if (active >= 0) {
        const int fd = open(g_paths[active], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            WriteReport(fd, line, length, frames, frameCount);
            close(fd);
        }
    }
    WriteReport(STDERR_FILENO, line, length, frames, frameCount);
    abort();
}

// Each thread needs its own alternate stack; it is given back when the thread ends.
struct AlternateStack {
    void* memory = nullptr;
    ~AlternateStack() {
        if (!memory)
            return;
        // The kernel must stop using this memory before it is freed.
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        sigaltstack(&disable, nullptr);
        std::free(memory);
    }
};
thread_local AlternateStack t_alternateStack;

} // namespace

void InstallFatalSignalStackForCurrentThread() {
    if (t_alternateStack.memory)
        return;
    // SIGSTKSZ is often only 8 KB, so the 64 KB floor leaves more room for the unwinder.
    const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    void* memory = std::malloc(size);
    if (!memory)
        return;
    stack_t alternate{};
    alternate.ss_sp = memory;
    alternate.ss_size = size;
    if (sigaltstack(&alternate, nullptr) != 0) {
        std::free(memory);
        return;
    }
    t_alternateStack.memory = memory;
}

void SetFatalSignalDumpPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_pathLock);
    // A path that does not fit with its terminator turns the file report off instead of naming a
    // truncated file.
    if (path.empty() || path.size() >= kPathSize) {
        g_activePath.store(-1);
        return;
    }
    // With 0 active, buffer 1 is filled; with 1 or -1 active, buffer 0. Storing the index before
    // the copy would expose an unfinished path.
    const int idle = g_activePath.load() == 0 ? 1 : 0;
    std::memcpy(g_paths[idle], path.c_str(), path.size() + 1);
    g_activePath.store(idle);
}

void InstallFatalSignalHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // backtrace() loads its unwinder on first use; do that now, not inside the handler.
        void* warmUp[1];
        backtrace(warmUp, 1);

        // Alternate stacks belong to single threads, so this covers only the installing one.
        InstallFatalSignalStackForCurrentThread();

        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        // SA_ONSTACK lets the handler run after a stack overflow. SA_RESETHAND restores the
        // default action, so a second fault of the same kind inside the handler ends the process
        // instead of recursing.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGSEGV, SIGBUS, SIGFPE})
            sigaction(signal, &action, nullptr);
    });
}
