#include "transceiver/ZnFtAsfPacketInsertion.h"

#include <cstring>
#include <memory>

#include "core/ZnDebugFlags.h"
#include "transceiver/ZnFtBaseConnection.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"

namespace {

template <class T>
T* AncestorOf(CZnObject* object)
{
    return static_cast<T*>(CZnObject::FindAncestor(object, 1, T::GetThisClass()));
}

int32_t Dist(const CZnFtBaseStreamHeader& header, int32_t a, int32_t b)
{
    return header.SequenceDistance(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
}

// Puts a group into its place by sequence, or at the end.
void PlaceGroup(CZnFtBaseStreamPacketGroupGroup& groups, const CZnFtBaseStreamHeader& header,
                CZnFtBaseStreamPacketGroup* group)
{
    if (CZnFtBaseStreamPacketGroup* before = FindInsertPositionBySequence(groups, header, group->GetSequence()))
        groups.InsertBefore(before, group);
    else
        groups.AddChild(group);
}

void DeleteGroup(CZnFtBaseStreamPacketGroupGroup& groups, CZnObject* group)
{
    if (group)
        groups.DeleteChild(group);
}

// A ring of a short complete file holds every second of it: its seconds are never
// stale, and distances across more than half of it do not tell before from after.
bool RingHoldsWindow(const CZnFtBaseStreamHeader& header)
{
    return header.GetSequenceRingSize() > 2 * (kAsfInsertWindowSeconds + 1);
}

// The media server's block map: one COMPLETED group per second it delivered, within
// a window of at most 120 seconds.
void UpdateMirror(CZnFtStreamCache_In& mirror, const CZnFtBaseStreamHeader& header, int32_t s)
{
    CZnFtBaseStreamPacketGroupGroup& groups = *mirror.GetPacketGroups();
    if (mirror.IsReady() && !RingHoldsWindow(header)) {
        mirror.lastSequence = s;
    } else if (mirror.IsReady()) {
        const int32_t dl = Dist(header, mirror.lastSequence, s);
        const int32_t df = Dist(header, mirror.firstSequence, s);
        if (df < 0 || dl > kAsfInsertWindowSeconds) {
            mirror.firstSequence = mirror.lastSequence = s;
            groups.DeleteAllChildren();
        } else if (dl > 0) {
            mirror.lastSequence = s;
            if (df > kAsfInsertWindowSeconds) {
                mirror.firstSequence = static_cast<int32_t>(header.AdvanceSequence(static_cast<uint32_t>(s),
                                                                                   -kAsfInsertWindowSeconds));
                while (auto* head = static_cast<CZnFtBaseStreamPacketGroup*>(groups.GetFirstChild())) {
                    if (Dist(header, mirror.firstSequence, head->GetSequence()) >= 0)
                        break;
                    DeleteGroup(groups, head);
                }
            }
        } else if (dl < 0) {
            mirror.lastSequence = s;
            while (auto* tail = static_cast<CZnFtBaseStreamPacketGroup*>(groups.GetLastChild())) {
                if (Dist(header, tail->GetSequence(), mirror.lastSequence) >= 0)
                    break;
                DeleteGroup(groups, tail);
            }
        }
    } else {
        mirror.firstSequence = mirror.lastSequence = s;
        mirror.SetReady();
    }
    if (!groups.FindGroup(s)) {
        auto* group = new CZnFtStreamPacketGroup_In;
        group->SetSequence(s);
        group->SetState(PACKET_GROUP_STATE_COMPLETED);
        PlaceGroup(groups, header, group);
    }
    mirror.age = 0;
}

int32_t OriginOf(CZnFtBaseConnection* connection)
{
    if (connection->IsKindOf(CZnFtConnection_SourceStream::GetThisClass()))
        return PACKET_GROUP_ORIGIN_SOURCE_STREAM;
    if (connection->IsKindOf(CZnFtConnection_ShareStream::GetThisClass()))
        return PACKET_GROUP_ORIGIN_SHARE_STREAM;
    ZN_DEBUG_FLAG("ASF packet inserted from a connection that is neither source nor share stream");
    return PACKET_GROUP_ORIGIN_NONE;
}

bool SameBytes(const CZnFtStreamPacket_Asf& a, const CZnFtStreamPacket_Asf& b)
{
    const int32_t n = a.GetBuffer().GetUnreadCount();
    return n == b.GetBuffer().GetUnreadCount()
        && std::memcmp(a.GetBuffer().GetReadPointer(), b.GetBuffer().GetReadPointer(), static_cast<size_t>(n)) == 0;
}

enum class Place { Before, After, Drop };

// Where the packet goes relative to S, a packet of the same send time.
Place PlaceBySendTimeTie(const CZnFtStreamPacket_Asf& packet, const CZnFtStreamPacket_Asf& s)
{
    const bool mine = packet.GetDuration() != 0;
    const bool theirs = s.GetDuration() != 0;
    if (mine && theirs)
        return Place::Drop;
    if (mine)
        return Place::After;
    if (theirs)
        return Place::Before;
    const int32_t c = ComparePayloadOrder(packet, s);
    if (c < 0)
        return Place::Before;
    if (c > 0)
        return Place::After;
    return SameBytes(packet, s) ? Place::Drop : Place::After;
}

// Files the packet into the group, searching from its last packet backwards; false
// when it is a duplicate (the caller still owns it). A packet that belongs before a
// packet of the same send time goes on past it, so that fragments of one object that
// arrive out of order still end up in their order; one with an earlier send time
// than S stops after S when its payloads continue a stream of S.
bool FilePacket(CZnFtStreamPacketGroup_Media& group, CZnFtStreamPacket_Asf* packet)
{
    for (CZnObject* child = group.GetLastChild(); child; child = group.GetPrevChild(child)) {
        const auto* s = DynamicDownCast<CZnFtStreamPacket_Asf>(child);
        if (!s)
            continue;
        if (s->GetSendTime() < packet->GetSendTime()) {
            group.InsertAfter(child, packet);
            return true;
        }
        if (s->GetSendTime() > packet->GetSendTime()) {
            // A server may stamp a packet with an earlier send time than one it
            // sent before it (VLC does, around large frames). Where the payloads
            // show that it carries a stream on from S, their order wins: a player
            // needs each stream's objects in order.
            if (ContinuesPast(packet->GetPayloads(), s->GetPayloads())) {
                group.InsertAfter(child, packet);
                return true;
            }
            continue;
        }
        switch (PlaceBySendTimeTie(*packet, *s)) {
        case Place::Drop: return false;
        case Place::Before: continue;
        case Place::After: group.InsertAfter(child, packet); return true;
        }
    }
    if (CZnObject* first = group.GetFirstChild())
        group.InsertBefore(first, packet);
    else
        group.AddChild(packet);
    return true;
}

// The second whose group takes the packet: that of its send time, unless the
// server sent it after packets of a later second (VLC stamps some packets
// earlier than the ones before them) and its payloads carry a stream on past
// the last packet filed: then it goes with that packet, as a player needs the
// stream's objects in order.
int32_t SecondToFileIn(const CZnFtBaseStreamPacketGroupGroup& groups, const CZnFtBaseStreamHeader& header,
                       const CZnFtStreamPacket_Asf& packet, int32_t second, int32_t origin)
{
    const auto* newest = DynamicDownCast<CZnFtStreamPacketGroup_Media>(groups.GetLastChild());
    if (!newest || newest->origin != origin || newest->GetState() == PACKET_GROUP_STATE_COMPLETED
        || Dist(header, second, newest->GetSequence()) <= 0)
        return second;
    const auto* last = DynamicDownCast<CZnFtStreamPacket_Asf>(newest->GetLastChild());
    return last && ContinuesPast(packet.GetPayloads(), last->GetPayloads()) ? newest->GetSequence() : second;
}

// Packets of a group after whose arrival the group before it is checked again while
// it is incomplete: its first packet may not carry every stream, and the last group
// of a file has no group after it to bring the second check.
constexpr int32_t kRecheckPackets = 8;

void CheckPreviousGroups(CZnFtBaseStreamPacketGroupGroup& groups, CZnFtBaseStreamPacketGroup& group,
                         const CZnFtBaseStreamHeader& header)
{
    const int32_t count = group.GetCount();
    if (count > kRecheckPackets)
        return;
    auto* p1 = static_cast<CZnFtBaseStreamPacketGroup*>(groups.GetPrevChild(&group));
    auto* p2 = p1 ? static_cast<CZnFtBaseStreamPacketGroup*>(groups.GetPrevChild(p1)) : nullptr;
    if (p2 && count == 1)
        CheckAsfPacketGroupCompletion(p2, &header);
    if (p1)
        CheckAsfPacketGroupCompletion(p1, &header);
}

template <class Visit>
bool ForEachPacket(const CZnContainerObject& group, Visit&& visit)
{
    for (CZnObject* child = group.GetFirstChild(); child; child = group.GetNextChild(child)) {
        if (auto* packet = DynamicDownCast<CZnFtStreamPacket_Asf>(child)) {
            if (!visit(*packet))
                return false;
        }
    }
    return true;
}

// The group of the last second of a complete file: nothing follows it to wait for.
bool IsLastSecondOfFile(const CZnFtBaseStreamHeader& header, const CZnObject* group)
{
    const auto* asf = DynamicDownCast<CZnFtStreamHeader_Asf>(const_cast<CZnFtBaseStreamHeader*>(&header));
    const auto* last = DynamicDownCast<CZnFtBaseStreamPacketGroup>(const_cast<CZnObject*>(group));
    return asf && last && IsAsfArchive(asf->GetInfo())
        && static_cast<uint32_t>(last->GetSequence()) + 1 == header.GetSequenceRingSize();
}

bool EndsOnObjectBoundary(const ZnFtAsfPayload& record)
{
    // A compressed payload holds whole objects.
    return record.mediaObjectSize == 0
        || uint64_t{record.offsetIntoMediaObject} + record.payloadSize >= record.mediaObjectSize;
}

} // namespace

bool InsertAsfStreamPacket(CZnFtBaseConnection* connection, ZnByteBuffer& bytes, int32_t originalSequence,
                           int64_t now)
{
    auto packet = std::make_unique<CZnFtStreamPacket_Asf>();
    if (CZnFtStreamPacket_Asf::Parse(*packet, bytes) <= 0) {
        ZN_DEBUG_FLAG("ASF packet from a media server does not parse");
        return false;
    }
    packet->SetOriginalSequence(originalSequence);

    auto* servent = connection ? AncestorOf<CZnFtBaseServent>(connection) : nullptr;
    auto* mirrors = FirstChildOf<CZnFtStreamCacheGroup_In>(servent);
    auto* mirror = mirrors ? DynamicDownCast<CZnFtStreamCache_In>(mirrors->FindFirstChild(CZnFtStreamCache_In::GetThisClass(), true)) : nullptr;
    auto* file = servent ? AncestorOf<CZnFtBaseFile>(servent) : nullptr;
    auto* caches = FirstChildOf<CZnFtStreamCacheGroup_In>(file);
    if (!mirror || mirror->aliasId == 0 || !caches) {
        ZN_DEBUG_FLAG("ASF packet without servent, mirror cache, file or input cache group");
        return false;
    }
    auto* cache = DynamicDownCast<CZnFtStreamCache_In>(caches->FindCacheByAliasId(mirror->aliasId));
    auto* header = cache ? DynamicDownCast<CZnFtStreamHeader_Asf>(cache->GetStreamHeader()) : nullptr;
    if (!header) {
        ZN_DEBUG_FLAG("ASF packet without the file's cache or its header");
        return false;
    }
    CZnFtBaseStreamPacketGroupGroup& groups = *cache->GetPacketGroups();

    int32_t s = static_cast<int32_t>(packet->GetSendTime() / 1000);
    if (servent->IsKindOf(CZnFtServent_MediaServer::GetThisClass()))
        UpdateMirror(*mirror, *header, s);
    const int32_t origin = OriginOf(connection);
    s = SecondToFileIn(groups, *header, *packet, s, origin);

    if (cache->IsReady() && RingHoldsWindow(*header)
        && (Dist(*header, cache->firstSequence, s) < 0 || Dist(*header, cache->lastSequence, s) > kAsfInsertWindowSeconds))
        return true;

    auto* group = DynamicDownCast<CZnFtStreamPacketGroup_Media>(groups.FindGroup(s));
    if (groups.FindGroup(s) && !group)
        return true; // a group of another kind holds the second
    if (group) {
        // A completed group is final; a group filled from elsewhere is not mixed.
        if (group->origin != origin || group->GetState() == PACKET_GROUP_STATE_COMPLETED)
            return true;
        if (!FilePacket(*group, packet.get()))
            return true;
        packet.release();
    } else {
        group = new CZnFtStreamPacketGroup_AsfMedia;
        group->SetSequence(s);
        group->SetState(PACKET_GROUP_STATE_INCOMPLETE);
        group->origin = origin;
        group->AddChild(packet.release());
        PlaceGroup(groups, *header, group);
    }

    if (cache->IsReady()) {
        if (Dist(*header, cache->lastSequence, s) > 0)
            cache->lastSequence = s;
    } else {
        cache->firstActiveSequence = cache->firstSequence = cache->lastSequence = s;
        cache->age = 0;
        caches->changeTime = now;
        cache->SetReady();
    }
    cache->lastReceivedTime = now;
    cache->lastSourceInsertTime = now;
    cache->lastSourceSequence = s;

    group->SetAge(0);
    group->lastPacketTime = now;
    CheckPreviousGroups(groups, *group, *header);
    return true;
}

void CheckAsfPacketGroupCompletion(CZnFtBaseStreamPacketGroup* baseGroup, const CZnFtBaseStreamHeader* header)
{
    auto* group = DynamicDownCast<CZnFtStreamPacketGroup_Media>(baseGroup);
    auto* groups = group ? DynamicDownCast<CZnFtBaseStreamPacketGroupGroup>(group->GetParent()) : nullptr;
    if (!groups || !header || group->GetState() == PACKET_GROUP_STATE_COMPLETED
        || group->origin != PACKET_GROUP_ORIGIN_SOURCE_STREAM || group->GetCount() == 0)
        return;
    auto* first = DynamicDownCast<CZnFtStreamPacket_Asf>(group->GetFirstChild());
    if (!first)
        return;

    ZnFtAsfPayloadList records;
    if (CZnObject* previous = groups->GetPrevChild(group)) {
        ForEachPacket(*static_cast<CZnContainerObject*>(previous), [&](CZnFtStreamPacket_Asf& packet) {
            CheckPacketContinuity(packet, records);
            return true;
        });
    } else {
        const auto* asfHeader = DynamicDownCast<CZnFtStreamHeader_Asf>(const_cast<CZnFtBaseStreamHeader*>(header));
        if (!asfHeader || !IsAsfArchive(asfHeader->GetInfo()) || first->GetSendTime() != 0
            || first->GetOriginalSequence() != 0)
            return;
    }

    // Every payload of the group must continue its stream: a gap means packets are
    // missing in the middle of the group.
    const bool continuous = ForEachPacket(*group, [&](CZnFtStreamPacket_Asf& packet) {
        for (auto& payload : packet.GetPayloads()) {
            if (CheckPayloadContinuity(records, payload) != CONTINUITY_STATE_CONTINUOUS)
                return false;
        }
        return true;
    });
    if (!continuous)
        return;

    // The groups after it must continue each stream; the first payload of each stream decides.
    ZnFtAsfPayloadList seen;
    const auto allSeen = [&] { return seen.GetCount() >= records.GetCount(); };
    bool broken = false;
    int32_t walked = 0;
    for (CZnObject* next = groups->GetNextChild(group); next && !broken && !allSeen(); next = groups->GetNextChild(next)) {
        ++walked;
        ForEachPacket(*static_cast<CZnContainerObject*>(next), [&](CZnFtStreamPacket_Asf& packet) {
            for (auto& payload : packet.GetPayloads()) {
                bool known = false;
                for (const auto& done : seen)
                    known = known || done.streamNumber == payload.streamNumber;
                if (known)
                    continue;
                if (CheckPayloadContinuity(records, payload) == CONTINUITY_STATE_DISCONTINUOUS) {
                    broken = true;
                    return false;
                }
                seen.Add(payload);
                if (allSeen())
                    return false;
            }
            return true;
        });
    }
    if (broken || groups->GetNextChild(group) == nullptr)
        return;
    if (!allSeen()) {
        // Streams the later groups do not carry: once a second group follows (so every
        // packet of this one has had its time to arrive), or the next group is the end
        // of a complete file, a stream whose last object ended whole in this group is
        // taken as complete.
        if (walked < 2 && !IsLastSecondOfFile(*header, groups->GetNextChild(group)))
            return;
        for (const auto& record : records) {
            bool known = false;
            for (const auto& done : seen)
                known = known || done.streamNumber == record.streamNumber;
            if (!known && !EndsOnObjectBoundary(record))
                return;
        }
    }
    group->SetState(PACKET_GROUP_STATE_COMPLETED);
}
