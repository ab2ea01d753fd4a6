#pragma once
// The freed handles of the message object table, oldest first: a ring with one
// taker and one giver at a time that do not share a lock. The taker (under the
// table's store lock) reads the oldest handle; the giver (under the table's free
// lock) appends one. The table never holds more freed handles than entries, and
// the ring is grown to the entry count under both locks before it could fill.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class ZnFreeHandleRing {
public:
    static constexpr size_t kFirstCapacity = 1024;

    // The oldest freed handle, taken out; false when there is none. Taker only.
    bool Pop(int32_t& handle);
    // Appends a freed handle. Giver only; the ring has room (Reserve).
    void Push(int32_t handle);
    // Makes room for `count` handles (capacity doubles from 1024, order kept).
    // Both the taker's and the giver's lock held.
    void Reserve(size_t count);
    size_t Count() const;

private:
    std::vector<int32_t> m_ring;
    // On lines of their own: each side writes one of them for every handle.
    alignas(64) std::atomic<uint64_t> m_head{0};   // next to take; written by the taker
    // The taker's last look at m_tail: handles below it are there to take without
    // reading the giver's line again, which the giver writes for every handle.
    uint64_t m_tailSeen = 0;
    alignas(64) std::atomic<uint64_t> m_tail{0};   // next to fill; written by the giver
};
