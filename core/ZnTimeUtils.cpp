/*
 * Measures elapsed time on two clocks and converts between calendar fields, C tm values and 100-ns
 * counts since 1601. The file-time conversions pass through a day number relative to 1970-01-01,
 * and the 1601 offset is applied in seconds. Functions that can fail write their output only on
 * success, so the same object may serve as input and output.
 */
#include "core/ZnTimeUtils.h"

#include "platform/Clock.h"

#include <ctime>

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600LL;
// Windows system times end at 30827-12-31.
constexpr int64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFLL;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01. That date gives era 4, yoe
    // 369, doy 306 and doe 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The inverse of the formula above. The corrections keep a leap day in its own year: doe 1460
    // gives (1460 - 1) / 365 = 3, where plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

} // namespace

// A stamp in the future gives a negative difference, so a positive `seconds` counts as not yet
// elapsed.
bool HasSecondsElapsed(int64_t stamp, int64_t seconds) {
    return stamp == 0 || SecondsSince(stamp) >= seconds;
}

int64_t SecondsSince(int64_t stamp) {
    // Two's-complement difference: a wild stamp must not be undefined behaviour.
    return int64_t(uint64_t(platform::Time64()) - uint64_t(stamp));
}

bool HasClockElapsed(uint32_t start, uint32_t ms) {
    return platform::TickElapsed(platform::GetTickCount(), start) >= ms;
}

bool SystemTimeToFileTime(const ZnSystemTime& in, uint64_t& fileTime) {
    // The month must be tested before DaysInMonth uses it as a table index. The weekday is not
    // checked, since the result does not depend on it.
    if (in.wYear < 1601 || in.wYear > 30827 || in.wMonth < 1 || in.wMonth > 12 || in.wDay < 1 ||
        in.wDay > DaysInMonth(in.wYear, in.wMonth) || in.wHour > 23 || in.wMinute > 59 || in.wSecond > 59 ||
        in.wMilliseconds > 999)
        return false;
    const int64_t days = DaysFromCivil(in.wYear, in.wMonth, in.wDay);
    const int64_t seconds = days * 86400 + in.wHour * 3600 + in.wMinute * 60 + in.wSecond + kSecondsFrom1601To1970;
    fileTime = uint64_t(seconds * kTicksPerSecond + int64_t(in.wMilliseconds) * 10'000);
    return true;
}

bool FileTimeToSystemTime(uint64_t fileTime, ZnSystemTime& out) {
    if (fileTime > uint64_t(kMaxFileTime))
        return false;
    // Anything below a millisecond is dropped, so a round trip keeps whole milliseconds only.
    const int64_t totalMs = int64_t(fileTime / 10'000);
    const int64_t seconds = totalMs / 1000 - kSecondsFrom1601To1970;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 borrow a day: -1 second gives day 0, rest
    // -1, which becomes day -1 at 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    if (y > 30827)
        return false;
    out.wYear = uint16_t(y);
    out.wMonth = uint16_t(m);
    out.wDay = uint16_t(d);
    // days % 7 lies between -6 and 6, and adding 11 keeps the sum positive. Day 0 gives 11 % 7 =
    // 4, Thursday; day -1 gives 3, Wednesday.
    out.wDayOfWeek = uint16_t(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    out.wHour = uint16_t(rest / 3600);
    out.wMinute = uint16_t(rest / 60 % 60);
    out.wSecond = uint16_t(rest % 60);
    out.wMilliseconds = uint16_t(totalMs % 1000);
    return true;
}

bool AddSecondsToSystemTime(ZnSystemTime& out, const ZnSystemTime& in, int64_t seconds) {
    uint64_t fileTime = 0;
    if (!SystemTimeToFileTime(in, fileTime))
        return false;
    if (seconds > kMaxFileTime / kTicksPerSecond || seconds < -kMaxFileTime / kTicksPerSecond)
        return false;
    const int64_t moved = int64_t(fileTime) + seconds * kTicksPerSecond;
    if (moved < 0)
        return false;
    ZnSystemTime result;
    if (!FileTimeToSystemTime(uint64_t(moved), result))
        return false;
    out = result;
    return true;
}

ZnSystemTime SystemTimeFromTm(const std::tm& fields) {
    ZnSystemTime out;
    out.wYear = uint16_t(fields.tm_year + 1900);
    out.wMonth = uint16_t(fields.tm_mon + 1);
    out.wDayOfWeek = uint16_t(fields.tm_wday);
    out.wDay = uint16_t(fields.tm_mday);
    out.wHour = uint16_t(fields.tm_hour);
    out.wMinute = uint16_t(fields.tm_min);
    out.wSecond = uint16_t(fields.tm_sec);
    return out;
}

std::tm TmFromSystemTime(const ZnSystemTime& time) {
    std::tm fields{};
    fields.tm_year = int(time.wYear) - 1900;
    fields.tm_mon = int(time.wMonth) - 1;
    fields.tm_mday = int(time.wDay);
    fields.tm_hour = int(time.wHour);
    fields.tm_min = int(time.wMinute);
    fields.tm_sec = int(time.wSecond);
    return fields;
}

bool NormalizeSystemTime(ZnSystemTime& out, const ZnSystemTime& in) {
    std::tm t = TmFromSystemTime(in);
    // -1 lets mktime work out whether daylight saving applies; the 0 left by TmFromSystemTime
    // would declare standard time and could move a summer time by an hour.
    t.tm_isdst = -1;
    if (std::mktime(&t) == std::time_t(-1))
        return false;
    // The year has to fit the 16-bit wYear, or the cast in SystemTimeFromTm would cut it.
    if (t.tm_year + 1900 < 0 || t.tm_year + 1900 > 65535)
        return false;
    ZnSystemTime result = SystemTimeFromTm(t);
    result.wMilliseconds = in.wMilliseconds;
    out = result;
    return true;
}

uint64_t GetSystemTimeStamp() {
    const int64_t ms = platform::UnixTimeMs();
    const uint64_t fileTime = uint64_t(ms / 1000 + kSecondsFrom1601To1970) * uint64_t(kTicksPerSecond) +
                              uint64_t(ms % 1000) * 10'000u;
    return fileTime * 1000u + uint64_t(ms % 1000);
}
