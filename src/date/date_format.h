#pragma once
// Date texts for the copy log: token masks such as "%yyyy.%mm.%dd %hh:%ii:%ss".

#include <cstdint>
#include <string>
#include <string_view>

#include "date/date_stamp.h"

namespace vantrel::date {

// Replaces, in this order and every occurrence: %yyyy %yy %mm %dd %hh %ii %ss %mon %day.
// Tokens are case-sensitive; other text is copied. A negative stamp shows the current time.
std::string FormatDateStamp(std::string_view mask, DateStamp stamp);

// Formats seconds since 1970-01-01 00:00:00 with no zone applied (fields made from local
// wall-clock time read back as those same fields). Tokens: %yyyy %mm %dd %hh %ii %ss.
// Counts before 1970 count back in the proleptic Gregorian calendar.
std::string FormatEpochDate(std::string_view mask, std::int64_t seconds);

}  // namespace vantrel::date
