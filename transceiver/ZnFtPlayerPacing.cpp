#include "transceiver/ZnFtPlayerPacing.h"

#include <algorithm>
#include <utility>

#include "core/ZnByteBuffer.h"
#include "transceiver/ZnAsfGuidName.h"
#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnAsfPacketTrim.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtFile_LiveStream.h"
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

CZnFtBaseStreamPacketGroup* ChoosePlayerStartGroup(const CZnFtFile_LiveStream* file, CZnFtStreamCache_In& cache,
                                                   const CZnFtBaseStreamHeader& header) {
    CZnFtBaseStreamPacketGroupGroup* groups = cache.GetPacketGroups();
    if (!groups || !groups->GetFirstChild())
        return nullptr;
    if (CZnFtBaseStreamPacketGroup* group = ChooseFirstPacketGroup(*groups, header))
        return group;
    // The channel's stream after another one (its source looped or restarted):
    // players start at its beginning.
    const CZnFtStreamCacheGroup_LiveStream_In* caches = file ? FindLiveInputCacheGroup(file) : nullptr;
    const bool followsAnother = caches && caches->currentStreamAliasId == cache.aliasId &&
                                caches->previousStreamAliasId != 0 && caches->previousStreamAliasId != cache.aliasId;
    return followsAnother ? ChooseNewStreamStartGroup(*groups, header, cache.firstSequence) : nullptr;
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

bool BeginsKeyFrame(const CZnFtStreamPacket_Asf& packet, const ZnFtAsfPayload& payload, const ZnAsfStreamInfo& video)
{
    return payload.offsetIntoMediaObject == 0 && IsKeyFrameStart(packet, payload, video);
}

// Whether the packet's first video payload begins a key frame: the clean start,
// with no rest of a video object begun in an earlier packet before it.
bool StartsWithKeyFrame(const CZnFtStreamPacket_Asf& packet, const ZnAsfHeaderInfo& header)
{
    for (const ZnFtAsfPayload& payload : packet.GetPayloads())
        if (const ZnAsfStreamInfo* video = VideoStream(header, payload.streamNumber))
            return BeginsKeyFrame(packet, payload, *video);
    return false;
}

// Whether a key frame begins anywhere in the packet. A server that packs the rest
// of one picture and the start of the next key frame into one packet, at every key
// frame, would otherwise never give a player a start; the rest before it is an
// object whose beginning the player never saw, which its demuxer drops.
bool HoldsKeyFrameStart(const CZnFtStreamPacket_Asf& packet, const ZnAsfHeaderInfo& header)
{
    for (const ZnFtAsfPayload& payload : packet.GetPayloads())
        if (const ZnAsfStreamInfo* video = VideoStream(header, payload.streamNumber);
            video && BeginsKeyFrame(packet, payload, *video))
            return true;
    return false;
}

} // namespace

CZnObject* FindPlayerStartPacket(const CZnFtBaseStreamPacketGroup& group, const ZnAsfHeaderInfo& header)
{
    bool video = false;
    for (const ZnAsfStreamInfo& stream : header.streams)
        video = video || stream.streamType == AsfGuid::VideoMedia;
    if (!video)
        return group.GetFirstChild();
    CZnObject* inside = nullptr;
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child)) {
        const auto* packet = DynamicDownCast<CZnFtStreamPacket_Asf>(child);
        if (!packet)
            continue;
        if (StartsWithKeyFrame(*packet, header))
            return child;
        if (!inside && HoldsKeyFrameStart(*packet, header))
            inside = child;
    }
    return inside;
}

ZnFtPlayerStartPackets PlayerStartPackets(const CZnFtBaseStreamPacketGroup& group, const CZnObject* from,
                                          const ZnAsfHeaderInfo& header)
{
    ZnFtPlayerStartPackets start;
    // Per video stream number: whether the player has had the start of a key frame;
    // and the objects whose start it had, whose rest it gets too.
    bool started[128] = {};
    std::vector<std::pair<uint8_t, uint32_t>> begun;
    // An object of another stream before the key frame begins with it unless it is
    // stamped later than the key frame: then it is the last of an earlier stream
    // (a looping server packs the old stream's last audio with the new stream's
    // first picture), and the player would get time running backwards.
    const ZnFtAsfPayload* key = nullptr;
    if (const auto* first = DynamicDownCast<CZnFtStreamPacket_Asf>(const_cast<CZnObject*>(from)))
        for (const ZnFtAsfPayload& payload : first->GetPayloads())
            if (const ZnAsfStreamInfo* video = VideoStream(header, payload.streamNumber);
                !key && video && BeginsKeyFrame(*first, payload, *video))
                key = &payload;
    bool keyFrameSeen = !key;
    for (const CZnObject* child = from; child; child = group.GetNextChild(child)) {
        const auto* single = DynamicDownCast<CZnFtStreamPacket_SingleBuffer>(const_cast<CZnObject*>(child));
        if (!single)
            continue;
        const auto* packet = DynamicDownCast<CZnFtStreamPacket_Asf>(const_cast<CZnObject*>(child));
        std::vector<bool> keep;
        if (packet) {
            for (const ZnFtAsfPayload& payload : packet->GetPayloads()) {
                const uint8_t stream = payload.streamNumber & 0x7F;
                const std::pair<uint8_t, uint32_t> object{stream, payload.mediaObjectNumber};
                if (payload.offsetIntoMediaObject != 0) {
                    keep.push_back(std::find(begun.begin(), begun.end(), object) != begun.end());
                    continue;
                }
                bool take = keyFrameSeen;
                if (const ZnAsfStreamInfo* video = VideoStream(header, payload.streamNumber)) {
                    started[stream] = started[stream] || BeginsKeyFrame(*packet, payload, *video);
                    take = started[stream];
                } else if (!keyFrameSeen) {
                    take = payload.presentationTime <= key->presentationTime;
                }
                keyFrameSeen = keyFrameSeen || &payload == key;
                if (take)
                    begun.push_back(object);
                keep.push_back(take);
            }
        }
        ZnByteBuffer trimmed;
        switch (TrimAsfPacketPayloads(single->GetBuffer(), keep, trimmed)) {
        case ZnAsfTrimResult::Trimmed:
            start.rewritten.push_back(std::move(trimmed));
            start.packets.push_back(&start.rewritten.back());
            break;
        case ZnAsfTrimResult::Empty: break;
        case ZnAsfTrimResult::Unchanged:
        case ZnAsfTrimResult::Impossible: start.packets.push_back(&single->GetBuffer()); break;
        }
    }
    return start;
}
