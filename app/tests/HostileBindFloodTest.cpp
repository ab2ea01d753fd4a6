// A swarm of four node processes (a publisher and three watchers) on one
// channel, with a real player (ffmpeg) at the last watcher, while a hostile party
// on eight loopback addresses binds to that watcher over and over, each bind
// under a new contact id, and holds every peer place it gets. The watcher keeps
// the peers that serve it: it gives up at most a bounded share of them to the
// newcomers, its player keeps getting data, and a SIGTERM afterwards still stops
// it within the program's bound. The figures (the watcher's serving peers, its
// player's longest wait and the stop's time) are printed on "measure:" lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NodeWatch.h"
#include "TestNode.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/tests/TempFolder.h"
#include "transceiver/ZnFtPeerEviction.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/ScriptedPeer.h"
#include "transceiver/tests/VlcTestServer.h"

namespace {

using namespace std::chrono_literals;
using node_test::After;
using node_test::Clock;
using node_test::NodeOptions;
using node_test::PlayerWatch;
using node_test::TestNode;
using std::chrono::milliseconds;

// The swarm: 127.0.62.1 publishes, .2 to .4 watch (.4 is the one flooded).
constexpr uint32_t kWatcher = 0x7F003E04;
// The hostile party's addresses: 127.0.63.1 to 127.0.63.8.
constexpr int kHostileHosts = 8;
constexpr uint32_t HostileHost(int n) { return 0x7F003F01u + uint32_t(n); }
// Each hostile address binds once per round, a round every 50 ms.
constexpr auto kRound = 50ms;
// Shorter than the minute over which the watcher's share of serving peers counts.
constexpr auto kFlood = 30s;
// The longest the watcher's player may wait for data during the flood (room for
// a loaded machine under the sanitizers).
constexpr auto kPlayerWaitBound = 10000ms;

// One peer servent of a file as the node's "peerstats" lines tell it.
struct PeerLine {
    std::string remote; // "ip:port", or "-"
    bool streaming = false;
    long got = 0;
    long served = 0;
    bool Hostile() const { return remote.rfind("127.0.63.", 0) == 0; }
    bool Serving() const { return streaming && (got > 0 || served > 0); }
};

std::vector<PeerLine> PeerLines(TestNode& node, int file) {
    std::vector<std::string> answer;
    EXPECT_TRUE(node.Command("peerstats " + std::to_string(file), &answer)) << node.Output();
    std::vector<PeerLine> peers;
    const std::string prefix = "peerstats " + std::to_string(file) + " ";
    for (const std::string& line : answer) {
        const auto rest = After(line, prefix);
        if (!rest)
            continue;
        char cls[64] = {}, state[64] = {}, transport[8] = {}, remote[64] = {};
        long got = 0, served = 0;
        int type = 0, code = 0;
        long requests = 0;
        if (std::sscanf(rest->c_str(), "%63s %63s %7s %63s error %d/%d requests %ld got %ld served %ld", cls, state,
                        transport, remote, &type, &code, &requests, &got, &served) < 9)
            continue;
        PeerLine peer;
        peer.remote = remote;
        peer.streaming = std::string(transport) != "-";
        peer.got = got;
        peer.served = served;
        peers.push_back(peer);
    }
    return peers;
}

// The file's peer servents per honest host (the hostile ones left out): how many,
// and whether groups went over any of them either way.
struct HostShare {
    int servents = 0;
    bool serving = false;
};
std::map<std::string, HostShare> HonestHosts(TestNode& node, int file, int* hostile = nullptr) {
    std::map<std::string, HostShare> hosts;
    int hostileCount = 0;
    for (const PeerLine& peer : PeerLines(node, file)) {
        if (peer.Hostile()) {
            ++hostileCount;
            continue;
        }
        HostShare& share = hosts[peer.remote.substr(0, peer.remote.find(':'))];
        ++share.servents;
        share.serving = share.serving || peer.Serving();
    }
    if (hostile)
        *hostile = hostileCount;
    return hosts;
}

int CountServents(const std::map<std::string, HostShare>& hosts, bool servingOnly) {
    int count = 0;
    for (const auto& [host, share] : hosts)
        count += !servingOnly || share.serving ? share.servents : 0;
    return count;
}

// The contact record a hostile bind carries: a new id each time, naming its own
// address with a port nothing listens on.
ZnByteBuffer HostileRecord(uint32_t host) {
    ZnKadContactInfo record;
    record.contactId = GenerateRandomUint128();
    record.age = 1;
    record.timeToLive = 600;
    record.addresses.localIpv4.Add(host);
    record.addresses.localIpv4TcpPorts.Add(9);
    CZnParamMessage message;
    ZnKadContactInfo::AddParameters(record, message, true, true);
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(message, bytes);
    return bytes;
}

TEST(HostileBindFlood, AWatcherKeepsItsServingPeersAndItsPlayerFedAndStopsPromptly) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "hostile-bind-flood.asf", "-t 240");

    TempFolder folders[4];
    TestNode nodes[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(nodes[i].Start(folders[i].Path(), NodeOptions{"127.0.62." + std::to_string(i + 1), "tcp"}))
            << nodes[i].Output();
    TestNode& a = nodes[0];
    TestNode& w = nodes[3];
    const auto fa = a.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live Bind Flood");
    ASSERT_TRUE(fa) << a.Output();
    ASSERT_TRUE(a.Command("start " + std::to_string(fa->number))) << a.Output();
    // The watcher joins through the publisher, the other two through the watcher,
    // so that groups go between the watcher and every other node.
    auto join = [&](TestNode& node, const std::string& peer) -> std::optional<TestNode::Added> {
        auto f = node.AddFile("open " + fa->link);
        if (!f || !node.Command("start " + std::to_string(f->number)) ||
            !node.WaitForLine("file " + std::to_string(f->number) + " state STATE_RUNNING") ||
            !node.Command("peers " + std::to_string(f->number) + " " + peer) ||
            !node.WaitForCount("file " + std::to_string(f->number) + " groups ", 3))
            return std::nullopt;
        return f;
    };
    const auto fw = join(w, a.PeerText());
    ASSERT_TRUE(fw) << w.Output();
    for (int i = 1; i < 3; ++i)
        ASSERT_TRUE(join(nodes[i], w.PeerText())) << nodes[i].Output();
    const std::string file = std::to_string(fw->number);

    PlayerWatch player(w.PlayerUrl(fw->localId));
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.WaitForAdvances(10, 30s)) << player.Stop();
    // The watcher exchanges groups with every other node (a bounded wait).
    std::map<std::string, HostShare> before;
    for (const Clock::time_point until = Clock::now() + 60s; Clock::now() < until;) {
        before = HonestHosts(w, fw->number);
        if (before.size() == 3 && std::all_of(before.begin(), before.end(), [](const auto& h) { return h.second.serving; }))
            break;
        player.WaitForAdvanceAfter(Clock::now() + 500ms, 5s);
    }
    const int servingBefore = CountServents(before, true);
    ASSERT_GT(servingBefore, 3) << w.Output();

    // The flood: every hostile address binds once a round under a new id, and holds
    // what it is given, until the time is up.
    UINT128 hash;
    ASSERT_TRUE(ParseUint128Hex(hash, fa->hash));
    std::vector<std::unique_ptr<trx_test::ScriptedPeer>> held;
    const Clock::time_point floodStart = Clock::now();
    int binds = 0;
    for (Clock::time_point round = floodStart; Clock::now() - floodStart < kFlood; round += kRound) {
        for (int host = 0; host < kHostileHosts; ++host) {
            auto peer = trx_test::ScriptedPeer::Connect(HostileHost(host), kWatcher, uint16_t(w.TcpPort()));
            ++binds;
            if (peer && trx_test::BindPeer(*peer, hash, nullptr, HostileRecord(HostileHost(host))))
                held.push_back(std::move(peer));
        }
        std::this_thread::sleep_until(round + kRound); // the flood's pace
    }
    const Clock::time_point floodEnd = Clock::now();
    int hostile = 0;
    const std::map<std::string, HostShare> during = HonestHosts(w, fw->number, &hostile);
    // Then the hostile party lets go of every place it holds at once.
    held.clear();
    player.WaitForAdvanceAfter(Clock::now() + 3s, 10s);
    const std::map<std::string, HostShare> after = HonestHosts(w, fw->number);

    // What the serving nodes lost of their servents: at most the share the watcher
    // gives up in a minute (the flood is shorter), counted over every honest servent.
    int lost = 0;
    for (const auto& [host, share] : before)
        if (share.serving)
            lost += std::max(0, share.servents - (during.count(host) ? during.at(host).servents : 0));
    const int honestBefore = CountServents(before, false);
    const int allowed = std::max(1, (honestBefore + 6) * kServingEvictionPercent / 100);
    const milliseconds longest = player.LongestWait(floodStart, floodEnd);
    std::printf("measure: bind flood of %d binds in %.1f s: the watcher held %d hostile peers; its honest peers "
                "%d (%d of serving nodes) before, %d (%d) at the flood's end, %d (%d) after it; serving nodes' "
                "servents lost %d (allowed %d); player's longest wait %lld ms\n",
                binds, double(std::chrono::duration_cast<milliseconds>(floodEnd - floodStart).count()) / 1000.0,
                hostile, honestBefore, servingBefore, CountServents(during, false), CountServents(during, true),
                CountServents(after, false), CountServents(after, true), lost, allowed,
                static_cast<long long>(longest.count()));
    std::fflush(stdout);
    EXPECT_GT(hostile, 0) << "the flood never got a place";
    EXPECT_LE(lost, allowed);
    EXPECT_LE(longest, kPlayerWaitBound);
    EXPECT_TRUE(player.WaitForAdvanceAfter(Clock::now(), 10s));

    // The watcher stops promptly on SIGTERM, its player still connected.
    node_test::ExpectPromptStopOnSigterm(w, "watcher, after the bind flood,");
    player.Stop();
}

} // namespace
