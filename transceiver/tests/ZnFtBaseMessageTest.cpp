/*
 * Sends the common header of a relayed message through CZnParamMessage encoding and back, then
 * checks what ReadHeader accepts. A header needs a 128-bit id to be read at all, and the TTL held
 * by a message can be lowered by later headers but not raised. The same message objects are read
 * into repeatedly, so each check builds on the values left by the one before.
 */
#include "transceiver/ZnFtBaseMessage.h"

#include <gtest/gtest.h>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"

namespace {

TEST(CZnFtParamMessage, HeaderSurvivesTheWire)
{
    CZnFtParamMessage sent;
    sent.messageId = UINT128(0x1122334455667788ULL, 0x99aabbccddeeff00ULL);
    sent.messageKind = 3;
    sent.NoteTtl(6);

    CZnParamMessage header;
    sent.WriteHeader(header);
    ZnByteBuffer wire;
    ASSERT_GT(CZnParamMessage::Encode(header, wire), 0);
    CZnParamMessage decoded;
    ASSERT_GT(CZnParamMessage::Decode(decoded, wire), 0);

    CZnFtParamMessage received;
    ASSERT_TRUE(received.ReadHeader(decoded));
    EXPECT_TRUE(UINT128::IsEqual(received.messageId, sent.messageId));
    EXPECT_EQ(received.messageKind, 3);
    EXPECT_EQ(received.messageTtl, 6);

    // A later announcement with a larger TTL keeps the smaller one.
    header.SetParamInt(PARAM_MESSAGE_TTL, 9);
    // The header still carries the id and kind written earlier; only its TTL was replaced.
    ASSERT_TRUE(received.ReadHeader(header));
    EXPECT_EQ(received.messageTtl, 6);
    // A TTL beyond the longest the program gives is cut down to it.
    CZnFtParamMessage boasted;
    // A fresh message is used because one that already holds 6 would keep it and hide the upper
    // limit. The value is set as unsigned, since the same 32 bits read as a signed number would be
    // -1.
    header.SetParamUInt(PARAM_MESSAGE_TTL, 0xFFFFFFFFu);
    ASSERT_TRUE(boasted.ReadHeader(header));
    EXPECT_EQ(boasted.messageTtl, kMaxSwarmMessageTtl);
    header.SetParamInt(PARAM_MESSAGE_TTL, 2);
    ASSERT_TRUE(received.ReadHeader(header));
    EXPECT_EQ(received.messageTtl, 2);
}

TEST(CZnFtParamMessage, HeaderWithoutAProperIdIsRefused)
{
    CZnFtParamMessage message;
    message.messageKind = 5;
    CZnParamMessage noId;
    noId.SetParamInt(PARAM_RELAY_MESSAGE_KIND, 3);
    EXPECT_FALSE(message.ReadHeader(noId));

    CZnParamMessage textId;
    textId.SetParamString(PARAM_MESSAGE_ID, u"not a hash");
    textId.SetParamString(PARAM_MESSAGE_TTL, u"nor a number");
    EXPECT_FALSE(message.ReadHeader(textId));
    // Neither refused header may touch the message: the first one carried kind 3, yet the 5 set at
    // the start is still there.
    EXPECT_EQ(message.messageKind, 5);

    CZnParamMessage oddTtl;
    oddTtl.SetParamUInt128(PARAM_MESSAGE_ID, UINT128(0, 1));
    oddTtl.SetParamString(PARAM_MESSAGE_TTL, u"nor a number");
    // The id alone is enough. A TTL that is not a number doesn't refuse the header and leaves the
    // TTL at 0, and the missing kind is no obstacle either.
    EXPECT_TRUE(message.ReadHeader(oddTtl));
    EXPECT_EQ(message.messageTtl, 0);
}

} // namespace
