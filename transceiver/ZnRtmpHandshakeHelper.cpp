/*
 * Answers an RTMP client's opening handshake as a small state machine. Each call of Step carries
 * out the stage held in `stage`, taking bytes from `in` or adding bytes to `out`, and the caller
 * repeats it while it reports progress. The blocks are kept in the helper between calls, because
 * S2 is built from the stored C1 and C2 is checked against the stored S1.
 */
#include "transceiver/ZnRtmpHandshakeHelper.h"

#include "core/ZnRandom.h"

ZN_IMPLEMENT_DYNCREATE(CZnRtmpHandshakeHelper, CZnCustomObject)

namespace {

// Versions at or above this are not RTMP at all (an HTTP or TLS client, say).
constexpr uint8_t kFirstNonRtmpByte = 32;

uint32_t BigEndianWord(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Replaces only the random part; the two leading words stay as the caller set them.
void FillRandom(ZnRtmpHandshakeBlock& block)
{
    uint8_t random[ZnRtmpHandshakeBlock::kRandomSize];
    GenerateRandomBytes(random, sizeof random);
    block.bytes.Clear();
    block.bytes.WriteBytes(random, sizeof random);
}

} // namespace

// Writes 4 + 4 bytes and then `bytes`, which must hold kRandomSize bytes for the block to come to
// 1536.
void ZnRtmpHandshakeBlock::AppendTo(ZnByteBuffer& out) const
{
    out.WriteUInt32(time, ZN_ORDER_BIG_ENDIAN);
    out.WriteUInt32(second, ZN_ORDER_BIG_ENDIAN);
    ZnByteBuffer::AppendUnread(bytes, out);
}

int32_t ReadRtmpVersionByte(const ZnByteBuffer& in, uint8_t& version)
{
    if (in.GetUnreadCount() < 1)
        return 0;
    version = in.GetReadPointer()[0];
    // An HTTP request is turned away here, since its first letter, such as "G" (71), is above the
    // limit.
    return version < kFirstNonRtmpByte ? 1 : -1;
}

int32_t ReadRtmpHandshakeBlock(const ZnByteBuffer& in, ZnRtmpHandshakeBlock& block)
{
    if (in.GetUnreadCount() < ZnRtmpHandshakeBlock::kSize)
        return 0;
    const uint8_t* p = in.GetReadPointer();
    block.time = BigEndianWord(p);
    block.second = BigEndianWord(p + 4);
    block.bytes.Clear();
    block.bytes.WriteBytes(p + 8, ZnRtmpHandshakeBlock::kRandomSize);
    return ZnRtmpHandshakeBlock::kSize;
}

int32_t CZnRtmpHandshakeHelper::Step(ZnByteBuffer& in, ZnByteBuffer& out, uint32_t now)
{
    switch (stage) {
    case RTMP_HANDSHAKE_READ_C0: {
        const int32_t read = ReadRtmpVersionByte(in, clientVersion);
        if (read == 0)
            return RTMP_HANDSHAKE_WAITING;
        // Anything but 3 (6 is the encrypted handshake) is refused.
        if (read < 0 || clientVersion != kVersion)
            return RTMP_HANDSHAKE_REFUSED;
        in.Skip(read);
        stage = RTMP_HANDSHAKE_READ_C1;
        return RTMP_HANDSHAKE_PROGRESS;
    }
    case RTMP_HANDSHAKE_READ_C1: {
        const int32_t read = ReadRtmpHandshakeBlock(in, clientBlock);
        if (read == 0)
            return RTMP_HANDSHAKE_WAITING;
        // Taken when the whole block is in, not when its first byte came.
        clientBlockArrivalTime = now;
        in.Skip(read);
        stage = RTMP_HANDSHAKE_SEND_S0_S1_S2;
        return RTMP_HANDSHAKE_PROGRESS;
    }
    // Needs no input, so the caller must run Step again after C1 without waiting for bytes. It
    // appends 1 + 1536 + 1536 = 3073 bytes.
    case RTMP_HANDSHAKE_SEND_S0_S1_S2:
        serverVersion = kVersion;
        out.WriteUInt8(serverVersion);
        // Must be kept as sent, because the next stage compares C2 with it.
        serverBlock.time = now;
        serverBlock.second = 0; // zero: no signed handshake follows
        FillRandom(serverBlock);
        serverBlock.AppendTo(out);
        // An exact copy of C1: clients compare the whole block.
        serverEcho.time = clientBlock.time;
        serverEcho.second = clientBlock.second;
        serverEcho.bytes = clientBlock.bytes;
        serverEcho.AppendTo(out);
        stage = RTMP_HANDSHAKE_READ_C2;
        return RTMP_HANDSHAKE_PROGRESS;
    case RTMP_HANDSHAKE_READ_C2: {
        const int32_t read = ReadRtmpHandshakeBlock(in, clientEcho);
        if (read == 0)
            return RTMP_HANDSHAKE_WAITING;
        // Only the time word is compared. On a mismatch the block stays in `in` and the stage does
        // not move.
        if (clientEcho.time != serverBlock.time)
            return RTMP_HANDSHAKE_REFUSED;
        in.Skip(read);
        stage = RTMP_HANDSHAKE_DONE;
        return RTMP_HANDSHAKE_COMPLETE;
    }
    // RTMP_HANDSHAKE_DONE lands here too, so a call after completion reports a refusal.
    default: return RTMP_HANDSHAKE_REFUSED;
    }
}
