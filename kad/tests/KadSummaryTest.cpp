/*
 * Checks which rows a node's summary shows and how its numbers, times and addresses read. A Node
 * holds the parts a summary is built from, empty at first; a test fills some in, calls Build,
 * which runs AppendKadSummary into a recording Summary, and looks the rows up by label. The sink
 * drops empty texts and zero values, so a missing row is as much a result as a present one. The
 * bucket test calls StatisBucket directly, without a Node.
 */
#include "kad/ZnKadBaseSession.h"
#include "kad/ZnKadBucket.h"
#include "kad/ZnKadContact.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadKeywordGroup.h"
#include "kad/ZnKadSummary.h"

#include "core/ZnAppProfile.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnLocalizedString.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace {

struct Summary {
    std::map<std::u16string, std::u16string> rows;
    std::vector<std::u16string> order;
    // The callbacks hold this, so the Summary must outlive them and stay in place while they are
    // in use; Build is done with them before it returns.
    ZnKadSummaryRows Sink()
    {
        ZnKadSummaryRows sink;
        sink.text = [this](std::u16string_view label, std::u16string_view text) {
            if (!text.empty())
                Add(label, std::u16string(text));
        };
        sink.value = [this](std::u16string_view label, int64_t value) {
            if (value != 0)
                Add(label, FormatGrouped(value));
        };
        return sink;
    }
    void Add(std::u16string_view label, std::u16string text)
    {
        // order grows on every call while rows keeps the last text of a label, so order.size()
        // also counts a label sent twice.
        order.emplace_back(label);
        rows[std::u16string(label)] = std::move(text);
    }
    static std::u16string FormatGrouped(int64_t value)
    {
        std::string digits = std::to_string(value);
        // Commas go in from the right, so the positions still to come do not shift: 1234567 gets
        // one at 4, then one at 1, and reads 1,234,567.
        for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
            digits.insert(static_cast<size_t>(i), ",");
        return std::u16string(digits.begin(), digits.end());
    }
    bool Has(std::u16string_view label) const { return rows.count(std::u16string(label)) != 0; }
};

struct Node {
    // The labels come from the program's string table.
    Node() { LoadBuiltInStringTable(GetAppProfile()); }

    ZnKadContactInfo local;
    CZnKadBucket root;
    CZnKadFileGroup files;
    CZnKadKeywordGroup keywords;
    std::array<CZnKadSessionManager, 14> managers;
    // Starts zeroed, so a message row appears only for a counter that a test sets.
    std::array<uint32_t, 18> counters{};

    Summary Build()
    {
        Summary summary;
        ZnKadSummaryInputs in;
        in.local = &local;
        in.root = &root;
        in.fileIndex = &files;
        in.keywordIndex = &keywords;
        in.managers = managers.data();
        in.managerCount = 14;
        in.messageCounters = counters.data();
        AppendKadSummary(summary.Sink(), in);
        return summary;
    }
};

void AddContacts(CZnKadBucket& bucket, int n)
{
    for (int i = 0; i < n; ++i)
        bucket.Contacts.AddChild(new CZnKadContact);
}

TEST(KadSummary, BucketStatisCountsTheWholeTree)
{
    CZnKadBucket root;
    AddContacts(root, 4);
    ZnKadBucketStatis flat;
    StatisBucket(root, flat);
    EXPECT_EQ(flat.buckets, 1);
    EXPECT_EQ(flat.leaves, 1);
    EXPECT_EQ(flat.contacts, 4);
    EXPECT_EQ(flat.indexZero, 1);

    root.Split();
    root.GetChild(0)->Split();
    AddContacts(*root.GetChild(1), 2);
    ZnKadBucketStatis split;
    StatisBucket(root, split);
    // The root, its two children and the first child's own two make 5; the second child and the
    // two grandchildren are the 3 leaves; 4 contacts and the 2 added make 6.
    EXPECT_EQ(split.buckets, 5);
    EXPECT_EQ(split.leaves, 3);
    EXPECT_EQ(split.contacts, 6);
    EXPECT_EQ(split.indexZero, 3); // the root and the lowest bucket of each lower level
}

TEST(KadSummary, AnEmptyNodeShowsOnlyItsId)
{
    Node node;
    node.local.contactId = UINT128(0xABCDEF, 1);
    const Summary summary = node.Build();
    ASSERT_EQ(summary.order.size(), 1u);
    // Both 64-bit halves are padded to 16 hex digits, the high one first.
    EXPECT_EQ(summary.rows.at(u"Local ID"), u"0000000000ABCDEF0000000000000001");
    EXPECT_EQ(Node().Build().order.size(), 0u); // no id yet: nothing at all
}

TEST(KadSummary, RowsOfANodeAtWork)
{
    Node node;
    node.local.contactId = UINT128(1, 1);
    node.local.age = 5;
    // 86400 + 3600 + 60 + 1 seconds, so that days, hours, minutes and seconds all show up as 1.
    node.local.timeToLive = 90061;
    node.local.addresses.localIpv4.Add(0x7F000001);
    node.local.addresses.localIpv4.Add(0x0A000002);
    node.local.addresses.localIpv4UdpPorts.Add(34567);
    AddContacts(node.root, 3);
    node.counters[0] = 1234567;
    node.counters[17] = 2;
    const Summary summary = node.Build();
    EXPECT_EQ(summary.rows.at(u"Neighbors"), u"3");
    EXPECT_EQ(summary.rows.at(u"Local Age"), u"00:00:05");
    EXPECT_EQ(summary.rows.at(u"Local TTL"), u"1 d, 01:01:01");
    EXPECT_EQ(summary.rows.at(u"Local IPv4 Addresses"), u"127.0.0.1,10.0.0.2");
    EXPECT_EQ(summary.rows.at(u"Local IPv4 UDP Ports"), u"34567");
    EXPECT_FALSE(summary.Has(u"Local IPv4 TCP Ports"));
    EXPECT_EQ(summary.rows.at(u"Boot Requests"), u"1,234,567");
    EXPECT_EQ(summary.rows.at(u"Ping Responses"), u"2");
    EXPECT_FALSE(summary.Has(u"Boot Responses"));
    EXPECT_FALSE(summary.Has(u"Files"));
}

TEST(KadSummary, ASessionManagerShowsRowsOnceItHeldASession)
{
    Node node;
    node.local.contactId = UINT128(1, 1);
    EXPECT_FALSE(node.Build().Has(u"Boot Sessions"));
    CZnKadSessionManager& boot = node.managers[0];
    boot.FindOrCreateSession(CZnKadSession_Boot_OnHost::GetThisClass());
    Summary summary = node.Build();
    EXPECT_EQ(summary.rows.at(u"Boot Sessions"), u"1(add up: 1)");
    EXPECT_FALSE(summary.Has(u"Boot Connections"));
    // With the session gone the live count falls to 0, while the total in brackets stays at 1 and
    // the row remains.
    boot.GetSessionGroup()->DeleteAllChildren();
    summary = node.Build();
    EXPECT_EQ(summary.rows.at(u"Boot Sessions"), u"0(add up: 1)");
    EXPECT_FALSE(summary.Has(u"Passive Sessions"));
}

} // namespace
