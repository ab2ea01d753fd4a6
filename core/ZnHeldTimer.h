#pragma once
// A periodic timer that is held while its owner has nothing for it to do: it
// keeps its period but does not wake its thread for passes that would find
// nothing. The pass itself holds it; whoever gives it work next releases it, and
// it falls due one period later.
#include <atomic>
#include <functional>

#include "platform/Message.h"

class CZnHeldTimer {
public:
    explicit CZnHeldTimer(platform::UINT_PTR timerId) : m_timerId(timerId) {}
    CZnHeldTimer(const CZnHeldTimer&) = delete;
    CZnHeldTimer& operator=(const CZnHeldTimer&) = delete;

    // On the timer's own thread, after its pass: holds the timer when `idle` finds
    // nothing to do. `idle` is asked again once the timer is held and the flag
    // raised, so work added meanwhile either sees the flag and releases the timer
    // or is seen here. Returns whether the timer stays held.
    bool HoldWhileIdle(const std::function<bool()>& idle);
    // Any thread, once the work is in place; costs one load when not held.
    void Release();
    bool IsHeld() const { return m_held.load(); }
    platform::UINT_PTR GetTimerId() const { return m_timerId; }

private:
    const platform::UINT_PTR m_timerId;
    std::atomic<platform::HWND> m_window{0};
    std::atomic<bool> m_held{false};
};
