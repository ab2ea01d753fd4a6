/*
 * Runs a publisher node and a watcher node in one process over loopback and compares the stream
 * groups each one holds. The SwarmPair constructor registers both node classes, starts the pool,
 * opens the listeners and writes a local contact into the shared profile; a step that fails leaves
 * its text in m_failure. A channel is then added to the source and to the watcher under the same
 * hash, the watcher being handed a contact derived from that profile entry. Both nodes are reached
 * through RunOn, and CopyOf turns a channel's state into a plain ChannelCopy, so waiting and
 * comparing work on snapshots and not on live objects.
 */
#include "SwarmTestNodes.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CannedChannel.h"
#include "core/ZnAppProfile.h"
#include "core/ZnRandom.h"
#include "core/ZnTextId.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnParamMessageWithContactList.h"
#include "net/tests/CommPoolTestHarness.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtGroupPayload.h"
#include "transceiver/ZnFtSwarmServents.h"

namespace trx_test {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// Subtracted from the watcher file's stateTime, so that its state seems to have begun this many
// seconds ago.
constexpr int64_t kWatcherRunningSeconds = 1000;
// Services count from 1, so service 3 gets bit 2, the value 4. A service of 0 would shift by a
// negative amount and must not be passed.
constexpr uint32_t ServiceBit(int32_t service) { return 1u << (service - 1); }

// Writes the lowest byte first: value 1 with width 4 gives 01 00 00 00. There is no bounds check
// here, so the caller must know that at + width fits.
void PutLe(asftest::Bytes& bytes, size_t at, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Rewrites the File Properties Object as a live encoder writes it.
bool MakeBroadcastHeader(asftest::Bytes& header)
{
    static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const auto at = std::search(header.begin(), header.end(), std::begin(kFileProperties), std::end(kFileProperties));
    const auto start = size_t(at - header.begin());
    // The last field written is 4 bytes at offset 88, hence the 92 bytes required. An object cut
    // short is refused before anything has been changed.
    if (at == header.end() || start + 92 > header.size())
        return false;
    // Offsets count from the object's first byte, its id included. The fields between those
    // written here, such as the creation date at 48 and the preroll at 80, keep the encoder's
    // values.
    PutLe(header, start + 40, 0, 8); // file size
    PutLe(header, start + 56, 0, 8); // data packets
    PutLe(header, start + 64, 0, 8); // play duration
    PutLe(header, start + 72, 0, 8); // send duration
    PutLe(header, start + 88, 1, 4); // flags: broadcast
    return true;
}

} // namespace

ZN_IMPLEMENT_DYNCREATE(SwarmSourceNode, PlayerServerTransceiver)
ZN_IMPLEMENT_DYNCREATE(SwarmWatcherNode, PlayerServerTransceiver)

const CannedSource& BroadcastSource()
{
    // Built on the first call and shared by later ones. A failed build is kept as well, so later
    // calls return the same empty result and do not try again.
    static const CannedSource source = [] {
        CannedSource made;
        // 18 s of stream: a player starts only once a run of 16 groups is ready.
        // Every frame a key frame, so that a player may start at any group, as
        // it must when it joins a broadcast.
        made.path = asftest::MakeAsf("swarm-broadcast.asf", "-t 18 -g 1");
        if (made.path.empty())
            return made;
        made.asf = asftest::SplitFile(asftest::ReadFileBytes(made.path), 3200);
        // The path stays set when the header cannot be rewritten, so only an empty asf tells the
        // caller of this failure.
        if (!MakeBroadcastHeader(made.asf.header))
            made.asf = {};
        return made;
    }();
    return source;
}

// The hash covers the header bytes exactly as given, so it has to be taken after the broadcast
// rewrite; any later change to the header would give another id.
UINT128 StreamHashOf(const asftest::Bytes& header)
{
    UINT128 hash;
    ComputeMd5Id(hash, header.data(), int32_t(header.size()));
    return hash;
}

// An early return still leaves a constructed object, so the destructor runs and puts the profile
// back. Callers have to look at m_failure before using the nodes or ports.
SwarmPair::SwarmPair(const std::string& dataFolder)
{
    ZnAppProfile& profile = GetAppProfile();
    {
        const auto guard = profile.LockForWriting();
        m_savedDataFolder = profile.GetDataFolder();
        profile.SetDataFolder(platform::Utf8ToUtf16(dataFolder) + u"\\");
        profile.SetIpv4Available(true);
    }
    std::filesystem::create_directories(std::filesystem::path(dataFolder) / "config");
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    if (global.IsStartingOrRunning()) {
        m_failure = "the global module already runs";
        return;
    }
    // The classes must be registered before the pool starts, and the unchecked casts below rely on
    // it: each slot has to hold the very class named here.
    global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, SwarmSourceNode::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kPlayback, SwarmWatcherNode::GetThisClass());
    m_run = std::make_unique<commpool_test::RunningPool>();
    source = static_cast<SwarmSourceNode*>(global.GetModule(CZnGlobalModuleThread::kFileTransceiver));
    watcher = static_cast<SwarmWatcherNode*>(global.GetModule(CZnGlobalModuleThread::kPlayback));
    if (!m_run->started || !source || !watcher) {
        m_failure = "the pool or a node did not start";
        return;
    }
    const uint32_t peers = ServiceBit(CZnFileTransceiverThread::kPeerService);
    auto* peerTcp = m_run->OpenTcpListener(4, peers);
    // Outgoing streams leave from the first UDP listener of the service, so the
    // watcher's streams come from another socket than the one the source listens on.
    auto* outgoingUdp = m_run->OpenUdpListener(peers);
    auto* peerUdp = m_run->OpenUdpListener(peers);
    auto* player = m_run->OpenTcpListener(4, ServiceBit(CZnFileTransceiverThread::kPlayerService));
    if (!peerTcp || !outgoingUdp || !peerUdp || !player) {
        m_failure = "a listener did not open";
        return;
    }
    // Only the listening UDP socket's port is kept. The outgoing one is never put in a contact, so
    // peers are not pointed at it.
    peerTcpPort = peerTcp->GetBoundPort();
    peerUdpPort = peerUdp->GetBoundPort();
    playerPort = player->GetBoundPort();
    {
        // SourceContact later copies this entry, so the bound ports must be known by now. The lock
        // is taken anew because the first guard ended with its block.
        const auto guard = profile.LockForWriting();
        ZnKadContactInfo own;
        own.contactId = GenerateRandomUint128();
        own.timeToLive = 7200;
        own.addresses.localIpv4.Add(kLoopback);
        own.addresses.localIpv4TcpPorts.Add(peerTcpPort);
        own.addresses.localIpv4UdpPorts.Add(peerUdpPort);
        own.addresses.outerIpv4.Add(kLoopback);
        profile.SetLocalContact(own);
    }
    // Both nodes register their accept policies as they start: three in all.
    const auto policiesBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_run->pool->GetAcceptPolicyCount() < 3 && std::chrono::steady_clock::now() < policiesBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop ends either on the third policy or on the deadline, so the count is read again to
    // tell the two apart.
    if (m_run->pool->GetAcceptPolicyCount() < 3)
        m_failure = "the nodes' accept policies did not arrive";
}

// The pool goes first, so that the data folder and contact are not switched back under running
// nodes. If the constructor stopped before creating it, the reset does nothing.
SwarmPair::~SwarmPair()
{
    m_run.reset();
    ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForWriting();
    profile.SetDataFolder(m_savedDataFolder);
    profile.SetLocalContact({});
}

ZnKadContactInfo SwarmPair::SourceContact(PeerTransport transport) const
{
    ZnKadContactInfo contact;
    {
        const ZnAppProfile& profile = GetAppProfile();
        const auto guard = profile.LockForReading();
        contact = profile.GetLocalContact();
    }
    // Both nodes share the profile's identity, which the watcher would take for
    // its own: the source is known under an id of its own.
    contact.contactId = UINT128(contact.contactId.GetHigh64(), contact.contactId.GetLow64() ^ 1);
    if (transport == PeerTransport::kTcp)
        contact.addresses.localIpv4UdpPorts.RemoveAll();
    else
        contact.addresses.localIpv4TcpPorts.RemoveAll();
    return contact;
}

// Returns 0 if the node is missing, RunOn fails or the cache cannot be filled; the id is handed
// out only after the cache is complete.
int32_t SwarmPair::AddSourceChannel(const CannedSource& canned, const UINT128& hash)
{
    int32_t channel = 0;
    const bool ran = source && source->RunOn([&](PlayerServerTransceiver& t) {
        const int32_t id = t.AddRunningFile();
        CZnFtFile_LiveStream* file = t.FindFile(id);
        file->fileHash = hash;
        file->SetCommand(FILE_COMMAND_STANDBY); // running: the live-stream tick runs
        CZnFtStreamCache_In* cache = FillCannedCache(*file, canned.asf);
        if (!cache)
            return;
        cache->hashId = StreamHashOf(canned.asf.header);
        cache->isBroadcast = 1;
        channel = id;
    });
    return ran ? channel : 0;
}

int32_t SwarmPair::AddWatcherChannel(const UINT128& hash, PeerTransport transport)
{
    return AddWatcherChannel(hash, SourceContact(transport));
}

// The file is created inside RunOn, while the peer follows in a posted message. A nonzero result
// therefore means that the request was posted, not that the watcher has connected.
int32_t SwarmPair::AddWatcherChannel(const UINT128& hash, const ZnKadContactInfo& contact)
{
    int32_t channel = 0;
    uint32_t fileIndex = 0;
    const bool ran = watcher && watcher->RunOn([&](PlayerServerTransceiver& t) {
        const int32_t id = t.AddRunningFile();
        CZnFtFile_LiveStream* file = t.FindFile(id);
        file->fileHash = hash;
        file->SetCommand(FILE_COMMAND_STANDBY);
        file->stateTime = platform::Time64() - kWatcherRunningSeconds;
        // Two numbers name this file: the request needs the object index, while callers get the
        // channel id.
        fileIndex = file->GetObjectIndex();
        channel = id;
    });
    if (!ran || fileIndex == 0)
        return 0;
    // The peer reaches the watcher as the application hands it over.
    auto* request = new CZnParamMessageWithContactList;
    request->SetParamUInt(PARAM_FILE_HASH, fileIndex); // the file's object index in this request
    request->GetContacts().AddTail() = contact;
    return CZnCustomThread::PostParamMessage(watcher, MSG_INSERT_PEER_LIST_REQUEST, request) ? channel : 0;
}

// If the file, its active cache or an ASF header is absent, the copy comes back empty.
ChannelCopy CopyOf(PlayerServerTransceiver& node, int32_t channel)
{
    ChannelCopy copy;
    node.RunOn([&](PlayerServerTransceiver& t) {
        CZnFtFile_LiveStream* file = t.FindFile(channel);
        CZnFtStreamCache_In* cache = file ? FindActiveInputCache(file) : nullptr;
        auto* header = cache ? DynamicDownCast<CZnFtStreamHeader_Asf>(cache->GetStreamHeader()) : nullptr;
        if (!header)
            return;
        const ZnByteBuffer& raw = header->GetInfo().rawHeader;
        copy.header.assign(raw.GetReadPointer(), raw.GetReadPointer() + raw.GetUnreadCount());
        CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
        for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
            auto* group = DynamicDownCast<CZnFtBaseStreamPacketGroup>(child);
            // Groups still being filled are left out, so a group missing from the copy may yet be
            // on its way.
            if (!group || group->GetState() != PACKET_GROUP_STATE_COMPLETED)
                continue;
            ZnByteBuffer packets;
            EncodeStreamPacketGroup_Asf(*group, packets);
            copy.groups[group->GetSequence()].assign(packets.GetReadPointer(),
                                                     packets.GetReadPointer() + packets.GetUnreadCount());
        }
        // The first streaming connection found sets the transport; a negative value means none has
        // been seen so far.
        ForEachSwarmServent(*file, false, [&](CZnFtBaseServent& servent) {
            if (CZnFtConnection_ShareStream* connection = FindStreamingConnection(servent);
                connection && copy.peerTransport < 0)
                copy.peerTransport = connection->m_transport;
        });
    });
    return copy;
}

// A watcher joins midway, so earlier source groups are not expected of it. With source groups 1 to
// 20 and a watcher starting at 5, 5 to 20 remain. An empty watcher leaves the source whole.
ChannelCopy Since(const ChannelCopy& source, const ChannelCopy& watcher)
{
    ChannelCopy since = source;
    if (!watcher.groups.empty())
        since.groups.erase(since.groups.begin(), since.groups.lower_bound(watcher.groups.begin()->first));
    return since;
}

// The text always gives the two group counts, even when the copies agree, so it serves as a
// message and not as a verdict. With source groups 1 to 6 and watcher groups 3, 4 and 6, it
// reports that the watcher lacks 5.
std::string DescribeDifference(const ChannelCopy& source, const ChannelCopy& watcher)
{
    const ChannelCopy since = Since(source, watcher);
    std::string lacks, extra, differs;
    for (const auto& [sequence, packets] : since.groups) {
        const auto held = watcher.groups.find(sequence);
        if (held == watcher.groups.end())
            lacks += " " + std::to_string(sequence);
        else if (held->second != packets)
            differs += " " + std::to_string(sequence);
    }
    for (const auto& [sequence, packets] : watcher.groups)
        if (!since.groups.contains(sequence))
            extra += " " + std::to_string(sequence);
    std::string text = "source groups " + std::to_string(source.groups.size()) + ", watcher groups " +
                       std::to_string(watcher.groups.size());
    if (watcher.header != source.header)
        text += "; the headers differ";
    if (!lacks.empty())
        text += "; the watcher lacks" + lacks;
    if (!extra.empty())
        text += "; the source lacks" + extra;
    if (!differs.empty())
        text += "; the bytes differ in" + differs;
    return text;
}

// The source is a fixed snapshot, and at least one copy is taken even with a wait of zero. On
// timeout the last copy is returned, so the caller still has to compare it.
ChannelCopy WaitForWatcherCopy(PlayerServerTransceiver& watcher, int32_t channel, const ChannelCopy& source,
                               std::chrono::seconds wait)
{
    ChannelCopy got;
    const auto until = std::chrono::steady_clock::now() + wait;
    do {
        got = CopyOf(watcher, channel);
        // Counts alone are compared here, not bytes. The minimum matters: a watcher holding just
        // the source's last group would otherwise match at once, 1 against 1.
        if (got.groups.size() >= kPlayerStartGroups && got.groups.size() == Since(source, got).groups.size())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (std::chrono::steady_clock::now() < until);
    return got;
}

// Decodes up to ten seconds of the channel and discards the output; -nostdin keeps ffmpeg from
// reading the test's own input.
CommandResult PlayChannel(const SwarmPair& pair, int32_t channel)
{
    return RunCommand("ffmpeg -nostdin -v error -i " + pair.PlayerUrl(channel) + " -t 10 -f null -", 60);
}

// The address uses the player listener's port, not a peer port, and the channel id forms the file
// name: channel 3 is asked for as /3.asf.
std::string SwarmPair::PlayerUrl(int32_t channel) const
{
    return "mmsh://127.0.0.1:" + std::to_string(playerPort) + "/" + std::to_string(channel) + ".asf";
}

} // namespace trx_test
