// Kad data side: routing-table inserts and neighbour look-ups at 10,000 contacts, and
// keyword searches over a local index of 100,000 stored aliases.
#include <benchmark/benchmark.h>

#include "core/ZnTextId.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadRoutingTable.h"

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kContacts = 10000;

// Distances spread evenly over the 128 ranges [2^k, 2^(k+1)), as a table that has
// seen the whole network holds them, so that 10,000 of them fit.
std::vector<UINT128> SpreadDistances(int n)
{
    // A fixed seed gives the same distances in each run, which keeps the results comparable.
    std::mt19937_64 rng(42);
    std::vector<UINT128> out;
    while (static_cast<int>(out.size()) < n) {
        // Picks the range first and then a value within it. Small ranges repeat themselves: k = 0
        // can only give the distance 1, so the list may hold duplicates. Zero never occurs, since
        // bit k is always set.
        const unsigned k = static_cast<unsigned>(rng() % 128);
        uint64_t high = 0, low = 0;
        if (k >= 64) {
            // Keeps the k - 63 lowest bits and sets the top one. For k = 70 the shift by 57 leaves
            // 7 bits and the OR sets bit 6, so high lies between 64 and 127, which is bit 70 of
            // the whole number.
            high = (rng() >> (127 - k)) | (1ull << (k - 64));
            low = rng();
        } else {
            // The same within the low half, with high left at 0: k = 3 shifts by 60, leaves 4 bits
            // and sets bit 3, giving 8 to 15.
            low = (rng() >> (63 - k)) | (1ull << k);
        }
        out.emplace_back(high, low);
    }
    return out;
}

// Offers the table one contact per distance and returns how many it took, which can be fewer than
// offered. The table's local id must be set before the call, as the contact ids are derived from
// it.
int32_t Fill(CZnKadRoutingTable& table, const std::vector<UINT128>& distances)
{
    int32_t taken = 0;
    for (const UINT128& d : distances) {
        auto* c = new CZnKadContact;
        c->GetContactInfo().distance = d;
        // XOR undoes itself, so this id lies exactly at distance d from the local one: with local
        // id 5 and d = 3 the id is 6, and 6 XOR 5 is 3 again.
        UINT128::Xor(d, table.GetLocalId(), c->GetContactInfo().contactId);
        c->GetContactInfo().timeToLive = 3600;
        // A contact that was taken is left to the table; a refused one still belongs to this
        // function and is deleted below.
        if (table.AttachContact(c, ZnKadRecordOrigin::Self))
            ++taken;
        else
            delete c;
    }
    return taken;
}

} // namespace

static void BM_KadRoutingTableInsert10k(benchmark::State& state)
{
    const std::vector<UINT128> distances = SpreadDistances(kContacts);
    int32_t taken = 0;
    for (auto _ : state) {
        // A new table for each iteration, so that every fill starts empty. Allocating the contacts
        // and destroying the table are part of the measured time.
        CZnKadRoutingTable table;
        taken = Fill(table, distances);
    }
    state.counters["contacts"] = taken;
    // The rate counts the contacts offered, while the counter above gives those taken.
    state.SetItemsProcessed(state.iterations() * kContacts);
}
BENCHMARK(BM_KadRoutingTableInsert10k)->Unit(benchmark::kMillisecond);

static void BM_KadRoutingTableClosest20(benchmark::State& state)
{
    CZnKadRoutingTable table;
    // The table is filled once, outside the timed loop, and only read from afterwards.
    state.counters["contacts"] = Fill(table, SpreadDistances(kContacts));
    std::mt19937_64 rng(7);
    for (auto _ : state) {
        ZnKadContactInfoList list;
        // Each look-up has a new random target, so the time is an average over the id space and
        // not that of one spot in the table.
        table.CollectNeighbourContact(list, UINT128(rng(), rng()), 20);
        benchmark::DoNotOptimize(list.GetCount());
    }
}
BENCHMARK(BM_KadRoutingTableClosest20);

// 1,000 tables, each offered contacts of random ids as a real network would give them;
// the counters give the contacts a table ends with.
static void BM_KadRoutingTableSimulation1000(benchmark::State& state)
{
    const int offers = static_cast<int>(state.range(0));
    int32_t least = INT32_MAX, most = 0;
    int64_t total = 0;
    for (auto _ : state) {
        // Seeded again in each iteration, so each one builds the same 1,000 tables; the three
        // totals are reset with it.
        std::mt19937_64 rng(7);
        least = INT32_MAX;
        most = 0;
        total = 0;
        for (int n = 0; n < 1000; ++n) {
            CZnKadRoutingTable table;
            // Must come before Fill, which computes the contact ids from the table's local id.
            table.GetLocalContact().GetContactInfo().contactId = UINT128(rng(), rng());
            std::vector<UINT128> distances;
            for (int i = 0; i < offers; ++i)
                distances.emplace_back(rng(), rng());
            const int32_t count = Fill(table, distances);
            least = std::min(least, count);
            most = std::max(most, count);
            total += count;
        }
    }
    state.counters["min"] = least;
    state.counters["mean"] = static_cast<double>(total) / 1000;
    state.counters["max"] = most;
}
// One iteration is enough, as the fixed seed would give the same counters again.
BENCHMARK(BM_KadRoutingTableSimulation1000)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// 100,000 listed channels under the keyword "live", one in ten of them jazz.
CZnKadLocalIndex& BigIndex()
{
    // Built on the first call and shared by both runs of the search benchmark. It is never deleted
    // and lives until the process ends.
    static CZnKadLocalIndex* index = [] {
        auto* made = new CZnKadLocalIndex;
        UINT128 id;
        ComputeKeywordId(id, u"live");
        CZnKadFileGroup* files = made->GetKeywordIndex().FindOrCreateKeyword(id, u"live", true)->GetFileGroup(true);
        CZnVariant status;
        status.SetUInt(4);
        for (uint64_t i = 0; i < 100000; ++i) {
            const std::string name = "Live channel " + std::to_string(i);
            CZnKadFileAlias* alias = files->FindOrCreateFileAlias(UINT128(i, 7), 1, std::u16string(name.begin(), name.end()),
                                                                  u"owner", true);
            alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, status);
            // i % 10 is 0 for every tenth alias, so 10,000 of the 100,000 are "Jazz".
            alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 86400, CZnVariant(i % 10 ? u"Pop" : u"Jazz"));
        }
        return made;
    }();
    return *index;
}

} // namespace

static void BM_KadKeywordSearch100kAliases(benchmark::State& state)
{
    // Fetched before the loop, so building the index is not timed.
    CZnKadLocalIndex& index = BigIndex();
    UINT128 id;
    // Both runs look under the id of "live", the keyword BigIndex stored its aliases under; only
    // the search text differs.
    ComputeKeywordId(id, u"live");
    const std::u16string text = state.range(0) ? u"live jazz" : u"live";
    for (auto _ : state) {
        ZnParamMessageList results;
        index.SearchFileByKeyword(results, id, text, 300);
        benchmark::DoNotOptimize(results.GetCount());
    }
    state.SetLabel(state.range(0) ? "two words: filtered scan" : "the keyword: first 300");
}
BENCHMARK(BM_KadKeywordSearch100kAliases)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

namespace {

// A figure for the heap as a whole: whatever else is allocated between two readings ends up in
// their difference. Blocks that malloc maps separately are not in this field.
size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

} // namespace

// Heap bytes a routing table holds per 1,000 contacts (taken by the table).
static void BM_KadMemoryPer1000Contacts(benchmark::State& state)
{
    // Allocated before the first reading, so the list itself does not count as table memory.
    const std::vector<UINT128> distances = SpreadDistances(kContacts);
    double perThousand = 0;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        // Created on the heap so that the table object is counted along with its contacts; a local
        // variable would be missed.
        auto table = std::make_unique<CZnKadRoutingTable>();
        const int32_t taken = Fill(*table, distances);
        const size_t after = HeapInUse();
        // Scales to 1,000 contacts taken, not offered: 4,000,000 bytes for 8,000 contacts give
        // 500,000. The table's fixed cost is spread over them, and a table that took none gives 0
        // instead of a division by zero.
        perThousand = taken ? double(after - before) * 1000 / taken : 0;
        state.counters["contacts"] = taken;
    }
    state.counters["bytes_per_1000_contacts"] = perThousand;
}
BENCHMARK(BM_KadMemoryPer1000Contacts)->Iterations(1)->Unit(benchmark::kMillisecond);

// Heap bytes a local index holds per 10,000 stored aliases under one keyword, each
// with a status and a genre attribute.
static void BM_KadMemoryPer10000Aliases(benchmark::State& state)
{
    constexpr uint64_t kAliases = 10000;
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        // A new index for each iteration and not BigIndex, whose memory may already be in use
        // before the first reading.
        auto index = std::make_unique<CZnKadLocalIndex>();
        UINT128 id;
        ComputeKeywordId(id, u"live");
        CZnKadFileGroup* files = index->GetKeywordIndex().FindOrCreateKeyword(id, u"live", true)->GetFileGroup(true);
        CZnVariant status;
        status.SetUInt(4);
        for (uint64_t i = 0; i < kAliases; ++i) {
            const std::string name = "Live channel " + std::to_string(i);
            CZnKadFileAlias* alias = files->FindOrCreateFileAlias(UINT128(i, 7), 1, std::u16string(name.begin(), name.end()),
                                                                  u"owner", true);
            alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, status);
            alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 86400, CZnVariant(i % 10 ? u"Pop" : u"Jazz"));
        }
        // Read while the index is still alive. No scaling is needed, as exactly 10,000 aliases are
        // requested; the index and its keyword entry are included.
        bytes = double(HeapInUse() - before);
    }
    state.counters["bytes_per_10000_aliases"] = bytes;
}
BENCHMARK(BM_KadMemoryPer10000Aliases)->Iterations(1)->Unit(benchmark::kMillisecond);
