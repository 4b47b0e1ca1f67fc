/*
 * Expands date masks by plain text replacement. FormatDateStamp takes a stamp apart with
 * DateStampToFields. FormatEpochDate splits Unix seconds itself and uses CivilFromDays. Both share
 * ReplaceNumericTokens. Only stamps also get two-digit years, month names and weekday names.
 */
#include "date/date_format.h"

namespace vantrel::date {

namespace {

constexpr std::string_view kMonthNames = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::string_view kWeekdayNames = "SunMonTueWedThuFriSat";

void ReplaceAll(std::string& text, std::string_view token, std::string_view value) {
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
}

std::string ZeroPadded(std::int64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) {
        // Pads only and never truncates: 7 at width 2 gives "07", and 12345 at width 4 stays
        // "12345".
        digits.insert(0, width - digits.size(), '0');
    }
    return digits;
}

struct Fields {
    std::int64_t year;
    int month, day, hour, minute, second;
};

// The numeric tokens both formatters share, in their fixed order ("%yyyy" before "%yy").
void ReplaceNumericTokens(std::string& text, const Fields& f, bool withShortYear) {
    // Replacing %yyyy first keeps "%yyyy" from being read as "%yy" followed by "yy".
    ReplaceAll(text, "%yyyy", ZeroPadded(f.year, 4));
    if (withShortYear) {
        std::string year = std::to_string(f.year);
        // Keeps the last two digits, left-padded: 2024 gives "24" and 5 gives "05".
        year = year.size() > 2 ? year.substr(year.size() - 2) : std::string(2 - year.size(), '0') + year;
        ReplaceAll(text, "%yy", year);
    }
    ReplaceAll(text, "%mm", ZeroPadded(f.month, 2));
    ReplaceAll(text, "%dd", ZeroPadded(f.day, 2));
    ReplaceAll(text, "%hh", ZeroPadded(f.hour, 2));
    ReplaceAll(text, "%ii", ZeroPadded(f.minute, 2));
    ReplaceAll(text, "%ss", ZeroPadded(f.second, 2));
}

}  // namespace

std::string FormatDateStamp(std::string_view mask, DateStamp stamp) {
    int year, month, day, hour, minute, second;
    DateStampToFields(stamp, &year, &month, &day, &hour, &minute, &second);
    std::string text(mask);
    ReplaceNumericTokens(text, {year, month, day, hour, minute, second}, true);
    // Three letters per month: month 3 starts at offset 6.
    ReplaceAll(text, "%mon", kMonthNames.substr(static_cast<std::size_t>(month - 1) * 3, 3));
    int weekday = DateStampWeekday(stamp);
    // Example: a weekday of -1 gives ((-1 % 7) + 7) % 7 = 6.
    weekday = ((weekday % 7) + 7) % 7;  // a negative stamp has no meaningful weekday; keep it in range
    ReplaceAll(text, "%day", kWeekdayNames.substr(static_cast<std::size_t>(weekday) * 3, 3));
    return text;
}

std::string FormatEpochDate(std::string_view mask, std::int64_t seconds) {
    constexpr std::int64_t kSecondsPerDay = 86'400;
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t secondOfDay = seconds % kSecondsPerDay;
    // Division truncates toward zero, so a negative remainder is moved into the day before.
    // Example: -1 second gives day -1 at 86,399, which is 1969-12-31 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        days -= 1;
    }
    Fields f{};
    CivilFromDays(days, &f.year, &f.month, &f.day);
    // Example: 3,725 seconds into the day gives 1:02:05.
    f.hour = static_cast<int>(secondOfDay / 3600);
    f.minute = static_cast<int>(secondOfDay / 60 % 60);
    f.second = static_cast<int>(secondOfDay % 60);
    std::string text(mask);
    // No short year here, so "%yy", "%mon" and "%day" stay in the text as written.
    ReplaceNumericTokens(text, f, false);
    return text;
}

}  // namespace vantrel::date
