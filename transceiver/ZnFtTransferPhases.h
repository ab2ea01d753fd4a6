#pragma once
// The transfer phases of a connected stream connection: estimate the protocol,
// negotiate, stream, finalize. A connection whose protocol has an adapter is
// negotiated and streamed by it; what the owner of the connections adds (how an
// accepted connection's protocol is found, the protocols it still runs itself, the
// connection parameters it asks the comm pool for) comes through the virtual
// hooks, which do nothing here. So a protocol test drives an adapter's connection
// through the same phases without a transceiver thread.
#include <cstdint>

class CZnFtConnection_Stream;
class CZnFtProtocolAdapter;

class CZnFtTransferPhases {
public:
    virtual ~CZnFtTransferPhases() = default;

    // One step of the connection's phases; 1 when the connection machine should
    // make another pass at once.
    int32_t RunTransferPhase(CZnFtConnection_Stream* connection);

protected:
    // --- the hooks ---
    // The estimate phase: an outgoing connection negotiates once its protocol is
    // known; an accepted one waits here.
    virtual int32_t DetermineProtocol(CZnFtConnection_Stream* connection);
    // The connection's adapter; null for a protocol nobody here speaks, whose
    // connection then waits for its time-out.
    virtual CZnFtProtocolAdapter* GetConnectionAdapter(CZnFtConnection_Stream* connection);
    // Asks the comm pool for the parameters of a media-server connection that
    // starts streaming; nothing is awaited.
    virtual void RequestConnectionParameters(CZnFtConnection_Stream* /*connection*/) {}

private:
    int32_t Negotiate(CZnFtConnection_Stream* connection);
    int32_t ContinueNegotiate(CZnFtConnection_Stream* connection);
    int32_t Stream(CZnFtConnection_Stream* connection);
    int32_t StartStreaming(CZnFtConnection_Stream* connection);
    // True (the connection is failed) once a reply has been awaited too long.
    static bool CheckNegotiateTimeout(CZnFtConnection_Stream* connection);
};
