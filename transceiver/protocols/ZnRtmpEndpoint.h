#pragma once
// The RTMP endpoint for a Flash player on this machine, on accepted connections:
// the plain handshake (CZnRtmpHandshakeHelper), then the client's chunks are read
// and its messages reassembled (CZnRtmpChunkStreamHelper). The messages are
// recognised and not answered; nothing is sent after the handshake.
#include <cstdint>

#include "transceiver/ZnRtmpChunkStreamHelper.h"
#include "transceiver/ZnRtmpHandshakeHelper.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

class CZnRtmpEndpoint : public CZnFtProtocolAdapter {
public:
    using CZnFtProtocolAdapter::CZnFtProtocolAdapter;

    const char* GetName() const override { return "CZnRtmpEndpoint"; }
    // One handshake stage per step; a client that gets it wrong, or whose answer
    // cannot be sent, is refused with kLocalPlayerRefusedCode.
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;
    // Reads the chunks received so far; chunks that cannot be read fail the
    // connection with kLocalPlayerRefusedCode.
    int32_t Stream(CZnFtConnection_Stream* connection) override;

private:
    CZnRtmpHandshakeHelper m_handshake;
    CZnRtmpChunkStreamHelper m_chunks;
};
