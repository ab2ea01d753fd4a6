#pragma once
// Swarm peers as servents: the peer-to-peer working state and the transfer
// statistics that the connection list shows.
#include <cstdint>
#include <string>

#include "transceiver/ZnFtBaseServent.h"

// The transmit error code of an active peer none of whose attempts may start now
// (CZnPeerAttemptLedger): the contact was not tried, so its end says nothing of
// whether it is up.
inline constexpr int32_t kPeerAttemptHeldBack = 20031;

// Transfer statistics of one peer; each is one column of the connection list.
struct ZnFtPeerTransferStats {
    int32_t requestsSent = 0;        // packet-group requests sent to the peer
    int32_t blocksReceived = 0;      // block data messages received
    int32_t refusalsReceived = 0;    // block responses with a non-zero result
    int32_t requestsTimedOut = 0;    // own requests cancelled after a time-out
    int32_t requestsReceived = 0;    // block requests received
    int32_t acksReceived = 0;        // acknowledgements with result 0
    int32_t blocksSent = 0;
    int32_t requestsRefused = 0;     // the peer's requests this node refused
    int32_t sendsFailed = 0;         // non-zero acknowledgements plus expired own transfers
    int32_t cost = 0;                // from the packet-group request scheduler
    int32_t score = 0;               // from the packet-group data sender
    int32_t transferCapacity = 0;    // last announced in the peer's block map
};

class CZnFtServent_Peer : public CZnFtBaseServent {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServent_Peer)

public:
    int64_t contactTime = 0;        // when the peer's contact record was last taken
    int64_t streamingStartTime = 0; // when streaming to the peer began; 0 before
    ZnFtPeerTransferStats stats;
    int32_t handshakeFlagA = 0;     // as the peer sent them in its bind message
    int32_t handshakeFlagB = 0;
    int32_t buildNumber = 0;
    int32_t requestCancelled = 0;   // since the peer's last block map
    int64_t lastRequestReceivedTime = 0; // the peer's last packet-group request
    // How far that request's group lay behind this node's newest group of the
    // stream (-1: unknown, or the stream was not this node's).
    int32_t lastRequestBehindEdge = -1;
    int64_t lastRequestSentTime = 0;     // this node's last request to the peer
    int64_t lastRefusalTime = 0;         // the peer's last refusal
    int64_t lastBlockDataTime = 0;       // the last packet-group data taken from the peer
};

// A peer this node connects to.
class CZnFtServent_ActivePeer : public CZnFtServent_Peer {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServent_ActivePeer)

public:
    int32_t startDelayMs = 0; // wait before the first attempt
    int32_t preferUdp = 0;    // try the reliable UDP stream before TCP
    int32_t silentAttempts = 0;    // attempts that went out and got no bind answer
    bool answeredAttempts = false; // an attempt got one
    // Who named the contact, as its candidate's namer (CZnKadContact_Candidate):
    // the share of a host's ports it draws on (CZnPeerAttemptLedger).
    std::string namer;
};

// A peer that connected to this node.
class CZnFtServent_PassivePeer : public CZnFtServent_Peer {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtServent_PassivePeer)
};
