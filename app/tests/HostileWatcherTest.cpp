// A watcher node as a process, and one hostile party on another loopback address
// that speaks the peer protocol: everything it sends names a third party (a
// victim that listens on TCP and UDP ports and never answers), each record under
// a fresh contact id. It binds to the watcher with extra records, answers the
// watcher's source list request and then sends source lists nobody asked for;
// and, named to the watcher as a peer, it refuses each bind for want of room with
// a refusal full of records. Whatever it sends, the watcher makes only a few
// connection attempts to the victim: four at first and one more every 20 s, over
// all the victim's ports and both transports. The attempts the victim counted
// are printed on a "measure:" line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AttemptCountingVictim.h"
#include "HostileRecords.h"
#include "TestNode.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/tests/TempFolder.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/tests/ScriptedPeer.h"

namespace {

using namespace std::chrono_literals;
using node_test::AttemptCountingVictim;
using node_test::NodeOptions;
using node_test::TestNode;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kVictim = 0x7F004201;  // 127.0.66.1
constexpr uint32_t kWatcher = 0x7F004202; // 127.0.66.2
constexpr uint32_t kHostile = 0x7F004203; // 127.0.66.3
constexpr size_t kVictimPorts = 16;
// How long the hostile party keeps at it.
constexpr auto kWindow = 30s;
// What the watcher guarantees for a host that never answered it: four attempts
// at first, one more every 20 s.
constexpr int64_t kFirstAttempts = 4;
constexpr auto kAttemptEvery = 20s;

ZnByteBuffer VictimRecords(const AttemptCountingVictim& victim, size_t count, bool mapped = false) {
    return node_test::VictimRecords(kVictim, victim, count, mapped);
}

ZnByteBuffer OwnThen(uint16_t port, const ZnByteBuffer& more) { return node_test::OwnThen(kHostile, port, more); }

ZnByteBuffer SourceList(const AttemptCountingVictim& victim) { return VictimRecords(victim, 60); }

std::unique_ptr<trx_test::ScriptedPeer> BindHostile(const TestNode& watcher, const UINT128& hash,
                                                    const ZnByteBuffer& records, CZnParamMessage& message) {
    return node_test::BindHostile(kHostile, kWatcher, watcher, hash, records, message);
}

// A watcher node with a channel open and running.
class Watching : public ::testing::Test {
protected:
    // The channel `hashText`, named `name`, on a watcher at `address`.
    void StartWatching(const std::string& address, const std::string& hashText, const std::string& name) {
        ASSERT_TRUE(ParseUint128Hex(hash, hashText));
        ASSERT_TRUE(watcher.Start(folder.Path(), NodeOptions{address, "both"})) << watcher.Output();
        const auto file = watcher.AddFile("open " + hashText + " " + name + " Nobody");
        ASSERT_TRUE(file) << watcher.Output();
        number = std::to_string(file->number);
        ASSERT_TRUE(watcher.Command("start " + number)) << watcher.Output();
        ASSERT_TRUE(watcher.WaitForLine("file " + number + " state STATE_RUNNING")) << watcher.Output();
    }

    TempFolder folder;
    TestNode watcher;
    UINT128 hash;
    std::string number;
};

// The victim, up, and the watcher at 127.0.66.2.
class HostileWatcher : public Watching {
protected:
    void StartWatching(const std::string& hashText, const std::string& name) {
        ASSERT_TRUE(victim.IsUp());
        victimUp = Clock::now();
        Watching::StartWatching("127.0.66.2", hashText, name);
    }

    AttemptCountingVictim victim{kVictim, kVictimPorts};
    Clock::time_point victimUp;
};

TEST_F(HostileWatcher, RecordsNamingAThirdPartyGetItOnlyAFewAttemptsAMinute) {
    ASSERT_NO_FATAL_FAILURE(StartWatching("5EED0A7A0C0FFEE05EED0A7A0C0FFEE0", "Hostile-Records"));

    // Named to the watcher as a peer, the hostile party refuses every bind.
    trx_test::PeerListener refuser(kHostile);
    ASSERT_NE(refuser.Port(), 0);
    const auto nameRefuser = [&] {
        return watcher.Command("peers " + number + " 127.0.66.3:" + std::to_string(refuser.Port()) + ":0:" +
                               GenerateRandomUint128().FormatAnsi());
    };
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(nameRefuser()) << watcher.Output();

    // Bound to the watcher, with 59 records beside its own; its source list
    // request answered, and more lists that nobody asked for.
    CZnParamMessage message;
    const std::unique_ptr<trx_test::ScriptedPeer> bound = BindHostile(watcher, hash, VictimRecords(victim, 59), message);
    ASSERT_TRUE(bound);
    for (int i = 0; i < 20; ++i) {
        BuildListSourceResponse(message, SourceList(victim));
        ASSERT_TRUE(bound->Send(message));
    }

    // Every bind the watcher makes to the refuser is refused with 59 records;
    // every 5 s the refuser is named again under a new id.
    int refusals = 0;
    Clock::time_point named = Clock::now();
    while (Clock::now() - start < kWindow) {
        if (Clock::now() - named >= 5s) {
            ASSERT_TRUE(nameRefuser()) << watcher.Output();
            named = Clock::now();
        }
        std::unique_ptr<trx_test::ScriptedPeer> binding = refuser.Accept(200ms);
        if (!binding || !binding->ReadType(P2P_BIND_REQUEST, message, 5s))
            continue;
        BuildP2pResult(message, P2P_BIND_RESPONSE, P2P_RESULT_NO_ROOM);
        message.SetParamBinaryFromBuffer(PARAM_CONTACT, OwnThen(refuser.Port(), VictimRecords(victim, 59)));
        if (binding->Send(message))
            ++refusals;
    }
    const AttemptCountingVictim::Counts counts = victim.Now();
    const auto span = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - victimUp);
    std::printf("measure: hostile records over %lld s (%d refusals, a bind with 59 records, 20 source lists of 60): "
                "victim saw %lld TCP connects, %lld reliable-UDP streams (%lld datagrams): %.1f attempts a minute\n",
                static_cast<long long>(span.count()), refusals, static_cast<long long>(counts.tcpConnects),
                static_cast<long long>(counts.udpStreams), static_cast<long long>(counts.udpDatagrams),
                double(counts.Attempts()) * 60.0 / double(std::max<int64_t>(span.count(), 1)));
    std::fflush(stdout);
    EXPECT_GT(refusals, 0) << "the watcher never bound to the refuser";
    EXPECT_LE(counts.Attempts(), kFirstAttempts + span / kAttemptEvery) << watcher.Output();
    EXPECT_EQ(watcher.Stop(), 0) << watcher.Output();
}

} // namespace

namespace {

// A dual-stack watcher reaches V through ::ffff:V: records that name the victim
// in both forms get it no more attempts than records naming it one way.
TEST_F(HostileWatcher, RecordsNamingAThirdPartyAsAMappedAddressGetItNoMoreAttempts) {
    ASSERT_NO_FATAL_FAILURE(StartWatching("5EED0A7A0C0FFEE05EED0A7A0C0FFEE1", "Mapped-Records"));

    CZnParamMessage message;
    const std::unique_ptr<trx_test::ScriptedPeer> bound =
        BindHostile(watcher, hash, VictimRecords(victim, 59, true), message);
    ASSERT_TRUE(bound);
    const Clock::time_point start = Clock::now();
    int lists = 0;
    while (Clock::now() - start < kWindow) {
        BuildListSourceResponse(message, VictimRecords(victim, 60, true));
        if (bound->Send(message))
            ++lists;
        bound->ReadType(P2P_LIST_SOURCE_REQUEST, message, 5s); // a bounded pause between lists
    }
    const AttemptCountingVictim::Counts counts = victim.Now();
    const auto span = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - victimUp);
    std::printf("measure: records naming the victim as V and as ::ffff:V over %lld s (%d source lists of 60): "
                "victim saw %lld TCP connects, %lld reliable-UDP streams\n",
                static_cast<long long>(span.count()), lists, static_cast<long long>(counts.tcpConnects),
                static_cast<long long>(counts.udpStreams));
    std::fflush(stdout);
    EXPECT_GT(counts.Attempts(), 0) << "the watcher tried none of the records";
    EXPECT_LE(counts.Attempts(), kFirstAttempts + span / kAttemptEvery) << watcher.Output();
    EXPECT_EQ(watcher.Stop(), 0) << watcher.Output();
}

} // namespace

namespace {

// A peer P that never connects to the watcher, named to it every 20 s by an
// honest peer, while a hostile peer names port after port of P's host where
// nothing listens: the watcher still reaches P. The watcher takes one source
// list per connection, so each names its records anew on a new connection every
// round, in its bind and in its answer to the watcher's request. The time it
// took to reach P is printed on a "measure:" line.
constexpr uint32_t kNamedHost = 0x7F004301;     // 127.0.67.1: P, and the ports the hostile party names
constexpr uint32_t kNamersWatcher = 0x7F004302; // 127.0.67.2
constexpr uint32_t kNamingHostile = 0x7F004303; // 127.0.67.3
constexpr uint32_t kHonestNamer = 0x7F004304;   // 127.0.67.4
// What the hostile party names on each connection: more ports of P's host than
// the host's table of ports only others named holds.
constexpr size_t kRecordsPerList = 16;
constexpr size_t kPortsPerRecord = 8;
constexpr auto kNamedEvery = 20s;
// The watcher reaches P on the second round (21 s) on an idle machine, by the
// fifth (81 s) on two busy cores under the sanitizers; without a share of the
// host's ports and budget per namer it did not in 160 s.
constexpr auto kReachWithin = 240s;

// A record of a node with a fresh id at `address` (host order) on these TCP ports.
ZnKadContactInfo TcpRecord(uint32_t address, const std::vector<uint16_t>& ports) {
    ZnKadContactInfo record = node_test::FreshRecord();
    record.addresses.localIpv4.Add(address);
    for (const uint16_t port : ports)
        record.addresses.localIpv4TcpPorts.Add(port);
    return record;
}

class HostileWatcherNamers : public Watching {};

TEST_F(HostileWatcherNamers, PortsOnePeerNamesOnAHostHoldOffNoPortAnotherPeerNamesThere) {
    trx_test::PeerListener p(kNamedHost);
    ASSERT_NE(p.Port(), 0);
    ASSERT_NO_FATAL_FAILURE(StartWatching("127.0.67.2", "5EED0A7A0C0FFEE05EED0A7A0C0FFEE2", "Named-Elsewhere"));

    // Fresh ports of P's host, never P's own, in records of made-up nodes.
    uint16_t nextPort = 20000;
    const auto hostileList = [&] {
        ZnByteBuffer records;
        for (size_t r = 0; r < kRecordsPerList; ++r) {
            std::vector<uint16_t> ports;
            while (ports.size() < kPortsPerRecord)
                if (const uint16_t port = nextPort++; port != p.Port())
                    ports.push_back(port);
            node_test::AppendRecord(records, TcpRecord(kNamedHost, ports));
        }
        return records;
    };
    // P's record, the same node each time.
    ZnByteBuffer pList;
    node_test::AppendRecord(pList, TcpRecord(kNamedHost, {p.Port()}));
    // `records` named by a new connection from `from`, in its bind and its answer
    // to the watcher's source list request; null with a failure added.
    const auto name = [&](uint32_t from, const ZnByteBuffer& records) {
        CZnParamMessage message;
        std::unique_ptr<trx_test::ScriptedPeer> bound = node_test::BindHostile(from, kNamersWatcher, watcher, hash, records, message);
        if (!bound)
            return bound;
        BuildListSourceResponse(message, records);
        if (!bound->Send(message)) {
            ADD_FAILURE() << "the watcher closed the connection from " << std::hex << from;
            bound.reset();
        }
        return bound;
    };

    const Clock::time_point start = Clock::now();
    std::unique_ptr<trx_test::ScriptedPeer> reached;
    // Each round the hostile party names more ports and then the honest peer
    // names P; the wait for P's connection is the pause between rounds.
    while (!reached && Clock::now() - start < kReachWithin) {
        const std::unique_ptr<trx_test::ScriptedPeer> hostile = name(kNamingHostile, hostileList());
        ASSERT_TRUE(hostile);
        const std::unique_ptr<trx_test::ScriptedPeer> honest = name(kHonestNamer, pList);
        ASSERT_TRUE(honest);
        reached = p.Accept(kNamedEvery);
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
    std::printf("measure: P named every 20 s by one peer while another named %u ports on its host: %s after %lld s\n",
                unsigned(nextPort - 20000), reached ? "reached" : "not reached", static_cast<long long>(took.count()));
    std::fflush(stdout);
    EXPECT_TRUE(reached) << "the watcher never connected to P in " << took.count() << " s\n" << watcher.Output();
    EXPECT_EQ(watcher.Stop(), 0) << watcher.Output();
}

} // namespace
