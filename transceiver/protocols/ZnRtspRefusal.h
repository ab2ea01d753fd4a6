#pragma once
// RTSP from a local player: the local server does not speak it. The player's
// request is taken and the connection closed without an answer, so the player
// tries its next protocol.
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

class CZnRtspRefusal : public CZnFtProtocolAdapter {
public:
    using CZnFtProtocolAdapter::CZnFtProtocolAdapter;

    const char* GetName() const override { return "CZnRtspRefusal"; }
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;
};
