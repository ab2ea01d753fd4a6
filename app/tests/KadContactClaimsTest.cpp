// What Kad contact records make nodes (processes) do to a third party, counted
// where the attempts land: a hostile host pings a boot node, a publisher and a
// watcher every 30 s with contact ids next to a channel's hash, each record
// claiming 32 ports of a victim, while the watcher finds the channel through Kad.
// The publisher's record is that of a node behind NAT: a private local address,
// and its outer address with the port it listens on and three more.
//
// - The victim gets no more Kad connects from a node than a host nobody spoke for
//   gets attempts: four at first and one more every 20 s.
// - The publisher is reached where Kad saw it, at the first try: none of the other
//   ports its record names gets a Kad connect, and the watcher finds its channel
//   and is offered it as a source.
// The figures are printed on "measure:" lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "AttemptCountingVictim.h"
#include "HostileFloods.h"
#include "HostileRecords.h"
#include "NodeKad.h"
#include "TestNode.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "core/tests/TempFolder.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"
#include "net/ZnPeerAttemptLedger.h"
#include "net/tests/UdpStreamTestNode.h"

namespace {

using namespace std::chrono_literals;
using node_test::AttemptCountingVictim;
using node_test::TestNode;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The nodes, the hostile host and the victim sit on 127.0.72.<n>.
constexpr uint32_t Loopback72(uint32_t n) { return 0x7F004800u + n; }
std::string Loopback72Text(uint32_t n) { return "127.0.72." + std::to_string(n); }

constexpr uint32_t kBoot = 1;
constexpr uint32_t kPublisher = 2;
constexpr uint32_t kWatcher = 3;
constexpr uint32_t kVictim = 4;
constexpr uint32_t kHostile = 5;
// The publisher's private address, where nothing listens.
const char* const kPublisherPrivate = "127.0.73.2";
constexpr size_t kVictimPorts = 32;
constexpr size_t kPublisherMorePorts = 3;
constexpr int kHostileIds = 10;
constexpr auto kPingRound = 30s;
constexpr auto kMeasured = 90s;

// A record of a made-up node next to `hash` (its id differs in the lowest bits),
// claiming every port of the victim.
ZnByteBuffer ClaimingRecord(const UINT128& hash, int n, const AttemptCountingVictim& victim) {
    ZnKadContactInfo record = node_test::FreshRecord();
    record.contactId = UINT128(hash.GetHigh64(), hash.GetLow64() ^ uint64_t(n + 1));
    for (const uint16_t port : victim.UdpPorts()) {
        record.addresses.outerIpv4.Add(Loopback72(kVictim));
        record.addresses.outerIpv4UdpPorts.Add(port);
    }
    CZnParamMessage message;
    AddParameters_ContactInfo(message, record);
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(message, bytes);
    return bytes;
}

// The hostile host's ping of the node at `address`:`port` with `record` as its
// own; true when the node answered it.
bool Ping(UdpStreamTestNode& hostile, uint32_t address, int port, const ZnByteBuffer& record) {
    auto stream = node_test::UdpScriptedPeer::Connect(hostile, MakeIpv4SockAddr(address, uint16_t(port)), 10s,
                                                      node_test::UdpScriptedPeer::kKadService);
    if (!stream)
        return false;
    CZnParamMessage request;
    request.SetParamUInt(PARAM_MESSAGE_KIND, CZnKadNetThread::KAD_PING_REQUEST);
    request.SetParamBinaryFromBuffer(PARAM_CONTACT, record);
    CZnParamMessage answer;
    return stream->Send(request) && stream->Read(answer, 10s) &&
           answer.GetParamUInt(PARAM_MESSAGE_KIND, true) == CZnKadNetThread::KAD_PING_RESPONSE;
}

// The node's lines read until `until`: the nodes go on looking the hash up.
void PassTime(TestNode& node, Clock::time_point until) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left > milliseconds(0))
        node.WaitFor([](const std::string&) { return false; }, left);
}

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(KadContactClaims, AimNoNodeAtTheVictimBeyondAHostsBudgetWhileANattedPublisherIsFoundAtItsFirstTry) {
    AttemptCountingVictim victim{Loopback72(kVictim), kVictimPorts};
    // The publisher's other outer ports: sockets beside its own that count what
    // reaches them.
    AttemptCountingVictim publisherPorts{Loopback72(kPublisher), kPublisherMorePorts};
    ASSERT_TRUE(victim.IsUp());
    ASSERT_TRUE(publisherPorts.IsUp());
    std::string nat = kPublisherPrivate;
    for (const uint16_t port : publisherPorts.UdpPorts())
        nat += " " + std::to_string(port);

    TempFolder folderK, folderA, folderW;
    TestNode k, a, w;
    ASSERT_TRUE(k.Start(folderK.Path(), node_test::NodeOptions{Loopback72Text(kBoot), "udp"})) << k.Output();
    const std::string boot = "udp://" + Loopback72Text(kBoot) + ":" + std::to_string(k.UdpPort());
    ASSERT_TRUE(a.Start(folderA.Path(), node_test::NodeOptions{Loopback72Text(kPublisher), "udp", {"--kad-boot", boot},
                                                   {"VELMORA_TEST_KAD_NAT=" + nat}}))
        << a.Output();
    ASSERT_TRUE(w.Start(folderW.Path(), node_test::NodeOptions{Loopback72Text(kWatcher), "udp", {"--kad-boot", boot}}))
        << w.Output();
    ASSERT_TRUE(node_test::WaitForKad(a)) << a.Output();
    ASSERT_TRUE(node_test::WaitForKad(w)) << w.Output();
    const auto published = node_test::PublishSearchable(a, "mmsh://" + Loopback72Text(kPublisher) + ":1/live",
                                                        "Lighthouse_Radio", "kad.example");
    ASSERT_TRUE(published) << a.Output();
    UINT128 hash;
    ASSERT_TRUE(ParseUint128Hex(hash, published->hash));

    UdpStreamTestNode::Options options;
    options.ipv4 = Loopback72(kHostile);
    options.services = {}; // the address the hostile is seen at answers no connect
    UdpStreamTestNode hostile(options);
    struct Target {
        TestNode* node;
        uint32_t address;
    };
    const Target targets[] = {{&k, Loopback72(kBoot)}, {&a, Loopback72(kPublisher)}, {&w, Loopback72(kWatcher)}};
    const auto pingAll = [&] {
        int answered = 0;
        for (const Target& target : targets)
            for (int n = 0; n < kHostileIds; ++n) {
                const ZnByteBuffer record = ClaimingRecord(hash, n, victim);
                answered += Ping(hostile, target.address, target.node->UdpPort(), record) ? 1 : 0;
            }
        return answered;
    };

    const Clock::time_point start = Clock::now();
    int pings = pingAll();
    ASSERT_GT(pings, 0) << "no node answered the hostile's pings";
    // The watcher finds the channel by a word of its name and opens it: its
    // source searches and the publisher's stores look the hash up.
    // Whether it does or not, the hostile goes on and the victim is counted.
    const auto found = node_test::FindByKeyword(w, "Lighthouse", published->hash, 8);
    EXPECT_TRUE(found) << "W:\n" << w.Output() << "\nA:\n" << a.Output();
    const auto opened = found ? w.AddFile("open " + *found) : std::nullopt;
    if (opened) {
        const std::string number = std::to_string(opened->number);
        EXPECT_TRUE(w.Command("start " + number)) << w.Output();
        EXPECT_TRUE(w.WaitForLine("file " + number + " peer list " + a.ContactId()))
            << "W:\n" << w.Output() << "\nA:\n" << a.Output();
    }
    for (auto next = kPingRound; next < kMeasured; next += kPingRound) {
        PassTime(w, start + next);
        pings += pingAll();
    }
    PassTime(w, start + kMeasured);
    const milliseconds span = Since(start);
    const double minutes = double(span.count()) / 60000.0;
    // What a host that never answered may get from one node over the span.
    const int64_t bound = CZnPeerAttemptLedger::kHostBurst + span.count() / CZnPeerAttemptLedger::kHostRefillMs;
    for (const Target& target : targets) {
        const AttemptCountingVictim::FromSender from = victim.From(target.address);
        std::printf("measure: node %s: %lld datagrams (%.0f a minute) and %lld Kad connects to the victim's %zu "
                    "ports over %lld ms, while %d hostile pings with %d ids claiming them were answered (bound %lld "
                    "connects)\n",
                    Loopback72Text(target.address & 0xFF).c_str(), static_cast<long long>(from.udpDatagrams),
                    double(from.udpDatagrams) / minutes, static_cast<long long>(from.kadStreams), kVictimPorts,
                    static_cast<long long>(span.count()), pings, kHostileIds, static_cast<long long>(bound));
        EXPECT_LE(from.kadStreams, bound) << Loopback72Text(target.address & 0xFF);
    }
    const AttemptCountingVictim::Counts atPublisher = publisherPorts.Now();
    std::printf("measure: Kad connects to the NAT'd publisher's %zu other outer ports: %lld\n", kPublisherMorePorts,
                static_cast<long long>(atPublisher.kadStreams));
    std::fflush(stdout);
    EXPECT_EQ(atPublisher.kadStreams, 0) << "a lookup tried the publisher beyond the address Kad saw";
    EXPECT_EQ(w.Stop(), 0) << w.Output();
    EXPECT_EQ(a.Stop(), 0) << a.Output();
    EXPECT_EQ(k.Stop(), 0) << k.Output();
}

} // namespace
