/*
 * Plays Kad lookups against real routing tables on a simulated clock and turns them into success
 * rates and delays. RunChurnSimulation builds a SimNetwork, then for each minute replaces nodes,
 * runs lookups, searches for the keywords of the minute before and stores new ones. Each Lookup
 * counts its own time from 0, but what it attaches to or detaches from the tables stays, so later
 * lookups build on it. Ids, latencies and picks come from the one m_rng, so adding or reordering a
 * draw changes the results after it.
 */
#include "kad/tests/KadLookupSimulation.h"

#include <algorithm>

#include "kad/ZnKadContactInfoList.h"
#include "platform/tests/SimulatedLinks.h"

namespace kadsim {
namespace {

constexpr int64_t kPassMs = 2000;
constexpr int64_t kPhaseTimeoutMs = 45000;
constexpr int64_t kPhaseMinimumMs = 10000;
constexpr size_t kEffective = 10;
constexpr size_t kInFlight = 20;
constexpr int kPerPass = 8;
constexpr int kStartCandidates = 50;
constexpr int kAnswerContacts = 20;
constexpr int kBootContacts = 100;

UINT128 Distance(const UINT128& a, const UINT128& b)
{
    UINT128 d;
    UINT128::Xor(a, b, d);
    return d;
}

// Offers `id` to the table with its distance from the table's own id. The table owns the contact
// only when AttachContact accepts it; the unique_ptr frees a refused one, so release() must stay
// behind the check.
void Attach(CZnKadRoutingTable& table, const UINT128& id, ZnKadRecordOrigin origin)
{
    if (id == table.GetLocalId())
        return;
    auto contact = std::make_unique<CZnKadContact>();
    contact->GetContactInfo().contactId = id;
    contact->GetContactInfo().distance = Distance(id, table.GetLocalId());
    contact->GetContactInfo().timeToLive = 3600;
    if (table.AttachContact(contact.get(), origin))
        contact.release();
}

// The shift keeps 53 bits, which a double holds exactly, so the quotient lies in [0, 1). A share
// of 0 returns before drawing and leaves the generator's sequence untouched.
bool Draw(std::mt19937_64& rng, double share)
{
    return share > 0 && static_cast<double>(rng() >> 11) / static_cast<double>(1ull << 53) < share;
}

} // namespace

SimNetwork::SimNetwork(int count, uint64_t seed, bool selfLookup, double silentShare)
    : m_rng(seed), m_selfLookup(selfLookup), m_silentShare(silentShare)
{
    for (int i = 0; i < count; ++i)
        AddNode();
    // The silent ones are drawn apart from the network's own draws, so that a
    // network without them is the same as before they existed.
    std::mt19937_64 silent(seed ^ 0x5157u);
    for (size_t i = 1; i < m_nodes.size(); ++i)
        m_nodes[i].silent = Draw(silent, silentShare);
    // Nodes join in index order, so a self-lookup can only meet nodes that joined before: the
    // later ones are in no table yet.
    for (size_t i = 1; i < m_nodes.size(); ++i) {
        Join(i);
        if (selfLookup)
            Lookup(i, m_nodes[i].id, false);
    }
}

size_t SimNetwork::AddNode()
{
    SimNode node;
    node.id = UINT128(m_rng(), m_rng());
    node.table = std::make_unique<CZnKadRoutingTable>();
    node.table->GetLocalContact().GetContactInfo().contactId = node.id;
    // The size before push_back is the new node's index. Nodes are not erased, so indexes stay
    // valid, but push_back can move the elements and invalidate references to them.
    m_index[node.id] = m_nodes.size();
    m_nodes.push_back(std::move(node));
    return m_nodes.size() - 1;
}

std::vector<size_t> SimNetwork::Answering() const
{
    std::vector<size_t> out;
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].Answers())
            out.push_back(i);
    return out;
}

// A full scan, against which the lookups are measured. It gives SIZE_MAX when no node answers;
// RunChurnSimulation indexes with the result, relying on node 0 being neither made silent nor
// replaced.
size_t SimNetwork::TrueClosest(const UINT128& target) const
{
    size_t best = SIZE_MAX;
    UINT128 bestDistance;
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (!m_nodes[i].Answers())
            continue;
        const UINT128 d = Distance(m_nodes[i].id, target);
        if (best == SIZE_MAX || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

LookupResult SimNetwork::Lookup(size_t from, const UINT128& target, bool keyword)
{
    LookupResult result;
    SimNode& self = m_nodes[from];
    // XOR with a fixed target gives each id a different distance, so a distance stands for one
    // node here and in `tried` and `responded`, and begin() is the closest.
    std::map<UINT128, size_t> candidates; // distance -> node
    std::set<UINT128> tried;
    std::map<UINT128, int> hops; // node id -> hops
    std::map<UINT128, size_t> responded;
    std::map<UINT128, int64_t> answeredAt;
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
    // Each pass settles what is due, then tests for the end, then opens requests. An answer due at
    // 2100 ms is thus handled in the 4000 ms pass, though firstMs and reachedMs keep the 2100.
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
            // The asker enters the answerer's table before the answer is collected, so the answer
            // can name the asker itself; the check on `from` below drops it.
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
            // An answer that names nobody still sets firstMs and can find the keyword, but it
            // counts neither towards the ten that end the phase nor as a node reached.
            if (named.GetCount() > 0) {
                responded[Distance(to.id, target)] = request.to;
                answeredAt[Distance(to.id, target)] = request.due;
            }
            if (keyword && to.keywords.count(target))
                result.found = true;
        }
        // Passes fall on multiples of 2000 ms, so the 45000 ms limit takes hold at 46000, while
        // ten answers can end the phase at exactly 10000.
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
            if (m_nodes[to].Answers())
                inFlight.push_back({now + simnet::DrawLatencyMs(m_rng), to, true});
            else
                inFlight.push_back({now + simnet::kConnectTimeoutMs, to, false});
        }
    }
    // The finalize phase waits for the connections still open, pass by pass.
    while (!inFlight.empty()) {
        int64_t last = 0;
        for (const Request& r : inFlight)
            last = std::max(last, r.due);
        // Rounds the wait up to whole passes: with now at 10000 and the last due at 13500 it adds
        // (3500 + 1999) / 2000 = 2 passes and gives 14000. These late outcomes change finalMs but
        // neither the tables nor the answers counted.
        now += kPassMs * ((last - now + kPassMs - 1) / kPassMs);
        inFlight.clear();
    }
    result.finalMs = now;
    for (const auto& entry : responded)
        result.closest.push_back(entry.second);
    if (!responded.empty()) {
        result.reachedAny = true;
        result.reached = m_nodes[responded.begin()->second].id;
        result.reachedMs = answeredAt[responded.begin()->first];
        result.hops = hops.count(result.reached) ? hops[result.reached] : 0;
    }
    return result;
}

// Hands the keyword to the nodes found, nearest first, until 18 (10 + 8) hold it or the list ends.
// Each hand-over adds to lookup.sent, on top of the find phase's requests.
int SimNetwork::Store(size_t from, const UINT128& keyword, LookupResult& lookup)
{
    lookup = Lookup(from, keyword, false);
    int stored = 0;
    for (size_t node : lookup.closest) {
        if (stored >= int(kEffective) + kPerPass)
            break;
        ++lookup.sent;
        if (m_nodes[node].Answers()) {
            m_nodes[node].keywords.insert(keyword);
            ++stored;
        }
    }
    return stored;
}

// Stopped nodes keep their place in m_nodes, so a draw can hit one and is repeated, up to 64
// times; the 1 + keeps node 0 out. Other nodes can keep the stopped one in their tables until a
// request to it fails.
void SimNetwork::ReplaceRandomNode()
{
    for (int tries = 0; tries < 64 && m_nodes.size() > 1; ++tries) {
        SimNode& node = m_nodes[1 + m_rng() % (m_nodes.size() - 1)];
        if (!node.alive)
            continue;
        node.alive = false;
        node.keywords.clear();
        node.table.reset(new CZnKadRoutingTable);
        break;
    }
    // `node` must not be used from here on, as AddNode can reallocate m_nodes.
    const size_t fresh = AddNode();
    m_nodes[fresh].silent = Draw(m_rng, m_silentShare);
    Join(fresh);
    if (m_selfLookup)
        Lookup(fresh, m_nodes[fresh].id, false);
}

// The boot request to node 0: it takes the joiner, the joiner takes its answer.
void SimNetwork::Join(size_t i)
{
    SimNode& boot = m_nodes[0];
    ZnKadContactInfoList answer;
    boot.table->CollectNeighbourContact(answer, m_nodes[i].id, kBootContacts);
    Attach(*boot.table, m_nodes[i].id, ZnKadRecordOrigin::Self);
    Attach(*m_nodes[i].table, boot.id, ZnKadRecordOrigin::Self);
    for (const ZnKadContactInfo& contact : answer)
        Attach(*m_nodes[i].table, contact.contactId, ZnKadRecordOrigin::ThirdParty);
}

namespace {

double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // The index is q * n cut to a whole number: for 4 values the median is index 2, the third
    // smallest. The cap keeps q = 1 inside the vector.
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

} // namespace

ChurnFigures RunChurnSimulation(const ChurnConfig& config)
{
    SimNetwork net(config.nodes, config.seed, config.selfLookup, config.silentShare);
    ChurnFigures f;
    std::vector<double> first, reached, final;
    int ok = 0, found = 0;
    std::vector<UINT128> storedLastMinute;
    const double perSecond = config.churnPerHour * config.nodes / 3600.0;
    std::poisson_distribution<int> churn(perSecond);
    for (int minute = 0; minute < config.minutes; ++minute) {
        for (int second = 0; second < 60; ++second)
            for (int n = perSecond > 0 ? churn(net.Rng()) : 0; n > 0; --n) {
                net.ReplaceRandomNode();
                ++f.replaced;
            }
        // Taken after the minute's churn and valid until the next, since lookups and stores do not
        // change which nodes answer.
        std::vector<size_t> answering = net.Answering();
        auto pick = [&] { return answering[net.Rng()() % answering.size()]; };
        for (int n = 0; n < config.lookupsPerMinute; ++n) {
            const size_t from = pick();
            const UINT128 target(net.Rng()(), net.Rng()());
            const LookupResult r = net.Lookup(from, target, false);
            ++f.lookups;
            ok += r.reachedAny && r.reached == net.Node(net.TrueClosest(target)).id;
            if (r.firstMs >= 0)
                first.push_back(static_cast<double>(r.firstMs));
            if (r.reachedMs >= 0)
                reached.push_back(static_cast<double>(r.reachedMs));
            final.push_back(static_cast<double>(r.finalMs));
        }
        // The keywords stored a minute ago are searched for; new ones are stored.
        for (const UINT128& keyword : storedLastMinute) {
            // The first minute has nothing to search for, so 10 minutes at 2 keywords make 18
            // searches. This minute's churn has already run, so some holders may be gone.
            ++f.searches;
            found += net.Lookup(pick(), keyword, true).found;
        }
        storedLastMinute.clear();
        for (int k = 0; k < config.keywordsPerMinute; ++k) {
            const UINT128 keyword(net.Rng()(), net.Rng()());
            LookupResult lookup;
            net.Store(pick(), keyword, lookup);
            storedLastMinute.push_back(keyword);
        }
    }
    f.lookupOkPct = f.lookups ? 100.0 * ok / f.lookups : 0;
    f.firstMedianMs = Quantile(first, 0.5);
    f.firstP90Ms = Quantile(first, 0.9);
    f.reachedMedianMs = Quantile(reached, 0.5);
    f.reachedP90Ms = Quantile(reached, 0.9);
    f.finalMedianMs = Quantile(final, 0.5);
    f.finalP90Ms = Quantile(final, 0.9);
    f.searchOkPct = f.searches ? 100.0 * found / f.searches : 0;
    return f;
}

} // namespace kadsim
