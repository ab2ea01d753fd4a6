/*
 * Keeps the records in one vector used as a circle. Head and tail are equal both when the ring is
 * empty and when it is full, so the count tells the two apart.
 */
#include "platform/MessageRing.h"

#include <algorithm>

namespace platform {

// The capacity is a power of two (1024, doubled), so indexes wrap with a mask.
void MessageRing::Push(const MSG& msg) {
    if (m_count == m_storage.size()) {
        std::vector<MSG> grown(m_storage.empty() ? kFirstCapacity : m_storage.size() * 2);
        // Unrolls from the oldest record: with head 1000 of 1024, slots 1000 to 1023 are copied
        // first, then 0 to 999.
        for (size_t i = 0; i < m_count; ++i)
            grown[i] = m_storage[(m_head + i) & (m_storage.size() - 1)];
        m_storage.swap(grown);
        m_head = 0;
        m_tail = m_count;
    }
    m_storage[m_tail] = msg;
    m_tail = (m_tail + 1) & (m_storage.size() - 1);
    ++m_count;
}

size_t MessageRing::Pop(MSG* out, size_t max) {
    const size_t n = std::min(max, m_count);
    // Before the first push this mask is all ones, but n is then 0 and nothing is read.
    const size_t mask = m_storage.size() - 1;
    for (size_t i = 0; i < n; ++i)
        out[i] = m_storage[(m_head + i) & mask];
    m_head = (m_head + n) & mask;
    m_count -= n;
    if (m_count == 0)
        m_head = m_tail = 0;
    return n;
}

void MessageRing::Clear() {
    m_head = m_tail = m_count = 0;
}

} // namespace platform
