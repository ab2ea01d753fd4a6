#pragma once
// An outgoing connection to a media server (RTSP, MMS over TCP, MMS over HTTP, HTTP
// GET). What each protocol keeps of its exchange is its adapter's own state
// (transceiver/protocols/).
#include "transceiver/ZnFtConnection_Stream.h"

class CZnFtConnection_SourceStream : public CZnFtConnection_Stream {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnection_SourceStream)
};
