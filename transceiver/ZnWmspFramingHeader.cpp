/*
 * Reads and writes chunks of the "$" framing in a ZnByteBuffer. Parse sets type, locationId and
 * payload only once the whole chunk is there, so after a 0 it can be called again when more bytes
 * have arrived. Write builds the same layout from its arguments and touches no object state.
 */
#include "transceiver/ZnWmspFramingHeader.h"

namespace {

constexpr uint16_t kMarkBit = 0x0080; // bit 7 of the first byte, allowed before every type

// The bytes A4 44 read as 0x44A4 and become 0x4424, the same word as for "$D".
uint16_t WithoutMarkBit(uint16_t word) { return static_cast<uint16_t>(word & ~kMarkBit); }

int32_t TypeOf(uint16_t word) {
    switch (WithoutMarkBit(word)) {
    case 0x4824: return WMSP_CHUNK_HEADER;
    case 0x4424: return WMSP_CHUNK_DATA;
    case 0x4524: return WMSP_CHUNK_END;
    case 0x4D24: return WMSP_CHUNK_META;
    case 0x5024: return WMSP_CHUNK_P;
    default: return WMSP_CHUNK_OTHER;
    }
}

} // namespace

int32_t CZnWmspFramingHeader::Parse(ZnByteBuffer& buffer) {
    ZnByteBufferReadGuard guard(buffer); // the read position comes back in every case
    uint16_t word = 0;
    uint16_t length = 0;
    uint32_t location = 0;
    if (!buffer.ReadUInt16(word, ZN_ORDER_LITTLE_ENDIAN) || !buffer.ReadUInt16(length, ZN_ORDER_LITTLE_ENDIAN))
        return 0;
    // "$E" and "$C" may come as a bare 4-byte reason code without the sub-header.
    const bool bare = length < kSubHeaderSize;
    // Decided from the first 4 bytes alone, without waiting for the rest of the chunk.
    if (bare && WithoutMarkBit(word) != kEndWord && WithoutMarkBit(word) != kChangeWord)
        return -1;
    if (!bare && (!buffer.ReadUInt32(location, ZN_ORDER_LITTLE_ENDIAN) || !buffer.Skip(4)))
        return 0;
    // A length of 100 leaves 92 payload bytes and returns 104; a bare length of 4 leaves 4 and
    // returns 8.
    const int32_t n = bare ? length : length - kSubHeaderSize;
    if (buffer.GetUnreadCount() < n)
        return 0;
    payload = ZnByteBuffer();
    payload.WriteBytes(buffer.GetReadPointer(), n);
    type = TypeOf(word);
    locationId = location;
    return 4 + length;
}

void CZnWmspFramingHeader::Write(ZnByteBuffer& out, uint16_t typeWord, uint32_t locationId, uint8_t incarnation,
                                 uint8_t flags, const uint8_t* payload, int32_t n) {
    // The largest n, 65527, gives exactly 65535; one more would wrap to 0.
    const auto length = static_cast<uint16_t>(n + kSubHeaderSize);
    out.WriteUInt16(typeWord, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteUInt16(length, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteUInt32(locationId, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteUInt8(incarnation);
    out.WriteUInt8(flags);
    out.WriteUInt16(length, ZN_ORDER_LITTLE_ENDIAN);
    if (n > 0)
        out.WriteBytes(payload, n);
}
