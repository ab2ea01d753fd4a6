#pragma once
// RTMP connections: the base, and the accepted connection of a Flash player.
#include "transceiver/ZnFtConnection_Stream.h"

class CZnFtConnection_FlashStream : public CZnFtConnection_Stream {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnection_FlashStream)
};

class CZnFtConnection_FlashServerStream : public CZnFtConnection_FlashStream {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnection_FlashServerStream)
};
