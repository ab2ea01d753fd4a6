/*
 * Turns the session time-out into a keep-alive interval of at least one second: 60 gives 30, 1
 * gives 1.
 */
#include "transceiver/protocols/ZnRtspClientState.h"

#include <algorithm>

#include "core/ZnTimeUtils.h"

bool IsRtspKeepAliveDue(int64_t lastKeepAlive, int32_t sessionTimeoutSeconds)
{
    return HasSecondsElapsed(lastKeepAlive, std::max<int64_t>(1, sessionTimeoutSeconds / 2));
}
