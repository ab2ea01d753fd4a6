#pragma once
// The HTTP GET client: asks a web server for a media source's page and follows
// what it points at (see ZnSourceFileResponse.h). It never streams: an answer that
// points nowhere ends the attempt.
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

class CZnHttpGetClient : public CZnFtProtocolAdapter {
public:
    using CZnFtProtocolAdapter::CZnFtProtocolAdapter;

    const char* GetName() const override { return "CZnHttpGetClient"; }
    int32_t Negotiate(CZnFtConnection_Stream* connection) override;

private:
    int32_t FileRequest(CZnFtConnection_Stream* connection);
};
