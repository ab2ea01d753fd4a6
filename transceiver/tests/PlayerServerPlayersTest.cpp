// Stock players against the local player server, over loopback: each plays the
// canned channel (a header over 1024 bytes included) without an error, and
// decodes exactly the frames of the file that filled the cache; players that join
// a channel between key frames, several at once, start cleanly at a key frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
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

// What a player printed, without the note ffmpeg makes on every stereo input.
std::string Complaints(const std::string& output) {
    std::string kept;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find("Guessed Channel Layout") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// The channel as a watcher has it when it joins a running broadcast: the cache
// begins a few packets into the stream, so its first second holds the rest of a
// key frame's group of pictures, and the next key frame begins inside a packet
// after the end of one picture and a whole other picture (as ffmpeg and VLC pack
// them).
const CannedSource& MidStreamSource() {
    static const CannedSource source = [] {
        CannedSource made = LongHeaderSource();
        if (made.asf.packets.size() > 2)
            made.asf.packets.erase(made.asf.packets.begin(), made.asf.packets.begin() + 2);
        return made;
    }();
    return source;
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

// Players that join between key frames: each starts at the key frame, so its
// decoder never begins with a picture it cannot show; ten at once on one channel
// each get a well-formed stream (no complaint from the demuxer, the decoder or
// the muxer's timestamp check); the pictures are those of the file from a key
// frame on, in order.
TEST_F(PlayersOfTheLocalServer, TenPlayersJoiningBetweenKeyFramesEachStartCleanlyAtAKeyFrame) {
    const int32_t joined = AddCannedChannel(MidStreamSource());
    ASSERT_GT(joined, 0);
    const std::string source = folder.File("source-video.framemd5");
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + LongHeaderSource().path + " -map 0:v -f framemd5 -y " +
                         source).exitCode,
              0);
    std::vector<std::string> want;
    for (const std::string& line : FrameLines(RunCommand("cat " + source).output))
        want.push_back(line.substr(line.rfind(',') + 1));

    struct Played {
        int exitCode = -1;
        std::string complaints;
        std::vector<std::string> pictures; // the md5 of each decoded picture
    };
    constexpr int kPlayers = 10;
    std::vector<std::future<Played>> players;
    for (int i = 0; i < kPlayers; ++i) {
        const std::string out = folder.File("player" + std::to_string(i) + ".framemd5");
        players.push_back(std::async(std::launch::async, [this, joined, out] {
            const CommandResult run = RunCommand("ffmpeg -nostdin -v warning -i " + Url("mmsh", joined) +
                                                     " -t 8 -map 0:v -f framemd5 -y " + out,
                                                 90);
            Played played{run.exitCode, Complaints(run.output), {}};
            for (const std::string& line : FrameLines(RunCommand("cat " + out).output))
                played.pictures.push_back(line.substr(line.rfind(',') + 1));
            return played;
        }));
    }
    for (int i = 0; i < kPlayers; ++i) {
        SCOPED_TRACE("player " + std::to_string(i));
        const Played played = players[size_t(i)].get();
        EXPECT_EQ(played.exitCode, 0) << played.complaints;
        EXPECT_EQ(played.complaints, "") << "the player complained";
        ASSERT_GT(played.pictures.size(), 100u); // 8 s of pictures at 25 a second
        const auto at = std::search(want.begin(), want.end(), played.pictures.begin(), played.pictures.end());
        EXPECT_NE(at, want.end()) << "the pictures are not a run of the file's";
        if (at != want.end()) {
            EXPECT_EQ((at - want.begin()) % 25, 0) << "the first picture is not a key frame (one each 25)";
        }
    }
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
