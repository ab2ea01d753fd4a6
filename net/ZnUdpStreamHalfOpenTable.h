#pragma once
// The passive streams of one listener that are not yet accepted: those whose peer has
// not completed the handshake (half-open) and those that wait for their master's
// accept, by the peer's address and stream id. A repeated ConnectRequest finds the
// stream it already made instead of making another. The table is bounded per listener
// and per source host, so that neither a flood of ConnectRequests nor a flood of
// completed handshakes grows memory, and one source cannot fill it for the others; when
// the listener's bound is reached the oldest half-open stream may give way to a new one.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

class ZnUdpStreamHalfOpenTable {
public:
    static constexpr size_t kDefaultLimit = 256;
    static constexpr size_t kDefaultSourceLimit = 16;

    enum AddResult { kAdded, kDuplicate, kSourceFull, kFull };

    explicit ZnUdpStreamHalfOpenTable(size_t limit = kDefaultLimit, size_t sourceLimit = kDefaultSourceLimit)
        : m_limit(limit), m_sourceLimit(sourceLimit)
    {
    }

    // The local stream made for this peer stream, or 0.
    uint32_t Find(std::span<const uint8_t> peer, uint32_t remoteId) const;
    AddResult Add(std::span<const uint8_t> peer, uint32_t remoteId, uint32_t localId);
    // The peer completed the handshake: the stream now waits only for its master.
    void MarkCompleted(uint32_t localId);
    // The oldest stream whose handshake is not complete, or 0.
    uint32_t OldestHalfOpen() const;
    // The stream was accepted or ended.
    void Remove(uint32_t localId);
    // Forgets the streams for which `waiting` answers false.
    void Prune(const std::function<bool(uint32_t)>& waiting);
    size_t GetCount() const;
    size_t GetSourceCount(std::span<const uint8_t> peer) const;
    size_t GetLimit() const { return m_limit; }
    size_t GetSourceLimit() const { return m_sourceLimit; }

private:
    // The peer's address bytes and its stream id.
    using Key = std::pair<std::string, uint32_t>;
    struct Entry {
        Key key;
        std::string host;
        uint64_t order = 0;
        bool completed = false;
    };
    static Key MakeKey(std::span<const uint8_t> peer, uint32_t remoteId);
    void EraseLocked(std::map<uint32_t, Entry>::iterator it);

    const size_t m_limit;
    const size_t m_sourceLimit;
    mutable std::mutex m_lock;
    uint64_t m_nextOrder = 0;
    std::map<Key, uint32_t> m_byPeer;
    std::map<uint32_t, Entry> m_byLocal;
    std::map<std::string, size_t> m_bySource;
};
