#pragma once
// Reads what a Windows Media HTTP server sends once it streams: "$" chunks, or bare
// data packets of the header's fixed size when the server sends them unframed.
// Each chunk is taken by its type: "$D" is a data packet, "$H" a new stream header
// (never a data packet), "$E" the end of the stream; "$M", "$P", "$C" and unknown
// chunk types are skipped whole.
#include <cstdint>

#include "core/ZnByteBuffer.h"

class CZnMmshDataReader {
public:
    enum Result : int32_t {
        READ_WAIT = 0,   // more bytes are needed; nothing was consumed
        READ_PACKET = 1, // `packet` holds one data packet
        READ_HEADER = 2, // `header` holds the payload of a "$H" chunk
        READ_END = 3,    // "$E": the server ends the stream
        READ_FAILED = 4, // bytes that are neither chunks nor packets of the header's size
    };

    // The largest packet size accepted for unframed packets (what one chunk can carry).
    static constexpr int32_t kMaxUnframedPacketSize = 0xFFFF;

    // The ASF data packet sizes of the active header; unframed packets are read only
    // when both are equal and within bounds.
    void SetPacketSizes(int32_t packetSize, int32_t minPacketSize);

    // Reads the next item from the unread bytes, consuming what it covers (skipped
    // chunks included). Nothing is consumed on READ_WAIT and READ_FAILED.
    int32_t ReadNext(ZnByteBuffer& buffer);

    ZnByteBuffer packet;      // exactly the packet's bytes
    ZnByteBuffer header;      // the "$H" payload
    uint32_t locationId = 0;  // of the last chunk read

private:
    int32_t ReadUnframed(ZnByteBuffer& buffer);

    int32_t m_packetSize = 0;
    int32_t m_minPacketSize = 0;
};
