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

struct Slot {
    int32_t state = PACKET_GROUP_STATE_INIT;
    const CZnFtServent_Peer* requester = nullptr;
    CZnFtBaseStreamPacketGroup* group = nullptr;
};

struct PeerPass {
    CZnFtServent_Peer* servent = nullptr;
    CZnFtStreamCache_In* cache = nullptr;
    CZnFtBaseStreamPacketGroupGroup* groups = nullptr;
    int32_t outstanding = 0;
    int32_t eligible = 0;
    int32_t quota = kRequestsPerPeer;
    uint64_t cost = 0;
};

bool IsRunning(int32_t state)
{
    return state == PACKET_GROUP_STATE_REQUESTED || state == PACKET_GROUP_STATE_ACCEPTED;
}

CZnFtStreamCacheGroup_In* InputCachesOf(const CZnFtServent_Peer& servent)
{
    return static_cast<CZnFtStreamCacheGroup_In*>(
        servent.FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), false));
}

class Scheduler {
public:
    Scheduler(CZnFtStreamCacheGroup_LiveStream_In& caches, CZnFtStreamCache_In& active,
              const CZnFtBaseStreamHeader& header, int64_t now)
        : m_caches(caches), m_active(active), m_header(header), m_now(now)
    {
    }

    ZnFtSchedulerResult Run(std::span<const ZnFtSchedulerPeer> peers);

private:
    int32_t Index(int32_t sequence) const
    {
        return m_header.SequenceDistance(static_cast<uint32_t>(m_active.firstSequence), static_cast<uint32_t>(sequence));
    }
    void FillSlots();
    bool PreparePeer(const ZnFtSchedulerPeer& peer, PeerPass& pass);
    void MarkEligible(PeerPass& pass);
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
    int32_t m_running = 0;   // j: the file's outstanding groups
    int32_t m_claimed = 0;   // k: slots some peer holds a request for
    int32_t m_usable = 0;
    int32_t m_withRequests = 0;
    bool m_sourceRange = false;
    int32_t m_sourceFrom = 0;
    int32_t m_sourceTo = 0;
    int32_t m_near = 0;
    int32_t m_nearSent = 0; // requests of this pass near the playing point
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
        if (IsRunning(g->GetState()))
            ++m_running;
        const auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(g);
        if (media && media->playerSendCount > 0)
            m_playing = true;
        if (g->GetState() == PACKET_GROUP_STATE_COMPLETED && media && media->playerSendCount > 0 && i > m_start)
            m_start = i;
    }
}

bool Scheduler::PreparePeer(const ZnFtSchedulerPeer& peer, PeerPass& pass)
{
    CZnFtServent_Peer& servent = *peer.servent;
    servent.stats.cost = 0;
    CZnFtStreamCacheGroup_In* inputs = InputCachesOf(servent);
    auto* cache = inputs ? DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(inputs, m_active.hashId)) : nullptr;
    CZnFtBaseStreamPacketGroupGroup* groups = cache && cache->IsReady() ? FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(*cache) : nullptr;
    if (!groups || groups->IsEmpty())
        return false;
    pass.servent = &servent;
    pass.cache = cache;
    pass.groups = groups;
    ++m_usable;
    MarkEligible(pass);
    if (pass.outstanding > 0)
        ++m_withRequests;
    if (!WantsMore(pass, true))
        return false;
    pass.cost = ComputeRequestCost(m_rateBase, servent.stats.requestsSent, servent.stats.blocksReceived,
                                   peer.receiveRate);
    servent.stats.cost = static_cast<int32_t>(std::min<uint64_t>(pass.cost, std::numeric_limits<int32_t>::max()));
    return true;
}

void Scheduler::MarkEligible(PeerPass& pass)
{
    const CZnFtServent_Peer& servent = *pass.servent;
    const int64_t wait = RequestWaitSeconds(m_caches.transferCapacity);
    const bool refusedLately = servent.stats.refusalsReceived > 0 && m_now - servent.lastRefusalTime < kRefusalRestriction;
    const auto last = static_cast<uint32_t>(m_active.lastSequence);
    const auto firstActive = static_cast<uint32_t>(m_active.firstActiveSequence);
    const CZnFtBaseStreamPacketGroup* newestReady = nullptr;
    for (CZnObject* child = pass.groups->GetLastChild(); child; child = pass.groups->GetPrevChild(child)) {
        auto* q = DynamicDownCast<CZnFtStreamPacketGroup_In>(child);
        if (!q)
            continue;
        q->SetEligible(0);
        if (!newestReady && q->GetState() == PACKET_GROUP_STATE_READY)
            newestReady = q;
        const int32_t i = Index(q->GetSequence());
        if (i < 0 || i >= m_window)
            continue;
        Slot& slot = m_slots[static_cast<size_t>(i)];
        const auto sequence = static_cast<uint32_t>(q->GetSequence());
        if (q->GetState() == PACKET_GROUP_STATE_READY) {
            if (slot.state == PACKET_GROUP_STATE_COMPLETED || IsRunning(slot.state)
                || slot.state == PACKET_GROUP_STATE_TRANSFERRING)
                continue;
            const bool urgent = i >= m_start && i <= m_start + kUrgentSpan;
            bool eligible = !IsRestrictedFor(servent, refusedLately, urgent)
                && !(m_joined300 && m_header.CompareSequence(sequence, firstActive) < 0);
            if (eligible) {
                const int32_t behindPeer =
                    m_header.SequenceDistance(sequence, static_cast<uint32_t>(newestReady->GetSequence()));
                const bool farFromEdges =
                    m_header.SequenceDistance(sequence, last) >= kEdgeDistance && behindPeer >= kPeerEdgeDistance;
                // The wait lets a fresh group spread before nodes that pass little
                // on ask for it. It is not for a group the player needs within
                // kUrgentSpan seconds: waiting, the node only makes its player stall,
                // or a joiner's user wait (its window begins 15 s behind the edge),
                // or, after a loop of the source, players wait that go on at the
                // new stream's beginning. Nor is a group the peer offers next to one
                // at least the waiting time newer fresh: it has been in the swarm
                // that long, though this node may have only just heard of it.
                eligible = farFromEdges || wait == 0 || urgent || behindPeer >= wait
                    || q->GetStateTime() < m_now - wait;
            }
            if (eligible) {
                q->SetEligible(1);
                ++pass.eligible;
            }
        } else if (IsRunning(q->GetState())) {
            if (!slot.requester) {
                slot.requester = pass.servent;
                ++m_claimed;
            }
            ++pass.outstanding;
        }
    }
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
        if (IsRunning(slot.state) && !slot.requester && slot.group) {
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
    if (state == PACKET_GROUP_STATE_COMPLETED || IsRunning(state))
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
    q.SetEligible(0);

    m_active.lastRequestTime = m_now;
    if (pass.outstanding == 0)
        ++m_withRequests;
    ++pass.outstanding;
    --pass.eligible;
    ++pass.servent->stats.requestsSent;
    pass.servent->lastRequestSentTime = m_now;
    ++m_result.requestsSent;
    m_slots[static_cast<size_t>(Index(sequence))] = Slot{PACKET_GROUP_STATE_REQUESTED, pass.servent, own};
}

void Scheduler::RunPhase(PeerPass& pass, bool nearOnly)
{
    // Near the playing point from the oldest group on; elsewhere the newest first.
    CZnObject* child = nearOnly ? pass.groups->GetFirstChild() : pass.groups->GetLastChild();
    while (child && WantsMore(pass, nearOnly)) {
        CZnObject* next = nearOnly ? pass.groups->GetNextChild(child) : pass.groups->GetPrevChild(child);
        auto* q = DynamicDownCast<CZnFtStreamPacketGroup_In>(child);
        if (q && Considered(*q, nearOnly)) {
            if (!HasRoomForRequest(Index(q->GetSequence()), m_window, pass.cost))
                return;
            Request(pass, *q);
            if (nearOnly) {
                ++m_near;
                ++m_nearSent;
            }
        }
        child = next;
    }
}

ZnFtSchedulerResult Scheduler::Run(std::span<const ZnFtSchedulerPeer> peers)
{
    m_joined300 = m_now - m_active.stateTime < kJoinedRecently;
    m_joined60 = m_now - m_active.stateTime < kJoinedJustNow;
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

    std::vector<PeerPass> candidates;
    for (const ZnFtSchedulerPeer& peer : peers) {
        if (!peer.servent)
            continue;
        PeerPass pass;
        if (PreparePeer(peer, pass))
            candidates.push_back(pass);
    }
    CancelOrphans();
    if (candidates.empty() || m_withRequests >= kMaxPeersWithRequests)
        return m_result;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PeerPass& a, const PeerPass& b) { return a.cost < b.cost; });

    if (IsFedByMediaServer(m_active.lastSourceInsertTime, m_now)) {
        const int32_t source = Index(m_active.lastSourceSequence);
        m_sourceRange = true;
        m_sourceFrom = source - kSourceRangeBefore;
        m_sourceTo = source + kSourceRangeAfter;
    }
    const int32_t maxNear = std::min(m_usable / 2, kMaxNearPeers);
    for (int32_t i = m_start; i <= m_start + kNearPlaySpan && i < m_window; ++i)
        if (i >= 0 && IsRunning(m_slots[static_cast<size_t>(i)].state))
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
        for (CZnObject* g = groups->GetFirstChild(); g; g = groups->GetNextChild(g)) {
            auto* q = DynamicDownCast<CZnFtBaseStreamPacketGroup>(g);
            if (!q)
                continue;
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
