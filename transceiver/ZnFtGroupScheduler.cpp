#include "transceiver/ZnFtGroupScheduler.h"

#include <algorithm>
#include <limits>

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtGroupTransferRules.h"
#include "transceiver/ZnFtPlayerPacing.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

constexpr int64_t kJoinedRecently = 300;
constexpr int64_t kJoinedJustNow = 60;
constexpr int64_t kRefusalRestriction = 10;
constexpr int32_t kNearPlaySpan = 59;
constexpr int32_t kMaxNearPeers = 10;
constexpr int32_t kSourceRangeBefore = 5;
constexpr int32_t kSourceRangeAfter = 30;
constexpr int32_t kEdgeDistance = 30;
constexpr int32_t kPeerEdgeDistance = 10;
// Requests one peer may have out at a time; near the playing point of a newly
// joined node that has not yet given its player a group, a few (see Scheduler::Run).
constexpr int32_t kRequestsPerPeer = 1;
constexpr int32_t kStartingRequestsPerPeer = 3;
// Groups after the playing point the player needs soon: as many as a player
// needs in a row to start.
constexpr int32_t kUrgentSpan = 15;
// A node whose player has not started fetches first a run of consecutive groups
// its player can start from, beginning at most kStartLookBack seconds behind the
// window's newest group; a request of the run that has waited kStartPatience
// seconds is asked of one more peer (kMaxStartRequestHolders at a time).
//
// The look-back lets the whole run lie kTransferFullQuotaBehindEdge or more
// behind the newest group, where every holder may upload a group five times and
// where even a peer's first block map, sent when the connection came up, still
// names what it holds. A run nearer the edge met groups that their holders had
// already handed on as often as their quota allows, while the block maps still
// offered them: in a crowd of joiners every one asked for the same few groups
// and was refused peer after peer, one peer a second, for ten seconds and more.
constexpr int32_t kStartRunLength = ZnFtPlayerPacing::kFirstRunLength + 1;
constexpr int32_t kStartLookBack = kTransferFullQuotaBehindEdge + kStartRunLength - 1;
constexpr int64_t kStartPatience = 3;
constexpr int32_t kMaxStartRequestHolders = 2;

struct Slot {
    int32_t state = PACKET_GROUP_STATE_INIT;
    const CZnFtServent_Peer* requester = nullptr;
    CZnFtBaseStreamPacketGroup* group = nullptr;
    int32_t holders = 0; // peers with a request of it out
};

struct PeerPass {
    CZnFtServent_Peer* servent = nullptr;
    CZnFtStreamCache_In* cache = nullptr;
    CZnFtBaseStreamPacketGroupGroup* groups = nullptr;
    int32_t outstanding = 0;
    int32_t eligible = 0;
    int32_t quota = kRequestsPerPeer;
    uint64_t cost = 0;
    // A request to the peer was cancelled: it waits for its next block map, also
    // for a joiner's start run (see RequestStartRun).
    bool cancelled = false;
    // The groups marked eligible in this pass, in window order (oldest first).
    std::vector<CZnFtStreamPacketGroup_In*> marked;
};

// A slot this node may still ask a peer to fill.
bool IsMissing(int32_t state)
{
    return state != PACKET_GROUP_STATE_COMPLETED && !IsRunningGroupState(state)
        && state != PACKET_GROUP_STATE_TRANSFERRING;
}

CZnFtStreamCacheGroup_In* InputCachesOf(const CZnFtServent_Peer& servent)
{
    return static_cast<CZnFtStreamCacheGroup_In*>(
        servent.FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), false));
}

// The peer's ready cache of the stream `hashId` names, when it offers groups.
CZnFtStreamCache_In* OfferingCacheOf(const CZnFtServent_Peer& servent, const UINT128& hashId)
{
    CZnFtStreamCacheGroup_In* inputs = InputCachesOf(servent);
    auto* cache = inputs ? DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(inputs, hashId)) : nullptr;
    CZnFtBaseStreamPacketGroupGroup* groups = cache && cache->IsReady() ? cache->GetPacketGroups() : nullptr;
    return groups && !groups->IsEmpty() ? cache : nullptr;
}

bool HasGroupSentToPlayer(const CZnFtBaseStreamPacketGroupGroup& groups)
{
    for (CZnObject* child = groups.GetFirstChild(); child; child = groups.GetNextChild(child))
        if (const auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(child); media && media->playerSendCount > 0)
            return true;
    return false;
}

class Scheduler {
public:
    Scheduler(CZnFtStreamCacheGroup_LiveStream_In& caches, CZnFtStreamCache_In& active,
              const CZnFtBaseStreamHeader& header, int64_t now)
        : m_caches(caches), m_active(active), m_header(header), m_now(now)
    {
    }

    // The eligible marks live for one pass: none is left for the next.
    ~Scheduler()
    {
        for (const PeerPass& pass : m_passes)
            for (CZnFtStreamPacketGroup_In* q : pass.marked)
                q->SetEligible(0);
    }
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    ZnFtSchedulerResult Run(std::span<const ZnFtSchedulerPeer> peers);

private:
    // Before the player starts (see kStartRunLength).
    void WidenWindowForStart(std::span<const ZnFtSchedulerPeer> peers);
    bool ChooseStartRun();
    bool NeedsStartRequest(const Slot& slot) const;
    void RequestStartRun();

    int32_t Index(int32_t sequence) const
    {
        return m_header.SequenceDistance(static_cast<uint32_t>(m_active.firstSequence), static_cast<uint32_t>(sequence));
    }
    void FillSlots();
    bool PreparePeer(const ZnFtSchedulerPeer& peer, PeerPass& pass);
    void MarkEligible(PeerPass& pass);
    bool IsEligible(const CZnFtServent_Peer& servent, bool refusedLately, const CZnFtStreamPacketGroup_In& q, int32_t i,
                    const CZnFtStreamPacketGroup_In& newestReady) const;
    bool IsRestrictedFor(const CZnFtServent_Peer& servent, bool refusedLately, bool urgent) const;
    void CancelOrphans();
    bool Considered(const CZnFtStreamPacketGroup_In& q, bool nearOnly) const;
    void Request(PeerPass& pass, CZnFtStreamPacketGroup_In& q);
    void RunPhase(PeerPass& pass, bool nearOnly);
    bool WantsMore(const PeerPass& pass, bool nearOnly = false) const
    {
        return pass.outstanding < (nearOnly ? m_nearQuota : pass.quota) && pass.eligible > 0;
    }

    CZnFtStreamCacheGroup_LiveStream_In& m_caches;
    CZnFtStreamCache_In& m_active;
    const CZnFtBaseStreamHeader& m_header;
    int64_t m_now;
    bool m_joined300 = false;
    bool m_joined60 = false;
    int32_t m_start = 0;
    bool m_playing = false; // some group of the window went to a player
    int32_t m_nearQuota = kRequestsPerPeer; // requests per peer in phase 1
    int32_t m_window = 0;
    uint32_t m_rateBase = 0;
    std::vector<Slot> m_slots;
    std::vector<int32_t> m_missing; // slots IsMissing at the start of the pass, ascending
    // The window lies clear of the ring's wrap, so a slot's sequence is found by
    // advancing from the window's first (the ring advances over one value more
    // than it measures distances).
    bool m_lookupSafe = false;
    std::vector<PeerPass> m_passes; // the peers that offer groups of the stream
    int32_t m_running = 0;   // j: the file's outstanding groups
    int32_t m_claimed = 0;   // k: slots some peer holds a request for
    int32_t m_usable = 0;
    int32_t m_withRequests = 0;
    bool m_sourceRange = false;
    int32_t m_sourceFrom = 0;
    int32_t m_sourceTo = 0;
    int32_t m_near = 0;
    int32_t m_nearSent = 0; // requests of this pass near the playing point
    bool m_starting = false; // joined lately, no group sent to a player yet
    int32_t m_runFrom = 0;   // the run to start from: slots m_runFrom..m_runTo
    int32_t m_runTo = -1;
    ZnFtSchedulerResult m_result;
};

void Scheduler::FillSlots()
{
    m_slots.assign(static_cast<size_t>(m_window), Slot{});
    CZnFtBaseStreamPacketGroupGroup* groups = m_active.GetPacketGroups();
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        auto* g = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
        const int32_t i = g ? Index(g->GetSequence()) : -1;
        if (i < 0 || i >= m_window || g->GetState() == PACKET_GROUP_STATE_INIT)
            continue;
        m_slots[static_cast<size_t>(i)] = Slot{g->GetState(), nullptr, g};
        if (IsRunningGroupState(g->GetState()))
            ++m_running;
        const auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(g);
        if (media && media->playerSendCount > 0)
            m_playing = true;
        if (g->GetState() == PACKET_GROUP_STATE_COMPLETED && media && media->playerSendCount > 0 && i > m_start)
            m_start = i;
    }
    for (int32_t i = 0; i < m_window; ++i)
        if (IsMissing(m_slots[static_cast<size_t>(i)].state))
            m_missing.push_back(i);
    m_lookupSafe = uint64_t{static_cast<uint32_t>(m_active.firstSequence)} + static_cast<uint64_t>(m_window)
        < m_header.GetSequenceRingSize();
}

bool Scheduler::PreparePeer(const ZnFtSchedulerPeer& peer, PeerPass& pass)
{
    CZnFtServent_Peer& servent = *peer.servent;
    servent.stats.cost = 0;
    CZnFtStreamCache_In* cache = OfferingCacheOf(servent, m_active.hashId);
    if (!cache)
        return false;
    pass.servent = &servent;
    pass.cache = cache;
    pass.groups = cache->GetPacketGroups();
    ++m_usable;
    MarkEligible(pass);
    if (pass.outstanding > 0)
        ++m_withRequests;
    pass.cost = ComputeRequestCost(m_rateBase, servent.stats.requestsSent, servent.stats.blocksReceived,
                                   peer.receiveRate);
    return true;
}

void Scheduler::MarkEligible(PeerPass& pass)
{
    const CZnFtServent_Peer& servent = *pass.servent;
    const bool refusedLately = servent.stats.refusalsReceived > 0 && m_now - servent.lastRefusalTime < kRefusalRestriction;
    pass.cancelled = servent.requestCancelled != 0;
    for (CZnFtBaseStreamPacketGroup* running : pass.groups->GetRunningGroups()) {
        const int32_t i = DynamicDownCast<CZnFtStreamPacketGroup_In>(running) ? Index(running->GetSequence()) : -1;
        if (i < 0 || i >= m_window)
            continue;
        Slot& slot = m_slots[static_cast<size_t>(i)];
        if (!slot.requester) {
            slot.requester = pass.servent;
            ++m_claimed;
        }
        ++slot.holders;
        ++pass.outstanding;
    }
    // Restricted for every group: nothing of the peer's is eligible.
    if (servent.requestCancelled != 0 || (refusedLately && !m_playing))
        return;
    const CZnFtStreamPacketGroup_In* newestReady = nullptr;
    for (CZnObject* child = pass.groups->GetLastChild(); child && !newestReady; child = pass.groups->GetPrevChild(child))
        if (auto* q = DynamicDownCast<CZnFtStreamPacketGroup_In>(child); q && q->GetState() == PACKET_GROUP_STATE_READY)
            newestReady = q;
    if (!newestReady)
        return;
    // Only the slots this node lacks can take an offer: the peer's groups at those
    // slots are looked up, unless the peer offers fewer groups than that, or the
    // window meets the wrap of the sequence ring (see m_lookupSafe).
    const auto consider = [&](CZnFtStreamPacketGroup_In& q, int32_t i) {
        if (IsEligible(servent, refusedLately, q, i, *newestReady)) {
            q.SetEligible(1);
            pass.marked.push_back(&q);
            ++pass.eligible;
        }
    };
    if (m_lookupSafe && m_missing.size() < static_cast<size_t>(pass.groups->GetCount())) {
        for (const int32_t i : m_missing) {
            const auto sequence = m_header.AdvanceSequence(static_cast<uint32_t>(m_active.firstSequence), i);
            auto* q = DynamicDownCast<CZnFtStreamPacketGroup_In>(pass.groups->FindGroup(static_cast<int32_t>(sequence)));
            if (q && q->GetState() == PACKET_GROUP_STATE_READY)
                consider(*q, i);
        }
        return;
    }
    for (CZnObject* child = pass.groups->GetFirstChild(); child; child = pass.groups->GetNextChild(child)) {
        auto* q = DynamicDownCast<CZnFtStreamPacketGroup_In>(child);
        const int32_t i = q && q->GetState() == PACKET_GROUP_STATE_READY ? Index(q->GetSequence()) : -1;
        if (i >= 0 && i < m_window && IsMissing(m_slots[static_cast<size_t>(i)].state))
            consider(*q, i);
    }
}

// Whether the peer's READY group q at slot i, which this node lacks, may be asked for.
bool Scheduler::IsEligible(const CZnFtServent_Peer& servent, bool refusedLately, const CZnFtStreamPacketGroup_In& q,
                           int32_t i, const CZnFtStreamPacketGroup_In& newestReady) const
{
    const auto sequence = static_cast<uint32_t>(q.GetSequence());
    const bool urgent = i >= m_start && i <= m_start + kUrgentSpan;
    if (IsRestrictedFor(servent, refusedLately, urgent)
        || (m_joined300 && m_header.CompareSequence(sequence, static_cast<uint32_t>(m_active.firstActiveSequence)) < 0))
        return false;
    const int64_t wait = RequestWaitSeconds(m_caches.transferCapacity);
    const int32_t behindPeer = m_header.SequenceDistance(sequence, static_cast<uint32_t>(newestReady.GetSequence()));
    const bool farFromEdges =
        m_header.SequenceDistance(sequence, static_cast<uint32_t>(m_active.lastSequence)) >= kEdgeDistance
        && behindPeer >= kPeerEdgeDistance;
    // The wait lets a fresh group spread before nodes that pass little on ask for
    // it. It is not for a group the player needs within kUrgentSpan seconds:
    // waiting, the node only makes its player stall, or a joiner's user wait (its
    // window begins 15 s behind the edge), or, after a loop of the source, players
    // wait that go on at the new stream's beginning. Nor is a group the peer
    // offers next to one at least the waiting time newer fresh: it has been in
    // the swarm that long, though this node may have only just heard of it.
    return farFromEdges || wait == 0 || urgent || behindPeer >= wait || q.GetStateTime() < m_now - wait;
}

bool Scheduler::IsRestrictedFor(const CZnFtServent_Peer& servent, bool refusedLately, bool urgent) const
{
    // A peer whose request timed out waits for its next block map. One that
    // refused a request lately is left alone for a while, but not for the groups
    // a playing node's player needs next: a refusal says that one group reached
    // its upload quota there (that group stays refused at the peer until its
    // block map offers it again), not that the peer cannot give the others it
    // offers. Barred, a playing node waited seconds for a group that many peers
    // offered, its player stalled.
    if (servent.requestCancelled != 0)
        return true;
    return refusedLately && !(m_playing && urgent);
}

void Scheduler::CancelOrphans()
{
    if (m_claimed == m_running)
        return;
    for (Slot& slot : m_slots)
        if (IsRunningGroupState(slot.state) && !slot.requester && slot.group) {
            slot.group->SetState(PACKET_GROUP_STATE_CANCELLED);
            slot.state = PACKET_GROUP_STATE_CANCELLED;
        }
}

bool Scheduler::Considered(const CZnFtStreamPacketGroup_In& q, bool nearOnly) const
{
    if (q.GetState() != PACKET_GROUP_STATE_READY || !q.GetEligible())
        return false;
    const int32_t i = Index(q.GetSequence());
    if (i < 0 || i >= m_window)
        return false;
    if (nearOnly && (i < m_start || i > m_start + kNearPlaySpan))
        return false;
    const int32_t state = m_slots[static_cast<size_t>(i)].state;
    if (state == PACKET_GROUP_STATE_COMPLETED || IsRunningGroupState(state))
        return false;
    return !(m_sourceRange && i >= m_sourceFrom && i <= m_sourceTo);
}

void Scheduler::Request(PeerPass& pass, CZnFtStreamPacketGroup_In& q)
{
    const int32_t sequence = q.GetSequence();
    m_result.requests.push_back({pass.servent, pass.cache->aliasId, sequence});

    // The file's own group of that sequence waits for the data.
    CZnFtBaseStreamPacketGroupGroup* groups = m_active.GetPacketGroups();
    CZnFtBaseStreamPacketGroup* own = groups->FindGroup(sequence);
    if (own) {
        own->DeleteAllChildren();
        own->SetState(PACKET_GROUP_STATE_REQUESTED);
    } else {
        auto* fresh = new CZnFtStreamPacketGroup_Media;
        fresh->SetSequence(sequence);
        fresh->SetState(PACKET_GROUP_STATE_REQUESTED);
        CZnFtBaseStreamPacketGroup* before = FindInsertPositionBySequence(*groups, m_header, sequence);
        if (before)
            groups->InsertBefore(before, fresh);
        else
            groups->AddChild(fresh);
        own = fresh;
    }
    q.SetState(PACKET_GROUP_STATE_REQUESTED);
    if (q.GetEligible())
        --pass.eligible;
    q.SetEligible(0);

    m_active.lastRequestTime = m_now;
    if (pass.outstanding == 0)
        ++m_withRequests;
    ++pass.outstanding;
    ++pass.servent->stats.requestsSent;
    pass.servent->lastRequestSentTime = m_now;
    ++m_result.requestsSent;
    Slot& slot = m_slots[static_cast<size_t>(Index(sequence))];
    slot = Slot{PACKET_GROUP_STATE_REQUESTED, pass.servent, own, slot.holders + 1};
}

void Scheduler::RunPhase(PeerPass& pass, bool nearOnly)
{
    // Near the playing point from the oldest group on; elsewhere the newest first.
    // Only the groups marked in this pass can be considered.
    const auto take = [&](CZnFtStreamPacketGroup_In& q) {
        if (!Considered(q, nearOnly))
            return true;
        if (!HasRoomForRequest(Index(q.GetSequence()), m_window, pass.cost))
            return false;
        Request(pass, q);
        if (nearOnly) {
            ++m_near;
            ++m_nearSent;
        }
        return true;
    };
    if (nearOnly) {
        for (auto it = pass.marked.begin(); it != pass.marked.end() && WantsMore(pass, nearOnly); ++it)
            if (!take(**it))
                return;
    } else {
        for (auto it = pass.marked.rbegin(); it != pass.marked.rend() && WantsMore(pass, nearOnly); ++it)
            if (!take(**it))
                return;
    }
}

ZnFtSchedulerResult Scheduler::Run(std::span<const ZnFtSchedulerPeer> peers)
{
    m_joined300 = m_now - m_active.stateTime < kJoinedRecently;
    m_joined60 = m_now - m_active.stateTime < kJoinedJustNow;
    m_starting = m_joined300 && !HasGroupSentToPlayer(*m_active.GetPacketGroups());
    if (m_starting)
        WidenWindowForStart(peers);
    if (m_joined300) {
        const int32_t firstActive = Index(m_active.firstActiveSequence);
        if (firstActive > 0)
            m_start = firstActive;
    }
    m_rateBase = RequestRateBase(static_cast<uint32_t>(m_header.GetMaxBitRate()));
    if (peers.empty())
        return m_result;
    const int32_t lastIndex = Index(m_active.lastSequence);
    if (lastIndex < 0)
        return m_result;
    m_window = std::min(lastIndex + 1, kTransferMaxWindow);
    FillSlots();
    // A node that joined and has not yet given its player a group needs a run of
    // consecutive groups before the player can start: one request per peer at a
    // time fetches one group per peer and tick at best, so a joiner with few
    // peers holding them waited long. Until then a peer may have a few requests
    // out near the playing point; a peer serves all the requests it has queued
    // in one pass.
    if (m_joined300 && !m_playing)
        m_nearQuota = kStartingRequestsPerPeer;

    for (const ZnFtSchedulerPeer& peer : peers) {
        PeerPass pass;
        if (peer.servent && PreparePeer(peer, pass))
            m_passes.push_back(std::move(pass));
    }
    CancelOrphans();
    std::stable_sort(m_passes.begin(), m_passes.end(), [](const PeerPass& a, const PeerPass& b) { return a.cost < b.cost; });
    if (m_starting && ChooseStartRun())
        RequestStartRun();
    std::vector<PeerPass> candidates;
    for (const PeerPass& pass : m_passes)
        if (WantsMore(pass, true)) {
            pass.servent->stats.cost =
                static_cast<int32_t>(std::min<uint64_t>(pass.cost, std::numeric_limits<int32_t>::max()));
            candidates.push_back(pass);
        }
    if (candidates.empty() || m_withRequests >= kMaxPeersWithRequests)
        return m_result;

    if (IsFedByMediaServer(m_active.lastSourceInsertTime, m_now)) {
        const int32_t source = Index(m_active.lastSourceSequence);
        m_sourceRange = true;
        m_sourceFrom = source - kSourceRangeBefore;
        m_sourceTo = source + kSourceRangeAfter;
    }
    const int32_t maxNear = std::min(m_usable / 2, kMaxNearPeers);
    for (int32_t i = m_start; i <= m_start + kNearPlaySpan && i < m_window; ++i)
        if (i >= 0 && IsRunningGroupState(m_slots[static_cast<size_t>(i)].state))
            ++m_near;
    const int32_t halfOfCandidates = static_cast<int32_t>((candidates.size() + 1) / 2);
    for (PeerPass& pass : candidates) {
        if (m_withRequests >= kMaxPeersWithRequests)
            break;
        // Near the playing point at most half the candidates are asked (all while
        // the stream is newly joined); requests further on do not count here.
        if (m_joined60 || (m_near < maxNear && m_nearSent < halfOfCandidates))
            RunPhase(pass, true);
        if (WantsMore(pass))
            RunPhase(pass, false);
    }
    m_result.nearOutstanding = m_near;
    m_result.result = 1;
    return m_result;
}

// A node fed by a media server begins its window where the server's data began,
// and a joiner's window may begin just behind the newest groups: before its
// player starts, the window reaches back to the oldest group a peer offers at
// most kStartLookBack seconds behind its newest, so that the player may start
// from what the swarm already holds instead of waiting for new seconds.
void Scheduler::WidenWindowForStart(std::span<const ZnFtSchedulerPeer> peers)
{
    const auto floor = m_header.AdvanceSequence(static_cast<uint32_t>(m_active.lastSequence), -kStartLookBack);
    auto first = static_cast<uint32_t>(m_active.firstSequence);
    if (m_header.CompareSequence(first, floor) <= 0)
        return;
    for (const ZnFtSchedulerPeer& peer : peers) {
        CZnFtStreamCache_In* cache = peer.servent ? OfferingCacheOf(*peer.servent, m_active.hashId) : nullptr;
        CZnFtBaseStreamPacketGroupGroup* groups = cache ? cache->GetPacketGroups() : nullptr;
        for (CZnObject* child = groups ? groups->GetFirstChild() : nullptr; child; child = groups->GetNextChild(child)) {
            const auto* q = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
            const auto sequence = q ? static_cast<uint32_t>(q->GetSequence()) : 0;
            if (q && q->GetState() == PACKET_GROUP_STATE_READY && m_header.CompareSequence(sequence, floor) >= 0
                && m_header.CompareSequence(sequence, first) < 0)
                first = sequence;
        }
    }
    m_active.firstSequence = static_cast<int32_t>(first);
}

// The run to fetch: the oldest run of kStartRunLength slots, beginning at most
// kStartLookBack behind the newest, whose every group this node has, is
// fetching, or may ask a peer for. The node's active part then begins with it at
// the latest: the player starts there and goes on from it. False when the peers
// offer no such run yet (a young stream): the groups are then asked for as usual.
bool Scheduler::ChooseStartRun()
{
    std::vector<uint8_t> available(static_cast<size_t>(m_window), 0);
    for (int32_t i = 0; i < m_window; ++i) {
        const int32_t state = m_slots[static_cast<size_t>(i)].state;
        available[static_cast<size_t>(i)] = state == PACKET_GROUP_STATE_COMPLETED
            || state == PACKET_GROUP_STATE_INCOMPLETE || IsRunningGroupState(state);
    }
    for (const PeerPass& pass : m_passes) {
        if (pass.cancelled)
            continue;
        for (CZnObject* child = pass.groups->GetFirstChild(); child; child = pass.groups->GetNextChild(child)) {
            const auto* q = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
            const int32_t i = q && q->GetState() == PACKET_GROUP_STATE_READY ? Index(q->GetSequence()) : -1;
            if (i >= 0 && i < m_window)
                available[static_cast<size_t>(i)] = 1;
        }
    }
    int32_t length = 0;
    for (int32_t i = std::max(0, m_window - 1 - kStartLookBack); i < m_window; ++i) {
        length = available[static_cast<size_t>(i)] ? length + 1 : 0;
        if (length < kStartRunLength)
            continue;
        m_runFrom = i + 1 - kStartRunLength;
        m_runTo = i;
        const auto from = m_header.AdvanceSequence(static_cast<uint32_t>(m_active.firstSequence), m_runFrom);
        if (m_header.CompareSequence(from, static_cast<uint32_t>(m_active.firstActiveSequence)) < 0) {
            m_active.firstActiveSequence = static_cast<int32_t>(from);
            m_start = m_runFrom;
        }
        return true;
    }
    return false;
}

// A slot of the run is asked for when nothing fills it, or when its request has
// waited kStartPatience seconds (the peer may be slow to serve it) and fewer
// than kMaxStartRequestHolders peers were asked.
bool Scheduler::NeedsStartRequest(const Slot& slot) const
{
    if (slot.state == PACKET_GROUP_STATE_COMPLETED || slot.state == PACKET_GROUP_STATE_INCOMPLETE
        || slot.state == PACKET_GROUP_STATE_TRANSFERRING)
        return false;
    return !IsRunningGroupState(slot.state)
        || (slot.holders < kMaxStartRequestHolders && slot.group
            && slot.group->GetStateTime() <= m_now - kStartPatience);
}

// The run's missing groups, oldest first, from the cheapest peers that offer
// them: each round gives every peer one more request, up to
// kStartingRequestsPerPeer, so that the run spreads over many peers. Neither the
// wait for fresh groups nor the media server's range holds these back: the player
// waits for all of them. Nor does a peer's refusal of late: as for a playing
// node's next groups (IsRestrictedFor), it says that one group reached its quota
// there, and that group stays refused at the peer until its next block map. A
// joiner whose only offering peer was the publisher stood still for the
// restriction's ten seconds after one refusal.
void Scheduler::RequestStartRun()
{
    for (int32_t round = 1; round <= kStartingRequestsPerPeer; ++round)
        for (PeerPass& pass : m_passes) {
            if (pass.cancelled || pass.outstanding >= round
                || (pass.outstanding == 0 && m_withRequests >= kMaxPeersWithRequests))
                continue;
            for (int32_t i = m_runFrom; i <= m_runTo && pass.outstanding < round; ++i) {
                if (!NeedsStartRequest(m_slots[static_cast<size_t>(i)]) || !HasRoomForRequest(i, m_window, pass.cost))
                    continue;
                const auto sequence =
                    static_cast<int32_t>(m_header.AdvanceSequence(static_cast<uint32_t>(m_active.firstSequence), i));
                auto* q = DynamicDownCast<CZnFtStreamPacketGroup_In>(pass.groups->FindGroup(sequence));
                if (q && q->GetState() == PACKET_GROUP_STATE_READY)
                    Request(pass, *q);
            }
        }
}

} // namespace

ZnFtSchedulerResult ScheduleGroupRequests(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                          std::span<const ZnFtSchedulerPeer> peers, int64_t now)
{
    auto* active = DynamicDownCast<CZnFtStreamCache_In>(fileCaches.FindCacheByAliasId(fileCaches.currentStreamAliasId));
    const CZnFtBaseStreamHeader* header = active && active->IsReady() ? active->GetStreamHeader() : nullptr;
    if (!header || fileCaches.currentStreamAliasId == 0)
        return {};
    return Scheduler(fileCaches, *active, *header, now).Run(peers);
}

int32_t CancelTimedOutRequests(CZnFtServent_Peer& peer, CZnFtStreamCacheGroup_LiveStream_In* fileCaches,
                               uint32_t nowTick, int64_t partialAgeMs)
{
    CZnFtStreamCacheGroup_In* inputs = InputCachesOf(peer);
    if (!inputs)
        return 0;
    int32_t cancelled = 0;
    for (CZnObject* c = inputs->GetFirstChild(); c; c = inputs->GetNextChild(c)) {
        auto* cache = DynamicDownCast<CZnFtStreamCache_In>(c);
        CZnFtBaseStreamPacketGroupGroup* groups = cache ? FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(*cache) : nullptr;
        if (!groups)
            continue;
        auto* own = fileCaches ? DynamicDownCast<CZnFtBaseStreamCache>(FindChildByHashId(fileCaches, cache->hashId))
                               : nullptr;
        CZnFtBaseStreamPacketGroupGroup* ownGroups = own ? FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(*own) : nullptr;
        // Only a running request can time out; cancelling one takes it off the
        // list, so the pass goes over a copy.
        const std::span<CZnFtBaseStreamPacketGroup* const> running = groups->GetRunningGroups();
        const std::vector<CZnFtBaseStreamPacketGroup*> outstanding(running.begin(), running.end());
        for (CZnFtBaseStreamPacketGroup* q : outstanding) {
            const int32_t state = q->GetState();
            if (!IsRequestTimedOut(state, platform::TickElapsed(nowTick, q->GetStateClock()), peer.buildNumber,
                                 partialAgeMs))
                continue;
            ++peer.stats.requestsTimedOut;
            peer.requestCancelled = 1;
            q->SetState(PACKET_GROUP_STATE_CANCELLED);
            ++cancelled;
            CZnFtBaseStreamPacketGroup* mine = ownGroups ? ownGroups->FindGroup(q->GetSequence()) : nullptr;
            if (mine && (mine->GetState() == PACKET_GROUP_STATE_REQUESTED
                         || (state == PACKET_GROUP_STATE_ACCEPTED && mine->GetState() == PACKET_GROUP_STATE_ACCEPTED)))
                mine->SetState(PACKET_GROUP_STATE_CANCELLED);
        }
    }
    return cancelled;
}
