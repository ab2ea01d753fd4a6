// The peer-to-peer protocol's entry points for the connection engine, its reading
// and sending, the streaming start and the receive loop that hands each message
// to its handler (ZnPeerProtocolMessages.cpp).
#include "transceiver/protocols/ZnPeerProtocol.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnParamMessage.h"
#include "net/ZnMasterConnection.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtP2pReceiveLoop.h"
#include "transceiver/ZnFtPeerContext.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmUpkeep.h"
#include "transceiver/protocols/ZnFtPeerHost.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"

int32_t CZnPeerProtocol::Negotiate(CZnFtConnection_Stream* connection)
{
    return m_passive ? NegotiatePassive(connection) : NegotiateActive(connection);
}

// ---------------------------------------------------------------- reading and sending

int32_t CZnPeerProtocol::ReadMessage(CZnFtConnection_ShareStream* connection, CZnParamMessage& message)
{
    ZnFtShareStreamState& share = connection->share;
    const uint32_t now = platform::GetTickCount();
    share.receive.OnReadStart(connection->m_receiveBuffer.GetUnreadCount() > 0, now);
    int32_t needed = 0;
    const int32_t taken = ReadP2pMessage(connection->m_receiveBuffer, message, &needed);
    share.neededBytes = taken == 0 ? needed : 0;
    if (taken > 0)
        share.receive.OnMessage(taken, now);
    return taken;
}

bool CZnPeerProtocol::Send(CZnFtProtocolHost& host, CZnMasterConnection* connection,
                                     const CZnParamMessage& message)
{
    return connection && host.SendParamMessage(connection, message, false, true);
}

// ---------------------------------------------------------------- streaming

int32_t CZnPeerProtocol::StartStreaming(CZnFtConnection_Stream* stream)
{
    auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(stream);
    const ZnFtPeerContext context = FindPeerContext(stream);
    if (!connection || !context.peer || !context.file)
        return 0;
    CZnParamMessage message;
    BuildListSourceRequest(message, kTargetPeerCount * kPassivePeerShare / 100);
    if (Send(connection, message))
        ++connection->share.sourceListsAsked;
    context.peer->streamingStartTime = platform::Time64();
    ++context.file->shareStartCount;
    if (!context.live) {
        ZN_DEBUG_FLAG("peer streaming for a file that is not a live stream");
        return 0;
    }
    connection->SetStreamingStep(STREAMING_STEP_STREAMING);
    // Admitted: the bound on bytes before the bind no longer applies.
    connection->SetReceiveBufferLimit(CZnMasterConnection::GetDefaultReceiveBufferLimit());
    if (!context.live->cacheList.IsEmpty()) {
        BuildStreamCacheListData(message, context.live->cacheList);
        Send(connection, message);
    }
    m_peerHost.RelayMessagesToServent(context.peer, context.live);
    return 1;
}

int32_t CZnPeerProtocol::Stream(CZnFtConnection_Stream* stream)
{
    auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(stream);
    if (!connection || connection->m_receivedNewData == 0)
        return 0;
    ZnFtShareStreamState& share = connection->share;
    // A handler that cannot act leaves its message behind it, never the rest of
    // the buffer: the loop reads on until the buffer is empty, a message is
    // incomplete or the connection's turn is over. What is left waits for the
    // connection's next receive or pass, and counts against its receive buffer's
    // bound meanwhile: a peer that sends faster than its messages are handled is
    // closed once that fills.
    const uint32_t start = platform::GetTickCount();
    const int32_t result = RunP2pReceiveLoop(
        connection->m_receiveBuffer, share.receive, share.neededBytes, start,
        [&](const CZnParamMessage& message) {
            ZnFtDispatchResult dispatched;
            dispatched.handled = Dispatch(connection, message);
            dispatched.streaming = IsConnectionStreaming(*connection);
            return dispatched;
        },
        [start] { return platform::GetTickCount() - start >= kP2pReceiveTurnMs; });
    switch (result) {
    case RECEIVE_LOOP_DRAINED: return 1;
    case RECEIVE_LOOP_TURN_OVER: return 0;
    case RECEIVE_LOOP_MALFORMED:
        connection->SetStreamingStep(STREAMING_STEP_FAILED);
        connection->m_receivedNewData = 0;
        return 0;
    case RECEIVE_LOOP_WAITING: connection->m_receivedNewData = 0; return 0;
    default: return 0;
    }
}
