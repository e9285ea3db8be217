/*
 * Unit tests for the date and time helpers: calendar rules, validity checks, serial day numbers,
 * building dates and times from optional parts, shifting dates and the printed forms. Dates are
 * built with D(day, month, year), compared field by field with Same, and shown as day.month.year
 * by Show in failure messages. Times are counts of hundredths of a second, so one hour is 360000.
 */
#include "host/rt/rt_dates.h"

#include <gtest/gtest.h>

#include "base/codepage.h"

namespace vel::rt {
namespace {

DateValue D(int day, int month, int year) {
  // The casts narrow each field, so D is used only for values that fit; range checks on larger
  // numbers pass plain ints to IsValidDate instead.
  return DateValue{static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint16_t>(year)};
}

bool Same(DateValue a, DateValue b) { return a.day == b.day && a.month == b.month && a.year == b.year; }

std::string Show(DateValue d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

TEST(RtDates, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    bool leap;
  } cases[] = {{2000, true}, {1900, false}, {2004, true}, {2001, false}, {1600, true}, {2100, false}, {4, true}};
  for (const auto& c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
  EXPECT_EQ(DaysInMonth(2, 2000), 29);
  EXPECT_EQ(DaysInMonth(2, 1900), 28);
  EXPECT_EQ(DaysInMonth(4, 2001), 30);
  EXPECT_EQ(DaysInMonth(12, 2001), 31);
  // Month numbers outside 1 … 12 give 0 days.
  EXPECT_EQ(DaysInMonth(0, 2001), 0);
  EXPECT_EQ(DaysInMonth(13, 2001), 0);
}

TEST(RtDates, Validity) {
  struct Case {
    int day, month, year;
    bool valid;
  } cases[] = {
      {0, 0, 0, true},        // the empty date
      {29, 2, 2001, false},   {29, 2, 2000, true},  {29, 2, 1900, false}, {28, 2, 2001, true},
      {32, 12, 1999, true},   {33, 12, 1999, true}, {34, 12, 1999, false}, {32, 1, 1999, false},
      {31, 4, 2001, false},   {30, 4, 2001, true},  {31, 2, 2001, false}, {1, 1, 0, false},
      {0, 1, 2001, false},    {1, 0, 2001, false},  {1, 13, 2001, false}, {0, 0, 2001, false},
      {1, 1, 1, true},        {31, 12, 65535, true}, {1, 1, 65536, false}, {257, 1, 2001, false},
      {-1, 1, 2001, false},   {1, -1, 2001, false},
  };
  // The all-zero date is valid as the empty date, but any other zero field, or year 0, is not. 32
  // and 33 December are accepted, while 34 December and 32 January are not. Values beyond a
  // field's storage (year 65536, day 257) and negative values are rejected.
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidDate(c.day, c.month, c.year), c.valid) << c.day << "." << c.month << "." << c.year;
  }
  EXPECT_TRUE(IsValidDate(D(0, 0, 0)));
  EXPECT_FALSE(IsValidDate(D(31, 2, 2001)));
}

TEST(RtDates, TimeValidity) {
  struct Case {
    int h, m, s, c;
    bool valid;
  } cases[] = {{0, 0, 0, 0, true},   {23, 59, 59, 99, true}, {24, 0, 0, 0, false}, {0, 60, 0, 0, false},
               {0, 0, 60, 0, false}, {0, 0, 0, 100, false},  {-1, 0, 0, 0, false}, {0, 0, 0, -1, false}};
  // Valid times run from 0:00:00.00 to 23:59:59.99, and each field is checked on its own,
  // negatives included.
  for (const auto& c : cases) EXPECT_EQ(IsValidTime(c.h, c.m, c.s, c.c), c.valid) << c.h << ":" << c.m;
}

TEST(RtDates, SerialNumbersBothWays) {
  struct Case {
    DateValue date;
    int32_t serial;
  } cases[] = {
      {D(0, 0, 0), 0},         {D(1, 1, 1), 1},           {D(31, 12, 1), 365},
      {D(1, 1, 2), 366},       {D(1, 1, 1970), 719163},   {D(1, 3, 2000), 730180},
      {D(29, 2, 2000), 730179}, {D(31, 12, 65535), 23936166},
  };
  // Serial 1 is 1 January of year 1 and serial 0 is the empty date; both directions are checked.
  // Year 1 has 365 days, so 1 January of year 2 is 366.
  for (const auto& c : cases) {
    EXPECT_EQ(DateSerial(c.date), c.serial) << Show(c.date);
    EXPECT_TRUE(Same(DateFromSerial(c.serial), c.date)) << c.serial << " gave " << Show(DateFromSerial(c.serial));
  }
  // Days beyond the month's end carry over.
  EXPECT_EQ(DateSerial(D(32, 12, 1999)), DateSerial(D(1, 1, 2000)));
  // 31 February 2001 is 3 days past 28 February, so it shares the serial of 3 March.
  EXPECT_EQ(DateSerial(D(31, 2, 2001)), DateSerial(D(3, 3, 2001)));
  // Out of range serials give the empty date.
  EXPECT_TRUE(Same(DateFromSerial(-5), D(0, 0, 0)));
  // 23936166 is the serial of 31.12.65535, the last date, so one more is out of range.
  EXPECT_TRUE(Same(DateFromSerial(23936167), D(0, 0, 0)));
  // Every day of a leap-year span round-trips and steps by one.
  DateValue prev = DateFromSerial(DateSerial(D(1, 1, 1999)));
  // Walks every serial from 2 January 1999 to 31 December 2001, including the leap day of 2000.
  // Each date must be valid, convert back to the same serial and come one day after the previous
  // date.
  for (int32_t n = DateSerial(D(2, 1, 1999)); n <= DateSerial(D(31, 12, 2001)); ++n) {
    DateValue d = DateFromSerial(n);
    ASSERT_TRUE(IsValidDate(d)) << n;
    ASSERT_EQ(DateSerial(d), n);
    ASSERT_EQ(DateSerial(d) - DateSerial(prev), 1);
    prev = d;
  }
}

TEST(RtDates, DateFromPartsReplacesTodaysParts) {
  DateValue today = D(15, 6, 2010);
  struct Case {
    std::optional<int32_t> day, month, year;
    bool check;
    DateValue want;
    bool ok;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, true, D(15, 6, 2010), true},
      {1, std::nullopt, std::nullopt, true, D(1, 6, 2010), true},
      {1, 2, std::nullopt, true, D(1, 2, 2010), true},
      {29, 2, 2000, true, D(29, 2, 2000), true},
      {32, 12, 1999, true, D(32, 12, 1999), true},
      {29, 2, 2001, true, D(29, 2, 2001), false},   // Bad date used
      {31, std::nullopt, std::nullopt, true, D(31, 6, 2010), false},
      {31, 2, 2001, false, D(31, 2, 2001), true},   // accepted unchecked
      {0, 0, 0, true, D(0, 0, 0), true},
      {257, 1, 2001, true, D(1, 1, 2001), false},   // not wrapped into day 1 when checked
      {257, 1, 2001, false, D(1, 1, 2001), true},   // unchecked: the field's low byte
  };
  // Absent parts are taken from `today`. With check on, an invalid result sets ok to false;
  // unchecked parts are taken as given, and a day of 257 keeps only its low byte, 1.
  for (const auto& c : cases) {
    DateResult r = DateFromParts(today, c.day, c.month, c.year, c.check);
    EXPECT_EQ(r.ok, c.ok) << Show(c.want);
    if (c.ok) {
      EXPECT_TRUE(Same(r.date, c.want)) << Show(r.date) << " want " << Show(c.want);
    }
  }
}

TEST(RtDates, DateFromSerialChecked) {
  DateResult r = DateFromSerialChecked(730180);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(Same(r.date, D(1, 3, 2000)));
  // Serial 0 converts to the empty date and still counts as success.
  r = DateFromSerialChecked(0);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(Same(r.date, D(0, 0, 0)));
}

TEST(RtDates, TimeFromPartsAndCount) {
  struct Case {
    std::optional<int32_t> h, m, s, c;
    bool ok;
    int32_t count;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, 0},
      {1, std::nullopt, std::nullopt, std::nullopt, true, 360000},
      {23, 59, 59, 99, true, 8639999},
      {12, 30, std::nullopt, std::nullopt, true, 12 * 360000 + 30 * 6000},
      {24, 0, 0, 0, false, 0},
      {0, 60, 0, 0, false, 0},
      {0, 0, 60, 0, false, 0},
      {0, 0, 0, 100, false, 0},
  };
  // Absent parts count as 0, so 12:30 gives 12 × 360000 + 30 × 6000 = 4500000 hundredths; any
  // field out of range sets ok to false.
  for (const auto& c : cases) {
    TimeResult r = TimeFromParts(c.h, c.m, c.s, c.c);
    EXPECT_EQ(r.ok, c.ok) << c.count;
    if (c.ok) {
      EXPECT_EQ(TimeCount(r.time), c.count);
    }
  }
  struct CountCase {
    int64_t count;
    int h, m, s, c;
  } counts[] = {{360000, 1, 0, 0, 0},       {0, 0, 0, 0, 0},          {8639999, 23, 59, 59, 99},
                {8640000, 0, 0, 0, 0},      {8640001, 0, 0, 0, 1},    {-1, 23, 59, 59, 99},
                {123456, 0, 20, 34, 56}};
  // TimeFromCount wraps by whole days: 8640000 is midnight again and -1 is 23:59:59.99. 123456
  // splits into 20 minutes (120000), 34 seconds (3400) and 56 hundredths.
  for (const auto& c : counts) {
    TimeParts p = SplitTime(TimeFromCount(c.count));
    EXPECT_EQ(p.hours, c.h) << c.count;
    EXPECT_EQ(p.minutes, c.m) << c.count;
    EXPECT_EQ(p.seconds, c.s) << c.count;
    EXPECT_EQ(p.hundredths, c.c) << c.count;
  }
}

TEST(RtDates, SplitAndCombine) {
  DateParts d = SplitDate(D(31, 12, 2024));
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.year, 2024);
  // An absent time gives count 0, and an absent date gives the empty date.
  DateTimeValue dt = CombineDateTime(D(1, 2, 2003), std::nullopt);
  EXPECT_TRUE(Same(dt.date, D(1, 2, 2003)));
  EXPECT_EQ(TimeCount(dt.time), 0);
  dt = CombineDateTime(std::nullopt, TimeFromCount(100));
  EXPECT_TRUE(Same(dt.date, D(0, 0, 0)));
  EXPECT_EQ(TimeCount(dt.time), 100);
}

TEST(RtDates, FromBrokenDownTime) {
  std::tm tm{};
  tm.tm_mday = 14;
  tm.tm_mon = 11;
  // std::tm counts years from 1900 and months from 0, so 126 and 11 mean December 2026.
  tm.tm_year = 126;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  // A leap second of 60 is expected to come out as 59.
  tm.tm_sec = 60;
  EXPECT_TRUE(Same(DateOfTm(tm), D(14, 12, 2026)));
  TimeParts t = SplitTime(TimeOfTm(tm));
  EXPECT_EQ(t.hours, 9);
  EXPECT_EQ(t.minutes, 5);
  EXPECT_EQ(t.seconds, 59);
  EXPECT_EQ(t.hundredths, 0);
}

TEST(RtDates, DateShift) {
  const std::optional<int32_t> none;
  struct Case {
    DateValue from;
    std::optional<int32_t> days;
    int months, years;
    DateValue want;
  } cases[] = {
      {D(31, 1, 2001), 0, 1, 0, D(3, 3, 2001)},      // day beyond the end carries on
      {D(31, 1, 2001), none, 1, 0, D(31, 2, 2001)},  // kept unchecked without days
      {D(31, 1, 2000), 0, 1, 0, D(2, 3, 2000)},      // leap year
      {D(29, 2, 2000), 0, 0, 1, D(1, 3, 2001)},
      {D(29, 2, 2000), 0, 0, 4, D(29, 2, 2004)},
      {D(15, 11, 2001), none, 2, 0, D(15, 1, 2002)},  // month carries into the year
      {D(15, 1, 2001), none, -1, 0, D(15, 12, 2000)},
      {D(15, 1, 2001), none, -13, 0, D(15, 12, 1999)},
      {D(15, 1, 2001), none, 0, -1, D(15, 1, 2000)},
      {D(15, 1, 2001), none, 3, 2, D(15, 4, 2003)},
      {D(28, 2, 2001), 1, 0, 0, D(1, 3, 2001)},
      {D(1, 3, 2000), -1, 0, 0, D(29, 2, 2000)},
      {D(31, 12, 1999), 1, 0, 0, D(1, 1, 2000)},
      {D(1, 1, 2000), 366, 0, 0, D(1, 1, 2001)},
      {D(32, 12, 1999), 0, 0, 0, D(1, 1, 2000)},
      {D(15, 6, 2010), none, 0, 0, D(15, 6, 2010)},
      {D(0, 0, 0), 10, 1, 1, D(0, 0, 0)},             // empty stays empty
      {D(1, 1, 1), -1, 0, 0, D(0, 0, 0)},             // before year 1
      {D(15, 1, 1), none, -1, 0, D(0, 0, 0)},
      {D(15, 12, 65535), none, 1, 0, D(0, 0, 0)},     // after year 65535
  };
  // Months and years are applied first. When days is given, even as 0, an overflowing day is
  // carried on: 31 January 2001 plus one month becomes 31.2.2001 and then 3 March. Without days,
  // such a day is kept unchecked. Results before year 1 or after year 65535 give the empty date,
  // and the empty date never moves.
  for (const auto& c : cases) {
    DateValue got = DateShift(c.from, c.days, c.months, c.years);
    EXPECT_TRUE(Same(got, c.want)) << Show(c.from) << " +" << c.days.value_or(-999) << "d " << c.months << "m "
                                   << c.years << "y gave " << Show(got) << " want " << Show(c.want);
  }
}

TEST(RtDates, PrintedTexts) {
  // The day is padded with a blank to two places, and the month with a zero.
  EXPECT_EQ(FormatDate(D(5, 3, 2001)), " 5-03-2001");
  EXPECT_EQ(FormatDate(D(0, 0, 0)), "");
  EXPECT_EQ(FormatDateWords(D(5, 3, 2001)), Utf8ToCp866(" 5 марта 2001 г."));
  // FormatTime pads the hours with a blank and leaves out the hundredths.
  EXPECT_EQ(FormatTime(TimeFromCount(1 * 360000 + 2 * 6000 + 3 * 100 + 4)), " 1:02:03");
  // With a date, the time is shown in parentheses with zero-padded hours and hundredths; without a
  // date, only the time is shown.
  EXPECT_EQ(FormatDateTime(CombineDateTime(D(5, 3, 2001), TimeFromCount(372304))), " 5-03-2001 (01:02:03.04)");
  EXPECT_EQ(FormatDateTime(CombineDateTime(std::nullopt, TimeFromCount(372304))), " 1:02:03.04");
  EXPECT_EQ(FormatDateTime(CombineDateTime(std::nullopt, std::nullopt)), "");
}

}  // namespace
}  // namespace vel::rt
