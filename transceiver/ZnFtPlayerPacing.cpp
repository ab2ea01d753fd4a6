#include "transceiver/ZnFtPlayerPacing.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnCrc32.h"
#include "transceiver/ZnAsfGuidName.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"

bool IsPlayableGroup(const CZnFtBaseStreamPacketGroup& group) {
    return group.GetState() == PACKET_GROUP_STATE_INCOMPLETE || group.GetState() == PACKET_GROUP_STATE_COMPLETED;
}

CZnFtBaseStreamPacketGroup* ChooseFirstPacketGroup(const CZnFtBaseStreamPacketGroupGroup& groups,
                                                   const CZnFtBaseStreamHeader& header) {
    CZnFtBaseStreamPacketGroup* start = nullptr;
    CZnFtBaseStreamPacketGroup* previous = nullptr;
    for (CZnObject* child = groups.GetFirstChild(); child; child = groups.GetNextChild(child)) {
        auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!group)
            continue;
        if (!IsPlayableGroup(*group)) {
            start = nullptr;
        } else if (start && previous &&
                   header.SequenceDistance(uint32_t(previous->GetSequence()), uint32_t(group->GetSequence())) == 1) {
            if (header.SequenceDistance(uint32_t(start->GetSequence()), uint32_t(group->GetSequence())) >=
                ZnFtPlayerPacing::kFirstRunLength)
                return start;
        } else {
            start = group;
        }
        previous = group;
    }
    return nullptr;
}

CZnFtBaseStreamPacketGroup* ChooseNewStreamStartGroup(const CZnFtBaseStreamPacketGroupGroup& groups,
                                                      const CZnFtBaseStreamHeader& header, int32_t firstSequence) {
    for (CZnObject* child = groups.GetFirstChild(); child; child = groups.GetNextChild(child)) {
        auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!group)
            continue;
        const int32_t d = header.SequenceDistance(uint32_t(firstSequence), uint32_t(group->GetSequence()));
        if (d >= 0 && IsPlayableGroup(*group))
            return group;
    }
    return nullptr;
}

namespace {

const ZnAsfStreamInfo* VideoStream(const ZnAsfHeaderInfo& header, uint8_t streamNumber)
{
    const int32_t at = FindAsfStreamInfo(header.streams, streamNumber);
    return at >= 0 && header.streams[at].streamType == AsfGuid::VideoMedia ? &header.streams[at] : nullptr;
}

constexpr uint32_t FourCc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// Whether a video object that starts with this payload is a key frame. Some servers
// (VLC) mark every payload as a key frame; for the Windows Media Video 7 and 8
// codecs the picture's own first bits say it: an intra picture starts with the
// bits 00 (WMV1) or 0 (WMV2).
bool IsKeyFrameStart(const CZnFtStreamPacket_Asf& packet, const ZnFtAsfPayload& payload, const ZnAsfStreamInfo& stream)
{
    const ZnByteBuffer& bytes = packet.GetBuffer();
    const bool haveByte = payload.dataOffset >= 0 && payload.payloadSize > 0
        && payload.dataOffset < bytes.GetUnreadCount();
    const uint8_t first = haveByte ? bytes.GetReadPointer()[payload.dataOffset] : 0;
    if (haveByte && stream.compression == FourCc('W', 'M', 'V', '1'))
        return (first & 0xC0) == 0;
    if (haveByte && stream.compression == FourCc('W', 'M', 'V', '2'))
        return (first & 0x80) == 0;
    return payload.keyFrame;
}

// Whether the packet's first video payload begins a key frame. A packet that
// opens with the rest of a video object begun in an earlier packet does not
// qualify: a player would decode that rest as a broken first picture.
bool StartsWithKeyFrame(const CZnFtStreamPacket_Asf& packet, const ZnAsfHeaderInfo& header)
{
    for (const ZnFtAsfPayload& payload : packet.GetPayloads())
        if (const ZnAsfStreamInfo* video = VideoStream(header, payload.streamNumber))
            return payload.offsetIntoMediaObject == 0 && IsKeyFrameStart(packet, payload, *video);
    return false;
}

// Whether a key frame begins anywhere in the packet, perhaps after the rest of a
// video object begun in an earlier packet.
bool HoldsKeyFrameStart(const CZnFtStreamPacket_Asf& packet, const ZnAsfHeaderInfo& header)
{
    for (const ZnFtAsfPayload& payload : packet.GetPayloads())
        if (const ZnAsfStreamInfo* video = VideoStream(header, payload.streamNumber);
            video && payload.offsetIntoMediaObject == 0 && IsKeyFrameStart(packet, payload, *video))
            return true;
    return false;
}

template <class Test>
CZnObject* FirstPacketWhere(const CZnFtBaseStreamPacketGroup& group, Test&& test)
{
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child))
        if (const auto* packet = DynamicDownCast<CZnFtStreamPacket_Asf>(child); packet && test(*packet))
            return child;
    return nullptr;
}

} // namespace

CZnObject* FindPlayerStartPacket(const CZnFtBaseStreamPacketGroup& group, const ZnAsfHeaderInfo& header,
                                 bool insidePacket)
{
    bool video = false;
    for (const ZnAsfStreamInfo& stream : header.streams)
        video = video || stream.streamType == AsfGuid::VideoMedia;
    if (!video)
        return group.GetFirstChild();
    const auto begins = [&](const CZnFtStreamPacket_Asf& packet) { return StartsWithKeyFrame(packet, header); };
    const auto holds = [&](const CZnFtStreamPacket_Asf& packet) { return HoldsKeyFrameStart(packet, header); };
    if (CZnObject* clean = FirstPacketWhere(group, begins))
        return clean;
    return insidePacket ? FirstPacketWhere(group, holds) : nullptr;
}

uint32_t AsfHeaderFingerprint(const ZnByteBuffer& header) {
    uint8_t crc[4] = {};
    ComputeCrc32(crc, header.GetReadPointer(), header.GetUnreadCount());
    return uint32_t(crc[0]) | uint32_t(crc[1]) << 8 | uint32_t(crc[2]) << 16 | uint32_t(crc[3]) << 24;
}
