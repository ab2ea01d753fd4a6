#include "AttemptCountingVictim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>

#include "core/ZnParamMessage.h"
#include "net/ZnUdpStreamPacket.h"

namespace node_test {

namespace {

// A socket of `type` bound to address:0; its port, or 0.
uint16_t Open(int type, uint32_t address, int& fd) {
    fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return 0;
    return ntohs(at.sin_port);
}

} // namespace

AttemptCountingVictim::AttemptCountingVictim(uint32_t address, size_t ports) {
    m_up = true;
    for (size_t i = 0; i < ports; ++i) {
        int tcp = -1, udp = -1;
        const uint16_t tcpPort = Open(SOCK_STREAM, address, tcp);
        const uint16_t udpPort = Open(SOCK_DGRAM, address, udp);
        m_tcp.push_back(tcp);
        m_udp.push_back(udp);
        m_tcpPorts.push_back(tcpPort);
        m_udpPorts.push_back(udpPort);
        m_up = m_up && tcpPort != 0 && udpPort != 0;
    }
    m_thread = std::thread([this] { Run(); });
}

AttemptCountingVictim::~AttemptCountingVictim() {
    m_stop = true;
    m_thread.join();
    for (const int fd : m_tcp)
        if (fd >= 0)
            close(fd);
    for (const int fd : m_udp)
        if (fd >= 0)
            close(fd);
}

AttemptCountingVictim::Counts AttemptCountingVictim::Now() const {
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

void AttemptCountingVictim::Run() {
    std::vector<pollfd> fds;
    for (const int fd : m_tcp)
        fds.push_back({fd, POLLIN, 0});
    for (const int fd : m_udp)
        fds.push_back({fd, POLLIN, 0});
    std::vector<uint8_t> datagram(65536);
    while (!m_stop) {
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
                }
                continue;
            }
            const uint16_t port = m_udpPorts[i - m_tcp.size()];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            for (ssize_t got; (got = recvfrom(fds[i].fd, datagram.data(), datagram.size(), 0,
                                              reinterpret_cast<sockaddr*>(&from), &length)) >= 0;
                 length = sizeof from) {
                const std::lock_guard<std::mutex> guard(m_lock);
                ++m_counts.udpDatagrams;
                ForEachUdpStreamMessage(std::span<const uint8_t>(datagram.data(), size_t(got)),
                                        [&](const CZnParamMessage& message) {
                                            ZnUdpStreamPacket packet;
                                            if (ParseUdpStreamPacket(message, packet) &&
                                                packet.kind == UDP_STREAM_CONNECT_REQUEST &&
                                                m_streams.emplace(port, ntohs(from.sin_port), packet.senderId).second)
                                                ++m_counts.udpStreams;
                                            return true;
                                        });
            }
        }
    }
}

} // namespace node_test
