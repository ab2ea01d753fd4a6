/*
 * Decides whether a pending connect waits, sends its request again or gives up.
 */
#include "net/ZnUdpStreamConnectRetry.h"

#include <algorithm>

ZnConnectRetryStep NextConnectRetryStep(uint32_t connectStart, uint32_t& lastRequest, uint32_t& interval,
                                        uint32_t connectTimeout, uint32_t now)
{
    if (now - lastRequest < interval)
        return ZN_CONNECT_WAIT;
    const uint32_t next = std::clamp<uint32_t>(interval * 2, 1000, 8000);
    interval = next;
    // Fails early when the next wait would pass the time-out: at 9 s, 9000 + 8000 >= 15000.
    if (now - connectStart + next >= connectTimeout)
        return ZN_CONNECT_FAIL;
    lastRequest = now;
    return ZN_CONNECT_RESEND;
}
