/*
 * Checks the runtime's numeric functions on Value: flooring, half-up rounding, conversions,
 * absolute value, min and max with their type promotion, math functions and the seeded random
 * generator. V owns a string Value made by Str and frees it when it leaves scope, so tests can
 * check the reference counts of string blocks. Num reads any numeric type as a long double, with
 * Money and MoneyL in hundredths. Is compares both the type and the exact value, and has an
 * overload for calls that may give no result.
 */
#include "host/rt/rt_numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace vel::rt {
namespace {

// A Value in tests: frees its string block.
struct V {
  Value v;
  V(const Value& x) : v(x) {}  // takes ownership
  // Copying is deleted so each string block is freed once, by the single V that holds it.
  V(const V&) = delete;
  ~V() { ValueFree(&v); }
};

V Str(const char* s) { return V(MakeString(s)); }

// The number a numeric value holds (Money and MoneyL: hundredths).
long double Num(const Value& v) {
  // Money shares the double field with Double and holds hundredths there. Any non-numeric type
  // gives NaN, which no expected number equals, so Is fails on it.
  switch (v.type) {
    case ValueType::Integer: return v.i;
    case ValueType::Money:
    case ValueType::Double: return v.d;
    case ValueType::MoneyL:
    case ValueType::DoubleL: return ExtendedOf(v);
    default: return NAN;
  }
}

::testing::AssertionResult Is(const Value& v, ValueType type, long double x) {
  if (v.type != type) {
    return ::testing::AssertionFailure() << "type " << TypeName(v.type) << ", want " << TypeName(type);
  }
  // Written as !(==) so that a NaN from Num counts as a mismatch; the values are printed as double
  // for the message only.
  if (!(Num(v) == x)) return ::testing::AssertionFailure() << "value " << static_cast<double>(Num(v)) << ", want " << static_cast<double>(x);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Is(const std::optional<Value>& v, ValueType type, long double x) {
  if (!v) return ::testing::AssertionFailure() << "no result";
  return Is(*v, type, x);
}

// Flooring keeps a numeric type and works on what it stores, so Money drops only fractions of a
// hundredth: 1.5 goes to 1 and -1.5 down to -2. Integer, Bool, a missing value and even a
// numeric-looking text give Double 0.
TEST(RtNumbers, FloorKeepsTheStoredHundredths) {
  struct Case {
    Value in;
    ValueType type;
    long double want;
  } cases[] = {
      {MakeMoney(1234), ValueType::Money, 1234},     // $12.34 stays
      {MakeMoney(-1), ValueType::Money, -1},         // -$0.01 stays
      {MakeMoney(1.5), ValueType::Money, 1},         // a fraction of a hundredth goes
      {MakeMoney(-1.5), ValueType::Money, -2},
      {MakeMoneyL(123456.75L), ValueType::MoneyL, 123456},
      {MakeMoneyL(-0.25L), ValueType::MoneyL, -1},
      {MakeDouble(2.7), ValueType::Double, 2},
      {MakeDouble(-0.5), ValueType::Double, -1},
      {MakeDoubleL(-2.5L), ValueType::DoubleL, -3},
      {MakeInteger(5), ValueType::Double, 0},        // other types: Double 0
      {MakeBool(true), ValueType::Double, 0},
      {Value{}, ValueType::Double, 0},
  };
  for (const auto& c : cases) EXPECT_TRUE(Is(FloorOf(c.in), c.type, c.want)) << TypeName(c.in.type) << " " << static_cast<double>(Num(c.in));
  V s = Str("12.5");
  EXPECT_TRUE(Is(FloorOf(s.v), ValueType::Double, 0));
}

// Halves go toward positive infinity, so -2.5 becomes -2 and -1235 at -1 decimals becomes -1230.
// Negative decimals round to tens or hundreds (149 to 100, 150 to 200). A huge decimal count
// leaves the number as it is, a huge negative count gives 0, and NaN stays NaN.
TEST(RtNumbers, RoundHalfUp) {
  struct Case {
    double x;
    int32_t decimals;
    double want;
  } cases[] = {
      {2.345, 2, 2.35},   {2.5, 0, 3},        {-2.5, 0, -2},       {0.125, 2, 0.13},    {1.45, 1, 1.5},
      {1234.5, -1, 1230}, {1235, -1, 1240},   {-1235, -1, -1230},  {149, -2, 100},      {150, -2, 200},
      {1.005, 2, 1.0},    // the stored binary value lies below the half
      {1e300, 2, 1e300},  {12345.678, 400, 12345.678},  {5, -400, 0},  {7.0, 0, 7.0},
  };
  // EXPECT_EQ compares doubles exactly, so each result must be the very double its literal gives.
  for (const auto& c : cases) EXPECT_EQ(RoundHalfUp(c.x, c.decimals), c.want) << c.x << " " << c.decimals;
  EXPECT_EQ(RoundHalfUpL(2.345L, 2), 2.35L);
  EXPECT_EQ(RoundHalfUpL(-2.5L, 0), -2.0L);
  EXPECT_EQ(RoundHalfUpL(12345.0L, -2), 12300.0L);
  EXPECT_TRUE(std::isnan(RoundHalfUp(NAN, 2)));
}

// Only DoubleL with Integer decimals stays DoubleL; every other accepted pair gives Double.
// Decimals of 0.9 act as 0, since 2.5 becomes 3. Money is rounded in hundredths, so 1234 at -2
// gives 1200. Bool, missing decimals or a Date give no result.
TEST(RtNumbers, RoundOfPicksThePrecisionByType) {
  EXPECT_TRUE(Is(RoundOf(MakeDouble(2.345), MakeInteger(2)), ValueType::Double, 2.35));
  EXPECT_TRUE(Is(RoundOf(MakeDoubleL(2.345L), MakeInteger(2)), ValueType::DoubleL, 2.35L));
  EXPECT_TRUE(Is(RoundOf(MakeDoubleL(2.5L), MakeDouble(0.9)), ValueType::Double, 3));  // decimals not Integer
  EXPECT_TRUE(Is(RoundOf(MakeInteger(1234), MakeInteger(-1)), ValueType::Double, 1230));
  EXPECT_TRUE(Is(RoundOf(MakeMoney(1234), MakeInteger(-2)), ValueType::Double, 1200));  // hundredths
  V s = Str("2.345");
  EXPECT_TRUE(Is(RoundOf(s.v, MakeInteger(1)), ValueType::Double, 2.3));
  EXPECT_FALSE(RoundOf(MakeBool(true), MakeInteger(1)));
  EXPECT_FALSE(RoundOf(MakeDouble(1.5), Value{}));
  EXPECT_FALSE(RoundOf(MakeDate(1, 1, 2000), MakeInteger(0)));
}

// A text is read up to the first character that does not fit a number, so "12.345abc" gives
// Integer 12, Double 12.345 and MoneyL 1234 hundredths. Double to Integer drops the fraction
// toward zero (-2.7 gives -2). A type without a conversion gives 0 of the asked type.
TEST(RtNumbers, Conversions) {
  V text = Str("12.345abc");
  EXPECT_TRUE(Is(ConvertOrZero(text.v, ValueType::Integer), ValueType::Integer, 12));
  EXPECT_TRUE(Is(ConvertOrZero(text.v, ValueType::Double), ValueType::Double, 12.345));
  EXPECT_TRUE(Is(ConvertOrZero(text.v, ValueType::MoneyL), ValueType::MoneyL, 1234));
  EXPECT_TRUE(Is(ConvertOrZero(MakeDouble(-2.7), ValueType::Integer), ValueType::Integer, -2));
  EXPECT_TRUE(Is(ConvertOrZero(MakeBool(true), ValueType::Integer), ValueType::Integer, 0));  // no conversion
  EXPECT_TRUE(Is(ConvertOrZero(Value{}, ValueType::DoubleL), ValueType::DoubleL, 0));
  EXPECT_TRUE(Is(ConvertOrZero(MakeDate(1, 1, 1), ValueType::Integer), ValueType::Integer, 1));

  // ToMoney keeps MoneyL and turns DoubleL into MoneyL; every other type becomes Money. Numbers
  // round half up to whole hundredths (2.5 to 3, -2.5 to -2), while a text is read in whole units
  // (12.345 gives 1234).
  EXPECT_TRUE(Is(ToMoney(MakeMoneyL(5)), ValueType::MoneyL, 5));
  EXPECT_TRUE(Is(ToMoney(MakeDoubleL(2.5L)), ValueType::MoneyL, 3));
  EXPECT_TRUE(Is(ToMoney(MakeDouble(-2.5)), ValueType::Money, -2));
  EXPECT_TRUE(Is(ToMoney(MakeInteger(5)), ValueType::Money, 5));
  EXPECT_TRUE(Is(ToMoney(text.v), ValueType::Money, 1234));
  EXPECT_TRUE(Is(ToMoney(MakeBool(true)), ValueType::Money, 0));

  EXPECT_EQ(MoneyLHundredths(MakeMoney(1234)), 1234.0L);
  EXPECT_EQ(MoneyLHundredths(text.v), 1234.0L);
  EXPECT_EQ(MoneyLHundredths(MakeBool(true)), std::nullopt);
  EXPECT_EQ(text.v.type, ValueType::String);  // arguments are left as they were
}

// The type is kept. INT_MIN has no positive Integer and comes back unchanged. Bool, a missing
// value and any text, even "-5", give no result.
TEST(RtNumbers, Abs) {
  EXPECT_TRUE(Is(AbsOf(MakeInteger(-5)), ValueType::Integer, 5));
  EXPECT_TRUE(Is(AbsOf(MakeInteger(INT_MIN)), ValueType::Integer, INT_MIN));
  EXPECT_TRUE(Is(AbsOf(MakeMoney(-150)), ValueType::Money, 150));
  EXPECT_TRUE(Is(AbsOf(MakeDouble(-0.5)), ValueType::Double, 0.5));
  EXPECT_TRUE(Is(AbsOf(MakeMoneyL(-7)), ValueType::MoneyL, 7));
  EXPECT_TRUE(Is(AbsOf(MakeDoubleL(-7.25L)), ValueType::DoubleL, 7.25L));
  EXPECT_FALSE(AbsOf(MakeBool(true)));
  EXPECT_FALSE(AbsOf(Value{}));
  V s = Str("-5");
  EXPECT_FALSE(AbsOf(s.v));
}

// Both arguments are converted to whichever of their two types has the lower code and are compared
// in that type. When Money meets Double it becomes a Double holding its hundredths (100). When an
// Integer meets Money it becomes that many hundredths (7).
TEST(RtNumbers, MinMaxConvertTheLowerTypeCode) {
  struct Case {
    Value a, b;
    ValueType type;
    long double min, max;
  } cases[] = {
      {MakeInteger(1), MakeDouble(2.5), ValueType::Double, 1, 2.5},   // both Double
      {MakeDouble(2.5), MakeInteger(1), ValueType::Double, 1, 2.5},
      {MakeInteger(3), MakeInteger(2), ValueType::Integer, 2, 3},
      {MakeMoney(100), MakeDouble(2.5), ValueType::Double, 2.5, 100},  // hundredths stay hundredths
      {MakeMoney(100), MakeMoneyL(50), ValueType::MoneyL, 50, 100},
      {MakeInteger(7), MakeMoney(5), ValueType::Money, 5, 7},
      {MakeDoubleL(-1), MakeInteger(0), ValueType::DoubleL, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Is(MinOf(c.a, c.b), c.type, c.min)) << TypeName(c.a.type) << "/" << TypeName(c.b.type);
    EXPECT_TRUE(Is(MaxOf(c.a, c.b), c.type, c.max)) << TypeName(c.a.type) << "/" << TypeName(c.b.type);
  }
  // Dates compare chronologically.
  std::optional<Value> d = MinOf(MakeDate(31, 12, 1999), MakeDate(1, 1, 2000));
  // ASSERT ends the test when there is no result, so d is never dereferenced empty.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->type, ValueType::Date);
  EXPECT_EQ(d->date.year, 1999);
}

// Texts compare as texts, and the result is the chosen argument's own string block.
TEST(RtNumbers, MinMaxOfTexts) {
  V a = Str("b"), b = Str("a");
  {
    // lo and hi live in this inner block so that their references are released before the counts
    // are checked below.
    V lo(*MinOf(a.v, b.v)), hi(*MaxOf(a.v, b.v));
    EXPECT_EQ(StringView(lo.v), "a");
    EXPECT_EQ(StringView(hi.v), "b");
    EXPECT_EQ(StringRefCount(a.v), 2u);  // the result shares the argument's block
  }
  // An Integer meets a Text as a Text.
  V n = Str("10");
  V m(*MinOf(MakeInteger(9), n.v));
  ASSERT_EQ(m.v.type, ValueType::String);
  EXPECT_EQ(StringView(m.v), "10");  // "10" < "9" as texts
  EXPECT_EQ(StringRefCount(a.v), 1u);  // nothing else holds it
  EXPECT_EQ(StringRefCount(n.v), 2u);
}

// In each pair either the common type has no ordering or one side cannot be converted. The count
// check at the end shows that a failed call keeps no reference to the text.
TEST(RtNumbers, MinMaxWithoutAnswerGiveNoResult) {
  V s = Str("x");
  struct Case {
    Value a, b;
  } cases[] = {
      {MakeBool(true), MakeBool(false)},      // no `<` for Bool
      {MakeInteger(1), MakeBool(true)},       // converts to Bool, still no `<`
      {MakeInteger(5), Value{}},              // missing argument
      {Value{}, Value{}},
      {MakeInteger(1), MakeDate(1, 1, 2000)}, // no Date ← Integer
      {MakeDate(1, 1, 2000), s.v},            // the Text has the lower code: no Date ← String
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(MinOf(cases[i].a, cases[i].b)) << i;
    EXPECT_FALSE(MaxOf(cases[i].a, cases[i].b)) << i;
  }
  EXPECT_EQ(StringRefCount(s.v), 1u);
}

// Integer, Money, Bool and text inputs give Double, and DoubleL keeps DoubleL. Money is used in
// hundredths (the square root of 400 is 20), Bool gives 0 and a text is parsed.
TEST(RtNumbers, MathFunctions) {
  EXPECT_TRUE(Is(MathOf(MathFunction::Sqrt, MakeInteger(16)), ValueType::Double, 4));
  EXPECT_TRUE(Is(MathOf(MathFunction::Sqrt, MakeDoubleL(2.25L)), ValueType::DoubleL, 1.5L));
  EXPECT_TRUE(Is(MathOf(MathFunction::Exp, MakeDouble(0)), ValueType::Double, 1));
  EXPECT_TRUE(Is(MathOf(MathFunction::Log, MakeDouble(1)), ValueType::Double, 0));
  EXPECT_TRUE(Is(MathOf(MathFunction::Log10, MakeInteger(1000)), ValueType::Double, 3));
  EXPECT_TRUE(Is(MathOf(MathFunction::Log10, MakeDoubleL(100)), ValueType::DoubleL, 2));
  EXPECT_TRUE(Is(MathOf(MathFunction::Sqrt, MakeMoney(400)), ValueType::Double, 20));  // hundredths
  EXPECT_TRUE(Is(MathOf(MathFunction::Sqrt, MakeBool(true)), ValueType::Double, 0));
  V s = Str("9");
  EXPECT_TRUE(Is(MathOf(MathFunction::Sqrt, s.v), ValueType::Double, 3));
  // MathOf answers a Value, not an optional, so the NaN of a negative square root is read straight
  // from d.
  EXPECT_TRUE(std::isnan(MathOf(MathFunction::Sqrt, MakeDouble(-1)).d));

  // The result is DoubleL only when both sides are DoubleL; a Bool or missing operand gives Double
  // 0.
  EXPECT_TRUE(Is(PowOf(MakeInteger(2), MakeInteger(10)), ValueType::Double, 1024));
  EXPECT_TRUE(Is(PowOf(MakeDoubleL(2), MakeDoubleL(3)), ValueType::DoubleL, 8));
  EXPECT_TRUE(Is(PowOf(MakeDoubleL(2), MakeInteger(3)), ValueType::Double, 8));  // not both DoubleL
  EXPECT_TRUE(Is(PowOf(MakeDouble(9), MakeDouble(0.5)), ValueType::Double, 3));
  EXPECT_TRUE(Is(PowOf(MakeBool(true), MakeInteger(1)), ValueType::Double, 0));
  EXPECT_TRUE(Is(PowOf(MakeInteger(2), Value{}), ValueType::Double, 0));
}

// Equal seeds give equal sequences, seed 43 must differ from 42 at least once in 100 draws, and
// Seed puts two generators back in step.
TEST(RtNumbers, RandomIsDeterministicUnderASeed) {
  RandomGenerator a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    int32_t x = a.Next(1000);
    EXPECT_EQ(x, b.Next(1000));
    differs |= x != c.Next(1000);
  }
  EXPECT_TRUE(differs);
  a.Seed(7);
  b.Seed(7);
  EXPECT_EQ(a.Next(), b.Next());
}

// Next(n) with n of 1 or less gives 0. Next() spans 0 to 32766, and both ends must appear in
// 200000 draws. Next(6) must hit each face within 600 of 10000 in 60000 draws, and Next(INT32_MAX)
// stays below its bound.
TEST(RtNumbers, RandomRanges) {
  RandomGenerator g(1);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(g.Next(0), 0);
    EXPECT_EQ(g.Next(1), 0);
    EXPECT_EQ(g.Next(-5), 0);
  }
  int32_t lo = INT32_MAX, hi = -1;
  for (int i = 0; i < 200000; ++i) {
    int32_t x = g.Next();
    ASSERT_GE(x, 0);
    ASSERT_LE(x, 32766);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 32766);
  int counts[6] = {};
  for (int i = 0; i < 60000; ++i) ++counts[g.Next(6)];
  for (int n : counts) EXPECT_NEAR(n, 10000, 600);
  EXPECT_LT(g.Next(INT32_MAX), INT32_MAX);
}

}  // namespace
}  // namespace vel::rt
