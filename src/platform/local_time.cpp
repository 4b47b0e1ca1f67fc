/*
 * Converts between Unix seconds and local calendar fields through localtime_r and mktime, which
 * share one mapping from tm to fields.
 */
#include "platform/local_time.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace vantrel::platform {

namespace {
CalendarFields FieldsOf(const std::tm& tm) {
    CalendarFields f;
    // tm counts years from 1900 and months from 0.
    f.year = tm.tm_year + 1900;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    // A leap second (tm_sec 60) is shown as the last second of its minute.
    f.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return f;
}
}  // namespace

CalendarFields LocalNow() {
    const auto now = std::chrono::system_clock::now();
    const auto since = now.time_since_epoch();
    // Flooring keeps the millisecond remainder within 0..999 also before 1970: -0.5 s gives -1 s
    // and 500 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm tm{};
    localtime_r(&t, &tm);
    CalendarFields f = FieldsOf(tm);
    f.millisecond =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count());
    return f;
}

std::optional<CalendarFields> LocalFieldsOfUnixTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return std::nullopt;
    }
    return FieldsOf(tm);
}

std::optional<std::int64_t> UnixTimeOfLocalFields(const CalendarFields& fields) {
    std::tm tm{};
    tm.tm_year = fields.year - 1900;
    tm.tm_mon = fields.month - 1;
    tm.tm_mday = fields.day;
    tm.tm_hour = fields.hour;
    tm.tm_min = fields.minute;
    tm.tm_sec = fields.second;
    tm.tm_isdst = -1;  // let the zone rules of that date decide
    errno = 0;
    const std::time_t t = mktime(&tm);
    // mktime returns -1 both on failure and for fields that name one second before 1970 UTC.
    // errno, cleared above, tells the two apart.
    if (t == static_cast<std::time_t>(-1) && errno != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

}  // namespace vantrel::platform
