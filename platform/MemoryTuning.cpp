#include "platform/MemoryTuning.h"

#include <malloc.h>

namespace platform {

void TuneAllocatorForStreaming() {
    constexpr int kTrimThresholdBytes = 64 * 1024 * 1024;
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    // Receive buffers of up to a few hundred KiB come and go at stream rates; given
    // their own mappings, each free would unmap pages that every thread then flushes.
    constexpr int kMmapThresholdBytes = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
}

} // namespace platform
