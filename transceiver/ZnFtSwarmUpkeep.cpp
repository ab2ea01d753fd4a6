/*
 * Plans the peer connections of a stream file and slides the window of its active cache after a
 * neighbour's. For peers, the count per contact and the free room bound the start plan. For the
 * window, EstimateActiveWindow picks one neighbour's cache and AdjustActiveCacheWindow applies the
 * estimate, in small steps for a near window and by a flush for a distant one. Cache age ranks the
 * neighbours, and AgeStreamCaches raises it. The functions keep no state of their own; times and
 * stamps come from the caller.
 */
#include "transceiver/ZnFtSwarmUpkeep.h"

#include <algorithm>
#include <cstdint>

#include "core/ZnKadContactInfo.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadContactGroup_Candidate.h"
#include "kad/ZnKadContact_Candidate.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"

namespace {

constexpr uint32_t kCandidateAgeSlack = 60;
constexpr uint32_t kAdjustPauseMs = 5000;
constexpr int32_t kMaxWindowSpan = 240;
constexpr int32_t kFirstActiveLead = 15;
constexpr int32_t kMaxJump = 120;
constexpr int32_t kMaxGroups = 120;
constexpr int32_t kTrimStepsPerRun = 3;
constexpr int64_t kFedWithin = 30;
constexpr int32_t kMediaServerFreshAge = 30;

// Closes a gap of e sequences gradually, so that the window's end glides rather than leaps: a gap
// of 70 moves 8, and the 62 left then moves 4. The caller passes only values from 1 to 120.
int32_t LastStep(int32_t e)
{
    if (e >= 64)
        return 8;
    if (e >= 16)
        return 4;
    return e >= 4 ? 2 : e;
}

bool IsOfferedGroup(const CZnFtBaseStreamPacketGroup* group)
{
    return group && (group->GetState() == PACKET_GROUP_STATE_READY || group->GetState() == PACKET_GROUP_STATE_COMPLETED);
}

bool OffersAnyGroup(const CZnFtStreamCache_In& cache)
{
    const auto* groups = FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(&cache);
    for (CZnObject* child = groups ? groups->GetFirstChild() : nullptr; child; child = groups->GetNextChild(child))
        if (IsOfferedGroup(DynamicDownCast<CZnFtBaseStreamPacketGroup>(child)))
            return true;
    return false;
}

bool IsBeingFed(const CZnFtStreamCache_In& cache, int64_t now)
{
    // A zero stamp counts as never, and data exactly 30 s old no longer counts as feeding.
    return (cache.lastReceivedTime != 0 && now - cache.lastReceivedTime < kFedWithin)
        || (cache.lastSourceInsertTime != 0 && now - cache.lastSourceInsertTime < kFedWithin);
}

} // namespace

bool AddCandidateContact(CZnKadContactGroup_Candidate& candidates, const ZnKadContactInfo& record,
                         const std::string& namer, int32_t limit)
{
    if (UINT128::IsZero(record.contactId))
        return false;
    CZnKadContact* stored = candidates.FindContact(record.contactId);
    if (stored) {
        // The sum is 64-bit so that an age near the 32-bit limit cannot wrap and look small.
        // Against a stored age of 200, a record of 140 is refused (200 >= 200) and one of 139 is
        // taken.
        if (uint64_t{record.age} + kCandidateAgeSlack >= stored->GetContactInfo().age)
            return false;
    } else if (candidates.GetCount() < limit) {
        stored = static_cast<CZnKadContact*>(
            CZnContainerObject::CreateChild(CZnKadContact_Candidate::GetThisClass(), false, &candidates));
    } else {
        // The contact found is overwritten in place, whatever the new record's age, so the count
        // does not grow.
        stored = candidates.FindLargestAgeContact();
    }
    if (!stored)
        return false;
    stored->SetContactInfo(record);
    // The namer goes with the record it sent: the addresses tried are those of
    // the record kept, so their ports count against the share of whoever sent
    // it, the latest sender when a fresher record replaced another's.
    if (auto* candidate = DynamicDownCast<CZnKadContact_Candidate>(stored))
        candidate->namer = namer;
    return true;
}

std::string CandidateNamer(CZnKadContact& candidate)
{
    const auto* named = DynamicDownCast<CZnKadContact_Candidate>(&candidate);
    return named ? named->namer : std::string();
}

int32_t ActivePeersPerContact(size_t knownContacts)
{
    // The steps hold the total of connections down as contacts grow: 4 contacts make 20, 6 or 8
    // make 24, 19 make 38.
    if (knownContacts <= 3)
        return 6;
    if (knownContacts == 4)
        return 5;
    if (knownContacts <= 6)
        return 4;
    if (knownContacts <= 8)
        return 3;
    return knownContacts <= 19 ? 2 : 1;
}

int32_t ActivePeerRoom(int32_t servents, int32_t activePeers)
{
    return std::max(0, std::min(kTargetPeerCount - servents, kMaxActivePeers - activePeers));
}

std::vector<ZnFtActivePeerStart> PlanActivePeerStarts(int32_t existing, int32_t perContact, int32_t room)
{
    std::vector<ZnFtActivePeerStart> starts;
    // A contact with enough peers, or no room, makes m zero or negative and the plan empty. With
    // existing 1, perContact 4 and room 2 there are two starts: TCP first at 0 ms and UDP first at
    // 3000 ms, as the parity goes on from the existing count.
    const int32_t m = std::min(perContact - existing, room);
    for (int32_t i = 0; i < m; ++i)
        starts.push_back({kActivePeerStartStepMs * i, (existing + i) % 2 == 0});
    return starts;
}

bool PassAdjustClockGate(uint32_t& stamp, uint32_t nowMs)
{
    // Unsigned subtraction stays right when the millisecond clock wraps: stamp 4294967290 and now
    // 10 give 16.
    const uint32_t elapsed = nowMs - stamp;
    if (elapsed > kAdjustPauseMs) {
        stamp = nowMs;
        return false;
    }
    if (elapsed == 0)
        return false;
    stamp = nowMs;
    return true;
}

int32_t AdjustActiveCacheWindow(CZnFtStreamCache_In& active, const ZnFtWindowEstimate& estimate, int64_t now,
                                int64_t& groupChangeTime)
{
    const CZnFtBaseStreamHeader* header = active.GetStreamHeader();
    if (!header)
        return 0;
    // Sequences are compared and moved through the header, not by plain subtraction; a positive
    // ring(a, b) means that b lies after a.
    const auto ring = [header](int32_t a, int32_t b) {
        return header->SequenceDistance(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    };
    const auto advance = [header](int32_t a, int32_t step) {
        return static_cast<int32_t>(header->AdvanceSequence(static_cast<uint32_t>(a), step));
    };
    int32_t first = estimate.first;
    const int32_t last = estimate.last;
    const int32_t d = ring(first, last);
    // An inverted estimate is refused before anything changes. Ruling out the largest int32 also
    // keeps d + 1 from overflowing.
    if (d < 0 || d == 2147483647)
        return 0;
    if (d + 1 > kMaxWindowSpan)
        first = advance(last, -kMaxWindowSpan);
    // Peers may make the cache look younger, never older: it ages by itself.
    const int32_t age = estimate.fromMediaServer ? estimate.age : std::min(active.age, estimate.age);
    CZnFtBaseStreamPacketGroupGroup* groups = active.GetPacketGroups();

    if (!active.IsReady()) {
        active.lastSequence = last;
        active.firstSequence = first;
        // The active part starts 15 behind the newest group held, but not before the window:
        // highest 1100 gives 1085, while highest 1010 with first 1000 gives 995 and so 1000.
        const int32_t lead = advance(estimate.highest, -kFirstActiveLead);
        active.firstActiveSequence = header->CompareSequence(static_cast<uint32_t>(first), static_cast<uint32_t>(lead)) > 0
            ? first
            : lead;
        groups->DeleteAllChildren();
        active.age = estimate.age;
        groupChangeTime = now;
        active.SetReady();
        return 1;
    }
    // Without groups there is nothing to lose, so the window jumps straight to the estimate.
    if (groups->IsEmpty()) {
        active.lastSequence = last;
        active.firstSequence = first;
        return 1;
    }
    const int32_t e = ring(active.lastSequence, last);
    if (e < -kMaxJump || e > kMaxJump) {
        if (!estimate.fromMediaServer && IsBeingFed(active, now))
            return 1; // one neighbour's distant window does not flush a cache still fed
        groups->DeleteAllChildren();
        active.lastSequence = last;
        active.firstSequence = first;
        active.age = age;
        return 1;
    }
    // An estimate that ends up to 120 behind moves nothing here, so the end does not step
    // backwards.
    if (e > 0)
        active.lastSequence = advance(active.lastSequence, LastStep(e));
    int32_t f = ring(active.firstSequence, active.lastSequence);
    // Measured against the end just moved. Below 1 the window has closed up, so the groups go and
    // the start is taken anew from the estimate.
    if (f < 1) {
        groups->DeleteAllChildren();
        active.firstSequence = first;
        active.age = age;
        return 1;
    }
    // Trimming is spread over runs: f = 243 falls to 240 here and to 239 on the next run if the
    // end stands still. A step deletes the first group only once the start has passed it.
    for (int32_t step = 0; step < kTrimStepsPerRun && (f > kMaxWindowSpan - 1 || groups->GetCount() > kMaxGroups); ++step) {
        active.firstSequence = advance(active.firstSequence, 1);
        --f;
        auto* oldest = DynamicDownCast<CZnFtBaseStreamPacketGroup>(groups->GetFirstChild());
        if (oldest && ring(active.firstSequence, oldest->GetSequence()) < 0)
            groups->DeleteChild(oldest);
    }
    active.age = age;
    return 1;
}

bool EstimateActiveWindow(const CZnFtStreamCache_In& active, std::span<const ZnFtWindowOffer> offers,
                          ZnFtWindowEstimate& out)
{
    const CZnFtBaseStreamHeader* header = active.GetStreamHeader();
    if (!header)
        return false;
    const CZnFtStreamCache_In* best = nullptr;
    bool bestFromMedia = false;
    for (const ZnFtWindowOffer& offer : offers) {
        const CZnFtStreamCache_In* cache = offer.cache;
        if (!cache || !cache->IsReady() || cache->age > CZnFtStreamCache_In::kStaleAge || !OffersAnyGroup(*cache))
            continue;
        // The first media server cache below 30 wins even over a younger peer. From 30 on it
        // competes by age but keeps its media mark, which lets its estimate flush a cache still
        // being fed.
        if (offer.fromMediaServer && cache->age < kMediaServerFreshAge) {
            best = cache;
            bestFromMedia = true;
            break;
        }
        if (!best || cache->age < best->age) {
            best = cache;
            bestFromMedia = offer.fromMediaServer;
        }
    }
    const auto* groups = best ? FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(best) : nullptr;
    if (!groups)
        return false;
    bool found = false;
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        const auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        if (!IsOfferedGroup(group))
            continue;
        const auto sequence = static_cast<uint32_t>(group->GetSequence());
        // Testing found first keeps the caller's old values in out from being compared; when the
        // function returns false, out is untouched.
        if (!found || header->CompareSequence(sequence, static_cast<uint32_t>(out.lowest)) < 0)
            out.lowest = group->GetSequence();
        if (!found || header->CompareSequence(sequence, static_cast<uint32_t>(out.highest)) > 0)
            out.highest = group->GetSequence();
        found = true;
    }
    if (!found)
        return false;
    out.first = best->firstSequence;
    out.last = best->lastSequence;
    // A neighbour of age 12 yields 13, so a window taken over does not pass for as fresh as its
    // source.
    out.age = best->age + 1;
    out.fromMediaServer = bestFromMedia;
    return true;
}

void AgeStreamCaches(CZnFtStreamCacheGroup_In& caches)
{
    for (CZnObject* child = caches.GetFirstChild(); child; child = caches.GetNextChild(child))
        if (auto* cache = DynamicDownCast<CZnFtStreamCache_In>(child); cache && cache->age < INT32_MAX)
            ++cache->age;
}

void FilterInactiveCache(CZnFtStreamCache_In& cache)
{
    auto* groups = static_cast<CZnFtBaseStreamPacketGroupGroup*>(
        cache.FindFirstChild(CZnFtBaseStreamPacketGroupGroup::GetThisClass(), true));
    if (!groups)
        return;
    bool removed = false;
    // The sum is unsigned because age can reach INT32_MAX, where a signed sum would overflow. Age
    // 100 leaves 20 groups; 120 or more empties the cache, which ends the loop.
    while (!groups->IsEmpty()
           && static_cast<uint32_t>(groups->GetCount()) + static_cast<uint32_t>(cache.age) >= kMaxGroups + 1) {
        groups->DeleteChild(groups->GetFirstChild());
        removed = true;
    }
    if (removed && !groups->IsEmpty())
        cache.firstSequence = static_cast<CZnFtBaseStreamPacketGroup*>(groups->GetFirstChild())->GetSequence();
}
