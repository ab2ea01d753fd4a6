#pragma once
// An accepted connection of a local player that the local server plays a stream to.
#include "transceiver/ZnFtBroadcastStreamState.h"
#include "transceiver/ZnFtConnection_Stream.h"

class CZnFtConnection_BroadcastStream : public CZnFtConnection_Stream {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnection_BroadcastStream)

public:
    ZnFtBroadcastStreamState broadcast;
};
