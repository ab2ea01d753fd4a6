/*
 * Runs a TCP server on the loopback address with one accepting thread and one serving thread per
 * connection. AcceptLoop hands each accepted socket to the subclass's Serve, which can move bytes
 * with SendAll and ReceiveSome. Stop wakes blocked threads by shutting their sockets down and
 * closes the descriptors only after the joins. m_stopping is never cleared, so one object serves
 * for one Start and one Stop.
 */
#include "LoopbackTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace asftest {

LoopbackTestServer::~LoopbackTestServer()
{
    Stop();
}

bool LoopbackTestServer::Start()
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 from the zeroed address lets the system choose; getsockname below writes the chosen
    // port back.
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(m_listener, 16) != 0
        || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void LoopbackTestServer::Stop()
{
    // The base destructor calls Stop again after a subclass did; the exchange makes that call
    // return at once.
    if (m_stopping.exchange(true))
        return;
    if (m_listener >= 0)
        shutdown(m_listener, SHUT_RDWR);
    // After this join no socket or thread can be added.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (int s : m_sockets)
            shutdown(s, SHUT_RDWR);
        // Moved out so that the joins run without holding m_lock.
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        t.join();
    // Closing last keeps a descriptor number from being reused while a serving thread still holds
    // it.
    for (int s : m_sockets)
        close(s);
    if (m_listener >= 0)
        close(m_listener);
    m_listener = -1;
}

void LoopbackTestServer::AcceptLoop()
{
    for (;;) {
        const int s = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0 || m_stopping)
        {
            if (s >= 0)
                close(s);
            return;
        }
        ++m_connections;
        std::lock_guard<std::mutex> guard(m_lock);
        m_sockets.push_back(s);
        m_threads.emplace_back([this, s] {
            Serve(s);
            // The client sees the end now, though the descriptor stays open until Stop.
            shutdown(s, SHUT_RDWR);
        });
    }
}

bool LoopbackTestServer::SendAll(int socket, const void* data, size_t size)
{
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a departed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t sent = send(socket, at, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool LoopbackTestServer::ReceiveSome(int socket, std::vector<uint8_t>& into)
{
    uint8_t chunk[16384];
    const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    into.insert(into.end(), chunk, chunk + got);
    return true;
}

} // namespace asftest
