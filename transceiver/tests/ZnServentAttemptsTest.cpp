// Attempt lists from media URLs and from peers' address lists.
#include "transceiver/ZnServentAttempts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row gives just port and method; the family hint and the address are checked apart from the
// table.
struct Expected {
    int32_t port;
    int32_t method;
};

// Writes the whole list as port/method pairs, the method as its number, so that a failed check on
// one entry also shows the order of the others.
std::string Describe(const ZnServentAttemptList& attempts)
{
    std::string out;
    for (const ZnServentAddress& a : attempts)
        out += std::to_string(a.port) + "/" + std::to_string(a.method) + " ";
    return out;
}

constexpr int32_t MMS = ATTEMPT_METHOD_MMS, RTSP = ATTEMPT_METHOD_RTSP, MMSH = ATTEMPT_METHOD_MMSH,
                  GET = ATTEMPT_METHOD_HTTP_GET, TCP = ATTEMPT_METHOD_SHARE_TCP, UDP = ATTEMPT_METHOD_SHARE_UDP;

TEST(ServentAttempts, MediaUrlTable)
{
    // Without a port in the URL each method gets its own: 554 for RTSP, 1755 for MMS, 80 for MMSH
    // and GET. A given port goes to all four methods, but rtsp with 554 and mms with 1755 leave a
    // single attempt. The order varies: 8080 and 80 put MMSH and GET first, 5540 begins with RTSP,
    // and the loopback rows run MMSH, MMS, GET, RTSP. For http, a path ending in .html or .mp3
    // puts GET before MMSH; the query does not count, so show.ASF?x=a.html stays MMSH first.
    const struct {
        const char16_t* url;
        std::vector<Expected> attempts;
    } cases[] = {
        {u"mms://media.example/live", {{554, RTSP}, {1755, MMS}, {80, MMSH}, {80, GET}}},
        {u"MMS://media.example:8080/live", {{8080, MMSH}, {8080, GET}, {8080, RTSP}, {8080, MMS}}},
        {u"mmst://media.example:80/live", {{80, MMSH}, {80, GET}, {80, RTSP}, {80, MMS}}},
        {u"rtsp://media.example:554/live", {{554, RTSP}}},
        {u"rtspt://media.example/live", {{554, RTSP}, {1755, MMS}, {80, MMSH}, {80, GET}}},
        {u"mms://media.example:1755/live", {{1755, MMS}}},
        {u"rtsp://media.example:5540/live", {{5540, RTSP}, {5540, MMS}, {5540, MMSH}, {5540, GET}}},
        {u"mms://127.0.0.1:18080/live", {{18080, MMSH}, {18080, MMS}, {18080, GET}, {18080, RTSP}}},
        {u"mms://user:pw@[::1]:9000/live", {{9000, MMSH}, {9000, MMS}, {9000, GET}, {9000, RTSP}}},
        {u"http://media.example/page.html", {{80, GET}, {80, MMSH}}},
        {u"http://media.example:81/show.ASF?x=a.html", {{81, MMSH}, {81, GET}}},
        {u"http://media.example/live", {{80, MMSH}, {80, GET}}},
        {u"http://media.example", {{80, MMSH}, {80, GET}}},
        {u"http://media.example\\dir\\clip.mp3", {{80, GET}, {80, MMSH}}},
        {u"http://media.example/a.wmv", {{80, MMSH}, {80, GET}}},
    };
    for (const auto& c : cases) {
        ZnServentAttemptList attempts(9); // emptied by the build
        // The message copies the first 20 characters of the URL, so a row needs at least that
        // many; the shortest one, the bare http host, has exactly 20.
        ASSERT_TRUE(BuildMediaServerAttempts(c.url, attempts)) << std::string(c.url, c.url + 20);
        // Ends the test on a length mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(attempts.size(), c.attempts.size()) << Describe(attempts);
        for (size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].port, c.attempts[i].port) << Describe(attempts);
            EXPECT_EQ(attempts[i].method, c.attempts[i].method) << Describe(attempts);
            EXPECT_EQ(attempts[i].familyHint, 0);
        }
    }
    ZnServentAttemptList attempts;
    // The brackets belong to the URL syntax and not to the address, so [::1] has to be stored
    // without them.
    ASSERT_TRUE(BuildMediaServerAttempts(u"mms://[::1]:9000/live", attempts));
    EXPECT_EQ(attempts[0].address.GetString(), u"::1");
}

TEST(ServentAttempts, UnusableUrlsBuildNothing)
{
    // The rows cover an empty string, schemes that are not taken, a missing scheme, a missing
    // host, ports 0 and 65536 on either side of the valid range, a port with a letter or seven
    // digits, and a bracketed address that is unclosed or followed by a stray character.
    for (const char16_t* url : {u"", u"mmsu://media.example/live", u"rtspu://media.example/live",
                                u"ftp://media.example/x", u"media.example/live", u"mms:///live",
                                u"mms://media.example:0/live", u"mms://media.example:65536/live",
                                u"mms://media.example:80x/live", u"mms://[::1/live", u"mms://[::1]x/live",
                                u"mms://media.example:1234567/live"}) {
        // Starts with three entries, so the check for an empty list proves that a failed build
        // clears what was there before.
        ZnServentAttemptList attempts(3);
        EXPECT_FALSE(BuildMediaServerAttempts(url, attempts)) << std::u16string(url).size();
        EXPECT_TRUE(attempts.empty());
    }
}

TEST(ServentAttempts, EqualAttemptsAreStoredOnceAndTheListIsCapped)
{
    ZnServentAttemptList attempts;
    // The result is the index of the entry in the list: a new address gets the next index, and an
    // equal one gets the index it already has without growing the list.
    EXPECT_EQ(AddServentAttempt(attempts, ZnServentAddress(1, 10, TCP)), 0);
    EXPECT_EQ(AddServentAttempt(attempts, ZnServentAddress(2, 10, TCP)), 1);
    EXPECT_EQ(AddServentAttempt(attempts, ZnServentAddress(1, 10, TCP)), 0);
    EXPECT_EQ(attempts.size(), 2u);
    // Addresses 1 and 2 are stored already, so counting from 3 adds a new entry on each turn; a
    // repeated address would not bring the loop nearer to its end.
    for (uint32_t i = 3; attempts.size() < kMaxServentAttempts; ++i)
        AddServentAttempt(attempts, ZnServentAddress(i, 10, TCP));
    // A full list refuses a new entry with -1, yet still finds an equal one, so the search for
    // duplicates has to come before the check of the cap.
    EXPECT_EQ(AddServentAttempt(attempts, ZnServentAddress(999, 10, TCP)), -1);
    EXPECT_EQ(AddServentAttempt(attempts, ZnServentAddress(1, 10, TCP)), 0);
    EXPECT_EQ(attempts.size(), kMaxServentAttempts);
}

// A peer record: local, outer addresses and their ports.
struct PeerRecord {
    // The rows below fill these lists by position: local IPv4, outer IPv4, local TCP, local UDP,
    // outer UDP, then IPv6 and its TCP ports. Rows that stop after five lists leave the IPv6 ones
    // empty, so a new field must go at the end.
    std::vector<uint32_t> localV4, outerV4;
    std::vector<uint16_t> localTcp, localUdp, outerUdp;
    std::vector<UINT128> localV6;
    std::vector<uint16_t> localV6Tcp;
};

template <class T>
ZnArray<T> Array(const std::vector<T>& values)
{
    ZnArray<T> out;
    for (const T& v : values)
        out.Add(v);
    return out;
}

// Puts the IPv4 address in the low 32 bits below FFFF, with the upper half zero: 0x0a000002
// becomes ::ffff:10.0.0.2.
UINT128 Mapped(uint32_t ipv4) { return UINT128(0, 0x0000FFFF00000000ull | ipv4); }

ZnKadContactAddresses Addresses(const PeerRecord& r)
{
    ZnKadContactAddresses a;
    a.localIpv4 = Array(r.localV4);
    a.outerIpv4 = Array(r.outerV4);
    a.localIpv4TcpPorts = Array(r.localTcp);
    a.localIpv4UdpPorts = Array(r.localUdp);
    a.outerIpv4UdpPorts = Array(r.outerUdp);
    a.localIpv6 = Array(r.localV6);
    a.localIpv6TcpPorts = Array(r.localV6Tcp);
    return a;
}

TEST(ServentAttempts, PeerAddressListTable)
{
    constexpr uint32_t kOwnOuter = 0x50000001, kLanA = 0x0a000002, kLanB = 0x0a000003, kPublic = 0x60000001;
    ZnKadContactAddresses own;
    own.outerIpv4.Add(kOwnOuter);
    // After the node's own addresses come two switches, IPv4 available and IPv6 available. The
    // optional fourth says that the node takes peers on its listeners. The view holds a pointer,
    // so the address record must outlive it.
    const ZnOwnNetworkView node{&own, true, false};
    const ZnOwnNetworkView nodeV6{&own, true, true};
    const UINT128 v6(0x20010db8ULL << 32, 7);
    // A node that listens for peers on 127.0.0.1:7000 (TCP) and :7001 (UDP).
    constexpr uint32_t kLoop = 0x7F000001;
    ZnKadContactAddresses listening;
    listening.localIpv4.Add(kLoop);
    listening.localIpv4TcpPorts.Add(7000);
    listening.localIpv4UdpPorts.Add(7001);
    const ZnOwnNetworkView listener{&listening, true, false, true};
    const ZnOwnNetworkView sharedListeners{&listening, true, false, false};
    const ZnOwnNetworkView listenerV6{&listening, true, true, true};

    struct Attempt {
        // 0 stands for the IPv6 address v6, which does not fit here; the loop compares those
        // entries as 128 bits.
        uint32_t address;
        int32_t port, method;
    };
    // In the router row outer addresses and UDP ports pair up by index: kPublic gets 8001, kLanB
    // falls out with port 0, and the third address has no port left. The local lists pair every
    // address with every port instead, as 2 addresses and 2 TCP ports give 4 attempts. A peer with
    // this node's outer address is tried at its local address, and its outer port 9999 goes
    // unused. In the mapped row kLanA is a duplicate, kLoop with 7000 is the node's own listener,
    // and kLanB remains as plain IPv4.
    const struct {
        const char* what;
        PeerRecord peer;
        bool preferUdp;
        ZnOwnNetworkView view;
        std::vector<Attempt> attempts;
    } cases[] = {
        {"same outer address: local addresses, UDP first",
         {{kLanA}, {kOwnOuter}, {7000}, {7001}, {9999}}, false, node,
         {{kLanA, 7001, UDP}, {kLanA, 7000, TCP}}},
        {"directly reachable: TCP first, every address with every port",
         {{kLanA, kPublic}, {kPublic}, {7000, 7100}, {7001}, {}}, false, node,
         {{kLanA, 7000, TCP}, {kLanA, 7100, TCP}, {kPublic, 7000, TCP}, {kPublic, 7100, TCP},
          {kLanA, 7001, UDP}, {kPublic, 7001, UDP}}},
        {"directly reachable and UDP preferred",
         {{kPublic}, {kPublic}, {7000}, {7001}, {}}, true, node, {{kPublic, 7001, UDP}, {kPublic, 7000, TCP}}},
        {"behind a router: outer addresses paired with outer UDP ports",
         {{kLanA}, {kPublic, kLanB, kOwnOuter + 5}, {7000}, {7001}, {8001, 0}}, false, node,
         {{kPublic, 8001, UDP}}},
        {"no outer address known: the local addresses, TCP first",
         {{kLanA}, {}, {7000}, {7001}, {}}, false, node, {{kLanA, 7000, TCP}, {kLanA, 7001, UDP}}},
        {"no outer address known and UDP preferred",
         {{kLanA}, {}, {7000}, {7001}, {}}, true, node, {{kLanA, 7001, UDP}, {kLanA, 7000, TCP}}},
        {"IPv6 only when available",
         {{kPublic}, {kPublic}, {7000}, {}, {}, {v6}, {7600}}, false, nodeV6,
         {{kPublic, 7000, TCP}, {0, 7600, TCP}}},
        {"no IPv4 available", {{kPublic}, {kPublic}, {7000}, {7001}, {}}, false, {&own, false, false}, {}},
        {"no unspecified, multicast, reserved or broadcast address",
         {{0, 0x00000001, 0xE0000001, 0xEFFFFFFF, 0xF0000001, 0xFFFFFFFF, kLoop, kLanA}, {}, {7000}, {}, {}}, false,
         node, {{kLoop, 7000, TCP}, {kLanA, 7000, TCP}}},
        {"no unspecified or multicast IPv6 address",
         {{}, {}, {}, {}, {}, {UINT128(), UINT128(0xFF02ULL << 48, 1), v6}, {7600}}, false, nodeV6,
         {{0, 7600, TCP}}},
        {"not this node's own peer listeners",
         {{kLoop}, {}, {7000, 7100}, {7001, 7101}, {}}, false, listener, {{kLoop, 7100, TCP}, {kLoop, 7101, UDP}}},
        {"the listeners of a node that takes no peers are another's",
         {{kLoop}, {}, {7000}, {7001}, {}}, false, sharedListeners, {{kLoop, 7000, TCP}, {kLoop, 7001, UDP}}},
        {"an IPv4-mapped address is its IPv4 address: once, judged and known as that",
         {{kLanA}, {}, {7000}, {}, {},
          {Mapped(kLanA), Mapped(0), Mapped(0xE0000001), Mapped(0xFFFFFFFF), Mapped(kLoop), Mapped(kLanB)}, {7000}},
         false, listenerV6, {{kLanA, 7000, TCP}, {kLanB, 7000, TCP}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two leftover entries show that the build replaces the list, also in the row that expects
        // none.
        ZnServentAttemptList attempts(2);
        BuildActivePeerAttempts(Addresses(c.peer), c.view, c.preferUdp, attempts);
        ASSERT_EQ(attempts.size(), c.attempts.size()) << Describe(attempts);
        for (size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].familyHint, 2);
            EXPECT_EQ(attempts[i].port, c.attempts[i].port);
            EXPECT_EQ(attempts[i].method, c.attempts[i].method);
            if (c.attempts[i].address != 0)
                EXPECT_EQ(attempts[i].address.GetUInt(), c.attempts[i].address);
            else
                EXPECT_TRUE(UINT128::IsEqual(*attempts[i].address.GetUInt128(), v6));
        }
    }
}

// A record naming host after host is a list of third parties: only its first
// hosts are tried, with every port of theirs.
TEST(ServentAttempts, OneRecordNamesNoMoreThanItsFirstHosts)
{
    PeerRecord record;
    for (uint32_t i = 0; i < 12; ++i)
        record.localV4.push_back(0x0a000101 + i);
    record.localTcp = {7000, 7100};
    ZnKadContactAddresses own;
    ZnServentAttemptList attempts;
    BuildActivePeerAttempts(Addresses(record), {&own, true, false}, false, attempts);
    ASSERT_EQ(attempts.size(), 2 * kMaxPeerRecordHosts) << Describe(attempts);
    for (size_t i = 0; i < attempts.size(); ++i) {
        EXPECT_EQ(attempts[i].address.GetUInt(), 0x0a000101 + i / 2) << i;
        EXPECT_EQ(attempts[i].port, i % 2 == 0 ? 7000 : 7100) << i;
    }
}

TEST(ServentAttempts, AHugePeerRecordMakesABoundedList)
{
    PeerRecord record;
    // The highest port is 2999, so the casts to 16 bits lose nothing and all the ports differ.
    for (uint32_t i = 0; i < 2000; ++i) {
        record.localV4.push_back(0x0a000000 + i);
        record.localTcp.push_back(uint16_t(1000 + i));
        record.localUdp.push_back(uint16_t(1000 + i));
    }
    // The outer address is also a local one, as in the directly reachable rows of the table, which
    // is why TCP has to lead the list.
    record.outerV4 = {record.localV4[5]};
    ZnKadContactAddresses own;
    ZnServentAttemptList attempts;
    BuildActivePeerAttempts(Addresses(record), {&own, true, true}, false, attempts);
    EXPECT_EQ(attempts.size(), kMaxServentAttempts);
    EXPECT_EQ(attempts.front().method, TCP);
}

} // namespace
