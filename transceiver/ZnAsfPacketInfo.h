#pragma once
// The parsing information at the start of an ASF data packet: error correction,
// length types, packet and padding length, send time and duration, and, for a
// packet of multiple payloads, the payload-flags byte.
#include <cstdint>

#include "core/ZnByteBuffer.h"

// Reads a value of an ASF length type: 0 reads nothing and gives 0, 1 a byte, 2 a
// 16-bit and 3 a 32-bit little-endian value. False (nothing consumed) when short.
bool ReadAsfVarLength(uint32_t lengthType, ZnByteBuffer& buffer, uint32_t& out);

struct ZnAsfPacketInfo {
    uint8_t errorCorrectionFlags = 0; // the packet's first byte
    uint8_t lengthTypeFlags = 0;
    uint8_t multiplePayloads = 0;     // bit 0 of the length type flags
    uint8_t lengthTypeTopBit = 0;     // bit 7 of the length type flags
    uint8_t propertyFlags = 0;
    uint8_t replicatedDataLengthType = 0;      // property bits 0-1
    uint8_t offsetIntoMediaObjectLengthType = 0; // bits 2-3
    uint8_t mediaObjectNumberLengthType = 0;   // bits 4-5
    uint8_t streamNumberLengthType = 0;        // bits 6-7
    uint32_t packetLength = 0; // 0 when the packet does not say
    uint32_t paddingLength = 0;
    uint32_t sequence = 0;
    uint32_t sendTime = 0; // ms
    uint16_t duration = 0; // ms
    // Payload flags of a packet of multiple payloads; 0 for a single payload, whose
    // stream-number byte follows the duration directly.
    uint8_t payloadFlags = 0;
    uint8_t payloadCount = 0;      // low 6 bits of the payload flags
    uint8_t payloadLengthType = 0; // top 2 bits of the payload flags
    int32_t sendTimeOffset = 0;    // offset of the send time within the packet
    int32_t afterDurationOffset = 0;
    int32_t length = 0;            // bytes of the whole parsing information

    // Returns the bytes of the parsing information, 0 when more bytes are needed, -1
    // when the packet is malformed; the read position is left where it was.
    static int32_t Parse(ZnAsfPacketInfo& info, ZnByteBuffer& buffer);
};
