// Stock players against the local player server, over loopback: each plays the
// canned channel (a header over 1024 bytes included) without an error, and
// decodes exactly the frames of the file that filled the cache.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "PlayerServerFixture.h"

namespace trx_test {
namespace {

// The frame lines of a framemd5 listing (its comment lines dropped).
std::vector<std::string> FrameLines(const std::string& listing) {
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

class PlayersOfTheLocalServer : public PlayerServerFixture {
protected:
    void SetUp() override {
        ASF_REQUIRE_FFMPEG();
        PlayerServerFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_FALSE(LongHeaderSource().asf.packets.empty());
        ASSERT_GT(LongHeaderSource().asf.header.size(), 1024u);
        channel = AddCannedChannel(LongHeaderSource());
        ASSERT_GT(channel, 0);
    }
    int32_t channel = 0;
};

TEST_F(PlayersOfTheLocalServer, FfprobeReadsBothStreamsOfTheChannel) {
    const CommandResult probe =
        RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + Url("mmsh", channel));
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(probe.output, "wmv2\nwmav2\n");
}

TEST_F(PlayersOfTheLocalServer, FfmpegDecodesWithoutAnErrorAndTheFramesOfTheSourceFile) {
    const std::string played = folder.File("played.framemd5");
    const std::string source = folder.File("source.framemd5");
    const CommandResult decode = RunCommand("ffmpeg -nostdin -v error -i " + Url("mmsh", channel) +
                                            " -t 15 -f framemd5 -y " + played);
    EXPECT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_EQ(decode.output, "") << "ffmpeg reported errors";
    const CommandResult reference = RunCommand("ffmpeg -nostdin -v error -i " + LongHeaderSource().path +
                                               " -t 15 -f framemd5 -y " + source);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    const std::vector<std::string> got = FrameLines(RunCommand("cat " + played).output);
    const std::vector<std::string> want = FrameLines(RunCommand("cat " + source).output);
    ASSERT_GT(want.size(), 375u); // 15 s of video at 25 frames a second and the audio
    EXPECT_EQ(got, want);
}

TEST_F(PlayersOfTheLocalServer, MpvPlaysTheChannel) {
    if (!HaveProgram("mpv"))
        GTEST_SKIP() << "mpv is not installed";
    const CommandResult play = RunCommand("mpv --no-config --no-terminal --vo=null --ao=null --length=2 " +
                                          Url("mmsh", channel) + " && echo played");
    EXPECT_EQ(play.exitCode, 0) << play.output;
    EXPECT_NE(play.output.find("played"), std::string::npos) << play.output;
}

TEST_F(PlayersOfTheLocalServer, VlcRecordsTheChannelAsAnUnprivilegedUser) {
    if (!HaveProgram("cvlc") || !HaveProgram("runuser"))
        GTEST_SKIP() << "VLC is not installed";
    // VLC refuses to run as root; nobody needs a writable home and output folder.
    // Most of this test's time is VLC's own start (it scans its plugins).
    const std::string home = folder.File("vlchome");
    const std::string out = folder.File("vlcout") + "/recorded.asf";
    RunCommand("mkdir -p " + home + " " + folder.File("vlcout") + " && chmod 777 " + home + " " +
               folder.File("vlcout") + " " + folder.Path().string());
    const CommandResult record =
        RunCommand("runuser -u nobody -- env HOME=" + home + " cvlc -q --play-and-exit --network-caching=300 --run-time=3 " +
                       Url("mmsh", channel) + " --sout=#std{access=file,mux=asf,dst=" + out + "} vlc://quit",
                   40);
    EXPECT_EQ(record.output.find("cannot"), std::string::npos) << record.output;
    const CommandResult check = RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + out);
    EXPECT_EQ(check.exitCode, 0) << record.output << check.output;
    EXPECT_NE(check.output.find("wmv2"), std::string::npos) << record.output << check.output;
}

} // namespace
} // namespace trx_test
