#pragma once
// Block-map exchange state of a peer-to-peer connection.
#include <cstdint>

struct ZnFtShareStreamState {
    int32_t blockMapsSent = 0;
    int64_t lastBlockMapTime = 0;
    uint32_t receiveRate = 0;     // bytes per second measured on this connection; 0 until known
    uint32_t peerReceiveRate = 0; // what the peer measured on its side
};
