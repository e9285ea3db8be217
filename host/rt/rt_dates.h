// Dates and times for the builtins `date`, `time`, `datesplit`,
// `timesplit`, `DtTm`, `DtTmSplit` and `DateShift`: validation, day serial
// numbers, construction from parts, splitting, shifting and the printed
// texts. Plain functions on the Date and Time payloads of lang/value.h.
//
// Day serial number: days of the proleptic Gregorian calendar counted from
// 1 January of year 1 (day 1); the empty date (all zero) is serial 0.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "lang/value.h"

namespace vel::rt {

// Divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int32_t year);

// 28/29, 30 or 31; 0 for a month outside 1 … 12.
int DaysInMonth(int32_t month, int32_t year);

// The empty date, or year ≠ 0, month 1 … 12 and day 1 … the month's length;
// 32 and 33 December of any year are valid too. Parts are taken as given,
// so a part beyond what its field holds (day 257, year 70000) is invalid.
bool IsValidDate(int32_t day, int32_t month, int32_t year);
bool IsValidDate(DateValue d);

// Hours 0 … 23, minutes and seconds 0 … 59, hundredths 0 … 99.
bool IsValidTime(int32_t hours, int32_t minutes, int32_t seconds, int32_t hundredths);

// Serial number of a date. Months outside 1 … 12 carry into the year and
// days beyond the month's end into the following month (so 32 December 1999
// is the serial of 1 January 2000).
int32_t DateSerial(DateValue d);

// The date of a serial number; 0 and below, and serials past the last day
// of year 65535, give the empty date.
DateValue DateFromSerial(int64_t serial);

// Outcome of `date` and `time`: the value, and false when the builtin must
// raise "Bad date used" / "Bad time used".
struct DateResult {
  DateValue date{};
  bool ok = true;
};
struct TimeResult {
  TimeValue time{};
  bool ok = true;
};

// date(day, month, year [, check]): each given part replaces that part of
// `today`. With `check` the result is validated (parts beyond their field
// are invalid, not wrapped); without it the parts are stored as their
// fields hold them (low 8 bits of day and month, low 16 of the year).
DateResult DateFromParts(DateValue today, std::optional<int32_t> day, std::optional<int32_t> month,
                         std::optional<int32_t> year, bool check = true);

// date(serial, true [, , check]): the date of a serial number, validated
// when `check` (a date made from a serial is always valid).
DateResult DateFromSerialChecked(int64_t serial, bool check = true);

// time(hours, minutes, seconds, hundredths): missing parts are 0; hours
// above 23, minutes or seconds above 59, hundredths above 99 (or any part
// below 0) make it invalid.
TimeResult TimeFromParts(std::optional<int32_t> hours, std::optional<int32_t> minutes,
                         std::optional<int32_t> seconds, std::optional<int32_t> hundredths);

// time(count, true): the time `count` hundredths after midnight, taken
// modulo one day (a negative count counts back from midnight).
TimeValue TimeFromCount(int64_t count);

// Hundredths since midnight (the Integer ← Time conversion).
int32_t TimeCount(TimeValue t);

// Today's date and the current time (hundredths 0) from a broken-down
// local time, as `date()` and `time()` without arguments return them.
DateValue DateOfTm(const std::tm& tm);
TimeValue TimeOfTm(const std::tm& tm);

// datesplit / timesplit: the parts as the Integers they store.
struct DateParts {
  int32_t day = 0, month = 0, year = 0;
};
struct TimeParts {
  int32_t hours = 0, minutes = 0, seconds = 0, hundredths = 0;
};
DateParts SplitDate(DateValue d);
TimeParts SplitTime(TimeValue t);

// DtTm: a missing or wrongly typed part is zero. DtTmSplit reads
// `.date` and `.time` back.
DateTimeValue CombineDateTime(std::optional<DateValue> date, std::optional<TimeValue> time);

// DateShift(date [, days [, months [, years]]]): first moves the date by
// months + 12 × years months (the day of the month kept as it is, even
// beyond the month's end); then, when `days` is given, adds it through the
// serial number, which also normalises a day beyond the month's end
// (31 January + 1 month + 0 days = 3 March in a common year). The empty
// date stays empty; a result before year 1 or after year 65535 is the
// empty date.
DateValue DateShift(DateValue d, std::optional<int32_t> days, int32_t months = 0, int32_t years = 0);

// Printed texts of dates and times (what `print` and `string` write):
//   Date      " 5-03-2001", empty date ""
//   with `m`  " 5 марта 2001 г." (month name in the genitive, locale/)
//   Time      " 1:02:03"
//   DateTime  " 5-03-2001 (01:02:03.04)", " 1:02:03.04" without a date,
//             "" when both are zero
// They are the value printer's own texts with no width and no flags.
std::string FormatDate(DateValue d);
std::string FormatDateWords(DateValue d);
std::string FormatTime(TimeValue t);
std::string FormatDateTime(DateTimeValue dt);

}  // namespace vel::rt
