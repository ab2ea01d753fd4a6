// What records from peers and from Kad make a watcher node (a process) do to
// third parties, counted where the attempts land: sockets on loopback addresses
// that count every connection made to them and never answer one.
//
// - Kad is no voucher: a hostile Kad client stores source records for a channel
//   under fresh ids, claiming a victim's addresses beside other hosts, and an
//   accomplice on another host binds to the watcher as a peer with records naming
//   the victim. Whichever way they come, the victim gets no more attempts than a
//   host nobody spoke for: four at first and one more every 20 s.
// - Scan by proxy: one peer's records naming hundreds of hosts get the watcher to
//   try no more of them than that peer's host budget allows: 256 at once and one
//   more every 1.25 s.
// - A peer the user's own stop cut off while it was still binding is tried again
//   as soon as the channel starts again, not after the wait of an unanswered
//   address (30 s).
// The figures are printed on "measure:" lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AttemptCountingVictim.h"
#include "HostileFloods.h"
#include "HostileRecords.h"
#include "NodeKad.h"
#include "TestNode.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/ZnSockAddrUtils.h"
#include "core/tests/TempFolder.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"
#include "net/tests/UdpStreamTestNode.h"
#include "transceiver/ZnFtCandidateIntake.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "net/ZnPeerAttemptLedger.h"
#include "transceiver/ZnServentAttempts.h"
#include "transceiver/tests/ScriptedPeer.h"

namespace {

using namespace std::chrono_literals;
using node_test::AttemptCountingVictim;
using node_test::NodeOptions;
using node_test::TestNode;
using Clock = std::chrono::steady_clock;
using Ledger = CZnPeerAttemptLedger;
using std::chrono::milliseconds;

constexpr uint32_t Loopback68(uint32_t n) { return 0x7F004400u + n; } // 127.0.68.<n>
std::string Loopback68Text(uint32_t n) { return "127.0.68." + std::to_string(n); }

// What the watcher allows a host that never answered it over `span`: its first
// attempts, and one more each time its budget refilled.
int64_t StrangersBound(milliseconds span) { return Ledger::kHostBurst + span.count() / Ledger::kHostRefillMs; }

// The watcher's lines read while it tries what it was handed for `span`: the
// bounds grow with the time it had.
void WatchTrying(TestNode& watcher, milliseconds span) {
    watcher.WaitFor([](const std::string&) { return false; }, span);
}

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The channel `hashText` opened and running at the watcher: its file number, or
// empty with a failure added.
std::string OpenChannel(TestNode& watcher, const std::string& hashText, const std::string& name) {
    const auto file = watcher.AddFile("open " + hashText + " " + name + " Nobody");
    if (!file) {
        ADD_FAILURE() << watcher.Output();
        return {};
    }
    const std::string number = std::to_string(file->number);
    if (!watcher.Command("start " + number) || !watcher.WaitForLine("file " + number + " state STATE_RUNNING")) {
        ADD_FAILURE() << watcher.Output();
        return {};
    }
    return number;
}

// ----------------------------------------------------------------- Kad is no voucher

constexpr uint32_t kKadNode = Loopback68(1);
constexpr uint32_t kKadWatcher = Loopback68(2);
constexpr uint32_t kKadHostile = Loopback68(3);
constexpr uint32_t kKadVictim = Loopback68(4);
// A second hostile host, which speaks to the watcher as a peer: records a peer
// sends count against its own host's intake, apart from those Kad's index hands over.
constexpr uint32_t kKadAccomplice = Loopback68(5);
// The other hosts the stored records claim: with the address Kad saw and the
// victim, as many as a record may have tried.
constexpr uint32_t kBystanders = uint32_t(kMaxPeerRecordHosts - 2);
constexpr uint32_t Bystander(uint32_t i) { return Loopback68(224 + i); }
constexpr size_t kKadVictimPorts = 16;
constexpr size_t kStoredSources = 32;

// The hostile Kad client's store of one source record for `hash` at the Kad node,
// under a fresh id: the record claims the victim's UDP port `i` (of 16) and the
// bystanders' as its outer addresses. True when the node stored it.
bool StoreClaimingSource(UdpStreamTestNode& client, const std::vector<uint8_t>& kadNode, const UINT128& hash,
                         const AttemptCountingVictim& victim, const AttemptCountingVictim& bystanders, size_t i) {
    ZnKadContactInfo self = node_test::FreshRecord();
    ZnKadContactAddresses& a = self.addresses;
    a.outerIpv4.Add(kKadVictim);
    a.outerIpv4UdpPorts.Add(victim.UdpPorts()[i % victim.UdpPorts().size()]);
    for (uint32_t b = 0; b < kBystanders; ++b) {
        a.outerIpv4.Add(Bystander(b));
        a.outerIpv4UdpPorts.Add(bystanders.UdpPorts()[i % bystanders.UdpPorts().size()]);
    }
    CZnParamMessage ownRecord;
    AddParameters_ContactInfo(ownRecord, self);
    ZnByteBuffer records;
    CZnParamMessage::Encode(ownRecord, records);
    CZnParamMessage source;
    source.SetParamUInt128(PARAM_FILE_HASH, hash);
    source.SetParamBinaryFromBuffer(PARAM_FILE_SOURCE_LIST, records);
    ZnByteBuffer payload;
    CZnParamMessage::Encode(source, payload);

    auto stream = node_test::UdpScriptedPeer::Connect(client, kadNode, 10s, node_test::UdpScriptedPeer::kKadService);
    if (!stream)
        return false;
    CZnParamMessage request;
    request.SetParamUInt(PARAM_MESSAGE_KIND, CZnKadNetThread::KAD_STORE_FILE_SOURCE_REQUEST);
    request.SetParamUInt(PARAM_BUILD_NUMBER, CZnKadNetThread::kBuildNumber);
    request.SetParamBinaryFromBuffer(PARAM_CONTACT, records);
    request.SetParamBinaryFromBuffer(PARAM_PAYLOAD, payload);
    CZnParamMessage answer;
    return stream->Send(request) && stream->Read(answer, 30s) &&
           answer.GetParamUInt(PARAM_MESSAGE_KIND, true) == CZnKadNetThread::KAD_STORE_FILE_SOURCE_RESPONSE &&
           answer.GetParamUInt(PARAM_RESULT, true) == 0;
}

TEST(KadSourceRecords, ClaimingAThirdPartyGetItNoMoreAttemptsThanRecordsFromAPeer) {
    AttemptCountingVictim victim{kKadVictim, kKadVictimPorts};
    std::vector<uint32_t> bystanderHosts;
    for (uint32_t b = 0; b < kBystanders; ++b)
        bystanderHosts.push_back(Bystander(b));
    AttemptCountingVictim bystanders{bystanderHosts, kKadVictimPorts};
    ASSERT_TRUE(victim.IsUp());
    ASSERT_TRUE(bystanders.IsUp());

    // The Kad node, and the watcher that knows only it.
    TempFolder kadFolder, watcherFolder;
    TestNode kad, watcher;
    ASSERT_TRUE(kad.Start(kadFolder.Path(), NodeOptions{Loopback68Text(1), "both"})) << kad.Output();
    const std::string boot = "udp://" + Loopback68Text(1) + ":" + std::to_string(kad.UdpPort());
    ASSERT_TRUE(watcher.Start(watcherFolder.Path(), NodeOptions{Loopback68Text(2), "both", {"--kad-boot", boot}}))
        << watcher.Output();
    ASSERT_TRUE(node_test::WaitForKad(watcher)) << watcher.Output();

    // The hostile client stores the channel's sources, each under a fresh id.
    UINT128 hash;
    const std::string hashText = "5EED0A7A0C0FFEE05EED0A7A0C0FFE68";
    ASSERT_TRUE(ParseUint128Hex(hash, hashText));
    UdpStreamTestNode::Options options;
    options.ipv4 = kKadHostile;
    options.services = {};
    UdpStreamTestNode client(options);
    const std::vector<uint8_t> kadNode = MakeIpv4SockAddr(kKadNode, uint16_t(kad.UdpPort()));
    size_t stored = 0;
    for (size_t i = 0; i < kStoredSources; ++i)
        stored += StoreClaimingSource(client, kadNode, hash, victim, bystanders, i) ? 1 : 0;
    ASSERT_GT(stored, 0u) << kad.Output();

    // The watcher opens the channel: its source search finds the stored records.
    const Clock::time_point start = Clock::now();
    const std::string number = OpenChannel(watcher, hashText, "Kad-Claims");
    ASSERT_FALSE(number.empty());
    const std::string offered = "file " + number + " peer list ";
    ASSERT_TRUE(watcher.WaitFor([&](const std::string& line) { return line.rfind(offered, 0) == 0; }))
        << watcher.Output() << "\nKad node:\n" << kad.Output();

    // An accomplice binds to the watcher as a peer, with records naming the
    // victim beside its own and in the source list the watcher asks for.
    CZnParamMessage message;
    const auto bound = node_test::BindHostile(kKadAccomplice, kKadWatcher, watcher, hash,
                                              node_test::VictimRecords(kKadVictim, victim, 59), message);
    ASSERT_TRUE(bound);
    BuildListSourceResponse(message, node_test::VictimRecords(kKadVictim, victim, 60));
    ASSERT_TRUE(bound->Send(message));
    WatchTrying(watcher, 25s);
    const AttemptCountingVictim::Counts atVictim = victim.Now();
    const AttemptCountingVictim::Counts atBystanders = bystanders.Now();
    const milliseconds span = Since(start);
    // Kad's own contacts are tried apart from the channel's peers, and not bound
    // here: the stored records' senders reach the index's routing table, each
    // with every address it claims.
    std::printf("measure: %zu sources stored in Kad under fresh ids claiming the victim and %u other hosts, and "
                "another host's 119 peer records naming the victim, over %lld ms: the victim saw %lld peer attempts "
                "(%lld TCP, %lld reliable-UDP), the other hosts %lld; Kad contact attempts: %lld at the victim, %lld "
                "at the other hosts\n",
                stored, kBystanders, static_cast<long long>(span.count()), static_cast<long long>(atVictim.Attempts()),
                static_cast<long long>(atVictim.tcpConnects), static_cast<long long>(atVictim.udpStreams),
                static_cast<long long>(atBystanders.Attempts()), static_cast<long long>(atVictim.kadStreams),
                static_cast<long long>(atBystanders.kadStreams));
    std::fflush(stdout);
    EXPECT_GT(atVictim.udpStreams, 0) << "the watcher tried none of the stored records";
    // Whichever way the records came, the victim's attempts share one budget.
    EXPECT_LE(atVictim.Attempts(), StrangersBound(span)) << watcher.Output();
    EXPECT_LE(atBystanders.Attempts(), int64_t(kBystanders) * StrangersBound(span)) << watcher.Output();
    EXPECT_EQ(watcher.Stop(), 0) << watcher.Output();
}

// -------------------------------------------------------------------- scan by proxy

constexpr uint32_t kScanWatcher = Loopback68(20);
constexpr uint32_t kScanner = Loopback68(21);
// The hosts the scanner's records name, 127.0.68.32 on, each with a few ports of
// the same numbers: every record names hosts and ports no other record names.
constexpr uint32_t kScannedHosts = 192;
constexpr size_t kScannedPorts = 4;
// The records of the scanner's first bind beside its own: more than its host
// budget takes, each naming as many hosts as a record may have tried. Then one
// more record every few seconds, each with a bind of its own.
constexpr size_t kScanRecords = kMaxContactRecordsPerMessage - 1;
constexpr auto kScanTrickle = 4s;
constexpr auto kScanTime = 40s;
static_assert(kScannedHosts % kMaxPeerRecordHosts == 0, "a record's hosts share one port");
static_assert((kScanRecords + kScanTime / kScanTrickle) * kMaxPeerRecordHosts <= kScannedHosts * kScannedPorts);
static_assert(kScanRecords * kMaxPeerRecordHosts > size_t(CZnFtCandidateIntake::kHostBurst) * 3 / 2);

// Records `from` to `from + count`: record r names the hosts of mentions
// 8r..8r+7, at the port of that round over the hosts.
ZnByteBuffer ScanRecords(const AttemptCountingVictim& hosts, size_t from, size_t count) {
    ZnByteBuffer records;
    for (size_t r = from; r < from + count; ++r) {
        ZnKadContactInfo record = node_test::FreshRecord();
        const size_t first = r * kMaxPeerRecordHosts;
        for (size_t k = first; k < first + kMaxPeerRecordHosts; ++k)
            record.addresses.localIpv4.Add(Loopback68(32 + uint32_t(k % kScannedHosts)));
        record.addresses.localIpv4TcpPorts.Add(hosts.TcpPorts()[first / kScannedHosts]);
        node_test::AppendRecord(records, record);
    }
    return records;
}

TEST(RecordsNamingManyHosts, GetTheWatcherToTryNoMoreOfThemThanTheSendersHostBudget) {
    std::vector<uint32_t> addresses;
    for (uint32_t i = 0; i < kScannedHosts; ++i)
        addresses.push_back(Loopback68(32 + i));
    AttemptCountingVictim hosts{addresses, kScannedPorts};
    ASSERT_TRUE(hosts.IsUp());
    TempFolder folder;
    TestNode watcher;
    ASSERT_TRUE(watcher.Start(folder.Path(), NodeOptions{Loopback68Text(20), "both"})) << watcher.Output();
    const std::string hashText = "5CA7B7090C0FFEE05CA7B7090C0FFE68";
    UINT128 hash;
    ASSERT_TRUE(ParseUint128Hex(hash, hashText));
    ASSERT_FALSE(OpenChannel(watcher, hashText, "Scan-Proxy").empty());

    // The scanner binds with its records, and answers the source list request
    // with none, as a peer that knows nobody else.
    const Clock::time_point start = Clock::now();
    CZnParamMessage message;
    std::vector<std::unique_ptr<trx_test::ScriptedPeer>> binds;
    binds.push_back(
        node_test::BindHostile(kScanner, kScanWatcher, watcher, hash, ScanRecords(hosts, 0, kScanRecords), message));
    ASSERT_TRUE(binds.back());
    BuildListSourceResponse(message, ZnByteBuffer());
    ASSERT_TRUE(binds.back()->Send(message));
    // Then a record at a time, each in a bind of its own, the watcher's lines
    // read in between. A bind the watcher refuses hands it nothing.
    size_t trickled = 0;
    while (Since(start) + kScanTrickle <= kScanTime) {
        WatchTrying(watcher, kScanTrickle);
        const ZnByteBuffer record = ScanRecords(hosts, kScanRecords + trickled++, 1);
        auto bound = trx_test::ScriptedPeer::Connect(kScanner, kScanWatcher, uint16_t(watcher.TcpPort()));
        if (bound && trx_test::BindPeer(*bound, hash, nullptr, node_test::OwnThen(kScanner, 0, record)))
            binds.push_back(std::move(bound));
    }
    WatchTrying(watcher, std::max(milliseconds(0), kScanTime - Since(start)));
    const AttemptCountingVictim::Counts counts = hosts.Now();
    const milliseconds span = Since(start);
    // Each address the hosts count is named by one record only: the watcher took
    // that record within the scanner's host budget.
    const int64_t hostBound = CZnFtCandidateIntake::kHostBurst + span.count() / CZnFtCandidateIntake::kHostRefillMs;
    const int64_t nodeBound = Ledger::kNodeBurst + span.count() / Ledger::kNodeRefillMs;
    std::printf("measure: one peer's %zu records naming %zu hosts each, then %zu more one at a time (%zu of them in "
                "binds the watcher took), over %lld ms: the watcher tried %lld of their %zu addresses in %lld attempts "
                "(host budget %lld, node-wide %lld)\n",
                kScanRecords, kMaxPeerRecordHosts, trickled, binds.size() - 1, static_cast<long long>(span.count()),
                static_cast<long long>(counts.targets), (kScanRecords + trickled) * kMaxPeerRecordHosts,
                static_cast<long long>(counts.Attempts()), static_cast<long long>(hostBound),
                static_cast<long long>(nodeBound));
    std::fflush(stdout);
    EXPECT_GT(counts.targets, 0) << "the watcher tried none of the records";
    EXPECT_LE(counts.targets, hostBound) << watcher.Output();
    EXPECT_LE(counts.Attempts(), nodeBound) << watcher.Output();
    EXPECT_EQ(watcher.Stop(), 0) << watcher.Output();
}

// ------------------------------------------------------------- ends booked rightly

constexpr uint32_t kStopPeer = Loopback68(11);
// Well below the 30 s an address waits after an attempt it did not answer (from
// the attempt's end, before the stop is over), and far above what a start takes
// on a busy machine.
constexpr auto kAtOnce = 20s;

TEST(PeerStoppedHere, APeerStillBindingWhenTheUserStopsTheChannelIsTriedAgainAtOnce) {
    trx_test::PeerListener peer(kStopPeer);
    ASSERT_NE(peer.Port(), 0);
    TempFolder folder;
    TestNode watcher;
    ASSERT_TRUE(watcher.Start(folder.Path(), NodeOptions{Loopback68Text(10), "both"})) << watcher.Output();
    const std::string number = OpenChannel(watcher, "5709BE4E0C0FFEE05709BE4E0C0FFE68", "Stop-Start");
    ASSERT_FALSE(number.empty());
    const std::string named = "peers " + number + " " + Loopback68Text(11) + ":" + std::to_string(peer.Port()) + ":0:" +
                              GenerateRandomUint128().FormatAnsi();
    ASSERT_TRUE(watcher.Command(named)) << watcher.Output();

    // The peer admits the watcher's first connection and ends it; the watcher's
    // next connection to it (a watcher knowing few peers opens several) gets its
    // bind read, but not yet answered when the user stops the channel.
    CZnParamMessage message;
    {
        std::unique_ptr<trx_test::ScriptedPeer> first = peer.Accept(60s);
        ASSERT_TRUE(first) << watcher.Output();
        ASSERT_TRUE(first->ReadType(P2P_BIND_REQUEST, message, 30s)) << watcher.Output();
        BuildP2pResult(message, P2P_BIND_RESPONSE, P2P_RESULT_OK);
        ASSERT_TRUE(first->Send(message));
    }
    std::unique_ptr<trx_test::ScriptedPeer> binding = peer.Accept(60s);
    ASSERT_TRUE(binding) << watcher.Output();
    ASSERT_TRUE(binding->ReadType(P2P_BIND_REQUEST, message, 30s)) << watcher.Output();
    size_t mark = watcher.Mark();
    ASSERT_TRUE(watcher.Command("stop " + number)) << watcher.Output();
    // The watcher closes its end; the peer closes its own, as any peer does.
    EXPECT_TRUE(binding->WaitForClose(10s)) << "the stop left the connection open";
    binding.reset();
    ASSERT_TRUE(watcher.WaitForLine("file " + number + " state STATE_STOPPED", node_test::kNodeWait, mark))
        << watcher.Output();
    // Connections the watcher made while the stop went on, and closed, are still
    // queued at the listener: they are not the attempt after the start.
    int duringStop = 0;
    while (peer.Accept(0ms))
        ++duringStop;

    // Started again and the peer named again, the watcher tries it at once.
    mark = watcher.Mark();
    const Clock::time_point restarted = Clock::now();
    ASSERT_TRUE(watcher.Command("start " + number)) << watcher.Output();
    ASSERT_TRUE(watcher.WaitForLine("file " + number + " state STATE_RUNNING", node_test::kNodeWait, mark))
        << watcher.Output();
    ASSERT_TRUE(watcher.Command(named)) << watcher.Output();
    const milliseconds left = std::max(milliseconds(0), kAtOnce - Since(restarted));
    std::unique_ptr<trx_test::ScriptedPeer> again = peer.Accept(left);
    const milliseconds after = Since(restarted);
    std::printf("measure: a peer cut off by the user's stop while binding (%d more connections made to it while the "
                "stop went on) was tried again %lld ms after the channel's start\n",
                duringStop, static_cast<long long>(after.count()));
    std::fflush(stdout);
    ASSERT_TRUE(again) << "not tried again within " << kAtOnce.count() << " s of the start\n" << watcher.Output();
    EXPECT_TRUE(again->ReadType(P2P_BIND_REQUEST, message, 30s)) << watcher.Output();
    EXPECT_EQ(watcher.Stop(), 0) << watcher.Output();
}

} // namespace
