// A young watcher (a node process) named its honest publisher A at the moment a
// hostile party floods it with candidates at hosts that never answer: records of
// made-up nodes, four hosts each, at addresses routed to a sink that drops every
// packet, so that each attempt waits out its whole connect time-out. Whatever
// the flood, the watcher reaches A within 15 s and holds A's stream within 30 s:
//
//   - no hostile party;
//   - one address binding once with 63 records naming 252 hosts;
//   - 64 addresses of one IPv6 /64 binding once each with as many records.
//
// The nodes run in a network namespace of the test's own: loopback, the 64 IPv6
// addresses, and the sink (one end of a veth pair whose other end drops what
// reaches it). The times are printed on "measure:" lines.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostileRecords.h"
#include "TestNode.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/ScriptedPeer.h"
#include "transceiver/tests/VlcTestServer.h"

namespace {

using namespace std::chrono_literals;
using node_test::After;
using node_test::NodeOptions;
using node_test::TestNode;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kWatcher = 0x7F004002; // 127.0.64.2; A is 127.0.64.1
constexpr uint32_t kHostile = 0x7F004003; // 127.0.64.3
// The hostile IPv6 addresses: fd64:64:64:64::1 to ::64.
constexpr int kSixFourHosts = 64;
// Each hostile bind: its own record and this many naming hosts at the sink.
constexpr size_t kRecordsPerBind = 63;
constexpr uint32_t kHostsPerRecord = 4;
constexpr uint16_t kSinkPort = 80;
constexpr auto kReachWithin = 15s;
constexpr auto kDataWithin = 30s;

// The test's thread in a network namespace of its own while this lives: the
// nodes it starts run there. Loopback is up with the hostile IPv6 addresses on
// it; 10.64.0.0/16 goes to a sink through a neighbour that never answers.
class PrivateNetworkHere {
public:
    PrivateNetworkHere() {
        m_original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_original < 0 || unshare(CLONE_NEWNET) != 0)
            return;
        m_entered = true;
        FILE* ip = popen("ip -batch - 2>&1", "w");
        if (!ip)
            return;
        std::string commands = "link set lo up\n";
        for (int i = 1; i <= kSixFourHosts; ++i) {
            char address[64];
            std::snprintf(address, sizeof address, "fd64:64:64:64::%x", unsigned(i));
            commands += std::string("addr add ") + address + "/128 dev lo nodad\n";
        }
        commands += "link add sinka type veth peer name sinkb\n"
                    "link set sinka up\n"
                    "link set sinkb up\n"
                    "addr add 10.63.0.1/24 dev sinka\n"
                    "neigh add 10.63.0.2 lladdr 02:00:00:00:00:02 dev sinka nud permanent\n"
                    "route add 10.64.0.0/16 via 10.63.0.2 dev sinka\n";
        std::fputs(commands.c_str(), ip);
        m_up = pclose(ip) == 0;
    }
    ~PrivateNetworkHere() {
        if (m_entered && setns(m_original, CLONE_NEWNET) != 0)
            std::abort(); // the test process must not stay in the private network
        if (m_original >= 0)
            close(m_original);
    }
    PrivateNetworkHere(const PrivateNetworkHere&) = delete;
    PrivateNetworkHere& operator=(const PrivateNetworkHere&) = delete;
    bool IsUp() const { return m_up; }

private:
    int m_original = -1;
    bool m_entered = false;
    bool m_up = false;
};

// Records of made-up nodes at sink hosts, `kHostsPerRecord` each with a TCP and
// a UDP port, the hosts from `firstHost` on (10.64.0.1 is host 0).
ZnByteBuffer SinkRecords(uint32_t firstHost) {
    ZnByteBuffer records;
    for (size_t r = 0; r < kRecordsPerBind; ++r) {
        ZnKadContactInfo record = node_test::FreshRecord();
        for (uint32_t k = 0; k < kHostsPerRecord; ++k)
            record.addresses.localIpv4.Add(0x0A400001u + firstHost + uint32_t(r) * kHostsPerRecord + k);
        record.addresses.localIpv4TcpPorts.Add(kSinkPort);
        record.addresses.localIpv4UdpPorts.Add(kSinkPort);
        node_test::AppendRecord(records, record);
    }
    return records;
}

void Ipv6Bytes(int host, uint8_t (&bytes)[16]) {
    static constexpr uint8_t kPrefix[8] = {0xFD, 0x64, 0x00, 0x64, 0x00, 0x64, 0x00, 0x64};
    std::fill(std::begin(bytes), std::end(bytes), uint8_t(0));
    std::copy(std::begin(kPrefix), std::end(kPrefix), bytes);
    bytes[15] = uint8_t(host);
}

// The port of the watcher's IPv6 peer listener on ::1, from its listener lines.
uint16_t Ipv6PeerPort(const TestNode& node) {
    for (const std::string& line : node_test::LinesFrom(node.Output(), 0))
        if (const auto rest = After(line, "peers TCP: "))
            if (const size_t at = rest->find("::1]:"); at != std::string::npos)
                return uint16_t(std::atoi(rest->c_str() + at + 5));
    return 0;
}

enum class Flood { kNone, kOneAddress, kOneSixFour };

class HostileCandidates : public ::testing::Test {
protected:
    void Run(Flood flood, const std::string& name) {
        ASSERT_TRUE(network.IsUp()) << "cannot make the private network";
        asftest::VlcTestServer vlc;
        START_VLC_MMSH_FOR_OR_SKIP(vlc, "hostile-candidates.asf", "-t 180");

        std::vector<std::string> watcherSwitches = node_test::FromPeersOnly();
        for (const std::string& setting :
             {std::string("Enabled=yes"), std::string("ListenAddress=::1"), std::string("MinPort=47100"),
              std::string("MaxPort=47199"), std::string("DelaySeconds=0")}) {
            watcherSwitches.push_back("--setting");
            watcherSwitches.push_back("Settings\\NetListeners\\TcpOverIpv6\\RadadAvored\\" + setting);
        }
        watcherSwitches.insert(watcherSwitches.end(), {"--trace", "yes"});
        ASSERT_TRUE(a.Start(folderA.Path(), NodeOptions{"127.0.64.1", "both"})) << a.Output();
        ASSERT_TRUE(w.Start(folderW.Path(), NodeOptions{"127.0.64.2", "both", watcherSwitches})) << w.Output();
        const auto fa = a.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live " + name +
                                  " Publisher");
        ASSERT_TRUE(fa) << a.Output();
        ASSERT_TRUE(a.Command("start " + std::to_string(fa->number))) << a.Output();
        ASSERT_TRUE(a.WaitForCount("file " + std::to_string(fa->number) + " groups ", 3)) << a.Output();
        const auto fw = w.AddFile("open " + fa->link);
        ASSERT_TRUE(fw) << w.Output();
        const std::string file = std::to_string(fw->number);
        ASSERT_TRUE(w.Command("start " + file)) << w.Output();
        ASSERT_TRUE(w.WaitForLine("file " + file + " state STATE_RUNNING")) << w.Output();
        UINT128 hash;
        ASSERT_TRUE(ParseUint128Hex(hash, fa->hash));

        // The flood, each bind held open; then A is named, as Kad's search names it.
        std::vector<std::unique_ptr<trx_test::ScriptedPeer>> held;
        int admitted = 0;
        if (flood == Flood::kOneAddress) {
            CZnParamMessage message;
            held.push_back(node_test::BindHostile(kHostile, kWatcher, w, hash, SinkRecords(0), message));
            ASSERT_TRUE(held.back());
            ++admitted;
        } else if (flood == Flood::kOneSixFour) {
            const uint16_t port = Ipv6PeerPort(w);
            ASSERT_NE(port, 0) << w.Output();
            uint8_t watcher[16] = {};
            watcher[15] = 1; // ::1
            for (int i = 1; i <= kSixFourHosts; ++i) {
                uint8_t from[16];
                Ipv6Bytes(i, from);
                auto peer = trx_test::ScriptedPeer::ConnectIpv6(from, watcher, port);
                ASSERT_TRUE(peer) << "no connection from the /64 to port " << port << ": " << std::strerror(errno)
                                  << "\n" << w.Output();
                ZnKadContactInfo own = node_test::FreshRecord();
                UINT128 address;
                ASSERT_TRUE(ParseUint128Hex(address, "FD640064006400640000000000000000"));
                own.addresses.localIpv6.Add(UINT128(address.GetHigh64(), uint64_t(i)));
                own.addresses.localIpv6TcpPorts.Add(9);
                ZnByteBuffer records;
                node_test::AppendRecord(records, own);
                const ZnByteBuffer more = SinkRecords(uint32_t(i - 1) * kRecordsPerBind * kHostsPerRecord);
                records.WriteBytes(more.GetReadPointer(), more.GetUnreadCount());
                uint32_t code = 1;
                if (trx_test::BindPeer(*peer, hash, &code, records)) {
                    ++admitted;
                    held.push_back(std::move(peer));
                }
            }
            ASSERT_GT(admitted, 0) << w.Output();
        }
        const Clock::time_point named = Clock::now();
        ASSERT_TRUE(w.Command("peers " + file + " " + a.PeerText())) << w.Output();

        // A is reached once a servent to it connects; the stream is held once the
        // watcher has a group of it.
        const std::string traced = "file " + file + " trace peer " + a.ContactId().substr(0, 8) + " A ";
        const auto reachedLine = w.WaitFor(
            [&](const std::string& line) {
                return line.rfind(traced, 0) == 0 &&
                       (line.find("negotiating") != std::string::npos || line.find("streaming") != std::string::npos);
            },
            std::chrono::duration_cast<milliseconds>(kDataWithin));
        const auto reached = std::chrono::duration_cast<milliseconds>(Clock::now() - named);
        const bool data = w.WaitForCount("file " + file + " groups ", 1,
                                         std::chrono::duration_cast<milliseconds>(
                                             kDataWithin - std::min<Clock::duration>(Clock::now() - named, kDataWithin)));
        const auto got = std::chrono::duration_cast<milliseconds>(Clock::now() - named);
        std::printf("measure: %s (%d hostile binds admitted): A %s after %.1f s, stream data %s after %.1f s\n",
                    name.c_str(), admitted, reachedLine ? "reached" : "not reached", double(reached.count()) / 1000.0,
                    data ? "held" : "not held", double(got.count()) / 1000.0);
        std::fflush(stdout);
        EXPECT_TRUE(reachedLine) << "the watcher did not reach A\n" << w.Output();
        EXPECT_LE(reached, kReachWithin);
        EXPECT_TRUE(data) << "the watcher held none of A's stream in " << got.count() << " ms";
        EXPECT_EQ(w.Stop(), 0) << w.Output();
    }

    // First in, last out: the nodes live in the private network.
    PrivateNetworkHere network;
    TempFolder folderA, folderW;
    TestNode a, w;
};

TEST_F(HostileCandidates, NoHostilePartyTheWatcherReachesItsPublisherAtOnce) {
    Run(Flood::kNone, "No-Flood");
}

TEST_F(HostileCandidates, OneAddressNamingHundredsOfHostsDoesNotHoldOffThePublisher) {
    Run(Flood::kOneAddress, "One-Address");
}

TEST_F(HostileCandidates, SixtyFourAddressesOfOneSixFourDoNotHoldOffThePublisher) {
    Run(Flood::kOneSixFour, "One-SixFour");
}

} // namespace
