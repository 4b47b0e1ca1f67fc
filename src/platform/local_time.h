#pragma once
// Conversions between the system clock and local wall-clock fields, using the zone rules
// (and so the UTC offset) in effect at the date converted, not the offset in effect now.

#include <cstdint>
#include <optional>

namespace vantrel::platform {

struct CalendarFields {
    int year = 0;
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59
    int millisecond = 0;
};

// The current local date and time, with milliseconds.
CalendarFields LocalNow();

// The local wall-clock fields of a moment given as seconds since 1970-01-01 00:00:00 UTC.
// Empty when the system cannot convert it.
std::optional<CalendarFields> LocalFieldsOfUnixTime(std::int64_t unixSeconds);

// The moment (seconds since 1970 UTC) at which local wall-clock time shows these fields.
// A time that does not exist locally (skipped by a daylight-saving change) resolves as the
// system's mktime does; an ambiguous one takes the earlier moment's offset.
std::optional<std::int64_t> UnixTimeOfLocalFields(const CalendarFields& fields);

}  // namespace vantrel::platform
