#include "database/ZnDbDate.h"

#include <cmath>
#include <ctime>

double UnixSecondsToOleDate(int64_t seconds) {
    return kOleDateUnixEpoch + double(seconds) / 86400.0;
}

int64_t OleDateToUnixSeconds(double oleDate) {
    const double seconds = std::round((oleDate - kOleDateUnixEpoch) * 86400.0);
    constexpr double kLimit = 253402300800.0; // 10000-01-01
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
    ZnSystemTime out;
    out.wYear = uint16_t(utc.tm_year + 1900);
    out.wMonth = uint16_t(utc.tm_mon + 1);
    out.wDayOfWeek = uint16_t(utc.tm_wday);
    out.wDay = uint16_t(utc.tm_mday);
    out.wHour = uint16_t(utc.tm_hour);
    out.wMinute = uint16_t(utc.tm_min);
    out.wSecond = uint16_t(utc.tm_sec);
    return out;
}

int64_t SystemTimeToUnixSeconds(const ZnSystemTime& time) {
    std::tm utc{};
    utc.tm_year = int(time.wYear) - 1900;
    utc.tm_mon = int(time.wMonth) - 1;
    utc.tm_mday = int(time.wDay);
    utc.tm_hour = int(time.wHour);
    utc.tm_min = int(time.wMinute);
    utc.tm_sec = int(time.wSecond);
    return int64_t(timegm(&utc));
}
