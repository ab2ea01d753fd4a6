#pragma once
// A third party that hostile contact records name: TCP listeners and UDP sockets
// on one loopback address (or on several, the same port numbers on each) that
// count every connection attempt made to them and never answer one. A TCP
// connection is accepted and closed at once; a datagram is read and dropped, and
// each reliable-UDP stream's ConnectRequest (its first and its repeats) counts as
// one attempt: a peer connection's, or one of Kad's, which are counted apart.
#include <atomic>
#include <cstdint>
#include <map>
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
    // As many on each of `addresses`, the i-th port the same number on all.
    AttemptCountingVictim(const std::vector<uint32_t>& addresses, size_t ports);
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
        int64_t udpStreams = 0; // distinct reliable-UDP streams that asked to connect to a peer
        int64_t kadStreams = 0; // distinct ones that asked for Kad's service
        int64_t targets = 0;    // distinct addresses, ports and transports of the peer attempts
        int64_t Attempts() const { return tcpConnects + udpStreams; }
    };
    Counts Now() const;
    // What came from one sender address (host order): its datagrams, and its
    // streams that asked for Kad's service.
    struct FromSender {
        int64_t udpDatagrams = 0;
        int64_t kadStreams = 0;
    };
    FromSender From(uint32_t sender) const;

private:
    // A socket of the victim: where it listens.
    struct Socket {
        int fd = -1;
        uint32_t address = 0;
        uint16_t port = 0;
    };
    void Run();
    void CountTarget(const Socket& socket, bool udp);

    std::vector<Socket> m_tcp;
    std::vector<Socket> m_udp;
    std::vector<uint16_t> m_tcpPorts;
    std::vector<uint16_t> m_udpPorts;
    bool m_up = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    Counts m_counts;
    // Victim address and port, source port, sender id.
    std::set<std::tuple<uint32_t, uint16_t, uint16_t, uint32_t>> m_streams;
    std::set<std::tuple<uint32_t, uint16_t, bool>> m_targets; // address, port, UDP
    std::map<uint32_t, FromSender> m_senders;                 // by sender address
    std::thread m_thread;
};

} // namespace node_test
