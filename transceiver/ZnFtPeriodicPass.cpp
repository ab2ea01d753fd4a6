/*
 * Times a job by its record: a count of 0 means it never ran, so the first run reports 0 elapsed
 * seconds.
 */
#include "transceiver/ZnFtPeriodicPass.h"

#include "core/ZnTimeUtils.h"
#include "platform/Clock.h"

bool TakePeriodicPass(ZnFtPassRecord& record, int64_t periodSeconds, int64_t& elapsed) {
    const int64_t now = platform::Time64();
    if (record.count == 0)
        record.lastTime = now;
    else if (!HasSecondsElapsed(record.lastTime, periodSeconds))
        return false;
    elapsed = now - record.lastTime;
    ++record.count;
    record.lastTime = now;
    return true;
}
