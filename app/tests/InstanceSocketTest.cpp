#include "app/ZnHandOver.h"
#include "app/ZnInstanceSocket.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

CZnParamMessage OpenLinkHandOver(std::u16string link) {
    CZnParamMessage handOver;
    handOver.SetParamUInt(PARAM_MESSAGE_KIND, kHandOverOpenLink);
    handOver.SetParamString(PARAM_NAME, link);
    return handOver;
}

// The hand-overs a listening copy received.
struct Received {
    std::mutex mutex;
    std::vector<std::u16string> links;
    CZnInstanceSocket::Handler Handler(int32_t answer) {
        return [this, answer](const CZnParamMessage& handOver) {
            std::lock_guard lock(mutex);
            links.push_back(handOver.GetParamString(PARAM_NAME));
            return answer;
        };
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return links.size();
    }
};

// Connects to a socket and writes raw bytes; returns the answer read, or -2 when
// the other side closed without one.
int64_t SendRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -3;
    }
    // A copy that refuses the peer may close before the frame is through: that is
    // no answer, as when it closes after reading it.
    if (!bytes.empty() && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
        close(fd);
        return -2;
    }
    shutdown(fd, SHUT_WR);
    uint8_t answer[4];
    size_t got = 0;
    while (got < 4) {
        const ssize_t n = recv(fd, answer + got, 4 - got, 0);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    if (got < 4)
        return -2;
    return int32_t(answer[0] | answer[1] << 8 | answer[2] << 16 | uint32_t(answer[3]) << 24);
}

class InstanceSocket : public ::testing::Test {
protected:
    std::string SocketPath() const { return (m_folder.Path() / "i.sock").string(); }
    TempFolder m_folder;
};

TEST_F(InstanceSocket, TheFirstCopyOwnsItAndLaterStartsHandOver) {
    CZnInstanceSocket first;
    ASSERT_EQ(first.Acquire(SocketPath()), CZnInstanceSocket::Claim::kOwned) << first.GetFailure();
    EXPECT_EQ(fs::status(SocketPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    Received received;
    ASSERT_TRUE(first.StartListening(received.Handler(kHandOverTaken)));

    CZnInstanceSocket second;
    EXPECT_EQ(second.Acquire(SocketPath()), CZnInstanceSocket::Claim::kRunning);
    EXPECT_EQ(CZnInstanceSocket::SendToRunning(SocketPath(), OpenLinkHandOver(u"vm://one two"), 10000),
              kHandOverTaken);
    EXPECT_EQ(CZnInstanceSocket::SendToRunning(SocketPath(), OpenLinkHandOver(u"vm://three"), 10000),
              kHandOverTaken);
    ASSERT_EQ(received.Count(), 2u);
    EXPECT_EQ(received.links[0], u"vm://one two");
    EXPECT_EQ(received.links[1], u"vm://three");

    first.Close();
    EXPECT_FALSE(fs::exists(SocketPath()));
    EXPECT_EQ(second.Acquire(SocketPath()), CZnInstanceSocket::Claim::kOwned) << "the lock is free again";
}

TEST_F(InstanceSocket, AStaleSocketOfACrashedCopyIsReplaced) {
    // What a killed copy leaves: a socket file nobody listens on.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    EXPECT_EQ(CZnInstanceSocket::SendToRunning(SocketPath(), OpenLinkHandOver(u"vm://x"), 50), kHandOverRefused);
    CZnInstanceSocket copy;
    ASSERT_EQ(copy.Acquire(SocketPath()), CZnInstanceSocket::Claim::kOwned) << copy.GetFailure();
    Received received;
    ASSERT_TRUE(copy.StartListening(received.Handler(kHandOverNotRunning)));
    EXPECT_EQ(CZnInstanceSocket::SendToRunning(SocketPath(), OpenLinkHandOver(u"vm://x"), 10000),
              kHandOverNotRunning);
}

TEST_F(InstanceSocket, MalformedAndOversizedFramesAreRefusedUnread) {
    CZnInstanceSocket copy;
    ASSERT_EQ(copy.Acquire(SocketPath()), CZnInstanceSocket::Claim::kOwned) << copy.GetFailure();
    Received received;
    ASSERT_TRUE(copy.StartListening(received.Handler(kHandOverTaken)));
    const std::vector<uint8_t> refused[] = {
        {0xff, 0xff, 0xff, 0x7f},             // a length far above the bound
        {0, 0, 0, 0},                         // nothing to read
        {3, 0, 0, 0, 1, 2, 3},                // not a parameter message
    };
    for (const auto& bytes : refused)
        EXPECT_EQ(SendRaw(SocketPath(), bytes), kHandOverRefused);
    // A frame cut short gets no answer once the sender stops writing.
    EXPECT_EQ(SendRaw(SocketPath(), {10, 0, 0, 0, 1}), -2);
    EXPECT_EQ(received.Count(), 0u);
    // The copy still serves after all of them.
    EXPECT_EQ(CZnInstanceSocket::SendToRunning(SocketPath(), OpenLinkHandOver(u"vm://x"), 10000), kHandOverTaken);
}

// Connections that send nothing, or only part of a frame, are read side by side
// with the others: a hand-over behind them is answered long before any of their time
// limits (2 s) runs out, where serving them one after another would take 40 s.
TEST_F(InstanceSocket, IdleAndSlowConnectionsHoldUpNoHandOver) {
    CZnInstanceSocket copy;
    ASSERT_EQ(copy.Acquire(SocketPath()), CZnInstanceSocket::Claim::kOwned) << copy.GetFailure();
    Received received;
    ASSERT_TRUE(copy.StartListening(received.Handler(kHandOverTaken)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath().c_str());
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << i;
        if (i % 2 == 1) {
            const uint8_t partOfAFrame[] = {10, 0, 0, 0, 1};
            ASSERT_EQ(send(fd, partOfAFrame, sizeof partOfAFrame, MSG_NOSIGNAL), ssize_t(sizeof partOfAFrame));
        }
        idle.push_back(fd);
    }
    EXPECT_EQ(CZnInstanceSocket::SendToRunning(SocketPath(), OpenLinkHandOver(u"vm://behind"), 1500), kHandOverTaken);
    ASSERT_EQ(received.Count(), 1u);
    EXPECT_EQ(received.links[0], u"vm://behind");
    for (int fd : idle)
        close(fd);
}

TEST_F(InstanceSocket, AnotherUserIsNotServed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    CZnInstanceSocket copy;
    ASSERT_EQ(copy.Acquire(SocketPath()), CZnInstanceSocket::Claim::kOwned) << copy.GetFailure();
    Received received;
    ASSERT_TRUE(copy.StartListening(received.Handler(kHandOverTaken)));
    // Open the way on purpose, so that only the peer check stands between them.
    fs::permissions(m_folder.Path(), fs::perms::all);
    fs::permissions(SocketPath(), fs::perms::all);
    const std::vector<uint8_t> frame = EncodeHandOverFrame(OpenLinkHandOver(u"vm://x"));
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const int64_t answer = SendRaw(SocketPath(), frame);
        _exit(answer == -2 ? 0 : answer == -3 ? 11 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: could not connect, 12: answered";
    EXPECT_EQ(received.Count(), 0u);
}

TEST(InstanceSocketPath, OnePerDataFolderInAPrivateFolder) {
    const std::string a = InstanceSocketPath("/srv/a");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, InstanceSocketPath("/srv/a/"));
    EXPECT_NE(a, InstanceSocketPath("/srv/b"));
    struct stat info {};
    ASSERT_EQ(stat(fs::path(a).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 077, 0u);
}

} // namespace
