#pragma once
// An outgoing connection to a media server (RTSP, MMS over TCP, MMS over HTTP, HTTP GET).
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtSourceStreamState.h"

class CZnFtConnection_SourceStream : public CZnFtConnection_Stream {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnection_SourceStream)

public:
    ZnFtSourceStreamState source;
};
