#include "kad/ZnKadContact_Offline.h"
#include "kad/ZnKadRoutingTable.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <random>
#include <set>

namespace {

UINT128 Bit(unsigned n)
{
    UINT128 value(0, 1);
    value.ShiftLeft(n);
    return value;
}

UINT128 Xor(const UINT128& a, const UINT128& b)
{
    UINT128 out;
    UINT128::Xor(a, b, out);
    return out;
}

// Number of leading bits two values share.
int CommonPrefix(const UINT128& a, const UINT128& b)
{
    const UINT128 d = Xor(a, b);
    if (d.GetHigh64())
        return std::countl_zero(d.GetHigh64());
    return d.GetLow64() ? 64 + std::countl_zero(d.GetLow64()) : 128;
}

class RoutingTable : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClock(&m_clock); m_clock.SetUnixTimeMs(1'000'000'000'000); }
    void TearDown() override { platform::SetClock(nullptr); }

    // A contact at the given distance from the local id.
    CZnKadContact* Make(const UINT128& distance, uint32_t ttl = 3600, uint32_t age = 0)
    {
        auto* contact = new CZnKadContact;
        ZnKadContactInfo& info = contact->GetContactInfo();
        info.contactId = Xor(table.GetLocalId(), distance);
        info.distance = distance;
        info.timeToLive = ttl;
        info.age = age;
        return contact;
    }
    int32_t Attach(CZnKadContact* contact, ZnKadRecordOrigin origin = ZnKadRecordOrigin::Self)
    {
        const int32_t taken = table.AttachContact(contact, origin);
        if (!taken)
            delete contact;
        return taken;
    }

    platform::ManualClock m_clock;
    CZnKadRoutingTable table;
};

TEST_F(RoutingTable, AcceptanceByTtlDistanceAgeAndOfflineState)
{
    table.GetLocalContact().GetContactInfo().contactId = UINT128(0x1234, 0x5678);
    EXPECT_EQ(Attach(Make(UINT128(0, 5), 299)), 0);
    EXPECT_EQ(Attach(Make(UINT128(), 3600)), 0); // the local node itself
    EXPECT_EQ(Attach(Make(UINT128(0, 5), 300, 40)), 1);

    // A known id: a larger age is refused, an equal or smaller one replaces and goes last.
    EXPECT_EQ(Attach(Make(UINT128(0, 6))), 1);
    EXPECT_EQ(Attach(Make(UINT128(0, 5), 900, 41)), 0);
    CZnKadContact* newer = Make(UINT128(0, 5), 900, 40);
    EXPECT_EQ(Attach(newer), 1);
    EXPECT_EQ(table.GetRoot().Contacts.GetLastChild(), newer);
    EXPECT_EQ(table.CountContacts(), 2);

    // Offline since 100 s: a record aged 150 predates that finding, one aged 100 does not.
    auto* offline = new CZnKadContact_Offline;
    offline->GetContactInfo().contactId = Xor(table.GetLocalId(), UINT128(0, 9));
    offline->SetOfflineTime(platform::Time64() - 100);
    table.GetOfflineContacts().AddChild(offline);
    EXPECT_EQ(Attach(Make(UINT128(0, 9), 3600, 150)), 0);
    EXPECT_EQ(Attach(Make(UINT128(0, 9), 3600, 100)), 1);
    EXPECT_EQ(table.GetOfflineContacts().GetCount(), 1);
    offline->SetOfflineTime(platform::Time64() + 10); // clock went back
    EXPECT_EQ(Attach(Make(UINT128(0, 10), 3600, 0)), 1);
    offline->GetContactInfo().contactId = Xor(table.GetLocalId(), UINT128(0, 11));
    EXPECT_EQ(Attach(Make(UINT128(0, 11), 3600, 0)), 0);

    EXPECT_EQ(table.DetachContact(Xor(table.GetLocalId(), UINT128(0, 9))), 1);
    EXPECT_EQ(table.DetachContact(Xor(table.GetLocalId(), UINT128(0, 9))), 0);
}

TEST_F(RoutingTable, RecordsFromOtherNodesNeverReplaceKnownAddresses)
{
    CZnKadContact* own = Make(UINT128(0, 7), 3600, 50);
    own->GetContactInfo().addresses.localIpv4.Add(0xC0A80102);
    ASSERT_EQ(Attach(own), 1);

    CZnKadContact* forged = Make(UINT128(0, 7), 86400, 0);
    forged->GetContactInfo().addresses.localIpv4.Add(0x0A000001);
    EXPECT_EQ(Attach(forged, ZnKadRecordOrigin::ThirdParty), 0);
    CZnKadContact* stored = table.FindContact(Xor(table.GetLocalId(), UINT128(0, 7)));
    ASSERT_EQ(stored, own);
    EXPECT_EQ(stored->GetContactInfo().addresses.localIpv4[0], 0xC0A80102u);
    EXPECT_EQ(stored->GetContactInfo().age, 50u);

    // The same addresses passed on with a fresher age refresh the stored record.
    CZnKadContact* relayed = Make(UINT128(0, 7), 7200, 10);
    relayed->GetContactInfo().addresses.localIpv4.Add(0xC0A80102);
    EXPECT_EQ(Attach(relayed, ZnKadRecordOrigin::ThirdParty), 0);
    EXPECT_EQ(stored->GetContactInfo().age, 10u);
    EXPECT_EQ(stored->GetContactInfo().timeToLive, 7200u);

    // The node itself may move.
    CZnKadContact* moved = Make(UINT128(0, 7), 3600, 5);
    moved->GetContactInfo().addresses.localIpv4.Add(0x0A000002);
    EXPECT_EQ(Attach(moved), 1);
    EXPECT_EQ(table.FindContact(Xor(table.GetLocalId(), UINT128(0, 7))), moved);
}

TEST_F(RoutingTable, OneSourceHostHoldsAtMostItsShare)
{
    table.GetLocalContact().GetContactInfo().contactId = UINT128(0x1234, 0x5678);
    const ZnKadSourceHost v4{false, 0x0A000001, UINT128()};
    const ZnKadSourceHost v6{true, 0, UINT128(0x20010DB8ull << 32, 1)};
    const auto from = [&](const ZnKadSourceHost& host, uint64_t n) {
        CZnKadContact* contact = Make(UINT128(n, n * 0x9E3779B97F4A7C15ull));
        ZnKadContactAddresses& a = contact->GetContactInfo().addresses;
        if (host.isIpv6)
            a.outerIpv6.Add(host.ipv6);
        else
            a.outerIpv4.Add(host.ipv4);
        const int32_t taken = table.AttachContact(contact, ZnKadRecordOrigin::Self, &host);
        if (!taken)
            delete contact;
        return taken;
    };
    constexpr int32_t kShare = CZnKadRoutingTable::kMaxContactsPerHost;
    for (uint64_t n = 1; n <= kShare; ++n)
        EXPECT_EQ(from(v4, n), 1) << n;
    EXPECT_EQ(from(v4, kShare + 1), 0);
    EXPECT_EQ(from(v4, 1), 1); // a known id is refreshed
    EXPECT_EQ(table.CountContactsAt(v4), kShare);
    // Another host, of either family, and records that name no source are not counted
    // against it.
    EXPECT_EQ(from(v6, 100), 1);
    EXPECT_EQ(Attach(Make(UINT128(200, 1))), 1);
    EXPECT_EQ(table.CountContactsAt(v6), 1);
    EXPECT_EQ(table.CountContacts(), kShare + 2);
}

TEST_F(RoutingTable, SplitRuleFollowsDistanceBitsAndIndexLimit)
{
    // 21 contacts with the top distance bit set: the root splits at 2^127 and, since all
    // land on one side, that side splits again (at the next bit, which 6 of them have).
    for (uint64_t i = 1; i <= 21; ++i)
        ASSERT_EQ(Attach(Make(UINT128((1ull << 63) | (i << 58), 0))), 1);
    const CZnKadBucket& root = table.GetRoot();
    ASSERT_TRUE(root.HasTwoChildren());
    EXPECT_EQ(root.GetChild(1)->LowestDistance, Bit(127));
    EXPECT_EQ(root.GetChild(0)->LowestDistance, UINT128());
    EXPECT_EQ(root.GetChild(1)->Depth, 1);
    EXPECT_EQ(root.GetChild(1)->Index, 1);
    EXPECT_EQ(root.GetChild(0)->Contacts.GetCount(), 0);
    EXPECT_TRUE(root.GetChild(1)->HasTwoChildren());
    EXPECT_EQ(table.CountContacts(), 21);

    // A full leaf of index 8 or more never splits: fill the bucket of index 9 at depth 3
    // (distances 1001...): it takes 20, refuses the 21st.
    CZnKadRoutingTable other;
    int32_t taken = 0;
    for (uint64_t i = 0; i < 40; ++i) {
        auto* c = new CZnKadContact;
        c->GetContactInfo().distance = UINT128((0x9ull << 60) | (i << 20), 1);
        c->GetContactInfo().contactId = c->GetContactInfo().distance;
        c->GetContactInfo().timeToLive = 3600;
        if (other.AttachContact(c, ZnKadRecordOrigin::Self))
            ++taken;
        else
            delete c;
    }
    // Root (index 0) splits, child 1 (index 1) splits, then 2 and 4 are fine, 9 > 8 stops.
    EXPECT_EQ(taken, 20);
    const CZnKadBucket* leaf = other.FindContactBucket(UINT128(0x9ull << 60, 1));
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->Index, 9);
    EXPECT_EQ(leaf->Depth, 4);
}

// Every structural rule of the tree, checked over the whole table.
void CheckInvariants(const CZnKadRoutingTable& table, const std::map<UINT128, uint32_t>& model)
{
    std::set<UINT128> seen;
    const auto walk = [&](const CZnKadBucket& bucket, const auto& self) -> void {
        ASSERT_LE(bucket.Depth, 127);
        ASSERT_TRUE(bucket.IsLeaf() || bucket.HasTwoChildren());
        if (bucket.HasTwoChildren()) {
            EXPECT_LT(bucket.Index, 8);
            EXPECT_EQ(bucket.Contacts.GetCount(), 0);
            for (int32_t i = 0; i < 2; ++i) {
                EXPECT_EQ(bucket.GetChild(i)->Index, 2 * bucket.Index + i);
                EXPECT_EQ(bucket.GetChild(i)->Depth, bucket.Depth + 1);
                self(*bucket.GetChild(i), self);
            }
            return;
        }
        EXPECT_LE(bucket.Contacts.GetCount(), 20);
        for (CZnObject* o = bucket.Contacts.GetFirstChild(); o; o = bucket.Contacts.GetNextChild(o)) {
            const ZnKadContactInfo& info = static_cast<CZnKadContact*>(o)->GetContactInfo();
            EXPECT_TRUE(seen.insert(info.contactId).second);
            EXPECT_GE(CommonPrefix(info.distance, bucket.LowestDistance), bucket.Depth);
            EXPECT_FALSE(UINT128::IsZero(info.distance));
            EXPECT_EQ(model.count(info.contactId), 1u);
        }
    };
    walk(table.GetRoot(), walk);
    EXPECT_EQ(seen.size(), model.size());
}

TEST_F(RoutingTable, MatchesBruteForceModelOnRandomFills)
{
    std::mt19937_64 rng(20261215);
    for (int round = 0; round < 4; ++round) {
        CZnKadRoutingTable t;
        t.GetLocalContact().GetContactInfo().contactId = UINT128(rng(), rng());
        const UINT128 local = t.GetLocalId();
        std::map<UINT128, uint32_t> model; // id -> ttl
        for (int i = 0; i < 1500; ++i) {
            // Mix far ids with ids close to the local one, so deep buckets form too.
            UINT128 distance(rng(), rng());
            if (i % 3 == 0)
                distance = UINT128(0, rng() >> (rng() % 64));
            if (UINT128::IsZero(distance))
                continue;
            auto* c = new CZnKadContact;
            c->GetContactInfo().contactId = Xor(local, distance);
            c->GetContactInfo().distance = distance;
            c->GetContactInfo().timeToLive = 250 + static_cast<uint32_t>(rng() % 1000);
            const UINT128 id = c->GetContactInfo().contactId;
            const uint32_t ttl = c->GetContactInfo().timeToLive;
            if (t.AttachContact(c, ZnKadRecordOrigin::Self)) {
                ASSERT_GE(ttl, 300u);
                model[id] = ttl;
                continue;
            }
            delete c;
            if (ttl < 300 || model.count(id))
                continue;
            // Refused for room only: its leaf is full and may not split.
            const CZnKadBucket* leaf = t.FindContactBucket(id);
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(leaf->Contacts.GetCount(), 20);
            EXPECT_TRUE(leaf->Index >= 8 || leaf->Depth >= 127);
        }
        CheckInvariants(t, model);
        EXPECT_EQ(t.CountContacts(), static_cast<int32_t>(model.size()));

        // Each range of distances [2^k, 2^(k+1)) holds at most 8 leaves of 20.
        std::map<int, int> perRange;
        for (const auto& [id, ttl] : model)
            ++perRange[CommonPrefix(Xor(id, local), UINT128())];
        for (const auto& [k, n] : perRange)
            EXPECT_LE(n, 160) << "range " << k;

        // Closest answers: nothing left out is nearer to the target than anything given.
        for (int q = 0; q < 50; ++q) {
            const UINT128 target = q % 2 ? UINT128(rng(), rng()) : model.begin()->first;
            ZnKadContactInfoList found;
            ASSERT_EQ(t.CollectNeighbourContact(found, target, 20), 1);
            EXPECT_EQ(found.GetCount(), std::min<int32_t>(20, static_cast<int32_t>(model.size())));
            std::set<UINT128> given;
            int nearestGiven = 129;
            for (const ZnKadContactInfo& r : found) {
                EXPECT_TRUE(given.insert(r.contactId).second);
                EXPECT_EQ(model.count(r.contactId), 1u);
                nearestGiven = std::min(nearestGiven, CommonPrefix(r.contactId, target));
            }
            for (const auto& [id, ttl] : model)
                if (!given.count(id)) {
                    EXPECT_LE(CommonPrefix(id, target), nearestGiven);
                }
        }
    }
}

TEST_F(RoutingTable, NeighbourCollectionSkipsShortLivedContacts)
{
    for (uint64_t i = 1; i <= 5; ++i)
        ASSERT_EQ(Attach(Make(UINT128(i, 0))), 1);
    ZnKadContactInfoList list;
    EXPECT_EQ(table.CollectNeighbourContact(list, UINT128(3, 3), 20), 1);
    EXPECT_EQ(list.GetCount(), 5);

    // Aged below 300 s of life: still in the table, never handed out.
    table.AgeingContactBucket(table.GetRoot(), 3350);
    EXPECT_EQ(table.CountContacts(), 5);
    list.RemoveAll();
    EXPECT_EQ(table.CollectNeighbourContact(list, UINT128(3, 3), 20), 1);
    EXPECT_EQ(list.GetCount(), 0);

    ZnParamMessageList messages;
    table.AgeingContactBucket(table.GetRoot(), 0);
    EXPECT_EQ(table.CollectNeighbourContact(messages, UINT128(3, 3), 20), 1);
    EXPECT_EQ(messages.GetCount(), 0);
}

TEST_F(RoutingTable, AgeingCountsDownAndMovesExpiredContactsToBootCandidates)
{
    struct Case { uint32_t ttl, step, ttlAfter, ageAfter; bool inTable; };
    const Case cases[] = {
        {320, 15, 305, 15, true},
        {320, 320, 0, 320, false},           // run out: a boot candidate
        {3000000, 15, 2592000 - 15, 15, true}, // capped at 30 days first
    };
    for (const Case& c : cases) {
        CZnKadRoutingTable t;
        auto* contact = new CZnKadContact;
        contact->GetContactInfo().contactId = UINT128(0, 77);
        contact->GetContactInfo().distance = UINT128(0, 77);
        contact->GetContactInfo().timeToLive = c.ttl;
        ASSERT_EQ(t.AttachContact(contact, ZnKadRecordOrigin::Self), 1);
        t.AgeingContactBucket(t.GetRoot(), c.step);
        EXPECT_EQ(contact->GetContactInfo().timeToLive, c.ttlAfter);
        EXPECT_EQ(contact->GetContactInfo().age, c.ageAfter);
        EXPECT_EQ(t.CountContacts(), c.inTable ? 1 : 0);
        EXPECT_EQ(t.GetBootContacts().GetCount(), c.inTable ? 0 : 1);
        // Boot candidates age but stay.
        t.AgeingContactGroup_Boot(t.GetBootContacts(), 1000);
        EXPECT_EQ(t.GetBootContacts().GetCount(), c.inTable ? 0 : 1);
    }
}

TEST_F(RoutingTable, FullBootGroupDropsExpiredContactsAndCleanupEmptiesTable)
{
    for (int32_t i = 0; i < CZnKadContactGroup_Boot::kMaxContacts; ++i) {
        auto* boot = new CZnKadContact;
        boot->GetContactInfo().contactId = UINT128(1, static_cast<uint64_t>(i));
        table.GetBootContacts().AddChild(boot);
    }
    for (uint64_t i = 1; i <= 30; ++i)
        ASSERT_EQ(Attach(Make(UINT128(i << 56, 0), 400)), 1);
    table.AgeingContactBucket(table.GetRoot(), 400);
    EXPECT_EQ(table.CountContacts(), 0);
    EXPECT_EQ(table.GetBootContacts().GetCount(), CZnKadContactGroup_Boot::kMaxContacts);

    for (uint64_t i = 1; i <= 30; ++i)
        ASSERT_EQ(Attach(Make(UINT128(i << 56, 0), 400)), 1);
    ASSERT_TRUE(table.GetRoot().HasTwoChildren());
    table.CleanupHosts();
    EXPECT_EQ(table.GetBootContacts().GetCount(), 0);
    EXPECT_TRUE(table.GetRoot().IsLeaf());
    EXPECT_EQ(table.CountContacts(), 0);
    EXPECT_EQ(Attach(Make(UINT128(0, 1))), 1);
}

// Fills tables as a real network would (random ids): the top ranges of distance cap at
// 160 contacts each, below them almost every offer fits. The run over 1,000 tables with
// its figures is in bench/KadBench.cpp.
TEST(RoutingTableSimulation, TablesFromRandomIds)
{
    std::mt19937_64 rng(7);
    constexpr int kTables = 100;
    constexpr int kOffers = 400;
    int32_t least = INT32_MAX, most = 0;
    for (int n = 0; n < kTables; ++n) {
        CZnKadRoutingTable t;
        t.GetLocalContact().GetContactInfo().contactId = UINT128(rng(), rng());
        CZnKadContact* offer = nullptr;
        for (int i = 0; i < kOffers; ++i) {
            if (!offer)
                offer = new CZnKadContact; // a refused offer is used again
            ZnKadContactInfo& info = offer->GetContactInfo();
            info.contactId = UINT128(rng(), rng());
            info.distance = Xor(info.contactId, t.GetLocalId());
            info.timeToLive = 3600;
            if (t.AttachContact(offer, ZnKadRecordOrigin::Self))
                offer = nullptr;
        }
        delete offer;
        least = std::min(least, t.CountContacts());
        most = std::max(most, t.CountContacts());
    }
    EXPECT_GE(least, 200);
    EXPECT_LT(most, kOffers); // about 200 offers fall in the top range alone
}

} // namespace
