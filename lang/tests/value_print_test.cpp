/*
 * Table-driven tests of how values print under a width, precision and flag word. Each case builds
 * a fresh value, frees it through Held, prints it with the test Print helper and compares the
 * text. Tests that install the process-wide object, handle, procedure-name or host-format hooks,
 * or change the default precision, restore them before returning so later tests see the defaults.
 * The last test calls FormatField directly on a hand-filled buffer.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lang/tests/value_test_util.h"
#include "lang/value_format.h"
#include "lang/value_hooks.h"

namespace vel {
namespace {

using test::Cp;
using test::Held;
using test::Print;

// One table row: a label used only in failure messages, a factory that builds the value anew for
// each run, and the width, precision (-1 for the default) and flag bits handed to Print.
struct PrintCase {
  const char* what;
  std::function<Value()> make;
  int width;
  int precision;
  uint32_t flags;
  std::string expected;
};

void RunCases(const std::vector<PrintCase>& cases) {
  for (const auto& c : cases) {
    // Held takes the value over and frees it at the end of each iteration, so a String case
    // releases its block before the next case runs.
    Held v(c.make());
    EXPECT_EQ(Print(v.v, c.width, c.precision, c.flags), c.expected)
        << c.what << " width " << c.width << " precision " << c.precision << " flags " << c.flags;
  }
}

Value Int(int32_t x) { return MakeInteger(x); }

// Numbers right-align by default and become width stars when too long. Once the flag word is
// nonzero but has no alignment bit, as with kFmtI | kFmtV, the field left-aligns and an overflow
// stays whole unless kFmtTruncate keeps the leading digits. Centering puts the odd blank on the
// right: 42 in width 5 gets one blank before and two after. Blank zero needs a width, and kFmtHost
// with no hook installed suppresses grouping.
TEST(ValuePrint, Integers) {
  RunCases({
      {"plain", [] { return Int(42); }, 0, -1, 0, "42"},
      {"negative", [] { return Int(-7); }, 0, -1, 0, "-7"},
      {"right by default", [] { return Int(42); }, 5, -1, 0, "   42"},
      {"left", [] { return Int(42); }, 5, -1, kFmtLeft, "42   "},
      {"center", [] { return Int(42); }, 5, -1, kFmtCenter, " 42  "},
      {"explicit right", [] { return Int(42); }, 5, -1, kFmtRight, "   42"},
      {"stars by default", [] { return Int(123456); }, 3, -1, 0, "***"},
      {"truncate", [] { return Int(123456); }, 3, -1, kFmtTruncate, "123"},
      {"overflow left as is", [] { return Int(123456); }, 3, -1, kFmtLeft, "123456"},
      {"grouping", [] { return Int(1234567); }, 0, -1, kFmtGrouping, "1'234'567"},
      {"grouping negative", [] { return Int(-1234567); }, 0, -1, kFmtGrouping, "-1'234'567"},
      {"grouping short", [] { return Int(123); }, 0, -1, kFmtGrouping, "123"},
      {"grouping with width", [] { return Int(1234); }, 7, -1, kFmtGrouping | kFmtRight, "  1'234"},
      {"blank zero", [] { return Int(0); }, 4, -1, kFmtBlankZero, "    "},
      {"blank zero kept only for 0", [] { return Int(5); }, 4, -1, kFmtBlankZero | kFmtRight, "   5"},
      {"blank zero without width", [] { return Int(0); }, 0, -1, kFmtBlankZero, "0"},
      {"blank zero over stars", [] { return Int(0); }, 0, -1, kFmtBlankZero | kFmtStars, "0"},
      {"recorded-only flags", [] { return Int(3); }, 3, -1, kFmtI | kFmtV, "3  "},
      {"host flag without host", [] { return Int(1234); }, 0, -1, kFmtHost | kFmtGrouping, "1234"},
  });
}

// Reals print a fixed count of decimals, four when precision is -1, and never switch to an
// exponent, so 1e20 prints all 21 digits. Grouping runs outward from the point on both sides:
// seven decimals of 1234567.1234567 become 123'456'7. Blank zero applies only when the value
// rounds to zero at the chosen precision, which 0.00001 at precision 5 does not.
TEST(ValuePrint, Reals) {
  RunCases({
      {"default precision 4", [] { return MakeDouble(1.5); }, 0, -1, 0, "1.5000"},
      {"precision", [] { return MakeDouble(1.5); }, 0, 2, 0, "1.50"},
      {"precision 0 rounds", [] { return MakeDouble(2.75); }, 0, 0, 0, "3"},
      {"width", [] { return MakeDouble(2.0 / 3); }, 8, 3, 0, "   0.667"},
      {"stars", [] { return MakeDouble(12345.5); }, 4, 1, 0, "****"},
      {"grouping both sides", [] { return MakeDouble(1234567.1234567); }, 0, 7, kFmtGrouping,
       "1'234'567.123'456'7"},
      {"blank zero tiny", [] { return MakeDouble(0.000000005); }, 6, -1, kFmtBlankZero, "      "},
      {"blank zero negative tiny", [] { return MakeDouble(-0.00000001); }, 3, -1, kFmtBlankZero, "   "},
      {"blank zero cleared", [] { return MakeDouble(0.00001); }, 8, 5, kFmtBlankZero, "0.00001 "},
      {"negative", [] { return MakeDouble(-0.25); }, 0, 2, 0, "-0.25"},
      {"huge", [] { return MakeDouble(1e20); }, 0, 0, 0, "100000000000000000000"},
      {"DoubleL", [] { return MakeDoubleL(1.5L); }, 0, 2, 0, "1.50"},
      {"DoubleL default", [] { return MakeDoubleL(1.0L / 3); }, 0, -1, 0, "0.3333"},
      {"DoubleL exact", [] { return MakeDoubleL(1180591620717411303424.0L); }, 0, 0, 0, "1180591620717411303424"},
  });
}

// Output is capped at 1023 characters. 1e400 at two decimals needs 401 integer digits plus ".00",
// 404 in all, and fits; -1e4000 would need over 4000 and is cut to the cap.
TEST(ValuePrint, RealsBeyondDoubleRange) {
  std::string text = Print(MakeDoubleL(1e400L), 0, 2);
  EXPECT_EQ(text.size(), 404u);
  EXPECT_EQ(text.substr(0, 4), "1000");
  EXPECT_EQ(text.substr(401), ".00");
  EXPECT_EQ(Print(MakeDoubleL(-1e4000L), 0, 0).size(), 1023u);
}

// The default precision is global state, so the test ends by setting it back to 4, which the Reals
// cases expect.
TEST(ValuePrint, DefaultPrecisionIsAdjustable) {
  SetDefaultPrecision(2);
  EXPECT_EQ(Print(MakeDouble(1.0 / 3)), "0.33");
  SetDefaultPrecision(4);
  EXPECT_EQ(Print(MakeDouble(1.0 / 3)), "0.3333");
}

// Money holds hundredths and always prints two decimals whatever the precision (5 gives 0.05).
// Fractional hundredths round half away from zero: 1.5 gives 0.02 and -1.5 gives -0.02. kFmtWords
// spells the whole units as CP866 words, made through Cp, keeps the hundredths as two digits and
// ignores grouping.
TEST(ValuePrint, Money) {
  RunCases({
      {"point before last two", [] { return MakeMoney(1234); }, 0, -1, 0, "12.34"},
      {"below 100", [] { return MakeMoney(5); }, 0, -1, 0, "0.05"},
      {"negative below 100", [] { return MakeMoney(-5); }, 0, -1, 0, "-0.05"},
      {"zero", [] { return MakeMoney(0); }, 0, -1, 0, "0.00"},
      {"precision ignored", [] { return MakeMoney(100); }, 0, 4, 0, "1.00"},
      {"fraction rounds half up", [] { return MakeMoney(1.5); }, 0, -1, 0, "0.02"},
      {"fraction rounds", [] { return MakeMoney(2.4); }, 0, -1, 0, "0.02"},
      {"negative fraction", [] { return MakeMoney(-1.5); }, 0, -1, 0, "-0.02"},
      {"grouping", [] { return MakeMoney(123456789); }, 0, -1, kFmtGrouping, "1'234'567.89"},
      {"right by default", [] { return MakeMoney(1234); }, 8, -1, 0, "   12.34"},
      {"stars by default", [] { return MakeMoney(123456); }, 4, -1, 0, "****"},
      {"blank zero", [] { return MakeMoney(0); }, 5, -1, kFmtBlankZero, "     "},
      {"blank zero cleared", [] { return MakeMoney(1); }, 5, -1, kFmtBlankZero, "0.01 "},
      {"MoneyL", [] { return MakeMoneyL(1234); }, 0, -1, 0, "12.34"},
      {"MoneyL large", [] { return MakeMoneyL(123456789012345678LL); }, 0, -1, 0, "1234567890123456.78"},
      {"words", [] { return MakeMoney(12345); }, 0, -1, kFmtWords,
       Cp("Сто двадцать три рубля 45 копеек")},
      {"words ignore grouping", [] { return MakeMoney(100100); }, 0, -1, kFmtWords | kFmtGrouping,
       Cp("Одна тысяча один рубль 00 копеек")},
      {"words MoneyL", [] { return MakeMoneyL(50); }, 0, -1, kFmtWords, Cp("Ноль рублей 50 копеек")},
      {"words are not starred", [] { return MakeMoney(100); }, 5, -1, kFmtWords, Cp("Один рубль 00 копеек")},
  });
}

TEST(ValuePrint, TextsAndBools) {
  // The lambdas capture twelve by reference; RunCases calls them before it goes out of scope.
  const std::string twelve = "abcdefghijkl";
  // Text left-aligns and is cut to the width by default, unlike numbers; kFmtStars stars it, and
  // kFmtLeft alone leaves it whole. A String with no block prints as empty. Widths count bytes, so
  // six CP866 letters in width 8 get two blanks.
  RunCases({
      {"text", [] { return MakeString("hello"); }, 0, -1, 0, "hello"},
      {"text padded left", [] { return MakeString("hello"); }, 8, -1, 0, "hello   "},
      {"text right", [] { return MakeString("abc"); }, 5, -1, kFmtRight, "  abc"},
      {"text center", [] { return MakeString("ab"); }, 7, -1, kFmtCenter, "  ab   "},
      {"12 chars cut by default", [&] { return MakeString(twelve); }, 10, -1, 0, "abcdefghij"},
      {"12 chars stars", [&] { return MakeString(twelve); }, 10, -1, kFmtStars, "**********"},
      {"12 chars truncate", [&] { return MakeString(twelve); }, 10, -1, kFmtTruncate, "abcdefghij"},
      {"12 chars neither", [&] { return MakeString(twelve); }, 10, -1, kFmtLeft, twelve},
      {"blank zero cleared", [] { return MakeString("x"); }, 3, -1, kFmtBlankZero, "x  "},
      {"no block", [] { Value v; ValueInit(&v, ValueType::String); return v; }, 2, -1, 0, "  "},
      {"true", [] { return MakeBool(true); }, 0, -1, 0, "True"},
      {"false right", [] { return MakeBool(false); }, 7, -1, kFmtRight, "  False"},
      {"bool blank zero cleared", [] { return MakeBool(false); }, 6, -1, kFmtBlankZero, "False "},
      {"cyrillic text", [] { return MakeString(Cp("Привет")); }, 8, -1, kFmtRight, "  " + Cp("Привет")},
  });
}

// ValueToString returns the count it wrote. An 8-byte buffer takes 7 characters plus the NUL.
TEST(ValuePrint, TextIsCutAt1023Characters) {
  Held v(MakeString(std::string(2000, 'x')));
  EXPECT_EQ(Print(v.v), std::string(1023, 'x'));
  EXPECT_EQ(Print(v.v, 5000, -1, kFmtLeft).size(), 1023u);
  char small[8];
  EXPECT_EQ(ValueToString(&v.v, 0, -1, 0, small, sizeof small), 7u);
  EXPECT_STREQ(small, "xxxxxxx");
}

// Dates are day (space-padded), zero-padded month and four-digit year joined by '-', and they
// left-align; the all-zero date prints nothing. A DateTime's time is hundredths, seconds, minutes,
// hours, so {7, 3, 5, 9} prints 09:05:03.07.
TEST(ValuePrint, DatesAndTimes) {
  RunCases({
      {"date", [] { return MakeDate(5, 3, 2024); }, 0, -1, 0, " 5-03-2024"},
      {"date two-digit day", [] { return MakeDate(25, 12, 1999); }, 0, -1, 0, "25-12-1999"},
      {"date stars", [] { return MakeDate(25, 12, 1999); }, 5, -1, 0, "*****"},
      {"date left by default", [] { return MakeDate(25, 12, 1999); }, 12, -1, 0, "25-12-1999  "},
      {"date right", [] { return MakeDate(25, 12, 1999); }, 12, -1, kFmtRight, "  25-12-1999"},
      {"date in words", [] { return MakeDate(5, 3, 2024); }, 0, -1, kFmtWords, Cp(" 5 марта 2024 г.")},
      {"date in words december", [] { return MakeDate(31, 12, 99); }, 0, -1, kFmtWords,
       Cp("31 декабря 0099 г.")},
      {"bad month in words", [] { return MakeDate(1, 13, 2000); }, 0, -1, kFmtWords, Cp(" 1 *** 2000 г.")},
      {"empty date", [] { return MakeDate(0, 0, 0); }, 0, -1, 0, ""},
      {"empty date padded", [] { return MakeDate(0, 0, 0); }, 4, -1, 0, "    "},
      {"date blank zero cleared", [] { return MakeDate(1, 1, 2000); }, 10, -1, kFmtBlankZero, " 1-01-2000"},
      {"time", [] { return MakeTime(9, 5, 3, 7); }, 0, -1, 0, " 9:05:03"},
      {"time right", [] { return MakeTime(9, 5, 3, 7); }, 10, -1, 0, "   9:05:03"},
      {"time stars", [] { return MakeTime(19, 5, 3, 7); }, 4, -1, 0, "****"},
      {"datetime", [] { return MakeDateTime({5, 3, 2024}, {7, 3, 5, 9}); }, 0, -1, 0, " 5-03-2024 (09:05:03.07)"},
      {"datetime time only", [] { return MakeDateTime({0, 0, 0}, {7, 3, 5, 9}); }, 0, -1, 0, " 9:05:03.07"},
      {"datetime empty", [] { return MakeDateTime({0, 0, 0}, {0, 0, 0, 0}); }, 3, -1, 0, "   "},
  });
}

TEST(ValuePrint, UndefinedAndHandles) {
  auto ofType = [](ValueType t) {
    return [t] {
      Value v;
      ValueInit(&v, t);
      return v;
    };
  };
  // Undefined, the Reserved code and the owning Inst types all print Undefined. Without name
  // hooks, a file reference shows two empty names and a procedure reference an empty one.
  RunCases({
      {"undefined", ofType(ValueType::Undefined), 0, -1, 0, "Undefined"},
      {"undefined cut", ofType(ValueType::Undefined), 5, -1, kFmtRight, "Undef"},
      {"undefined stars win", ofType(ValueType::Undefined), 5, -1, kFmtStars, "*****"},
      {"undefined padded", ofType(ValueType::Undefined), 11, -1, kFmtRight, "  Undefined"},
      {"reserved", ofType(ValueType::Reserved), 0, -1, 0, "Undefined"},
      {"owned file", ofType(ValueType::BtFileInst), 0, -1, 0, "Undefined"},
      {"owned record", ofType(ValueType::StrucInst), 0, -1, 0, "Undefined"},
      {"owned array", ofType(ValueType::ArrayInst), 0, -1, 0, "Undefined"},
      {"null object", ofType(ValueType::Object), 0, -1, 0, "NULL object"},
      {"null object cut", ofType(ValueType::Object), 4, -1, 0, "NULL"},
      {"file without names", ofType(ValueType::BtFileRef), 0, -1, 0, "File  ()"},
      {"procedure without name", ofType(ValueType::ProcRef), 0, -1, 0, "Reference to "},
  });
}

struct FakeObject {
  int refs = 1;
  const char* name = "TThing";
};

TEST(ValuePrint, NamesComeFromTheOwningSubsystems) {
  SetObjectHooks(ObjectHooks{
      nullptr, nullptr, [](VelObject* o) { return reinterpret_cast<FakeObject*>(o)->name; }});
  HandleHooks files;
  // The first name is read from the value's pointer and the second is fixed. A file prints both
  // names, an array only the first.
  files.names = [](const Value* v, const char** a, const char** b) {
    *a = static_cast<const char*>(v->ptr);
    *b = "clients.dbt";
  };
  SetHandleHooks(ValueType::BtFileRef, files);
  SetHandleHooks(ValueType::ArrayRef, files);
  SetProcNameHook([](const void* symbol) { return static_cast<const char*>(symbol); });

  FakeObject thing;
  Value obj;
  ValueInit(&obj, ValueType::Object);
  // Object text is cut to the width even with kFmtRight, so width 8 keeps "Object T".
  obj.obj = reinterpret_cast<VelObject*>(&thing);
  EXPECT_EQ(Print(obj), "Object TThing");
  EXPECT_EQ(Print(obj, 8, -1, kFmtRight), "Object T");

  HandleRaw raw{const_cast<char*>("Clients"), 7, 0, 0};
  Value file;
  ValueSet(&file, ValueType::BtFileRef, &raw);
  EXPECT_EQ(Print(file), "File Clients (clients.dbt)");
  Value array;
  ValueSet(&array, ValueType::ArrayRef, &raw);
  EXPECT_EQ(Print(array), "Array Clients");
  Value proc;
  // ProcRef stores the raw pointer, so the name hook gets the literal back as its symbol.
  ValueSet(&proc, ValueType::ProcRef, "Report");
  EXPECT_EQ(Print(proc), "Reference to Report");

  SetObjectHooks(ObjectHooks{});
  SetHandleHooks(ValueType::BtFileRef, HandleHooks{});
  SetHandleHooks(ValueType::ArrayRef, HandleHooks{});
  SetProcNameHook(nullptr);
}

// With kFmtHost the hook rewrites the text in place instead of grouping, and padding follows: 123
// becomes 1-2-3, then "  1-2-3" in width 7. Without kFmtHost the hook is skipped, so calls stays
// 1, and grouping applies.
TEST(ValuePrint, HostFormatReplacesGrouping) {
  struct Seen {
    ValueType type = ValueType::Undefined;
    int calls = 0;
  } seen;
  SetHostFormatHook(
      [](char* text, int* length, ValueType type, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->type = type;
        ++s->calls;
        // A picture "#-#-#" applied to "123".
        if (*length == 3) {
          char out[] = {text[0], '-', text[1], '-', text[2]};
          std::memcpy(text, out, 5);
          *length = 5;
        }
      },
      &seen);
  EXPECT_EQ(Print(MakeInteger(123), 7, -1, kFmtHost | kFmtGrouping | kFmtRight), "  1-2-3");
  EXPECT_EQ(seen.type, ValueType::Integer);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(Print(MakeInteger(1234), 0, -1, kFmtGrouping), "1'234");
  EXPECT_EQ(seen.calls, 1);
  SetHostFormatHook(nullptr, nullptr);
}

// Stars win over truncation when both are set. Grouping touches only a run of digits with an
// optional sign and point, so "x1234y" and "1234 " pass through unchanged.
TEST(ValuePrint, FormatFieldOnItsOwn) {
  struct Case {
    const char* text;
    int width;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {"abc", 0, kFmtRight, "abc"},
      {"abc", 6, kFmtCenter, " abc  "},
      {"abc", 7, kFmtCenter, "  abc  "},
      {"abcdef", 3, kFmtStars | kFmtTruncate, "***"},
      {"abcdef", 3, kFmtTruncate | kFmtBlankZero, "   "},
      {"12345.678901", 0, kFmtGrouping, "12'345.678'901"},
      {"-1.5", 0, kFmtGrouping, "-1.5"},
      {"x1234y", 0, kFmtGrouping, "x1234y"},
      {"1234 ", 0, kFmtGrouping, "1234 "},
  };
  for (const auto& c : cases) {
    TextBuffer buf;
    std::strcpy(buf.text, c.text);
    // FormatField works from length rather than the NUL, and must leave a NUL after its result, as
    // checked below.
    buf.length = static_cast<int>(std::strlen(c.text));
    FormatField(&buf, c.width, c.flags, ValueType::String);
    EXPECT_EQ(std::string(buf.text, buf.length), c.expected) << c.text << " " << c.width << " " << c.flags;
    EXPECT_EQ(buf.text[buf.length], '\0');
  }
}

}  // namespace
}  // namespace vel
