/*
 * Checks the conversions between calendar fields and a DateStamp, a count of seconds from
 * 1601-01-01 00:00:00, together with weekday lookup and the two mask formatters. Reference values
 * pin the range ends and the two error results: -1 for a year outside 1601 to 9999, and 0 for a
 * bad field. A walk over the whole stamp range sends fields through both conversions and back. A
 * fixture switches the process time zone to Europe/Berlin and restores it afterwards.
 */
#include <gtest/gtest.h>

#include "date/date_format.h"
#include "date/date_stamp.h"
#include "platform/local_time.h"

using namespace vantrel::date;

namespace {

struct FieldsCase {
    int year, month, day, hour, minute, second;
    DateStamp expected;
};

TEST(DateStampFromFields, ReferenceValues) {
    const DateStamp stamp2000Noon = DateStampFromFields(2000, 1, 1, 12, 0, 0);
    // Year 0 keeps only the time on 1601-01-01: 1 h, 2 min and 3 s give 3,600 + 120 + 3 = 3,723. A
    // year out of range gives -1, while a valid year with a bad month, day or time gives 0.
    const FieldsCase cases[] = {
        {1601, 1, 1, 0, 0, 0, 0},
        {1970, 1, 1, 0, 0, 0, 11'644'473'600},
        {9999, 12, 31, 23, 59, 59, 265'046'774'399},
        {2000, 0, 0, 12, 0, 0, stamp2000Noon},  // month and day 0 become 1
        {0, 7, 9, 1, 2, 3, 3'723},              // year 0: 1601-01-01, month and day ignored
        {1600, 1, 1, 0, 0, 0, -1},
        {10000, 1, 1, 0, 0, 0, -1},
        {2023, 2, 29, 0, 0, 0, 0},  // not a leap year: invalid day gives 0, not -1
        {1900, 2, 29, 0, 0, 0, 0},  // century not divisible by 400
        {2024, 1, 1, 24, 0, 0, 0},  // hour out of range
        {2024, 4, 31, 0, 0, 0, 0},
        {2024, 1, 1, 0, 60, 0, 0},
        {2024, 1, 1, 0, 0, -1, 0},  // -1 is stored as 65,535 and is then invalid
        {2024, 13, 1, 0, 0, 0, 0},
        {0, 0, 0, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateStampFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second;
    }
    // The 30 years from 1970 to 2000 hold 7 leap days (1972 to 1996), so 2000-01-01 lies 30 × 365
    // + 7 = 10,957 days after the 1970 stamp, plus 12 hours for noon.
    EXPECT_EQ(stamp2000Noon, 11'644'473'600 + 10'957LL * 86'400 + 12 * 3'600);
    // 2024 and 2000 are leap years, so February 29 is valid there, unlike in 2023 and 1900 in the
    // table.
    EXPECT_GT(DateStampFromFields(2024, 2, 29, 0, 0, 0), 0);
    EXPECT_GT(DateStampFromFields(2000, 2, 29, 0, 0, 0), 0);
    // Month 65,537 wraps to 1 in the 16-bit field, as the platform conversion would see it.
    EXPECT_EQ(DateStampFromFields(2024, 65'537, 1, 0, 0, 0), DateStampFromFields(2024, 1, 1, 0, 0, 0));
}

TEST(DateStampFromFields, AllZeroIsNowRounded) {
    const auto before = vantrel::platform::LocalNow();
    const DateStamp now = DateStampFromFields(0, 0, 0, 0, 0, 0);
    const DateStamp low =
        DateStampFromFields(before.year, before.month, before.day, before.hour, before.minute, before.second);
    // LocalNow is read before the call, so the all-zero result may equal that moment or lie up to
    // two seconds later if the clock ticks in between.
    EXPECT_GE(now, low);
    EXPECT_LE(now, low + 2);
}

TEST(DateStampToFields, RoundTripsEveryDayBoundaryAndTime) {
    // A walk over the whole range, one step of a prime number of seconds, catches errors in
    // leap-year and month-length arithmetic anywhere in it.
    for (DateStamp stamp = 0; stamp <= kLastStamp; stamp += 86'400LL * 97 + 3'671) {
        int y, mo, d, h, mi, s;
        ASSERT_EQ(DateStampToFields(stamp, &y, &mo, &d, &h, &mi, &s), 0);
        ASSERT_EQ(DateStampFromFields(y, mo, d, h, mi, s), stamp) << y << "-" << mo << "-" << d;
    }
    for (int year : {1601, 1700, 1900, 2000, 2023, 2024, 9999}) {
        for (int month = 1; month <= 12; ++month) {
            // The last second of each month's last day is where an error would spill into the next
            // month. The years cover a leap century (2000), plain centuries (1700, 1900) and both
            // range ends.
            const int last = DaysInMonth(year, month);
            int y, mo, d;
            DateStampToFields(DateStampFromFields(year, month, last, 23, 59, 59), &y, &mo, &d);
            EXPECT_EQ(std::tie(y, mo, d), std::tie(year, month, last));
        }
    }
}

TEST(DateStampToFields, EdgesClampAndNow) {
    // The time outputs start at -1, so the check proves that DateStampToFields writes them.
    int y, mo, d, h = -1, mi = -1, s = -1;
    DateStampToFields(0, &y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ(std::make_tuple(y, mo, d, h, mi, s), std::make_tuple(1601, 1, 1, 0, 0, 0));
    // A stamp past kLastStamp, however large, clamps to the last representable second.
    for (DateStamp beyond : {kLastStamp + 1, DateStamp{922'337'203'685}, DateStamp{5'000'000'000'000'000}}) {
        DateStampToFields(beyond, &y, &mo, &d, &h, &mi, &s);
        EXPECT_EQ(std::make_tuple(y, mo, d, h, mi, s), std::make_tuple(9999, 12, 31, 23, 59, 59)) << beyond;
    }
    const auto now = vantrel::platform::LocalNow();
    // A stamp of -1 stands for the current local time, and the two-second tolerance covers a clock
    // tick between the two reads.
    DateStampToFields(-1, &y, &mo, &d, &h, &mi, &s);
    const DateStamp got = DateStampFromFields(y, mo, d, h, mi, s);
    const DateStamp expected =
        DateStampFromFields(now.year, now.month, now.day, now.hour, now.minute, now.second);
    EXPECT_LE(std::abs(got - expected), 2);
    // Optional outputs stay untouched when not given.
    h = mi = s = -7;
    DateStampToFields(3'723, &y, &mo, &d);
    EXPECT_EQ(h, -7);
}

TEST(DateStampWeekday, KnownDays) {
    EXPECT_EQ(DateStampWeekday(0), 1);                                              // 1601-01-01, Monday
    EXPECT_EQ(DateStampWeekday(kUnixEpochStamp), 4);                                // 1970-01-01, Thursday
    EXPECT_EQ(DateStampWeekday(DateStampFromFields(2024, 3, 5, 0, 0, 0)), 2);       // Tuesday
    EXPECT_EQ(DateStampWeekday(DateStampFromFields(2026, 12, 12, 23, 59, 59)), 6);  // Saturday
    // Unlike in DateStampToFields, -1 does not mean today here: it gives 1, the same as stamp 0, a
    // Monday.
    EXPECT_EQ(DateStampWeekday(-1), 1);
}

TEST(FormatDateStamp, Masks) {
    struct Case {
        const char* mask;
        DateStamp stamp;
        const char* expected;
    };
    // Tokens are case-sensitive and may repeat. %yy keeps the last two digits (1601 gives 01),
    // %mon and %day give English abbreviations, and text without a token passes through unchanged.
    const Case cases[] = {
        {"%yyyy.%mm.%dd %hh:%ii:%ss", DateStampFromFields(2019, 6, 6, 10, 51, 13), "2019.06.06 10:51:13"},
        {"%dd-%mon-%yy (%day)", DateStampFromFields(2024, 3, 5, 0, 0, 0), "05-Mar-24 (Tue)"},
        {"%yyyy%yyyy", 0, "16011601"},
        {"%yy", 0, "01"},
        {"%YYYY", 0, "%YYYY"},
        {"no tokens at all", 12345, "no tokens at all"},
        {"%mon %day %mm", DateStampFromFields(2023, 12, 31, 0, 0, 0), "Dec Sun 12"},
        {"%yyyy-%mm-%dd_%hh-%ii-%ss", kLastStamp, "9999-12-31_23-59-59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateStamp(c.mask, c.stamp), c.expected) << c.mask;
    }
}

TEST(FormatDateStamp, NegativeStampIsNow) {
    const auto now = vantrel::platform::LocalNow();
    const std::string text = FormatDateStamp("%yyyy", -1);
    EXPECT_EQ(text, std::to_string(now.year));
}

TEST(FormatEpochDate, Masks) {
    // The input is Unix seconds and the expected texts are UTC times. Here -1 is the second before
    // the epoch, not the current time, and 2100 checks a century year that is not a leap year.
    EXPECT_EQ(FormatEpochDate("%yyyy-%mm-%dd_%hh-%ii-%ss", 0), "1970-01-01_00-00-00");
    EXPECT_EQ(FormatEpochDate("%yyyy.%mm.%dd %hh:%ii:%ss", 1'709'640'307), "2024.03.05 12:05:07");
    EXPECT_EQ(FormatEpochDate("%yyyy.%mm.%dd %hh:%ii:%ss", 2'147'483'647), "2038.01.19 03:14:07");
    EXPECT_EQ(FormatEpochDate("%yyyy.%mm.%dd %hh:%ii:%ss", -1), "1969.12.31 23:59:59");
    EXPECT_EQ(FormatEpochDate("%yyyy.%mm.%dd %hh:%ii:%ss", 4'102'444'800), "2100.01.01 00:00:00");
    // Only the numeric tokens belong to this formatter.
    EXPECT_EQ(FormatEpochDate("%mon %day %yy", 0), "%mon %day %yy");
}

class LocalTimeInZone : public ::testing::Test {
  protected:
    // hadTz_ tells an unset TZ from an empty one, so TearDown can restore either case. tzset makes
    // the C library reread TZ; without it, local conversions could keep the old zone.
    void SetUp() override {
        const char* old = getenv("TZ");
        saved_ = old ? old : "";
        hadTz_ = old != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool hadTz_ = false;
};

TEST_F(LocalTimeInZone, UsesTheOffsetOfTheDateConverted) {
    using vantrel::platform::CalendarFields;
    // Berlin is UTC+1 in winter and UTC+2 in summer, whatever the date of the test run.
    const auto winter = vantrel::platform::UnixTimeOfLocalFields(CalendarFields{2024, 1, 15, 12, 0, 0});
    const auto summer = vantrel::platform::UnixTimeOfLocalFields(CalendarFields{2024, 7, 15, 12, 0, 0});
    ASSERT_TRUE(winter && summer);
    // 1,705,320,000 is 2024-01-15 12:00:00 as UTC. Noon in Berlin is one hour earlier in UTC in
    // January and two hours earlier in July.
    EXPECT_EQ(*winter, 1'705'320'000 - 3'600);
    EXPECT_EQ(*summer, 1'721'044'800 - 7'200);
    const auto back = vantrel::platform::LocalFieldsOfUnixTime(*summer);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hour, 12);
    EXPECT_EQ(back->month, 7);
}

}  // namespace
