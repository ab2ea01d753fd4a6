#pragma once
// Time arithmetic on the program's clocks (platform::Clock): 64-bit second stamps of the
// calendar clock, the wrapping millisecond tick clock, and Windows-style system times.
#include <cstdint>
#include <ctime>

// True when the stamp is 0 (never done) or at least `seconds` have passed since it.
bool HasSecondsElapsed(int64_t stamp, int64_t seconds);
// Now minus the stamp, in seconds.
int64_t SecondsSince(int64_t stamp);
// True when at least `ms` have passed on the tick clock since `start` (wrap-safe).
bool HasClockElapsed(uint32_t start, uint32_t ms);

// A calendar time split into fields, as Windows' SYSTEMTIME (month 1-12, Sunday = 0).
struct ZnSystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
    bool operator==(const ZnSystemTime&) const = default;
};

// The fields of a broken-down C time as a ZnSystemTime (milliseconds 0), and back
// (no daylight-saving hint); no range is checked either way.
ZnSystemTime SystemTimeFromTm(const std::tm& fields);
std::tm TmFromSystemTime(const ZnSystemTime& time);
// 100-ns units since 1601-01-01 (FILETIME); false for fields out of range.
bool SystemTimeToFileTime(const ZnSystemTime& in, uint64_t& fileTime);
bool FileTimeToSystemTime(uint64_t fileTime, ZnSystemTime& out);
// in + seconds, computed on the 100-ns file-time scale; false when either end is out of range.
bool AddSecondsToSystemTime(ZnSystemTime& out, const ZnSystemTime& in, int64_t seconds);
// Local time normalised as mktime does: overflowing fields carried, day of week filled,
// milliseconds kept; false when that fails.
bool NormalizeSystemTime(ZnSystemTime& out, const ZnSystemTime& in);
// The current system time as a file time times 1000 plus the milliseconds, wrapping in 64
// bits; callers keep the low 32 bits as a changing stamp.
uint64_t GetSystemTimeStamp();
