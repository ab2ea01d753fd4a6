/*
 * Converts between Unix seconds, OLE day counts and UTC fields; a day is 86400 seconds, so 86400
 * becomes 25570.0 and back.
 */
#include "database/ZnDbDate.h"

#include <cmath>
#include <ctime>

double UnixSecondsToOleDate(int64_t seconds) {
    return kOleDateUnixEpoch + double(seconds) / 86400.0;
}

int64_t OleDateToUnixSeconds(double oleDate) {
    const double seconds = std::round((oleDate - kOleDateUnixEpoch) * 86400.0);
    constexpr double kLimit = 253402300800.0; // 10000-01-01
    // The negated test also catches NaN, which compares false with everything: casting a NaN or an
    // out-of-range double to int64_t is undefined.
    if (!(seconds > -kLimit))
        return int64_t(-kLimit);
    if (seconds > kLimit)
        return int64_t(kLimit);
    return int64_t(seconds);
}

ZnSystemTime UnixSecondsToSystemTime(int64_t seconds) {
    const std::time_t time = std::time_t(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    return SystemTimeFromTm(utc);
}

int64_t SystemTimeToUnixSeconds(const ZnSystemTime& time) {
    std::tm utc = TmFromSystemTime(time);
    return int64_t(timegm(&utc));
}

CZnVariant UnixSecondsToDateVariant(int64_t seconds)
{
    CZnVariant v;
    v.SetDate(UnixSecondsToOleDate(seconds));
    return v;
}
