#pragma once
// Whose candidate peers a channel's free active-peer places go to. Candidates
// come with the party that named them (its namer, keyed by HostShareKey: an
// IPv4 address, an IPv6 /64); a party that names hosts which never answer keeps
// a servent busy on each for its whole connect time-out, so one that named many
// could hold every place and keep the node from the peers others name. So:
//
// - candidates spoken for come first: those no one named (the node's own finds,
//   peers the user named), and those named by a party at one of their own
//   addresses (Kad's record of the address it saw a publisher at, a node naming
//   itself);
// - then the candidates others named, namers whose candidates answered before
//   those not yet heard of, and those none of whose candidates answered while
//   some did not last: such a namer loses its turn first;
// - among namers of one standing the turns go round, one candidate of each in
//   turn, in the order the namers first appear in the list;
// - the servents on candidates that have not answered yet (queued, or still
//   trying) count against their namer's share: 15 at once, a quarter of the 60
//   active peers; 30 for a namer some of whose candidates answered; 2 for one
//   none of whose candidates answered while some went unanswered. Namers that
//   have not answered together hold at most 45, so that a quarter of the places
//   is always left to candidates spoken for and to namers whose candidates
//   answered. A candidate of a namer at its share stays in the list.
//
// The standings are kept per namer for the whole node, at most 4096 of them,
// the namer heard of least recently forgotten first. Times are milliseconds on
// the monotonic clock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

struct ZnKadContactAddresses;

// One candidate, or one servent opened from one, as the turns see it.
struct ZnFtCandidateTurn {
    std::string namer;      // HostShareKey of its namer; empty for none
    bool spokenFor = false; // named by no one, or at one of its own addresses
};

class CZnFtCandidateTurns {
public:
    static constexpr int32_t kNamerShare = 15;
    static constexpr int32_t kAnsweredNamerShare = 30;
    static constexpr int32_t kSilentNamerShare = 2;
    static constexpr int32_t kUnansweredShare = 45;
    static constexpr size_t kMaxNamers = 4096;

    // The key `namer` (a host key, or a namer that is none) counts under.
    static std::string NamerKey(const std::string& namer);
    // The turn of a record named by `namer` (a host key, or Kad's shared namer
    // of records that claim both families, which is no host key).
    static ZnFtCandidateTurn TurnOf(const ZnKadContactAddresses& addresses, const std::string& namer);

    // A candidate of `namer` (as for TurnOf) answered a bind (took it or refused it), or ended
    // with none of its attempts answered.
    void NoteAnswered(const std::string& namer, int64_t nowMs);
    void NoteUnanswered(const std::string& namer, int64_t nowMs);

    // The order in which to try `candidates` (given in list order): their indexes.
    std::vector<size_t> Order(const std::vector<ZnFtCandidateTurn>& candidates) const;

    // The places of one pass: what the servents on candidates that have not
    // answered hold, and whether another may start.
    class Places {
    public:
        explicit Places(const CZnFtCandidateTurns& turns) : m_turns(turns) {}
        // `servents` more servents of `turn` wait for an answer.
        void Hold(const ZnFtCandidateTurn& turn, int32_t servents);
        bool MayStart(const ZnFtCandidateTurn& turn) const;

    private:
        const CZnFtCandidateTurns& m_turns;
        std::map<std::string, int32_t> m_held;
        int32_t m_unanswered = 0;
    };

    size_t GetNamerCount() const { return m_standings.size(); }

private:
    struct Standing {
        bool answered = false;  // some candidate answered
        int32_t unanswered = 0; // candidates that ended unanswered
        int64_t lastUseMs = 0;
    };
    enum class Rank { kAnswered, kUnknown, kSilent };

    Rank RankOf(const std::string& namer) const;
    Standing* Find(const std::string& namer, int64_t nowMs);

    std::unordered_map<std::string, Standing> m_standings;
};
