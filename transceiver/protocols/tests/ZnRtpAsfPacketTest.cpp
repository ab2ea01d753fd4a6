#include "transceiver/protocols/ZnRtpAsfPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

ZnByteBuffer BufferOf(const Bytes& bytes)
{
    ZnByteBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}

Bytes BytesOf(const ZnByteBuffer& b) { return Bytes(b.GetReadPointer(), b.GetReadPointer() + b.GetUnreadCount()); }

void Be32(Bytes& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Rtp(bool marker, uint16_t sequence, const Bytes& payload)
{
    Bytes out = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | 96), static_cast<uint8_t>(sequence >> 8),
                 static_cast<uint8_t>(sequence)};
    Be32(out, 1000);
    Be32(out, 0xABCDEF01);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// One ASF payload header with the optional fields its flags ask for, and its data.
Bytes AsfPayload(uint8_t flags, const Bytes& data, uint32_t offset = 0)
{
    const int32_t optional = 4 * (((flags & 0x20) != 0) + ((flags & 0x10) != 0) + ((flags & 0x08) != 0));
    const uint32_t field = (flags & 0x40) ? static_cast<uint32_t>(4 + optional + data.size()) : offset;
    Bytes out = {flags, static_cast<uint8_t>(field >> 16), static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)};
    if (flags & 0x20)
        Be32(out, 0x01020304);
    if (flags & 0x10)
        Be32(out, 0x00000050);
    if (flags & 0x08)
        Be32(out, 0x00000077);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(ZnRtspInterleavedFrame, FramesAndChannels)
{
    const Bytes frame = {'$', 1, 0, 3, 'a', 'b', 'c', 'X'};
    ZnRtspInterleavedFrame parsed;
    ZnByteBuffer in = BufferOf(frame);
    ASSERT_EQ(ZnRtspInterleavedFrame::Parse(parsed, in), 7);
    EXPECT_TRUE(parsed.IsRtcp());
    EXPECT_EQ(BytesOf(parsed.data), (Bytes{'a', 'b', 'c'}));
    for (size_t cut = 0; cut < 7; ++cut) {
        ZnByteBuffer part = BufferOf(Bytes(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(cut)));
        EXPECT_EQ(ZnRtspInterleavedFrame::Parse(parsed, part), 0) << cut;
    }
    ZnByteBuffer notFrame = BufferOf({'R', 'T', 'S', 'P'});
    EXPECT_EQ(ZnRtspInterleavedFrame::Parse(parsed, notFrame), -1);
}

TEST(ZnRtpAsfPacket, PayloadHeaderFieldsByTheirFlags)
{
    const Bytes data = {1, 2, 3, 4, 5};
    struct Case {
        uint8_t flags;
        uint32_t relative, duration, location;
    };
    const Case cases[] = {
        {0x40, 0, 0, 0},
        {0x40 | 0x20, 0x01020304, 0, 0},
        {0x40 | 0x10, 0, 0x50, 0},
        {0x40 | 0x08, 0, 0, 0x77},
        {0xC0 | 0x20 | 0x10 | 0x08, 0x01020304, 0x50, 0x77},
    };
    for (const auto& c : cases) {
        const Bytes rtp = Rtp(true, 513, AsfPayload(c.flags, data));
        ZnRtpAsfPacket packet;
        ZnByteBuffer in = BufferOf(rtp);
        ASSERT_EQ(ZnRtpAsfPacket::Parse(packet, in), static_cast<int32_t>(rtp.size())) << int{c.flags};
        EXPECT_TRUE(packet.marker);
        EXPECT_EQ(packet.payloadType, 96);
        EXPECT_EQ(packet.sequenceNumber, 513);
        EXPECT_EQ(packet.ssrc, 0xABCDEF01u);
        ASSERT_EQ(packet.payloads.size(), 1u);
        const auto& p = packet.payloads[0];
        EXPECT_EQ(p.relativeTimestamp, c.relative);
        EXPECT_EQ(p.duration, c.duration);
        EXPECT_EQ(p.locationId, c.location);
        EXPECT_EQ(p.dataLength, 5);
        EXPECT_EQ(Bytes(packet.bytes.GetReadPointer() + p.dataOffset, packet.bytes.GetReadPointer() + p.dataOffset + 5), data);
    }
}

TEST(ZnRtpAsfPacket, RefusedPackets)
{
    const Bytes good = AsfPayload(0x40, {9, 9});
    Bytes longer = good;
    longer[3] = 40; // a length past the packet
    Bytes rtcp = Rtp(false, 1, good);
    rtcp[1] = 200;
    Bytes version1 = Rtp(false, 1, good);
    version1[0] = 0x40;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"an RTCP sender report", rtcp},
        {"RTP version 1", version1},
        {"shorter than the RTP header", Bytes(11, 0x80)},
        {"no payload", Rtp(false, 1, {})},
        {"a length past the packet", Rtp(false, 1, longer)},
        {"a payload header cut short", Rtp(false, 1, {0x40, 0, 0})},
        {"optional fields cut short", Rtp(false, 1, {0x40 | 0x20, 0, 0, 6, 1, 2})},
        {"a length within its own header", Rtp(false, 1, {0x40, 0, 0, 3, 1, 2})},
    };
    for (const auto& c : cases) {
        ZnRtpAsfPacket packet;
        ZnByteBuffer in = BufferOf(c.bytes);
        EXPECT_EQ(ZnRtpAsfPacket::Parse(packet, in), -1) << c.what;
    }
}

TEST(ZnRtpAsfReassembler, AggregatedAndFragmentedPackets)
{
    ZnRtpAsfReassembler reassembler;
    std::vector<ZnByteBuffer> out;
    const auto add = [&](const Bytes& rtp) {
        ZnRtpAsfPacket packet;
        ZnByteBuffer in = BufferOf(rtp);
        EXPECT_GT(ZnRtpAsfPacket::Parse(packet, in), 0);
        return reassembler.Add(packet, out);
    };

    // Two whole ASF packets in one RTP packet.
    Bytes two = AsfPayload(0x40 | 0x20, {1, 1, 1});
    const Bytes second = AsfPayload(0x40, {2, 2});
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_TRUE(add(Rtp(true, 1, two)));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(BytesOf(out[0]), (Bytes{1, 1, 1}));
    EXPECT_EQ(BytesOf(out[1]), (Bytes{2, 2}));

    // One ASF packet in three fragments, the last with the marker.
    out.clear();
    EXPECT_TRUE(add(Rtp(false, 2, AsfPayload(0x00, {1, 2}, 0))));
    EXPECT_TRUE(add(Rtp(false, 3, AsfPayload(0x00, {3, 4}, 2))));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(add(Rtp(true, 4, AsfPayload(0x00, {5}, 4))));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(BytesOf(out[0]), (Bytes{1, 2, 3, 4, 5}));

    // A fragment lost on the way: what was gathered is dropped, the next packet is whole.
    out.clear();
    EXPECT_TRUE(add(Rtp(false, 5, AsfPayload(0x00, {1, 2}, 0))));
    EXPECT_FALSE(add(Rtp(true, 7, AsfPayload(0x00, {5}, 4))));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(reassembler.IsGathering());
    EXPECT_TRUE(add(Rtp(true, 8, AsfPayload(0x00, {6, 6}, 0))));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(BytesOf(out[0]), (Bytes{6, 6}));
}

TEST(ZnRtpAsfReassembler, FragmentsHeldByTheConnectionJoinAcrossReads)
{
    // Each read of a connection makes a reassembler over the fragments the
    // connection keeps, so a packet may be split over any number of reads.
    ZnByteBuffer kept;
    std::vector<ZnByteBuffer> out;
    const auto add = [&](const Bytes& rtp) {
        ZnRtpAsfPacket packet;
        ZnByteBuffer in = BufferOf(rtp);
        EXPECT_GT(ZnRtpAsfPacket::Parse(packet, in), 0);
        return ZnRtpAsfReassembler(kept).Add(packet, out);
    };
    EXPECT_TRUE(add(Rtp(false, 1, AsfPayload(0x00, {1, 2}, 0))));
    EXPECT_EQ(kept.GetUnreadCount(), 2);
    EXPECT_TRUE(add(Rtp(true, 2, AsfPayload(0x00, {3}, 2))));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(BytesOf(out[0]), (Bytes{1, 2, 3}));
    EXPECT_TRUE(kept.IsEmpty());
}

} // namespace
