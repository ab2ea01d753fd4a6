// A publisher node and a watcher node as processes, each with a real player
// (ffmpeg) playing the channel from its local player server, while hostile
// clients flood the publisher one kind after another: an admitted peer floods
// cache lists, swarm messages and stream headers over TCP and then over reliable
// UDP; 64 peer connections from 16 hosts and 16 reliable-UDP streams each send
// the largest peer message less one byte before any bind; 150 Flash players
// raise their chunk size to the most and send two 4 MiB messages less one byte.
// Through every flood the publisher's resident memory stays within a bound over
// what it held before, and comes back near it once the flood is over; both
// players keep getting data; and a SIGTERM afterwards stops the publisher
// promptly. The figures (memory, the players' longest waits for data, with no
// flood too, and the stop's time) are printed on "measure:" lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostileFloods.h"
#include "NodeWatch.h"
#include "TestNode.h"
#include "core/ZnSockAddrUtils.h"
#include "core/tests/TempFolder.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"

namespace {

using namespace std::chrono_literals;
using node_test::Clock;
using node_test::Mib;
using node_test::NodeOptions;
using node_test::PlayerWatch;
using node_test::TestNode;
using std::chrono::milliseconds;

constexpr uint32_t kPublisher = 0x7F003C01; // 127.0.60.1 (the watcher is 127.0.60.2)
// The hostile hosts: 127.0.61.<n>.
constexpr uint32_t HostileHost(uint32_t n) { return 0x7F003D00u + n; }

// What a flood may add to the publisher over what it held before: the node's
// bound on received bytes waiting for the channel thread (64 MiB), the bytes the
// connections hold for incomplete messages, the socket and stream buffers, and
// the allocator's slack.
constexpr int64_t kGrowthBound = 192ll << 20;
// How near the publisher's memory comes back once a flood is over.
constexpr int64_t kAfterBound = 96ll << 20;
// What the publisher may take to hand its memory back after a flood.
constexpr auto kSettleWait = 20s;
// The longest a player may wait for data during a flood. A flood on a node that
// handled all of a peer's bytes at once kept its players waiting 18 s and more;
// this bound holds with room on a loaded machine under the sanitizers. The waits
// themselves are printed, beside the players' own longest waits with no flood.
constexpr auto kPlayerWaitBound = 10000ms;
// Bytes each admitted flooder sends of each kind.
constexpr int64_t kTcpFloodBytes = 32ll << 20;
constexpr int64_t kUdpFloodBytes = 4ll << 20;
// How long the crowds push their bytes (the node closes them sooner).
constexpr auto kCrowdPush = 5s;

class HostileRun {
public:
    HostileRun(TestNode& publisher, PlayerWatch& publisherPlayer, PlayerWatch& watcherPlayer)
        : m_node(publisher), m_players{&publisherPlayer, &watcherPlayer} {}

    // Runs `flood` (which gives back what it held when it returns) and checks the
    // publisher's memory and both players' waits through it.
    void Measure(const std::string& name, const std::function<std::string()>& flood) {
        const int64_t baseline = node_test::ResidentBytes(m_node.Pid());
        ASSERT_GT(baseline, 0);
        const Clock::time_point start = Clock::now();
        node_test::PeakSampler sampler(m_node.Pid());
        const std::string what = flood();
        const int64_t peak = sampler.Stop();
        const Clock::time_point end = Clock::now();
        // The memory comes back (a bounded wait on the figure itself).
        int64_t after = node_test::ResidentBytes(m_node.Pid());
        const Clock::time_point settleUntil = Clock::now() + kSettleWait;
        while (after - baseline > kAfterBound && Clock::now() < settleUntil) {
            // The players advance about ten times a second: their next advance paces the look.
            m_players[0]->WaitForAdvanceAfter(Clock::now(), 200ms);
            after = node_test::ResidentBytes(m_node.Pid());
        }
        // Both players got data again after the flood.
        const Clock::time_point settled = Clock::now();
        for (PlayerWatch* player : m_players)
            EXPECT_TRUE(player->WaitForAdvanceAfter(settled, 10s)) << name;
        const milliseconds waitPublisher = m_players[0]->LongestWait(start, end);
        const milliseconds waitWatcher = m_players[1]->LongestWait(start, end);
        std::printf("measure: %s (%s) in %.1f s: publisher RSS baseline %.1f MiB, peak %.1f MiB (+%.1f), "
                    "after %.1f MiB (+%.1f); longest player wait: publisher %lld ms, watcher %lld ms\n",
                    name.c_str(), what.c_str(),
                    double(std::chrono::duration_cast<milliseconds>(end - start).count()) / 1000.0, Mib(baseline),
                    Mib(peak), Mib(peak - baseline), Mib(after), Mib(after - baseline),
                    static_cast<long long>(waitPublisher.count()), static_cast<long long>(waitWatcher.count()));
        std::fflush(stdout);
        EXPECT_LE(peak - baseline, kGrowthBound) << name;
        EXPECT_LE(after - baseline, kAfterBound) << name;
        EXPECT_LE(waitPublisher, kPlayerWaitBound) << name << ": the publisher's player";
        EXPECT_LE(waitWatcher, kPlayerWaitBound) << name << ": the watcher's player";
    }

private:
    TestNode& m_node;
    PlayerWatch* m_players[2];
};

// An admitted peer floods one kind of message; one the node cuts is followed by
// a new one, until the bytes are sent.
std::string FloodAdmitted(node_test::FloodKind kind,
                          const std::function<std::unique_ptr<trx_test::ScriptedPeer>()>& bind, int64_t bytes) {
    const asftest::Bytes burst = node_test::FloodBurst(kind);
    int64_t sent = 0;
    int peers = 0;
    int refused = 0;
    while (sent < bytes && refused < 3) {
        std::unique_ptr<trx_test::ScriptedPeer> peer = bind();
        if (!peer) {
            ++refused; // the node may still hold the host's last flooder
            continue;
        }
        ++peers;
        sent += node_test::FloodPeer(*peer, burst, bytes - sent);
    }
    EXPECT_GT(peers, 0) << node_test::FloodName(kind);
    return std::to_string(sent >> 20) + " MiB by " + std::to_string(peers) + " peers";
}

constexpr node_test::FloodKind kFloodKinds[] = {node_test::FloodKind::kCacheLists, node_test::FloodKind::kSwarmMessages,
                                                node_test::FloodKind::kHeaders};

TEST(HostileNode, FloodsLeaveThePublishersMemoryBoundedItsPlayersFedAndItsStopPrompt) {
    asftest::VlcTestServer vlc;
    // Longer than the run, so that VLC does not loop while the players play.
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "hostile-node.asf", "-t 240");

    TempFolder folderA, folderB;
    TestNode a, b;
    // The sanitizers' quarantine of freed blocks kept small, so that the node's
    // memory is the program's own.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string quietQuarantine =
        "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "quarantine_size_mb=4";
    ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{"127.0.60.1", "both", {"--flash", "yes"}, {quietQuarantine}}))
        << a.Output();
    ASSERT_TRUE(b.Start(folderB.Path(), NodeOptions{"127.0.60.2", "tcp"})) << b.Output();
    ASSERT_GT(a.FlashPort(), 0) << a.Output();

    const auto fa = a.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live Hostile Publisher");
    ASSERT_TRUE(fa) << a.Output();
    ASSERT_TRUE(a.Command("start " + std::to_string(fa->number))) << a.Output();
    const auto fb = b.AddFile("open " + fa->link);
    ASSERT_TRUE(fb) << b.Output();
    ASSERT_TRUE(b.Command("start " + std::to_string(fb->number))) << b.Output();
    ASSERT_TRUE(b.WaitForLine("file " + std::to_string(fb->number) + " state STATE_RUNNING")) << b.Output();
    ASSERT_TRUE(b.Command("peers " + std::to_string(fb->number) + " " + a.PeerText())) << b.Output();
    ASSERT_TRUE(b.WaitForCount("file " + std::to_string(fb->number) + " groups ", 3)) << b.Output();

    PlayerWatch publisherPlayer(a.PlayerUrl(fa->localId));
    PlayerWatch watcherPlayer(b.PlayerUrl(fb->localId));
    ASSERT_TRUE(publisherPlayer.Start());
    ASSERT_TRUE(watcherPlayer.Start());
    ASSERT_TRUE(publisherPlayer.WaitForAdvances(10, 30s)) << publisherPlayer.Stop();
    ASSERT_TRUE(watcherPlayer.WaitForAdvances(10, 30s)) << watcherPlayer.Stop();

    const UINT128 hash = [&] {
        UINT128 h;
        EXPECT_TRUE(ParseUint128Hex(h, fa->hash)) << fa->hash;
        return h;
    }();
    const std::vector<uint8_t> udpTarget = MakeIpv4SockAddr(kPublisher, uint16_t(a.UdpPort()));
    HostileRun run(a, publisherPlayer, watcherPlayer);
    // The same figures with no flood, for comparison: three seconds of playing.
    run.Measure("no flood", [&] {
        publisherPlayer.WaitForAdvanceAfter(Clock::now() + 3s, 10s);
        return std::string("playing only");
    });
    const Clock::time_point floodsStart = Clock::now();

    for (const node_test::FloodKind kind : kFloodKinds)
        run.Measure(std::string("admitted TCP peer flooding ") + node_test::FloodName(kind), [&] {
            return FloodAdmitted(
                kind,
                [&]() -> std::unique_ptr<trx_test::ScriptedPeer> {
                    auto peer = trx_test::ScriptedPeer::Connect(HostileHost(1), kPublisher, uint16_t(a.TcpPort()));
                    return peer && trx_test::BindPeer(*peer, hash) ? std::move(peer) : nullptr;
                },
                kTcpFloodBytes);
        });
    for (const node_test::FloodKind kind : kFloodKinds)
        run.Measure(std::string("admitted reliable-UDP peer flooding ") + node_test::FloodName(kind), [&] {
            UdpStreamTestNode::Options options;
            options.ipv4 = HostileHost(2);
            options.services = {};
            UdpStreamTestNode host(options);
            return FloodAdmitted(
                kind,
                [&]() -> std::unique_ptr<trx_test::ScriptedPeer> {
                    auto peer = node_test::UdpScriptedPeer::Connect(host, udpTarget);
                    return peer && trx_test::BindPeer(*peer, hash) ? std::move(peer) : nullptr;
                },
                kUdpFloodBytes);
        });

    run.Measure("incomplete largest peer messages", [&] {
        // 64 TCP connections from 16 hosts, each the largest message less one byte.
        node_test::ConnectionCrowd crowd;
        for (uint32_t host = 0; host < 16; ++host)
            for (int i = 0; i < 4; ++i)
                if (crowd.Open(HostileHost(16 + host), kPublisher, uint16_t(a.TcpPort())))
                    crowd.Queue(crowd.Size() - 1, node_test::ScrambledFromStart(node_test::LargestMessageLessOneByte()));
        EXPECT_EQ(crowd.Size(), 64u);
        const int64_t took = crowd.Push(kCrowdPush);
        // 16 reliable-UDP streams from 4 hosts, the same message a mebibyte at a time.
        std::vector<std::unique_ptr<UdpStreamTestNode>> hosts;
        std::vector<std::unique_ptr<node_test::UdpScriptedPeer>> streams;
        for (uint32_t host = 0; host < 4; ++host) {
            UdpStreamTestNode::Options options;
            options.ipv4 = HostileHost(40 + host);
            options.services = {};
            hosts.push_back(std::make_unique<UdpStreamTestNode>(options));
            for (int i = 0; i < 4; ++i)
                if (auto stream = node_test::UdpScriptedPeer::Connect(*hosts.back(), udpTarget, 3s))
                    streams.push_back(std::move(stream));
        }
        const asftest::Bytes& message = node_test::LargestMessageLessOneByte();
        int64_t udpTook = 0;
        for (size_t at = 0; at < message.size(); at += 1 << 20) {
            const asftest::Bytes piece(message.begin() + long(at),
                                       message.begin() + long(std::min(message.size(), at + (1 << 20))));
            for (auto& stream : streams)
                if (stream->IsConnected() && stream->SendRaw(piece))
                    udpTook += int64_t(piece.size());
        }
        const size_t closed = crowd.CountClosed();
        size_t udpClosed = 0;
        for (auto& stream : streams)
            udpClosed += stream->IsConnected() ? 0 : 1;
        return std::to_string(crowd.Size()) + " TCP took " + std::to_string(took >> 20) + " MiB, " +
               std::to_string(closed) + " closed by the node; " + std::to_string(streams.size()) +
               " reliable-UDP took " + std::to_string(udpTook >> 20) + " MiB, " + std::to_string(udpClosed) +
               " closed";
    });

    run.Measure("Flash player flood", [&] {
        // 150 connections from 38 hosts.
        node_test::ConnectionCrowd crowd;
        for (uint32_t n = 0; n < 150; ++n)
            crowd.Open(HostileHost(64 + n / 4), kPublisher, uint16_t(a.FlashPort()));
        // More than the node takes (a connect that the full listen queue let time out is no matter).
        EXPECT_GT(crowd.Size(), 100u);
        const std::vector<asftest::Bytes> c2 = node_test::FlashHandshakes(crowd, 3s);
        size_t shaken = 0;
        for (size_t i = 0; i < c2.size(); ++i) {
            if (c2[i].empty())
                continue;
            ++shaken;
            const node_test::FlashFlood flood = node_test::MakeFlashFlood(c2[i]);
            crowd.Queue(i, flood.head);
            crowd.QueueFiller(i, flood.firstBody);
            crowd.Queue(i, flood.middle);
            crowd.QueueFiller(i, flood.secondBody);
        }
        const int64_t took = crowd.Push(kCrowdPush);
        return std::to_string(crowd.Size()) + " connections, " + std::to_string(shaken) + " through the handshake, " +
               std::to_string(took >> 20) + " MiB taken, " + std::to_string(crowd.CountClosed()) +
               " closed by the node";
    });

    const milliseconds longestPublisher = publisherPlayer.LongestWait(floodsStart, Clock::now());
    const milliseconds longestWatcher = watcherPlayer.LongestWait(floodsStart, Clock::now());
    std::printf("measure: longest player wait through all floods: publisher %lld ms, watcher %lld ms\n",
                static_cast<long long>(longestPublisher.count()), static_cast<long long>(longestWatcher.count()));

    // The watcher's player played through it all without an error.
    watcherPlayer.Stop();
    EXPECT_EQ(node_test::PlayerErrors(watcherPlayer.Errors()), "") << "the watcher's player reported errors";

    // The publisher stops promptly on SIGTERM, its player still connected.
    node_test::ExpectPromptStopOnSigterm(a, "publisher, after the floods,");
    publisherPlayer.Stop();
}

} // namespace
