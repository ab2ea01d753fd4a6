/*
 * Reads stream packets out of UDP datagrams and builds the ones to send. For input,
 * ForEachUdpStreamMessage splits a datagram into messages; ParseUdpStreamPacket takes one such
 * message, reads its kind and passes it to the reader that knows which keys that kind needs. For
 * output, a Build function fills a message and EncodeUdpStreamPacket turns it into bytes. No state
 * is kept between calls, so a packet's meaning for a given stream is left to the caller.
 */
#include "net/ZnUdpStreamPacket.h"

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "net/ZnSockAddrParams.h"

// Results without a text, UDP_STREAM_RESULT_OK and UDP_STREAM_RESULT_NO_ADDRESS among them, give
// an empty string and never null, because BuildUdpStreamReply makes a string view straight from
// the answer.
const char16_t* UdpStreamResultText(int32_t result)
{
    switch (result) {
    case UDP_STREAM_RESULT_SESSION_NOT_FOUND:
        return u"Session not found";
    case UDP_STREAM_RESULT_INVALID_STATE:
        return u"Invalid session state";
    case UDP_STREAM_RESULT_NOT_MATCHED:
        return u"Session not matched";
    case UDP_STREAM_RESULT_SERVICE_NOT_SUPPORTED:
        return u"The requested service is not supported";
    default:
        return u"";
    }
}

namespace {

// A 32-bit field: numeric and within 32 bits (a negative int32 travels sign-extended).
bool ReadUInt32Key(const CZnParamMessage& message, int32_t key, uint32_t& out)
{
    if (!message.HasNumericParam(key))
        return false;
    const uint64_t value = message.GetParamUInt64(key);
    // The upper range is what negative int32 values look like after sign extension: -1 arrives as
    // 0xFFFFFFFFFFFFFFFF and narrows to 0xFFFFFFFF. A value such as 0x100000000 is refused here,
    // since the cast below would turn it into 0.
    if (value > 0xFFFFFFFFull && value < 0xFFFFFFFF80000000ull)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool ReadInt32Key(const CZnParamMessage& message, int32_t key, int32_t& out)
{
    uint32_t value = 0;
    if (!ReadUInt32Key(message, key, value))
        return false;
    // The cast restores the sign, so 0xFFFFFFFF becomes -1 again.
    out = static_cast<int32_t>(value);
    return true;
}

// Absent is fine; present must be text.
bool ReadOptionalText(const CZnParamMessage& message, int32_t key, std::u16string& out)
{
    // An absent key leaves `out` untouched; it is empty then because ParseUdpStreamPacket resets
    // the packet first.
    if (!message.HasParam(key))
        return true;
    const CZnVariant& value = message.GetParam(key);
    if (value.GetType() != ZN_VARIANT_WIDE_STRING)
        return false;
    out = value.GetStringRef();
    return true;
}

bool ParseConnectRequest(const CZnParamMessage& m, ZnUdpStreamPacket& p)
{
    // An id of 0 is refused here and in an accepting ConnectResponse, while the disconnect request
    // lets it through.
    if (!ReadUInt32Key(m, PARAM_SENDER_CONNECTION_ID, p.senderId) || p.senderId == 0)
        return false;
    if (!ReadInt32Key(m, PARAM_SERVICE, p.service))
        return false;
    if (!ReadOptionalText(m, PARAM_SERVICE_NAME, p.serviceName))
        return false;
    // The address is optional: failing to read it only leaves hasAddress false and does not refuse
    // the packet.
    p.hasAddress = ReadSockAddrParams(m, p.address);
    return true;
}

bool ParseConnectResponse(const CZnParamMessage& m, ZnUdpStreamPacket& p)
{
    if (!ReadUInt32Key(m, PARAM_RECEIVER_CONNECTION_ID, p.receiverId) || !ReadInt32Key(m, PARAM_RESULT, p.result))
        return false;
    // The result decides the shape. A refusal, as BuildConnectRefusal makes it, has no sender id,
    // sequence or window, so it must return before those are required.
    if (p.result != UDP_STREAM_RESULT_OK)
        return ReadOptionalText(m, PARAM_ERROR_TEXT, p.errorText);
    if (!ReadUInt32Key(m, PARAM_SENDER_CONNECTION_ID, p.senderId) || p.senderId == 0 ||
        !ReadUInt32Key(m, PARAM_SEQUENCE_NUMBER, p.sequence) || !ReadUInt32Key(m, PARAM_RECEIVE_WINDOW, p.window))
        return false;
    // An accept without an address still parses; the caller has to look at hasAddress before using
    // the address.
    p.hasAddress = ReadSockAddrParams(m, p.address);
    return true;
}

// This kind has no sender id, so senderId stays 0 and the stream can be looked up by receiverId
// only.
bool ParseConnectNotify(const CZnParamMessage& m, ZnUdpStreamPacket& p)
{
    if (!ReadUInt32Key(m, PARAM_RECEIVER_CONNECTION_ID, p.receiverId) ||
        !ReadUInt32Key(m, PARAM_SEQUENCE_NUMBER, p.sequence) || !ReadUInt32Key(m, PARAM_RECEIVE_WINDOW, p.window))
        return false;
    p.hasAddress = ReadSockAddrParams(m, p.address);
    return true;
}

bool ParseDataRequest(const CZnParamMessage& m, ZnUdpStreamPacket& p)
{
    if (!ReadUInt32Key(m, PARAM_RECEIVER_CONNECTION_ID, p.receiverId) ||
        !ReadUInt32Key(m, PARAM_SEQUENCE_NUMBER, p.sequence) || !m.HasParam(PARAM_PAYLOAD))
        return false;
    const CZnVariant& payload = m.GetParam(PARAM_PAYLOAD);
    if (payload.GetType() != ZN_VARIANT_BINARY)
        return false;
    const ZnByteBuffer& bytes = payload.GetBinary();
    // Nothing is copied: the span is valid only while the message lives unchanged.
    // ForEachUdpStreamMessage destroys its message after each callback, so a handler that keeps
    // the payload longer must copy the bytes.
    p.payload = std::span<const uint8_t>(bytes.GetReadPointer(), static_cast<size_t>(bytes.GetUnreadCount()));
    // A missing acknowledgement is fine, but one that is present and malformed refuses the whole
    // packet. hasAck is needed because 0 is a valid sequence number and cannot stand for "none".
    if (m.HasParam(PARAM_ACK_NUMBER)) {
        if (!ReadUInt32Key(m, PARAM_ACK_NUMBER, p.ack))
            return false;
        p.hasAck = true;
    }
    return true;
}

// Kinds 6, 8 and 10: receiver and result, maybe a text.
bool ParseReply(const CZnParamMessage& m, ZnUdpStreamPacket& p)
{
    return ReadUInt32Key(m, PARAM_RECEIVER_CONNECTION_ID, p.receiverId) && ReadInt32Key(m, PARAM_RESULT, p.result) &&
           ReadOptionalText(m, PARAM_ERROR_TEXT, p.errorText);
}

} // namespace

bool ParseUdpStreamPacket(const CZnParamMessage& message, ZnUdpStreamPacket& packet)
{
    // The readers write only the fields they find, so without this reset a reused packet would
    // keep, say, hasAck or a service name from the message before. After a false return the packet
    // may be partly filled and must not be used.
    packet = ZnUdpStreamPacket{};
    // The lookups below go by integer key, so a message with another name layout is turned away
    // first.
    if (message.GetNameKind() != ZN_PARAM_NAMES_KEYS || !ReadInt32Key(message, PARAM_MESSAGE_KIND, packet.kind))
        return false;
    switch (packet.kind) {
    case UDP_STREAM_CONNECT_REQUEST:
        return ParseConnectRequest(message, packet);
    case UDP_STREAM_CONNECT_RESPONSE:
        return ParseConnectResponse(message, packet);
    case UDP_STREAM_CONNECT_NOTIFY:
        return ParseConnectNotify(message, packet);
    case UDP_STREAM_DISCONNECT_REQUEST:
        return ReadUInt32Key(message, PARAM_SENDER_CONNECTION_ID, packet.senderId) &&
               ReadUInt32Key(message, PARAM_RECEIVER_CONNECTION_ID, packet.receiverId);
    case UDP_STREAM_DISCONNECT_RESPONSE:
    case UDP_STREAM_SESSION_NOT_FOUND:
    case UDP_STREAM_INVALID_STATE:
        return ParseReply(message, packet);
    case UDP_STREAM_DATA_REQUEST:
        return ParseDataRequest(message, packet);
    case UDP_STREAM_ACK_REQUEST:
        // Set before the number is read, so it counts only when the parse succeeds.
        packet.hasAck = true;
        return ReadUInt32Key(message, PARAM_RECEIVER_CONNECTION_ID, packet.receiverId) &&
               ReadUInt32Key(message, PARAM_ACK_NUMBER, packet.ack);
    default:
        return false;
    }
}

int32_t ForEachUdpStreamMessage(std::span<const uint8_t> datagram,
                                const std::function<bool(const CZnParamMessage&)>& handle)
{
    int32_t handed = 0;
    size_t offset = 0;
    while (offset < datagram.size()) {
        CZnParamMessage message;
        const int32_t used =
            CZnParamMessage::DecodeBytes(message, datagram.data() + offset, datagram.size() - offset);
        // Stopping at 0 as well as at errors guarantees progress; otherwise the offset would stand
        // still and the loop would never end. Messages handed over earlier stay counted.
        if (used < 1)
            break;
        offset += static_cast<size_t>(used);
        // Counted before the call, so the message on which the handler stops is included: with
        // three messages and a false answer on the second, the result is 2.
        ++handed;
        if (!handle(message))
            break;
    }
    return handed;
}

void BuildConnectRequest(CZnParamMessage& message, uint32_t senderId, int32_t service, std::u16string_view serviceName)
{
    message.SetParamUInt(PARAM_MESSAGE_KIND, UDP_STREAM_CONNECT_REQUEST);
    message.SetParamUInt(PARAM_SENDER_CONNECTION_ID, senderId);
    message.SetParamInt(PARAM_SERVICE, service);
    // The key is left out for an empty name, which ParseConnectRequest reads back as an empty
    // name.
    if (!serviceName.empty())
        message.SetParamString(PARAM_SERVICE_NAME, serviceName);
}

bool BuildConnectAccept(CZnParamMessage& message, uint32_t senderId, uint32_t receiverId, uint32_t initialSequence,
                        std::span<const uint8_t> receiverAddress)
{
    message.SetParamUInt(PARAM_MESSAGE_KIND, UDP_STREAM_CONNECT_RESPONSE);
    message.SetParamUInt(PARAM_SENDER_CONNECTION_ID, senderId);
    message.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, receiverId);
    // The OK result makes ParseConnectResponse go on to require the sender id, sequence and window
    // written here.
    message.SetParamInt(PARAM_RESULT, UDP_STREAM_RESULT_OK);
    message.SetParamUInt(PARAM_SEQUENCE_NUMBER, initialSequence);
    message.SetParamUInt(PARAM_RECEIVE_WINDOW, kUdpStreamReceiveWindow);
    // The address goes in last, so after a false return the other keys are already set and the
    // message must not be sent.
    return WriteSockAddrParams(message, receiverAddress);
}

void BuildConnectRefusal(CZnParamMessage& message, uint32_t receiverId)
{
    BuildUdpStreamReply(message, UDP_STREAM_CONNECT_RESPONSE, receiverId, UDP_STREAM_RESULT_SERVICE_NOT_SUPPORTED);
}

bool BuildConnectNotify(CZnParamMessage& message, uint32_t receiverId, uint32_t initialSequence,
                        std::span<const uint8_t> receiverAddress)
{
    message.SetParamUInt(PARAM_MESSAGE_KIND, UDP_STREAM_CONNECT_NOTIFY);
    message.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, receiverId);
    message.SetParamUInt(PARAM_SEQUENCE_NUMBER, initialSequence);
    message.SetParamUInt(PARAM_RECEIVE_WINDOW, kUdpStreamReceiveWindow);
    return WriteSockAddrParams(message, receiverAddress);
}

void BuildDisconnectRequest(CZnParamMessage& message, uint32_t senderId, uint32_t receiverId)
{
    message.SetParamUInt(PARAM_MESSAGE_KIND, UDP_STREAM_DISCONNECT_REQUEST);
    message.SetParamUInt(PARAM_SENDER_CONNECTION_ID, senderId);
    message.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, receiverId);
}

void BuildDisconnectResponse(CZnParamMessage& message, uint32_t receiverId, int32_t result)
{
    BuildUdpStreamReply(message, UDP_STREAM_DISCONNECT_RESPONSE, receiverId, result);
}

void BuildDataRequest(CZnParamMessage& message, uint32_t receiverId, uint32_t sequence, uint32_t ack,
                      std::span<const uint8_t> payload)
{
    message.SetParamUInt(PARAM_MESSAGE_KIND, UDP_STREAM_DATA_REQUEST);
    message.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, receiverId);
    message.SetParamUInt(PARAM_SEQUENCE_NUMBER, sequence);
    message.SetParamUInt(PARAM_ACK_NUMBER, ack);
    // The length is narrowed to int32, which holds easily for segments of kUdpStreamSegmentSize.
    message.SetParamBinary(PARAM_PAYLOAD, payload.data(), static_cast<int32_t>(payload.size()));
}

void BuildAckRequest(CZnParamMessage& message, uint32_t receiverId, uint32_t ack)
{
    message.SetParamUInt(PARAM_MESSAGE_KIND, UDP_STREAM_ACK_REQUEST);
    message.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, receiverId);
    message.SetParamUInt(PARAM_ACK_NUMBER, ack);
}

void BuildUdpStreamReply(CZnParamMessage& message, int32_t kind, uint32_t receiverId, int32_t result)
{
    message.SetParamInt(PARAM_MESSAGE_KIND, kind);
    message.SetParamUInt(PARAM_RECEIVER_CONNECTION_ID, receiverId);
    message.SetParamInt(PARAM_RESULT, result);
    const std::u16string_view text = UdpStreamResultText(result);
    // Result 11 adds "Session not found"; result 0 adds no text key, which ParseReply accepts.
    if (!text.empty())
        message.SetParamString(PARAM_ERROR_TEXT, text);
}

bool EncodeUdpStreamPacket(const CZnParamMessage& message, ZnByteBuffer& datagram)
{
    // A count of 0 is treated as failure, like a negative one.
    return CZnParamMessage::Encode(message, datagram) > 0;
}
