#pragma once
// VLC as a real MMS-over-HTTP server for the tests, or a plain HTTP server of a
// stream in another framing. It serves a file in a loop on a free loopback port; when the tests run as root it runs as the unprivileged user
// "nobody", since VLC refuses to run as root. It dies with the test process and is
// stopped, with its whole process group, when the object ends.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "AsfTestFiles.h"

namespace asftest {

class VlcTestServer {
public:
    enum class Start { Serving, Unavailable, Failed };

    VlcTestServer() = default;
    ~VlcTestServer();
    VlcTestServer(const VlcTestServer&) = delete;
    VlcTestServer& operator=(const VlcTestServer&) = delete;

    // Starts VLC serving a copy of `asfFile` at "/<path>" and waits until it answers
    // a header request with the stream's header. Unavailable: VLC is not installed
    // or cannot be run unprivileged here; `why` says which.
    Start StartMmsh(const std::string& asfFile, const std::string& path, std::string& why);
    // Starts VLC serving it at "/<path>" over plain HTTP in VLC's mux `mux` ("ts":
    // an MPEG transport stream) and waits until it answers with the stream's start.
    Start StartHttp(const std::string& asfFile, const std::string& path, const std::string& mux, std::string& why);

    uint16_t GetPort() const { return m_port; }

    // A connected TCP socket to the server, once it accepts; -1 when VLC ended or
    // did not accept within a generous bound.
    int Connect();

    // What VLC printed, for failure messages.
    std::string GetLog() const;

private:
    // `output`: VLC's access and mux; `mark`: what the answer's body must hold to
    // count as serving (empty: any byte).
    Start StartServing(const std::string& asfFile, const std::string& path, const std::string& output,
                       const std::string& mark, std::string& why);
    bool WaitUntilServing(const std::string& path, const std::string& mark, std::string& why);
    void Stop();

    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_folder;
};

} // namespace asftest

// In a test body: makes an ffmpeg file named `fileName` (`ffmpegArgs` give its length,
// one second by default) and has `vlc` serve it over MMS over HTTP at "/live"; skips
// the test when ffmpeg or VLC is missing.
#define START_VLC_MMSH_FOR_OR_SKIP(vlc, fileName, ffmpegArgs)                                 \
    do {                                                                                       \
        ASF_REQUIRE_FFMPEG();                                                                  \
        const std::string vlcInput = asftest::MakeAsf(fileName, ffmpegArgs);                   \
        ASSERT_FALSE(vlcInput.empty());                                                        \
        std::string vlcWhy;                                                                    \
        const auto vlcStarted = (vlc).StartMmsh(vlcInput, "live", vlcWhy);                     \
        if (vlcStarted == asftest::VlcTestServer::Start::Unavailable)                          \
            GTEST_SKIP() << vlcWhy;                                                            \
        ASSERT_EQ(vlcStarted, asftest::VlcTestServer::Start::Serving) << vlcWhy;               \
    } while (0)
#define START_VLC_MMSH_OR_SKIP(vlc, fileName) START_VLC_MMSH_FOR_OR_SKIP(vlc, fileName, "-t 1")
