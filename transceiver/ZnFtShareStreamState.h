#pragma once
// Block-map exchange state of a peer-to-peer connection.
#include <cstdint>

struct ZnFtShareStreamState {
    int32_t blockMapsSent = 0;
    int64_t lastBlockMapTime = 0;
};
