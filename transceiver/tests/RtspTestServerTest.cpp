// The Windows Media RTSP test server proven against ffmpeg's RTSP client (ASF in
// RTP over the RTSP connection) before our own client relies on it.
#include <gtest/gtest.h>

#include "AsfTestFiles.h"
#include "RtspTestServer.h"

namespace {

struct ProbeCase {
    const char* what;
    asftest::RtspTestServerOptions options;
    const char* path;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.what; }

class RtspTestServerProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(RtspTestServerProbe, FfprobeReadsTheStreamsAndPackets)
{
    ASF_REQUIRE_FFMPEG();
    const std::string path = asftest::MakeAsf("complete.asf", "");
    ASSERT_FALSE(path.empty());
    asftest::RtspTestServer server(asftest::SplitFile(asftest::ReadFileBytes(path), 3200), GetParam().options);
    ASSERT_TRUE(server.Start());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.GetPort()) + "/" + GetParam().path;
    // The streams, and the first 200 packets: an RTSP session has no end ffprobe waits for.
    const std::string json = asftest::Capture("timeout 20 ffprobe -v error -rtsp_transport tcp -show_streams -of json '" + url + "' 2>&1");
    EXPECT_NE(json.find("\"codec_name\": \"wmv2\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"codec_name\": \"wmav2\""), std::string::npos) << json;
    const std::string packets = asftest::Capture("timeout 20 ffprobe -v error -rtsp_transport tcp -read_intervals '%+#200' "
                                                 "-show_entries packet=stream_index,pts -of csv '" + url + "' 2>&1");
    const std::string local = asftest::Capture("ffprobe -v error -read_intervals '%+#200' -show_entries packet=stream_index,pts "
                                               "-of csv '" + path + "' 2>&1");
    EXPECT_EQ(asftest::CountOf(packets, "packet,"), 200u) << packets;
    EXPECT_EQ(packets, local);
    const auto methods = server.GetMethods();
    EXPECT_NE(std::find(methods.begin(), methods.end(), "PLAY"), methods.end());
}

INSTANTIATE_TEST_SUITE_P(
    Options, RtspTestServerProbe,
    ::testing::Values(ProbeCase{"whole packets with their length", {}, "live"},
                      ProbeCase{"fragments by offset", {.lengthBit = false, .fragmentSize = 1000}, "live"},
                      ProbeCase{"a 302 to another path", {.redirectFrom = "old", .redirectTo = "live"}, "old"}));

} // namespace
