#pragma once
// A user-space UDP relay on 127.0.0.1 for tests of the reliable stream transport: the
// kernel here has no netem, so loss, delay, duplication and reordering are made here,
// from a seeded random source so that a failing run can be repeated.
//
// Endpoint A sends to FrontPort() and the relay forwards from its back socket to the
// target; what the target sends back to the back socket goes to A from the front socket.
// Both ends thus see one fixed peer address each.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <netinet/in.h>

class UdpTestRelay {
public:
    struct Impairment {
        double loss = 0;       // probability a datagram is dropped
        double duplicate = 0;  // probability it is sent twice
        double reorder = 0;    // probability it is held back by an extra delay
        uint32_t delayMs = 0;  // one-way delay of every datagram
        uint32_t reorderExtraMs = 5;
        // Drops a datagram when it answers true (after the counters above are rolled).
        std::function<bool(std::span<const uint8_t>)> drop;
        // Holds a datagram back by reorderExtraMs when it answers true.
        std::function<bool(std::span<const uint8_t>)> holdBack;
    };
    enum Direction { kToTarget = 0, kToFront = 1 };

    // Forwards to 127.0.0.1:targetPort.
    UdpTestRelay(uint16_t targetPort, uint32_t seed);
    ~UdpTestRelay();
    UdpTestRelay(const UdpTestRelay&) = delete;
    UdpTestRelay& operator=(const UdpTestRelay&) = delete;

    uint16_t FrontPort() const { return m_frontPort; }
    uint16_t BackPort() const { return m_backPort; }
    // Applies from the next datagram on.
    void SetImpairment(Direction direction, const Impairment& impairment);
    void SetBoth(const Impairment& impairment)
    {
        SetImpairment(kToTarget, impairment);
        SetImpairment(kToFront, impairment);
    }
    uint64_t GetForwarded(Direction direction) const { return m_forwarded[direction].load(); }
    uint64_t GetDropped(Direction direction) const { return m_dropped[direction].load(); }

private:
    struct Pending {
        uint64_t due;     // steady milliseconds
        uint64_t order;
        int direction;
        std::vector<uint8_t> bytes;
    };

    void Run();
    void Receive(int direction);
    void Flush(uint64_t now);

    int m_front = -1;
    int m_back = -1;
    int m_wake = -1;
    uint16_t m_frontPort = 0;
    uint16_t m_backPort = 0;
    sockaddr_in m_target{};
    sockaddr_in m_client{};
    bool m_haveClient = false;

    std::mutex m_lock;
    Impairment m_impairment[2];
    uint64_t m_random;
    uint64_t m_order = 0;
    std::vector<Pending> m_pending;
    std::atomic<uint64_t> m_forwarded[2]{};
    std::atomic<uint64_t> m_dropped[2]{};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
