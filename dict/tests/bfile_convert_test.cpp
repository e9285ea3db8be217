// The conversion table between field types and bound variables: which
// pairs exist, numbers by value, texts both ways, dates and times, code pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "dict/field_convert.h"

namespace vel::dict::test {
namespace {

// Mirrors the dictionary's type codes in order, so INT is 0 and NUMSTR is 18; FieldConversion and
// ConvertValue take these plain ints.
enum : int {
  INT = 0, LONG, FLOAT, FLOATG, DOUBLE, DOUBLEG, DOUBLEM, STRING, SNR, DATE, TIME, SHTM,
  CHR, UCHR, LDMON, LDMONR, DOUBLER, LDOUBLE, NUMSTR
};

// A value of a type in its record form.
std::vector<uint8_t> Bytes(int type, long double x) {
  // Sixteen zeroed bytes hold every type, the 10-byte real included, and the zeros past the value
  // make the buffer readable as terminated text.
  std::vector<uint8_t> b(16, 0);
  // The auto parameter makes sizeof follow the cast chosen in each case, so int16_t writes 2 bytes
  // and float writes 4.
  auto put = [&](auto v) { std::memcpy(b.data(), &v, sizeof v); };
  switch (type) {
    case INT: put(int16_t(x)); break;
    case LONG: put(int32_t(x)); break;
    case CHR: put(int8_t(x)); break;
    case UCHR: put(uint8_t(x)); break;
    case FLOAT: case FLOATG: put(float(x)); break;
    // The 10-byte types go through WriteExtended so all 64 mantissa bits survive; a double would
    // lose digits of values like 123456789012345678.
    case LDMON: case LDMONR: case LDOUBLE: WriteExtended(b.data(), x); break;
    // The remaining numeric codes used here (DOUBLE, DOUBLEG, DOUBLEM, DOUBLER) are 8-byte reals.
    default: put(double(x)); break;
  }
  return b;
}

// Reads back with the same layouts Bytes writes and widens to long double, so EXPECT_EQ compares
// exactly; an UCHR byte of 251 reads as 251, not -5.
long double Number(int type, const std::vector<uint8_t>& b) {
  auto get = [&](auto v) {
    std::memcpy(&v, b.data(), sizeof v);
    return static_cast<long double>(v);
  };
  switch (type) {
    case INT: return get(int16_t());
    case LONG: return get(int32_t());
    case CHR: return get(int8_t());
    case UCHR: return get(uint8_t());
    case FLOAT: case FLOATG: return get(float());
    case LDMON: case LDMONR: case LDOUBLE: return ReadExtended(b.data());
    default: return get(double());
  }
}

// Stops at the first zero byte, so the converted buffer must have been terminated by the
// conversion or by earlier zero fill.
std::string Text(const std::vector<uint8_t>& b) { return std::string(reinterpret_cast<const char*>(b.data())); }

TEST(FieldConvert, WhichPairsExist) {
  const std::vector<int> numbers = {INT, LONG, FLOAT, FLOATG, DOUBLE, DOUBLEG, DOUBLEM,
                                    CHR, UCHR, LDMON, LDMONR, DOUBLER, LDOUBLE};
  const std::vector<int> texts = {STRING, SNR};
  auto exists = [](int from, int to) { return FieldConversion(from, to) != nullptr; };
  for (int a : numbers) {
    for (int b : numbers) EXPECT_TRUE(exists(a, b)) << a << "->" << b;
    for (int t : texts) EXPECT_TRUE(exists(a, t) && exists(t, a)) << a << "<->" << t;
    for (int other : {DATE, TIME, SHTM, NUMSTR}) EXPECT_FALSE(exists(a, other) || exists(other, a)) << a << other;
  }
  struct Case {
    int from, to;
    bool exists;
  } cases[] = {
      {DATE, DATE, true},    {DATE, STRING, true}, {SNR, DATE, true},      {DATE, TIME, false},
      {TIME, DATE, false},   {TIME, TIME, true},   {SHTM, TIME, true},     {TIME, SHTM, true},
      {TIME, SNR, true},     {STRING, SHTM, true}, {STRING, STRING, true}, {SNR, STRING, true},
      {NUMSTR, NUMSTR, false}, {NUMSTR, STRING, false}, {STRING, NUMSTR, false},
      {-1, INT, false},      {INT, 19, false},
  };
  // The codes -1 and 19 lie outside 0..18 and must give null rather than an entry from outside the
  // table.
  for (const Case& c : cases) EXPECT_EQ(exists(c.from, c.to), c.exists) << c.from << "->" << c.to;
}

TEST(FieldConvert, NumbersByValue) {
  const long double inf = std::numeric_limits<long double>::infinity();
  struct Case {
    int from;
    long double value;
    int to;
    long double expected;
  } cases[] = {
      {LONG, 7, DOUBLE, 7},
      {DOUBLE, 7.9L, INT, 7},          // reals are truncated
      {DOUBLE, -7.9L, LONG, -7},
      {DOUBLE, 1e10L, LONG, 2147483647},  // held inside the integer's range
      {DOUBLE, -1e10L, INT, -32768},
      {DOUBLE, -inf, UCHR, 0},
      {LONG, 70000, INT, 70000 - 65536},  // integers narrowed as the machine does
      {INT, -5, UCHR, 251},
      {UCHR, 200, CHR, -56},
      {LDOUBLE, 1.25L, FLOAT, 1.25L},
      {DOUBLEM, 12345, LDMON, 12345},
      {LDMON, 123456789012345678.0L, LDMONR, 123456789012345678.0L},  // 10-byte reals keep all their digits
      {CHR, -3, LDOUBLE, -3},
  };
  // Narrowing traces: LONG 70000 to INT keeps the low 16 bits, 70000 - 65536 = 4464; INT -5 to
  // UCHR is 256 - 5 = 251; UCHR 200 to CHR is 200 - 256 = -56.
  for (const Case& c : cases) {
    // The destination is filled with 0xEE so any byte written past the value's width stays
    // visible.
    std::vector<uint8_t> from = Bytes(c.from, c.value), to(16, 0xEE);
    ASSERT_TRUE(ConvertValue(c.from, from.data(), 16, c.to, to.data(), 16)) << c.from << "->" << c.to;
    EXPECT_EQ(Number(c.to, to), c.expected) << c.from << "->" << c.to;
    // FieldTypeWidth gives the index of the first byte after the value, e.g. 2 for INT or 10 for
    // LDOUBLE, which must still be 0xEE.
    EXPECT_EQ(to[FieldTypeWidth(c.to)], 0xEE) << "wrote beyond the value";
  }
  // NaN becomes 0; too small a destination is refused.
  std::vector<uint8_t> nan = Bytes(DOUBLE, std::nanl("")), to(16, 1);
  // The sizes are exactly the widths, 8 for DOUBLE and 4 for LONG; the conversion succeeds and
  // stores 0.
  EXPECT_TRUE(ConvertValue(DOUBLE, nan.data(), 8, LONG, to.data(), 4));
  EXPECT_EQ(Number(LONG, to), 0);
  // A DOUBLE needs 8 bytes and only 4 are offered; in the next call an LDOUBLE source needs 10 and
  // only 8 are given.
  EXPECT_FALSE(ConvertValue(LONG, to.data(), 4, DOUBLE, to.data(), 4));
  EXPECT_FALSE(ConvertValue(LDOUBLE, to.data(), 8, DOUBLE, to.data(), 8));
}

TEST(FieldConvert, NumbersAndTexts) {
  struct Case {
    int type;
    long double value;
    std::string text;
  } to_text[] = {
      {INT, -12, "-12"},     {LONG, 123456, "123456"},  {FLOAT, 1.5L, "1.500000"},
      {DOUBLEM, 250, "250.000000"}, {LDOUBLE, -0.25L, "-0.250000"}, {CHR, 'A', "A"},
      {UCHR, 200, "200"},
  };
  // "%f" gives six decimals, so FLOAT 1.5 reads "1.500000"; CHR writes the character itself and
  // UCHR its decimal value.
  for (const Case& c : to_text) {
    std::vector<uint8_t> from = Bytes(c.type, c.value), to(32, 0xEE);
    ASSERT_TRUE(ConvertValue(c.type, from.data(), 16, STRING, to.data(), 32)) << c.text;
    EXPECT_EQ(Text(to), c.text);
  }
  struct Parse {
    std::string text;
    int type;
    long double expected;
    bool ok;
  } from_text[] = {
      {"123", LONG, 123, true},     {"  -42", INT, -42, true},  {"7.9", LONG, 7, true},
      {"-4.25", DOUBLE, -4.25L, true}, {"0.1", LDOUBLE, 0.1L, true}, {"A", CHR, 'A', true},
      {"", INT, 0, false},          {"abc", DOUBLE, 0, false},  {"300", UCHR, 44, true},
  };
  for (const Parse& c : from_text) {
    // The text plus its pushed terminator is the source, so from_size counts the zero: "123"
    // passes 4 bytes.
    std::vector<uint8_t> from(c.text.begin(), c.text.end()), to(16, 0);
    from.push_back(0);
    // "300" parses to 300 and then narrows into UCHR as 300 - 256 = 44; "7.9" into LONG is
    // truncated to 7.
    EXPECT_EQ(ConvertValue(SNR, from.data(), uint32_t(from.size()), c.type, to.data(), 16), c.ok) << c.text;
    EXPECT_EQ(Number(c.type, to), c.expected) << c.text;
  }
  // A number that does not fit the text is cut, terminated, and reported.
  std::vector<uint8_t> big = Bytes(LONG, 123456), to(4, 0xEE);
  EXPECT_FALSE(ConvertValue(LONG, big.data(), 4, STRING, to.data(), 4));
  EXPECT_EQ(Text(to), "123");
}

TEST(FieldConvert, TextsAreCutTerminatedAndRecoded) {
  struct Case {
    std::string from;
    uint32_t from_size, to_size;
    TextRecode recode;
    std::string expected;
  } cases[] = {
      {"abcdef", 7, 4, TextRecode::kNone, "abc"},
      {"abcdef", 3, 10, TextRecode::kNone, "abc"},  // an unterminated field ends at its size
      {"", 1, 5, TextRecode::kNone, ""},
      {Utf8ToCp866("Привет"), 7, 10, TextRecode::kToAnsi, Utf8ToCp866("Привет")},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> from(c.from.begin(), c.from.end()), to(16, 0xEE);
    // The source is at least from_size bytes long; for {"abcdef", 3, 10} the conversion sees only
    // "abc" with no terminator and must stop at the size.
    from.resize(std::max<size_t>(from.size() + 1, c.from_size), 0);
    // The result is not checked; only the text left in `to` is compared.
    ConvertValue(STRING, from.data(), c.from_size, SNR, to.data(), c.to_size, c.recode);
    std::string got = Text(to);
    // kToAnsi writes CP1251, so it is mapped back to CP866 to compare with the expected CP866
    // text.
    if (c.recode == TextRecode::kToAnsi) got = Cp1251ToCp866(got);
    EXPECT_EQ(got, c.expected);
  }
  // Both directions of the code page modes.
  std::string oem = Utf8ToCp866("Сумма ё"), ansi = Cp866ToCp1251(oem);
  std::vector<uint8_t> to(16, 0);
  // First CP866 to CP1251, then the reverse into the same buffer; each result must equal the other
  // code page's form of the same text.
  ConvertValue(STRING, oem.c_str(), 16, STRING, to.data(), 16, TextRecode::kToAnsi);
  EXPECT_EQ(Text(to), ansi);
  ConvertValue(STRING, ansi.c_str(), 16, STRING, to.data(), 16, TextRecode::kToOem);
  EXPECT_EQ(Text(to), oem);
}

TEST(FieldConvert, DatesAndTimes) {
  struct Case {
    std::string text;
    bool ok;
    int day, month, year;
  } dates[] = {
      {"05.03.2001", true, 5, 3, 2001}, {"5.3.2001", true, 5, 3, 2001},   {" 31.12.1999 ", true, 31, 12, 1999},
      {"010203", true, 1, 2, 1903},     {"29.02.2000", true, 29, 2, 2000}, {"29.02.1900", false, 0, 0, 0},
      {"32.12.1999", true, 32, 12, 1999}, {"34.12.1999", false, 0, 0, 0}, {"31.04.2001", false, 0, 0, 0},
      {"00.00.0000", true, 0, 0, 0},    {"1.13.2001", false, 0, 0, 0},    {"1.1", false, 0, 0, 0},
      {"", false, 0, 0, 0},             {"01.01.2001x", false, 0, 0, 0},
  };
  for (const Case& c : dates) {
    // The appended zero terminates the text and is counted in from_size.
    std::string text = c.text + '\0';
    // Preset to 9s so a failure visibly leaves zeros, the empty date.
    uint8_t d[4] = {9, 9, 9, 9};
    EXPECT_EQ(ConvertValue(STRING, text.data(), uint32_t(text.size()), DATE, d, 4), c.ok) << c.text;
    EXPECT_EQ(d[0], c.day) << c.text;
    EXPECT_EQ(d[1], c.month) << c.text;
    // The year is 16-bit little-endian. "010203" is DDMMYY, giving 03 + 1900 = 1903. "29.02.1900"
    // fails because 1900 is no leap year, while 32.12 passes and 34.12 does not.
    EXPECT_EQ(d[2] | d[3] << 8, c.year) << c.text;
  }
  // 0xD1 + 0x07 * 256 = 209 + 1792 = 2001.
  uint8_t date[4] = {5, 3, 0xD1, 0x07};  // 5 March 2001
  char out[16];
  ASSERT_TRUE(ConvertValue(DATE, date, 4, STRING, out, sizeof out));
  EXPECT_STREQ(out, "05.03.2001");

  // The layout is hundredths, seconds, minutes, hours; the text drops the hundredths.
  uint8_t time[4] = {42, 3, 2, 1};  // 01:02:03.42
  ASSERT_TRUE(ConvertValue(SHTM, time, 4, SNR, out, sizeof out));
  EXPECT_STREQ(out, "01:02:03");
  struct TimeCase {
    std::string text;
    bool ok;
    uint8_t expected[4];
  } times[] = {
      {"13:45:59", true, {0, 59, 45, 13}},
      {"13:45", true, {42, 3, 45, 13}},  // without seconds they stay as they were
      {"24:00:00", false, {0, 0, 0, 0}},
      {"12:60", false, {0, 0, 0, 0}},
      {"1245", false, {0, 0, 0, 0}},
  };
  for (const TimeCase& c : times) {
    // Every case starts from 01:02:03.42. "13:45" keeps seconds 3 and hundredths 42, "13:45:59"
    // sets hundredths to 0, and failures zero all four bytes.
    uint8_t t[4] = {42, 3, 2, 1};
    std::string text = c.text + '\0';
    EXPECT_EQ(ConvertValue(STRING, text.data(), uint32_t(text.size()), TIME, t, 4), c.ok) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(t, t + 4), std::vector<uint8_t>(c.expected, c.expected + 4)) << c.text;
  }
}

TEST(FieldConvert, ExtendedRealsKeepTheirTenBytes) {
  // Eight mantissa bytes, little-endian with the explicit integer bit 0x80 in the last one,
  // followed by the sign and 15-bit exponent 0x3FFF, the bias, meaning 2^0.
  const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};  // 1.0
  EXPECT_EQ(ReadExtended(one), 1.0L);
  uint8_t out[12];
  std::memset(out, 0xEE, sizeof out);
  WriteExtended(out, -2.5L);
  EXPECT_EQ(ReadExtended(out), -2.5L);
  // WriteExtended writes exactly 10 bytes, so the eleventh stays 0xEE.
  EXPECT_EQ(out[10], 0xEE);
  WriteExtended(out, 1.0L);
  // Writing 1.0 must reproduce the hand-built bytes exactly, not merely a value that reads back
  // equal.
  EXPECT_EQ(std::memcmp(out, one, 10), 0);
}

}  // namespace
}  // namespace vel::dict::test
