#include "transceiver/protocols/ZnRtspDescription.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ZnBase64.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/protocols/ZnSdpLines.h"

namespace {

ZnByteBuffer BufferOf(const std::string& text)
{
    ZnByteBuffer buffer;
    buffer.WriteBytes(text.data(), static_cast<int32_t>(text.size()));
    return buffer;
}

ZnSdpLines LinesOf(const std::string& text)
{
    ZnSdpLines lines;
    EXPECT_EQ(lines.Parse(BufferOf(text)), static_cast<int32_t>(text.size()));
    return lines;
}

TEST(SelectSdpMediaControl, TheWidestSectionOfItsType)
{
    struct Case {
        const char* what;
        std::string sdp;
        const char* type;
        const char* control; // nullptr: none
    };
    const Case cases[] = {
        {"the larger b=AS wins", "m=audio 0 RTP/AVP 96\r\nb=AS:32\r\na=control:audio?1\r\n"
                                 "m=audio 0 RTP/AVP 96\r\nb=AS:64\r\na=control:audio?2\r\n", "audio", "audio?2"},
        {"no b=AS: the first", "m=audio 0 RTP/AVP 96\r\na=control:a1\r\nm=audio 0 RTP/AVP 96\r\na=control:a2\r\n",
         "audio", "a1"},
        {"a b=AS of a later section does not count", "m=video 0 RTP/AVP 96\r\na=control:v1\r\n"
                                                     "m=video 0 RTP/AVP 96\r\nb=AS:10\r\na=control:v2\r\n", "video", "v2"},
        {"a control of another section does not count", "m=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP 96\r\n"
                                                        "a=control:a\r\n", "video", "a"},
        {"no section", "m=audio 0 RTP/AVP 96\r\na=control:a\r\n", "video", nullptr},
    };
    for (const auto& c : cases) {
        std::string control;
        const bool found = SelectSdpMediaControl(LinesOf(c.sdp), control, c.type);
        EXPECT_EQ(found, c.control != nullptr) << c.what;
        if (c.control) {
            EXPECT_EQ(control, c.control) << c.what;
        }
    }
}

// A Windows Media server's DESCRIBE answer, as headers and body.
struct Describe {
    std::string playlist = "X-Playlist-Gen-Id: 12\r\n";
    std::string sdp = "v=0\r\na=control:rtsp://host/live\r\n"
                      "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," + Base64("ASFHEADER") + "\r\n"
                      "m=audio 0 RTP/AVP 96\r\nb=AS:64\r\na=control:audio\r\n"
                      "m=video 0 RTP/AVP 96\r\nb=AS:400\r\na=control:video\r\n";

    static std::string Base64(const std::string& text)
    {
        std::u16string encoded = Base64EncodeToString(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true);
        return std::string(encoded.begin(), encoded.end());
    }
    int32_t Read(ZnRtspDescription& out) const
    {
        const std::string text = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n" + playlist + "Content-Type: application/sdp\r\n"
                                 "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        CZnHttpResponse response;
        const ZnByteBuffer bytes = BufferOf(text);
        EXPECT_EQ(response.Parse(bytes), static_cast<int32_t>(text.size()));
        return ReadRtspDescription(response.headers, response.body, out);
    }
};

TEST(ReadRtspDescription, AWindowsMediaDescription)
{
    ZnRtspDescription description;
    ASSERT_EQ(Describe().Read(description), RTSP_DESCRIPTION_OK);
    EXPECT_EQ(description.baseUrl, "rtsp://host/live/");
    EXPECT_EQ(description.audioControl, "audio");
    EXPECT_EQ(description.videoControl, "video");
    EXPECT_EQ(description.playlistGenId, "12");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(description.asfHeader.GetReadPointer()),
                          static_cast<size_t>(description.asfHeader.GetUnreadCount())),
              "ASFHEADER");
}

TEST(ReadRtspDescription, IncompleteDescriptions)
{
    struct Case {
        const char* what;
        void (*change)(Describe&);
        int32_t result;
    };
    const Case cases[] = {
        {"the last line without CRLF", [](Describe& d) { d.sdp.resize(d.sdp.size() - 2); }, RTSP_DESCRIPTION_BAD_LINES},
        {"the session control after the media", [](Describe& d) { d.sdp.replace(d.sdp.find("a=control:rtsp"), 2, "x="); d.sdp += "a=control:late\r\n"; },
         RTSP_DESCRIPTION_NO_SESSION_CONTROL},
        {"no track control", [](Describe& d) {
             for (size_t at; (at = d.sdp.find("a=control:audio")) != std::string::npos || (at = d.sdp.find("a=control:video")) != std::string::npos;)
                 d.sdp.replace(at, 2, "x=");
         }, RTSP_DESCRIPTION_NO_TRACK},
        {"no playlist generation", [](Describe& d) { d.playlist.clear(); }, RTSP_DESCRIPTION_NO_PLAYLIST},
        {"an empty playlist generation", [](Describe& d) { d.playlist = "X-Playlist-Gen-Id:\r\n"; }, RTSP_DESCRIPTION_NO_PLAYLIST},
        {"no ASF header", [](Describe& d) { d.sdp.replace(d.sdp.find("a=pgmpu"), 7, "a=other"); }, RTSP_DESCRIPTION_NO_HEADER},
        {"a malformed ASF header", [](Describe& d) { d.sdp.replace(d.sdp.find("base64,") + 7, 3, "==="); }, RTSP_DESCRIPTION_NO_HEADER},
    };
    for (const auto& c : cases) {
        Describe describe;
        c.change(describe);
        ZnRtspDescription description;
        EXPECT_EQ(describe.Read(description), c.result) << c.what;
    }
}

TEST(ParseRtspSession, IdAndTimeout)
{
    struct Case {
        const char* value;
        bool ok;
        const char* id;
        int32_t timeout;
    };
    const Case cases[] = {
        {"12345;timeout=30", true, "12345", 30},
        {"12345", true, "12345", 60},
        {";timeout=30", true, ";timeout=30", 60},
        {"12345;other=1", false, "12345", 60},
        {"12345;timeout=0", false, "12345", 60},
        {"", false, "", 60},
    };
    for (const auto& c : cases) {
        std::string id;
        int32_t timeout = 60;
        EXPECT_EQ(ParseRtspSession(c.value, id, timeout), c.ok) << c.value;
        EXPECT_EQ(id, c.id) << c.value;
        EXPECT_EQ(timeout, c.timeout) << c.value;
    }
}

TEST(IsSafeRtspUri, RefusesLineBreaksAndBlanks)
{
    EXPECT_TRUE(IsSafeRtspUri(u"rtsp://host:554/live/audio"));
    for (const char16_t* uri : {u"", u"rtsp://host/a b", u"rtsp://host/a\r\nCSeq: 9", u"rtsp://host/\n", u"rtsp://host/\t"})
        EXPECT_FALSE(IsSafeRtspUri(uri));
}

TEST(SkipRtspInterleavedFrames, UpToTheAnswer)
{
    ZnByteBuffer buffer = BufferOf(std::string("$\x00\x00\x02", 4) + "ab" + std::string("$\x01\x00\x01", 4) + "c" + "RTSP/1.0 200 OK\r\n");
    EXPECT_TRUE(SkipRtspInterleavedFrames(buffer));
    EXPECT_EQ(buffer.GetReadPointer()[0], 'R');
    ZnByteBuffer cut = BufferOf(std::string("$\x00\x00\x09", 4) + "ab");
    EXPECT_FALSE(SkipRtspInterleavedFrames(cut));
}

} // namespace
