#pragma once
// A TCP server on a loopback port for protocol tests: it accepts connections on its
// own thread and serves each on a thread of its own until the client leaves or the
// server stops. Subclasses say how a connection is served.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asftest {

class LoopbackTestServer {
public:
    LoopbackTestServer() = default;
    virtual ~LoopbackTestServer();
    LoopbackTestServer(const LoopbackTestServer&) = delete;
    LoopbackTestServer& operator=(const LoopbackTestServer&) = delete;

    // Listens on a port the system picks; false when it cannot.
    bool Start();
    // Closes the listener and every connection and waits for their threads. Subclasses
    // call it first thing in their destructors.
    void Stop();
    uint16_t GetPort() const { return m_port; }
    int32_t GetConnectionCount() const { return m_connections.load(); }

protected:
    virtual void Serve(int socket) = 0;

    // Whole reads and writes on a connection; false when the peer left or the server stops.
    static bool SendAll(int socket, const void* data, size_t size);
    static bool SendText(int socket, const std::string& text) { return SendAll(socket, text.data(), text.size()); }
    // Appends what arrives to `into`; false when the peer left.
    static bool ReceiveSome(int socket, std::vector<uint8_t>& into);

private:
    void AcceptLoop();

    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stopping{false};
    std::atomic<int32_t> m_connections{0};
};

} // namespace asftest
