#include "platform/MemoryTuning.h"

#include <malloc.h>

namespace platform {

void TuneAllocatorForStreaming() {
    constexpr int kTrimThresholdBytes = 64 * 1024 * 1024;
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

} // namespace platform
