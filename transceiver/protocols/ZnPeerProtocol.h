#pragma once
// The peer-to-peer protocol on one connection of a channel's swarm, outgoing
// (active) or accepted (passive): the bind and speed test that admit a peer
// (ZnPeerProtocolHandshake.cpp), the start of streaming, the reading of each
// message from the receive buffer with the receive rate it feeds, the sending,
// and the dispatch of each received message to its handler
// (ZnPeerProtocolMessages.cpp). Its wire state is the connection's share state
// (CZnFtConnection_ShareStream::share); the swarm it works for is the object tree
// the connection hangs in, and what only the node holds comes through
// CZnFtPeerHost.
#include <cstdint>

#include "transceiver/protocols/ZnFtProtocolAdapter.h"

class CZnFtBaseFile;
class CZnFtConnection_ShareStream;
class CZnFtPeerHost;
class CZnMasterConnection;
class CZnParamMessage;

class CZnPeerProtocol : public CZnFtProtocolAdapter {
public:
    CZnPeerProtocol(CZnFtProtocolHost& host, CZnFtPeerHost& peerHost, bool passive)
        : CZnFtProtocolAdapter(host), m_peerHost(peerHost), m_passive(passive)
    {
    }

    const char* GetName() const override { return "CZnPeerProtocol"; }
    // One step of the bind and speed test, by the connection's negotiate sub-phase.
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;
    // Asks the peer for sources, offers the file's cache list and relays the
    // file's swarm messages; the connection then streams.
    int32_t StartStreaming(CZnFtConnection_Stream* connection) override;
    // The receive loop: every whole message in the receive buffer to its handler,
    // within the connection's turn; malformed bytes end streaming.
    int32_t Stream(CZnFtConnection_Stream* connection) override;

    // Decodes one message from the connection's receive buffer and feeds the
    // connection's receive rate: the bytes it covers, 0 while incomplete, -1 when
    // malformed. The read position does not move.
    static int32_t ReadMessage(CZnFtConnection_ShareStream* connection, CZnParamMessage& message);
    // Hands a received message to the handler of its type; nonzero when it acted.
    int32_t Dispatch(CZnFtConnection_ShareStream* connection, const CZnParamMessage& message);
    // Peer messages go out with flag 1 off and flag 2 (small writes may wait) on;
    // the node's own sends on peer connections (block maps) go the same way.
    static bool Send(CZnFtProtocolHost& host, CZnMasterConnection* connection, const CZnParamMessage& message);
    bool Send(CZnMasterConnection* connection, const CZnParamMessage& message)
    {
        return Send(m_host, connection, message);
    }

    // --- the parameters of the bind messages (ZnPeerProtocolHandshake.cpp) ---
    // PARAM_CONTACT: this node's own contact record, its age and TTL bounded by the
    // time the file has been in its state.
    static bool WriteOwnContactParameter(CZnParamMessage& message, CZnFtBaseFile* file);
    // PARAM_HANDSHAKE_FLAG_A, PARAM_HANDSHAKE_FLAG_B and PARAM_BUILD_NUMBER into the connection's peer servent.
    static int32_t ReadBindParameters(const CZnParamMessage& message, CZnFtConnection_Stream* connection);
    // PARAM_CONTACT: the first record is the peer's own, further ones become candidates.
    int32_t ReadContactParameter(const CZnParamMessage& message, CZnFtConnection_Stream* connection);

    CZnFtProtocolHost& GetHost() { return m_host; }
    CZnFtPeerHost& GetPeerHost() { return m_peerHost; }

private:
    int32_t NegotiateActive(CZnFtConnection_Stream* connection);
    int32_t NegotiatePassive(CZnFtConnection_Stream* connection);

    CZnFtPeerHost& m_peerHost;
    bool m_passive;
};
