#include "transceiver/protocols/ZnRtspRequests.h"

#include <gtest/gtest.h>

#include <string>

#include "net/ZnHttpRequest.h"
#include "net/ZnHttpResponse.h"

namespace {

std::string Text(const CZnHttpRequest& request)
{
    ZnByteBuffer bytes;
    request.Serialize(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.GetReadPointer()), size_t(bytes.GetUnreadCount()));
}

TEST(ZnRtspRequests, TheClientNameCarriesTheGuidWithoutBraces)
{
    EXPECT_EQ(MakeRtspClientName(u"{0A1B2C3D-0000-1111-2222-333344445555}"),
              u"WMPlayer/10.0.0.364 guid/0A1B2C3D-0000-1111-2222-333344445555");
}

TEST(ZnRtspRequests, TheStatisticsReportIsStampedInUtcAndCountsItsBody)
{
    // 2026-12-15 06:07:08 UTC.
    const int64_t when = 1797314828;
    const std::string body = FormatRtspStatistics(when);
    EXPECT_EQ(body, "<XML><Summary></Summary><c-dns>-</c-dns><c-ip>0.0.0.0</c-ip><c-os>Windows_XP</c-os>"
                    "<c-osversion>5.1.0.2600</c-osversion><date>2026-12-15</date><time>06:07:08</time>"
                    "<c-cpu>Pentium</c-cpu><transport>TCP</transport></XML>\r\n");

    ZnRtspRequestContext context{u"WMPlayer/10.0.0.364 guid/X", u"77", 4};
    CZnHttpRequest request;
    BuildRtspStatistics(request, context, RtspSessionUri(u"rtsp://m/live/"), when);
    EXPECT_EQ(context.sequence, 5);
    EXPECT_EQ(Text(request), "SET_PARAMETER rtsp://m/live RTSP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nUser-Agent: WMPlayer/10.0.0.364 guid/X\r\nAccept-Charset: UTF-8, *;q=0.1\r\n"
                                 "X-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\nSession: 77\r\n"
                                 "Content-Type: application/x-wms-Logconnectstats;charset=UTF-8\r\nCSeq: 5\r\n\r\n" +
                                 body);
}

TEST(ZnRtspRequests, TheTeardownOfATrackNamesItsPlaylistGeneration)
{
    ZnRtspRequestContext context{u"C", u"77", 0};
    CZnHttpRequest request;
    BuildRtspTeardown(request, context, u"rtsp://m/live/audio", u"3");
    EXPECT_EQ(Text(request), "TEARDOWN rtsp://m/live/audio RTSP/1.0\r\nUser-Agent: C\r\nAccept-Charset: UTF-8, *;q=0.1\r\n"
                             "X-Accept-Authentication: Negotiate, NTLM, Digest, Basic\r\nAccept-Language: en-us, *\r\n"
                             "Session: 77\r\nCSeq: 1\r\nX-Playlist-Gen-Id: 3\r\nContent-Length: 0\r\n\r\n");
}

} // namespace
