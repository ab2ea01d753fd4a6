#pragma once
// The server side of the plain (unsigned) RTMP handshake.
//
// The client sends C0 (version 3) and C1 (1536 bytes) together and, in the
// common players, reads S0, S1 and S2 before it sends C2; so the server answers
// S0+S1+S2 as soon as C0+C1 are in, and only then waits for C2. S2 is an exact
// copy of C1, which the players compare with what they sent.
// Words of the blocks are big-endian on the wire.
#include <cstdint>

#include "core/ZnByteBuffer.h"
#include "core/ZnObject.h"

struct ZnRtmpHandshakeBlock {
    static constexpr int32_t kSize = 1536;
    static constexpr int32_t kRandomSize = 1528;

    uint32_t time = 0;
    uint32_t second = 0;
    ZnByteBuffer bytes; // kRandomSize bytes

    void AppendTo(ZnByteBuffer& out) const;
};

// Readers of the client's bytes: they consume nothing and return the bytes the
// item covers, 0 while it is incomplete, -1 when it is malformed.
// A version byte: anything below 32 is read (whether it is 3 is the caller's check).
int32_t ReadRtmpVersionByte(const ZnByteBuffer& in, uint8_t& version);
int32_t ReadRtmpHandshakeBlock(const ZnByteBuffer& in, ZnRtmpHandshakeBlock& block);

enum ZnRtmpHandshakeStage : int32_t {
    RTMP_HANDSHAKE_READ_C0 = 0,
    RTMP_HANDSHAKE_READ_C1 = 2,
    RTMP_HANDSHAKE_SEND_S0_S1_S2 = 3,
    RTMP_HANDSHAKE_READ_C2 = 4,
    RTMP_HANDSHAKE_DONE = 5,
};

enum ZnRtmpHandshakeResult : int32_t {
    RTMP_HANDSHAKE_REFUSED = -1, // not a plain RTMP handshake, or C2 does not answer S1
    RTMP_HANDSHAKE_WAITING = 0,  // more bytes are needed
    RTMP_HANDSHAKE_PROGRESS = 1, // one stage done; run again
    RTMP_HANDSHAKE_COMPLETE = 2,
};

class CZnRtmpHandshakeHelper : public CZnCustomObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnRtmpHandshakeHelper)

public:
    static constexpr uint8_t kVersion = 3;
    static constexpr uint32_t kServerVersionWord = 0x03050100; // kept, never sent

    // One stage of the handshake on the bytes received so far: consumes what it
    // read from `in` and appends to `out` what is to be sent. `now` is the low 32
    // bits of the system time stamp in milliseconds.
    int32_t Step(ZnByteBuffer& in, ZnByteBuffer& out, uint32_t now);

    int32_t stage = RTMP_HANDSHAKE_READ_C0;
    uint8_t serverVersion = 0; // 3 once sent
    uint8_t clientVersion = 0;
    ZnRtmpHandshakeBlock serverBlock; // S1
    uint32_t serverVersionWord = kServerVersionWord;
    ZnRtmpHandshakeBlock clientBlock; // C1
    uint32_t clientBlockArrivalTime = 0;
    ZnRtmpHandshakeBlock serverEcho; // S2
    ZnRtmpHandshakeBlock clientEcho; // C2
};
