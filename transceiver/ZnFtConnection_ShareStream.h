/*
 * Derives the accepted connection from the outgoing one, so both carry the same share state and a
 * cast to the outgoing class also matches accepted connections.
 */
#pragma once
// Peer-to-peer connections: outgoing (share) and accepted (passive share).
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtShareStreamState.h"

class CZnFtConnection_ShareStream : public CZnFtConnection_Stream {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnection_ShareStream)

public:
    ZnFtShareStreamState share;
};

class CZnFtConnection_PassiveShareStream : public CZnFtConnection_ShareStream {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnection_PassiveShareStream)
};
