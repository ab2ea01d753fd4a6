/*
 * Builds the block maps this node sends, mirrors received ones into its picture of a peer's
 * caches, and decides when a peer gets the next one. For sending, WantsBlockMap decides per peer,
 * and a ZnFtBlockMapPass shares one set of entries between the peers of a pass. NoteBlockMapSent
 * must follow each send, because the timing rules read the time, the count and the group total it
 * stores. For receiving, ApplyBlockMap decodes each entry in turn and passes its list to
 * ApplyBlockList, which merges it into the peer's groups.
 */
#include "transceiver/ZnFtBlockMap.h"

#include <algorithm>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnVariant.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBlockList.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtShareStreamState.h"

namespace {

constexpr int64_t kIdleInterval = 16;
// Seconds after a peer's last request during which its transfer capacity still sets the interval.
constexpr int64_t kIdleAfter = 60;
constexpr int64_t kShortInterval = 2;
// A peer that asked within this many seconds for a group at most kNearEdge
// sequences behind this node's newest follows the live edge through this node.
constexpr int64_t kFollowingFor = 10;
constexpr int32_t kNearEdge = 15;

// The time limit is strict, so a request exactly 10 s old no longer counts, while a distance of
// exactly 15 does. A negative distance never qualifies.
bool FollowsTheEdgeThroughUs(int64_t now, const CZnFtServent_Peer& peer)
{
    return peer.stats.requestsReceived != 0 && peer.lastRequestReceivedTime != 0
        && now - peer.lastRequestReceivedTime < kFollowingFor && peer.lastRequestBehindEdge >= 0
        && peer.lastRequestBehindEdge <= kNearEdge;
}

// A numeric value under the key, or false (missing or of another type).
bool ReadNumber(const CZnParamMessage& message, int32_t key, uint32_t& value)
{
    // On failure `value` is left alone, so an optional number keeps the caller's default.
    if (!message.HasNumericParam(key) || message.GetParam(key).IsEmpty())
        return false;
    value = message.GetParam(key).GetUInt();
    return true;
}

// Lists what this node can give from one cache, in window order. The cache must be a
// CZnFtStreamCache_In, as the cast below is unchecked, and `span` is the ring distance from its
// first to its last sequence.
void CollectOffered(const CZnFtBaseStreamCache& cache, const CZnFtBaseStreamHeader& header, int32_t span,
                    std::vector<uint32_t>& out)
{
    out.clear();
    const CZnFtBaseStreamPacketGroupGroup* groups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(cache);
    if (!groups)
        return;
    const auto first = static_cast<uint32_t>(static_cast<const CZnFtStreamCache_In&>(cache).firstSequence);
    bool counted = false;
    uint32_t previous = 0;
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!group)
            continue;
        const auto sequence = static_cast<uint32_t>(group->GetSequence());
        const int32_t position = header.SequenceDistance(first, sequence);
        if (position < 0 || position > span)
            continue;
        // The receiver refuses a whole list that is not strictly ascending, so one misplaced group
        // must not spoil it. With groups 10, 12, 11, 13 the 11 is skipped. Groups in the window
        // count for the order even if they are not offered.
        if (counted && header.CompareSequence(previous, sequence) >= 0)
            continue; // out of order: never listed twice or backwards
        counted = true;
        previous = sequence;
        const auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(group);
        // Only media groups carry an upload quota, so a group of another class is never listed.
        if (group->GetState() == PACKET_GROUP_STATE_COMPLETED && media && media->uploadCount < media->uploadQuota)
            out.push_back(sequence);
    }
}

// The caller must put the new group into a group list at once, since that list is what deletes it.
CZnFtStreamPacketGroup_In* NewReadyGroup(uint32_t sequence)
{
    auto* group = new CZnFtStreamPacketGroup_In;
    group->SetSequence(static_cast<int32_t>(sequence));
    group->SetState(PACKET_GROUP_STATE_READY);
    return group;
}

} // namespace

void AppendBlockMapEntry(ZnByteBuffer& out, int32_t aliasId, int32_t age, uint32_t first, uint32_t last,
                         std::span<const uint32_t> sequences)
{
    ZnByteBuffer list;
    EncodeBlockMap(list, sequences, first, last);
    CZnParamMessage entry;
    entry.SetParamUInt(PARAM_STREAM_CACHE_NUMBER, static_cast<uint32_t>(aliasId));
    // Each hop adds one: a cache of age 0 here is sent as 1, stored by the receiver as 1 and sent
    // on as 2.
    entry.SetParamUInt(PARAM_STREAM_AGE, static_cast<uint32_t>(age) + 1);
    entry.SetParamUInt(PARAM_BLOCK_MAP_FIRST, first);
    entry.SetParamUInt(PARAM_BLOCK_MAP_LAST, last);
    entry.SetParamBinaryFromBuffer(PARAM_PAYLOAD, list);
    CZnParamMessage::Encode(entry, out);
}

int32_t BuildBlockMapEntries(const CZnFtStreamCacheGroup_In& caches, ZnByteBuffer& out)
{
    int32_t groups = 0;
    std::vector<uint32_t> sequences;
    for (CZnObject* child = caches.GetFirstChild(); child; child = caches.GetNextChild(child)) {
        auto* cache = DynamicDownCast<CZnFtStreamCache_In>(child);
        const CZnFtBaseStreamHeader* header = cache && cache->IsReady() ? cache->GetStreamHeader() : nullptr;
        if (!header)
            continue;
        const auto first = static_cast<uint32_t>(cache->firstSequence);
        const auto last = static_cast<uint32_t>(cache->lastSequence);
        const int32_t span = header->SequenceDistance(first, last);
        // A span of 358 means up to 359 sequences, the most a receiver's decoder accepts. A
        // negative span, with the last sequence behind the first, is left out too.
        if (span < 0 || span > kMaxBlockMapSpan)
            continue;
        CollectOffered(*cache, *header, span, sequences);
        // The entry is written even if no group is offered, so that the peer still gets the window
        // and the age, and drops the groups it had noted.
        AppendBlockMapEntry(out, cache->aliasId, cache->age, first, last, sequences);
        groups += static_cast<int32_t>(sequences.size());
    }
    return groups;
}

// Entries take effect one by one: when a later entry is bad, the caches named before it keep their
// update.
ZnFtBlockMapResult ApplyBlockMap(CZnFtStreamCacheGroup_In& peerCaches, const ZnByteBuffer& entries)
{
    const uint8_t* data = entries.GetReadPointer();
    const auto size = static_cast<size_t>(entries.GetUnreadCount());
    size_t offset = 0;
    std::vector<uint32_t> sequences;
    for (int32_t count = 0; offset < size; ++count) {
        CZnParamMessage entry;
        int32_t order = 0;
        const int32_t taken = CZnParamMessage::DecodeBytes(entry, data + offset, size - offset, &order);
        uint32_t aliasId = 0;
        uint32_t age = 0;
        uint32_t first = 0;
        uint32_t last = 0;
        // A decode that takes no bytes must end the loop here, or the offset would stand still. A
        // 17th entry is refused, and entries for unknown caches count towards that limit.
        if (taken <= 0 || count >= kMaxBlockMapEntries || !ReadNumber(entry, PARAM_STREAM_CACHE_NUMBER, aliasId)
            || !ReadNumber(entry, PARAM_BLOCK_MAP_FIRST, first) || !ReadNumber(entry, PARAM_BLOCK_MAP_LAST, last))
            return BLOCK_MAP_BAD_ENTRY;
        offset += static_cast<size_t>(taken);
        // The age is optional; without it the cache gets age 0.
        ReadNumber(entry, PARAM_STREAM_AGE, age);

        auto* cache = DynamicDownCast<CZnFtStreamCache_In>(peerCaches.FindCacheByAliasId(static_cast<int32_t>(aliasId)));
        if (!cache)
            continue;
        const CZnVariant& list = entry.GetParam(PARAM_PAYLOAD);
        // A missing list is let through, while a value of another type is refused.
        if (!list.IsEmpty() && list.GetType() != ZN_VARIANT_BINARY)
            return BLOCK_MAP_BAD_LIST;
        const ZnByteBuffer& bytes = list.GetBinary();
        if (!DecodeBlockList(bytes.GetReadPointer(), static_cast<size_t>(bytes.GetUnreadCount()), order != 0, first,
                             last, sequences))
            return BLOCK_MAP_BAD_LIST;
        // Reached only once the whole list has decoded, so a malformed one leaves this cache's
        // groups, window, age and state as they were. The age below is bounded while still
        // unsigned; cast first, a claim of 4294967295 would turn into -1.
        ApplyBlockList(*cache, sequences, first, last);
        // The sender already counted its hop in the age it sent.
        cache->age = static_cast<int32_t>(std::min<uint32_t>(age, kMaxClaimedCacheAge));
        cache->firstSequence = static_cast<int32_t>(first);
        cache->lastSequence = static_cast<int32_t>(last);
        cache->SetReady();
    }
    return BLOCK_MAP_APPLIED;
}

// Walks the existing groups and the offered sequences side by side, both in window order, with k
// as the next offered sequence still to be met.
void ApplyBlockList(CZnFtStreamCache_In& peerCache, std::span<const uint32_t> sequences, uint32_t first,
                    uint32_t last)
{
    if (sequences.empty()) {
        // Unlike a list that merely omits a group, an empty one also deletes groups whose request
        // runs.
        if (CZnFtBaseStreamPacketGroupGroup* groups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(peerCache))
            groups->DeleteAllChildren();
        return;
    }
    CZnFtBaseStreamPacketGroupGroup* groups = peerCache.GetPacketGroups();
    size_t k = 0;
    CZnObject* child = groups->GetFirstChild();
    while (child) {
        // Taken before the group can be deleted, since its links are gone afterwards.
        CZnObject* next = groups->GetNextChild(child);
        auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!group) {
            child = next;
            continue;
        }
        const auto sequence = static_cast<uint32_t>(group->GetSequence());
        const int32_t state = group->GetState();
        // Tested first because window positions compare correctly only for sequences inside the
        // window. Here even a group with a running request goes.
        if (!IsSequenceInWindow(sequence, first, last)) {
            groups->DeleteChild(group);
        } else if (k >= sequences.size()) {
            if (!IsRunningGroupState(state))
                groups->DeleteChild(group);
        } else if (sequence == sequences[k]) {
            // Only a refused or cancelled group is made available again; one that is REQUESTED or
            // ACCEPTED keeps its state, so its request is not started twice.
            if (state == PACKET_GROUP_STATE_DENIED || state == PACKET_GROUP_STATE_CANCELLED)
                group->SetState(PACKET_GROUP_STATE_READY);
            ++k;
        } else if (WindowPosition(sequence, first) < WindowPosition(sequences[k], first)) {
            if (state == PACKET_GROUP_STATE_READY)
                groups->DeleteChild(group);
        } else {
            // With groups 5 and 8 and an offer of 5, 7, 8, the 5 matches, 7 is inserted in front
            // of 8, and 8 then matches on the next turn.
            groups->InsertBefore(group, NewReadyGroup(sequences[k]));
            ++k;
            continue; // the same group meets the next offered sequence
        }
        child = next;
    }
    // What is left lies behind all the groups that were walked, so appending keeps the order; for
    // a new peer cache this adds the whole offer.
    for (; k < sequences.size(); ++k)
        groups->AddChild(NewReadyGroup(sequences[k]));
}

bool IsBlockMapDue(int64_t now, const CZnFtServent_Peer& peer, const ZnFtShareStreamState& connection)
{
    int64_t interval = kIdleInterval;
    if (FollowsTheEdgeThroughUs(now, peer)) {
        // Such a peer learns of each new group only from this node's block maps:
        // one every 8 s (a peer that passes little on) kept it that far behind
        // the edge, in bursts with holes, and its player, close to the edge,
        // stalled between them though this node held the groups.
        interval = kShortInterval;
    } else if (peer.stats.requestsReceived != 0 && peer.lastRequestReceivedTime != 0
               && now - peer.lastRequestReceivedTime < kIdleAfter) {
        const int32_t capacity = peer.stats.transferCapacity;
        // A capacity of 1000 or more gives 2 s, 700 gives 4 s and 499 gives 8 s.
        interval = capacity >= 1000 ? kShortInterval : (capacity < 500 ? 8 : 4);
    }
    return now - connection.lastBlockMapTime >= interval;
}

void ZnFtBlockMapPass::Build()
{
    if (m_built)
        return;
    // Set before building, so that a pass without caches, or one that lists nothing, is not built
    // again for each peer.
    m_built = true;
    if (m_caches)
        m_groups = BuildBlockMapEntries(*m_caches, m_entries);
}

bool WantsBlockMap(int64_t now, const CZnFtServent_Peer& peer, const ZnFtShareStreamState& connection,
                   int64_t changeTime, ZnFtBlockMapPass& pass)
{
    // With times in whole seconds, >= makes a change in the same second as the last block map
    // count as newer, so it is not missed. The group count is asked for last, further down,
    // because it may have to build the entries.
    if (connection.blockMapsSent == 0 || changeTime >= connection.lastBlockMapTime
        || IsBlockMapDue(now, peer, connection))
        return true;
    // A peer that heard of no group here has asked for none, and would hear
    // again only after the idle interval: in a young swarm every node's first
    // block maps are empty, and joiners went on asking the publisher alone, which
    // refused them at its quota, while their other peers already held the groups.
    return connection.lastBlockMapGroups == 0 && now - connection.lastBlockMapTime >= kShortInterval
        && pass.Groups() > 0;
}

// A count of 0 groups lets WantsBlockMap try again after 2 s instead of waiting out the full
// interval.
void NoteBlockMapSent(ZnFtShareStreamState& connection, int64_t now, int32_t groups)
{
    ++connection.blockMapsSent;
    connection.lastBlockMapTime = now;
    connection.lastBlockMapGroups = groups;
}
