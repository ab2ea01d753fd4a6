/*
 * Chooses the protocol adapter for a new stream connection from its protocol and direction. The
 * caller owns the result, which keeps a reference to the host, so the host has to outlive it. Null
 * means no adapter fits, either because the pair is not handled here or because the host lacks the
 * extra interface the protocol needs.
 */
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

#include "net/ZnMasterConnection.h"
#include "transceiver/ZnFtStreamConnectionState.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"
#include "transceiver/protocols/ZnHttpGetClient.h"
#include "transceiver/protocols/ZnLocalPlayerServer.h"
#include "transceiver/protocols/ZnMmsClient.h"
#include "transceiver/protocols/ZnMmshClient.h"
#include "transceiver/protocols/ZnRtmpEndpoint.h"
#include "transceiver/protocols/ZnPeerProtocol.h"
#include "transceiver/protocols/ZnRtspClient.h"
#include "transceiver/protocols/ZnRtspRefusal.h"

std::unique_ptr<CZnFtProtocolAdapter> MakeProtocolAdapter(CZnFtProtocolHost& host, int32_t protocol,
                                                          int32_t connectionType)
{
    // Checked before the direction because one class serves both sides here; its last argument is
    // true for an accepted connection.
    if (protocol == STREAM_PROTOCOL_SHARE) {
        CZnFtPeerHost* peers = host.GetPeerHost();
        if (!peers || (connectionType != CZnMasterConnection::TYPE_ACTIVE &&
                       connectionType != CZnMasterConnection::TYPE_PASSIVE))
            return nullptr;
        return std::make_unique<CZnPeerProtocol>(host, *peers, connectionType == CZnMasterConnection::TYPE_PASSIVE);
    }
    if (connectionType == CZnMasterConnection::TYPE_ACTIVE) {
        switch (protocol) {
        case STREAM_PROTOCOL_MMS: return std::make_unique<CZnMmsClient>(host);
        case STREAM_PROTOCOL_MMSH: return std::make_unique<CZnMmshClient>(host);
        case STREAM_PROTOCOL_RTSP: return std::make_unique<CZnRtspClient>(host);
        case STREAM_PROTOCOL_HTTP_GET: return std::make_unique<CZnHttpGetClient>(host);
        default: return nullptr;
        }
    }
    if (connectionType == CZnMasterConnection::TYPE_PASSIVE) {
        switch (protocol) {
        // An accepted RTSP connection gets a different class from the outgoing one above, so the
        // direction must be right.
        case STREAM_PROTOCOL_RTSP: return std::make_unique<CZnRtspRefusal>(host);
        case STREAM_PROTOCOL_MMSH:
            // The player server needs the host's player interface, so a host that returns null for
            // it gets no adapter.
            if (CZnFtPlayerServerHost* players = host.GetPlayerServerHost())
                return std::make_unique<CZnLocalPlayerServer>(host, *players);
            return nullptr;
        case STREAM_PROTOCOL_RTMP: return std::make_unique<CZnRtmpEndpoint>(host);
        default: return nullptr;
        }
    }
    return nullptr;
}
