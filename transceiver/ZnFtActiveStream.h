#pragma once
// The file's input streams over the stream model: headers filed by their hash,
// the cache list a node announces, the mirror of a peer's cache list, and the
// choice of the active stream the file plays and offers.
#include <cstdint>
#include <functional>
#include <vector>

class CZnFtBaseServent;
class CZnFtStreamCache_In;
class CZnFtStreamCacheGroup_In;
class CZnFtStreamCacheGroup_LiveStream_In;
class ZnByteBuffer;
struct ZnFtStreamCacheListEntry;

// The age a cache announced in a cache list starts with: stale until a block map.
inline constexpr int32_t kAnnouncedCacheAge = 600;

// The input cache of the group under a stream alias id; null for 0 or none.
CZnFtStreamCache_In* InputCacheByAlias(const CZnFtStreamCacheGroup_In& group, int32_t aliasId);

// The group's next alias id: its last one plus one, never 0.
int32_t TakeNextStreamAliasId(CZnFtStreamCacheGroup_LiveStream_In& group);

// Files a stream header under the MD5 of its bytes. From a media server
// (`announcedBy` null) a new hash makes a new cache; from a peer only a stream
// that peer announced does, and it takes the age the peer gave it. Returns the
// file's cache of that stream, or null when the bytes are no ASF header or the
// peer never announced the stream. `now` in seconds.
CZnFtStreamCache_In* FileStreamHeader(CZnFtStreamCacheGroup_LiveStream_In& fileCaches, const ZnByteBuffer& header,
                                      const CZnFtStreamCacheGroup_In* announcedBy, int64_t now);

// The entries of the current stream, of the previous one and of the last one filed
// (each once), each only while its age is below 300.
void BuildStreamCacheList(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches, ZnByteBuffer& out);

// Whether the cache list must go out: false when the bytes equal the list sent
// last; else they become the list sent last.
bool TakeChangedCacheList(ZnByteBuffer& lastSent, const ZnByteBuffer& fresh);

// Whether a pending header request is still worth waiting for: the peer's cache
// and the connection it went out on are both still there and streaming, and it
// went out less than 15 s ago. Otherwise the pending request is cleared.
bool WaitForPendingHeader(CZnFtStreamCacheGroup_LiveStream_In& fileCaches, bool cacheAndConnectionAlive, int64_t now);

// Mirrors a peer's cache list: new hashes become caches of age 600, caches the
// list no longer names go, and the stream named first is the one the peer plays.
void ApplyStreamCacheList(CZnFtStreamCacheGroup_In& peerCaches, const std::vector<ZnFtStreamCacheListEntry>& entries);

// A READY, not stale cache that a media server or a peer (in state 8 with a
// streaming connection) offers.
struct ZnFtStreamOffer {
    CZnFtBaseServent* servent = nullptr;
    CZnFtStreamCache_In* cache = nullptr;
    bool fromMediaServer = false;
    // The stream that the peers feeding the current one moved to (MarkSourceSwitch).
    bool sourceSwitch = false;
};

// The youngest live broadcast among the offers, else the youngest of all; the
// first found on equal ages. Null without offers.
//
// A file that has no current stream yet (`joining`) and no media server among
// its offers takes instead the live broadcast that more of its peers name as
// their own than name the youngest: just after a loop or restart of the source
// its peers still play the stream before for a while, hold all of it and follow
// to the new one together, while the new one is held by the few that moved
// first. The joiner then plays the stream's end as they do and follows with them.
const ZnFtStreamOffer* ChooseStreamOffer(const std::vector<ZnFtStreamOffer>& offers, bool joining = false);

// When the source behind the swarm loops or restarts, the peers that fed the
// current stream (data taken from them within 30 s) move first: each one's cache
// list then names a new live broadcast as its own stream and still lists the
// current one after it. When more than half of those feeders (of all the peers
// that offer the current stream while none fed it yet) moved to the same stream
// and offer it, that offer is marked and returned: the file asks for its header
// at once and follows it as soon as it has the end of the current stream (which
// its players have yet to play). Null otherwise: a peer that did not feed the
// current stream, or one of several, cannot move the file.
ZnFtStreamOffer* MarkSourceSwitch(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                  std::vector<ZnFtStreamOffer>& offers, int64_t now);

// What one step of the active-stream choice did.
struct ZnFtActiveStreamStep {
    int32_t result = 0;
    // When set: ask this peer for the header of its cache `peerAliasId`.
    CZnFtBaseServent* headerFrom = nullptr;
    int32_t peerAliasId = 0;
};

// Whether the current stream stays: alive (age below 300) and fed within 30 s
// by peers' data or by a media server's packets. When `chosen` is the stream that
// follows it after its source looped or restarted (another live broadcast,
// younger, while the current stream's age shows that its origin sends nothing
// new for 8 s), 5 s without data are enough to let it go. Never held against the
// stream the feeding peers moved to (MarkSourceSwitch): TryStreamOffer decides.
// Nor when the file regroups (RegroupsElsewhere).
bool IsCurrentStreamHeld(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches, const ZnFtStreamOffer* chosen,
                         int64_t now, bool regroups = false);

// Whether the file still chooses its stream as a node that joins: it has no
// current stream, or it never switched streams and none of its players has had
// any of the current one.
bool IsJoiningStream(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches);

// Whether a joining file with a current stream leaves it for `chosen`, at once
// when it has the stream's header (TryStreamOffer), else once a peer sent it:
// more of its peers name `chosen` as their own than name the current stream.
bool RegroupsElsewhere(const CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                       const std::vector<ZnFtStreamOffer>& offers, const ZnFtStreamOffer* chosen);

// A media server that sends a new header mid-stream has looped or restarted its
// stream: the file follows it at once, and the stream before stays as the
// previous one (still served to peers). False when there was no other current
// stream to leave.
bool FollowSourceStream(CZnFtStreamCacheGroup_LiveStream_In& fileCaches, CZnFtStreamCache_In& cache);

// Makes the chosen offer the current stream, or asks for its header when the
// file does not have it. A live current stream is replaced only when it has
// not been fed for 30 s and not been asked of peers for 30 s (5 s each for the
// stream that follows it after a loop of its source, as above); the stream the
// feeding peers moved to replaces it as soon as the file holds the current
// stream's end (no request for it outstanding and no group of its last 30 s
// offered that the file lacks), at once when no player has had any of it. A media server's stream never gives way to a
// peer's while the server feeds it. A switch stamps the group's change time, so
// that peers hear of it at once.
ZnFtActiveStreamStep TryStreamOffer(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                    const std::vector<ZnFtStreamOffer>& offers, const ZnFtStreamOffer& chosen,
                                    int64_t now, bool regroups = false);

// Whether kAgreeingPeers or more peers name a stream as their own among the
// offers and none names another: a joiner then takes that stream without waiting
// for more block maps (a joiner that has not played yet still goes where more
// of its peers are, should the later ones disagree).
inline constexpr int32_t kAgreeingPeers = 3;
bool OffersAgree(const std::vector<ZnFtStreamOffer>& offers);

// One pass of the active-stream choice over the offers: the stream the feeding
// peers moved to, else the one ChooseStreamOffer takes; the current stream kept
// while it is held; a pending header request waited for while
// `pendingHeaderAlive(chosen)` says its peer's cache and connection are there;
// and a file without a current stream waits while `settling` (its first peers
// to answer would otherwise choose alone), unless OffersAgree already.
// `stepped` is false when the pass stops there (`result` then says whether it
// did something), else `step` is TryStreamOffer's.
struct ZnFtActiveStreamPass {
    bool stepped = false;
    int32_t result = 0;
    ZnFtActiveStreamStep step;
};
ZnFtActiveStreamPass RunActiveStreamChoice(CZnFtStreamCacheGroup_LiveStream_In& fileCaches,
                                           std::vector<ZnFtStreamOffer>& offers, int64_t now,
                                           const std::function<bool(const ZnFtStreamOffer*)>& pendingHeaderAlive,
                                           const std::function<bool()>& settling);
