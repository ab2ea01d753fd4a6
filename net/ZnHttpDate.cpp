/*
 * Turns Unix seconds into the HTTP date text with its own English name tables, since the names
 * strftime gives follow the locale.
 */
#include "net/ZnHttpDate.h"

#include <cstdio>
#include <ctime>

#include "platform/Utf.h"

std::u16string FormatHttpDate(int64_t unixSeconds) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    // Keeps both table indexes in range and the year within four digits, so the text fits the
    // array. Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
    if (!gmtime_r(&time, &utc) || utc.tm_wday < 0 || utc.tm_wday > 6 || utc.tm_mon < 0 || utc.tm_mon > 11 ||
        utc.tm_year + 1900 > 9999 || utc.tm_year + 1900 < 0)
        return {};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return platform::Utf8ToUtf16(text);
}
