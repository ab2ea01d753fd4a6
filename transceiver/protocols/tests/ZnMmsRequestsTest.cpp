#include "transceiver/protocols/ZnMmsRequests.h"

#include <gtest/gtest.h>

#include <vector>

#include "transceiver/protocols/ZnMmsMessage.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const ZnByteBuffer& buffer)
{
    return Bytes(buffer.GetReadPointer(), buffer.GetReadPointer() + buffer.GetUnreadCount());
}

Bytes Utf16(std::u16string_view text)
{
    Bytes bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

Bytes Le32(std::initializer_list<uint32_t> words)
{
    Bytes bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(ZnMmsRequests, BindNamesTheHostWithAPortOnlyWhenItIsNotMmsOwn)
{
    struct Case {
        std::u16string url;
        std::u16string host;
    };
    const Case cases[] = {
        {u"mms://media.example/live", u"media.example"},
        {u"mmst://media.example:1755/live", u"media.example"},
        {u"mms://media.example:8080/live", u"media.example:8080"},
        {u"http://user:secret@10.0.0.1:80/a.asf", u"10.0.0.1:80"},
    };
    for (const Case& c : cases) {
        std::u16string host;
        ASSERT_TRUE(GetMmsBindHost(c.url, host));
        EXPECT_EQ(host, c.host);
    }
    std::u16string host;
    EXPECT_FALSE(GetMmsBindHost(u"mms:///nohost", host));

    const ZnMmsClientCommand bind = MakeMmsBindCommand(u"{00112233-4455-6677-8899-AABBCCDDEEFF}", u"h:8080");
    EXPECT_EQ(bind.number, MMS_COMMAND_CONNECT);
    EXPECT_EQ(bind.word1, 0u);
    EXPECT_EQ(bind.word2, 0x0004000Bu);
    EXPECT_TRUE(bind.wordsFirst);
    EXPECT_EQ(BytesOf(bind.body),
              Join({Utf16(u"NSPlayer/7.0.0.1956; {00112233-4455-6677-8899-AABBCCDDEEFF}; Host: h:8080"), Le32({0, 0})}));
}

TEST(ZnMmsRequests, BodiesOfTheNegotiation)
{
    const ZnMmsClientCommand port = MakeMmsPortCommand(u"127.0.0.1", 40123);
    EXPECT_EQ(port.number, MMS_COMMAND_PROTOCOL);
    EXPECT_EQ(BytesOf(port.body), Join({Le32({0, 0, 2}), Utf16(u"\\\\127.0.0.1\\TCP\\40123"), Le32({0x00300000})}));

    const ZnMmsClientCommand open = MakeMmsFileCommand(u"live/a.asf?x=1");
    EXPECT_EQ(open.number, MMS_COMMAND_MEDIA_FOLLOWS);
    EXPECT_EQ(open.word1, 1u);
    EXPECT_EQ(open.word2, 0xFFFFFFFFu);
    EXPECT_EQ(BytesOf(open.body), Join({Le32({0, 0}), Utf16(u"live/a.asf?x=1"), Le32({0})}));

    const ZnMmsClientCommand header = MakeMmsHeaderCommand();
    EXPECT_EQ(header.number, MMS_COMMAND_HEADER_REQUEST);
    EXPECT_EQ(BytesOf(header.body), Le32({0, 0x00800000, 0xFFFFFFFF, 0, 0, 0, 0, 0x40AC2000, 2, 0}));

    const ZnMmsClientCommand play = MakeMmsPlayCommand();
    EXPECT_EQ(play.number, MMS_COMMAND_START_PLAYING);
    EXPECT_EQ(play.word2, 0x0001FFFFu);
    EXPECT_EQ(BytesOf(play.body), Le32({0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0x00FFFFFF, 4}));

    const ZnMmsClientCommand pong = MakeMmsPongCommand();
    EXPECT_EQ(pong.number, MMS_COMMAND_PING);
    EXPECT_TRUE(pong.body.IsEmpty());
}

TEST(ZnMmsRequests, SwitchTurnsTheSelectedStreamsOnAndTheOthersOff)
{
    ZnAsfStreamList streams;
    for (uint16_t number : {1, 2, 3}) {
        ZnAsfStreamInfo info;
        info.streamNumber = number;
        info.selected = number != 2;
        AddAsfStreamInfo(streams, info);
    }
    const ZnMmsClientCommand command = MakeMmsSwitchCommand(streams);
    EXPECT_EQ(command.number, MMS_COMMAND_STREAM_SWITCH);
    EXPECT_FALSE(command.wordsFirst);
    EXPECT_EQ(BytesOf(command.body), (Bytes{3, 0, 0, 0, 0xFF, 0xFF, 1, 0, 0, 0, 0xFF, 0xFF, 2, 0, 2, 0, 0xFF, 0xFF, 3,
                                            0, 0, 0}));
    // Framed, the 22 body bytes are padded to 24 and the words follow them.
    ZnByteBuffer out;
    command.Write(out, 5);
    const Bytes framed = BytesOf(out);
    ASSERT_EQ(framed.size(), 40u + 24 + 8);
    EXPECT_EQ(Bytes(framed.begin() + 40 + 22, framed.begin() + 40 + 30), Le32({0xFFFFFFFF, 0x00760074}));
}

TEST(ZnMmsRequests, RedirectTakesOnlyAPlainMediaUrl)
{
    struct Case {
        Bytes body;
        std::u16string url;
    };
    const Case cases[] = {
        {Join({Utf16(u"mms://other.example/live"), Bytes{0, 0}, Utf16(u"junk")}), u"mms://other.example/live"},
        {Utf16(u"rtsp://other.example:554/x"), u"rtsp://other.example:554/x"},
        {Join({Utf16(u"mms://a/b"), Bytes{'c'}}), u"mms://a/b"}, // an odd byte at the end is no character
        {Bytes{}, u""},
        {Utf16(u"file:///etc/passwd"), u""},
        {Utf16(u"mms://a/b\r\nPragma: x"), u""},
    };
    for (const Case& c : cases) {
        ZnByteBuffer body;
        body.WriteBytes(c.body.data(), static_cast<int32_t>(c.body.size()));
        EXPECT_EQ(ReadMmsRedirectUrl(body), c.url);
    }
}

} // namespace
