#pragma once
// Two transceivers that trade a channel over real sockets in one process: a
// source node fed by a canned channel that takes peers, and a watcher node that
// connects to it and serves local players. Both share one comm pool (each takes
// only its own services from it) and the application profile, so they share one
// contact identity; the watcher is told of the source as a peer.
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "AsfTestFiles.h"
#include "PlayerServerHarness.h"
#include "core/Uint128.h"
#include "core/ZnKadContactInfo.h"

class CZnFtStreamCache_In;

namespace commpool_test {
class RunningPool;
}

namespace trx_test {

// The source takes peers from the shared comm pool, the watcher local players.
class SwarmSourceNode : public PlayerServerTransceiver {
    ZN_DECLARE_RUNTIME_CLASS(SwarmSourceNode)

protected:
    bool AcceptsService(int32_t service) const override { return service == kPeerService; }
};

class SwarmWatcherNode : public PlayerServerTransceiver {
    ZN_DECLARE_RUNTIME_CLASS(SwarmWatcherNode)

protected:
    bool AcceptsService(int32_t service) const override { return service == kPlayerService; }
};

enum class PeerTransport { kTcp, kUdp };

// The canned channel as a live broadcast: its header names no packet count and
// no durations, and sets the broadcast flag.
const CannedSource& BroadcastSource();

class SwarmPair {
public:
    explicit SwarmPair(const std::string& dataFolder);
    ~SwarmPair();
    SwarmPair(const SwarmPair&) = delete;
    SwarmPair& operator=(const SwarmPair&) = delete;

    // Empty when everything is up; else what failed.
    const std::string& Failure() const { return m_failure; }

    // The source's record as a peer sees it, with only the ports of `transport`.
    ZnKadContactInfo SourceContact(PeerTransport transport) const;
    // A running channel on the source filled from `source`; its local id, 0 on failure.
    int32_t AddSourceChannel(const CannedSource& source, const UINT128& hash);
    // A running channel of that hash on the watcher, running for a while, given
    // the peer of that record (by default the source) through the insert-peer-list
    // request; its local id, 0 on failure.
    int32_t AddWatcherChannel(const UINT128& hash, PeerTransport transport);
    int32_t AddWatcherChannel(const UINT128& hash, const ZnKadContactInfo& peer);

    std::string PlayerUrl(int32_t channel) const;

    SwarmSourceNode* source = nullptr;
    SwarmWatcherNode* watcher = nullptr;
    uint16_t peerTcpPort = 0;
    uint16_t peerUdpPort = 0;
    uint16_t playerPort = 0;

private:
    std::string m_failure;
    std::u16string m_savedDataFolder;
    std::unique_ptr<commpool_test::RunningPool> m_run;
};

// The hash id of a stream header (MD5 of its bytes).
UINT128 StreamHashOf(const asftest::Bytes& header);

// A player starts once a run of this many groups is ready.
constexpr size_t kPlayerStartGroups = 16;

// What a node holds of a channel's active stream.
struct ChannelCopy {
    asftest::Bytes header;
    std::map<int32_t, asftest::Bytes> groups; // completed groups by sequence, as their packets
    int32_t peerTransport = -1;               // transport of the first streaming peer connection
    bool operator==(const ChannelCopy& other) const { return header == other.header && groups == other.groups; }
};
ChannelCopy CopyOf(PlayerServerTransceiver& node, int32_t channel);

// The source's groups from the watcher's first one on: a watcher that joins a
// live channel starts near its newest groups.
ChannelCopy Since(const ChannelCopy& source, const ChannelCopy& watcher);

// Where the watcher's copy departs from the source's since its first group: the
// sequences it lacks, holds beyond the source's, or holds with other bytes.
std::string DescribeDifference(const ChannelCopy& source, const ChannelCopy& watcher);

// The watcher's copy once it holds the source's groups from where it joined to
// the newest, enough for a player to start; or after `wait`.
ChannelCopy WaitForWatcherCopy(PlayerServerTransceiver& watcher, int32_t channel, const ChannelCopy& source,
                               std::chrono::seconds wait = std::chrono::seconds(60));

// ffmpeg decodes 10 s of the channel from the node's local player server.
CommandResult PlayChannel(const SwarmPair& pair, int32_t channel);

} // namespace trx_test
