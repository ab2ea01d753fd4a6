#pragma once
// A first-in-first-out ring of message records. Storage for 1024 records comes
// with the first push; a push into a full ring doubles the storage keeping the
// order; a pop that empties the ring puts both indexes back to 0.
#include "platform/Message.h"

#include <cstddef>
#include <vector>

namespace platform {

class MessageRing {
public:
    static constexpr size_t kFirstCapacity = 1024;

    void Push(const MSG& msg);
    // Pops up to `max` records, oldest first; returns how many.
    size_t Pop(MSG* out, size_t max);
    size_t Count() const { return m_count; }
    size_t Capacity() const { return m_storage.size(); }
    void Clear();

private:
    std::vector<MSG> m_storage;
    size_t m_head = 0;   // next record to read
    size_t m_tail = 0;   // next place to write
    size_t m_count = 0;
};

} // namespace platform
