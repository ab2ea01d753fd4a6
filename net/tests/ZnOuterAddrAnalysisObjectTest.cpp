/*
 * Feeds reports of our own outer address, as peers claim to see it, into one listener's analysis
 * and checks which addresses come out. RecordOuterAddress files a report in a tree of hosts, ports
 * and sources, and creates the analysis object when the first usable report arrives. Analyze then
 * drops what is too old and prefers hosts named by two peers over hosts named by one. The fixture
 * keeps the analysis between calls, so the order and times of the reports within a test decide its
 * outcome.
 */
#include "net/ZnOuterAddrAnalysisObject.h"

#include <gtest/gtest.h>

#include "core/ZnSockAddrUtils.h"

namespace {

std::vector<uint8_t> V4(uint32_t address, uint16_t port) { return MakeIpv4SockAddr(address, port); }

constexpr uint32_t kOuter = 0xCB007105;   // 203.0.113.5
constexpr uint32_t kOther = 0xCB007106;   // 203.0.113.6
constexpr uint32_t kPeerA = 0xC6336401;   // 198.51.100.1
constexpr uint32_t kPeerB = 0xC6336402;   // 198.51.100.2
constexpr uint32_t kPeerC = 0xC6336403;   // 198.51.100.3
constexpr uint32_t kLocal = 0xC0A80002;   // 192.168.0.2
// Reports and analyses are placed at offsets from this moment, so ages in the tests are plain
// differences in seconds.
constexpr int64_t kNow = 1'800'000'000;

// One listener's analysis fed with answers to our own connects.
class OuterAddressTest : public ::testing::Test {
protected:
    // The owning pointer is passed by reference because recording may have to create the object. A
    // refused report returns false and leaves the pointer as it was.
    bool Report(uint32_t peer, uint16_t peerPort, uint32_t outer, uint16_t outerPort, int64_t when = kNow,
                ZnOuterAddressReportKind kind = ZN_OUTER_REPORT_CONNECT_RESPONSE)
    {
        return CZnOuterAddrAnalysisObject::RecordOuterAddress(analysis, kind, V4(peer, peerPort), V4(outer, outerPort),
                                                              local, when);
    }
    // Before a report has been accepted there is no object to ask, and the answer is an empty
    // list.
    ZnSockAddrList Analyze(int64_t when = kNow) { return analysis ? analysis->Analyze(when) : ZnSockAddrList(); }

    std::unique_ptr<CZnOuterAddrAnalysisObject> analysis;
    // Port 0 here does not restrict the match: a peer at this host is taken for ourselves on port
    // 4000 too.
    ZnSockAddrList local{V4(kLocal, 0)};
};

TEST_F(OuterAddressTest, TwoPeersMakeAnAddressAgreedOneMakesItSingle)
{
    ASSERT_TRUE(Report(kPeerA, 4000, kOuter, 5000));
    EXPECT_EQ(Analyze(), ZnSockAddrList{V4(kOuter, 5000)});

    // One peer was enough for kOuter above. These two reports give kOther two votes, and from then
    // on the single address is left out altogether instead of being listed second.
    ASSERT_TRUE(Report(kPeerB, 4000, kOther, 6000));
    ASSERT_TRUE(Report(kPeerC, 4000, kOther, 6000));
    // The agreed address wins over the single one reported first.
    EXPECT_EQ(Analyze(), ZnSockAddrList{V4(kOther, 6000)});
}

TEST_F(OuterAddressTest, OnlyAnswersToOurOwnConnectsAreRecorded)
{
    // Two different peers report in both rounds, so the refusal comes from the kind of report and
    // not from a lack of agreement.
    for (ZnOuterAddressReportKind kind : {ZN_OUTER_REPORT_CONNECT_REQUEST, ZN_OUTER_REPORT_CONNECT_NOTIFY}) {
        EXPECT_FALSE(Report(kPeerA, 4000, kOuter, 5000, kNow, kind));
        EXPECT_FALSE(Report(kPeerB, 4000, kOuter, 5000, kNow, kind));
    }
    EXPECT_EQ(analysis, nullptr);
    EXPECT_TRUE(Analyze().empty());
}

TEST_F(OuterAddressTest, ReportsFromOurselvesOrWithUnusableAddressesAreIgnored)
{
    const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        std::vector<uint8_t> peer;
        std::vector<uint8_t> reported;
    };
    // The peers are IPv4 loopback, our own host and IPv6 loopback; then the reported address has
    // port 0, host 0 or the broadcast host; then the peer has port 0 or is a malformed three-byte
    // address; last the reported address is empty. The other half of the pair is valid in every
    // case, so just one side can cause the refusal.
    const Case cases[] = {
        {V4(0x7F000001, 4000), V4(kOuter, 5000)},  {V4(kLocal, 4000), V4(kOuter, 5000)},
        {MakeIpv6SockAddr(loopback6, 4000), V4(kOuter, 5000)},
        {V4(kPeerA, 4000), V4(kOuter, 0)},         {V4(kPeerA, 4000), V4(0, 5000)},
        {V4(kPeerA, 4000), V4(0xFFFFFFFF, 5000)},  {V4(kPeerA, 0), V4(kOuter, 5000)},
        {{1, 2, 3}, V4(kOuter, 5000)},              {V4(kPeerA, 4000), {}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(CZnOuterAddrAnalysisObject::RecordOuterAddress(analysis, ZN_OUTER_REPORT_CONNECT_RESPONSE, c.peer,
                                                                    c.reported, local, kNow));
    // Validation comes before creation: nine refused reports leave no empty object behind.
    EXPECT_EQ(analysis, nullptr);
}

TEST_F(OuterAddressTest, RepeatedReportsFromOnePeerCountOnce)
{
    // The same peer from other source ports and with refreshed reports is still one voice.
    ASSERT_TRUE(Report(kPeerA, 4000, kOuter, 5000));
    // Sources are told apart by host alone, so port 4001 refreshes the entry made from port 4000.
    ASSERT_TRUE(Report(kPeerA, 4001, kOuter, 5000, kNow + 1));
    // The vote moves from port 5000 to 5001. Port 5000 has then lost its last source and must go,
    // which is why one port is left below.
    ASSERT_TRUE(Report(kPeerA, 4002, kOuter, 5001, kNow + 2));
    EXPECT_EQ(analysis->GetSourceCount(), 1);
    ASSERT_EQ(analysis->GetHostGroup().hosts.size(), 1u);
    EXPECT_EQ(analysis->GetHostGroup().hosts[0]->ports.size(), 1u);
    EXPECT_EQ(Analyze(kNow + 2), ZnSockAddrList{V4(kOuter, 5001)});

    // A peer that changes its mind about the host moves its vote.
    ASSERT_TRUE(Report(kPeerA, 4000, kOther, 7000, kNow + 3));
    EXPECT_EQ(analysis->GetSourceCount(), 1);
    EXPECT_EQ(Analyze(kNow + 3), ZnSockAddrList{V4(kOther, 7000)});
    // kOuter lost its only source to kOther, so the emptied host has been removed as well.
    ASSERT_EQ(analysis->GetHostGroup().hosts.size(), 1u);
}

TEST_F(OuterAddressTest, TwoPeersSeeingDifferentPortsAgreeOnTheHost)
{
    // At kNow port 5000 was heard of 120 s ago and port 5001 10 s ago. At kNow + 100 the ages are
    // 220 s and 110 s, both past the 60 s limit.
    ASSERT_TRUE(Report(kPeerA, 4000, kOuter, 5000, kNow - 120));
    ASSERT_TRUE(Report(kPeerB, 4000, kOuter, 5001, kNow - 10));
    // No port has two sources: the port heard of within 60 s goes out, and two peers agree.
    EXPECT_EQ(Analyze(), ZnSockAddrList{V4(kOuter, 5001)});
    // With none recent the first port goes out.
    EXPECT_EQ(Analyze(kNow + 100), ZnSockAddrList{V4(kOuter, 5000)});
}

TEST_F(OuterAddressTest, PortWithTwoRecentSourcesIsPreferred)
{
    // Port 5000 is reported first and most recently, so neither order nor freshness can explain a
    // choice of 5001.
    ASSERT_TRUE(Report(kPeerA, 4000, kOuter, 5000, kNow - 5));
    ASSERT_TRUE(Report(kPeerB, 4000, kOuter, 5001, kNow - 100));
    ASSERT_TRUE(Report(kPeerC, 4000, kOuter, 5001, kNow - 100));
    // 5001 has two sources but is not recent; 5000 is recent with one: two sources win.
    EXPECT_EQ(Analyze(), ZnSockAddrList{V4(kOuter, 5001)});
}

TEST_F(OuterAddressTest, OldReportsAreForgottenWithTheirHosts)
{
    ASSERT_TRUE(Report(kPeerA, 4000, kOuter, 5000, kNow));
    ASSERT_TRUE(Report(kPeerB, 4000, kOther, 6000, kNow + 300));
    // An age of exactly 600 s still counts, and of two single hosts the first one goes out. One
    // second later the report has expired and kOther, then 301 s old, takes its place.
    EXPECT_EQ(Analyze(kNow + 600), ZnSockAddrList{V4(kOuter, 5000)});
    EXPECT_EQ(Analyze(kNow + 601), ZnSockAddrList{V4(kOther, 6000)});
    EXPECT_EQ(analysis->GetHostGroup().hosts.size(), 1u);
    // The second report was made at kNow + 300 and so expires at 901. Analyze itself prunes the
    // tree, so the counts below must be read after it.
    EXPECT_TRUE(Analyze(kNow + 901).empty());
    EXPECT_TRUE(analysis->GetHostGroup().hosts.empty());
    EXPECT_EQ(analysis->GetSourceCount(), 0);
}

TEST_F(OuterAddressTest, AgreedListHoldsTwoAndSingleListOne)
{
    for (uint32_t host = 0; host < 3; ++host) {
        // Peer offsets are 0 and 1 for the first host, 2 and 3 for the second, 4 and 5 for the
        // third. No peer votes twice, since a second vote would move the first. All three hosts
        // are agreed, but two go out, in the order they were reported.
        ASSERT_TRUE(Report(kPeerA + 2 * host, 4000, kOuter + host, 5000));
        ASSERT_TRUE(Report(kPeerA + 2 * host + 1, 4000, kOuter + host, 5000));
    }
    EXPECT_EQ(Analyze(), (ZnSockAddrList{V4(kOuter, 5000), V4(kOuter + 1, 5000)}));

    // Starting from an empty tree keeps the earlier votes from making these hosts agreed; the next
    // report creates a new object.
    analysis.reset();
    for (uint32_t host = 0; host < 3; ++host)
        ASSERT_TRUE(Report(kPeerA + host, 4000, kOuter + host, 5000));
    EXPECT_EQ(Analyze(), ZnSockAddrList{V4(kOuter, 5000)});
}

TEST_F(OuterAddressTest, TreeStaysBoundedAndKeepsTheNewestPeers)
{
    const int32_t total = CZnOuterAddrAnalysisObject::kMaxSources + 50;
    // Every peer has a host of its own and reports one second after the one before. The remainders
    // by 7 and 13 spread the peers over up to 91 host and port pairs, so making room has to work
    // across branches of the tree.
    for (int32_t i = 0; i < total; ++i)
        ASSERT_TRUE(Report(0x0A000000u + static_cast<uint32_t>(i), 4000, kOuter + static_cast<uint32_t>(i % 7),
                           static_cast<uint16_t>(5000 + i % 13), kNow + i));
    EXPECT_EQ(analysis->GetSourceCount(), CZnOuterAddrAnalysisObject::kMaxSources);
    // The sources are counted by walking the tree, to show that the number the object keeps agrees
    // with what it holds.
    int32_t counted = 0;
    for (const auto& host : analysis->GetHostGroup().hosts)
        for (const auto& port : host->ports) {
            // A port whose last source made room must not stay behind empty.
            EXPECT_FALSE(port->sources.empty());
            for (const auto& source : port->sources) {
                // The 50 least recently heard peers made room.
                EXPECT_GE(source->lastModified, kNow + 50);
                ++counted;
            }
        }
    EXPECT_EQ(counted, CZnOuterAddrAnalysisObject::kMaxSources);
}

TEST(OuterAddressList, ChangesOnlyWhenTheSetDiffers)
{
    ZnSockAddrList outer{V4(kOuter, 5000), V4(kOther, 6000)};
    // The new list has another order and a duplicate but the same two members, so it is no change
    // and the old order is kept.
    EXPECT_FALSE(CZnOuterAddrAnalysisObject::UpdateOuterAddressList(
        outer, {V4(kOther, 6000), V4(kOuter, 5000), V4(kOther, 6000)}));
    EXPECT_EQ(outer, (ZnSockAddrList{V4(kOuter, 5000), V4(kOther, 6000)}));

    // The same host with another port is a different address, and the new list replaces the old
    // one whole.
    EXPECT_TRUE(CZnOuterAddrAnalysisObject::UpdateOuterAddressList(outer, {V4(kOuter, 5001)}));
    EXPECT_EQ(outer, ZnSockAddrList{V4(kOuter, 5001)});
    // An empty list is a valid update that clears the addresses, and it counts as a change.
    EXPECT_TRUE(CZnOuterAddrAnalysisObject::UpdateOuterAddressList(outer, {}));
    EXPECT_TRUE(outer.empty());
}

TEST(OuterAddressLocal, LoopbackAndLocalAddressesAreOurs)
{
    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    const ZnSockAddrList local{V4(kLocal, 0), MakeIpv6SockAddr(v6, 0)};
    EXPECT_TRUE(IsLocalSockAddr(V4(0x7F000001, 80), local));
    EXPECT_TRUE(IsLocalSockAddr(V4(kLocal, 1234), local));
    EXPECT_TRUE(IsLocalSockAddr(MakeIpv6SockAddr(v6, 99, 3), local));
    EXPECT_FALSE(IsLocalSockAddr(V4(0x7F000002, 80), local));
    EXPECT_FALSE(IsLocalSockAddr(V4(kPeerA, 80), local));
    EXPECT_FALSE(IsLocalSockAddr(std::vector<uint8_t>{2, 0, 0}, local));
}

} // namespace

namespace {

TEST(OuterAddressDump, ListsHostsPortsAndSourcesDepthFirst)
{
    std::unique_ptr<CZnOuterAddrAnalysisObject> analysis;
    const int64_t now = 1'800'000'000;
    ASSERT_TRUE(CZnOuterAddrAnalysisObject::RecordOuterAddress(analysis, ZN_OUTER_REPORT_CONNECT_RESPONSE,
                                                               V4(kPeerA, 4000), V4(kOuter, 5000), {}, now));
    ZnStringList lines;
    analysis->Dump(lines);
    std::vector<std::u16string> text;
    // Each line is cut just after its tab, so the layout is compared without the values; a heading
    // has no tab and stays whole.
    for (const std::u16string& line : lines)
        text.push_back(line.substr(0, line.find(u'\t') == std::u16string::npos ? line.size() : line.find(u'\t') + 1));
    const std::vector<std::u16string> expected{
        u"Host No. 1",   u"Address:\t", u"LastModified:\t", //
        u"Port No. 1",   u"Port:\t",    u"LastModified:\t", //
        u"Source No. 1", u"Address:\t", u"LastModified:\t",
    };
    EXPECT_EQ(text, expected);
    auto it = lines.begin();
    ++it;
    EXPECT_EQ(*it, u"Address:\t203.0.113.5:5000");
    for (int i = 0; i < 3; ++i)
        ++it;
    EXPECT_EQ(*it, u"Port:\t5000");
    for (int i = 0; i < 3; ++i)
        ++it;
    EXPECT_EQ(*it, u"Address:\t198.51.100.1:4000");
}

} // namespace
