#pragma once
// The local Windows-Media-like server that media players on this machine connect
// to: MMS over HTTP, on accepted connections. Negotiation (ZnLocalPlayerServer.cpp):
// a player asks for the header of channel N ("/N.asf") and then, on a request that
// carries the stream-switch Pragmas, for the stream; it may also POST its reports.
// A request for a channel that has nothing to give yet is held for a while, and
// everything a player sends is checked before the connection is attached to the
// channel's file. Streaming (ZnLocalPlayerServerStreaming.cpp): the "$H" and "$D"
// chunks, paced from the start of the cache's window to its live edge. What the
// server keeps per player is the connection's ZnFtBroadcastStreamState, which the
// connection list also shows.
#include <cstdint>

#include "transceiver/protocols/ZnFtProtocolAdapter.h"

class CZnFtBaseStreamHeader;
class CZnFtBaseStreamPacketGroup;
class CZnFtConnection_BroadcastStream;
class CZnFtFile_LiveStream;
class CZnFtPlayerServerHost;
class CZnFtStreamCache_In;
class CZnHttpRequest;
class ZnByteBuffer;

// The error code of a local player connection (Windows Media or Flash) that is refused.
constexpr int32_t kLocalPlayerRefusedCode = 20008;

class CZnLocalPlayerServer : public CZnFtProtocolAdapter {
public:
    CZnLocalPlayerServer(CZnFtProtocolHost& host, CZnFtPlayerServerHost& players)
        : CZnFtProtocolAdapter(host), m_players(players) {}

    // A player is held for at most this long; then its GET is answered as usual.
    static constexpr int64_t kPlayerHoldSeconds = 50;

    const char* GetName() const override { return "CZnLocalPlayerServer"; }
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;
    // One sending pass, at most one per ZnFtPlayerPacing::kPassIntervalMs.
    int32_t Stream(CZnFtConnection_Stream* connection) override;

    // The header in "$H" chunks: in one chunk unless it cannot fit the chunk's
    // 16-bit length. False for a connection that is not a player's.
    static bool BuildAsfHeaderChunks(ZnByteBuffer& out, CZnFtConnection_Stream* connection,
                                     const ZnByteBuffer& header);
    // One "$D" chunk per packet of the group, counting the player's location ids.
    static bool BuildPacketGroupChunks(ZnByteBuffer& out, CZnFtConnection_Stream* connection,
                                       CZnFtBaseStreamPacketGroup* group);

private:
    // --- negotiation (ZnLocalPlayerServer.cpp) ---
    int32_t WaitingCommand(CZnFtConnection_Stream* connection);
    // The checks GET and POST share; attaches the connection to the channel's file.
    // Null when a check failed (the refusal is then sent).
    CZnFtFile_LiveStream* CheckPlayerRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request,
                                             bool needClientGuid);
    // Whether a player's GET waits, unanswered and unread, for its channel: the
    // channel exists but is not running or has no stream header yet, or, for a
    // request of the stream, is not buffered far enough for a player to start. A
    // player is held for at most kPlayerHoldSeconds. A player started with its
    // channel waits while a watcher takes the stream from its peers, and then
    // plays; the hold stays under the minute after which the comm pool closes a
    // connection that carried nothing, so that the player is told rather than cut off.
    bool HoldPlayerRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request);
    int32_t HandleGetRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request);
    int32_t HandlePostRequest(CZnFtConnection_Stream* connection, const CZnHttpRequest& request);
    bool SendBadRequestPage(CZnFtConnection_Stream* connection);
    // The answer to a player whose channel has no stream to give yet.
    bool SendNotOnAirPage(CZnFtConnection_Stream* connection);

    // --- streaming (ZnLocalPlayerServerStreaming.cpp) ---
    // Sends the next group of one pass: 1 ends the pass after a send, -1 goes on
    // with the next group, 0 when nothing could be sent.
    // At the end of a stream the channel left: every group after the last one sent.
    void SendRestOfStream(CZnFtConnection_BroadcastStream* connection, CZnFtStreamCache_In* cache,
                          const CZnFtBaseStreamHeader* header, CZnFtBaseStreamPacketGroup* lastGroup);
    int32_t TrySendGroup(CZnFtConnection_BroadcastStream* connection, CZnFtStreamCache_In* cache,
                         const CZnFtBaseStreamHeader* header, CZnFtBaseStreamPacketGroup*& lastGroup, bool& passFlag);

    CZnFtPlayerServerHost& m_players;
};
