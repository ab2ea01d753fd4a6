// The address libmpv is given for a stream address of the player: the local
// server's "http://" addresses are played over MMS over HTTP.
#include "player/ZnMediaSurface.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaSurfaceAddress, HttpAddressesArePlayedOverMmsOverHttpAndOthersStayAsTheyAre) {
    const struct {
        std::u16string given;
        std::u16string played;
    } cases[] = {
        {u"http://127.0.0.1:15900/3.asf", u"mmsh://127.0.0.1:15900/3.asf"},
        {u"HTTP://127.0.0.1:15900/3.asf", u"mmsh://127.0.0.1:15900/3.asf"},
        {u"mmsh://127.0.0.1:15900/3.asf", u"mmsh://127.0.0.1:15900/3.asf"},
        {u"https://example.org/a.asf", u"https://example.org/a.asf"},
        {u"rtsp://127.0.0.1/a", u"rtsp://127.0.0.1/a"},
        {u"http:/", u"http:/"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media_surface::SurfaceAddress(c.given), c.played);
}

} // namespace
