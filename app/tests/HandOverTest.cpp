/*
 * Checks the message by which a second start of the program passes its command line to the copy
 * already running. Arguments are parsed, turned into a parameter message, framed and decoded
 * again, and the result is compared with what each command line should ask for. Two further tests
 * skip the command line and give the decoder hand-made messages: one with keys that must be
 * dropped, the others malformed and to be refused whole.
 */
#include "app/CommandLineInfo.h"
#include "app/ZnHandOver.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The program name goes in front because the parser is given an argv-style array, where entry 0 is
// not an option.
CommandLineInfo Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "velmora");
    return ParseConsoleArguments(int(arguments.size()), arguments.data()).info;
}

// Decodes what the frame carries after its length.
bool DecodeFrame(const std::vector<uint8_t>& frame, CZnParamMessage& out) {
    if (frame.size() < 4)
        return false;
    // The length is little-endian: 2C 01 00 00 gives 300, for a frame of 304 bytes. The last byte
    // is widened before its shift, since as a promoted int a value of 0x80 or more would reach the
    // sign bit.
    const uint32_t size = frame[0] | frame[1] << 8 | frame[2] << 16 | uint32_t(frame[3]) << 24;
    EXPECT_EQ(size, frame.size() - 4);
    return DecodeHandOver(frame.data() + 4, frame.size() - 4, out);
}

// The encoded message alone, without the four length bytes, as DecodeHandOver takes it.
std::vector<uint8_t> Bytes(const CZnParamMessage& message) {
    ZnByteBuffer buffer;
    CZnParamMessage::Encode(message, buffer);
    return {buffer.GetReadPointer(), buffer.GetReadPointer() + buffer.GetUnreadCount()};
}

TEST(HandOver, CommandLinesTravelToTheRunningCopy) {
    struct Case {
        std::vector<const char*> arguments;
        uint32_t kind;
        const char16_t* link;  // null: no link key
        int openPlayer;        // -1: no key
        int noBreak;
    };
    // A link after "-p" is not handed over, and a link with spaces stays one argument, so its
    // "-New" is text and not a switch. Where openPlayer is -1, noBreak is not compared.
    const Case cases[] = {
        {{}, kHandOverActivate, nullptr, -1, -1},
        {{"-Background"}, kHandOverActivate, nullptr, -1, -1},
        {{"-p", "vm://abc"}, kHandOverActivate, nullptr, -1, -1},
        {{"vm://abc"}, kHandOverOpenLink, u"vm://abc", 1, 1},
        {{"-NoPlayer", "-NoBreak", "vm://a b -New"}, kHandOverOpenLink, u"vm://a b -New", 0, 0},
        {{"-close", "vm://abc"}, kHandOverClose, u"vm://abc", -1, -1},
        {{"/DELETE", "vm://abc"}, kHandOverDelete, u"vm://abc", -1, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        CZnParamMessage handOver;
        ASSERT_TRUE(BuildHandOver(Parse(c.arguments), handOver));
        CZnParamMessage received;
        ASSERT_TRUE(DecodeFrame(EncodeHandOverFrame(handOver), received));
        EXPECT_EQ(received.GetParamUInt(PARAM_MESSAGE_KIND), c.kind);
        EXPECT_EQ(received.HasParam(PARAM_NAME), c.link != nullptr);
        if (c.link) {
            EXPECT_EQ(received.GetParamString(PARAM_NAME), c.link);
        }
        EXPECT_EQ(received.HasParam(PARAM_OPEN_PLAYER), c.openPlayer >= 0);
        if (c.openPlayer >= 0) {
            EXPECT_EQ(int(received.GetParamUInt(PARAM_OPEN_PLAYER)), c.openPlayer);
            EXPECT_EQ(int(received.GetParamUInt(PARAM_NO_BREAK)), c.noBreak);
        }
    }
    // Registering and unregistering yield no message to hand over.
    CZnParamMessage none;
    EXPECT_FALSE(BuildHandOver(Parse({"-Register"}), none));
    EXPECT_FALSE(BuildHandOver(Parse({"-Unregister"}), none));
}

TEST(HandOver, TheRunningCopyKeepsOnlyTheHandOverKeys) {
    CZnParamMessage sent;
    sent.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverOpenLink);
    sent.SetParamString(PARAM_NAME, u"vm://abc");
    sent.SetParamUInt(PARAM_REPLY_THREAD, 77);
    sent.SetParamUInt(PARAM_REPLY_WINDOW, 78);
    CZnParamMessage received;
    const std::vector<uint8_t> bytes = Bytes(sent);
    ASSERT_TRUE(DecodeHandOver(bytes.data(), bytes.size(), received));
    // The comparison covers order as well as content, so a reply key that got through or a changed
    // order fails it.
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < received.GetCount(); ++i)
        keys.push_back(received.GetKeyAt(i));
    // The flags of an open request default to 1 when the sender left them out.
    EXPECT_EQ(keys, (std::vector<int32_t>{PARAM_MESSAGE_KIND, PARAM_NAME, PARAM_OPEN_PLAYER, PARAM_NO_BREAK}));
    EXPECT_EQ(received.GetParamUInt(PARAM_OPEN_PLAYER), 1u);
}

TEST(HandOver, RefusesBytesThatAreNotAHandOver) {
    CZnParamMessage valid;
    valid.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverClose);
    valid.SetParamString(PARAM_NAME, u"vm://abc");
    const std::vector<uint8_t> validBytes = Bytes(valid);

    CZnParamMessage unknownKind;
    unknownKind.SetParamUInt(PARAM_MESSAGE_KIND, 4);
    CZnParamMessage textKind;
    textKind.SetParamString(PARAM_MESSAGE_KIND, u"1");
    CZnParamMessage noLink;
    noLink.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverOpenLink);
    CZnParamMessage numberLink = valid;
    numberLink.SetParamUInt(PARAM_NAME, 5);
    CZnParamMessage longLink = valid;
    longLink.SetParamString(PARAM_NAME, std::u16string(kMaxHandOverLinkLength + 1, u'A'));
    CZnParamMessage textFlag = valid;
    // Made an open request because, in the cases above, only that kind carries the flag.
    textFlag.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverOpenLink);
    textFlag.SetParamString(PARAM_NO_BREAK, u"0");

    std::vector<std::vector<uint8_t>> refused = {
        {},
        {0x00},
        std::vector<uint8_t>(validBytes.begin(), validBytes.end() - 1),
        Bytes(unknownKind),
        Bytes(textKind),
        Bytes(noLink),
        Bytes(numberLink),
        Bytes(longLink),
        Bytes(textFlag),
    };
    // A single byte after a complete message must also be refused, so the decoder has to account
    // for the whole input.
    std::vector<uint8_t> trailing = validBytes;
    trailing.push_back(0);
    refused.push_back(trailing);
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        CZnParamMessage out;
        // For the empty entry data() may be null, with a size of 0.
        EXPECT_FALSE(DecodeHandOver(refused[i].data(), refused[i].size(), out));
        // A refusal must leave no partly decoded keys behind.
        EXPECT_EQ(out.GetCount(), 0);
    }
    // The unaltered bytes decode, so the cut and the lengthened copies are refused for their
    // length alone.
    CZnParamMessage out;
    EXPECT_TRUE(DecodeHandOver(validBytes.data(), validBytes.size(), out));
}

} // namespace
