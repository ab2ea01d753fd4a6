#include "platform/MessageRing.h"

namespace platform {

void MessageRing::Push(const MSG& msg) {
    if (m_count == m_storage.size()) {
        std::vector<MSG> grown(m_storage.empty() ? kFirstCapacity : m_storage.size() * 2);
        for (size_t i = 0; i < m_count; ++i)
            grown[i] = m_storage[(m_head + i) % m_storage.size()];
        m_storage.swap(grown);
        m_head = 0;
        m_tail = m_count;
    }
    m_storage[m_tail] = msg;
    m_tail = (m_tail + 1) % m_storage.size();
    ++m_count;
}

size_t MessageRing::Pop(MSG* out, size_t max) {
    size_t n = 0;
    while (n < max && m_count > 0) {
        out[n++] = m_storage[m_head];
        m_head = (m_head + 1) % m_storage.size();
        --m_count;
    }
    if (m_count == 0)
        m_head = m_tail = 0;
    return n;
}

void MessageRing::Clear() {
    m_head = m_tail = m_count = 0;
}

} // namespace platform
