#pragma once
// How the local server paces a player through a cache's packet groups: a new
// player starts at the oldest run of consecutive ready groups that is long enough,
// gets a burst up to a point well inside the window, and then one group per pass.
#include <cstdint>
#include <deque>
#include <vector>

#include "core/ZnByteBuffer.h"

class CZnFtBaseStreamHeader;
class CZnFtFile_LiveStream;
class CZnFtStreamCache_In;
class CZnObject;
class CZnFtBaseStreamPacketGroup;
class CZnFtBaseStreamPacketGroupGroup;
struct ZnAsfHeaderInfo;

struct ZnFtPlayerPacing {
    // Milliseconds between two sending passes of one player.
    static constexpr uint32_t kPassIntervalMs = 250;
    // A run of ready groups this many steps long may start a player.
    static constexpr int32_t kFirstRunLength = 15;
    // In a pass's first group: this far from the window start ends the pass.
    static constexpr int32_t kFirstGroupStop = 5;
    // Later groups of a pass: the burst ends this far from the window start.
    static constexpr int32_t kBurstStop = 15;
    // An incomplete group more than this far from the window start waits ...
    static constexpr int32_t kHoldDistance = 5;
    // ... this many seconds after its last packet before it is sent as it is.
    static constexpr int64_t kHoldSeconds = 15;
};

// Incomplete or completed: a group a player may be sent.
bool IsPlayableGroup(const CZnFtBaseStreamPacketGroup& group);

// The start of the first run of consecutive playable groups (in list order) that
// reaches kFirstRunLength steps; null when there is none yet.
CZnFtBaseStreamPacketGroup* ChooseFirstPacketGroup(const CZnFtBaseStreamPacketGroupGroup& groups,
                                                   const CZnFtBaseStreamHeader& header);

// Where a player starts on a stream that replaced another (its source looped or
// restarted) when there is no long enough run yet: the first playable group from
// the cache's first sequence on, near the stream's beginning (a watcher may never
// get the very first second: a source's first group of a live stream does not
// complete). Null when there is none.
CZnFtBaseStreamPacketGroup* ChooseNewStreamStartGroup(const CZnFtBaseStreamPacketGroupGroup& groups,
                                                      const CZnFtBaseStreamHeader& header, int32_t firstSequence);

// The group a new player of the channel starts at: the start of the first long
// enough run, or, on a stream that replaced another, near its beginning. Null
// while the channel is not buffered that far.
CZnFtBaseStreamPacketGroup* ChoosePlayerStartGroup(const CZnFtFile_LiveStream* file, CZnFtStreamCache_In& cache,
                                                   const CZnFtBaseStreamHeader& header);

// The packet of the group at which a player may start, so that the decoder begins
// with a picture it can show: the first one whose first video payload begins a key
// frame, else the first one in which a key frame begins after the rest of an
// earlier picture. The group's first packet when the header names no video
// stream; null when no key frame begins in the group.
CZnObject* FindPlayerStartPacket(const CZnFtBaseStreamPacketGroup& group, const ZnAsfHeaderInfo& header);

// The packets of a player's first group from its start packet on, as the player is
// given them: a payload that continues an object begun before the start, every
// video payload before the key frame and, before it in its packet, every object
// stamped later than it are taken out of its packet (which keeps its size,
// padded); a packet left with no payload is not sent. A packet that cannot be
// rewritten goes as it is.
struct ZnFtPlayerStartPackets {
    std::deque<ZnByteBuffer> rewritten;        // the packets that had to change
    std::vector<const ZnByteBuffer*> packets; // in order: the group's own or rewritten ones
};
ZnFtPlayerStartPackets PlayerStartPackets(const CZnFtBaseStreamPacketGroup& group, const CZnObject* from,
                                          const ZnAsfHeaderInfo& header);
