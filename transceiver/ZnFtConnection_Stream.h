#pragma once
// A connection that carries a stream: the master connection plus the state of
// its transfer phases. Every setter that changes a value marks the connection
// changed, so the connection machine makes another pass over it.
#include <cstdint>
#include <memory>
#include <string>

#include "transceiver/ZnFtBaseConnection.h"
#include "transceiver/ZnFtStreamConnectionState.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

class CZnFtConnection_Stream : public CZnFtBaseConnection {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtConnection_Stream)

public:
    CZnFtConnection_Stream();
    ~CZnFtConnection_Stream() override;

    // The adapter of the connection's protocol, which the connection owns; null
    // until the engine has one made (or for a protocol the thread runs itself).
    CZnFtProtocolAdapter* GetAdapter() const { return m_adapter.get(); }
    void SetAdapter(std::unique_ptr<CZnFtProtocolAdapter> adapter) { m_adapter = std::move(adapter); }

    // Each returns true when the value changed (and the connection was marked changed).
    bool SetProtocol(int32_t protocol);
    bool SetTransferPhase(int32_t phase);
    bool SetExchangeState(int32_t state);
    bool SetNegotiateStep(int32_t step);
    bool SetNegotiateSubPhase(int32_t subPhase);
    bool SetStreamingStep(int32_t step);
    bool SetStreamingSubPhase(int32_t subPhase);

    // Plain values: no stamp, no extra pass.
    void SetErrorCode(int32_t code) { m_stream.errorCode = code; }
    void SetPeerValues(int32_t a, int32_t b)
    {
        m_stream.peerValueA = a;
        m_stream.peerValueB = b;
    }

    const ZnFtStreamConnectionState& GetStreamState() const { return m_stream; }

    static std::u16string GetProtocolDisplayText(int32_t protocol);
    static std::u16string GetTransferPhaseDisplayText(int32_t phase);
    static std::u16string GetNegotiateStepDisplayText(int32_t step);
    static std::u16string GetNegotiateSubPhaseDisplayText(int32_t subPhase);
    static std::u16string GetStreamingStepDisplayText(int32_t step);
    static std::u16string GetStreamingSubPhaseDisplayText(int32_t subPhase);

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    bool Changed(bool changed);

    ZnFtStreamConnectionState m_stream;
    std::unique_ptr<CZnFtProtocolAdapter> m_adapter;
};
