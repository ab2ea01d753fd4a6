#pragma once
// The "$" framing of Windows Media HTTP streaming: a 4-byte framing header ("$",
// a type letter, a little-endian 16-bit length) and an 8-byte data packet header
// (32-bit location id, incarnation, flags, 16-bit packet size), then the payload.
// The length and the packet size count the 8-byte header and the payload. The first
// byte may also be 0xA4 ("$" with bit 7 set) before any type letter; "$E" and "$C"
// may also come with length 4: a bare reason code, no sub-header.
#include <cstdint>

#include "core/ZnByteBuffer.h"

enum ZnWmspChunkType : int32_t {
    WMSP_CHUNK_HEADER = 0, // $H
    WMSP_CHUNK_DATA = 1,   // $D (also with bit 7 of "$" set)
    WMSP_CHUNK_END = 2,    // $E
    WMSP_CHUNK_META = 3,   // $M
    WMSP_CHUNK_P = 4,      // $P
    WMSP_CHUNK_OTHER = 5,
};

class CZnWmspFramingHeader {
public:
    static constexpr uint16_t kHeaderWord = 0x4824; // "$H" read as a little-endian word
    static constexpr uint16_t kDataWord = 0x4424;   // "$D"
    static constexpr uint16_t kEndWord = 0x4524;    // "$E"
    static constexpr uint16_t kChangeWord = 0x4324; // "$C"
    static constexpr int32_t kSubHeaderSize = 8;
    static constexpr int32_t kChunkOverhead = 4 + kSubHeaderSize;
    // The largest payload one chunk can carry: the 16-bit length counts the sub-header.
    static constexpr int32_t kMaxPayload = 0xFFFF - kSubHeaderSize;

    // "$H" flags.
    static constexpr uint8_t kFlagFirst = 0x04;
    static constexpr uint8_t kFlagLast = 0x08;
    static constexpr uint8_t kFlagSingle = kFlagFirst | kFlagLast;

    // True for a byte that starts a chunk: "$", with or without bit 7.
    static bool IsChunkMark(uint8_t byte) { return (byte & 0x7F) == 0x24; }

    // Reads one chunk with its payload from the unread bytes, which are left
    // unconsumed: the bytes it covers (4 + length), 0 while incomplete, -1 when the
    // length is below 8 for a type other than "$E" and "$C". A bare "$E" or "$C" has
    // location 0 and its reason code as payload. The caller skips the returned count.
    int32_t Parse(ZnByteBuffer& buffer);

    // Appends one chunk of `n` payload bytes (n <= kMaxPayload).
    static void Write(ZnByteBuffer& out, uint16_t typeWord, uint32_t locationId, uint8_t incarnation, uint8_t flags,
                      const uint8_t* payload, int32_t n);

    int32_t type = WMSP_CHUNK_OTHER;
    uint32_t locationId = 0;
    ZnByteBuffer payload;
};
