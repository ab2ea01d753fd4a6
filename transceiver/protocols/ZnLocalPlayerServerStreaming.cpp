// The local player server's stream to a player: the "$H" and "$D" chunks and the
// pace at which a player is brought from the start of the cache's window to its
// live edge.
#include "transceiver/protocols/ZnLocalPlayerServer.h"

#include <algorithm>
#include <vector>

#include "core/ZnObjectIndexTable.h"
#include "core/ZnTimeUtils.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacket.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtPlayerPacing.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnWmspFramingHeader.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"

using P = ZnFtPlayerPacing;

namespace {

template <class Object>
Object* LookupByIndex(uint32_t index) {
    if (index == 0)
        return nullptr;
    return static_cast<Object*>(CZnObjectIndexTable::Global().Lookup(nullptr, index, Object::GetThisClass()));
}

// The bytes of the group's packets in list order from `from` on.
std::vector<const ZnByteBuffer*> PacketsFrom(CZnFtBaseStreamPacketGroup* group, CZnObject* from) {
    std::vector<const ZnByteBuffer*> packets;
    for (CZnObject* child = from; child; child = group->GetNextChild(child))
        if (auto* packet = DynamicDownCast<CZnFtStreamPacket_SingleBuffer>(child))
            packets.push_back(&packet->GetBuffer());
    return packets;
}

// One "$D" chunk per packet.
void AppendDataChunks(ZnByteBuffer& out, ZnFtBroadcastStreamState& state,
                      const std::vector<const ZnByteBuffer*>& packets) {
    int32_t total = 0;
    for (const ZnByteBuffer* packet : packets)
        total += std::min(packet->GetUnreadCount(), CZnWmspFramingHeader::kMaxPayload) +
                 CZnWmspFramingHeader::kChunkOverhead;
    out.Compact();
    out.ReserveExtra(total);
    for (const ZnByteBuffer* packet : packets) {
        // A packet never exceeds the chunk's limit: the packet size of an ASF
        // stream is far below it; a larger one would not be a packet a player reads.
        const int32_t n = std::min(packet->GetUnreadCount(), CZnWmspFramingHeader::kMaxPayload);
        CZnWmspFramingHeader::Write(out, CZnWmspFramingHeader::kDataWord, state.nextLocationId++, state.incarnation, 0,
                                    packet->GetReadPointer(), n);
        ++state.dataChunksSent;
    }
}

// The first group of the list that lies after the sequence.
CZnFtBaseStreamPacketGroup* FirstGroupAfter(const CZnFtBaseStreamPacketGroupGroup& groups,
                                            const CZnFtBaseStreamHeader& header, int32_t sequence) {
    for (CZnObject* child = groups.GetFirstChild(); child; child = groups.GetNextChild(child))
        if (auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
            group && header.SequenceDistance(uint32_t(sequence), uint32_t(group->GetSequence())) > 0)
            return group;
    return nullptr;
}

// The header's bytes as the player was given them, or null when they changed.
const CZnFtStreamHeader_Asf* UnchangedHeader(const CZnFtBaseStreamCache* cache,
                                             const ZnFtBroadcastStreamState& state) {
    const auto* header = DynamicDownCast<CZnFtStreamHeader_Asf>(cache->GetStreamHeader());
    if (!header)
        return nullptr;
    const ZnAsfHeaderInfo& info = header->GetInfo();
    if (info.rawHeader.GetUnreadCount() != state.servedHeaderSize ||
        info.rawHeaderFingerprint != state.servedHeaderFingerprint)
        return nullptr;
    return header;
}

} // namespace

bool CZnLocalPlayerServer::BuildAsfHeaderChunks(ZnByteBuffer& out, CZnFtConnection_Stream* connection, const ZnByteBuffer& header) {
    if (!DynamicDownCast<CZnFtConnection_BroadcastStream>(connection))
        return false;
    // Players need the whole header in one chunk: it is split only when it cannot
    // fit the chunk's 16-bit length.
    const uint8_t* bytes = header.GetReadPointer();
    const int32_t total = header.GetUnreadCount();
    const bool single = total <= CZnWmspFramingHeader::kMaxPayload;
    uint32_t chunk = 0;
    for (int32_t offset = 0; offset < total || (total == 0 && chunk == 0); ++chunk) {
        const int32_t remaining = total - offset;
        const int32_t n = std::min(remaining, CZnWmspFramingHeader::kMaxPayload);
        uint8_t flags = 0;
        if (single)
            flags = CZnWmspFramingHeader::kFlagSingle;
        else if (chunk == 0)
            flags = CZnWmspFramingHeader::kFlagFirst;
        else if (remaining <= CZnWmspFramingHeader::kMaxPayload)
            flags = CZnWmspFramingHeader::kFlagLast;
        CZnWmspFramingHeader::Write(out, CZnWmspFramingHeader::kHeaderWord, chunk, 0, flags, bytes + offset, n);
        offset += n;
        if (total == 0)
            break;
    }
    return true;
}

bool CZnLocalPlayerServer::BuildPacketGroupChunks(ZnByteBuffer& out, CZnFtConnection_Stream* stream, CZnFtBaseStreamPacketGroup* group) {
    auto* connection = DynamicDownCast<CZnFtConnection_BroadcastStream>(stream);
    if (!connection || !group)
        return false;
    AppendDataChunks(out, connection->broadcast, PacketsFrom(group, group->GetFirstChild()));
    return true;
}

int32_t CZnLocalPlayerServer::Stream(CZnFtConnection_Stream* stream) {
    auto* connection = DynamicDownCast<CZnFtConnection_BroadcastStream>(stream);
    if (!connection)
        return 0;
    ZnFtBroadcastStreamState& state = connection->broadcast;
    if (state.lastGroupIndex != 0 && !HasClockElapsed(state.lastSendClock, P::kPassIntervalMs))
        return 0;

    CZnFtBaseStreamPacketGroup* lastGroup = nullptr;
    CZnFtStreamCache_In* cache = nullptr;
    if (state.lastGroupIndex != 0) {
        lastGroup = LookupByIndex<CZnFtBaseStreamPacketGroup>(state.lastGroupIndex);
        if (lastGroup) {
            cache = DynamicDownCast<CZnFtStreamCache_In>(CZnObject::GetAncestor(lastGroup, 2));
            if (!cache)
                return 0;
        } else {
            // A player already playing keeps the sequence it reached.
            state.lastGroupIndex = 0;
            if (state.groupsSent == 0)
                state.lastGroupSequence = 0;
        }
    }
    if (!cache) {
        cache = LookupByIndex<CZnFtStreamCache_In>(state.servedCacheIndex);
        if (!cache)
            state.servedCacheIndex = 0;
    }
    // The stream ends when its cache goes, when the channel switched to another
    // stream, or when the header changed: a player cannot take a second header on
    // one connection, so it is let go and reconnects for the new one.
    CZnFtFile_LiveStream* file = DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, 5));
    const CZnFtStreamHeader_Asf* header = cache ? UnchangedHeader(cache, state) : nullptr;
    if (!cache || !header || (file && FindActiveInputCache(file) != cache)) {
        // A player that plays the stream the channel left gets what is left of
        // it, the newest second too, before it goes: its last seconds would
        // otherwise be a gap before the new stream's first ones.
        if (cache && header)
            SendRestOfStream(connection, cache, header, lastGroup);
        connection->SetStreamingStep(STREAMING_STEP_SUCCEEDED);
        return 1;
    }
    bool passFlag = false;
    int32_t result = 0;
    do {
        result = TrySendGroup(connection, cache, header,
                                                                                            lastGroup, passFlag);
    } while (result == -1);
    return result;
}

void CZnLocalPlayerServer::SendRestOfStream(CZnFtConnection_BroadcastStream* connection, CZnFtStreamCache_In* cache,
                                            const CZnFtBaseStreamHeader* header, CZnFtBaseStreamPacketGroup* lastGroup) {
    ZnFtBroadcastStreamState& state = connection->broadcast;
    if (state.groupsSent == 0)
        return;
    CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
    CZnFtBaseStreamPacketGroup* group = lastGroup
        ? DynamicDownCast<CZnFtBaseStreamPacketGroup>(groups->GetNextChild(lastGroup))
        : FirstGroupAfter(*groups, *header, state.lastGroupSequence);
    ZnByteBuffer out;
    for (; group; group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(groups->GetNextChild(group))) {
        if (!IsPlayableGroup(*group))
            continue;
        AppendDataChunks(out, state, PacketsFrom(group, group->GetFirstChild()));
        ++state.groupsSent;
        if (auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(group))
            ++media->playerSendCount;
        state.lastGroupIndex = group->GetObjectIndex();
        state.lastGroupSequence = group->GetSequence();
    }
    if (!out.IsEmpty())
        m_host.SendBuffer(connection, out, false, true);
}

int32_t CZnLocalPlayerServer::TrySendGroup(
    CZnFtConnection_BroadcastStream* connection, CZnFtStreamCache_In* cache, const CZnFtBaseStreamHeader* header,
    CZnFtBaseStreamPacketGroup*& lastGroup, bool& passFlag) {
    CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
    ZnFtBroadcastStreamState& state = connection->broadcast;
    const bool playing = state.groupsSent > 0;
    CZnFtBaseStreamPacketGroup* group = nullptr;
    if (lastGroup) {
        group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(groups->GetNextChild(lastGroup));
    } else if (playing) {
        // The group sent last left the cache: the player goes on after it, never
        // back to the start of the window, which would hand it the same seconds again.
        group = FirstGroupAfter(*groups, *header, state.lastGroupSequence);
    } else if (groups->GetFirstChild()) {
        group = ChoosePlayerStartGroup(DynamicDownCast<CZnFtFile_LiveStream>(CZnObject::GetAncestor(connection, 5)),
                                       *cache, *header);
    }
    if (!group || !IsPlayableGroup(*group))
        return 0;
    // The newest group still fills: it goes once a later second has begun, or
    // after the hold like any late group.
    auto* filling = DynamicDownCast<CZnFtStreamPacketGroup_Media>(group);
    if (group->GetState() != PACKET_GROUP_STATE_COMPLETED && !groups->GetNextChild(group) && filling &&
        !HasSecondsElapsed(filling->lastPacketTime, P::kHoldSeconds))
        return 0;
    // A second missing after the last one sent (a watcher fetches groups out of
    // order) is waited for before the player is taken past it.
    if (playing && header->SequenceDistance(uint32_t(state.lastGroupSequence), uint32_t(group->GetSequence())) > 1 &&
        !HasClockElapsed(state.lastSendClock, uint32_t(P::kHoldSeconds * 1000)))
        return 0;
    const int32_t d = header->SequenceDistance(uint32_t(cache->firstSequence), uint32_t(group->GetSequence()));
    auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(group);
    if (group->GetState() != PACKET_GROUP_STATE_COMPLETED && d > P::kHoldDistance &&
        !HasSecondsElapsed(media ? media->lastPacketTime : 0, P::kHoldSeconds))
        return 0;
    // A player starts at a key frame: the packets before the first one in the
    // group are left out, and a group without one is passed over.
    const auto* asf = header->IsKindOf(CZnFtStreamHeader_Asf::GetThisClass())
        ? static_cast<const CZnFtStreamHeader_Asf*>(header)
        : nullptr;
    CZnObject* from = playing || !asf ? group->GetFirstChild() : FindPlayerStartPacket(*group, asf->GetInfo());
    if (from) {
        // The first group goes without what the player could not use: the rest of
        // objects begun before its start, and pictures before the key frame.
        ZnFtPlayerStartPackets start;
        if (!playing && asf)
            start = PlayerStartPackets(*group, from, asf->GetInfo());
        else
            start.packets = PacketsFrom(group, from);
        ZnByteBuffer out;
        AppendDataChunks(out, state, start.packets);
        if (!out.IsEmpty())
            m_host.SendBuffer(connection, out, false, true);
        ++state.groupsSent;
        if (media)
            ++media->playerSendCount;
    }
    state.lastSendClock = platform::GetTickCount();
    state.lastGroupIndex = group->GetObjectIndex();
    state.lastGroupSequence = group->GetSequence();
    lastGroup = group;
    if (!passFlag) {
        if (d >= P::kFirstGroupStop)
            return 1;
        passFlag = true;
        return -1;
    }
    return d >= P::kBurstStop ? 1 : -1;
}
