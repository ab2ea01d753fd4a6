#pragma once
// A channel's swarm simulated in one process under the manual clock: a publisher
// fed by a media server and a crowd of watchers, each node running the real
// stream model (caches, block maps, cache lists, the choice of the active stream
// and its window), the request scheduler, the group server with its upload
// quotas and the receivers of group messages. Only the network is simulated:
// links of 20-200 ms with losses, an upload capacity per node drawn from a wide
// spread, nodes that cannot accept connections, watchers that leave and join,
// and a source that loops its stream.
#include <cstdint>

namespace trx_test {

struct SwarmSimConfig {
    int watchers = 100;
    uint64_t seed = 1;
    int seconds = 300;           // simulated time from the publisher's start
    int crowdStartSeconds = 30;  // the crowd joins from then ...
    int crowdJoinSeconds = 60;   // ... over this span
    double leavesPerMinute = 0;  // share of the watchers that leave per minute, each replaced by a joiner
    int loopSeconds = 0;         // the source's stream restarts this often (0: never)
    double lossRate = 0.005;     // packets lost on every link
    double unreachableShare = 0.3; // watchers that cannot accept connections
    uint32_t streamBitRate = 485000;
    double sourceUploadMbit = 8;
    double medianUploadMbit = 1.0; // watchers' upload: log-normal around this
};

struct SwarmSimQuantiles {
    double median = -1;
    double p90 = -1;
    int count = 0;
};

struct SwarmSimFigures {
    int watchersSeen = 0;     // every watcher that joined
    double continuity = 0;    // seconds played per second since the player started
    SwarmSimQuantiles startup; // the crowd's seconds from joining to playing
    SwarmSimQuantiles joiners; // the same for those that joined later
    SwarmSimQuantiles startLag; // a player's seconds behind the source's newest group as it starts (players
                                // that start on the stream before a loop of the source are not counted)
    int neverStarted = 0;
    double sourceConnectionsMean = 0; // the publisher's peer connections once the crowd is in
    int sourceConnectionsMax = 0;
    double sourceShare = 0; // of the group bytes every node uploaded, the publisher's
    double uploadMedianKbit = 0; // per watcher, over its time in the swarm
    double uploadP99Kbit = 0;
    double uploadMaxKbit = 0;
    double messagesPerNodeSecond = 0;
    int loops = 0;            // restarts of the source's stream
    double cpuSecondsPerSimSecond = 0; // the process's processor time
};

SwarmSimFigures RunSwarmSimulation(const SwarmSimConfig& config);

} // namespace trx_test
