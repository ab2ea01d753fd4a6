// Payloads taken out of ASF data packets: what stays parses as the same payloads
// with the same bytes, the packet keeps its size, and packets that cannot be
// rewritten are said to be so. A player's first packets lose what it could not use.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnAsfGuidName.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnAsfPacketTrim.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtPlayerPacing.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"

namespace trx_test {
namespace {

struct TrimPayload {
    uint8_t stream = 1;
    uint8_t object = 0;
    uint32_t offset = 0;
    uint16_t length = 20;
    uint32_t time = 0; // presentation time; 0: 5000 + the object number
};

// A packet of several payloads (or one, without the multiple-payload flag) whose
// padding length field is `paddingType` wide (0: none), `padding` bytes of padding.
ZnByteBuffer MakeTrimPacket(const std::vector<TrimPayload>& payloads, uint8_t paddingType, uint32_t padding,
                            bool multiple = true) {
    std::vector<uint8_t> out = {0x82, 0x00, 0x00, uint8_t((multiple ? 0x01 : 0x00) | (paddingType << 3)), 0x5D};
    const auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    static constexpr int kWidths[4] = {0, 1, 2, 4};
    le(padding, kWidths[paddingType]);
    le(5000, 4); // send time
    le(40, 2);   // duration
    if (multiple)
        out.push_back(uint8_t(0x80 | payloads.size()));
    for (const TrimPayload& p : payloads) {
        out.push_back(p.stream);
        out.push_back(p.object);
        le(p.offset, 4);
        out.push_back(8);
        le(p.offset + p.length + 100, 4); // object size
        le(p.time ? p.time : 5000 + p.object, 4);
        if (multiple)
            le(p.length, 2);
        out.insert(out.end(), p.length, uint8_t(p.stream * 16 + p.object));
    }
    out.insert(out.end(), padding, 0);
    ZnByteBuffer bytes;
    bytes.WriteBytes(out.data(), int32_t(out.size()));
    return bytes;
}

TEST(AsfPacketTrim, PayloadsLeftOutMakeRoomForPaddingAndTheRestParsesAsBefore) {
    const std::vector<TrimPayload> three = {{.stream = 1, .object = 4, .offset = 60, .length = 30},
                                            {.stream = 2, .object = 7, .length = 25},
                                            {.stream = 1, .object = 5, .length = 40}};
    struct Case {
        const char* name;
        std::vector<TrimPayload> payloads;
        uint8_t paddingType;
        uint32_t padding;
        bool multiple;
        std::vector<bool> keep;
        ZnAsfTrimResult result;
    };
    const Case cases[] = {
        {"the first left out, word padding", three, 2, 12, true, {false, true, true}, ZnAsfTrimResult::Trimmed},
        {"the middle one left out, dword padding", three, 3, 0, true, {true, false, true}, ZnAsfTrimResult::Trimmed},
        {"byte padding that still fits", three, 1, 200, true, {false, true, true}, ZnAsfTrimResult::Trimmed},
        {"every one stays", three, 2, 12, true, {true, true, true}, ZnAsfTrimResult::Unchanged},
        {"a short list keeps the rest", three, 2, 12, true, {true}, ZnAsfTrimResult::Unchanged},
        {"none stays", three, 2, 12, true, {false, false, false}, ZnAsfTrimResult::Empty},
        {"no padding field: one is made", three, 0, 0, true, {false, true, true}, ZnAsfTrimResult::Trimmed},
        {"byte padding that would overflow", three, 1, 250, true, {false, true, true},
         ZnAsfTrimResult::Impossible},
        {"a single payload goes whole", {{.stream = 1, .object = 4, .offset = 60}}, 2, 12, false, {false},
         ZnAsfTrimResult::Empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZnByteBuffer packet = MakeTrimPacket(c.payloads, c.paddingType, c.padding, c.multiple);
        CZnFtStreamPacket_Asf before;
        ZnByteBuffer parseBefore = packet;
        ASSERT_GT(CZnFtStreamPacket_Asf::Parse(before, parseBefore), 0);
        ZnByteBuffer trimmed;
        ASSERT_EQ(TrimAsfPacketPayloads(packet, c.keep, trimmed), c.result);
        if (c.result != ZnAsfTrimResult::Trimmed) {
            EXPECT_TRUE(trimmed.IsEmpty());
            continue;
        }
        EXPECT_EQ(trimmed.GetUnreadCount(), packet.GetUnreadCount());
        CZnFtStreamPacket_Asf after;
        ZnByteBuffer parseAfter = trimmed;
        ASSERT_EQ(CZnFtStreamPacket_Asf::Parse(after, parseAfter), packet.GetUnreadCount());
        EXPECT_EQ(after.GetSendTime(), before.GetSendTime());
        std::vector<const ZnFtAsfPayload*> kept;
        for (int32_t i = 0; i < before.GetPayloads().GetCount(); ++i)
            if (size_t(i) >= c.keep.size() || c.keep[size_t(i)])
                kept.push_back(&before.GetPayloads()[i]);
        ASSERT_EQ(after.GetPayloads().GetCount(), int32_t(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i) {
            const ZnFtAsfPayload& a = after.GetPayloads()[int32_t(i)];
            const ZnFtAsfPayload& b = *kept[i];
            EXPECT_EQ(a.streamNumber, b.streamNumber);
            EXPECT_EQ(a.mediaObjectNumber, b.mediaObjectNumber);
            EXPECT_EQ(a.offsetIntoMediaObject, b.offsetIntoMediaObject);
            EXPECT_EQ(a.mediaObjectSize, b.mediaObjectSize);
            EXPECT_EQ(a.presentationTime, b.presentationTime);
            ASSERT_EQ(a.payloadSize, b.payloadSize);
            EXPECT_EQ(std::vector<uint8_t>(after.GetBuffer().GetReadPointer() + a.dataOffset,
                                           after.GetBuffer().GetReadPointer() + a.dataOffset + a.payloadSize),
                      std::vector<uint8_t>(before.GetBuffer().GetReadPointer() + b.dataOffset,
                                           before.GetBuffer().GetReadPointer() + b.dataOffset + b.payloadSize));
        }
    }
}

// A player joins at a packet in which a key frame begins after the rest of one
// picture, a whole other picture and audio: it gets the key frame, the audio of
// its time, and the objects that begin after it, each whole, but not audio stamped
// later than the key frame (at a looping server's turn, the old stream's last
// audio packed with the new stream's first picture).
TEST(AsfPacketTrim, APlayersFirstPacketsKeepOnlyObjectsThatBeginWithItsKeyFrame) {
    constexpr uint8_t kKey = 0x80;
    ZnAsfHeaderInfo header;
    ZnAsfStreamInfo video;
    video.streamNumber = 1;
    video.streamType = AsfGuid::VideoMedia;
    AddAsfStreamInfo(header.streams, video);
    ZnAsfStreamInfo audio;
    audio.streamNumber = 2;
    audio.streamType = AsfGuid::AudioMedia;
    AddAsfStreamInfo(header.streams, audio);

    using Payloads = std::vector<TrimPayload>;
    const std::vector<Payloads> sent = {
        {{.stream = 1 | kKey, .object = 4, .offset = 60}, // the rest of a picture (VLC marks it key)
         {.stream = 2, .object = 7, .offset = 10},         // audio begun before
         {.stream = 2, .object = 8, .time = 4990},         // audio of the key frame's time
         {.stream = 2, .object = 11, .time = 5900},        // audio stamped after the key frame
         {.stream = 1, .object = 5},                       // a whole picture before the key frame
         {.stream = 1 | kKey, .object = 6, .time = 5000},
         {.stream = 2, .object = 9}},
        {{.stream = 1 | kKey, .object = 6, .offset = 20},
         {.stream = 2, .object = 7, .offset = 40},
         {.stream = 2, .object = 8, .offset = 20},
         {.stream = 2, .object = 9, .offset = 20}},
        {{.stream = 2, .object = 7, .offset = 70}}, // nothing the player can use
        {{.stream = 1, .object = 7}, {.stream = 2, .object = 10}},
    };
    CZnFtStreamPacketGroup_AsfMedia group;
    std::vector<ZnByteBuffer> originals;
    for (const Payloads& payloads : sent) {
        originals.push_back(MakeTrimPacket(payloads, 2, 12));
        auto* packet = new CZnFtStreamPacket_Asf;
        ZnByteBuffer bytes = originals.back();
        ASSERT_GT(CZnFtStreamPacket_Asf::Parse(*packet, bytes), 0);
        group.AddChild(packet);
    }
    ASSERT_EQ(FindPlayerStartPacket(group, header), group.GetFirstChild());

    const ZnFtPlayerStartPackets start = PlayerStartPackets(group, group.GetFirstChild(), header);
    const std::vector<const ZnByteBuffer*>& got = start.packets;
    using Seen = std::vector<std::tuple<int, int, int>>; // stream, object, offset
    const std::vector<Seen> want = {
        {{2, 8, 0}, {1, 6, 0}, {2, 9, 0}}, {{1, 6, 20}, {2, 8, 20}, {2, 9, 20}}, {{1, 7, 0}, {2, 10, 0}}};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const ZnByteBuffer& original = originals[i < 2 ? i : 3]; // the third packet is not sent
        EXPECT_EQ(got[i]->GetUnreadCount(), original.GetUnreadCount());
        CZnFtStreamPacket_Asf packet;
        ZnByteBuffer bytes = *got[i];
        ASSERT_GT(CZnFtStreamPacket_Asf::Parse(packet, bytes), 0);
        Seen seen;
        for (const ZnFtAsfPayload& p : packet.GetPayloads())
            seen.emplace_back(p.streamNumber, int(p.mediaObjectNumber), int(p.offsetIntoMediaObject));
        EXPECT_EQ(seen, want[i]);
    }
}

} // namespace
} // namespace trx_test
