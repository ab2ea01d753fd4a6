#pragma once
// Bytes moved in one direction of one transport: the total, the bytes of the
// current second and those of the last whole second. Any I/O worker adds; the
// once-a-second timer rolls; the statistics read.
#include <atomic>
#include <cstdint>

struct ZnTrafficCounter {
    std::atomic<uint64_t> totalBytes{0};
    std::atomic<uint32_t> currentSecondBytes{0};
    std::atomic<uint32_t> lastSecondBytes{0};

    void Add(uint32_t bytes) {
        totalBytes.fetch_add(bytes, std::memory_order_relaxed);
        currentSecondBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    // The current second becomes the last whole one.
    void Roll() { lastSecondBytes.store(currentSecondBytes.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed); }
    uint64_t GetTotal() const { return totalBytes.load(std::memory_order_relaxed); }
    uint32_t GetLastSecond() const { return lastSecondBytes.load(std::memory_order_relaxed); }
    uint32_t GetCurrentSecond() const { return currentSecondBytes.load(std::memory_order_relaxed); }
};
