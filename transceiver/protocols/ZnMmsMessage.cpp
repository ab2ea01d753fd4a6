/*
 * Converts between received bytes and MMS structures in two layers. ZnMmsMessage::Parse cuts one
 * frame from a buffer and copies out its payload; for a command, that payload then goes to
 * ZnMmsCommand::Parse, which splits off the number, result words and body. Neither consumes its
 * input, so the caller skips the returned count. WriteMmsCommand builds both layers at once for
 * sending.
 */
#include "transceiver/protocols/ZnMmsMessage.h"

#include <cstring>

namespace {

constexpr uint32_t kCommandHeadBytes = 12; // version word, seal, length
constexpr uint32_t kDataHeadBytes = 8;     // location id, incarnation, flags, length
constexpr uint32_t kCommandBodyOffset = 28; // "MMS " .. MID within the payload

// The top byte is widened before the shift because as a promoted int, a value of 0x80 or more
// would reach the sign bit.
uint32_t Le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

} // namespace

int32_t ZnMmsMessage::Parse(ZnMmsMessage& message, const ZnByteBuffer& buffer)
{
    const int32_t unread = buffer.GetUnreadCount();
    // Eight bytes suffice to tell the kinds apart: a command has its seal at offset 4, where a
    // data packet has incarnation, flags and length.
    if (unread < 8)
        return 0;
    const uint8_t* data = buffer.GetReadPointer();
    message.payload.Clear();
    if (Le32(data + 4) == kSeal) {
        if (unread < static_cast<int32_t>(kCommandHeadBytes))
            return 0;
        const uint32_t length = Le32(data + 8);
        // Refused before the sum below, which therefore stays at or under 262160 and fits an
        // int32_t.
        if (length > kMaxCommandLength)
            return -1;
        // The length does not count the 4 bytes of "MMS ": a length of 32 makes a frame of 12 + 4
        // + 32 = 48 bytes.
        const int32_t total = static_cast<int32_t>(kCommandHeadBytes + 4 + length);
        if (unread < total)
            return 0;
        message.type = MMS_MESSAGE_COMMAND;
        message.locationId = 0;
        message.incarnation = data[2];
        message.flags = 0;
        message.payload.WriteBytes(data + kCommandHeadBytes, total - static_cast<int32_t>(kCommandHeadBytes));
        return total;
    }
    // This length includes the 8-byte head, so 8 is a valid packet with an empty payload and
    // anything less is refused.
    const uint16_t length = static_cast<uint16_t>(data[6] | data[7] << 8);
    if (length < kDataHeadBytes)
        return -1;
    if (unread < length)
        return 0;
    message.locationId = Le32(data);
    message.incarnation = data[4];
    message.flags = data[5];
    message.type = message.incarnation == kHeaderIncarnation ? MMS_MESSAGE_HEADER_DATA : MMS_MESSAGE_DATA;
    message.payload.WriteBytes(data + kDataHeadBytes, length - static_cast<int32_t>(kDataHeadBytes));
    return length;
}

int32_t ZnMmsCommand::Parse(ZnMmsCommand& command, const ZnByteBuffer& payload)
{
    const int32_t unread = payload.GetUnreadCount();
    if (unread < static_cast<int32_t>(kCommandBodyOffset))
        return 0;
    const uint8_t* data = payload.GetReadPointer();
    if (std::memcmp(data, "MMS ", 4) != 0)
        return -1;
    command.body.Clear();
    command.sequence = Le32(data + 8);
    const uint32_t mid = Le32(data + 24);
    // For example, a MID of 0x00040006 gives number 6 and direction 4.
    command.number = static_cast<uint16_t>(mid & 0xFFFF);
    command.direction = static_cast<uint16_t>(mid >> 16);
    command.word1 = command.word2 = 0;
    const int32_t rest = unread - static_cast<int32_t>(kCommandBodyOffset);
    // A command may end right after its MID; both words then stay 0, which reads as success.
    if (rest == 0)
        return unread;
    // Both words or neither: payloads of 29 to 35 bytes are refused, and 36 gives an empty body.
    if (rest < 8)
        return -1;
    command.word1 = Le32(data + kCommandBodyOffset);
    command.word2 = Le32(data + kCommandBodyOffset + 4);
    command.body.WriteBytes(data + kCommandBodyOffset + 8, rest - 8);
    return unread;
}

void WriteMmsCommand(ZnByteBuffer& out, uint16_t number, uint32_t sequence, uint32_t word1, uint32_t word2,
                     const ZnByteBuffer& body, bool wordsFirst, uint16_t direction)
{
    const uint32_t bodyLength = static_cast<uint32_t>(body.GetUnreadCount());
    // A body of 13 bytes takes 2 units with 3 bytes of padding; the length is then 48 and the two
    // unit counts 6 and 4.
    const uint32_t units = (bodyLength + 7) / 8;
    const uint32_t padding = units * 8 - bodyLength;
    out.WriteUInt32(1, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteUInt32(ZnMmsMessage::kSeal, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteUInt32(units * 8 + 32, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteBytes("MMS ", 4);
    out.WriteUInt32(units + 4, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteUInt32(sequence, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteUInt64(0, ZN_ORDER_LITTLE_ENDIAN);
    // Counts units from this field to the end: with an empty body, the field, the MID and two
    // words make 16 bytes, or 2 units.
    out.WriteUInt32(units + 2, ZN_ORDER_LITTLE_ENDIAN);
    out.WriteUInt32((uint32_t{direction} << 16) | number, ZN_ORDER_LITTLE_ENDIAN);
    if (wordsFirst) {
        out.WriteUInt32(word1, ZN_ORDER_LITTLE_ENDIAN);
        out.WriteUInt32(word2, ZN_ORDER_LITTLE_ENDIAN);
    }
    out.WriteBytes(body.GetReadPointer(), static_cast<int32_t>(bodyLength));
    if (!wordsFirst) {
        out.WriteUInt32(word1, ZN_ORDER_LITTLE_ENDIAN);
        out.WriteUInt32(word2, ZN_ORDER_LITTLE_ENDIAN);
    }
    // Padding is at most 7 bytes, so this block always covers it.
    static const uint8_t zeros[8] = {};
    out.WriteBytes(zeros, static_cast<int32_t>(padding));
}
