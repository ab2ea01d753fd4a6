#pragma once
// The passive streams of one listener whose peer has not completed the handshake yet,
// by the peer's address and stream id. A repeated ConnectRequest finds the stream it
// already made instead of making another, and the table's bound keeps a flood of
// ConnectRequests from growing memory: beyond it new requests are dropped until
// handshakes complete or time out.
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
    explicit ZnUdpStreamHalfOpenTable(size_t limit = kDefaultLimit) : m_limit(limit) {}

    // The local stream made for this peer stream, or 0.
    uint32_t Find(std::span<const uint8_t> peer, uint32_t remoteId) const;
    // False when the table is full.
    bool Add(std::span<const uint8_t> peer, uint32_t remoteId, uint32_t localId);
    // The stream completed its handshake or ended.
    void Remove(uint32_t localId);
    // Forgets the streams for which `waiting` answers false.
    void Prune(const std::function<bool(uint32_t)>& waiting);
    size_t GetCount() const;
    size_t GetLimit() const { return m_limit; }

private:
    // The peer's address bytes and its stream id.
    using Key = std::pair<std::string, uint32_t>;
    static Key MakeKey(std::span<const uint8_t> peer, uint32_t remoteId);
    const size_t m_limit;
    mutable std::mutex m_lock;
    std::map<Key, uint32_t> m_byPeer;
    std::map<uint32_t, Key> m_byLocal;
};
