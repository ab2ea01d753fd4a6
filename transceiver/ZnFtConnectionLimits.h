#pragma once
// Bounds the connection engine keeps on connections that have not finished
// negotiating, and the reply time-out of a negotiation.
#include <cstdint>
#include <span>

struct ZnFtConnectionLimits {
    // A local player's first bytes: more than this without a request line ends it.
    static constexpr int32_t kMaxSniffBytes = 4096;
    // Seconds a negotiation waits for a reply.
    static constexpr int64_t kReplyTimeoutSeconds = 15;
    // Accepted peer connections that have not finished negotiating: in total and
    // from one remote host.
    static constexpr int32_t kMaxPendingPeers = 64;
    static constexpr int32_t kMaxPendingPeersPerHost = 4;
    // Admitted peers of one channel that came from one remote host: a node opens
    // at most six connections to one contact, so a few nodes behind one address
    // fit, and one address cannot take every passive slot of the channel.
    static constexpr int32_t kMaxPassivePeersPerHost = 12;
    // What an accepted peer connection may hold of received bytes before its bind
    // and speed test are done: those messages take a few kilobytes, so a peer that
    // sends an eight-megabyte message first is closed instead of being kept in
    // memory. Once streaming, the connection takes the process's default limit.
    static constexpr int32_t kMaxPeerBytesBeforeBind = 256 * 1024;
    // Accepted Flash-player (RTMP) connections, in total and from one remote host,
    // and the received bytes one may hold: a player's commands take a few hundred
    // bytes, so the bounds leave room for any real player and no more.
    static constexpr int32_t kMaxFlashConnections = 64;
    static constexpr int32_t kMaxFlashConnectionsPerHost = 4;
    static constexpr int32_t kMaxFlashReceiveBytes = 512 * 1024;
};

// True when both socket addresses (the comm pool's byte layout) name the same
// host, whatever their ports.
bool SameSockAddrHost(std::span<const uint8_t> a, std::span<const uint8_t> b);
