// The benchmarks run with the allocator settings of the program itself, so their
// figures are what `velmora` gets.
#include "platform/MemoryTuning.h"

namespace {

const bool kTuned = [] {
    platform::TuneAllocatorForStreaming();
    return true;
}();

} // namespace
