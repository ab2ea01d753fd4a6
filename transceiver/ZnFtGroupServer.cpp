#include "transceiver/ZnFtGroupServer.h"

#include <algorithm>
#include <unordered_map>

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtGroupTransferRules.h"
#include "transceiver/ZnFtServent_Peer.h"

namespace {

constexpr int32_t kMaxTableSpan = 359;
constexpr int32_t kMinGroupsForCapacity = 5;
constexpr uint32_t kServeTimeoutMs = 5000;
constexpr uint32_t kOutputLifetimeMs = 60000;
constexpr int32_t kTransfersPerPeer = 1;
// Output groups one peer may keep queued: a well-behaved peer has one request
// outstanding, a few more linger for their 60 s; a flood is refused.
constexpr int32_t kMaxQueuedRequests = 64;

// The groups of one stream this node can serve from, by position in its window.
struct StreamTable {
    const CZnFtStreamCache_In* cache = nullptr;
    const CZnFtBaseStreamHeader* header = nullptr;
    std::vector<CZnFtStreamPacketGroup_Media*> slots;

    int32_t Index(int32_t sequence) const
    {
        return header->SequenceDistance(static_cast<uint32_t>(cache->firstSequence), static_cast<uint32_t>(sequence));
    }
    CZnFtStreamPacketGroup_Media* At(int32_t sequence, bool& inTable) const
    {
        const int32_t i = Index(sequence);
        inTable = i >= 0 && i < static_cast<int32_t>(slots.size());
        return inTable ? slots[static_cast<size_t>(i)] : nullptr;
    }
};

bool IsServable(const CZnFtStreamPacketGroup_Media* m)
{
    return m && m->GetState() == PACKET_GROUP_STATE_COMPLETED && m->uploadCount < m->uploadQuota;
}

int32_t RefusalCode(const CZnFtStreamPacketGroup_Media* m)
{
    if (!m)
        return GROUP_REFUSAL_NO_GROUP;
    return m->GetState() == PACKET_GROUP_STATE_COMPLETED ? GROUP_REFUSAL_AT_QUOTA : GROUP_REFUSAL_INCOMPLETE;
}

CZnFtStreamCacheGroup_Out* OutputCachesOf(const CZnFtServent_Peer& servent)
{
    return static_cast<CZnFtStreamCacheGroup_Out*>(
        servent.FindFirstChild(CZnFtStreamCacheGroup_Out::GetThisClass(), false));
}

// Calls fn(cache, group) for every output group of the peer.
template <class Fn>
void ForEachOutputGroup(const CZnFtServent_Peer& servent, Fn&& fn)
{
    CZnFtStreamCacheGroup_Out* outputs = OutputCachesOf(servent);
    if (!outputs)
        return;
    for (CZnObject* c = outputs->GetFirstChild(); c; c = outputs->GetNextChild(c)) {
        auto* cache = DynamicDownCast<CZnFtStreamCache_Out>(c);
        CZnFtBaseStreamPacketGroupGroup* groups = cache ? FirstChildOf<CZnFtBaseStreamPacketGroupGroup>(*cache) : nullptr;
        if (!groups)
            continue;
        for (CZnObject* g = groups->GetFirstChild(); g;) {
            CZnObject* next = groups->GetNextChild(g);
            if (auto* group = DynamicDownCast<CZnFtStreamPacketGroup_Out>(g))
                fn(*cache, *groups, *group);
            g = next;
        }
    }
}

class Server {
public:
    explicit Server(CZnFtStreamCacheGroup_LiveStream_In& caches) : m_caches(caches) {}
    ZnFtServeResult Run(std::span<const ZnFtServingPeer> peers);

private:
    bool BuildCurrent();
    bool BuildPrevious();
    void CarryPreviousCapacity(uint64_t previousUploads, int32_t previousCompleted);
    const StreamTable* TableFor(int32_t aliasId) const
    {
        if (aliasId == m_caches.currentStreamAliasId)
            return &m_current;
        return m_previous.cache && aliasId == m_caches.previousStreamAliasId ? &m_previous : nullptr;
    }
    bool RefuseOrQualify(CZnFtServent_Peer& servent);
    void Serve(CZnFtServent_Peer& servent);

    struct Candidate {
        CZnFtServent_Peer* servent = nullptr;
        int32_t score = 0;
    };

    CZnFtStreamCacheGroup_LiveStream_In& m_caches;
    StreamTable m_current;
    StreamTable m_previous;
    int32_t m_uploadable = 0;
    int32_t m_currentCompleted = 0; // completed groups of the current stream's table
    int32_t m_peersReceiving = 0;
    struct PeerLoad {
        int32_t transfers = 0; // groups in transfer to the peer
        bool asking = false;   // a request of the peer waits
    };
    std::unordered_map<const CZnFtServent_Peer*, PeerLoad> m_load;
    ZnFtServeResult m_result;
};

// Uploads per completed group, times 1000; 0 while too few groups completed.
int32_t TransferCapacityOf(uint64_t uploads, int32_t completed)
{
    return completed < kMinGroupsForCapacity ? 0 : static_cast<int32_t>(uploads * 1000 / static_cast<uint64_t>(completed));
}

bool Server::BuildCurrent()
{
    auto* cache = DynamicDownCast<CZnFtStreamCache_In>(m_caches.FindCacheByAliasId(m_caches.currentStreamAliasId));
    const CZnFtBaseStreamHeader* header = cache && cache->IsReady() ? cache->GetStreamHeader() : nullptr;
    if (!header)
        return false;
    const int32_t n = header->SequenceDistance(static_cast<uint32_t>(cache->firstSequence),
                                               static_cast<uint32_t>(cache->lastSequence));
    if (n < 0 || n > kMaxTableSpan)
        return false;
    m_current = {cache, header, std::vector<CZnFtStreamPacketGroup_Media*>(static_cast<size_t>(n) + 1, nullptr)};
    uint64_t uploads = 0;
    int32_t completed = 0;
    // A node that a media server feeds is where every group enters the swarm,
    // and with a hidden source the only place. Held to the swarm's average near
    // the live edge it would hand each fresh group on about once, and watchers
    // would go without while its upload is spare: it offers every group up to
    // the full quota.
    const bool sourceFed = IsFedByMediaServer(cache->lastSourceInsertTime, platform::Time64());
    CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        auto* g = DynamicDownCast<CZnFtStreamPacketGroup_Media>(child);
        const int32_t i = g ? m_current.Index(g->GetSequence()) : -1;
        if (i < 0 || i > n || g->GetState() != PACKET_GROUP_STATE_COMPLETED)
            continue;
        uploads += static_cast<uint64_t>(std::max(g->uploadCount, 0));
        ++completed;
        const int32_t behind =
            header->SequenceDistance(static_cast<uint32_t>(g->GetSequence()), static_cast<uint32_t>(cache->lastSequence));
        g->uploadQuota = sourceFed ? kTransferMaxUploadQuota : ComputeUploadQuota(behind, m_caches.transferCapacity);
        m_current.slots[static_cast<size_t>(i)] = g;
        if (g->uploadCount < g->uploadQuota)
            ++m_uploadable;
    }
    m_currentCompleted = completed;
    m_caches.transferCapacity = TransferCapacityOf(uploads, completed);
    return true;
}

bool Server::BuildPrevious()
{
    const int32_t alias = m_caches.previousStreamAliasId;
    if (alias == 0 || alias == m_caches.currentStreamAliasId)
        return true;
    auto* cache = DynamicDownCast<CZnFtStreamCache_In>(m_caches.FindCacheByAliasId(alias));
    if (!cache || !cache->IsReady())
        return true;
    const CZnFtBaseStreamHeader* header = cache->GetStreamHeader();
    const int32_t m = header ? header->SequenceDistance(static_cast<uint32_t>(cache->firstSequence),
                                                        static_cast<uint32_t>(cache->lastSequence))
                             : -1;
    if (m < 0 || m > kMaxTableSpan)
        return false;
    m_previous = {cache, header, std::vector<CZnFtStreamPacketGroup_Media*>(static_cast<size_t>(m) + 1, nullptr)};
    uint64_t uploads = 0;
    int32_t completed = 0;
    CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        auto* g = DynamicDownCast<CZnFtStreamPacketGroup_Media>(child);
        const int32_t i = g ? m_previous.Index(g->GetSequence()) : -1;
        if (i < 0 || i > m)
            continue;
        g->uploadQuota = kTransferPreviousStreamQuota;
        m_previous.slots[static_cast<size_t>(i)] = g;
        if (g->uploadCount < g->uploadQuota)
            ++m_uploadable;
        if (g->GetState() == PACKET_GROUP_STATE_COMPLETED) {
            uploads += static_cast<uint64_t>(std::max(g->uploadCount, 0));
            ++completed;
        }
    }
    CarryPreviousCapacity(uploads, completed);
    return true;
}

void Server::CarryPreviousCapacity(uint64_t previousUploads, int32_t previousCompleted)
{
    // A stream that replaced another (its source looped) has all its groups near
    // the live edge at first, few of them passed on yet: measured on them alone,
    // the capacity fell to nothing at each loop, every fresh group's quota to 1,
    // and the new stream crept through the swarm one upload per node and group
    // while players that had gone on at its beginning stalled. Until the new
    // stream holds as many completed groups as it takes one to reach the full
    // quota, the capacity measured on the stream before stands when it is higher.
    if (m_currentCompleted >= kTransferFullQuotaBehindEdge)
        return;
    m_caches.transferCapacity =
        std::max(m_caches.transferCapacity, TransferCapacityOf(previousUploads, previousCompleted));
}

// Refuses what cannot be served; true when a request of one output cache can be.
bool Server::RefuseOrQualify(CZnFtServent_Peer& servent)
{
    bool servable = false;
    int32_t servableCache = 0;
    ForEachOutputGroup(servent, [&](CZnFtStreamCache_Out& cache, CZnFtBaseStreamPacketGroupGroup&,
                                    CZnFtStreamPacketGroup_Out& k) {
        if (servable && cache.aliasId != servableCache)
            return;
        const StreamTable* table = TableFor(cache.aliasId);
        if (!table || k.GetState() != PACKET_GROUP_STATE_REQUESTED)
            return;
        bool inTable = false;
        CZnFtStreamPacketGroup_Media* m = table->At(k.GetSequence(), inTable);
        if (!inTable)
            return;
        if (IsServable(m)) {
            servable = true;
            servableCache = cache.aliasId;
            return;
        }
        ++servent.stats.requestsRefused;
        m_result.refusals.push_back({&servent, cache.aliasId, k.GetSequence(), RefusalCode(m)});
        k.SetState(PACKET_GROUP_STATE_DENIED);
    });
    return servable;
}

void Server::Serve(CZnFtServent_Peer& servent)
{
    int32_t& progress = m_load[&servent].transfers;
    int32_t stoppedCache = -1;
    ForEachOutputGroup(servent, [&](CZnFtStreamCache_Out& cache, CZnFtBaseStreamPacketGroupGroup&,
                                    CZnFtStreamPacketGroup_Out& k) {
        if (cache.aliasId == stoppedCache)
            return;
        const StreamTable* table = TableFor(cache.aliasId);
        if (!table || k.GetState() != PACKET_GROUP_STATE_REQUESTED)
            return;
        bool inTable = false;
        CZnFtStreamPacketGroup_Media* m = table->At(k.GetSequence(), inTable);
        if (IsServable(m)) {
            m_result.transfers.push_back({&servent, cache.aliasId, k.GetSequence(), m->GetAge(), m,
                                          servent.buildNumber >= kTransferRequestTimeoutBuild});
            k.SetState(PACKET_GROUP_STATE_TRANSFERRING);
            ++m->uploadCount;
            ++servent.stats.blocksSent;
            if (progress++ == 0)
                ++m_peersReceiving;
        }
        if (m_peersReceiving >= kMaxPeersReceiving)
            stoppedCache = cache.aliasId;
    });
}

ZnFtServeResult Server::Run(std::span<const ZnFtServingPeer> peers)
{
    if (peers.empty() || m_caches.currentStreamAliasId == 0 || !BuildCurrent() || !BuildPrevious())
        return m_result;
    if (m_uploadable == 0) {
        m_result.result = 1;
        return m_result;
    }
    // One walk of each peer's output groups counts its transfers and tells
    // whether it asks for anything; only peers that ask are walked again. A peer
    // keeps the groups it was refused for a minute, so that on a node many ask,
    // most of what the walks meet is old refusals.
    m_load.reserve(peers.size());
    for (const ZnFtServingPeer& peer : peers) {
        if (!peer.servent)
            continue;
        int32_t transferring = 0;
        bool requested = false;
        ForEachOutputGroup(*peer.servent, [&](CZnFtStreamCache_Out&, CZnFtBaseStreamPacketGroupGroup&,
                                              CZnFtStreamPacketGroup_Out& k) {
            transferring += k.GetState() == PACKET_GROUP_STATE_TRANSFERRING ? 1 : 0;
            requested = requested || k.GetState() == PACKET_GROUP_STATE_REQUESTED;
        });
        m_load[peer.servent] = {transferring, requested};
        if (transferring > 0)
            ++m_peersReceiving;
    }
    std::vector<Candidate> candidates;
    for (const ZnFtServingPeer& peer : peers) {
        if (!peer.servent)
            continue;
        const PeerLoad& load = m_load[peer.servent];
        if (!load.asking || load.transfers >= kTransfersPerPeer || !RefuseOrQualify(*peer.servent))
            continue;
        const int32_t score = ComputeTransferScore(peer.peerReceiveRate, peer.servent->stats.transferCapacity);
        peer.servent->stats.score = score;
        candidates.push_back({peer.servent, score});
    }
    if (m_peersReceiving >= kMaxPeersReceiving || candidates.empty())
        return m_result;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    for (const Candidate& candidate : candidates) {
        if (m_peersReceiving >= kMaxPeersReceiving)
            break;
        Serve(*candidate.servent);
    }
    m_result.result = 1;
    return m_result;
}

} // namespace

ZnFtServeResult ServeGroupRequests(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                   std::span<const ZnFtServingPeer> peers)
{
    return Server(fileCaches).Run(peers);
}

void ExpireServedRequests(CZnFtServent_Peer& peer, uint32_t nowTick, std::vector<ZnFtGroupAnswer>& refusals)
{
    ForEachOutputGroup(peer, [&](CZnFtStreamCache_Out& cache, CZnFtBaseStreamPacketGroupGroup& groups,
                                 CZnFtStreamPacketGroup_Out& k) {
        const uint32_t elapsed = platform::TickElapsed(nowTick, k.GetStateClock());
        if (k.GetState() == PACKET_GROUP_STATE_REQUESTED) {
            if (elapsed < kServeTimeoutMs)
                return;
            ++peer.stats.sendsFailed;
            refusals.push_back({&peer, cache.aliasId, k.GetSequence(), GROUP_REFUSAL_NOT_SERVED_IN_TIME});
        } else if (elapsed < kOutputLifetimeMs) {
            return;
        }
        groups.DeleteChild(&k);
    });
}

int32_t TakeStreamBlockRequest(CZnFtStreamCacheGroup_LiveStream_In* fileCaches, CZnFtServent_Peer& peer,
                               int32_t aliasId, int32_t sequence, int64_t now)
{
    ++peer.stats.requestsReceived;
    peer.lastRequestReceivedTime = now;
    CZnFtBaseStreamCache* source = fileCaches && aliasId != 0 ? fileCaches->FindCacheByAliasId(aliasId) : nullptr;
    const auto* window = DynamicDownCast<CZnFtStreamCache_In>(source);
    const CZnFtBaseStreamHeader* header = window && window->IsReady() ? window->GetStreamHeader() : nullptr;
    peer.lastRequestBehindEdge = header
        ? std::max(header->SequenceDistance(static_cast<uint32_t>(sequence), static_cast<uint32_t>(window->lastSequence)), -1)
        : -1;
    if (!source) {
        ++peer.stats.requestsRefused;
        return GROUP_REFUSAL_UNKNOWN_CACHE;
    }
    auto* outputs = static_cast<CZnFtStreamCacheGroup_Out*>(
        CZnContainerObject::FindOrCreateChild(&peer, CZnFtStreamCacheGroup_Out::GetThisClass()));
    auto* cache = DynamicDownCast<CZnFtStreamCache_Out>(outputs->FindCacheByAliasId(aliasId));
    if (!cache) {
        cache = static_cast<CZnFtStreamCache_Out*>(
            CZnContainerObject::CreateChild(CZnFtStreamCache_Out::GetThisClass(), false, outputs));
        cache->hashId = source->hashId;
        cache->aliasId = aliasId;
    }
    CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
    CZnFtBaseStreamPacketGroup* group = groups->FindGroup(sequence);
    if (group) {
        // The request moves to the end of the queue.
        groups->RemoveChild(group);
    } else {
        if (groups->GetCount() >= kMaxQueuedRequests) {
            ++peer.stats.requestsRefused;
            return GROUP_REFUSAL_NOT_SERVED_IN_TIME;
        }
        group = new CZnFtStreamPacketGroup_Out;
        group->SetSequence(sequence);
    }
    group->SetState(PACKET_GROUP_STATE_REQUESTED);
    groups->AddChild(group);
    return 0;
}

std::vector<CZnFtServent_Peer*> PeersAskingFromOldOffers(std::span<const ZnFtGroupAnswer> refusals)
{
    std::vector<CZnFtServent_Peer*> peers;
    for (const ZnFtGroupAnswer& refusal : refusals)
        if ((refusal.code == GROUP_REFUSAL_AT_QUOTA || refusal.code == GROUP_REFUSAL_NO_GROUP) && refusal.servent
            && std::find(peers.begin(), peers.end(), refusal.servent) == peers.end())
            peers.push_back(refusal.servent);
    return peers;
}
