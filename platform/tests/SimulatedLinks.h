#pragma once
// What the one-process simulations of many nodes share: the delays of the links
// between simulated nodes (a one-way latency of 20-200 ms, a lost packet costing
// a retransmission, a connection to a node that does not answer failing after the
// 5 s connect time-out) and an event queue that moves the process's manual clock
// to each event's time, so that the real code under simulation reads the
// simulated time wherever it stamps or compares.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "platform/Clock.h"

namespace simnet {

constexpr int64_t kMinLatencyMs = 20;
constexpr int64_t kMaxLatencyMs = 200;
constexpr int64_t kConnectTimeoutMs = 5000;
constexpr int64_t kPacketBytes = 1400;
constexpr int64_t kMinRetransmitMs = 200;

// The one-way latency of a link, uniform over 20-200 ms.
inline int64_t DrawLatencyMs(std::mt19937_64& rng)
{
    return kMinLatencyMs + static_cast<int64_t>(rng() % static_cast<uint64_t>(kMaxLatencyMs - kMinLatencyMs + 1));
}

// The delay that losses add to a message of `bytes` over a reliable link that
// loses `lossRate` of its packets: when any of its packets is lost, one
// retransmission time-out (three latencies, at least 200 ms).
inline int64_t LossDelayMs(std::mt19937_64& rng, int64_t bytes, int64_t latencyMs, double lossRate)
{
    if (lossRate <= 0)
        return 0;
    const double packets = static_cast<double>(1 + bytes / kPacketBytes);
    const double anyLost = 1.0 - std::pow(1.0 - lossRate, packets);
    const double draw = static_cast<double>(rng() >> 11) / static_cast<double>(1ull << 53);
    return draw < anyLost ? std::max(kMinRetransmitMs, 3 * latencyMs) : 0;
}

// Events in the order of their times (equal times in the order they were added).
// Running one sets the manual clock to its time first.
class EventQueue {
public:
    explicit EventQueue(platform::ManualClock& clock) : m_clock(clock) {}

    int64_t NowMs() const { return m_now; }
    size_t Pending() const { return m_events.size(); }

    void At(int64_t dueMs, std::function<void()> fn)
    {
        m_events.push(Event{std::max(dueMs, m_now), m_next++, std::move(fn)});
    }

    // Runs the events due up to `untilMs`; the clock ends at `untilMs`.
    void RunUntil(int64_t untilMs)
    {
        while (!m_events.empty() && m_events.top().due <= untilMs) {
            Event event = std::move(const_cast<Event&>(m_events.top()));
            m_events.pop();
            MoveClock(event.due);
            event.fn();
        }
        MoveClock(untilMs);
    }

private:
    struct Event {
        int64_t due = 0;
        uint64_t order = 0;
        std::function<void()> fn;
        bool operator>(const Event& other) const { return due != other.due ? due > other.due : order > other.order; }
    };

    void MoveClock(int64_t ms)
    {
        if (ms <= m_now)
            return;
        m_clock.Advance(static_cast<uint32_t>(ms - m_now));
        m_now = ms;
    }

    platform::ManualClock& m_clock;
    int64_t m_now = 0;
    uint64_t m_next = 0;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> m_events;
};

} // namespace simnet
