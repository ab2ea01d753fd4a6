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
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;
    int32_t StartStreaming(CZnFtConnection_Stream* connection) override;
    int32_t Stream(CZnFtConnection_Stream* connection) override;

    // Peer messages go out with flag 1 off and flag 2 (small writes may wait) on;
    // the node's own sends on peer connections (block maps) go the same way.
    static bool SendP2pMessage(CZnFtProtocolHost& host, CZnMasterConnection* connection,
                               const CZnParamMessage& message);

    // --- the bind, active and passive (ZnPeerProtocolHandshake.cpp) ---
    int32_t RunConnection_NegotiatePhase_ProtocolShare(CZnFtConnection_Stream* connection);
    int32_t RunConnection_NegotiatePhase_ProtocolSharePassive(CZnFtConnection_Stream* connection);
    // PARAM_CONTACT of the bind messages: this node's own contact record, its age and TTL
    // bounded by the time the file has been in its state.
    static bool WriteOwnContactParameter(CZnParamMessage& message, CZnFtBaseFile* file);
    // PARAM_HANDSHAKE_FLAG_A, PARAM_HANDSHAKE_FLAG_B and PARAM_BUILD_NUMBER into the connection's peer servent.
    static int32_t ReadBindParameters(const CZnParamMessage& message, CZnFtConnection_Stream* connection);
    // PARAM_CONTACT: the first record is the peer's own, further ones become candidates.
    int32_t ReadContactParameter(const CZnParamMessage& message, CZnFtConnection_Stream* connection);

    // --- streaming (ZnPeerProtocol.cpp) ---
    int32_t RunConnection_StreamingPhaseInit_ProtocolShare(CZnFtConnection_Stream* connection);
    int32_t RunConnection_StreamingPhaseProcessing_ProtocolShare(CZnFtConnection_Stream* connection);
    // Decodes one message from the connection's receive buffer and feeds the
    // connection's receive rate: the bytes it covers, 0 while incomplete, -1 when
    // malformed. The read position does not move.
    static int32_t ReadP2pParamMessage(CZnFtConnection_ShareStream* connection, CZnParamMessage& message);
    // Hands a received message to the handler of its type; nonzero when it acted
    // (ZnPeerProtocolMessages.cpp).
    int32_t ProcessP2pParamMessage(CZnFtConnection_ShareStream* connection, const CZnParamMessage& message);

    bool SendP2pMessage(CZnMasterConnection* connection, const CZnParamMessage& message)
    {
        return SendP2pMessage(m_host, connection, message);
    }
    CZnFtProtocolHost& GetHost() { return m_host; }
    CZnFtPeerHost& GetPeerHost() { return m_peerHost; }

private:
    CZnFtPeerHost& m_peerHost;
    bool m_passive;
};
