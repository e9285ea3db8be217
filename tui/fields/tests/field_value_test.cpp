/*
 * Exercises FieldValue and the free functions behind it (ParseValue, FormatValue, CheckText,
 * ValueSize and the mask setters) through tables of cases, each run in a loop under SCOPED_TRACE
 * so a failure names its row. The formatting table sends every edit text back through Parse and
 * Check. The parse table shows that a refused text leaves the old value in place. The check table
 * pins the three verdicts the line editor acts on while typing. Global settings such as the date
 * pivot and the SNR and hidden masks are changed only through setters whose old value is put back
 * before the test ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/extended_real.h"
#include "tui/fields/field_value.h"

namespace vel::tui {
namespace {

// Keeps a global setting for one test and puts the old one back.
struct PivotScope {
  int old;
  // SetDatePivot returns the previous pivot, which the destructor restores, so each parse case
  // runs with its own pivot and leaves none behind for later cases or tests.
  explicit PivotScope(int pivot) : old(SetDatePivot(pivot)) {}
  ~PivotScope() { SetDatePivot(old); }
};

struct FormatCase {
  int type;
  // Number types read `size` as decimals on a scaled value: kFtInt with size 2 holds -5 and shows
  // -0.05, so the stored integer counts hundredths. kFtLDouble with a negative size scales the
  // same way (12345 at -2 shows 123.45), while a positive size only sets the decimals shown.
  int size;  // decimals, or the buffer size of a text
  std::function<void(FieldValue&)> set;
  int width;
  const char* display;
  const char* edit;
};

// ASSERT_TRUE inside the lambda returns only from the lambda, so a refused number fails the test
// while the loop still formats the unset value.
auto Num(long double x) {
  return [x](FieldValue& v) { ASSERT_TRUE(v.SetNumber(x)); };
}
auto Txt(const char* s) {
  return [s](FieldValue& v) { v.SetText(s); };
}

TEST(FieldValue, DisplayAndEditTextOfEveryType) {
  // Display text is right-aligned in `width` cells but never cut when wider (-32000 in 3 cells),
  // edit text carries no padding, and a width of 0 gives the bare text. Text types are not padded,
  // and a kFtString buffer of 4 holds three characters, so "abcdef" shows as "abc".
  const FormatCase cases[] = {
      {kFtInt, 0, Num(123), 6, "   123", "123"},
      {kFtInt, 2, Num(-5), 6, " -0.05", "-0.05"},
      {kFtInt, 0, Num(-32000), 3, "-32000", "-32000"},  // wider than the field: not cut
      {kFtLong, 2, Num(12345), 8, "  123.45", "123.45"},
      {kFtLong, 0, Num(-123456789), 11, " -123456789", "-123456789"},
      {kFtUchr, 0, Num(200), 4, " 200", "200"},
      {kFtUchr, 1, Num(7), 4, " 0.7", "0.7"},
      {kFtFloat, 2, Num(1.5), 8, "    1.50", "1.50"},
      {kFtFloatG, 3, Num(0.5), 6, "   0.5", "0.5"},
      {kFtDouble, 3, Num(3.14159), 8, "   3.142", "3.142"},
      {kFtDoubleG, 3, Num(1234567), 9, " 1.23e+06", "1.23e+06"},
      {kFtDoubleM, 2, Num(5), 6, "  0.05", "0.05"},
      {kFtDoubleM, 2, Num(-123456), 9, " -1234.56", "-1234.56"},
      {kFtDoubleM, 0, Num(42), 4, "  42", "42"},
      {kFtDoubleR, 0, Num(1234567), 12, "   1'234'567", "1234567"},
      {kFtDoubleR, 2, Num(-123456789), 14, " -1'234'567.89", "-1234567.89"},
      {kFtDoubleR, 2, Num(99), 5, " 0.99", "0.99"},
      {kFtLdMon, 2, Num(100), 6, "  1.00", "1.00"},
      {kFtLdMonR, 2, Num(123456789012345678.0L), 0, "1'234'567'890'123'456.78", "1234567890123456.78"},
      {kFtLdMonR, 3, Num(-1000), 7, " -1.000", "-1.000"},
      {kFtLDouble, 1, Num(2.5), 5, "  2.5", "2.5"},
      {kFtLDouble, -2, Num(12345), 8, "  123.45", "123.45"},
      {kFtLDouble, 4, Num(12345678901.2345L), 0, "12345678901.2345", "12345678901.2345"},
      {kFtString, 10, Txt("abc"), 8, "abc", "abc"},
      {kFtString, 4, Txt("abcdef"), 8, "abc", "abc"},
      {kFtNumStr, 6, Txt("  123"), 5, "  123", "123"},
      {kFtDate, 0, [](FieldValue& v) { v.SetDate(1, 2, 2003); }, 10, "01.02.2003", "01.02.2003"},
      {kFtDate, 0, [](FieldValue& v) { v.SetDate(31, 12, 1999); }, 12, "  31.12.1999", "31.12.1999"},
      {kFtDate, 0, [](FieldValue&) {}, 10, "00.00.0000", "00.00.0000"},
      {kFtTime, 0, [](FieldValue& v) { v.SetTime(13, 5, 9, 77); }, 8, "13:05:09", "13:05:09"},
      {kFtShtm, 0, [](FieldValue& v) { v.SetTime(7, 30, 0); }, 6, " 07.30", "07.30"},
      {kFtChr, 0, Num('x'), 1, "x", "x"},
      {kFtChr, 0, Num(0x9F), 1, "\x9F", "\x9F"},  // Я
      {kFtChr, 0, Num(0), 1, "", ""},
  };
  for (const auto& c : cases) {
    FieldValue v(c.type, c.size);
    c.set(v);
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size << " display " << c.display);
    EXPECT_EQ(v.Format(c.width, false), c.display);
    EXPECT_EQ(v.Format(c.width, true), c.edit);
    // The edit text is what the field stores back: it must give the same value.
    if (c.type == kFtChr && c.edit[0] == 0) continue;
    // A fresh value of the same type and size reads the edit text; formatting it again must give
    // the identical edit text, so the edit text loses nothing the type holds.
    FieldValue back(c.type, c.size);
    EXPECT_EQ(back.Parse(c.edit), kParseOk);
    EXPECT_EQ(back.Format(c.width, true), c.edit);
    // A general format may choose an exponent, which is read back but cannot be typed.
    if (!std::strchr(c.edit, 'e')) {
      EXPECT_EQ(back.Check(c.edit), kCheckValid);
    }
  }
}

TEST(FieldValue, ValuesLieInMemoryInTheirMachineForm) {
  // Each buffer is filled with 0xEE before a parse so a check can see where writing stopped: a
  // byte that still holds the fill was not touched.
  uint8_t b[12];
  std::memset(b, 0xEE, sizeof b);
  ASSERT_EQ(ParseValue("01.02.2003", b, 0, kFtDate, 0), kParseOk);
  // A date writes four bytes; the fifth keeps its fill.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 5), std::string("\x01\x02\xD3\x07\xEE", 5));
  std::memset(b, 0, sizeof b);
  // b[0] is set to 55 before the time parse, so the zero expected in the first byte shows the
  // parse writes that byte instead of keeping it.
  b[0] = 55;
  ASSERT_EQ(ParseValue("13:05:09", b, 0, kFtTime, 0), kParseOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), std::string("\x00\x09\x05\x0D", 4));
  std::memset(b, 0xEE, sizeof b);
  ASSERT_EQ(ParseValue("-2", b, 0, kFtInt, 0), kParseOk);
  // -2 as kFtInt fills two bytes and the third keeps its fill.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 3), std::string("\xFE\xFF\xEE", 3));
  std::memset(b, 0xEE, sizeof b);
  ASSERT_EQ(ParseValue("12.34", b, 2, kFtLdMon, 0), kParseOk);
  // With two decimals 12.34 is held as 1234 hundredths in a ten-byte extended real, so b[10] must
  // be untouched.
  EXPECT_EQ(ReadExtended(b), 1234.0L);
  EXPECT_EQ(b[10], 0xEE);  // ten bytes, no more
  char text[6];
  std::memset(text, 'x', sizeof text);
  // A kFtNumStr buffer of 6 gets the digits right-aligned in five characters plus the terminator:
  // "42" becomes three spaces and 42.
  ASSERT_EQ(ParseValue("42", text, 0, kFtNumStr, 6), kParseOk);
  EXPECT_STREQ(text, "   42");
  EXPECT_EQ(ValueSize(kFtLDouble, 0), 10);
  EXPECT_EQ(ValueSize(kFtSnr, 31), 31);
  // Type 19 is the same unknown type the bad-field test refuses; its size is 0.
  EXPECT_EQ(ValueSize(19, 0), 0);
}

// Each case starts from 7 in the field's own form (07.07.2007, 07:07:07, the text "7", or 7 shown
// with the type's decimals), so an `after` that still shows 7 proves a refused text left the value
// untouched; the pivot is 0 unless a case sets one.
struct ParseCase {
  int type;
  int size;
  const char* text;
  int result;
  const char* after;  // the edit text of the value afterwards
  int pivot = 0;
};

TEST(FieldValue, ParsingBackValidInvalidAndBounds) {
  // Worked bounds: with two decimals 90071992547409.92 is 2^53 hundredths, the largest count a
  // double holds exactly, and .93 is refused. A two-digit year below the pivot lands in the 2000s
  // and one above it in the 1900s: 03 with pivot 50 gives 2003, 60 gives 1960, and pivot 0 puts 03
  // in 1903. A time with one colon keeps the old seconds, while one without a colon is refused and
  // also zeroes the time.
  const ParseCase cases[] = {
      {kFtInt, 0, "32767", kParseOk, "32767"},
      {kFtInt, 0, " -32768 ", kParseOk, "-32768"},
      {kFtInt, 0, "32768", kParseOutOfRange, "7"},
      {kFtInt, 0, "12a", kParseInvalid, "7"},
      {kFtInt, 0, "", kParseInvalid, "7"},
      {kFtInt, 0, "12.0", kParseOk, "12"},
      {kFtInt, 2, "123.45", kParseOk, "123.45"},
      {kFtInt, 2, "1.2", kParseOk, "1.20"},
      {kFtInt, 2, "1.230", kParseOk, "1.23"},
      {kFtInt, 2, "1.234", kParseOutOfRange, "0.07"},  // a digit that cannot be held is no silent cut
      {kFtLong, 0, "2147483647", kParseOk, "2147483647"},
      {kFtLong, 0, "2147483648", kParseOutOfRange, "7"},
      {kFtLong, 0, "99999999999999999999999", kParseOutOfRange, "7"},
      {kFtUchr, 0, "255", kParseOk, "255"},
      {kFtUchr, 0, "256", kParseOutOfRange, "7"},
      {kFtUchr, 0, "-1", kParseOutOfRange, "7"},
      {kFtDoubleM, 2, "12.3", kParseOk, "12.30"},
      {kFtDoubleM, 2, "-0.05", kParseOk, "-0.05"},
      {kFtDoubleM, 2, "-0", kParseOk, "0.00"},
      {kFtDoubleM, 2, "90071992547409.92", kParseOk, "90071992547409.92"},
      {kFtDoubleM, 2, "90071992547409.93", kParseOutOfRange, "0.07"},  // beyond the exact range of the real
      {kFtDoubleM, 2, "1e5", kParseInvalid, "0.07"},
      {kFtDoubleR, 0, "1'234", kParseInvalid, "7"},
      {kFtLdMon, 2, "9999999999999999.99", kParseOk, "9999999999999999.99"},
      {kFtLdMonR, 2, "99999999999999999.99", kParseOutOfRange, "0.07"},
      {kFtLDouble, -2, "123.45", kParseOk, "123.45"},
      {kFtLDouble, 3, "1e3", kParseOk, "1000.000"},
      {kFtFloat, 2, " 2.25 ", kParseOk, "2.25"},
      {kFtFloat, 2, "1e39", kParseOutOfRange, "7.00"},
      {kFtFloat, 2, "inf", kParseInvalid, "7.00"},
      {kFtFloat, 2, "0x10", kParseInvalid, "7.00"},
      {kFtFloat, 2, "1.2.3", kParseInvalid, "7.00"},
      {kFtDouble, 1, "-1e308", kParseOk, ""},
      {kFtDouble, 1, "1e309", kParseOutOfRange, "7.0"},
      {kFtDoubleG, 3, ".", kParseInvalid, "7"},
      {kFtString, 5, "abcdefg", kParseOk, "abcd"},
      {kFtString, 5, "ab   ", kParseOk, "ab"},
      {kFtSnr, 5, "  a ", kParseOk, "  a"},
      {kFtNumStr, 6, " 123", kParseOk, "123"},
      {kFtNumStr, 6, "12345", kParseOk, "12345"},
      {kFtNumStr, 6, "123456", kParseOutOfRange, "7"},  // no silent loss of leading digits
      {kFtNumStr, 6, "-12", kParseInvalid, "7"},
      {kFtNumStr, 6, "", kParseOk, ""},
      {kFtChr, 0, "xyz", kParseOk, "x"},
      {kFtDate, 0, "010203", kParseOk, "01.02.2003", 50},
      {kFtDate, 0, "010203", kParseOk, "01.02.1903", 0},
      {kFtDate, 0, "1.2.3", kParseOk, "01.02.1903", 0},
      {kFtDate, 0, "01.02.60", kParseOk, "01.02.1960", 50},
      {kFtDate, 0, "29.02.1900", kParseInvalid, "07.07.2007"},
      {kFtDate, 0, "29.02.2000", kParseOk, "29.02.2000"},
      {kFtDate, 0, "29.02.2023", kParseInvalid, "07.07.2007"},
      {kFtDate, 0, "31.04.2001", kParseInvalid, "07.07.2007"},
      {kFtDate, 0, "32.12.1999", kParseOk, "32.12.1999"},
      {kFtDate, 0, "33.12.1999", kParseOk, "33.12.1999"},
      {kFtDate, 0, "34.12.1999", kParseInvalid, "07.07.2007"},
      {kFtDate, 0, "01.13.2000", kParseInvalid, "07.07.2007"},
      {kFtDate, 0, "00.00.0000", kParseOk, "00.00.0000"},
      {kFtDate, 0, "01.02", kParseInvalid, "07.07.2007"},
      {kFtDate, 0, "0102031", kParseInvalid, "07.07.2007"},
      {kFtTime, 0, "12:30", kParseOk, "12:30:07"},  // one colon: the seconds stay
      {kFtTime, 0, "23:59:59", kParseOk, "23:59:59"},
      {kFtTime, 0, "24:00", kParseInvalid, "07:07:07"},
      {kFtTime, 0, "12:60", kParseInvalid, "07:07:07"},
      {kFtTime, 0, "1230", kParseInvalid, "00:00:00"},  // without a colon the time becomes zero
      {kFtTime, 0, "12:30:", kParseInvalid, "07:07:07"},
      {kFtShtm, 0, "24.60", kParseOk, "24.60"},
      {kFtShtm, 0, "25.00", kParseInvalid, "07.07"},
      {kFtShtm, 0, "12:00", kParseInvalid, "07.07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " text '" << c.text << "'");
    PivotScope pivot(c.pivot);
    FieldValue v(c.type, c.size);
    if (c.type == kFtDate) v.SetDate(7, 7, 2007);
    else if (c.type == kFtTime || c.type == kFtShtm) v.SetTime(7, 7, 7);
    else if (IsTextType(c.type)) v.SetText("7");
    else v.SetNumber(7);
    EXPECT_EQ(v.Parse(c.text), c.result);
    // Only kFtDouble rows that parse are skipped, since the edit text of -1e308 is very long.
    if (c.type == kFtDouble && c.result == kParseOk) continue;  // long text, checked by its number
    EXPECT_EQ(v.Format(0, true), c.after);
  }
  // The skipped kFtDouble value is checked through Number() instead of its edit text.
  FieldValue big(kFtDouble, 1);
  ASSERT_EQ(big.Parse("-1e308"), kParseOk);
  EXPECT_EQ(big.Number(), static_cast<long double>(-1e308));
}

TEST(FieldValue, BadFieldsAreRefusedWithoutTouchingMemory) {
  char buffer[4] = "abc";
  // Type 19 and -1 are outside the known types, null memory has nowhere to write and a kFtString
  // of size 0 has no room, so each gives kParseBadField; the buffer still reading "abc" shows none
  // of them wrote.
  EXPECT_EQ(ParseValue("1", buffer, 0, 19, 4), kParseBadField);
  EXPECT_EQ(ParseValue("1", buffer, 0, -1, 4), kParseBadField);
  EXPECT_EQ(ParseValue("1", nullptr, 0, kFtInt, 0), kParseBadField);
  EXPECT_EQ(ParseValue("x", buffer, 0, kFtString, 0), kParseBadField);
  EXPECT_STREQ(buffer, "abc");
  // FormatValue gives an empty string for an unknown type or null memory.
  EXPECT_EQ(FormatValue(buffer, 5, 0, 19, false), "");
  EXPECT_EQ(FormatValue(nullptr, 5, 0, kFtInt, false), "");
}

struct CheckCase {
  int type;
  int size;
  const char* text;
  int sign;  // 0 valid, 1 invalid, -1 incomplete
};

// Maps CheckText's result onto the table's 0, 1, -1, so only the sign of each result is pinned,
// not its value.
int Sign(int x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

TEST(FieldValue, KeysAcceptedAndRefusedWhileTyping) {
  // While typing, kFtInt accepts a magnitude up to 32000 and at most five digits, so "012345" is
  // refused though its value fits, and a trailing point is accepted with no decimals. Incomplete
  // texts such as "-", "" or "01.0" may be typed on but cannot be left, and 29.02.1900 or 25:00
  // count as incomplete rather than invalid.
  const CheckCase cases[] = {
      {kFtInt, 0, "32000", 0},
      {kFtInt, 0, "32001", 1},
      {kFtInt, 0, "-32000", 0},
      {kFtInt, 0, "-32001", 1},
      {kFtInt, 0, "012345", 1},
      {kFtInt, 0, " 12 ", 0},
      {kFtInt, 0, "1 2", 1},
      {kFtInt, 0, "12a", 1},
      {kFtInt, 0, "", -1},
      {kFtInt, 0, "-", -1},
      {kFtInt, 0, "-x", 1},
      {kFtInt, 0, "+5", 0},
      {kFtInt, 0, "5.", 0},
      {kFtInt, 0, "5.1", 1},
      {kFtInt, 2, "320.00", 0},
      {kFtInt, 2, "320.01", 1},
      {kFtInt, 2, "1.234", 1},
      {kFtInt, 2, "1234.5", 1},  // at most 5 - 2 digits before the point
      {kFtLong, 0, "123456789", 0},
      {kFtLong, 0, "1234567890", 1},
      {kFtFloat, 1, "12345.6", 0},
      {kFtFloat, 1, "123456", 1},
      {kFtFloatG, 0, "1e5", 1},
      {kFtDouble, 0, "1234567890123456", 0},
      {kFtDouble, 0, "12345678901234567", 1},
      {kFtDoubleM, 2, "12345678901234.56", 0},
      {kFtDoubleM, 2, "90071992547409.93", 1},  // 2^53 + 1 units
      {kFtDoubleR, 2, "1.234", 1},
      {kFtLdMon, 2, "1234567890123456.78", 0},
      {kFtLdMonR, 2, "12345678901234567.8", 1},
      {kFtLDouble, 0, "123456789012345678", 0},
      {kFtLDouble, 0, "1234567890123456789", 1},
      {kFtLDouble, -2, "1.234", 1},
      {kFtNumStr, 6, "12345", 0},
      {kFtNumStr, 6, "123456", 1},
      {kFtNumStr, 6, "-1", 1},
      {kFtNumStr, 6, "1.", 1},
      {kFtNumStr, 6, "", -1},
      {kFtUchr, 0, "255", 0},
      {kFtUchr, 0, "256", 1},
      {kFtUchr, 0, "-1", 1},
      {kFtUchr, 0, "0255", 1},
      {kFtDate, 0, "01.02.2003", 0},
      {kFtDate, 0, "010203", 0},
      {kFtDate, 0, "01.0", -1},  // typing on: accepted, but the field cannot be left so
      {kFtDate, 0, "29.02.1900", -1},
      {kFtDate, 0, "01/02", 1},
      {kFtDate, 0, "", -1},
      {kFtTime, 0, "12:3", 0},
      {kFtTime, 0, "12", -1},
      {kFtTime, 0, "25:00", -1},
      {kFtTime, 0, "12-", 1},
      {kFtShtm, 0, "7.30", 0},
      {kFtShtm, 0, "7", -1},
      {kFtShtm, 0, "7:30", 1},
      {kFtChr, 0, "", 0},
      {kFtChr, 0, "a", 0},
      {kFtChr, 0, "ab", 1},
      {kFtString, 5, "any text at all", 0},
      {kFtSnr, 5, "1-2", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CheckText(c.text, c.type, c.size)), c.sign) << "type " << c.type << " '" << c.text << "'";
  }
}

// Each '#' of the mask takes one character, text beyond the mask follows it and a shorter text
// stops at its last character. With a drop count, characters are dropped from the start only when
// the masked text is wider than the field: "123-456" in 5 cells loses one and stays 6 wide, and a
// maximum width of 4 then cuts it to "23-4".
TEST(FieldValue, SnrThroughItsMaskDropCountAndMaximumWidth) {
  struct Case {
    const char* mask;
    int drop, maxWidth;
    const char* value;
    int width;
    const char* shown;
  } cases[] = {
      {"", 0, 0, "123456", 10, "123456"},
      {"###-###", 0, 0, "123456", 10, "123-456"},
      {"###-###", 0, 0, "12", 10, "12"},
      {"###-###", 0, 0, "1234567", 10, "123-4567"},
      {"(##)##", 0, 0, "1234", 10, "(12)34"},
      {"###-###", 1, 0, "123456", 5, "23-456"},    // wider than the field: one dropped
      {"###-###", 1, 0, "123456", 7, "123-456"},   // fits: nothing dropped
      {"###-###", 1, 4, "123456", 5, "23-4"},
      {"", 2, 3, "abcdef", 4, "cde"},
  };
  // Each setter returns the previous setting; the row restores them at its end and checks that the
  // returned values are the ones it set.
  for (const auto& c : cases) {
    std::string oldMask = SetSnrMask(c.mask);
    int oldDrop = SetSnrDrop(c.drop);
    int oldMax = SetSnrMaxWidth(c.maxWidth);
    FieldValue v(kFtSnr, 16);
    v.SetText(c.value);
    EXPECT_EQ(v.Format(c.width, false), c.shown) << c.mask << " " << c.value;
    // The edit text ignores mask, drop count and width.
    EXPECT_EQ(v.Format(c.width, true), c.value);  // edited as the plain text
    EXPECT_EQ(SetSnrMask(oldMask), c.mask);
    EXPECT_EQ(SetSnrDrop(oldDrop), c.drop);
    EXPECT_EQ(SetSnrMaxWidth(oldMax), c.maxWidth);
  }
}

TEST(FieldValue, HiddenInputShowsTheMaskCompletedWithStars) {
  // HiddenText(n) gives n characters: the hidden mask's start, then stars, so "ab" with 4 gives
  // "ab**" and with 1 only "a".
  EXPECT_EQ(HiddenText(3), "***");
  std::string old = SetHiddenMask("ab");
  EXPECT_EQ(HiddenText(4), "ab**");
  EXPECT_EQ(HiddenText(1), "a");
  EXPECT_EQ(HiddenText(0), "");
  EXPECT_EQ(SetHiddenMask(old), "ab");
}

}  // namespace
}  // namespace vel::tui
