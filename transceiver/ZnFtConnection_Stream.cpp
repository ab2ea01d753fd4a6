/*
 * Wraps the connection's stream state so that changes to it are announced and its values can be
 * shown as text. Each setter passes its value to m_stream and hands the returned flag to Changed,
 * which calls OnChanged when something changed. The display-text methods forward to the state
 * class and work on the argument, not on this connection's current values. DumpDetails combines
 * those texts with the stored state.
 */
#include "transceiver/ZnFtConnection_Stream.h"

ZN_IMPLEMENT_DYNCREATE(CZnFtConnection_Stream, CZnFtBaseConnection)

CZnFtConnection_Stream::CZnFtConnection_Stream() = default;

CZnFtConnection_Stream::~CZnFtConnection_Stream() = default;

// The setter's call on m_stream is evaluated as the argument, so the new state is already in place
// when OnChanged runs. The flag is passed back, letting the caller see whether its call had an
// effect. Code that wrote to m_stream directly would skip the notification.
bool CZnFtConnection_Stream::Changed(bool changed)
{
    if (changed)
        OnChanged();
    return changed;
}

bool CZnFtConnection_Stream::SetProtocol(int32_t protocol) { return Changed(m_stream.SetProtocol(protocol)); }

bool CZnFtConnection_Stream::SetTransferPhase(int32_t phase) { return Changed(m_stream.SetTransferPhase(phase)); }

bool CZnFtConnection_Stream::SetExchangeState(int32_t state) { return Changed(m_stream.SetExchangeState(state)); }

bool CZnFtConnection_Stream::SetNegotiateStep(int32_t step) { return Changed(m_stream.SetNegotiateStep(step)); }

bool CZnFtConnection_Stream::SetNegotiateSubPhase(int32_t subPhase)
{
    return Changed(m_stream.SetNegotiateSubPhase(subPhase));
}

bool CZnFtConnection_Stream::SetStreamingStep(int32_t step) { return Changed(m_stream.SetStreamingStep(step)); }

bool CZnFtConnection_Stream::SetStreamingSubPhase(int32_t subPhase)
{
    return Changed(m_stream.SetStreamingSubPhase(subPhase));
}

std::u16string CZnFtConnection_Stream::GetProtocolDisplayText(int32_t protocol)
{
    return ZnFtStreamConnectionState::GetProtocolDisplayText(protocol);
}

std::u16string CZnFtConnection_Stream::GetTransferPhaseDisplayText(int32_t phase)
{
    return ZnFtStreamConnectionState::GetTransferPhaseDisplayText(phase);
}

std::u16string CZnFtConnection_Stream::GetNegotiateStepDisplayText(int32_t step)
{
    return ZnFtStreamConnectionState::GetNegotiateStepDisplayText(step);
}

std::u16string CZnFtConnection_Stream::GetNegotiateSubPhaseDisplayText(int32_t subPhase)
{
    return ZnFtStreamConnectionState::GetNegotiateSubPhaseDisplayText(subPhase);
}

std::u16string CZnFtConnection_Stream::GetStreamingStepDisplayText(int32_t step)
{
    return ZnFtStreamConnectionState::GetStreamingStepDisplayText(step);
}

std::u16string CZnFtConnection_Stream::GetStreamingSubPhaseDisplayText(int32_t subPhase)
{
    return ZnFtStreamConnectionState::GetStreamingSubPhaseDisplayText(subPhase);
}

void CZnFtConnection_Stream::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnFtBaseConnection::DumpDetails(lines, flags);
    // Only a connection the transfer engine has touched has phases worth a line.
    if (m_stream.protocol != STREAM_PROTOCOL_UNKNOWN)
        DumpNameValue(lines, u"Protocol", GetProtocolDisplayText(m_stream.protocol));
    // Both conditions are needed: a connection in the initial phase with a phase time set is still
    // listed in full. The early return also leaves out the error code below.
    if (m_stream.transferPhase == TRANSFER_PHASE_INIT && m_stream.transferPhaseTime == 0)
        return;
    DumpNameValue(lines, u"Transfer Phase", GetTransferPhaseDisplayText(m_stream.transferPhase));
    DumpTimeValue(m_stream.transferPhaseTime, lines, "Transfer Phase Time");
    DumpNameValue(lines, u"Negotiate Step", GetNegotiateStepDisplayText(m_stream.negotiateStep));
    DumpNameValue(lines, u"Negotiate Sub-Phase", GetNegotiateSubPhaseDisplayText(m_stream.negotiateSubPhase));
    DumpNameValue(lines, u"Streaming Step", GetStreamingStepDisplayText(m_stream.streamingStep));
    DumpNameValue(lines, u"Streaming Sub-Phase", GetStreamingSubPhaseDisplayText(m_stream.streamingSubPhase));
    DumpNameValueIfSet(lines, "Error Code", m_stream.errorCode);
}
