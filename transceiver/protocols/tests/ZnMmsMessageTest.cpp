#include "transceiver/protocols/ZnMmsMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

ZnByteBuffer BufferOf(const Bytes& bytes)
{
    ZnByteBuffer buffer;
    buffer.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    return buffer;
}

Bytes BytesOf(const ZnByteBuffer& buffer)
{
    return Bytes(buffer.GetReadPointer(), buffer.GetReadPointer() + buffer.GetUnreadCount());
}

uint32_t Le32At(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24; }

TEST(WriteMmsCommand, PadsTheBodyToWholeUnitsThatTheCountsDescribe)
{
    for (int32_t bodyLength : {0, 1, 7, 8, 9, 61}) {
        ZnByteBuffer body;
        for (int32_t i = 0; i < bodyLength; ++i)
            body.WriteUInt8(static_cast<uint8_t>(0xA0 + i));
        for (bool wordsFirst : {true, false}) {
            ZnByteBuffer out;
            WriteMmsCommand(out, MMS_COMMAND_MEDIA_FOLLOWS, 9, 0x11111111, 0x22222222, body, wordsFirst);
            const Bytes bytes = BytesOf(out);
            const uint32_t units = static_cast<uint32_t>(bodyLength + 7) / 8;
            SCOPED_TRACE(testing::Message() << "body " << bodyLength << (wordsFirst ? " words first" : " words after"));
            ASSERT_EQ(bytes.size(), 48u + units * 8);
            EXPECT_EQ(Le32At(bytes, 0), 1u);
            EXPECT_EQ(Le32At(bytes, 4), 0xB00BFACEu);
            EXPECT_EQ(Le32At(bytes, 8), bytes.size() - 16);
            EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes{'M', 'M', 'S', ' '}));
            EXPECT_EQ(Le32At(bytes, 16) * 8, bytes.size() - 16);
            EXPECT_EQ(Le32At(bytes, 20), 9u);
            EXPECT_EQ(Le32At(bytes, 32) * 8, bytes.size() - 32);
            EXPECT_EQ(Le32At(bytes, 36), 0x00030005u);
            const size_t words = wordsFirst ? 40 : 40 + static_cast<size_t>(bodyLength);
            EXPECT_EQ(Le32At(bytes, words), 0x11111111u);
            EXPECT_EQ(Le32At(bytes, words + 4), 0x22222222u);

            // It reads back through both parsers.
            ZnMmsMessage message;
            ZnByteBuffer in = BufferOf(bytes);
            ASSERT_EQ(ZnMmsMessage::Parse(message, in), static_cast<int32_t>(bytes.size()));
            EXPECT_EQ(message.type, MMS_MESSAGE_COMMAND);
            ZnMmsCommand command;
            ASSERT_EQ(ZnMmsCommand::Parse(command, message.payload), static_cast<int32_t>(bytes.size()) - 12);
            EXPECT_EQ(command.number, MMS_COMMAND_MEDIA_FOLLOWS);
            EXPECT_EQ(command.direction, 3);
            EXPECT_EQ(command.sequence, 9u);
            if (wordsFirst) {
                EXPECT_EQ(command.word1, 0x11111111u);
                EXPECT_EQ(command.body.GetUnreadCount(), static_cast<int32_t>(units * 8));
            }
        }
    }
}

Bytes Command(uint16_t number, uint32_t hr, uint32_t declaredLength = 0)
{
    ZnByteBuffer body;
    ZnByteBuffer out;
    WriteMmsCommand(out, number, 1, hr, 0, body, true, 4);
    Bytes bytes = BytesOf(out);
    if (declaredLength) {
        for (int i = 0; i < 4; ++i)
            bytes[8 + i] = static_cast<uint8_t>(declaredLength >> (8 * i));
    }
    return bytes;
}

TEST(ZnMmsMessage, FramesCommandsAndDataPackets)
{
    const Bytes ping = Command(MMS_COMMAND_PING, 0);
    const Bytes header = {0, 0, 0, 0, 2, 0x0C, 12, 0, 'A', 'B', 'C', 'D'};
    const Bytes data = {7, 0, 0, 0, 4, 0x00, 10, 0, 'x', 'y'};
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t result;
        int32_t type;
    };
    const Case cases[] = {
        {"a command", ping, static_cast<int32_t>(ping.size()), MMS_MESSAGE_COMMAND},
        {"a command cut short", Bytes(ping.begin(), ping.end() - 1), 0, MMS_MESSAGE_NONE},
        {"fewer than 8 bytes", Bytes(ping.begin(), ping.begin() + 7), 0, MMS_MESSAGE_NONE},
        {"a header data packet", header, 12, MMS_MESSAGE_HEADER_DATA},
        {"a media data packet", data, 10, MMS_MESSAGE_DATA},
        {"a data packet cut short", Bytes(data.begin(), data.end() - 1), 0, MMS_MESSAGE_NONE},
        {"a data packet shorter than its header", {1, 0, 0, 0, 4, 0, 7, 0}, -1, MMS_MESSAGE_NONE},
        // A 4 GB length is refused at once, not waited for.
        {"a 4 GB command", Command(MMS_COMMAND_PING, 0, 0xFFFFFFF0u), -1, MMS_MESSAGE_NONE},
        {"a command longer than any reply", Command(MMS_COMMAND_PING, 0, ZnMmsMessage::kMaxCommandLength + 1), -1,
         MMS_MESSAGE_NONE},
    };
    for (const auto& c : cases) {
        ZnMmsMessage message;
        ZnByteBuffer in = BufferOf(c.bytes);
        EXPECT_EQ(ZnMmsMessage::Parse(message, in), c.result) << c.what;
        EXPECT_EQ(in.GetUnreadCount(), static_cast<int32_t>(c.bytes.size())) << c.what << ": nothing consumed";
        if (c.result > 0) {
            EXPECT_EQ(message.type, c.type) << c.what;
        }
    }
    ZnMmsMessage message;
    ZnByteBuffer in = BufferOf(data);
    ASSERT_EQ(ZnMmsMessage::Parse(message, in), 10);
    EXPECT_EQ(message.locationId, 7u);
    EXPECT_EQ(BytesOf(message.payload), (Bytes{'x', 'y'}));
}

TEST(ZnMmsCommand, BodiesAndResultCodes)
{
    const Bytes failed = Command(MMS_COMMAND_OPEN_FILE, 0x80070002);
    ZnMmsMessage message;
    ZnByteBuffer in = BufferOf(failed);
    ASSERT_GT(ZnMmsMessage::Parse(message, in), 0);
    ZnMmsCommand command;
    ASSERT_GT(ZnMmsCommand::Parse(command, message.payload), 0);
    EXPECT_EQ(command.number, MMS_COMMAND_OPEN_FILE);
    EXPECT_EQ(command.direction, 4);
    EXPECT_TRUE(IsMmsFailure(command));
    command.word1 = 0;
    EXPECT_FALSE(IsMmsFailure(command));

    Bytes payload(failed.begin() + 12, failed.end());
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t result;
    };
    Bytes notMms = payload;
    notMms[0] = 'X';
    const Case cases[] = {
        {"27 bytes", Bytes(payload.begin(), payload.begin() + 27), 0},
        {"no words", Bytes(payload.begin(), payload.begin() + 28), 28},
        {"half a word pair", Bytes(payload.begin(), payload.begin() + 33), -1},
        {"not MMS", notMms, -1},
    };
    for (const auto& c : cases) {
        ZnByteBuffer bytes = BufferOf(c.bytes);
        EXPECT_EQ(ZnMmsCommand::Parse(command, bytes), c.result) << c.what;
    }
}

} // namespace
