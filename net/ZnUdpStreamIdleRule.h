#pragma once
// When a reliable stream counts as idle. Traffic in either direction keeps it
// alive: a stream that only sends still gets acknowledgements, one that only
// receives still gets data, and closing either of them for "no traffic" would cut
// a working transfer. All times are 32-bit millisecond ticks that wrap.
#include <cstdint>

struct ZnUdpStreamActivity {
    uint32_t virtualStateTime = 0; // last change of the virtual socket state
    bool ackReceived = false;
    uint32_t ackReceivedTime = 0;
    bool dataReceived = false;
    uint32_t dataReceivedTime = 0;
};

inline bool IsUdpStreamIdle(const ZnUdpStreamActivity& activity, uint32_t timeoutMs, uint32_t now) {
    if (now - activity.virtualStateTime < timeoutMs)
        return false;
    const bool ackRecent = activity.ackReceived && now - activity.ackReceivedTime < timeoutMs;
    const bool dataRecent = activity.dataReceived && now - activity.dataReceivedTime < timeoutMs;
    return !ackRecent && !dataRecent;
}
