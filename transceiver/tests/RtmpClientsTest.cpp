// rtmpdump and ffprobe against the RTMP handshake and chunk reader over a real
// loopback socket: the handshake completes and their "connect" command is
// reassembled.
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
#include <string>
#include <thread>
#include <vector>

#include "core/ZnTimeUtils.h"
#include "transceiver/ZnRtmpChunkStreamHelper.h"
#include "transceiver/ZnRtmpHandshakeHelper.h"

extern char** environ;

namespace {

constexpr auto kClientBound = std::chrono::seconds(20);

// One accepted client run through the handshake and the chunk reader, as the
// Flash-player connection does, on a thread of its own.
class RtmpEndpoint {
public:
    RtmpEndpoint()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(m_listener, 4) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RtmpEndpoint()
    {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }

    uint16_t Port() const { return m_port; }

    // Waits (bounded) until a command of that name has been reassembled.
    bool WaitForCommand(const std::string& name)
    {
        std::unique_lock lock(m_lock);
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
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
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
            if (shaking && !Handshake(client, handshake, in, shaking))
                break;
            if (!shaking && !ReadChunks(chunks, in))
                break;
        }
        close(client);
    }

    bool Handshake(int client, CZnRtmpHandshakeHelper& handshake, ZnByteBuffer& in, bool& shaking)
    {
        int32_t result = RTMP_HANDSHAKE_PROGRESS;
        while (result == RTMP_HANDSHAKE_PROGRESS) {
            ZnByteBuffer out;
            result = handshake.Step(in, out, uint32_t(GetSystemTimeStamp()));
            if (!out.IsEmpty() && send(client, out.GetReadPointer(), size_t(out.GetUnreadCount()), MSG_NOSIGNAL) !=
                                      out.GetUnreadCount())
                return false;
        }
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
        for (;;) {
            ZnRtmpMessage message;
            bool completed = false;
            const int32_t read = ReadRtmpChunk(in, chunks, message, completed);
            if (read <= 0)
                return read == 0;
            if (!completed)
                continue;
            std::lock_guard lock(m_lock);
            m_commands.push_back(GetRtmpCommandName(message));
            m_trace += "message type " + std::to_string(message.type) + " '" + m_commands.back() + "'\n";
            m_changed.notify_all();
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_commands;
    bool m_handshakeDone = false;
    std::string m_trace;
};

// A client program with its output thrown away; killed when the object ends.
class Client {
public:
    explicit Client(std::vector<std::string> args)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Client()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

bool Installed(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(RtmpClients, HandshakeCompletesAndConnectIsReassembled)
{
    struct ClientCase {
        const char* program;
        std::vector<std::string> args;
    };
    const std::vector<ClientCase> clients = {
        {"rtmpdump", {"rtmpdump", "-r", "", "-o", "/dev/null", "-m", "20"}},
        {"ffprobe", {"ffprobe", "-v", "error", "-rw_timeout", "20000000", ""}},
    };
    for (ClientCase c : clients) {
        SCOPED_TRACE(c.program);
        if (!Installed(c.program)) {
            ADD_FAILURE() << c.program << " is not installed (scripts/install-deps)";
            continue;
        }
        RtmpEndpoint endpoint;
        ASSERT_NE(endpoint.Port(), 0);
        const std::string url = "rtmp://127.0.0.1:" + std::to_string(endpoint.Port()) + "/live/channel";
        for (std::string& arg : c.args)
            if (arg.empty())
                arg = url;
        Client client(c.args);
        ASSERT_TRUE(client.Started());
        EXPECT_TRUE(endpoint.WaitForCommand("connect")) << endpoint.Trace();
        EXPECT_TRUE(endpoint.HandshakeCompleted()) << endpoint.Trace();
    }
}

} // namespace
