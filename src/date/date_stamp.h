#pragma once
// The program's own date value: whole seconds since 1601-01-01 00:00:00 in the proleptic
// Gregorian calendar, the epoch of Windows file times. The library applies no time zone: a
// stamp has the basis of the fields it was built from (callers pass local wall-clock fields).

#include <cstdint>

namespace vantrel::date {

using DateStamp = std::int64_t;

// Ticks of 100 ns per stamp unit, and stamp units per day.
inline constexpr std::int64_t TicksPerUnit = 10'000'000;
inline constexpr std::int64_t UnitsPerDay = 864'000'000'000 / TicksPerUnit;

inline constexpr DateStamp kUnixEpochStamp = 11'644'473'600;  // 1970-01-01 00:00:00
inline constexpr DateStamp kLastStamp = 265'046'774'399;      // 9999-12-31 23:59:59

// Builds a stamp from calendar fields. All six 0 means "now" (local time, milliseconds rounded
// to the nearest second). Year 0 means 1601-01-01 at the given time. A year outside 1601..9999
// gives -1; otherwise fields that do not form a valid date and time give 0.
DateStamp DateStampFromFields(int year, int month, int day, int hour, int minute, int second);

// Takes a stamp apart. A negative stamp means "now" (local time); a stamp past 9999-12-31
// 23:59:59 gives that last second. Hour, minute and second are written only when given.
// Always returns 0.
int DateStampToFields(DateStamp stamp, int* year, int* month, int* day, int* hour = nullptr,
                      int* minute = nullptr, int* second = nullptr);

// 0 = Sunday ... 6 = Saturday; 1601-01-01 (stamp 0) was a Monday.
int DateStampWeekday(DateStamp stamp);

// Days since 1970-01-01 of a proleptic Gregorian date, and the inverse. Valid for any date
// whose day count fits; month 1..12, day 1..31.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
void CivilFromDays(std::int64_t days, std::int64_t* year, int* month, int* day);

// Days in a month of the proleptic Gregorian calendar.
int DaysInMonth(std::int64_t year, int month);

}  // namespace vantrel::date
