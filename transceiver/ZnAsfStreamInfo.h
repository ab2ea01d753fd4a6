#pragma once
// What the header tells of one ASF stream, and the choice of the streams to play.
#include <cstdint>

#include "core/ZnArray.h"
#include "core/ZnGuid.h"

struct ZnAsfStreamInfo {
    uint16_t streamNumber = 0; // 7 bits used
    ZnGuid streamType;         // zero until a Stream Properties Object names it
    int32_t averageBitrate = 0; // 0 until a Stream Bitrate Properties Object gives it
    int32_t selected = 0;
    uint32_t compression = 0;  // a video stream's codec FourCC (little-endian); 0 when unknown
};

using ZnAsfStreamList = ZnArray<ZnAsfStreamInfo>;

// Appends the entry and returns its index.
int32_t AddAsfStreamInfo(ZnAsfStreamList& streams, const ZnAsfStreamInfo& entry);
// Index of the entry with that stream number, or -1.
int32_t FindAsfStreamInfo(const ZnAsfStreamList& streams, uint16_t streamNumber);
// Selects the audio stream and the video stream of the highest bitrate (the earlier
// entry on a tie, a bitrate of 0 still counts) and clears every other selection.
// Returns how many were selected: 0, 1 or 2.
int32_t SelectBestAsfStreams(ZnAsfStreamList& streams);
