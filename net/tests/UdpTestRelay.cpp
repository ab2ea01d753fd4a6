/*
 * One thread polls a front socket, a back socket and an eventfd on loopback. Receive reads a
 * datagram, rolls its fate against the impairment of its direction and queues one or two copies
 * with a due time. Flush sends the due copies from the opposite socket. SetImpairment is called
 * from outside that thread, so the rules and everything else Receive uses to queue a datagram are
 * guarded by m_lock, while the sends run without it.
 */
#include "net/tests/UdpTestRelay.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int BindLoopback(uint16_t& port)
{
    // Binds to port 0, so the kernel picks a free port, which getsockname then reads back into
    // `port`. The caller owns the returned descriptor.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("relay socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("relay bind");
    // Asks for 4 MiB each way (4 << 20). A datagram lost in a full kernel buffer would not show up
    // in m_dropped.
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// splitmix64: small, seeded, the same on every platform.
double NextUnit(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the top 53 bits, which a double holds exactly, so the result is in [0, 1). With the
    // `<` tests in Receive, a probability of 0 never hits and 1.0 always does.
    return static_cast<double>(z >> 11) / static_cast<double>(1ull << 53);
}

} // namespace

UdpTestRelay::UdpTestRelay(uint16_t targetPort, uint32_t seed) : m_random(seed)
{
    m_front = BindLoopback(m_frontPort);
    m_back = BindLoopback(m_backPort);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_target.sin_family = AF_INET;
    m_target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_target.sin_port = htons(targetPort);
    m_thread = std::thread([this] { Run(); });
}

UdpTestRelay::~UdpTestRelay()
{
    // The flag is set before the wake-up, so the thread sees it when poll returns. The join comes
    // before the closes because Run still uses the descriptors; datagrams still pending are
    // discarded.
    m_stop = true;
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof(one));
    m_thread.join();
    close(m_front);
    close(m_back);
    close(m_wake);
}

void UdpTestRelay::SetImpairment(Direction direction, const Impairment& impairment)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_impairment[direction] = impairment;
}

void UdpTestRelay::Receive(int direction)
{
    uint8_t buffer[65536];
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    const int fd = direction == kToTarget ? m_front : m_back;
    const ssize_t n =
        recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (direction == kToTarget) {
        m_client = from;
        m_haveClient = true;
    }
    const Impairment& rule = m_impairment[direction];
    const std::span<const uint8_t> bytes(buffer, static_cast<size_t>(n));
    // Three numbers are drawn for each datagram whatever the rules say, so changing a rule does
    // not shift the rolls of later ones. The callbacks run under m_lock and must not call
    // SetImpairment, which would lock it again.
    const bool lost = NextUnit(m_random) < rule.loss;
    const bool twice = NextUnit(m_random) < rule.duplicate;
    const bool late = NextUnit(m_random) < rule.reorder || (rule.holdBack && rule.holdBack(bytes));
    if (lost || (rule.drop && rule.drop(bytes))) {
        ++m_dropped[direction];
        return;
    }
    // With delayMs 10 and reorderExtraMs 5, a late datagram is due after 15 ms, so one arriving 2
    // ms behind it and due at 12 overtakes it.
    const uint64_t due = SteadyMs() + rule.delayMs + (late ? rule.reorderExtraMs : 0);
    for (int copy = 0; copy < (twice ? 2 : 1); ++copy)
        m_pending.push_back(Pending{due, m_order++, direction, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

void UdpTestRelay::Flush(uint64_t now)
{
    std::vector<Pending> due;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto split = std::stable_partition(m_pending.begin(), m_pending.end(),
                                           [now](const Pending& p) { return p.due > now; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(m_pending.end()));
        m_pending.erase(split, m_pending.end());
        // Until the client has sent something there is no address to answer to, so datagrams for
        // it are discarded without being counted.
        if (!m_haveClient)
            std::erase_if(due, [](const Pending& p) { return p.direction == kToFront; });
    }
    // Datagrams due in the same millisecond leave in arrival order, so only the delays reorder
    // them.
    std::sort(due.begin(), due.end(),
              [](const Pending& a, const Pending& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
    for (const Pending& p : due) {
        const bool toTarget = p.direction == kToTarget;
        const sockaddr_in& to = toTarget ? m_target : m_client;
        sendto(toTarget ? m_back : m_front, p.bytes.data(), p.bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        ++m_forwarded[p.direction];
    }
}

void UdpTestRelay::Run()
{
    while (!m_stop) {
        // Sleeps until the earliest due time but at most 50 ms: 12 ms when the next is due in 12,
        // and 0 when one is overdue.
        uint64_t wait = 50;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const uint64_t now = SteadyMs();
            for (const Pending& p : m_pending)
                wait = std::min(wait, p.due > now ? p.due - now : 0);
        }
        pollfd fds[3] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}, {m_wake, POLLIN, 0}};
        poll(fds, 3, static_cast<int>(wait));
        if (fds[0].revents & POLLIN)
            Receive(kToTarget);
        if (fds[1].revents & POLLIN)
            Receive(kToFront);
        Flush(SteadyMs());
    }
}
