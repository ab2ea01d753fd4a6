/*
 * Charge and Release keep two figures in step under one mutex: what each connection holds, and
 * m_total, the sum over them. A ticket stands for bytes already counted: it gives them back when
 * reset, destroyed or assigned over, but does not charge them itself, so Charge must have
 * succeeded before one is built.
 */
#include "net/ZnReceiveBacklog.h"

#include "platform/MemoryTuning.h"

bool CZnReceiveBacklog::Charge(uint32_t connection, int64_t bytes) {
    if (bytes <= 0)
        return true;
    std::lock_guard<std::mutex> guard(m_mutex);
    int64_t& held = m_held[connection];
    const int64_t after = held + bytes;
    // With the default limits and the node at its full 64 MiB, a connection holding 200 KiB may
    // still add 56 KiB (256 KiB in all) but not 57, so m_total can pass perNode.
    const bool fits = after <= m_limits.perConnection &&
                      (m_total + bytes <= m_limits.perNode || after <= m_limits.quiet);
    if (!fits) {
        // The lookup above made an entry for an unknown connection; a refusal must not leave it
        // behind.
        if (held == 0)
            m_held.erase(connection);
        return false;
    }
    held = after;
    m_total += bytes;
    m_peak = m_total > m_peak ? m_total : m_peak;
    return true;
}

void CZnReceiveBacklog::Release(uint32_t connection, int64_t bytes) {
    if (bytes <= 0)
        return;
    bool drained = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto it = m_held.find(connection);
        if (it == m_held.end())
            return;
        // Taking no more than is held keeps m_total equal to the sum of m_held and never negative.
        const int64_t taken = bytes < it->second ? bytes : it->second;
        m_total -= taken;
        it->second -= taken;
        if (it->second == 0)
            m_held.erase(it);
        if (m_total == 0) {
            drained = m_peak >= kReturnMemoryAfterBytes;
            m_peak = 0;
        }
    }
    // A burst that queued megabytes leaves them in the heap once it has drained.
    if (drained)
        platform::ReturnFreeMemory();
}

int64_t CZnReceiveBacklog::HeldBy(uint32_t connection) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_held.find(connection);
    return it == m_held.end() ? 0 : it->second;
}

int64_t CZnReceiveBacklog::GetTotal() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_total;
}

CZnReceiveBacklog& CZnReceiveBacklog::ForNode() {
    static CZnReceiveBacklog backlog;
    return backlog;
}

ZnReceiveBacklogTicket& ZnReceiveBacklogTicket::operator=(ZnReceiveBacklogTicket&& other) noexcept {
    if (this != &other) {
        Reset();
        m_backlog = other.m_backlog;
        m_connection = other.m_connection;
        m_bytes = other.m_bytes;
        // The emptied source then releases nothing when it is destroyed.
        other.m_backlog = nullptr;
        other.m_bytes = 0;
    }
    return *this;
}

void ZnReceiveBacklogTicket::Reset() {
    if (m_backlog)
        m_backlog->Release(m_connection, m_bytes);
    m_backlog = nullptr;
    m_bytes = 0;
}
