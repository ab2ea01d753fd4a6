#pragma once
// A first-in first-out ring that grows by doubling and never shrinks. An empty queue
// gets kFirstSize places on its first push; a full ring doubles (to 2 from 1), moving
// the wrapped front part behind the old end so that the order is kept.
#include <cstdint>
#include <utility>

#include "core/ZnArray.h"

template <class T, int32_t kFirstSize = 16>
class ZnRingQueue {
public:
    int32_t GetCount() const { return m_count; }
    int32_t GetSize() const { return m_storage.GetCount(); }
    bool IsEmpty() const { return m_count == 0; }

    void Push(const T& value)
    {
        if (m_count == 0) {
            if (m_storage.GetCount() == 0)
                m_storage.SetCount(kFirstSize);
            m_storage[0] = value;
            m_head = m_tail = 0;
            m_count = 1;
            return;
        }
        const int32_t size = m_storage.GetCount();
        if (m_count == size)
            Grow(size);
        m_tail = m_tail + 1 == m_storage.GetCount() ? 0 : m_tail + 1;
        m_storage[m_tail] = value;
        ++m_count;
    }

    // 1 and the oldest value, or 0 when empty.
    int32_t Pop(T& out)
    {
        if (m_count == 0)
            return 0;
        out = std::move(m_storage[m_head]);
        if (--m_count == 0)
            m_head = m_tail = 0;
        else
            m_head = m_head + 1 == m_storage.GetCount() ? 0 : m_head + 1;
        return 1;
    }

    // 1 and the oldest value without removing it, or 0 when empty.
    int32_t Peek(T& out) const
    {
        if (m_count == 0)
            return 0;
        out = m_storage[m_head];
        return 1;
    }

private:
    void Grow(int32_t size)
    {
        m_storage.SetCount(size == 1 ? 2 : 2 * size);
        if (m_tail < m_head) {
            for (int32_t i = 0; i <= m_tail; ++i)
                m_storage[size + i] = std::move(m_storage[i]);
            m_tail += size;
        }
    }

    ZnArray<T> m_storage; // count = ring size
    int32_t m_tail = 0;   // last place written
    int32_t m_head = 0;   // next place to read
    int32_t m_count = 0;
};

using ZnIntQueue = ZnRingQueue<int32_t, 16>;
