// The server side of the plain RTMP handshake, byte by byte.
#include "transceiver/ZnRtmpHandshakeHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kC1Time = 0x01020304;
constexpr uint32_t kNow = 0xA0B0C0D0;

uint32_t WordAt(const ZnByteBuffer& buffer, int32_t offset)
{
    const uint8_t* p = buffer.GetReadPointer() + offset;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A client block: time, zero, then bytes counting up from `seed`.
ZnByteBuffer ClientBlock(uint32_t time, uint8_t seed)
{
    ZnByteBuffer block;
    block.WriteUInt32(time, ZN_ORDER_BIG_ENDIAN);
    block.WriteUInt32(0x00010203, ZN_ORDER_BIG_ENDIAN);
    for (int32_t i = 0; i < ZnRtmpHandshakeBlock::kRandomSize; ++i)
        block.WriteUInt8(uint8_t(seed + i));
    return block;
}

// Runs the helper until it waits or ends; returns the last result.
int32_t RunUntilWaiting(CZnRtmpHandshakeHelper& helper, ZnByteBuffer& in, ZnByteBuffer& out)
{
    int32_t result = RTMP_HANDSHAKE_PROGRESS;
    while (result == RTMP_HANDSHAKE_PROGRESS)
        result = helper.Step(in, out, kNow);
    return result;
}

TEST(CZnRtmpHandshakeHelper, AnswersS0S1S2AsSoonAsC0AndC1AreInThenTakesC2)
{
    CZnRtmpHandshakeHelper helper;
    ZnByteBuffer in, out;
    in.WriteUInt8(3);
    const ZnByteBuffer c1 = ClientBlock(kC1Time, 7);
    // C1 arrives in two pieces; nothing is sent before the whole of it.
    in.WriteBytes(c1.GetReadPointer(), 1000);
    EXPECT_EQ(RunUntilWaiting(helper, in, out), RTMP_HANDSHAKE_WAITING);
    EXPECT_EQ(helper.stage, RTMP_HANDSHAKE_READ_C1);
    EXPECT_TRUE(out.IsEmpty());
    in.WriteBytes(c1.GetReadPointer() + 1000, ZnRtmpHandshakeBlock::kSize - 1000);
    EXPECT_EQ(RunUntilWaiting(helper, in, out), RTMP_HANDSHAKE_WAITING);
    EXPECT_EQ(helper.stage, RTMP_HANDSHAKE_READ_C2);
    EXPECT_EQ(in.GetUnreadCount(), 0);

    // S0, S1 (now, zero, random) and S2, a copy of C1.
    ASSERT_EQ(out.GetUnreadCount(), 1 + 2 * ZnRtmpHandshakeBlock::kSize);
    EXPECT_EQ(out.GetReadPointer()[0], 3);
    EXPECT_EQ(WordAt(out, 1), kNow);
    EXPECT_EQ(WordAt(out, 5), 0u);
    const int32_t s2 = 1 + ZnRtmpHandshakeBlock::kSize;
    EXPECT_EQ(0, memcmp(out.GetReadPointer() + s2, c1.GetReadPointer(), ZnRtmpHandshakeBlock::kSize));
    EXPECT_EQ(helper.clientBlockArrivalTime, kNow);

    // C2 echoes S1.
    in.WriteBytes(out.GetReadPointer() + 1, ZnRtmpHandshakeBlock::kSize);
    in.WriteUInt8(0x03); // the first chunk byte stays for the chunk reader
    EXPECT_EQ(RunUntilWaiting(helper, in, out), RTMP_HANDSHAKE_COMPLETE);
    EXPECT_EQ(helper.stage, RTMP_HANDSHAKE_DONE);
    EXPECT_EQ(in.GetUnreadCount(), 1);
}

TEST(CZnRtmpHandshakeHelper, RefusesWhatIsNotAPlainHandshake)
{
    const struct {
        uint8_t version;
        int32_t result;
    } cases[] = {{3, RTMP_HANDSHAKE_WAITING}, {6, RTMP_HANDSHAKE_REFUSED}, {0x1F, RTMP_HANDSHAKE_REFUSED},
                 {0x20, RTMP_HANDSHAKE_REFUSED}, {'G', RTMP_HANDSHAKE_REFUSED}, {0x16, RTMP_HANDSHAKE_REFUSED}};
    for (const auto& c : cases) {
        CZnRtmpHandshakeHelper helper;
        ZnByteBuffer in, out;
        in.WriteUInt8(c.version);
        EXPECT_EQ(RunUntilWaiting(helper, in, out), c.result) << int(c.version);
        EXPECT_TRUE(out.IsEmpty());
    }
    uint8_t version = 0;
    ZnByteBuffer empty;
    EXPECT_EQ(ReadRtmpVersionByte(empty, version), 0);
}

TEST(CZnRtmpHandshakeHelper, RefusesAC2ThatDoesNotAnswerS1)
{
    CZnRtmpHandshakeHelper helper;
    ZnByteBuffer in, out;
    in.WriteUInt8(3);
    const ZnByteBuffer c1 = ClientBlock(kC1Time, 1);
    in.WriteBytes(c1.GetReadPointer(), ZnRtmpHandshakeBlock::kSize);
    ASSERT_EQ(RunUntilWaiting(helper, in, out), RTMP_HANDSHAKE_WAITING);
    const ZnByteBuffer c2 = ClientBlock(kNow + 1, 2);
    in.WriteBytes(c2.GetReadPointer(), ZnRtmpHandshakeBlock::kSize);
    EXPECT_EQ(RunUntilWaiting(helper, in, out), RTMP_HANDSHAKE_REFUSED);
}

} // namespace
