/*
 * Passes handles from giver to taker without a shared lock: m_head and m_tail only count up, and
 * masking with the ring size less one, a power of two, picks the slot. Push fills a slot before
 * its release store of m_tail, so the acquire load in Pop finds the handle written.
 */
#include "core/ZnFreeHandleRing.h"

bool ZnFreeHandleRing::Pop(int32_t& handle) {
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tailSeen && head == (m_tailSeen = m_tail.load(std::memory_order_acquire)))
        return false;
    handle = m_ring[head & (m_ring.size() - 1)];
    m_head.store(head + 1, std::memory_order_release);
    return true;
}

void ZnFreeHandleRing::Push(int32_t handle) {
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    m_ring[tail & (m_ring.size() - 1)] = handle;
    m_tail.store(tail + 1, std::memory_order_release);
}

void ZnFreeHandleRing::Reserve(size_t count) {
    if (count <= m_ring.size())
        return;
    size_t capacity = m_ring.empty() ? kFirstCapacity : m_ring.size();
    while (capacity < count)
        capacity *= 2;
    std::vector<int32_t> grown(capacity);
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    const uint64_t tail = m_tail.load(std::memory_order_relaxed);
    // A slot depends on the capacity: index 1500 moves from slot 476 of 1024 to slot 1500 of 2048.
    for (uint64_t i = head; i != tail; ++i)
        grown[i & (capacity - 1)] = m_ring[i & (m_ring.size() - 1)];
    m_ring.swap(grown);
}

size_t ZnFreeHandleRing::Count() const {
    return size_t(m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire));
}
