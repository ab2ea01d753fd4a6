#include "platform/MemoryTuning.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

void TuneAllocatorForStreaming() {
    constexpr int kTrimThresholdBytes = 64 * 1024 * 1024;
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    // Receive buffers of up to a few hundred KiB come and go at stream rates; given
    // their own mappings, each free would unmap pages that every thread then flushes.
    constexpr int kMmapThresholdBytes = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    // Threads that come and go (a player's decoder and its reading threads, each
    // time a player opens) would otherwise be given fresh arenas, up to eight per
    // core, each of which keeps pages of its own once they are free: a process
    // whose players open and close again and again grew by megabytes each time.
    // One arena per core keeps the threads of a running node apart enough.
    mallopt(M_ARENA_MAX, int(std::max(2u, std::thread::hardware_concurrency())));
}

namespace {

std::atomic<int64_t> g_lastReturnMs{INT64_MIN / 2};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void ReturnFreeMemory() {
    const int64_t now = NowMs();
    int64_t last = g_lastReturnMs.load();
    if (now - last < int64_t(kReturnFreeMemoryIntervalMs) || !g_lastReturnMs.compare_exchange_strong(last, now))
        return;
    malloc_trim(0);
}

void ReturnFreeMemoryNow() {
    g_lastReturnMs.store(NowMs());
    // Every arena's free pages, those of the threads that ended among them.
    malloc_trim(0);
}

} // namespace platform
