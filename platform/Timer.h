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

} // namespace platform
