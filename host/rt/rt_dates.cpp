/*
 * Implements the date and time helpers mostly as thin layers over lang/value.h's day-number and
 * hundredths conversions. Validation works on the untruncated parts before they are narrowed into
 * the payload fields. DateShift does month arithmetic itself and then leaves day carrying to the
 * serial-number round trip. The printed texts are produced by wrapping the payload in a temporary
 * Value and handing it to the value printer.
 */
#include "host/rt/rt_dates.h"

#include "lang/value_format.h"

namespace vel::rt {

namespace {

// DateFromSerial answers the empty date for anything above this bound.
constexpr int64_t kLastSerial = 23936166;  // 31 December 65535

std::string Printed(const Value& v, uint32_t flags = 0) {
  char text[TextBuffer::kSize];
  // The printer writes into a local buffer; its answered length gives the string.
  size_t n = ValueToString(&v, 0, -1, flags, text, sizeof text);
  return std::string(text, n);
}

}  // namespace

// For example, 1900 is not a leap year and 2000 is.
bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int32_t month, int32_t year) {
  // Entry 0 is unused, so a month indexes the table directly.
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month];
}

bool IsValidDate(int32_t day, int32_t month, int32_t year) {
  // The empty date must pass before the range checks, which reject year 0.
  if (day == 0 && month == 0 && year == 0) return true;
  if (year < 1 || year > 65535 || month < 1 || month > 12 || day < 1) return false;
  // Days 32 and 33 of December are accepted in any year; this test comes before the month-length
  // test, which would cap them at 31.
  if (month == 12 && day <= 33) return true;
  return day <= DaysInMonth(month, year);
}

bool IsValidDate(DateValue d) { return IsValidDate(d.day, d.month, d.year); }

bool IsValidTime(int32_t hours, int32_t minutes, int32_t seconds, int32_t hundredths) {
  return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 && seconds <= 59 &&
         hundredths >= 0 && hundredths <= 99;
}

int32_t DateSerial(DateValue d) { return DateToDayNumber(d); }

DateValue DateFromSerial(int64_t serial) {
  // The range check keeps the narrowing to int32 exact.
  if (serial <= 0 || serial > kLastSerial) return DateValue{0, 0, 0};
  return DateFromDayNumber(static_cast<int32_t>(serial));
}

DateResult DateFromParts(DateValue today, std::optional<int32_t> day, std::optional<int32_t> month,
                         std::optional<int32_t> year, bool check) {
  // Missing parts come from today: date(15) in March 2001 gives 15 March 2001.
  int32_t d = day.value_or(today.day);
  int32_t m = month.value_or(today.month);
  int32_t y = year.value_or(today.year);
  DateResult r;
  // The casts keep only low bits (day 257 is stored as 1), but the check below uses the uncut
  // parts, so such a date is invalid.
  r.date = DateValue{static_cast<uint8_t>(d), static_cast<uint8_t>(m), static_cast<uint16_t>(y)};
  // Without `check`, ok stays true whatever the parts.
  if (check && !IsValidDate(d, m, y)) r.ok = false;
  return r;
}

DateResult DateFromSerialChecked(int64_t serial, bool check) {
  DateResult r;
  r.date = DateFromSerial(serial);
  if (check) r.ok = IsValidDate(r.date);
  return r;
}

TimeResult TimeFromParts(std::optional<int32_t> hours, std::optional<int32_t> minutes,
                         std::optional<int32_t> seconds, std::optional<int32_t> hundredths) {
  int32_t h = hours.value_or(0), m = minutes.value_or(0), s = seconds.value_or(0), c = hundredths.value_or(0);
  TimeResult r;
  if (!IsValidTime(h, m, s, c)) {
    r.ok = false;
    return r;
  }
  // TimeValue takes hundredths first and hours last.
  r.time = TimeValue{static_cast<uint8_t>(c), static_cast<uint8_t>(s), static_cast<uint8_t>(m),
                     static_cast<uint8_t>(h)};
  return r;
}

TimeValue TimeFromCount(int64_t count) { return TimeFromHundredths(count); }

int32_t TimeCount(TimeValue t) { return TimeToHundredths(t); }

DateValue DateOfTm(const std::tm& tm) {
  // tm_mon counts from 0 and tm_year from 1900.
  return DateValue{static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_mon + 1),
                   static_cast<uint16_t>(tm.tm_year + 1900)};
}

TimeValue TimeOfTm(const std::tm& tm) {
  // A leap second shows as 59.
  int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return TimeValue{0, static_cast<uint8_t>(sec), static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_hour)};
}

DateParts SplitDate(DateValue d) { return DateParts{d.day, d.month, d.year}; }

TimeParts SplitTime(TimeValue t) { return TimeParts{t.hours, t.minutes, t.seconds, t.hundredths}; }

DateTimeValue CombineDateTime(std::optional<DateValue> date, std::optional<TimeValue> time) {
  // A missing part becomes all zeros.
  return DateTimeValue{date.value_or(DateValue{0, 0, 0}), time.value_or(TimeValue{0, 0, 0, 0})};
}

DateValue DateShift(DateValue d, std::optional<int32_t> days, int32_t months, int32_t years) {
  // The empty date is kept even when days are given.
  if (d.day == 0 && d.month == 0 && d.year == 0) return d;
  // Months are counted from month 0 of year 0. For 31 January 2001 with months 1, the index is
  // 24013, giving year 2001 and month 2, with the day still 31.
  int64_t index = static_cast<int64_t>(d.year) * 12 + (static_cast<int64_t>(d.month) - 1) + months +
                  static_cast<int64_t>(years) * 12;
  // Flooring division keeps the month in 1 … 12 for a negative index: index -1 gives year -1 and
  // month 12, which the year check then empties.
  int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
  int64_t month = index - year * 12 + 1;
  if (year < 1 || year > 65535) return DateValue{0, 0, 0};
  DateValue moved{d.day, static_cast<uint8_t>(month), static_cast<uint16_t>(year)};
  // Without days, a day beyond the month's end, such as 31 February, is answered as it is.
  if (!days) return moved;
  // The month step may leave a day beyond the month's end; the serial
  // number carries it into the next month.
  return DateFromSerial(static_cast<int64_t>(DateSerial(moved)) + *days);
}

std::string FormatDate(DateValue d) {
  Value v;
  v.type = ValueType::Date;
  v.date = d;
  return Printed(v);
}

std::string FormatDateWords(DateValue d) {
  Value v;
  v.type = ValueType::Date;
  v.date = d;
  // The words flag selects the month-name form of the date.
  return Printed(v, kFmtWords);
}

std::string FormatTime(TimeValue t) {
  Value v;
  v.type = ValueType::Time;
  v.time = t;
  return Printed(v);
}

std::string FormatDateTime(DateTimeValue dt) {
  Value v;
  v.type = ValueType::DateTime;
  v.dt = dt;
  return Printed(v);
}

}  // namespace vel::rt
