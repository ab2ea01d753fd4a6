/*
 * Opens TCP listeners and UDP sockets on the given addresses and runs one thread that tallies what
 * reaches them. The constructor completes both socket lists before that thread starts and they do
 * not change afterwards, so the thread reads them without the lock. The tallies do change, so the
 * thread updates them under m_lock and the query methods copy them out under the same lock. Sets
 * of streams and targets already seen keep a repeat from counting twice.
 */
#include "AttemptCountingVictim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>

#include "core/ZnParamMessage.h"
#include "kad/ZnKadNetThread.h"
#include "net/ZnUdpStreamPacket.h"

namespace node_test {

namespace {

// A socket of `type` bound to address:port (any free port for 0); its port, or 0.
uint16_t Open(int type, uint32_t address, uint16_t port, int& fd) {
    // Non-blocking, so that Run can accept or receive until a call fails, without hanging on one
    // socket. The descriptor goes out through fd even if a later step fails, which leaves the
    // caller to close it.
    fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    at.sin_port = htons(port);
    socklen_t length = sizeof at;
    // After a bind to port 0, getsockname writes the port the kernel chose into `at`, and that is
    // the port returned.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return 0;
    return ntohs(at.sin_port);
}

} // namespace

AttemptCountingVictim::AttemptCountingVictim(uint32_t address, size_t ports)
    : AttemptCountingVictim(std::vector<uint32_t>{address}, ports) {}

AttemptCountingVictim::AttemptCountingVictim(const std::vector<uint32_t>& addresses, size_t ports) {
    m_up = !addresses.empty();
    // The first address takes free ports; the others the same numbers.
    for (const uint32_t address : addresses) {
        for (size_t i = 0; i < ports; ++i) {
            // True only during the first address's pass. With two ports and two addresses, the
            // size is 0, then 1, so free ports are taken; then it stays 2 and the second address
            // reuses entries 0 and 1.
            const bool first = m_tcpPorts.size() < ports;
            Socket tcp{-1, address, 0}, udp{-1, address, 0};
            tcp.port = Open(SOCK_STREAM, address, first ? 0 : m_tcpPorts[i], tcp.fd);
            udp.port = Open(SOCK_DGRAM, address, first ? 0 : m_udpPorts[i], udp.fd);
            if (first) {
                m_tcpPorts.push_back(tcp.port);
                m_udpPorts.push_back(udp.port);
            }
            // Failed sockets are stored too, which keeps the i-th entry of each list in step with
            // the i-th port; m_up records the failure.
            m_tcp.push_back(tcp);
            m_udp.push_back(udp);
            m_up = m_up && tcp.port != 0 && udp.port != 0;
        }
    }
    m_thread = std::thread([this] { Run(); });
}

AttemptCountingVictim::~AttemptCountingVictim() {
    m_stop = true;
    // The join comes before the closes because the thread still polls these descriptors; it sees
    // m_stop after at most about 50 ms of idle polling.
    m_thread.join();
    for (const Socket& socket : m_tcp)
        if (socket.fd >= 0)
            close(socket.fd);
    for (const Socket& socket : m_udp)
        if (socket.fd >= 0)
            close(socket.fd);
}

AttemptCountingVictim::Counts AttemptCountingVictim::Now() const {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

AttemptCountingVictim::FromSender AttemptCountingVictim::From(uint32_t sender) const {
    const std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_senders.find(sender);
    // An unknown sender gets zero counts, and the lookup adds no entry for it.
    return it == m_senders.end() ? FromSender{} : it->second;
}

void AttemptCountingVictim::CountTarget(const Socket& socket, bool udp) {
    // The caller must hold m_lock. Two connects to one port make one target, while the same port
    // number over TCP and UDP makes two.
    if (m_targets.emplace(socket.address, socket.port, udp).second)
        ++m_counts.targets;
}

void AttemptCountingVictim::Run() {
    std::vector<pollfd> fds;
    // TCP entries come first, so index i below m_tcp.size() is m_tcp[i] and the rest map to m_udp.
    // With two of each, index 3 is m_udp[1].
    for (const Socket& socket : m_tcp)
        fds.push_back({socket.fd, POLLIN, 0});
    for (const Socket& socket : m_udp)
        fds.push_back({socket.fd, POLLIN, 0});
    std::vector<uint8_t> datagram(65536);
    while (!m_stop) {
        // The timeout bounds how long a stop request goes unseen; a timeout and an error both lead
        // back to the m_stop check.
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & POLLIN))
                continue;
            if (i < m_tcp.size()) {
                for (int accepted; (accepted = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    close(accepted);
                    const std::lock_guard<std::mutex> guard(m_lock);
                    ++m_counts.tcpConnects;
                    CountTarget(m_tcp[i], false);
                }
                continue;
            }
            const Socket& socket = m_udp[i - m_tcp.size()];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // An empty datagram returns 0 and still counts. recvfrom overwrites length, so it is
            // reset before each further call.
            for (ssize_t got; (got = recvfrom(fds[i].fd, datagram.data(), datagram.size(), 0,
                                              reinterpret_cast<sockaddr*>(&from), &length)) >= 0;
                 length = sizeof from) {
                const std::lock_guard<std::mutex> guard(m_lock);
                ++m_counts.udpDatagrams;
                FromSender& sender = m_senders[ntohl(from.sin_addr.s_addr)];
                ++sender.udpDatagrams;
                // The callback runs with m_lock held, as CountTarget requires. A stream's repeated
                // ConnectRequest carries the same tuple, so emplace refuses it: three copies in
                // three datagrams add 3 to udpDatagrams but 1 to the stream count.
                ForEachUdpStreamMessage(std::span<const uint8_t>(datagram.data(), size_t(got)),
                                        [&](const CZnParamMessage& message) {
                                            ZnUdpStreamPacket packet;
                                            if (ParseUdpStreamPacket(message, packet) &&
                                                packet.kind == UDP_STREAM_CONNECT_REQUEST &&
                                                m_streams
                                                    .emplace(socket.address, socket.port, ntohs(from.sin_port),
                                                             packet.senderId)
                                                    .second) {
                                                if (packet.service == CZnKadNetThread::kKadService) {
                                                    ++m_counts.kadStreams;
                                                    ++sender.kadStreams;
                                                } else {
                                                    ++m_counts.udpStreams;
                                                    CountTarget(socket, true);
                                                }
                                            }
                                            return true;
                                        });
            }
        }
    }
}

} // namespace node_test
