/*
 * Ranks candidates by how earlier ones from the same namer fared, and limits how many places
 * unproven namers hold. Answers and failures reported through NoteAnswered and NoteUnanswered
 * build the standings; RankOf reduces a standing to a rank, which both Order and Places read.
 * TurnOf prepares the normalized key and the spoken-for flag that those two expect. Places does
 * its own counting per pass and never alters the standings.
 */
#include "transceiver/ZnFtCandidateTurns.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/ZnKadContactAddresses.h"
#include "core/ZnVariant.h"
#include "net/ZnMappedIpv4.h"
#include "net/ZnPeerAttemptLedger.h"

namespace {

// The first byte of a host key is its address family, 4 or 6.
bool IsHostKey(const std::string& key)
{
    return !key.empty() && (key[0] == '\4' || key[0] == '\6');
}

// Whether `address` belongs to the party `namerKey`.
bool BelongsTo(const CZnVariant& address, const std::string& namerKey)
{
    ZnPeerAttemptTarget target;
    return CZnPeerAttemptLedger::MakeTarget(address, 1, false, target) && HostShareKey(target.host) == namerKey;
}

bool AnyBelongsTo(const ZnArray<uint32_t>& addresses, const std::string& namerKey)
{
    CZnVariant address;
    return std::any_of(addresses.begin(), addresses.end(), [&](uint32_t v4) {
        address.SetUInt(v4);
        return BelongsTo(address, namerKey);
    });
}

bool AnyBelongsTo(const ZnArray<UINT128>& addresses, const std::string& namerKey)
{
    CZnVariant address;
    return std::any_of(addresses.begin(), addresses.end(), [&](const UINT128& v6) {
        address.SetUInt128(v6);
        return BelongsTo(address, namerKey);
    });
}

} // namespace

std::string CZnFtCandidateTurns::NamerKey(const std::string& namer)
{
    return IsHostKey(namer) ? HostShareKey(namer) : namer;
}

ZnFtCandidateTurn CZnFtCandidateTurns::TurnOf(const ZnKadContactAddresses& a, const std::string& namer)
{
    ZnFtCandidateTurn turn;
    turn.namer = NamerKey(namer);
    // A namer that is no host key, the empty one included, counts as spoken for without a look at
    // the addresses.
    turn.spokenFor = !IsHostKey(turn.namer) || AnyBelongsTo(a.localIpv4, turn.namer) ||
                     AnyBelongsTo(a.mappedIpv4, turn.namer) || AnyBelongsTo(a.outerIpv4, turn.namer) ||
                     AnyBelongsTo(a.localIpv6, turn.namer) || AnyBelongsTo(a.mappedIpv6, turn.namer) ||
                     AnyBelongsTo(a.outerIpv6, turn.namer);
    return turn;
}

// Creates the standing if there is none, so even a first report may push out the least recently
// used namer. Null only for an empty key.
CZnFtCandidateTurns::Standing* CZnFtCandidateTurns::Find(const std::string& namer, int64_t nowMs)
{
    std::string key = NamerKey(namer);
    if (key.empty())
        return nullptr;
    auto it = m_standings.find(key);
    if (it == m_standings.end()) {
        if (m_standings.size() >= kMaxNamers)
            m_standings.erase(std::min_element(m_standings.begin(), m_standings.end(), [](const auto& a, const auto& b) {
                return a.second.lastUseMs < b.second.lastUseMs;
            }));
        it = m_standings.emplace(std::move(key), Standing{}).first;
    }
    // Keeps the later time, so a report with an older `nowMs` cannot make the namer look idle.
    it->second.lastUseMs = std::max(it->second.lastUseMs, nowMs);
    return &it->second;
}

void CZnFtCandidateTurns::NoteAnswered(const std::string& namer, int64_t nowMs)
{
    if (Standing* standing = Find(namer, nowMs))
        standing->answered = true;
}

void CZnFtCandidateTurns::NoteUnanswered(const std::string& namer, int64_t nowMs)
{
    if (Standing* standing = Find(namer, nowMs))
        standing->unanswered = std::min(standing->unanswered + 1, 1 << 20);
}

// Looks the key up as it is, so it must already have gone through NamerKey. One answer outweighs
// any number of failures for as long as the standing is kept.
CZnFtCandidateTurns::Rank CZnFtCandidateTurns::RankOf(const std::string& namer) const
{
    const auto it = m_standings.find(namer);
    if (it == m_standings.end())
        return Rank::kUnknown;
    if (it->second.answered)
        return Rank::kAnswered;
    return it->second.unanswered > 0 ? Rank::kSilent : Rank::kUnknown;
}

std::vector<size_t> CZnFtCandidateTurns::Order(const std::vector<ZnFtCandidateTurn>& candidates) const
{
    // Key: spoken for first, the namer's standing, the candidate's round among
    // its namer's, the namer's first place in the list, its own place.
    using Key = std::tuple<bool, Rank, size_t, size_t, size_t>;
    struct Seen {
        size_t first = 0;
        size_t count = 0;
        Rank rank = Rank::kUnknown;
    };
    std::unordered_map<std::string, Seen> namers;
    std::vector<std::pair<Key, size_t>> keyed;
    keyed.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        const ZnFtCandidateTurn& turn = candidates[i];
        auto [it, added] = namers.try_emplace(turn.namer, Seen{i, 0, RankOf(turn.namer)});
        // The node's own finds keep their order; each namer's take turns.
        const size_t round = turn.namer.empty() ? 0 : it->second.count++;
        const Rank rank = turn.namer.empty() ? Rank::kAnswered : it->second.rank;
        // Tuples sort ascending, hence the negated flag and the order of the Rank enumerators.
        // With candidates A, A, B from two unknown namers, none spoken for, the rounds are 0, 1, 0
        // and the result is 0, 2, 1.
        keyed.push_back({Key{!turn.spokenFor, rank, round, it->second.first, i}, i});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<size_t> order;
    order.reserve(keyed.size());
    for (const auto& [key, index] : keyed)
        order.push_back(index);
    return order;
}

void CZnFtCandidateTurns::Places::Hold(const ZnFtCandidateTurn& turn, int32_t servents)
{
    if (turn.namer.empty() || servents <= 0)
        return;
    // Servents on spoken-for candidates still fill their namer's own share, but not the common
    // total of unanswered ones.
    m_held[turn.namer] += servents;
    if (!turn.spokenFor && m_turns.RankOf(turn.namer) != Rank::kAnswered)
        m_unanswered += servents;
}

// Only asks and books nothing: the caller has to Hold what it starts, or the next call sees the
// old counts. An unknown namer holding 14 may start another, at 15 it may not. Three such namers
// at 15 each reach the common 45, and a fourth then gets only spoken-for candidates started.
bool CZnFtCandidateTurns::Places::MayStart(const ZnFtCandidateTurn& turn) const
{
    if (turn.namer.empty())
        return true;
    const Rank rank = m_turns.RankOf(turn.namer);
    const int32_t share = rank == Rank::kAnswered ? kAnsweredNamerShare
                          : rank == Rank::kSilent ? kSilentNamerShare
                                                  : kNamerShare;
    const auto held = m_held.find(turn.namer);
    if (held != m_held.end() && held->second >= share)
        return false;
    return turn.spokenFor || rank == Rank::kAnswered || m_unanswered < kUnansweredShare;
}
