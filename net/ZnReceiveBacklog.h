#pragma once
// Received bytes that the comm pool has handed to a master thread and the master
// has not taken yet, counted per connection and for the whole node. A peer that
// sends faster than its master reads would otherwise fill the master's message
// queue without end and keep every other connection of that master, the local
// players among them, waiting behind its bytes. The pool closes the connection
// whose bytes do not fit instead of queueing them.
#include <cstdint>
#include <mutex>
#include <unordered_map>

class CZnReceiveBacklog {
public:
    struct Limits {
        int64_t perConnection; // what one connection may have waiting
        int64_t perNode;     // what all connections together may have waiting
        // Once the node is full, a connection holding no more than this still gets
        // its bytes through: a player's requests or a quiet peer's messages are
        // never what fills the node.
        int64_t quiet;
    };
    static constexpr Limits kNodeLimits{8 << 20, 64 << 20, 256 << 10};
    // A backlog that reached this much hands the heap's free pages back once drained.
    static constexpr int64_t kReturnMemoryAfterBytes = 4 << 20;

    explicit CZnReceiveBacklog(Limits limits = kNodeLimits) : m_limits(limits) {}

    // Counts `bytes` more for the connection; false, counting nothing, when the
    // connection would pass its own share, or the node its whole while this
    // connection is not a quiet one.
    bool Charge(uint32_t connection, int64_t bytes);
    // The master took (or the message dropped) bytes counted before.
    void Release(uint32_t connection, int64_t bytes);

    int64_t HeldBy(uint32_t connection) const;
    int64_t GetTotal() const;
    const Limits& GetLimits() const { return m_limits; }

    // The node's one backlog, shared by every comm pool and master of the process.
    static CZnReceiveBacklog& ForNode();

private:
    Limits m_limits;
    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, int64_t> m_held;
    int64_t m_total = 0;
    int64_t m_peak = 0; // the most held since the backlog was last empty
};

// One charge on a backlog, given back when the ticket ends: the message that
// carries the bytes owns it, so the bytes count until the master has taken them
// or the message is dropped unread.
class ZnReceiveBacklogTicket {
public:
    ZnReceiveBacklogTicket() = default;
    ZnReceiveBacklogTicket(CZnReceiveBacklog& backlog, uint32_t connection, int64_t bytes)
        : m_backlog(&backlog), m_connection(connection), m_bytes(bytes) {}
    ~ZnReceiveBacklogTicket() { Reset(); }
    ZnReceiveBacklogTicket(ZnReceiveBacklogTicket&& other) noexcept { *this = std::move(other); }
    ZnReceiveBacklogTicket& operator=(ZnReceiveBacklogTicket&& other) noexcept;
    ZnReceiveBacklogTicket(const ZnReceiveBacklogTicket&) = delete;
    ZnReceiveBacklogTicket& operator=(const ZnReceiveBacklogTicket&) = delete;

    void Reset();

private:
    CZnReceiveBacklog* m_backlog = nullptr;
    uint32_t m_connection = 0;
    int64_t m_bytes = 0;
};
