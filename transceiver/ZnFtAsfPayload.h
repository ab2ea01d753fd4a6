#pragma once
// One payload of an ASF data packet. The same record, one per stream number, keeps
// where each stream stands when the continuity of a run of packets is checked.
#include <cstdint>
#include <string>

#include "core/ZnArray.h"

enum ZnFtContinuityState : int32_t {
    CONTINUITY_STATE_INIT = 0,
    CONTINUITY_STATE_DISORDERING = 1,  // behind where its stream stands
    CONTINUITY_STATE_CONTINUOUS = 2,   // exactly where its stream stands
    CONTINUITY_STATE_DISCONTINUOUS = 3, // past a gap
};

struct ZnFtAsfPayload {
    uint8_t streamNumber = 0; // 7 bits; 0 when unset
    bool keyFrame = false;    // bit 7 of the stream-number byte
    uint32_t mediaObjectNumber = 0;
    uint32_t offsetIntoMediaObject = 0; // 0 for a compressed payload
    uint32_t payloadSize = 0;
    uint32_t mediaObjectSize = 0;       // 0 for a compressed payload
    uint32_t presentationTime = 0;
    int32_t continuityState = CONTINUITY_STATE_INIT;
    // Where the payload's data begins in its packet's bytes; -1 for a compressed payload.
    int32_t dataOffset = -1;
};

using ZnFtAsfPayloadList = ZnArray<ZnFtAsfPayload>;

// "STATE_INIT", "STATE_DISORDERING", "STATE_CONTINUOUS", "STATE_DISCONTINUOUS", else "Unknown %d".
std::string GetContinuityStateName(int32_t state);

// Checks a payload against the record of its stream, writes the payload's state
// and moves the record on when the payload does not lie behind it. A stream
// without a record gets the payload as its first record. Returns the state.
int32_t CheckPayloadContinuity(ZnFtAsfPayloadList& records, ZnFtAsfPayload& payload);

// Every payload of a packet in order: 3 when any lay behind its stream, else 2.
int32_t CheckPacketContinuity(ZnFtAsfPayloadList& payloads, ZnFtAsfPayloadList& records);

// Orders two packets of the same send time by the first stream they share: -1 when
// a comes first, 1 when b does, 0 when they share no stream or the same position.
int32_t ComparePayloadOrder(const ZnFtAsfPayloadList& a, const ZnFtAsfPayloadList& b);

// Whether a's payloads lie past b's on the first stream both carry: a's first
// payload of it is of a later object (round the byte) than b's last one, or of
// the same object from a later offset. False when they carry no stream in common.
bool ContinuesPast(const ZnFtAsfPayloadList& a, const ZnFtAsfPayloadList& b);
