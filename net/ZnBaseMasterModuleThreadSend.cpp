// What a master sends on its connections: raw bytes, parameter messages and
// HTTP-style messages, each as one send request to the comm pool.
#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "net/ZnBaseMasterModuleThread.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "net/ZnMasterConnection.h"

// Refuses an empty buffer, a missing or unconnected connection, a zero pool id and an unlisted
// transport, in that order, and leaves the buffer untouched in these cases. Past them the bytes
// travel inside a request posted to the comm pool's thread, so true tells that the request was
// posted, not that a socket has sent it.
bool CZnBaseMasterModuleThread::SendBuffer(CZnMasterConnection* connection, ZnByteBuffer& buffer, bool flag1,
                                           bool flag2) {
    if (buffer.IsEmpty()) {
        ZN_DEBUG_FLAG("send of nothing");
        return false;
    }
    if (!connection || connection->GetConnectionState() != CZnMasterConnection::STATE_CONNECTED) {
        ZN_DEBUG_FLAG("send on a connection that is not connected");
        return false;
    }
    const uint32_t pool = GetCommPoolThreadId();
    if (pool == 0)
        return false;
    // The pool handles the two transports under separate message ids, so a new transport needs its
    // own id here and its own case in the pool's message switch.
    uint32_t messageId = 0;
    switch (connection->m_transport) {
    case CZnMasterConnection::TRANSPORT_TCP: messageId = MSG_SEND_TCP_BUFFER_REQUEST; break;
    case CZnMasterConnection::TRANSPORT_UDP_STREAM: messageId = MSG_SEND_UDP_STREAM_BUFFER_REQUEST; break;
    default: ZN_DEBUG_FLAG("send on a connection of no known transport"); return false;
    }
    auto request = std::make_unique<CZnParamMessageWithBuffer>();
    ZN_CHECK_ALLOC(request);
    // The pool knows the connection by its worker id; the master's own object index would mean
    // nothing to this request.
    request->SetParamUInt(PARAM_WORKER_CONNECTION_ID, connection->m_workerConnectionId);
    // flag1 is bit 0 and flag2 is bit 1: flag2 alone gives 2, both give 3.
    request->SetParamUInt(PARAM_FLAGS, (flag2 ? 2u : 0u) | (flag1 ? 1u : 0u));
    // The bytes leave the caller's buffer before the post, and nothing here puts them back if the
    // post fails, so a caller that wants to retry must keep its own copy.
    ZnByteBuffer::MoveUnreadTo(buffer, request->GetBuffer());
    return PostProtocolMessage(pool, messageId, std::move(request));
}

bool CZnBaseMasterModuleThread::SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message,
                                                 bool flag1, bool flag2) {
    ZnByteBuffer buffer;
    // A negative result alone counts as failure; a message that encodes to no bytes passes here
    // and is refused by SendBuffer as empty.
    if (CZnParamMessage::Encode(message, buffer) < 0) {
        ZN_DEBUG_FLAG("parameter message that cannot be encoded");
        return false;
    }
    return SendBuffer(connection, buffer, flag1, flag2);
}

bool CZnBaseMasterModuleThread::SendHttpRequest(CZnMasterConnection* connection, const CZnHttpRequest& request) {
    // The request line goes out with its URI escaped, so no outside text can add
    // a line of its own.
    ZnByteBuffer buffer;
    request.Serialize(buffer);
    return SendBuffer(connection, buffer, false, false);
}

// Serializes into a local buffer that SendBuffer may empty, so the caller's response stays as it
// was and can be sent on another connection.
bool CZnBaseMasterModuleThread::SendHttpResponse(CZnMasterConnection* connection, const CZnHttpResponse& response) {
    ZnByteBuffer buffer;
    response.Serialize(buffer);
    return SendBuffer(connection, buffer, false, false);
}

// Builds a temporary response that lives until the send returns, which is long enough because
// SendHttpResponse has serialized it by then.
bool CZnBaseMasterModuleThread::SendHttpHtmlResponse(CZnMasterConnection* connection, std::u16string_view protocol,
                                                     std::u16string_view version, int32_t statusCode,
                                                     std::u16string_view reason, std::u16string_view bodyText) {
    return SendHttpResponse(connection, MakeHttpHtmlResponse(protocol, version, statusCode, reason, bodyText));
}
