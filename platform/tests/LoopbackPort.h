#pragma once
// Ports on 127.0.0.1 for tests: one that nothing uses now, and whether something
// accepts a connection on one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace test_support {

// 127.0.0.1:port as a socket address.
inline sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// True when `port` on 127.0.0.1 can be bound now for the socket type.
inline bool LoopbackPortBindable(int type, int port) {
    const int probe = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const sockaddr_in address = LoopbackAddress(uint16_t(port));
    const bool bound = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return bound;
}

// A loopback port that nothing uses now, neither for TCP nor for UDP; 0 when none
// could be had. It is taken below the system's ephemeral range: a port the system
// hands out for outgoing connections and port-0 binds could be taken by any other
// process between this call and the moment the caller's program binds it. The
// search starts at a different place per process and call, so that tests running
// side by side do not try the same ports.
inline int FreeLoopbackPort() {
    constexpr int kFirst = 10000;
    int ephemeralLow = 32768;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &ephemeralLow) != 1)
            ephemeralLow = 32768;
        std::fclose(range);
    }
    if (ephemeralLow <= kFirst + 1000)
        ephemeralLow = 65536;  // no room below the range: any port above kFirst
    const int span = ephemeralLow - kFirst;
    static std::atomic<unsigned> calls{0};
    const unsigned seed = unsigned(getpid()) * 7919u + calls.fetch_add(1) * 104729u +
                          unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 0; i < span; ++i) {
        const int port = kFirst + int((seed + unsigned(i)) % unsigned(span));
        if (LoopbackPortBindable(SOCK_STREAM, port) && LoopbackPortBindable(SOCK_DGRAM, port))
            return port;
    }
    return 0;
}

// True when a TCP connect to 127.0.0.1:port succeeds now.
inline bool AcceptsOnLoopback(int port) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(client);
    return connected;
}

} // namespace test_support
