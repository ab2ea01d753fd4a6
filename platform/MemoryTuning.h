#pragma once
// Allocator settings for a program that moves streams through many threads.
namespace platform {

// Buffers are allocated on one thread and freed on another at stream rates; left
// to its defaults, glibc hands the freed memory back to the system after each
// burst and the next buffers fault fresh pages in. Keeping up to 64 MiB of free
// memory in the heap avoids that churn. Call once, early in main.
void TuneAllocatorForStreaming();

// Hands the heap's free pages back to the system, at most once in
// kReturnFreeMemoryIntervalMs whoever asks: after a connection that held megabytes
// closes, what it held would otherwise stay with the process.
inline constexpr unsigned kReturnFreeMemoryIntervalMs = 200;
void ReturnFreeMemory();
// The same at once, whenever the last return was: for a rare event after which
// much is free (the last player closed, its decoder and pictures gone).
void ReturnFreeMemoryNow();

} // namespace platform
