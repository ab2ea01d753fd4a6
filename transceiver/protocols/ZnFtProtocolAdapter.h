#pragma once
// One protocol's side of a stream connection: what the connection engine calls in
// the negotiate and streaming phases, with the protocol's own state. A connection
// owns its adapter (CZnFtConnection_Stream::GetAdapter); the engine has it made by
// MakeProtocolAdapter from the connection's protocol and direction.
#include <cstdint>
#include <memory>

class CZnFtConnection_Stream;
class CZnFtProtocolHost;

class CZnFtProtocolAdapter {
public:
    explicit CZnFtProtocolAdapter(CZnFtProtocolHost& host) : m_host(host) {}
    virtual ~CZnFtProtocolAdapter() = default;
    CZnFtProtocolAdapter(const CZnFtProtocolAdapter&) = delete;
    CZnFtProtocolAdapter& operator=(const CZnFtProtocolAdapter&) = delete;

    // The adapter's class name, for traces and tests.
    virtual const char* GetName() const = 0;
    // One step of the negotiate phase; 1 when the connection machine should make
    // another pass at once.
    virtual int32_t Negotiate(CZnFtConnection_Stream* connection) = 0;
    // One step of the streaming phase, the same way; a protocol that never streams
    // does nothing.
    virtual int32_t Stream(CZnFtConnection_Stream* /*connection*/) { return 0; }
    // The start of streaming of a protocol whose connections do more there than
    // enter the streaming step (the peer protocol); the others are not asked.
    virtual int32_t StartStreaming(CZnFtConnection_Stream* /*connection*/) { return 0; }

protected:
    CZnFtProtocolHost& m_host;
};

// The adapter for a connection of `protocol` (STREAM_PROTOCOL_*) and `connectionType`
// (CZnMasterConnection::TYPE_ACTIVE or TYPE_PASSIVE) on `host`; null for those the
// transceiver thread still runs itself.
std::unique_ptr<CZnFtProtocolAdapter> MakeProtocolAdapter(CZnFtProtocolHost& host, int32_t protocol,
                                                          int32_t connectionType);
