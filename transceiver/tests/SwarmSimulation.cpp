/*
 * Plays out a live broadcast spreading through a swarm on a simulated clock, with one source and
 * many watchers running the real stream choice, scheduling and serving routines over modelled
 * links. An event queue drives it: a living node runs a pass every 1000 ms, and whatever it sends
 * becomes a later event that changes the receiver's state. Nodes sit in one vector that grows as
 * they join and never shrinks, so events carry indexes and look nodes and links up again when they
 * fire. The draws made here share one random generator, so their order is part of the result. At
 * the end the counters kept on the nodes are folded into the figures.
 */
#include "transceiver/tests/SwarmSimulation.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "platform/Clock.h"
#include "platform/tests/SimulatedLinks.h"
#include "transceiver/ZnFtActiveStream.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamHeader.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBlockMap.h"
#include "transceiver/ZnFtGroupPayload.h"
#include "transceiver/ZnFtGroupReceivers.h"
#include "transceiver/ZnFtGroupScheduler.h"
#include "transceiver/ZnFtGroupServer.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtPlayerPacing.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtShareStreamState.h"
#include "transceiver/ZnFtSwarmUpkeep.h"
#include "transceiver/tests/AsfTestFiles.h"

namespace trx_test {
namespace {

// Sizes on the wire of the small messages (a parameter message's framing and
// its few numbers) and of the parts of the larger ones.
constexpr int64_t kSmallMessageBytes = 24;
// Added to the cache lists, block maps and headers, whose own size is counted from their buffers.
constexpr int64_t kMessageFramingBytes = 16;
// A joiner waits this long for its peers' block maps before it picks a stream.
constexpr int64_t kJoinSettleSeconds = 5;
// Connection attempts one node has under way at a time, and how long a contact
// that failed is left alone.
constexpr int kMaxConnectAttempts = 10;
constexpr int64_t kRetryFailedContactMs = 60000;
// A node holding this many passive peers turns down further ones, checked in Connect when the
// attempt comes due and not when it is started.
constexpr int kPassivePeerLimit = kTargetPeerCount * kPassivePeerShare / 100;
constexpr int32_t kFirstSequence = 1;
constexpr int32_t kBuildNumber = 75;

// One ASF data packet with a single payload: the model's groups carry one each,
// while the links carry a second of the stream's bytes per group.
ZnByteBuffer GroupPayload()
{
    const std::vector<uint8_t> packet{0x82, 0x00, 0x00, 0x48, 0x5D, 39, 0, 0, 0, 0, 0, 0, 40, 0, 0x01, 0x00, 0, 0,
                                      0,    0,    8,    0,    0,    0,  0, 0, 0, 0, 0, 0, 0x55, 0x55, 0x55, 0x55,
                                      0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    ZnByteBuffer out;
    // The length goes in front of the packet because ExtractStreamPacketGroup_Asf is handed this
    // buffer as it stands.
    out.WritePrefixVarUInt32(static_cast<uint32_t>(packet.size()));
    out.WriteBytes(packet.data(), static_cast<int32_t>(packet.size()));
    return out;
}

// The cast is unchecked and holds because the class asked for is T's own.
template <class T>
T* Create(CZnContainerObject& parent)
{
    return static_cast<T*>(CZnContainerObject::CreateChild(T::GetThisClass(), false, &parent));
}

// Takes its values by copy since it sorts them. The result is an actual sample, never an average
// of two: with four values and q = 0.5 the index is 2, the third smallest.
double Quantile(std::vector<double> values, double q)
{
    // -1 tells "no samples" apart from a measured zero.
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // The cap keeps q = 1 inside the array, where the product would equal the size.
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
    return values[at];
}

// The sample count travels along, so a reader can tell a figure drawn from three nodes from one
// drawn from three hundred.
SwarmSimQuantiles Quantiles(const std::vector<double>& values)
{
    return {Quantile(values, 0.5), Quantile(values, 0.9), static_cast<int>(values.size())};
}

// One end of a connection: this node's servent for the remote node.
struct Link {
    int remote = -1;
    // Deliver compares it, so a message sent on a closed connection is not taken for one on a
    // later connection between the same two nodes.
    uint64_t connection = 0; // the same on both ends
    bool active = false;     // this node opened it
    int64_t latencyMs = 0;
    // Its address is also the key in the node's byServent, so that entry has to go before the
    // servent does.
    std::unique_ptr<CZnFtServent_Peer> servent;
    // What the remote node has announced of its caches, filled from its cache lists and block
    // maps. Created as a child of the servent and used no longer than it.
    CZnFtStreamCacheGroup_In* mirrors = nullptr;
    ZnFtShareStreamState share;
    // The list as last sent on this link; a new link starts with an empty one.
    ZnByteBuffer cacheListSent;
    // Set by the sender when it queues the bytes, and read by this node's CancelAndExpire as a
    // sign that data is coming.
    int64_t dataArrivingUntilMs = 0; // a group's bytes are on the way until then
};

// The state of one participant. It outlives the participant's stay: a node that left keeps its
// slot, so indexes held by events stay valid and its counters still reach the figures.
struct Node {
    int index = 0;
    bool alive = false;
    bool source = false;
    bool accepts = true;
    bool crowd = false; // joined with the crowd rather than later
    double uploadBytesPerMs = 0;
    int64_t uploadFreeAtMs = 0;
    std::unique_ptr<CZnFtStreamCacheGroup_LiveStream_In> caches;
    // Keyed by the remote's index. Being ordered, it is walked in the same order on every run,
    // which keeps the random draws made while sending in step.
    std::map<int, Link> links;
    // The way back from a servent named in a scheduler or server result to its link. It is used
    // for lookups only, so the order of pointers has no effect on a run.
    std::unordered_map<const CZnFtServent_Peer*, int> byServent;
    std::unordered_map<int, int64_t> failedContacts; // remote -> when
    // Attempts whose outcome event is still queued. They are subtracted from the room for peers,
    // so a node does not overshoot while it waits.
    int attempts = 0;
    int activePeers = 0;
    int passivePeers = 0;
    int headerFrom = -1; // the peer asked for a header
    int64_t joinMs = 0;
    int64_t leftMs = -1;
    // Group data only; the speed test takes upload time but is left out here.
    int64_t uploadedBytes = 0;
    int64_t messages = 0;
    // The player.
    int64_t startMs = -1;
    int32_t startLag = -1; // seconds behind the source's newest group, -1 when on a stream before a loop
    // 0 means the player has no position yet, or lost it when the stream changed.
    int32_t playAlias = 0;
    int32_t playSequence = 0;
    int64_t played = 0;
    int64_t stalled = 0;
};

class Simulation {
public:
    explicit Simulation(const SwarmSimConfig& config)
        : m_config(config), m_rng(config.seed), m_queue(m_clock), m_scoped(m_clock), m_payload(GroupPayload())
    {
        // One group is one second of the stream, so 400000 bit/s makes 50000 bytes per group.
        m_groupBytes = static_cast<int64_t>(config.streamBitRate / 8);
        // The tick count at simulated time zero, from which TickAt turns queue times into ticks.
        m_tickBase = m_clock.TickCount();
    }

    SwarmSimFigures Run();

private:
    // Time.
    int64_t NowMs() const { return m_queue.NowMs(); }
    // Read through the platform clock, the same call the code under simulation is given its times
    // from, and not from the queue.
    int64_t NowSeconds() const { return platform::Time64(); }

    // The network.
    Link* FindLink(int from, int to)
    {
        // The end that `from` holds. The other end is a separate Link, found with the arguments
        // swapped.
        auto found = m_nodes[static_cast<size_t>(from)].links.find(to);
        return found == m_nodes[static_cast<size_t>(from)].links.end() ? nullptr : &found->second;
    }
    void Send(int from, int to, int64_t bytes, std::function<void(Node&, Link&)> deliver);
    void SendBulk(int from, int to, int64_t bytes, bool groupData, std::function<void(Node&, Link&)> deliver);
    // Ticks are 32 bits wide and wrap around; the unsigned sum wraps the same way.
    uint32_t TickAt(int64_t ms) const { return m_tickBase + static_cast<uint32_t>(ms); }
    void Deliver(int from, int to, uint64_t connection, int64_t dueMs, std::function<void(Node&, Link&)> deliver);
    int64_t LatencyBetween(int a, int b);

    // Nodes.
    int AddNode(bool source, bool crowd);
    void StartSource(Node& node);
    void InsertSourceGroup(Node& node);
    void LoopSource(Node& node);
    void Leave(Node& node);
    void Connect(Node& node);
    void OpenLink(int a, int b);
    void CloseLink(int a, int b);
    // Throws when the servent has no link, so it is meant for servents taken from the node's own
    // links in the same pass.
    Link& LinkOf(Node& node, const CZnFtServent_Peer* servent) { return node.links.at(node.byServent.at(servent)); }

    // The live-stream pass, once a second as the program runs it for a channel
    // that plays (the 100 ms pass leaves such a file alone).
    void Pass(int index);
    void SendCacheLists(Node& node);
    void SendBlockMaps(Node& node, bool all, const std::vector<CZnFtServent_Peer*>& only);
    void ChooseStream(Node& node);
    void AdjustWindow(Node& node);
    void Schedule(Node& node);
    void Serve(Node& node);
    void CancelAndExpire(Node& node);
    void Play(Node& node);

    SwarmSimFigures Figures(double cpuSeconds);

    SwarmSimConfig m_config;
    // The one generator for latency, loss, capacity, contacts and departures. An extra draw
    // anywhere shifts all that follow for the same seed.
    std::mt19937_64 m_rng;
    // Declared before the queue and the scoped clock, which are both built on it, and so destroyed
    // after them. The nodes come later still and go first, while the clock is in place.
    platform::ManualClock m_clock;
    simnet::EventQueue m_queue;
    platform::ScopedClock m_scoped;
    ZnByteBuffer m_payload;
    int64_t m_groupBytes = 0;
    uint32_t m_tickBase = 0;
    std::vector<Node> m_nodes;
    // Headers of the streams the source has started, by stream hash. Watchers answer header
    // requests from here too, as Link and Node keep no serialized copy.
    std::map<UINT128, ZnByteBuffer> m_headers;
    std::map<std::pair<int, int>, int64_t> m_latency;
    uint64_t m_nextConnection = 1;
    uint8_t m_variant = 0;
    int m_loops = 0;
    // The number the next group will get; the newest one existing is this less one.
    int32_t m_sourceSequence = kFirstSequence;
    int64_t m_sourceConnectionSum = 0;
    int64_t m_sourceConnectionSamples = 0;
    int m_sourceConnectionMax = 0;
};

int64_t Simulation::LatencyBetween(int a, int b)
{
    // The smaller index comes first, so both directions of a pair share one entry.
    const auto key = std::minmax(a, b);
    auto found = m_latency.find(key);
    if (found != m_latency.end())
        return found->second;
    // Drawn once per pair and kept, so two nodes that part and meet again have the same latency.
    const int64_t latency = simnet::DrawLatencyMs(m_rng);
    m_latency.emplace(key, latency);
    return latency;
}

// Hands a message over at `dueMs` if the receiver is still there on the same connection, and drops
// it silently otherwise. If connection 7 closes and the pair meets again as 12, what was under way
// on 7 is lost.
void Simulation::Deliver(int from, int to, uint64_t connection, int64_t dueMs, std::function<void(Node&, Link&)> deliver)
{
    m_queue.At(dueMs, [this, from, to, connection, deliver = std::move(deliver)] {
        // Looked up at delivery, because nodes that joined in the meantime may have moved the
        // vector's storage.
        Node& receiver = m_nodes[static_cast<size_t>(to)];
        Link* link = receiver.alive ? FindLink(to, from) : nullptr;
        if (link && link->connection == connection)
            deliver(receiver, *link);
    });
}

// For messages small enough to leave the upload queue alone: they neither wait for bulk data nor
// delay it. Without a link nothing is sent or counted.
void Simulation::Send(int from, int to, int64_t bytes, std::function<void(Node&, Link&)> deliver)
{
    Link* link = FindLink(from, to);
    if (!link)
        return;
    ++m_nodes[static_cast<size_t>(from)].messages;
    const int64_t due = NowMs() + link->latencyMs + simnet::LossDelayMs(m_rng, bytes, link->latencyMs, m_config.lossRate);
    Deliver(from, to, link->connection, due, std::move(deliver));
}

// A message of `bytes` that queues behind what the sender's upload already
// carries (a group's data, the speed test). The receiver's rate estimate takes it
// from its first bytes' arrival to its last, as the connection's reads do.
void Simulation::SendBulk(int from, int to, int64_t bytes, bool groupData, std::function<void(Node&, Link&)> deliver)
{
    Link* link = FindLink(from, to);
    // The receiver's end is needed at once, to note there that data is on its way.
    Link* back = FindLink(to, from);
    if (!link || !back)
        return;
    Node& sender = m_nodes[static_cast<size_t>(from)];
    ++sender.messages;
    if (groupData)
        sender.uploadedBytes += bytes;
    // An idle upload starts now, a busy one after what it already carries.
    const int64_t start = std::max(NowMs(), sender.uploadFreeAtMs);
    // At 2 Mbit/s, which is 250 bytes per ms, a group of 50000 bytes takes 200 ms. With 40 ms
    // latency and no loss its first bytes arrive 40 ms after the start and its last after 240 ms.
    sender.uploadFreeAtMs = start + static_cast<int64_t>(std::ceil(static_cast<double>(bytes) / sender.uploadBytesPerMs));
    const int64_t firstBytes = start + link->latencyMs;
    const int64_t due = sender.uploadFreeAtMs + link->latencyMs
        + simnet::LossDelayMs(m_rng, bytes, link->latencyMs, m_config.lossRate);
    // The maximum keeps a later arrival already noted, since loss may delay an earlier message
    // past this one.
    back->dataArrivingUntilMs = std::max(back->dataArrivingUntilMs, due);
    const uint32_t firstTick = TickAt(firstBytes);
    Deliver(from, to, link->connection, due, [firstTick, bytes, deliver = std::move(deliver)](Node& node, Link& l) {
        // Both calls come at delivery, but the read start carries the earlier tick, so the
        // estimate sees the whole transfer time. The update precedes `deliver`, which may then
        // rely on the new rate.
        l.share.receive.OnReadStart(true, firstTick);
        l.share.receive.OnMessage(static_cast<int32_t>(bytes), platform::GetTickCount());
        deliver(node, l);
    });
}

// May move the vector's storage, so a Node reference taken before the call must not be used after
// it.
int Simulation::AddNode(bool source, bool crowd)
{
    const int index = static_cast<int>(m_nodes.size());
    m_nodes.emplace_back();
    Node& node = m_nodes.back();
    node.index = index;
    node.alive = true;
    node.source = source;
    node.crowd = crowd;
    node.joinMs = NowMs();
    node.caches = std::make_unique<CZnFtStreamCacheGroup_LiveStream_In>();
    std::uniform_real_distribution<double> share(0, 1);
    // The source accepts without a draw. With an unreachable share of 0.3, draws below 0.3 give a
    // node that can only connect outwards.
    node.accepts = source || share(m_rng) >= m_config.unreachableShare;
    // Upload capacity: log-normal around the median, one in six below half of it,
    // one in six above twice it, bounded to 128 kbit/s .. 100 Mbit/s.
    std::normal_distribution<double> spread(0, 1.0);
    const double mbit = source ? m_config.sourceUploadMbit
                               : std::clamp(m_config.medianUploadMbit * std::exp(spread(m_rng)), 0.128, 100.0);
    // Megabits per second to bytes per millisecond: 2 becomes 250.
    node.uploadBytesPerMs = mbit * 1e6 / 8 / 1000;
    // Passes at a random phase of the second, as independent processes run them.
    const int64_t phase = static_cast<int64_t>(m_rng() % 1000);
    m_queue.At(NowMs() + phase, [this, index] { Pass(index); });
    if (source)
        StartSource(node);
    return index;
}

// Begins a stream at the source, both for the first one and after a loop: files the header, makes
// its cache the current one and numbers groups from kFirstSequence again.
void Simulation::StartSource(Node& node)
{
    ZnByteBuffer header = asftest::VlcHeader(m_variant);
    CZnFtStreamCache_In* cache = FileStreamHeader(*node.caches, header, nullptr, NowSeconds());
    if (!cache)
        return;
    // Stored before peers can learn of the stream, so that a request for its header finds it.
    m_headers[cache->hashId] = header;
    // When the routine does not make the switch, the current stream and its change time are set by
    // hand.
    if (!FollowSourceStream(*node.caches, *cache)) {
        node.caches->currentStreamAliasId = cache->aliasId;
        node.caches->changeTime = NowSeconds();
    }
    m_sourceSequence = kFirstSequence;
    cache->firstSequence = m_sourceSequence;
    cache->firstActiveSequence = m_sourceSequence;
    cache->lastSequence = m_sourceSequence;
    cache->age = 0;
    // Comes last, once the sequence bounds are those of the new stream.
    cache->SetReady();
}

// The broadcast starts over with another header variant, while the old stream's header stays in
// m_headers for peers that still ask for it.
void Simulation::LoopSource(Node& node)
{
    ++m_loops;
    m_variant = static_cast<uint8_t>(m_variant + 1 == 0 ? 1 : m_variant + 1);
    StartSource(node);
}

// One second of the stream from the media server.
void Simulation::InsertSourceGroup(Node& node)
{
    // The current stream is looked up each time, so after a loop the groups go to the new cache
    // without further steps.
    auto* active = DynamicDownCast<CZnFtStreamCache_In>(node.caches->FindCacheByAliasId(node.caches->currentStreamAliasId));
    if (!active)
        return;
    const int32_t sequence = m_sourceSequence++;
    auto* group = new CZnFtStreamPacketGroup_Media;
    group->SetSequence(sequence);
    ExtractStreamPacketGroup_Asf(*group, m_payload);
    group->SetState(PACKET_GROUP_STATE_COMPLETED);
    group->origin = PACKET_GROUP_ORIGIN_NONE;
    // The group is handed to the collection and not deleted here.
    active->GetPacketGroups()->AddChild(group);
    active->lastSourceInsertTime = NowSeconds();
    active->lastSourceSequence = sequence;
    active->lastReceivedTime = NowSeconds();
    active->age = 0;
    ZnFtWindowEstimate estimate;
    estimate.last = sequence;
    // Keeps at most 240 groups, four minutes. Sequence 300 gives the window 61 to 300, while
    // sequence 100 still starts at 1.
    estimate.first = std::max(kFirstSequence, sequence - 239);
    estimate.lowest = estimate.first;
    estimate.highest = sequence;
    estimate.fromMediaServer = true;
    // The source's window moves only here, as AdjustWindow leaves a source's active stream alone.
    AdjustActiveCacheWindow(*active, estimate, NowSeconds(), node.caches->changeTime);
}

// Sets up both ends in one step, `a` being the side that connected. The pair must not be linked
// already, or the existing links would be overwritten; Connect checks this just before the call.
void Simulation::OpenLink(int a, int b)
{
    const uint64_t connection = m_nextConnection++;
    const int64_t latency = LatencyBetween(a, b);
    // Side 0 is the opener and counts an active peer, side 1 a passive one.
    for (int side = 0; side < 2; ++side) {
        Node& node = m_nodes[static_cast<size_t>(side == 0 ? a : b)];
        Link& link = node.links[side == 0 ? b : a];
        link.remote = side == 0 ? b : a;
        link.connection = connection;
        link.active = side == 0;
        link.latencyMs = latency;
        link.servent = std::make_unique<CZnFtServent_Peer>();
        link.servent->buildNumber = kBuildNumber;
        link.servent->streamingStartTime = NowSeconds();
        link.mirrors = Create<CZnFtStreamCacheGroup_In>(*link.servent);
        node.byServent[link.servent.get()] = link.remote;
        ++(side == 0 ? node.activePeers : node.passivePeers);
    }
    // The bind's speed test gives each end its first rate estimate.
    SendBulk(a, b, kSpeedTestBytes, false, [](Node&, Link&) {});
    SendBulk(b, a, kSpeedTestBytes, false, [](Node&, Link&) {});
}

// Removes both ends, in whichever order the two nodes are named, and passes over an end that is
// not there.
void Simulation::CloseLink(int a, int b)
{
    for (int side = 0; side < 2; ++side) {
        Node& node = m_nodes[static_cast<size_t>(side == 0 ? a : b)];
        auto found = node.links.find(side == 0 ? b : a);
        if (found == node.links.end())
            continue;
        --(found->second.active ? node.activePeers : node.passivePeers);
        // Before the link is erased, as erasing it destroys the servent whose address is the key.
        node.byServent.erase(found->second.servent.get());
        node.links.erase(found);
    }
}

void Simulation::Leave(Node& node)
{
    // Collected first, since CloseLink erases from the map being walked.
    std::vector<int> remotes;
    for (const auto& entry : node.links)
        remotes.push_back(entry.first);
    for (int remote : remotes)
        CloseLink(node.index, remote);
    // This also ends the node's passes: the one already queued finds it gone and queues no other.
    node.alive = false;
    node.leftMs = NowMs();
}

// New active peers towards contacts the node has heard of: a connection takes a
// round trip and a bind; a node that cannot accept connections makes the
// attempt fail after the connect time-out, a full one refuses it.
void Simulation::Connect(Node& node)
{
    // Peers still being connected count as taken: room for 6 with 4 attempts under way leaves 2.
    int room = ActivePeerRoom(static_cast<int32_t>(node.links.size()), node.activePeers) - node.attempts;
    // The limit of 30 tries ends the search when nearly all random picks are unsuitable.
    for (int tries = 0; room > 0 && node.attempts < kMaxConnectAttempts && tries < 3 * kMaxConnectAttempts; ++tries) {
        if (m_nodes.size() < 2)
            return;
        const int remote = static_cast<int>(m_rng() % m_nodes.size());
        Node& other = m_nodes[static_cast<size_t>(remote)];
        // Itself, a node that left, or one already linked costs a try but no attempt.
        if (remote == node.index || !other.alive || node.links.count(remote))
            continue;
        auto failed = node.failedContacts.find(remote);
        if (failed != node.failedContacts.end() && NowMs() - failed->second < kRetryFailedContactMs)
            continue;
        ++node.attempts;
        --room;
        const int from = node.index;
        const int64_t latency = LatencyBetween(from, remote);
        const bool reachable = other.accepts;
        // Four one-way latencies, so 50 ms between the nodes makes 200 ms; an unreachable node
        // costs the whole time-out.
        const int64_t due = NowMs() + (reachable ? 4 * latency : simnet::kConnectTimeoutMs);
        m_queue.At(due, [this, from, remote, reachable] {
            Node& self = m_nodes[static_cast<size_t>(from)];
            Node& target = m_nodes[static_cast<size_t>(remote)];
            // A node that left in the meantime has no further use for its attempt count.
            if (!self.alive)
                return;
            --self.attempts;
            // Checked again, since the target may have left, filled up or connected to this node
            // while the attempt ran. The last case matters most: OpenLink would replace the live
            // link.
            if (!reachable || !target.alive || target.passivePeers >= kPassivePeerLimit || self.links.count(remote)) {
                self.failedContacts[remote] = NowMs();
                return;
            }
            OpenLink(from, remote);
        });
    }
}

void Simulation::SendCacheLists(Node& node)
{
    // One list serves all links; which of them get it depends on what each was sent before.
    ZnByteBuffer list;
    BuildStreamCacheList(*node.caches, list);
    for (auto& [remote, link] : node.links) {
        if (!TakeChangedCacheList(link.cacheListSent, list))
            continue;
        // The list is captured by copy, as it is read when the message arrives, after this
        // function has returned.
        Send(node.index, remote, list.GetUnreadCount() + kMessageFramingBytes, [list](Node&, Link& back) {
            std::vector<ZnFtStreamCacheListEntry> entries;
            // A list that cannot be read leaves the mirrors as they were.
            if (ReadStreamCacheList(list, entries))
                ApplyStreamCacheList(*back.mirrors, entries);
        });
    }
}

// With `all` each link is asked whether it is due for a map. Without it, the peers in `only` get
// one regardless, which Serve uses for peers that ask for groups no longer on offer.
void Simulation::SendBlockMaps(Node& node, bool all, const std::vector<CZnFtServent_Peer*>& only)
{
    const int64_t now = NowSeconds();
    ZnFtBlockMapPass maps(node.caches.get());
    const auto sendOn = [&](Link& link) {
        const ZnByteBuffer& entries = maps.Entries();
        // Copied now, so the message carries the values of the moment it was sent.
        const uint32_t rate = link.share.receive.rate;
        const int32_t capacity = node.caches->transferCapacity;
        NoteBlockMapSent(link.share, now, maps.Groups());
        Send(node.index, link.remote, entries.GetUnreadCount() + kMessageFramingBytes,
             [entries, rate, capacity](Node&, Link& back) {
                 // The rate at which the other side says it receives from this node; Serve uses it
                 // to share out the upload.
                 back.share.peerReceiveRate = rate;
                 back.servent->stats.transferCapacity = capacity;
                 // A message without entries still brings the rate and the capacity.
                 if (!entries.IsEmpty())
                     ApplyBlockMap(*back.mirrors, entries);
                 // Cleared for an empty map as well: hearing from the peer is enough.
                 back.servent->requestCancelled = 0;
             });
    };
    if (!all) {
        for (CZnFtServent_Peer* servent : only)
            sendOn(LinkOf(node, servent));
        return;
    }
    for (auto& [remote, link] : node.links)
        if (WantsBlockMap(now, *link.servent, link.share, node.caches->changeTime, maps))
            sendOn(link);
}

// The choice of the active stream among what the peers offer, as the live-stream
// pass makes it; the header of a stream the node lacks is asked of the peer.
void Simulation::ChooseStream(Node& node)
{
    // The source gets its stream from StartSource, never from peers.
    if (node.source)
        return;
    const int64_t now = NowSeconds();
    CZnFtStreamCacheGroup_LiveStream_In& caches = *node.caches;
    std::vector<ZnFtStreamOffer> offers;
    bool awaitsBlockMaps = false;
    for (auto& [remote, link] : node.links) {
        bool listed = false;
        bool ready = false;
        for (CZnObject* child = link.mirrors->GetFirstChild(); child; child = link.mirrors->GetNextChild(child))
            if (auto* cache = DynamicDownCast<CZnFtStreamCache_In>(child)) {
                listed = true;
                ready = ready || cache->IsReady();
                // A cache counts as an offer only when it is ready and has not aged past the
                // limit, so a stream whose holders fell silent drops out.
                if (cache->IsReady() && cache->age <= CZnFtStreamCache_In::kStaleAge)
                    offers.push_back({link.servent.get(), cache, false});
            }
        // True once a peer has listed streams but has none ready, meaning its block map is still
        // to come.
        awaitsBlockMaps = awaitsBlockMaps || (listed && !ready);
    }
    // The pending header request lives while the connection it went out on does.
    const auto pendingAlive = [&](const ZnFtStreamOffer*) {
        return node.headerFrom >= 0 && FindLink(node.index, node.headerFrom) != nullptr;
    };
    // The wait ends after five seconds even when block maps are still missing, so one silent peer
    // cannot hold a joiner up for good.
    const ZnFtActiveStreamPass pass = RunActiveStreamChoice(
        caches, offers, now, pendingAlive,
        [&] { return NowMs() - node.joinMs < kJoinSettleSeconds * 1000 && awaitsBlockMaps; });
    if (!pass.stepped)
        return;
    const ZnFtActiveStreamStep& step = pass.step;
    auto* from = DynamicDownCast<CZnFtServent_Peer>(step.headerFrom);
    if (!from)
        return;
    Link& link = LinkOf(node, from);
    CZnFtStreamCache_In* peerCache = InputCacheByAlias(*link.mirrors, step.peerAliasId);
    if (!peerCache)
        return;
    // Aliases belong to the node that gave them out, so the request names the stream by the peer's
    // alias.
    const int32_t alias = step.peerAliasId;
    node.headerFrom = link.remote;
    // Non-zero marks a request as pending. The peer itself is remembered in headerFrom, and both
    // indexes return to 0 with the answer.
    caches.headerRequestCacheIndex = 1;
    caches.headerRequestConnectionIndex = 1;
    const int self = node.index;
    Send(self, link.remote, kSmallMessageBytes, [this, alias, self](Node& peer, Link&) {
        CZnFtBaseStreamCache* cache = peer.caches->FindCacheByAliasId(alias);
        // From the peer's alias to the stream's hash, which means the same on all nodes. A peer
        // that has dropped the stream sends no answer.
        auto found = cache ? m_headers.find(cache->hashId) : m_headers.end();
        if (found == m_headers.end())
            return;
        ZnByteBuffer header = found->second;
        Send(peer.index, self, header.GetUnreadCount() + kMessageFramingBytes, [header](Node& asker, Link& back) {
            FileStreamHeader(*asker.caches, header, back.mirrors, platform::Time64());
            // An answer from a peer no longer being waited for still files its header, but leaves
            // the newer request pending.
            if (asker.headerFrom == back.remote) {
                asker.caches->headerRequestCacheIndex = 0;
                asker.caches->headerRequestConnectionIndex = 0;
                asker.headerFrom = -1;
            }
        });
    });
}

// Runs after ChooseStream so that the window is worked out for the stream just chosen.
void Simulation::AdjustWindow(Node& node)
{
    CZnFtStreamCacheGroup_LiveStream_In& caches = *node.caches;
    auto* active = DynamicDownCast<CZnFtStreamCache_In>(caches.FindCacheByAliasId(caches.currentStreamAliasId));
    // Done for the source too, before the return below, as it also keeps earlier streams after a
    // loop.
    for (CZnObject* child = caches.GetFirstChild(); child; child = caches.GetNextChild(child))
        if (auto* other = DynamicDownCast<CZnFtStreamCache_In>(child); other && other != active)
            FilterInactiveCache(*other);
    if (node.source || !active || !active->GetStreamHeader())
        return;
    std::vector<ZnFtWindowOffer> offers;
    // Matched by hash, since the same stream has a different alias at each node.
    for (auto& [remote, link] : node.links)
        if (const auto* cache = DynamicDownCast<CZnFtStreamCache_In>(FindChildByHashId(link.mirrors, active->hashId)))
            offers.push_back({cache, false});
    ZnFtWindowEstimate estimate;
    // Without a usable estimate the window stays as it was.
    if (EstimateActiveWindow(*active, offers, estimate))
        AdjustActiveCacheWindow(*active, estimate, NowSeconds(), caches.changeTime);
}

void Simulation::Schedule(Node& node)
{
    std::vector<ZnFtSchedulerPeer> peers;
    for (auto& [remote, link] : node.links)
        peers.push_back({link.servent.get(), link.share.receive.rate});
    if (peers.empty())
        return;
    const ZnFtSchedulerResult result = ScheduleGroupRequests(*node.caches, peers, NowSeconds());
    for (const ZnFtGroupRequest& request : result.requests) {
        const int remote = node.byServent.at(request.servent);
        const int32_t alias = request.peerAliasId;
        const int32_t sequence = request.sequence;
        const int self = node.index;
        Send(self, remote, kSmallMessageBytes, [this, alias, sequence, self](Node& peer, Link& back) {
            // Runs at the peer, so `back` is its link to the asker and the alias is one of its
            // own.
            const int32_t code =
                TakeStreamBlockRequest(peer.caches.get(), *back.servent, alias, sequence, platform::Time64());
            // Code 0 means the request was taken. The asker hears nothing yet; the peer's next
            // Serve brings the data or a refusal.
            if (code == 0)
                return;
            Send(peer.index, self, kSmallMessageBytes, [alias, sequence, code](Node& asker, Link& l) {
                TakeStreamBlockResponse(asker.caches.get(), *l.servent, alias, sequence, code, platform::Time64());
            });
        });
    }
}

// Answers the requests peers have placed since the last pass, with refusals first, then the data,
// then fresh block maps where they are needed.
void Simulation::Serve(Node& node)
{
    std::vector<ZnFtServingPeer> peers;
    for (auto& [remote, link] : node.links)
        peers.push_back({link.servent.get(), link.share.peerReceiveRate});
    if (peers.empty())
        return;
    const ZnFtServeResult result = ServeGroupRequests(*node.caches, peers);
    const int self = node.index;
    for (const ZnFtGroupAnswer& refusal : result.refusals) {
        const int32_t alias = refusal.aliasId;
        const int32_t sequence = refusal.sequence;
        const int32_t code = refusal.code;
        Send(self, node.byServent.at(refusal.servent), kSmallMessageBytes, [alias, sequence, code](Node& asker, Link& l) {
            TakeStreamBlockResponse(asker.caches.get(), *l.servent, alias, sequence, code, platform::Time64());
        });
    }
    for (const ZnFtGroupTransfer& transfer : result.transfers) {
        const int remote = node.byServent.at(transfer.servent);
        const int32_t alias = transfer.aliasId;
        const int32_t sequence = transfer.sequence;
        const int32_t age = transfer.age;
        // An acceptance, code 0, is sent ahead as a small message, because the data may wait long
        // in the upload queue.
        if (transfer.acceptFirst)
            Send(self, remote, kSmallMessageBytes, [alias, sequence](Node& asker, Link& l) {
                TakeStreamBlockResponse(asker.caches.get(), *l.servent, alias, sequence, 0, platform::Time64());
            });
        ZnByteBuffer packets;
        // Encoded now, while the group is certain to be there; it may have left the window by the
        // time the data arrives.
        EncodeStreamPacketGroup_Asf(*transfer.group, packets);
        // The upload is charged with a full second of the stream, although the packets carried are
        // the short payload from GroupPayload.
        SendBulk(self, remote, m_groupBytes, true, [this, alias, sequence, age, packets, self](Node& asker, Link& l) {
            const int32_t code =
                TakeStreamBlockData(asker.caches.get(), *l.servent, alias, sequence, age, packets, platform::Time64());
            // The outcome goes back to the server either way, so it can close the request whether
            // or not the data was accepted.
            Send(asker.index, self, kSmallMessageBytes, [alias, sequence, code](Node& server, Link& back) {
                TakeStreamBlockAck(server.caches.get(), *back.servent, alias, sequence, code);
            });
        });
    }
    // These peers still see groups this node no longer has. A new map now keeps them from asking
    // for the same ones again.
    const std::vector<CZnFtServent_Peer*> stale = PeersAskingFromOldOffers(result.refusals);
    if (!stale.empty())
        SendBlockMaps(node, false, stale);
}

// Clears out both directions: requests this node made that took too long, and requests from peers
// it did not serve in time, which are refused with a message.
void Simulation::CancelAndExpire(Node& node)
{
    const uint32_t tick = platform::GetTickCount();
    for (auto& [remote, link] : node.links) {
        // 0 stands for data that is just now arriving and -1 for none, so a slow transfer is told
        // apart from a peer that does not answer.
        const int64_t partialAgeMs = link.dataArrivingUntilMs > NowMs() ? 0 : -1;
        CancelTimedOutRequests(*link.servent, node.caches.get(), tick, partialAgeMs);
        std::vector<ZnFtGroupAnswer> refusals;
        ExpireServedRequests(*link.servent, tick, refusals);
        for (const ZnFtGroupAnswer& refusal : refusals) {
            const int32_t alias = refusal.aliasId;
            const int32_t sequence = refusal.sequence;
            const int32_t code = refusal.code;
            Send(node.index, remote, kSmallMessageBytes, [alias, sequence, code](Node& asker, Link& l) {
                TakeStreamBlockResponse(asker.caches.get(), *l.servent, alias, sequence, code, platform::Time64());
            });
        }
    }
}

// The player takes one second of the stream per second from where it started;
// a second it does not have is a stall. After a loop of the source it goes on
// at the new stream's beginning once it played the end of the one before.
void Simulation::Play(Node& node)
{
    CZnFtStreamCacheGroup_LiveStream_In& caches = *node.caches;
    auto* active = DynamicDownCast<CZnFtStreamCache_In>(caches.FindCacheByAliasId(caches.currentStreamAliasId));
    const CZnFtBaseStreamHeader* header = active ? active->GetStreamHeader() : nullptr;
    // Seconds spent waiting for a first stream are no stalls; they show up as start-up time
    // instead.
    if (!header || !active->IsReady())
        return;
    // Also true while playAlias is 0 after a change, so each second without a starting point in
    // the new stream counts as a stall. The first one counts even when a starting point is found
    // at once.
    if (node.startMs >= 0 && node.playAlias != active->aliasId) {
        // The stream changed under the player: it goes on where the new one starts.
        ++node.stalled;
        node.playAlias = 0;
    }
    if (node.playAlias == 0) {
        CZnFtBaseStreamPacketGroupGroup* groups = active->GetPacketGroups();
        CZnFtBaseStreamPacketGroup* first = ChooseFirstPacketGroup(*groups, *header);
        // Only for a node that was on another stream before: it may begin near the new stream's
        // first group, where a newcomer waits for the usual starting point.
        if (!first && caches.previousStreamAliasId != 0 && caches.previousStreamAliasId != active->aliasId)
            first = ChooseNewStreamStartGroup(*groups, *header, active->firstSequence);
        if (!first)
            return;
        if (node.startMs < 0) {
            node.startMs = NowMs();
            // The source is the first node Run adds. Sequences of two streams cannot be compared,
            // so the lag is taken only when both are on the same one.
            const CZnFtStreamCacheGroup_LiveStream_In& source = *m_nodes.front().caches;
            const CZnFtBaseStreamCache* sourceStream = source.FindCacheByAliasId(source.currentStreamAliasId);
            // With a first group of 90 and a newest of 100, m_sourceSequence is 101 and the lag is
            // 10 seconds.
            if (sourceStream && UINT128::IsEqual(sourceStream->hashId, active->hashId))
                node.startLag = header->SequenceDistance(static_cast<uint32_t>(first->GetSequence()),
                                                         static_cast<uint32_t>(m_sourceSequence - 1));
        }
        node.playAlias = active->aliasId;
        node.playSequence = first->GetSequence();
    }
    CZnFtBaseStreamPacketGroup* group = active->GetPacketGroups()->FindGroup(node.playSequence);
    if (group && IsPlayableGroup(*group)) {
        if (auto* media = DynamicDownCast<CZnFtStreamPacketGroup_Media>(group))
            ++media->playerSendCount;
        ++node.played;
        // Advanced through the header, which knows how the stream's numbers run on.
        node.playSequence = static_cast<int32_t>(header->AdvanceSequence(static_cast<uint32_t>(node.playSequence), 1));
        return;
    }
    // The position stays, so the same second is tried again in the next pass and playback falls
    // further behind instead of skipping.
    ++node.stalled;
    // A second that left the window is skipped over.
    if (header->CompareSequence(static_cast<uint32_t>(node.playSequence), static_cast<uint32_t>(active->firstSequence)) < 0)
        node.playSequence = active->firstSequence;
}

// One second in a node's life. The order matters: a group is inserted before the maps that
// announce it, the stream is chosen before its window is set, and timed-out requests are cleared
// before new ones are scheduled. Nothing called here adds nodes at once, so the reference stays
// valid.
void Simulation::Pass(int index)
{
    Node& node = m_nodes[static_cast<size_t>(index)];
    if (!node.alive)
        return;
    AgeStreamCaches(*node.caches);
    // What peers announced ages along with the node's own caches, and is made fresh again by their
    // messages.
    for (auto& [remote, link] : node.links)
        AgeStreamCaches(*link.mirrors);
    if (node.source)
        InsertSourceGroup(node);
    SendCacheLists(node);
    SendBlockMaps(node, true, {});
    Connect(node);
    ChooseStream(node);
    AdjustWindow(node);
    CancelAndExpire(node);
    Schedule(node);
    Serve(node);
    Play(node);
    // Counted from this pass, so a node keeps the phase it drew when it joined.
    m_queue.At(NowMs() + 1000, [this, index] { Pass(index); });
}

// Alternates between letting events run for one second and stepping in from outside to loop the
// source, sample its connections and replace leavers.
SwarmSimFigures Simulation::Run()
{
    const std::clock_t cpuStart = std::clock();
    // Must come first: index 0 is taken as the source by Play, by Figures and by the choice of who
    // leaves.
    const int source = AddNode(true, false);
    const int64_t crowdStart = int64_t(m_config.crowdStartSeconds) * 1000;
    const int64_t crowdSpan = std::max<int64_t>(1, int64_t(m_config.crowdJoinSeconds) * 1000);
    // Spreads the joins evenly: 120 watchers over 60 seconds arrive 500 ms apart.
    for (int i = 0; i < m_config.watchers; ++i)
        m_queue.At(crowdStart + crowdSpan * i / std::max(1, m_config.watchers), [this] { AddNode(false, true); });
    const int64_t end = int64_t(m_config.seconds) * 1000;
    const int64_t crowdIn = crowdStart + crowdSpan;
    for (int64_t second = 1000; second <= end; second += 1000) {
        m_queue.RunUntil(second);
        Node& publisher = m_nodes[static_cast<size_t>(source)];
        if (m_config.loopSeconds > 0 && second % (int64_t(m_config.loopSeconds) * 1000) == 0)
            LoopSource(publisher);
        // Connection samples and departures begin only when the whole crowd has joined, so the
        // ramp does not colour the source's mean.
        if (second < crowdIn)
            continue;
        const int connections = static_cast<int>(publisher.links.size());
        m_sourceConnectionSum += connections;
        ++m_sourceConnectionSamples;
        m_sourceConnectionMax = std::max(m_sourceConnectionMax, connections);
        // Leaves at the configured rate, each replaced by a joiner.
        const double perSecond = m_config.leavesPerMinute * m_config.watchers / 60.0;
        std::poisson_distribution<int> leaves(perSecond);
        for (int n = perSecond > 0 ? leaves(m_rng) : 0; n > 0; --n) {
            // Starts at 1 so the source never leaves. The divisor is not zero, because a positive
            // rate implies watchers and they have all joined by now.
            const size_t pick = 1 + m_rng() % (m_nodes.size() - 1);
            if (!m_nodes[pick].alive)
                continue;
            Leave(m_nodes[pick]);
            AddNode(false, false);
        }
    }
    return Figures(static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
}

// Turns the counters into figures, taking in nodes that left as well as those still there, each
// over its own time in the swarm.
SwarmSimFigures Simulation::Figures(double cpuSeconds)
{
    SwarmSimFigures f;
    std::vector<double> crowdStart, joinerStart, startLag, upload;
    int64_t played = 0, stalled = 0, uploadAll = 0, messages = 0;
    double nodeSeconds = 0;
    const int64_t end = NowMs();
    for (const Node& node : m_nodes) {
        const int64_t until = node.alive ? end : node.leftMs;
        const double seconds = static_cast<double>(until - node.joinMs) / 1000.0;
        nodeSeconds += seconds;
        messages += node.messages;
        uploadAll += node.uploadedBytes;
        // The source adds to the message and upload totals but not to the viewing figures or the
        // upload quantiles.
        if (node.source)
            continue;
        ++f.watchersSeen;
        played += node.played;
        stalled += node.stalled;
        if (node.startLag >= 0)
            startLag.push_back(node.startLag);
        // The crowd and later joiners are kept apart, as they meet swarms of very different age.
        if (node.startMs >= 0)
            (node.crowd ? crowdStart : joinerStart).push_back(static_cast<double>(node.startMs - node.joinMs) / 1000.0);
        else if (seconds >= 60)
            ++f.neverStarted;
        // Short stays are left out because a few groups over a few seconds would give misleading
        // rates.
        if (seconds >= 30)
            upload.push_back(static_cast<double>(node.uploadedBytes) * 8 / 1000 / seconds);
    }
    // With 95 seconds played and 5 stalled this is 0.95; it is 0 when nobody played at all.
    f.continuity = played + stalled > 0 ? static_cast<double>(played) / static_cast<double>(played + stalled) : 0;
    f.startup = Quantiles(crowdStart);
    f.joiners = Quantiles(joinerStart);
    f.startLag = Quantiles(startLag);
    f.sourceConnectionsMean = m_sourceConnectionSamples
        ? static_cast<double>(m_sourceConnectionSum) / static_cast<double>(m_sourceConnectionSamples)
        : 0;
    f.sourceConnectionsMax = m_sourceConnectionMax;
    // The part of all group data that the source sent itself; lower means the watchers carry more.
    f.sourceShare = uploadAll > 0 ? static_cast<double>(m_nodes.front().uploadedBytes) / static_cast<double>(uploadAll) : 0;
    f.uploadMedianKbit = Quantile(upload, 0.5);
    f.uploadP99Kbit = Quantile(upload, 0.99);
    f.uploadMaxKbit = upload.empty() ? 0 : *std::max_element(upload.begin(), upload.end());
    f.messagesPerNodeSecond = nodeSeconds > 0 ? static_cast<double>(messages) / nodeSeconds : 0;
    f.loops = m_loops;
    // Processor time, so it varies between runs and machines even with the same seed.
    f.cpuSecondsPerSimSecond = cpuSeconds / std::max(1, m_config.seconds);
    return f;
}

} // namespace

// Each call builds its own clock, queue and nodes, so nothing carries over from one run to the
// next.
SwarmSimFigures RunSwarmSimulation(const SwarmSimConfig& config)
{
    Simulation simulation(config);
    return simulation.Run();
}

} // namespace trx_test
