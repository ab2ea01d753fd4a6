#pragma once
// Conversions between the calendar seconds of the program's clock, system-time
// fields and OLE dates (days since 1899-12-30, the value of a date variant).
#include "core/ZnTimeUtils.h"
#include "core/ZnVariant.h"

#include <cstdint>

// Days between 1899-12-30 and 1970-01-01.
inline constexpr double kOleDateUnixEpoch = 25569.0;

double UnixSecondsToOleDate(int64_t seconds);
// A date variant of the calendar seconds.
CZnVariant UnixSecondsToDateVariant(int64_t seconds);
// Rounded to the nearest second; saturates far outside the calendar.
int64_t OleDateToUnixSeconds(double oleDate);
// UTC fields of the calendar seconds.
ZnSystemTime UnixSecondsToSystemTime(int64_t seconds);
// Seconds of the UTC fields (milliseconds ignored).
int64_t SystemTimeToUnixSeconds(const ZnSystemTime& time);
