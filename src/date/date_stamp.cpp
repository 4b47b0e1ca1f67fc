/*
 * Converts between calendar fields and DateStamp seconds since 1601-01-01, with 100 ns ticks in
 * between. DateStampFromFields maps zero fields to "now" or to defaults, checks them in TicksOf
 * and rounds ticks to whole seconds. DateStampToFields clamps a stamp, splits it into days and a
 * second of the day, and turns the days into a date. DaysFromCivil and CivilFromDays do the
 * day-count arithmetic relative to 1970-01-01. DaysInMonth serves the validation.
 */
#include "date/date_stamp.h"

#include "platform/local_time.h"

namespace vantrel::date {

namespace {

// Equals kLastStamp * 10,000,000 + 9,999,999, the final tick inside that last second.
constexpr std::int64_t kLastTick = 2'650'467'743'999'999'999;  // last tick of 9999-12-31
constexpr std::int64_t kSecondsPerDay = 86'400;

bool IsLeapYear(std::int64_t year) {
    // 1900 is not a leap year; 2000 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The broken-down form the conversions work on: every field is an unsigned 16-bit value, so a
// value handed in is taken modulo 65,536 (-1 becomes 65,535 and is then invalid).
struct BrokenDownTime {
    std::uint16_t year, month, day, hour, minute, second, millisecond;
};

// Ticks since 1601-01-01 of a broken-down time, or nothing when its fields are not valid.
bool TicksOf(const BrokenDownTime& t, std::int64_t* ticks) {
    // The fields are unsigned, so no lower bounds are needed for time. Day is checked against the
    // real month length, so 1900-02-29 is rejected.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
        t.millisecond > 999) {
        return false;
    }
    // Both counts are relative to 1970, so their difference is days since 1601.
    const std::int64_t days = DaysFromCivil(t.year, t.month, t.day) - DaysFromCivil(1601, 1, 1);
    const std::int64_t seconds = days * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
    *ticks = (seconds * 1000 + t.millisecond) * 10'000;
    return true;
}

BrokenDownTime NowBrokenDown() {
    const platform::CalendarFields now = platform::LocalNow();
    return {static_cast<std::uint16_t>(now.year),       static_cast<std::uint16_t>(now.month),
            static_cast<std::uint16_t>(now.day),        static_cast<std::uint16_t>(now.hour),
            static_cast<std::uint16_t>(now.minute),     static_cast<std::uint16_t>(now.second),
            static_cast<std::uint16_t>(now.millisecond)};
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    // Counts in 400-year eras starting on March 1st, so the leap day is the last of its year.
    year -= month <= 2 ? 1 : 0;
    // Floor division for negative years: year -1 falls in era -1, not era 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Days since March 1st: April gives (153 + 2) / 5 = 31.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146,097 days, and 719,468 days separate 0000-03-01 from 1970-01-01.
    return era * 146'097 + dayOfEra - 719'468;
}

void CivilFromDays(std::int64_t days, std::int64_t* year, int* month, int* day) {
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t dayOfEra = days - era * 146'097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    *month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

int DaysInMonth(std::int64_t year, int month) {
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        // Zero days, so any day then fails the check in TicksOf.
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kLengths[month - 1];
}

DateStamp DateStampFromFields(int year, int month, int day, int hour, int minute, int second) {
    BrokenDownTime t{};
    // All six fields 0 reads the local clock, with milliseconds.
    if (year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0) {
        t = NowBrokenDown();
    } else {
        // Year 0 forces 1601-01-01 and keeps the given time.
        if (year == 0) {
            year = 1601;
            month = 1;
            day = 1;
        } else if (year < 1601 || year > 9999) {
            return -1;
        }
        // Month or day 0 means the first.
        month = month == 0 ? 1 : month;
        day = day == 0 ? 1 : day;
        t = {static_cast<std::uint16_t>(year),
             static_cast<std::uint16_t>(month),
             static_cast<std::uint16_t>(day),
             static_cast<std::uint16_t>(hour),
             static_cast<std::uint16_t>(minute),
             static_cast<std::uint16_t>(second),
             0};
    }
    std::int64_t ticks = 0;  // an invalid time converts to 1601-01-01 00:00:00
    if (!TicksOf(t, &ticks)) {
        ticks = 0;
    }
    // Rounds to the nearest second: 12,500 ms of ticks gives 13. Ticks built from fields are whole
    // seconds, so only "now" can round.
    return (ticks + TicksPerUnit / 2) / TicksPerUnit;
}

int DateStampToFields(DateStamp stamp, int* year, int* month, int* day, int* hour, int* minute, int* second) {
    int y, mo, d, h, mi, s;
    if (stamp < 0) {
        const platform::CalendarFields now = platform::LocalNow();
        y = now.year, mo = now.month, d = now.day, h = now.hour, mi = now.minute, s = now.second;
    } else {
        // Clamp before multiplying: past the last tick every stamp means 9999-12-31 23:59:59,
        // and the product would overflow for stamps above 922,337,203,685.
        const std::int64_t ticks = stamp > kLastStamp ? kLastTick : stamp * TicksPerUnit;
        // Whole seconds; the extra ticks of the clamped last tick drop here.
        const std::int64_t seconds = ticks / TicksPerUnit;
        std::int64_t civilYear;
        // DaysFromCivil(1601, 1, 1) is negative, which shifts days since 1601 to days since 1970
        // for CivilFromDays.
        CivilFromDays(seconds / kSecondsPerDay + DaysFromCivil(1601, 1, 1), &civilYear, &mo, &d);
        y = static_cast<int>(civilYear);
        const std::int64_t secondOfDay = seconds % kSecondsPerDay;
        h = static_cast<int>(secondOfDay / 3600);
        mi = static_cast<int>(secondOfDay / 60 % 60);
        s = static_cast<int>(secondOfDay % 60);
    }
    *year = y;
    *month = mo;
    *day = d;
    // Year, month and day are always written, so their pointers must not be null.
    if (hour != nullptr)
        *hour = h;
    if (minute != nullptr)
        *minute = mi;
    if (second != nullptr)
        *second = s;
    return 0;
}

int DateStampWeekday(DateStamp stamp) {
    // Days since 1601 plus 1, since day 0 was a Monday: stamp 0 gives 1, and six days later gives
    // 0, Sunday.
    return static_cast<int>((stamp / UnitsPerDay + 1) % 7);
}

}  // namespace vantrel::date
