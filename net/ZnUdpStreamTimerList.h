#pragma once
// The reliable UDP streams that the pool's stream timers (delayed acknowledgement,
// held data, retransmission) still have work for, by object index. A stream joins
// when its engine runs and leaves once a timer pass finds it quiet, so each pass
// touches the streams with news rather than every open stream. Any thread; taken
// under a stream's lock, so no other lock is taken while it is held.
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

class ZnUdpStreamTimerList {
public:
    // `joined` runs after every join, outside the list's lock (it wakes held timers).
    explicit ZnUdpStreamTimerList(std::function<void()> joined) : m_joined(std::move(joined)) {}
    ZnUdpStreamTimerList(const ZnUdpStreamTimerList&) = delete;
    ZnUdpStreamTimerList& operator=(const ZnUdpStreamTimerList&) = delete;

    void Join(uint32_t index);
    void Leave(uint32_t index);
    std::vector<uint32_t> Snapshot() const;
    // Empty, and for at least `ms` up to the tick `now`: the timers rest only
    // then, so that a swarm whose streams fall quiet between two messages does
    // not hold and wake them many times a second.
    bool IsQuietFor(uint32_t ms, uint32_t now) const;

private:
    const std::function<void()> m_joined;
    mutable std::mutex m_lock;
    std::unordered_set<uint32_t> m_indices;
    bool m_everJoined = false;
    uint32_t m_emptySince = 0; // tick of the last leave that emptied the list
};
