#pragma once
// The rules that keep a node attached to the network, as functions of plain inputs so
// that the Kad thread's timers and the tests share them: the health level from the
// size of the routing table, when to bootstrap, and the node's own time to live.
#include <cstdint>
#include <string>

// 1 for an empty table; else the number of significant bits of the count plus one,
// kept between 2 and 11.
int32_t KadHealthLevel(int64_t contactCount);
// From level 4 on: at least 4 contacts.
inline bool IsKadHealthLevelHealthy(int32_t level) { return level > 3; }
// Levels 2 to 11: the table holds a contact.
inline bool IsKadHealthLevelConnected(int32_t level) { return level >= 2 && level <= 11; }

// The line an operator reads on standard error when the network becomes healthy or
// stops being healthy between two levels; empty when neither happened.
std::string DescribeKadHealthChange(int32_t levelBefore, int32_t levelNow, int64_t contactCount);

// What one pass of the once-a-second bootstrap check starts.
struct ZnKadBootstrapInputs {
    int64_t now = 0;               // seconds since 1970
    int64_t upSinceTime = 0;       // 0: counts as up long enough
    int64_t lastConnectSuccess = 0; // 0: never
    int64_t lastBootAttempt = 0;   // 0: never
    int64_t contactCount = 0;
    int32_t candidateCount = 0;    // candidate boot contacts
    bool localNetworkAvailable = false;
    bool hasLocalOuterAddress = false;
};

struct ZnKadBootstrapPlan {
    bool tryCandidates = false;    // one pass over the candidate boot contacts
    bool tryHosts = false;         // one pass over the boot hosts
    bool extraCandidatePass = false; // a further candidate pass for a node that cannot be reached yet
};

struct ZnKadBootstrapRules {
    static constexpr int64_t kThinTable = 5;             // up to this many contacts: always bootstrap
    static constexpr int64_t kMinUptime = 30;            // a full table bootstraps only after this uptime
    static constexpr int64_t kQuietConnectSeconds = 3600; // ... and this long without a connect success
    static constexpr int32_t kFewCandidates = 100;       // below this, hosts are tried at once
    static constexpr int64_t kHostUptime = 10;           // else hosts wait for this uptime
    static constexpr int64_t kExtraPassSeconds = 10;     // pause before the extra candidate pass
};

ZnKadBootstrapPlan PlanKadBootstrap(const ZnKadBootstrapInputs& in);

// The node's own time to live: its continuous uptime, at most one day. A gap of more
// than ten minutes between two updates, or a clock that ran backwards, restarts the
// uptime.
class CZnKadUptimeClock {
public:
    static constexpr int64_t kMaxGap = 600;
    static constexpr uint32_t kMaxTtl = 86400;

    // 1 with the new TTL in `ttl`; 0 when the uptime was restarted (`upSince` becomes now).
    int32_t Update(int64_t now, int64_t& upSince, uint32_t& ttl);
    void Reset() { m_valid = false; }
    // Takes `previous` as the time of the last update.
    void Prime(int64_t previous) { m_previous = previous; m_valid = true; }

private:
    int64_t m_previous = 0;
    bool m_valid = false;
};
