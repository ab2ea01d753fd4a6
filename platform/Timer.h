#pragma once
// Window timers, on the window's owner thread. A due timer yields one WM_TIMER
// (WPARAM = the timer id) when the thread looks for messages and nothing is
// posted; ticks missed meanwhile coalesce into that one message. Due times follow
// the replaceable tick clock.
#include "platform/Message.h"

namespace platform {

// Owner thread only. Re-arming an existing id restarts its period. Returns the
// id, or 0 for a window that is not the calling thread's or an id of 0.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// A timer whose owner has nothing for it to do may be held: it keeps its period
// but never falls due, so its thread is not woken for it. Releasing it makes it
// due one period later and wakes the thread to wait for that. Any thread may
// hold or release a timer; both return 0 when the window or the timer is gone.
BOOL HoldTimer(HWND hwnd, UINT_PTR id);
BOOL ReleaseTimer(HWND hwnd, UINT_PTR id);

} // namespace platform
