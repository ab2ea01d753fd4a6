#pragma once
// When a watching node connects to the channel's media server itself: while few
// nodes of the swarm take the stream from the source, so that the source serves
// about twenty of them and the swarm the rest.
#include <cstdint>
#include <optional>

// What the watcher's decision looks at.
struct ZnFtOnDemandView {
    std::optional<uint32_t> hideSource;     // alias attribute 8; 2 hides the source
    bool hasMediaServer = false;            // a media-server servent is already there
    std::optional<uint32_t> freshAudience;  // alias attribute 12 when younger than 2 hours
    bool hasSourceLocation = false;         // alias attribute 11 is a text
    int32_t announcements = 0;              // source announcements in the file's messages (s)
    uint32_t previousRoundSources = 0;
    uint32_t currentRoundSources = 0;
    // Nodes of the swarm this node knows (peers and candidates): a young swarm's
    // audience, which the Kad index counts only once its nodes have stored
    // themselves as sources half a minute after they joined.
    uint32_t swarmContacts = 0;
    int32_t detailResults = 0;
    int32_t shareStarts = 0;
    bool runningOneMinute = false;          // the file has run for 60 s
    bool streamAlive = false;
    // Peers are being opened (or candidates wait) and none has streamed to this
    // node yet: the announcements it would count have not reached it.
    bool awaitingPeers = false;
};

enum class ZnFtOnDemandStep { Stop, Connect, Draw };

struct ZnFtOnDemandDecision {
    ZnFtOnDemandStep step = ZnFtOnDemandStep::Stop;
    uint32_t audience = 0; // the audience the draw weighs against (a)
};

inline constexpr int32_t kOnDemandSourceTarget = 20;
inline constexpr int64_t kOnDemandDrawSeconds = 30;

ZnFtOnDemandDecision DecideOnDemandShare(const ZnFtOnDemandView& view);

// A draw `r` connects with a chance of about (20 - s) / a.
bool PassesOnDemandDraw(uint32_t r, int32_t announcements, uint32_t audience);
