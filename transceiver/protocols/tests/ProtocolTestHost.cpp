/*
 * Turns each successful send into one string in m_sent, so a test can compare exact bytes.
 * Parameter messages are encoded and pass through SendBuffer, while HTTP messages are serialized
 * and stored directly. Stream headers and ASF packets are not recorded but handed on to the
 * transceiver's own functions.
 */
#include "ProtocolTestHost.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtAsfPacketInsertion.h"

namespace trx_test {
namespace {

std::string UnreadBytes(const ZnByteBuffer& bytes) {
    // The length is passed explicitly, so a zero byte in binary data doesn't end the string early.
    return std::string(reinterpret_cast<const char*>(bytes.GetReadPointer()), size_t(bytes.GetUnreadCount()));
}

template <class Message>
std::string Serialized(const Message& message) {
    ZnByteBuffer bytes;
    message.Serialize(bytes);
    return UnreadBytes(bytes);
}

} // namespace

bool ProtocolTestHost::SendBuffer(CZnMasterConnection*, ZnByteBuffer& buffer, bool, bool) {
    m_sent.push_back(UnreadBytes(buffer));
    // The bytes are copied out before this; the caller gets its buffer back empty.
    buffer.Clear();
    return true;
}

bool ProtocolTestHost::SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message, bool flag1,
                                        bool flag2) {
    ZnByteBuffer bytes;
    // If encoding fails, the && stops there: nothing is recorded and the caller gets false.
    return CZnParamMessage::Encode(message, bytes) >= 0 && SendBuffer(connection, bytes, flag1, flag2);
}

bool ProtocolTestHost::SendHttpRequest(CZnMasterConnection*, const CZnHttpRequest& request) {
    m_sent.push_back(Serialized(request));
    return true;
}

bool ProtocolTestHost::SendHttpResponse(CZnMasterConnection*, const CZnHttpResponse& response) {
    m_sent.push_back(Serialized(response));
    return true;
}

bool ProtocolTestHost::TakeStreamHeader(CZnFtConnection_Stream* connection, const ZnByteBuffer& header) {
    return CZnFileTransceiverThread::SetStreamHeader(connection, header);
}

bool ProtocolTestHost::InsertAsfPacket(CZnFtBaseConnection* connection, ZnByteBuffer& bytes,
                                       int32_t originalSequence) {
    return InsertAsfStreamPacket(connection, bytes, originalSequence, platform::Time64());
}

} // namespace trx_test
