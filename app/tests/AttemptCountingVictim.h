#pragma once
// A third party that hostile contact records name: TCP listeners and UDP sockets
// on one loopback address that count every connection attempt made to them and
// never answer one. A TCP connection is accepted and closed at once; a datagram
// is read and dropped, and each reliable-UDP stream's ConnectRequest (its first
// and its repeats) counts as one attempt.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace node_test {

class AttemptCountingVictim {
public:
    // `ports` TCP listeners and as many UDP sockets on `address` (host order).
    AttemptCountingVictim(uint32_t address, size_t ports);
    ~AttemptCountingVictim();
    AttemptCountingVictim(const AttemptCountingVictim&) = delete;
    AttemptCountingVictim& operator=(const AttemptCountingVictim&) = delete;

    // False when a socket could not be made.
    bool IsUp() const { return m_up; }
    const std::vector<uint16_t>& TcpPorts() const { return m_tcpPorts; }
    const std::vector<uint16_t>& UdpPorts() const { return m_udpPorts; }

    struct Counts {
        int64_t tcpConnects = 0;
        int64_t udpDatagrams = 0;
        int64_t udpStreams = 0; // distinct reliable-UDP streams that asked to connect
        int64_t Attempts() const { return tcpConnects + udpStreams; }
    };
    Counts Now() const;

private:
    void Run();

    std::vector<int> m_tcp;
    std::vector<int> m_udp;
    std::vector<uint16_t> m_tcpPorts;
    std::vector<uint16_t> m_udpPorts;
    bool m_up = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    Counts m_counts;
    std::set<std::tuple<uint16_t, uint16_t, uint32_t>> m_streams; // victim port, source port, sender id
    std::thread m_thread;
};

} // namespace node_test
