#pragma once
// Threads with waitable handles. A thread's handle is signalled when its body has
// returned and the thread's queues, windows and timers are gone; closing the
// handle never disturbs a wait that is already under way.
#include "platform/Message.h"

#include <functional>

namespace platform {

constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;

// Starts `body` on a new thread. With CREATE_SUSPENDED the body waits for
// ResumeThread. Returns the thread's handle (0 on failure) and its id.
HANDLE CreateThread(std::function<DWORD()> body, DWORD flags, DWORD* threadId);
// Lets a thread made with CREATE_SUSPENDED run; returns the previous suspend
// count (1 or 0), or 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);

// Ids are never 0 and not reused within a process run. Threads that platform did
// not start get theirs on first use.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

} // namespace platform
