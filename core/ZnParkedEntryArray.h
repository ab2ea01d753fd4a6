#pragma once
// The entries of the message object table: one per handle, in segments that never
// move once made, so a reader that saw the published size may look at any entry
// below it without a lock while entries are added.
#include <atomic>
#include <cstddef>
#include <cstdint>

class CZnParamMessage;

// One parked body. A store writes serial, then owner, then object; a take clears
// object. A lock-free reader that reads serial, object, owner and serial again and
// sees the same serial twice has seen one store's fields (or object null).
struct ZnParkedEntry {
    std::atomic<CZnParamMessage*> object{nullptr};
    std::atomic<uint64_t> owner{0};    // message << 32 | thread id; 0 when not told
    std::atomic<uint64_t> serial{0};   // unique per store, so a reused handle is told apart
};

class ZnParkedEntryArray {
public:
    ZnParkedEntryArray();
    ~ZnParkedEntryArray();
    ZnParkedEntryArray(const ZnParkedEntryArray&) = delete;
    ZnParkedEntryArray& operator=(const ZnParkedEntryArray&) = delete;

    // Entries that may be looked at (published: their storage exists).
    size_t Size() const { return m_size.load(std::memory_order_acquire); }
    // The entry at `index`; index below Size().
    ZnParkedEntry& At(size_t index) const;
    // Adds one empty entry and returns its index, or 0 when the array is full
    // (2^31 entries: handles are positive 32-bit numbers). One adder at a time.
    size_t Append();

private:
    static constexpr size_t kFirstSegment = 1024;   // segment k holds 1024 << k entries
    static constexpr size_t kSegments = 22;         // room for more than 2^31 entries
    static constexpr size_t kMaxEntries = size_t{1} << 31;

    std::atomic<ZnParkedEntry*> m_segments[kSegments] = {};
    std::atomic<size_t> m_size{0};
};
