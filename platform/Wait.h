#pragma once
// Waits on threads and events, mixed, with time-outs in milliseconds (INFINITE
// for none). Results: WAIT_OBJECT_0 + i for the object that ended the wait (the
// first signalled one, or 0 when all were asked for), WAIT_TIMEOUT, WAIT_FAILED
// for a bad handle or count.
#include "platform/Message.h"

namespace platform {

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// As WaitForMultipleObjects, and also ends with WAIT_OBJECT_0 + count as soon as
// the calling thread has input: a posted, internal or sent message, or a due
// timer. Input already waiting counts (it need not be new). Makes the thread's
// queue.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

} // namespace platform
