#pragma once
// Calls from the driver's thread that run on a module thread of the node (after
// every request posted to it before), with a bounded wait for their end.
#include <functional>

#include "platform/Message.h"

class CZnBaseThread;

// Posts `call` to `thread` as `message` and waits at most `waitMs` for it to have
// run. False when it could not be posted or did not run in time (it may still run
// later; it must own what it touches).
bool RunTestNodeCallAndWait(CZnBaseThread* thread, platform::UINT message, std::function<void()> call,
                            int32_t waitMs);
// On the module thread: runs the call whose body `wParam` names.
void RunTestNodeCall(platform::WPARAM wParam);
