#pragma once
// The packets of the reliable stream transport over UDP. Every packet is one parameter
// message (integer-key layout) in a datagram; the builders below write the keys in the
// order peers send them, and the parser reads what a peer sent without ever throwing:
// a packet that lacks a key its kind needs, or holds one of the wrong type, is refused.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class CZnParamMessage;
class ZnByteBuffer;

enum ZnUdpStreamPacketKind : int32_t {
    UDP_STREAM_CONNECT_REQUEST = 1,
    UDP_STREAM_CONNECT_RESPONSE = 2,
    UDP_STREAM_CONNECT_NOTIFY = 3,
    UDP_STREAM_DISCONNECT_REQUEST = 5,
    UDP_STREAM_DISCONNECT_RESPONSE = 6,
    UDP_STREAM_DATA_REQUEST = 7,
    UDP_STREAM_SESSION_NOT_FOUND = 8, // answer to an acknowledgement for an unknown stream
    UDP_STREAM_ACK_REQUEST = 9,
    UDP_STREAM_INVALID_STATE = 10, // answer to data or an acknowledgement before or after the connection
};

// Results carried in PARAM_RESULT.
enum ZnUdpStreamResult : int32_t {
    UDP_STREAM_RESULT_OK = 0,
    UDP_STREAM_RESULT_SESSION_NOT_FOUND = 11,
    UDP_STREAM_RESULT_INVALID_STATE = 12,
    UDP_STREAM_RESULT_NOT_MATCHED = 13,
    UDP_STREAM_RESULT_SERVICE_NOT_SUPPORTED = 16,
    UDP_STREAM_RESULT_NO_ADDRESS = 17, // local only: an accept without the address keys
};

// Every stream advertises this receive window, and every segment carries at most this
// many bytes.
constexpr uint32_t kUdpStreamReceiveWindow = 32768;
constexpr uint32_t kUdpStreamSegmentSize = 1024;

// The refusal text that goes with a result; empty for the others.
const char16_t* UdpStreamResultText(int32_t result);

// One packet as read from a peer. Fields a kind does not carry stay 0 or empty.
struct ZnUdpStreamPacket {
    int32_t kind = 0;
    uint32_t senderId = 0;
    uint32_t receiverId = 0;
    int32_t result = 0;
    uint32_t sequence = 0;
    uint32_t ack = 0;
    bool hasAck = false; // data packets may carry one
    uint32_t window = 0;
    int32_t service = 0;
    std::u16string serviceName;
    std::u16string errorText;
    std::span<const uint8_t> payload; // points into the message it was read from
    std::vector<uint8_t> address;     // the receiver's address as the sender sees it
    bool hasAddress = false;
};

// False for an unknown kind, or a required key missing or of the wrong type.
bool ParseUdpStreamPacket(const CZnParamMessage& message, ZnUdpStreamPacket& packet);

// Decodes the messages of one datagram in turn and hands each to `handle` until the
// bytes end, a message cannot be decoded, or `handle` answers false. Returns how many
// messages were handed over.
int32_t ForEachUdpStreamMessage(std::span<const uint8_t> datagram,
                                const std::function<bool(const CZnParamMessage&)>& handle);

// Builders, keys in the order peers send them. The ones that carry the receiver's
// address give false (message incomplete) when it cannot be written.
void BuildConnectRequest(CZnParamMessage& message, uint32_t senderId, int32_t service,
                         std::u16string_view serviceName = {});
bool BuildConnectAccept(CZnParamMessage& message, uint32_t senderId, uint32_t receiverId, uint32_t initialSequence,
                        std::span<const uint8_t> receiverAddress);
void BuildConnectRefusal(CZnParamMessage& message, uint32_t receiverId);
bool BuildConnectNotify(CZnParamMessage& message, uint32_t receiverId, uint32_t initialSequence,
                        std::span<const uint8_t> receiverAddress);
void BuildDisconnectRequest(CZnParamMessage& message, uint32_t senderId, uint32_t receiverId);
// Result 0, or a refusal whose text follows from the result.
void BuildDisconnectResponse(CZnParamMessage& message, uint32_t receiverId, int32_t result);
void BuildDataRequest(CZnParamMessage& message, uint32_t receiverId, uint32_t sequence, uint32_t ack,
                      std::span<const uint8_t> payload);
void BuildAckRequest(CZnParamMessage& message, uint32_t receiverId, uint32_t ack);
// {kind, receiver, result, text when not empty}: the refusals of kinds 6, 8 and 10.
void BuildUdpStreamReply(CZnParamMessage& message, int32_t kind, uint32_t receiverId, int32_t result);

// The datagram of one message.
bool EncodeUdpStreamPacket(const CZnParamMessage& message, ZnByteBuffer& datagram);
