// rtmpdump and ffprobe against the RTMP handshake and chunk reader over a real
// loopback socket (the handshake completes and their "connect" command is
// reassembled), and rtmpdump against the program's own Flash listener.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/ZnTimeUtils.h"
#include "core/tests/TempFolder.h"
#include "platform/tests/ChildProgram.h"
#include "platform/tests/LoopbackPort.h"
#include "transceiver/ZnRtmpChunkStreamHelper.h"
#include "transceiver/ZnRtmpHandshakeHelper.h"

// posix_spawnp has no default environment, so the tests hand this process's own variables to the
// client through environ.
extern char** environ;

namespace {

// Shared by each bounded wait of these tests: the polls, the wait for a command and the waits on
// the started program.
constexpr auto kClientBound = std::chrono::seconds(20);

// Polls a condition until it holds or the bound has passed.
template <class Condition>
bool PollUntil(Condition condition)
{
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + kClientBound;
    while (!condition()) {
        // The deadline is looked at only after the condition failed, so a condition that comes
        // true during the last sleep still counts, and one that holds at once costs no sleep.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ReadText(const std::string& path)
{
    // The file is read afresh from its start each time. A file that cannot be opened reads as an
    // empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One accepted client run through the handshake and the chunk reader, as the
// Flash-player connection does, on a thread of its own.
class RtmpEndpoint {
public:
    RtmpEndpoint()
    {
        // The port is left at zero, so the system picks a free one and getsockname reads it back.
        // If any of the calls fails, m_port stays 0, which the test checks before it starts a
        // client.
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(m_listener, 4) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // Started last, once the port is known and the members the thread uses have been built,
        // including the lock and the lists declared after m_thread.
        m_thread = std::thread([this] { Serve(); });
    }
    ~RtmpEndpoint()
    {
        // The order matters: the flag makes Readable give up within one poll of 100 ms, the join
        // waits for Serve to leave, and only then is the listener closed, so the thread never
        // polls a descriptor number that was given away again.
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }

    uint16_t Port() const { return m_port; }

    // Waits (bounded) until a command of that name has been reassembled.
    bool WaitForCommand(const std::string& name)
    {
        std::unique_lock lock(m_lock);
        // The predicate is tested before the first sleep and m_commands only grows, so a command
        // that came in before this call is found too. When the time runs out, the result is the
        // predicate's last value.
        return m_changed.wait_for(lock, kClientBound, [&] {
            for (const std::string& seen : m_commands)
                if (seen == name)
                    return true;
            return false;
        });
    }
    bool HandshakeCompleted()
    {
        std::lock_guard lock(m_lock);
        return m_handshakeDone;
    }
    std::string Trace()
    {
        std::lock_guard lock(m_lock);
        return m_trace;
    }

private:
    // Waits for the socket to be readable, waking up now and then to see m_stop.
    bool Readable(int fd)
    {
        while (!m_stop) {
            // A timeout or an interrupted poll goes round again. A hang-up also counts as
            // readable, and the recv that follows then returns 0 and ends the connection.
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 100) > 0)
                return true;
        }
        return false;
    }

    void Serve()
    {
        if (!Readable(m_listener))
            return;
        // One client is accepted per endpoint, so each test run needs a new one. The close-on-exec
        // flag keeps the descriptor out of programs spawned while it is open.
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        // These three live as long as the connection, because one recv may end in the middle of a
        // handshake part or a chunk and the next has to carry on from there.
        CZnRtmpHandshakeHelper handshake;
        CZnRtmpChunkStreamHelper chunks;
        ZnByteBuffer in;
        bool shaking = true;
        while (Readable(client)) {
            uint8_t bytes[4096];
            const ssize_t got = recv(client, bytes, sizeof bytes, 0);
            if (got <= 0)
                break;
            in.WriteBytes(bytes, int32_t(got));
            // Handshake clears `shaking` when it completes, so the same pass goes on to
            // ReadChunks. Otherwise chunk bytes that arrived along with the end of the handshake
            // would lie unread until the client sent more.
            if (shaking && !Handshake(client, handshake, in, shaking))
                break;
            if (!shaking && !ReadChunks(chunks, in))
                break;
        }
        close(client);
    }

    bool Handshake(int client, CZnRtmpHandshakeHelper& handshake, ZnByteBuffer& in, bool& shaking)
    {
        // Step is repeated as long as it reports progress, since one read may hold enough for
        // several steps. Any other result but a refusal keeps the connection open.
        int32_t result = RTMP_HANDSHAKE_PROGRESS;
        while (result == RTMP_HANDSHAKE_PROGRESS) {
            ZnByteBuffer out;
            result = handshake.Step(in, out, uint32_t(GetSystemTimeStamp()));
            // The answer goes out before the result is judged, so output of the last step is sent
            // too. MSG_NOSIGNAL turns a client that has gone into a failed send instead of a
            // SIGPIPE that would end the test program.
            if (!out.IsEmpty() && send(client, out.GetReadPointer(), size_t(out.GetUnreadCount()), MSG_NOSIGNAL) !=
                                      out.GetUnreadCount())
                return false;
        }
        // Taken only after the loop, so that no test thread waits on the lock while a send is
        // under way.
        std::lock_guard lock(m_lock);
        m_trace += "handshake stage " + std::to_string(handshake.stage) + "\n";
        if (result == RTMP_HANDSHAKE_COMPLETE) {
            m_handshakeDone = true;
            shaking = false;
        }
        return result != RTMP_HANDSHAKE_REFUSED;
    }

    bool ReadChunks(CZnRtmpChunkStreamHelper& chunks, ZnByteBuffer& in)
    {
        // Takes chunk after chunk out of the buffer. A result of 0 leaves the loop and keeps the
        // connection for more bytes; a negative one ends it.
        for (;;) {
            // The message starts empty on each pass, so what has to last from one chunk to the
            // next is held in `chunks` and `in`.
            ZnRtmpMessage message;
            bool completed = false;
            const int32_t read = ReadRtmpChunk(in, chunks, message, completed);
            if (read <= 0)
                return read == 0;
            if (!completed)
                continue;
            std::lock_guard lock(m_lock);
            // Each completed message is listed, whatever its type, and WaitForCommand picks out
            // the name it wants.
            m_commands.push_back(GetRtmpCommandName(message));
            m_trace += "message type " + std::to_string(message.type) + " '" + m_commands.back() + "'\n";
            m_changed.notify_all();
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_commands, m_handshakeDone and m_trace, which the serving thread writes and the test
    // reads. The listener and the port are set before the thread starts, and m_stop is atomic
    // because the poll loop reads it without the lock.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_commands;
    bool m_handshakeDone = false;
    std::string m_trace;
};

// A client program whose output goes to a file; killed when the object ends.
class Client {
public:
    // The arguments are taken by value because argv needs writable strings, and they have to live
    // until posix_spawnp returns.
    Client(std::vector<std::string> args, const std::string& outputFile) : m_outputFile(outputFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The actions run in the order they were added, so standard output already points to the
        // file here. Sharing that one open file keeps the two streams from writing over each
        // other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The pid is not to be relied on after a failed spawn, so it is set back to -1, the value
        // Started and the destructor test for.
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Client()
    {
        // The guard matters because kill with -1 would signal every process this user may signal.
        // The waitpid afterwards collects the child, so that no zombie is left.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    std::string Output() const { return ReadText(m_outputFile); }
    // Waits (bounded) until the output holds the text.
    bool WaitForOutput(const std::string& text) const
    {
        return PollUntil([&] { return Output().find(text) != std::string::npos; });
    }

private:
    pid_t m_pid = -1;
    std::string m_outputFile;
};

bool Installed(const char* program)
{
    // The shell's own lookup is used, so the answer follows the same PATH that posix_spawnp
    // searches later.
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// rtmpdump, with its debug lines, against an RTMP server on the port: it
// completes the handshake, finds S2 equal to its C1 and sends "connect".
// The client is handed back still running, so what it sent is not cut short.
std::unique_ptr<Client> ExpectRtmpdumpHandshake(uint16_t port, const TempFolder& folder)
{
    auto client = std::make_unique<Client>(
        std::vector<std::string>{"rtmpdump", "-z", "-m", "20", "-o", "/dev/null", "-r",
                                 "rtmp://127.0.0.1:" + std::to_string(port) + "/live/channel"},
        folder.File("rtmpdump.txt"));
    EXPECT_TRUE(client->Started());
    // This wait comes first because rtmpdump logs the end of the handshake before it invokes
    // connect; the two checks below then read lines that are already written. The checks are
    // non-fatal ones, as the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(client->WaitForOutput("Invoking connect")) << client->Output();
    EXPECT_NE(client->Output().find("handshaked"), std::string::npos) << client->Output();
    EXPECT_EQ(client->Output().find("does not match"), std::string::npos) << client->Output();
    return client;
}

TEST(RtmpClients, HandshakeCompletesAndConnectIsReassembled)
{
    for (const char* program : {"rtmpdump", "ffprobe"}) {
        SCOPED_TRACE(program);
        if (!Installed(program)) {
            ADD_FAILURE() << program << " is not installed (scripts/install-deps)";
            // Goes on instead of leaving the test, so the other program is still tried.
            continue;
        }
        TempFolder folder;
        RtmpEndpoint endpoint;
        ASSERT_NE(endpoint.Port(), 0);
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(endpoint.Port()) + "/live/channel";
        // Declared after the folder and the endpoint, so at the end of each round the client is
        // killed first, then the endpoint's thread is joined, and the folder with the output goes
        // last.
        std::unique_ptr<Client> client;
        if (std::string(program) == "rtmpdump") {
            client = ExpectRtmpdumpHandshake(endpoint.Port(), folder);
        } else {
            // The timeout is in microseconds: 20000000 is 20 seconds, the same as kClientBound.
            client = std::make_unique<Client>(
                std::vector<std::string>{"ffprobe", "-v", "error", "-rw_timeout", "20000000", url},
                folder.File("ffprobe.txt"));
            ASSERT_TRUE(client->Started());
        }
        // Waiting for the command first settles the next check as well, since chunks are read only
        // after the handshake has completed.
        EXPECT_TRUE(endpoint.WaitForCommand("connect")) << endpoint.Trace();
        EXPECT_TRUE(endpoint.HandshakeCompleted()) << endpoint.Trace();
    }
}

// Only the Flash listener of the program opens, on `port`.
void WriteFlashOnlySettings(const std::filesystem::path& dataFolder, int port)
{
    std::filesystem::create_directories(dataFolder / "config");
    std::ofstream out(dataFolder / "config" / "settings.ini", std::ios::binary);
    // The other listeners are switched off by name, so a listener added to the program needs its
    // section here too.
    for (const char* section : {"TcpOverIpv4\\RadadAvored", "TcpOverIpv6\\RadadAvored", "UdpOverIpv4\\RadadAvored",
                                "UdpOverIpv6\\RadadAvored", "TcpOverIpv6\\FlashServer", "TcpOverIpv4\\Unicast",
                                "TcpOverIpv6\\Unicast", "HttpOverIpv4", "HttpOverIpv6", "HttpsOverIpv4",
                                "HttpsOverIpv6"})
        out << "[Settings\\NetListeners\\" << section << "]\r\nenabled=no\r\n";
    // MinPort and MaxPort are the same, which leaves a range of one port, the one the test
    // connects to. The stream is flushed and closed when the function returns, before the program
    // is started.
    out << "[Settings\\NetListeners\\TcpOverIpv4\\FlashServer]\r\nenabled=yes\r\nIpVersion=4\r\nProtocol=TCP\r\n"
        << "Services=16\r\nListenAddress=local\r\nMinPort=" << port << "\r\nMaxPort=" << port
        << "\r\nDelaySeconds=0\r\n";
}

TEST(RtmpClients, TheProgramsFlashListenerCompletesTheHandshake)
{
    if (!Installed("rtmpdump"))
        GTEST_FAIL() << "rtmpdump is not installed (scripts/install-deps)";
    TempFolder data;
    const int port = test_support::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    WriteFlashOnlySettings(data.Path(), port);
    const std::string program = std::string(VELMORA_BINARY_DIR) + "/app/velmora";
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    test_support::ChildProgram velmora;
    ASSERT_TRUE(velmora.Start(program, {"VELMORA_DATA_DIR=" + data.Path().string()}, false));
    ASSERT_TRUE(velmora.WaitForText("running\n", kClientBound)) << velmora.Output();
    // The port is probed as well as the text awaited, so that rtmpdump is not started before the
    // listener accepts connections.
    ASSERT_TRUE(PollUntil([&] { return test_support::AcceptsOnLoopback(port); })) << velmora.Output();

    // The client's output file goes into the program's data folder. The pointer lives to the end
    // of the test, so the client is not killed before the program has been told to stop.
    const std::unique_ptr<Client> client = ExpectRtmpdumpHandshake(uint16_t(port), data);
    velmora.Signal(SIGTERM);
    // SIGTERM has to lead to an orderly exit with status 0 within the bound.
    EXPECT_EQ(velmora.WaitForExit(kClientBound), 0) << velmora.Output();
}

} // namespace
