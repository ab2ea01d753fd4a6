#pragma once
// What the local server keeps per player connection while it plays a stream out.
#include <cstdint>
#include <string>

struct ZnFtBroadcastStreamState {
    uint32_t servedCacheIndex = 0;   // object index of the stream cache being served
    std::u16string text;
    uint64_t groupsSent = 0;         // packet groups sent
    int32_t dataChunksSent = 0;      // "$D" chunks sent
    uint32_t nextLocationId = 0;     // location id of the next "$D" chunk
    uint32_t lastGroupIndex = 0;     // object index of the last packet group sent
    int32_t lastGroupSequence = 0;
    uint32_t lastSendClock = 0;      // tick clock of the last send
    uint8_t incarnation = 0;
    // The header the player was given: a player cannot follow a second header on
    // one connection, so a changed header ends the connection instead.
    int32_t servedHeaderSize = 0;
    uint32_t servedHeaderFingerprint = 0;
    // When the player's request began to wait for its channel (seconds); 0 = not held.
    int64_t holdStartTime = 0;
};
