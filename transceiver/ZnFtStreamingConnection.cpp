/*
 * Decides which stream connections count as streaming and searches a servent's connection group
 * for one. Both searches apply the same test and stop at the first match, but
 * FindStreamingConnection accepts only CZnFtConnection_ShareStream while HasStreamingConnection
 * accepts any CZnFtConnection_Stream. HasStreamingConnection can therefore be true where the other
 * returns null. Separately, the last function measures how long an incomplete message has been
 * waiting.
 */
#include "transceiver/ZnFtStreamingConnection.h"

#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnection_ShareStream.h"

bool IsConnectionStreaming(const CZnFtConnection_Stream& connection)
{
    const ZnFtStreamConnectionState& state = connection.GetStreamState();
    // Phase and step have separate setters, so neither implies the other and both are tested along
    // with the connection state.
    return connection.GetConnectionState() == CZnMasterConnection::STATE_CONNECTED
        && state.transferPhase == TRANSFER_PHASE_STREAMING
        && (state.streamingStep == STREAMING_STEP_STREAMING || state.streamingStep == STREAMING_STEP_CONTINUE);
}

CZnFtConnection_ShareStream* FindStreamingConnection(const CZnFtBaseServent& servent)
{
    const auto* connections = static_cast<const CZnFtBaseConnectionGroup*>(
        servent.FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true));
    if (!connections)
        return nullptr;
    for (CZnObject* child = connections->GetFirstChild(); child; child = connections->GetNextChild(child)) {
        auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(child);
        if (connection && IsConnectionStreaming(*connection))
            return connection;
    }
    return nullptr;
}

bool HasStreamingConnection(const CZnFtBaseServent& servent)
{
    const auto* connections = static_cast<const CZnFtBaseConnectionGroup*>(
        servent.FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true));
    if (!connections)
        return false;
    for (CZnObject* child = connections->GetFirstChild(); child; child = connections->GetNextChild(child)) {
        auto* connection = DynamicDownCast<CZnFtConnection_Stream>(child);
        if (connection && IsConnectionStreaming(*connection))
            return true;
    }
    return false;
}

int64_t PartialMessageAgeMs(const CZnMasterConnection& connection, int64_t nowSeconds)
{
    if (connection.m_receiveBuffer.GetUnreadCount() == 0 || connection.m_lastDataTime == 0)
        return -1;
    const int64_t age = nowSeconds - connection.m_lastDataTime;
    // A stamp later than nowSeconds gives 0, since a negative result means there is nothing to
    // time; a stamp of 1002 at second 1005 gives 3000.
    return age < 0 ? 0 : age * 1000;
}
