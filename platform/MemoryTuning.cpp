#include "platform/MemoryTuning.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <chrono>

namespace platform {

void TuneAllocatorForStreaming() {
    constexpr int kTrimThresholdBytes = 64 * 1024 * 1024;
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    // Receive buffers of up to a few hundred KiB come and go at stream rates; given
    // their own mappings, each free would unmap pages that every thread then flushes.
    constexpr int kMmapThresholdBytes = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
}

void ReturnFreeMemory() {
    static std::atomic<int64_t> s_lastMs{INT64_MIN / 2};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = s_lastMs.load();
    if (now - last < int64_t(kReturnFreeMemoryIntervalMs) || !s_lastMs.compare_exchange_strong(last, now))
        return;
    malloc_trim(0);
}

} // namespace platform
