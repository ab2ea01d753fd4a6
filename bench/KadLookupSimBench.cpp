// Kad lookups at 1,000 nodes, simulated in one process: every node has a real routing
// table (CZnKadRoutingTable), the network is simulated (an answer takes 20-200 ms, a
// request to a stopped node fails after the 5 s connect time-out), and each lookup
// follows the search session's find phase: candidates in ascending XOR distance, at
// most 8 new requests per 2 s pass and 20 in flight, answers of 20 close contacts that
// join the candidates and the asker's table, the asker entering the answerer's table,
// a contact that does not answer leaving the table, and the phase ending on the first
// pass with no candidate and nothing in flight, at 45 s, or at 10 s with 10 answers.
// Keyword stores then go to the closest contacts found (the store phase, same limits)
// and keyword searches succeed when an answering node holds the keyword.
//
// Nodes join as the harness's processes do: a boot request to node 0, whose answer
// brings up to 100 contacts near the joiner. Counters give the figures with all nodes
// up and after a quarter of them stopped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "kad/ZnKadContactInfoList.h"
#include "kad/ZnKadRoutingTable.h"

namespace {

constexpr int64_t kPassMs = 2000;
constexpr int64_t kConnectTimeoutMs = 5000;
constexpr int64_t kPhaseTimeoutMs = 45000;
constexpr int64_t kPhaseMinimumMs = 10000;
constexpr size_t kEffective = 10;
constexpr size_t kInFlight = 20;
constexpr int kPerPass = 8;
constexpr int kStartCandidates = 50;
constexpr int kAnswerContacts = 20;
constexpr int kBootContacts = 100;

struct SimNode {
    UINT128 id;
    bool alive = true;
    std::unique_ptr<CZnKadRoutingTable> table;
    std::set<UINT128> keywords;
};

struct LookupResult {
    bool reachedAny = false;
    UINT128 reached;
    int hops = 0;
    int sent = 0;
    int64_t firstMs = -1;
    int64_t finalMs = 0;
    bool found = false; // a keyword search: an answering node held the keyword
    std::vector<size_t> closest; // answering nodes in ascending distance (for stores)
};

class SimNetwork {
public:
    // With `selfLookup` each node looks up its own id once it has joined.
    SimNetwork(int count, uint64_t seed, bool selfLookup) : m_rng(seed) {
        for (int i = 0; i < count; ++i) {
            SimNode node;
            node.id = UINT128(m_rng(), m_rng());
            node.table = std::make_unique<CZnKadRoutingTable>();
            node.table->GetLocalContact().GetContactInfo().contactId = node.id;
            m_index[node.id] = m_nodes.size();
            m_nodes.push_back(std::move(node));
        }
        for (size_t i = 1; i < m_nodes.size(); ++i) {
            Join(i);
            if (selfLookup)
                Lookup(i, m_nodes[i].id, false);
        }
    }

    size_t Count() const { return m_nodes.size(); }
    SimNode& Node(size_t i) { return m_nodes[i]; }
    std::mt19937_64& Rng() { return m_rng; }

    std::vector<size_t> Alive() const {
        std::vector<size_t> out;
        for (size_t i = 0; i < m_nodes.size(); ++i)
            if (m_nodes[i].alive)
                out.push_back(i);
        return out;
    }

    // The running node closest to `target`.
    size_t TrueClosest(const UINT128& target) const {
        size_t best = SIZE_MAX;
        UINT128 bestDistance;
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            if (!m_nodes[i].alive)
                continue;
            UINT128 d;
            UINT128::Xor(m_nodes[i].id, target, d);
            if (best == SIZE_MAX || d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        return best;
    }

    // One lookup from `from` towards `target`; `keyword` set makes it a keyword search.
    LookupResult Lookup(size_t from, const UINT128& target, bool keyword) {
        LookupResult result;
        SimNode& self = m_nodes[from];
        std::map<UINT128, size_t> candidates; // distance -> node
        std::set<UINT128> tried;
        std::map<UINT128, int> hops; // node id -> hops
        std::map<UINT128, size_t> responded;
        ZnKadContactInfoList start;
        self.table->CollectNeighbourContact(start, target, kStartCandidates);
        for (const ZnKadContactInfo& contact : start) {
            auto known = m_index.find(contact.contactId);
            if (known == m_index.end() || known->second == from)
                continue;
            candidates[Distance(contact.contactId, target)] = known->second;
            hops.emplace(contact.contactId, 1);
        }
        struct Request {
            int64_t due;
            size_t to;
            bool answers;
        };
        std::vector<Request> inFlight;
        int64_t now = 0;
        for (;; now += kPassMs) {
            // Answers and failures due before this pass.
            std::sort(inFlight.begin(), inFlight.end(), [](const Request& a, const Request& b) { return a.due < b.due; });
            while (!inFlight.empty() && inFlight.front().due <= now) {
                const Request request = inFlight.front();
                inFlight.erase(inFlight.begin());
                SimNode& to = m_nodes[request.to];
                if (!request.answers) {
                    self.table->DetachContact(to.id);
                    continue;
                }
                if (result.firstMs < 0)
                    result.firstMs = request.due;
                Attach(*to.table, self.id, ZnKadRecordOrigin::Self);
                ZnKadContactInfoList named;
                to.table->CollectNeighbourContact(named, target, kAnswerContacts);
                const int responderHops = hops.count(to.id) ? hops[to.id] : 1;
                for (const ZnKadContactInfo& contact : named) {
                    auto known = m_index.find(contact.contactId);
                    if (known == m_index.end() || known->second == from)
                        continue;
                    const UINT128 distance = Distance(contact.contactId, target);
                    if (!tried.count(distance) && !candidates.count(distance))
                        candidates[distance] = known->second;
                    hops.emplace(contact.contactId, responderHops + 1);
                    Attach(*self.table, contact.contactId, ZnKadRecordOrigin::ThirdParty);
                }
                if (named.GetCount() > 0)
                    responded[Distance(to.id, target)] = request.to;
                if (keyword && to.keywords.count(target))
                    result.found = true;
            }
            const bool over = (inFlight.empty() && candidates.empty()) || now >= kPhaseTimeoutMs ||
                              (now >= kPhaseMinimumMs && responded.size() >= kEffective);
            if (over)
                break;
            for (int opened = 0; opened < kPerPass && !candidates.empty() && inFlight.size() < kInFlight; ++opened) {
                auto first = candidates.begin();
                tried.insert(first->first);
                const size_t to = first->second;
                candidates.erase(first);
                ++result.sent;
                if (m_nodes[to].alive)
                    inFlight.push_back({now + 20 + int64_t(m_rng() % 181), to, true});
                else
                    inFlight.push_back({now + kConnectTimeoutMs, to, false});
            }
        }
        // The finalize phase waits for the connections still open, pass by pass.
        while (!inFlight.empty()) {
            int64_t last = 0;
            for (const Request& r : inFlight)
                last = std::max(last, r.due);
            now += kPassMs * ((last - now + kPassMs - 1) / kPassMs);
            inFlight.clear();
        }
        result.finalMs = now;
        for (const auto& entry : responded)
            result.closest.push_back(entry.second);
        if (!responded.empty()) {
            result.reachedAny = true;
            result.reached = m_nodes[responded.begin()->second].id;
            result.hops = hops.count(result.reached) ? hops[result.reached] : 0;
        }
        return result;
    }

    // A keyword store: the find phase, then the value to the closest answering nodes
    // in the store phase's steps (8 per pass, until 10 took it). The nodes that took it.
    int Store(size_t from, const UINT128& keyword, LookupResult& lookup) {
        lookup = Lookup(from, keyword, false);
        int stored = 0;
        for (size_t node : lookup.closest) {
            if (stored >= int(kEffective) + kPerPass)
                break;
            ++lookup.sent;
            if (m_nodes[node].alive) {
                m_nodes[node].keywords.insert(keyword);
                ++stored;
            }
        }
        return stored;
    }

private:
    static UINT128 Distance(const UINT128& a, const UINT128& b) {
        UINT128 d;
        UINT128::Xor(a, b, d);
        return d;
    }

    static void Attach(CZnKadRoutingTable& table, const UINT128& id, ZnKadRecordOrigin origin) {
        if (id == table.GetLocalId())
            return;
        auto contact = std::make_unique<CZnKadContact>();
        contact->GetContactInfo().contactId = id;
        contact->GetContactInfo().distance = Distance(id, table.GetLocalId());
        contact->GetContactInfo().timeToLive = 3600;
        if (table.AttachContact(contact.get(), origin))
            contact.release();
    }

    // The boot request to node 0: it takes the joiner, the joiner takes its answer.
    void Join(size_t i) {
        SimNode& boot = m_nodes[0];
        ZnKadContactInfoList answer;
        boot.table->CollectNeighbourContact(answer, m_nodes[i].id, kBootContacts);
        Attach(*boot.table, m_nodes[i].id, ZnKadRecordOrigin::Self);
        Attach(*m_nodes[i].table, boot.id, ZnKadRecordOrigin::Self);
        for (const ZnKadContactInfo& contact : answer)
            Attach(*m_nodes[i].table, contact.contactId, ZnKadRecordOrigin::ThirdParty);
    }

    std::mt19937_64 m_rng;
    std::vector<SimNode> m_nodes;
    std::map<UINT128, size_t> m_index;
};

struct Figures {
    int lookups = 0, ok = 0, hops = 0, maxHops = 0, sent = 0;
    int64_t first = 0, firstCount = 0, final = 0;
    int searches = 0, found = 0;
    int stores = 0, storedOn = 0;

    void Add(const LookupResult& r, bool ok) {
        ++lookups;
        this->ok += ok;
        hops += r.hops;
        maxHops = std::max(maxHops, r.hops);
        sent += r.sent;
        if (r.firstMs >= 0) {
            first += r.firstMs;
            ++firstCount;
        }
        final += r.finalMs;
    }
};

void Round(SimNetwork& net, int lookups, int keywords, Figures& f, std::vector<UINT128>& stored) {
    std::vector<size_t> alive = net.Alive();
    auto pick = [&] { return alive[net.Rng()() % alive.size()]; };
    for (int n = 0; n < lookups; ++n) {
        const size_t from = pick();
        const size_t to = pick();
        if (from == to)
            continue;
        const LookupResult r = net.Lookup(from, net.Node(to).id, false);
        f.Add(r, r.reachedAny && r.reached == net.Node(net.TrueClosest(net.Node(to).id)).id);
    }
    for (int k = 0; k < keywords; ++k) {
        const UINT128 keyword(net.Rng()(), net.Rng()());
        LookupResult lookup;
        f.storedOn += net.Store(pick(), keyword, lookup);
        ++f.stores;
        stored.push_back(keyword);
    }
    for (const UINT128& keyword : stored) {
        const LookupResult r = net.Lookup(pick(), keyword, true);
        ++f.searches;
        f.found += r.found;
    }
}

void Report(benchmark::State& state, const char* prefix, const Figures& f) {
    const std::string p = prefix;
    state.counters[p + "find_ok_pct"] = f.lookups ? 100.0 * f.ok / f.lookups : 0;
    state.counters[p + "hops_mean"] = f.lookups ? double(f.hops) / f.lookups : 0;
    state.counters[p + "hops_max"] = f.maxHops;
    state.counters[p + "sent_per_lookup"] = f.lookups ? double(f.sent) / f.lookups : 0;
    state.counters[p + "first_ms"] = f.firstCount ? double(f.first) / f.firstCount : -1;
    state.counters[p + "final_ms"] = f.lookups ? double(f.final) / f.lookups : 0;
    state.counters[p + "stored_on"] = f.stores ? double(f.storedOn) / f.stores : 0;
    state.counters[p + "search_ok_pct"] = f.searches ? 100.0 * f.found / f.searches : 0;
}

} // namespace

// Arguments: nodes, lookups per round, keywords per round, whether a node looks up its
// own id once it has joined.
static void BM_KadLookupSimulation(benchmark::State& state) {
    Figures up, down;
    for (auto _ : state) {
        SimNetwork net(int(state.range(0)), 11, state.range(3) != 0);
        std::vector<UINT128> stored;
        up = Figures();
        down = Figures();
        Round(net, int(state.range(1)), int(state.range(2)), up, stored);
        std::vector<size_t> alive = net.Alive();
        std::shuffle(alive.begin(), alive.end(), net.Rng());
        for (size_t i = 0; i < alive.size() / 4; ++i)
            net.Node(alive[i]).alive = false;
        Round(net, int(state.range(1)), int(state.range(2)), down, stored);
    }
    Report(state, "up_", up);
    Report(state, "kill25_", down);
}
BENCHMARK(BM_KadLookupSimulation)->Args({1000, 1000, 50, 0})->Args({1000, 1000, 50, 1})->Iterations(1)->Unit(benchmark::kSecond);
