#pragma once
// Kad lookups simulated in one process: every node has a real routing table
// (CZnKadRoutingTable), the network is simulated (an answer takes one link's
// latency, a request to a node that is gone or never answers fails after the
// connect time-out), and each lookup follows the search session's find phase:
// candidates in ascending XOR distance, at most 8 new requests per 2 s pass and
// 20 in flight, answers of 20 close contacts that join the candidates and the
// asker's table, the asker entering the answerer's table, a contact that does not
// answer leaving the table, and the phase ending on the first pass with no
// candidate and nothing in flight, at 45 s, or at 10 s with 10 answers. Keyword
// stores then go to the closest contacts found (the store phase, same limits) and
// keyword searches succeed when an answering node holds the keyword.
//
// Nodes join as the harness's processes do: a boot request to node 0, whose answer
// brings up to 100 contacts near the joiner.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "core/Uint128.h"
#include "kad/ZnKadRoutingTable.h"

namespace kadsim {

struct SimNode {
    UINT128 id;
    bool alive = true;
    bool silent = false; // in the network, but never answers a request
    std::unique_ptr<CZnKadRoutingTable> table;
    std::set<UINT128> keywords;

    bool Answers() const { return alive && !silent; }
};

struct LookupResult {
    bool reachedAny = false;
    UINT128 reached;
    int hops = 0;
    int sent = 0;
    int64_t firstMs = -1;   // the first answer
    int64_t reachedMs = -1; // the answer of the closest node that answered
    int64_t finalMs = 0;    // the end of the find phase
    bool found = false; // a keyword search: an answering node held the keyword
    std::vector<size_t> closest; // answering nodes in ascending distance (for stores)
};

class SimNetwork {
public:
    // With `selfLookup` each node looks up its own id once it has joined;
    // `silentShare` of the nodes (never node 0, the boot node) never answer.
    SimNetwork(int count, uint64_t seed, bool selfLookup, double silentShare = 0);

    size_t Count() const { return m_nodes.size(); }
    SimNode& Node(size_t i) { return m_nodes[i]; }
    std::mt19937_64& Rng() { return m_rng; }

    // The nodes that answer requests.
    std::vector<size_t> Answering() const;
    // The answering node closest to `target`.
    size_t TrueClosest(const UINT128& target) const;

    // One lookup from `from` towards `target`; `keyword` set makes it a keyword search.
    LookupResult Lookup(size_t from, const UINT128& target, bool keyword);

    // A keyword store: the find phase, then the value to the closest answering nodes
    // in the store phase's steps (8 per pass, until 10 took it). The nodes that took it.
    int Store(size_t from, const UINT128& keyword, LookupResult& lookup);

    // Stops a running node other than the boot node at random and lets a new one
    // join in its place (silent in the same share as the first ones).
    void ReplaceRandomNode();

private:
    size_t AddNode();
    void Join(size_t i);

    std::mt19937_64 m_rng;
    bool m_selfLookup = false;
    double m_silentShare = 0;
    std::vector<SimNode> m_nodes;
    std::map<UINT128, size_t> m_index;
};

// Lookups and keyword searches in a network whose nodes come and go.
struct ChurnConfig {
    int nodes = 1000;
    uint64_t seed = 1;
    double churnPerHour = 0.10;  // share of the nodes replaced per hour
    double silentShare = 0.05;   // nodes that never answer
    int minutes = 60;            // simulated time after the network formed
    int lookupsPerMinute = 20;
    int keywordsPerMinute = 2;   // stored, and searched for a minute later
    bool selfLookup = true;
};

struct ChurnFigures {
    int lookups = 0;
    double lookupOkPct = 0;      // reached the closest answering node
    double firstMedianMs = -1;   // first answer
    double firstP90Ms = -1;
    double reachedMedianMs = -1; // the closest node's answer
    double reachedP90Ms = -1;
    double finalMedianMs = -1;   // the find phase's end
    double finalP90Ms = -1;
    int searches = 0;
    double searchOkPct = 0;      // a keyword stored a minute before was found
    int replaced = 0;
};

ChurnFigures RunChurnSimulation(const ChurnConfig& config);

} // namespace kadsim
