#include "kad/ZnKadBootContactHelper.h"
#include "kad/ZnKadBootHostList.h"
#include "kad/ZnKadNetworkHealth.h"
#include "kad/ZnKadRoutingTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(KadHealth, LevelFollowsTheSizeOfTheTable)
{
    const struct {
        int64_t contacts;
        int32_t level;
        bool healthy;
    } cases[] = {{0, 1, false},   {1, 2, false},   {2, 3, false},    {3, 3, false},    {4, 4, true},
                 {7, 4, true},    {8, 5, true},    {15, 5, true},    {16, 6, true},    {63, 7, true},
                 {64, 8, true},   {255, 9, true},  {256, 10, true},  {511, 10, true},  {512, 11, true},
                 {600, 11, true}, {1 << 20, 11, true}, {-1, 1, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(KadHealthLevel(c.contacts), c.level) << c.contacts;
        EXPECT_EQ(IsKadHealthLevelHealthy(KadHealthLevel(c.contacts)), c.healthy) << c.contacts;
        EXPECT_EQ(IsKadHealthLevelConnected(KadHealthLevel(c.contacts)), c.contacts > 0) << c.contacts;
    }
}

// Said once when the network becomes healthy and once when it stops being, never
// while it stays either.
TEST(KadHealth, AChangeOfHealthIsSaidOnce)
{
    const struct {
        int32_t before;
        int64_t contacts;
        const char* said;
    } cases[] = {
        {0, 0, ""},
        {1, 3, ""},
        {3, 4, "Kad: the network is healthy: 4 contacts in the routing table"},
        {1, 9, "Kad: the network is healthy: 9 contacts in the routing table"},
        {4, 8, ""},
        {5, 4, ""},
        {4, 3, "Kad: the network is no longer healthy: 3 contacts in the routing table (a healthy network takes 4)"},
        {6, 1, "Kad: the network is no longer healthy: 1 contact in the routing table (a healthy network takes 4)"},
        {4, 0, "Kad: the network is no longer healthy: 0 contacts in the routing table (a healthy network takes 4)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeKadHealthChange(c.before, KadHealthLevel(c.contacts), c.contacts), c.said)
            << c.before << " " << c.contacts;
}

TEST(KadHealth, BootstrapPacing)
{
    constexpr int64_t now = 1'000'000;
    ZnKadBootstrapInputs base;
    base.now = now;
    base.localNetworkAvailable = true;
    base.hasLocalOuterAddress = true;
    struct Case {
        const char* what;
        int64_t contacts;
        int64_t upFor;          // seconds since up-since; -1: up-since 0
        int64_t sinceSuccess;   // -1: never
        int64_t sinceBoot;      // -1: never
        int32_t candidates;
        bool outer;
        bool network;
        ZnKadBootstrapPlan plan;
    };
    const Case cases[] = {
        {"no local network", 0, 100, -1, -1, 5, false, false, {false, false, false}},
        {"empty table", 0, 1, -1, -1, 0, true, true, {true, true, false}},
        {"five contacts always", 5, 1, 10, 1, 0, true, true, {true, true, false}},
        {"six contacts, recent success", 6, 40, 600, 1, 0, true, true, {false, false, false}},
        {"six contacts, success an hour old", 6, 40, 3600, 1, 0, true, true, {true, true, false}},
        {"six contacts, never a success", 6, 40, -1, 1, 0, true, true, {true, true, false}},
        {"six contacts, up 29 s", 6, 29, -1, 1, 0, true, true, {false, false, false}},
        {"six contacts, up-since unset", 6, -1, -1, 1, 0, true, true, {true, true, false}},
        {"many candidates, up 9 s", 0, 9, -1, 1, 100, true, true, {true, false, false}},
        {"many candidates, up 10 s", 0, 10, -1, 1, 100, true, true, {true, true, false}},
        {"99 candidates, up 1 s", 0, 1, -1, 1, 99, true, true, {true, true, false}},
        {"unreachable, last boot 10 s ago", 50, 1, 5, 10, 3, false, true, {false, false, true}},
        {"unreachable, last boot 9 s ago", 50, 1, 5, 9, 3, false, true, {false, false, false}},
        {"unreachable, no candidates", 50, 1, 5, -1, 0, false, true, {false, false, false}},
        {"reachable", 50, 1, 5, -1, 3, true, true, {false, false, false}},
    };
    for (const Case& c : cases) {
        ZnKadBootstrapInputs in = base;
        in.contactCount = c.contacts;
        in.upSinceTime = c.upFor < 0 ? 0 : now - c.upFor;
        in.lastConnectSuccess = c.sinceSuccess < 0 ? 0 : now - c.sinceSuccess;
        in.lastBootAttempt = c.sinceBoot < 0 ? 0 : now - c.sinceBoot;
        in.candidateCount = c.candidates;
        in.hasLocalOuterAddress = c.outer;
        in.localNetworkAvailable = c.network;
        const ZnKadBootstrapPlan plan = PlanKadBootstrap(in);
        EXPECT_EQ(plan.tryCandidates, c.plan.tryCandidates) << c.what;
        EXPECT_EQ(plan.tryHosts, c.plan.tryHosts) << c.what;
        EXPECT_EQ(plan.extraCandidatePass, c.plan.extraCandidatePass) << c.what;
    }
}

// The node's time to live is its uptime, so a fresh node stays below the 300 s that
// other nodes ask of a contact, and a node up for long announces one day.
TEST(KadHealth, LocalTtlFollowsTheUptimeAndRestartsAfterAGap)
{
    constexpr int64_t start = 2'000'000;
    const struct {
        const char* what;
        std::vector<int64_t> updates; // seconds after start, in order
        int32_t lastResult;
        uint32_t lastTtl;
        int64_t upSinceAfter;         // seconds after start
    } cases[] = {
        {"first second", {1}, 1, 1, 0},
        {"299 s: still refused by others", {100, 200, 299}, 1, 299, 0},
        {"300 s: accepted by others", {100, 200, 300}, 1, 300, 0},
        {"a gap of 600 s is not a restart", {600}, 1, 600, 0},
        {"a gap of 601 s restarts", {601}, 0, 0, 601},
        {"the update after a restart", {601, 602}, 1, 1, 601},
        {"the clock went back", {10, 5}, 0, 10, 5},
        {"one day at most", {}, 1, 86400, 0},
    };
    for (const auto& c : cases) {
        CZnKadUptimeClock clock;
        int64_t upSince = start;
        uint32_t ttl = 0;
        int32_t result = 1;
        std::vector<int64_t> updates = c.updates;
        if (updates.empty()) // 90000 s of steady updates every 500 s
            for (int64_t t = 500; t <= 90000; t += 500)
                updates.push_back(t);
        for (int64_t t : updates)
            result = clock.Update(start + t, upSince, ttl);
        EXPECT_EQ(result, c.lastResult) << c.what;
        EXPECT_EQ(ttl, c.lastTtl) << c.what;
        EXPECT_EQ(upSince, start + c.upSinceAfter) << c.what;
    }
    // A node that restores an uptime of an hour announces it at once.
    CZnKadUptimeClock restored;
    restored.Prime(start);
    int64_t upSince = start - 3600;
    uint32_t ttl = 0;
    EXPECT_EQ(restored.Update(start + 1, upSince, ttl), 1);
    EXPECT_EQ(ttl, 3601u);
}

TEST(KadHealth, TheRoutingTableRefusesContactsAnnouncingLessThanFiveMinutes)
{
    for (uint32_t ttl : {0u, 1u, 299u, 300u, 301u, 86400u}) {
        CZnKadRoutingTable table;
        table.GetLocalContact().GetContactInfo().contactId = UINT128(1, 1);
        auto* contact = new CZnKadContact;
        contact->GetContactInfo().contactId = UINT128(7, 7);
        UINT128::Xor(table.GetLocalId(), contact->GetContactInfo().contactId, contact->GetContactInfo().distance);
        contact->GetContactInfo().timeToLive = ttl;
        const int32_t taken = table.AttachContact(contact, ZnKadRecordOrigin::Self);
        if (!taken)
            delete contact;
        EXPECT_EQ(taken, ttl >= 300 ? 1 : 0) << ttl;
    }
}

// --- candidate boot contacts ---

CZnKadContact* MakeContact(uint64_t id, uint32_t age)
{
    auto* contact = new CZnKadContact;
    contact->GetContactInfo().contactId = UINT128(0, id);
    contact->GetContactInfo().age = age;
    return contact;
}

TEST(KadBootContacts, AFullGroupTakesOnlyAYoungerContact)
{
    const struct {
        uint32_t largestAge;
        uint32_t newAge;
        bool taken;
    } cases[] = {{51, 50, true}, {50, 50, false}, {49, 50, false}, {1000, 0, true}};
    for (const auto& c : cases) {
        CZnKadRoutingTable table;
        for (int i = 0; i < CZnKadContactGroup_Boot::kMaxContacts; ++i)
            ASSERT_EQ(table.AddCandidateBootContact(MakeContact(100 + i, i == 500 ? c.largestAge : 10)), 1);
        CZnKadContact* fresh = MakeContact(5, c.newAge);
        const int32_t taken = table.AddCandidateBootContact(fresh);
        EXPECT_EQ(taken == 1, c.taken) << c.largestAge << " " << c.newAge;
        EXPECT_EQ(table.GetBootContacts().GetCount(), CZnKadContactGroup_Boot::kMaxContacts);
        EXPECT_EQ(table.GetBootContacts().FindContact(UINT128(0, 600)) == nullptr, c.taken);
        if (!taken)
            delete fresh;
    }
}

TEST(KadBootContacts, AKnownIdIsReplacedOnlyByAYoungerRecord)
{
    CZnKadRoutingTable table;
    ASSERT_EQ(table.AddCandidateBootContact(MakeContact(1, 100)), 1);
    CZnKadContact* older = MakeContact(1, 100);
    EXPECT_EQ(table.AddCandidateBootContact(older), 0);
    delete older;
    EXPECT_EQ(table.AddCandidateBootContact(MakeContact(1, 20)), 1);
    ASSERT_EQ(table.GetBootContacts().GetCount(), 1);
    EXPECT_EQ(table.GetBootContacts().FindContact(UINT128(0, 1))->GetContactInfo().age, 20u);
}

TEST(KadBootContacts, ChoiceOrder)
{
    constexpr int64_t now = 5'000;
    CZnKadContactGroup group;
    CZnKadContact* triedOnce = MakeContact(1, 1);
    CZnKadContact* neverOld = MakeContact(2, 90);
    CZnKadContact* neverYoung = MakeContact(3, 80);
    CZnKadContact* neverYoungToo = MakeContact(4, 80);
    for (CZnKadContact* c : {triedOnce, neverOld, neverYoung, neverYoungToo})
        group.AddChild(c);
    CZnKadBootContactHelper::MarkAttempt(*triedOnce, now - 600);
    // Never tried first, then the smaller age, then group order.
    EXPECT_EQ(ChooseCandidateBootContact(group, now), neverYoung);
    CZnKadBootContactHelper::MarkAttempt(*neverYoung, now);
    EXPECT_EQ(ChooseCandidateBootContact(group, now), neverYoungToo);
    CZnKadBootContactHelper::MarkAttempt(*neverYoungToo, now);
    EXPECT_EQ(ChooseCandidateBootContact(group, now), neverOld);
    CZnKadBootContactHelper::MarkAttempt(*neverOld, now);
    EXPECT_EQ(ChooseCandidateBootContact(group, now), triedOnce);
    CZnKadBootContactHelper::MarkAttempt(*triedOnce, now);
    // Every contact was tried within the last minute.
    EXPECT_EQ(ChooseCandidateBootContact(group, now + 60), nullptr);
    EXPECT_EQ(ChooseCandidateBootContact(group, now + 61), neverYoung);
    EXPECT_EQ(CZnKadBootContactHelper::Of(*triedOnce, false)->AttemptCount, 2);
}

// --- boot hosts ---

TEST(KadBootHosts, UrlForms)
{
    const struct {
        std::u16string url;
        bool ok;
        std::u16string host;
        int32_t port;
    } cases[] = {
        {u"udp://boot.example.net:34567", true, u"boot.example.net", 34567},
        {u"udp://127.0.0.5:1", true, u"127.0.0.5", 1},
        {u"udp://[::1]:65535", true, u"::1", 65535},
        {u"udp://host", false, u"", 0},
        {u"udp://host:", false, u"", 0},
        {u"udp://host:0", false, u"", 0},
        {u"udp://host:65536", false, u"", 0},
        {u"udp://host:12a", false, u"", 0},
        {u"udp://host:-5", false, u"", 0},
        {u"udp://:34567", false, u"", 0},
        {u"UDP://host:34567", false, u"", 0},
        {u"tcp://host:34567", false, u"", 0},
        {u"udp:/host:34567", false, u"", 0},
        {u"udp://host/x:34567", false, u"", 0},
        {u"udp://[::1]34567", false, u"", 0},
        {u"udp://[::1:34567", false, u"", 0},
        {u"", false, u"", 0},
    };
    for (const auto& c : cases) {
        ZnKadBootHostTarget target;
        EXPECT_EQ(CZnKadBootHostList::ParseBootHostUrl(c.url, target), c.ok) << std::string(c.url.begin(), c.url.end());
        if (c.ok) {
            EXPECT_EQ(target.host, c.host);
            EXPECT_EQ(target.port, c.port);
        }
    }
}

TEST(KadBootHosts, AddKeepsOneEntryPerTextAndStaysBounded)
{
    CZnKadBootHostList hosts;
    EXPECT_EQ(hosts.AddBootHostAddress(u"udp://a:1"), 1);
    EXPECT_EQ(hosts.AddBootHostAddress(u"udp://a:1"), 0);
    EXPECT_EQ(hosts.AddBootHostAddress(u"udp://A:1"), 1); // case-sensitive
    EXPECT_EQ(hosts.AddBootHostAddress(u""), 0);
    EXPECT_EQ(hosts.AddBootHostAddress(std::u16string(CZnKadBootHostList::kMaxUrlLength + 1, u'x')), 0);
    EXPECT_EQ(hosts.AddBootHostAddresses(u"udp://a:1;;udp://b:2;udp://c:3"), 2);
    EXPECT_EQ(hosts.GetCount(), 4);
    EXPECT_EQ(hosts.AddBootHostAddresses(DefaultBootHostsText()), 6);
    for (int i = 0; i < 1000; ++i)
        hosts.AddBootHostAddress(u"udp://h" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26 + 1, u'x') + u":1");
    EXPECT_EQ(hosts.GetCount(), CZnKadBootHostList::kMaxEntries);
    for (const ZnKadBootHostEntry& entry : std::vector<ZnKadBootHostEntry>(hosts.GetEntries().begin() + 4, hosts.GetEntries().begin() + 10)) {
        ZnKadBootHostTarget target;
        EXPECT_TRUE(CZnKadBootHostList::ParseBootHostUrl(entry.url, target));
        EXPECT_EQ(target.port, CZnKadBootHostList::kDefaultPort);
    }
}

// How the last attempt on each host ended is kept per entry; a change is reported
// once, with the words the user reads on standard error and in the dump.
TEST(KadBootHosts, OutcomesAreKeptPerHostAndPortAndReportedOncePerChange)
{
    CZnKadBootHostList hosts;
    hosts.AddBootHostAddresses(u"udp://127.0.0.1:4000;udp://127.0.0.1:4001;udp://nowhere.invalid:4000");
    using O = ZnKadBootHostOutcome;
    EXPECT_EQ(hosts.NoteOutcome(u"127.0.0.1", 4001, O::Unanswered), std::vector<std::u16string>{u"udp://127.0.0.1:4001"});
    EXPECT_TRUE(hosts.NoteOutcome(u"127.0.0.1", 4001, O::Unanswered).empty());
    EXPECT_TRUE(hosts.NoteOutcome(u"127.0.0.1", 4002, O::Unanswered).empty());
    EXPECT_EQ(hosts.NoteOutcome(u"nowhere.invalid", 4000, O::Unresolved).size(), 1u);
    EXPECT_EQ(hosts.NoteOutcome(u"127.0.0.1", 4001, O::Answered).size(), 1u);
    EXPECT_EQ(hosts.GetEntries()[0].outcome, O::Untried);
    EXPECT_EQ(hosts.DescribeEntries(), (std::vector<std::u16string>{
                                           u"Kad: boot host udp://127.0.0.1:4000 not tried yet",
                                           u"Kad: boot host udp://127.0.0.1:4001 answered",
                                           u"Kad: boot host udp://nowhere.invalid:4000 does not resolve",
                                       }));
    EXPECT_EQ(CZnKadBootHostList::DescribeOutcome(u"udp://h:1", O::Unanswered), "Kad: boot host udp://h:1 did not answer");
    EXPECT_EQ(CZnKadBootHostList::DescribeOutcome(u"udp://h:1", O::TooYoung),
              "Kad: boot host udp://h:1 answered but runs for less than 5 minutes: it is taken once it does");
}

TEST(KadBootHosts, EachHostIsTriedAtMostOnceInTwoMinutesAndTenAtATime)
{
    CZnKadBootHostList hosts;
    for (int i = 0; i < 14; ++i)
        hosts.AddBootHostAddress(u"udp://host" + std::u16string(1, char16_t(u'a' + i)) + u":34567");
    hosts.AddBootHostAddress(u"udp://noport");
    hosts.AddBootHostAddress(u"UDP://caps:34567");
    int64_t now = 10'000;
    int32_t inFlight = 3;
    std::vector<ZnKadBootHostTarget> first = hosts.TakeDueHosts(now, inFlight, 10);
    EXPECT_EQ(first.size(), 7u);
    EXPECT_EQ(inFlight, 10);
    // The ones in flight end; the next pass goes on where the last one stopped.
    inFlight = 0;
    std::vector<ZnKadBootHostTarget> second = hosts.TakeDueHosts(now + 1, inFlight, 10);
    EXPECT_EQ(second.size(), 7u);
    std::vector<std::u16string> seen;
    for (const auto* list : {&first, &second})
        for (const ZnKadBootHostTarget& t : *list)
            seen.push_back(t.host);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "a host was tried twice";
    inFlight = 0;
    EXPECT_TRUE(hosts.TakeDueHosts(now + 119, inFlight, 10).empty());
    EXPECT_EQ(hosts.TakeDueHosts(now + 120, inFlight, 10).size(), 7u);
    for (const ZnKadBootHostEntry& entry : hosts.GetEntries()) {
        if (entry.url == u"udp://noport" || entry.url == u"UDP://caps:34567") {
            EXPECT_EQ(entry.lastAttemptTime, 0) << "never tried";
        }
    }
}

TEST(KadBootHosts, EmptyListYieldsNothing)
{
    CZnKadBootHostList hosts;
    int32_t inFlight = 0;
    EXPECT_TRUE(hosts.TakeDueHosts(1, inFlight, 10).empty());
    EXPECT_EQ(hosts.GetCursor(), -1);
}

} // namespace
