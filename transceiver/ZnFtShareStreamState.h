#pragma once
// Peer-to-peer state of a share connection: the receive-rate estimate the reads
// feed, what the next message needs, and the block-map exchange.
#include <cstdint>

#include "transceiver/ZnFtP2pMessage.h"

struct ZnFtShareStreamState {
    int32_t blockMapsSent = 0;
    int64_t lastBlockMapTime = 0;
    int32_t lastBlockMapGroups = 0; // groups the last block map listed
    ZnFtReceiveRate receive;      // measured on this connection; rate 0 until known
    int32_t neededBytes = 0;      // the whole length of the incomplete message in hand, 0 when unknown
    uint32_t peerReceiveRate = 0; // what the peer measured on its side
    bool peerAnswered = false;    // the peer answered this node's bind (either way)
    bool peerAdmitted = false;    // and took it
    bool stoppedHere = false;     // this node stopped the connection: its end says nothing of the peer
    int32_t sourceListsAsked = 0; // source list requests sent and not yet answered
};
