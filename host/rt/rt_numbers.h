// Numbers for the numeric builtins: `int`, `double`, `doubleL`, `money`,
// `moneyL`, `floor`, `Round`, `Abs`, `Min`, `Max`, `Exp`, `Log`, `Log10`,
// `Sqrt`, `Pow` and `Random`.
//
// These builtins decide by the types of their arguments, so the functions
// take and return Values (lang/value.h). A returned Value may own a string
// block (Min and Max of Texts): the caller frees it. std::nullopt means
// "no result": the builtin sets none, and the call yields Undefined. None
// of them raises an error.
#pragma once

#include <cstdint>
#include <optional>

#include "lang/value.h"

namespace vel::rt {

// int, double, doubleL, moneyL: `v` converted by the conversion table, or 0
// of the target type when there is no conversion.
Value ConvertOrZero(const Value& v, ValueType target);

// money: a MoneyL stays MoneyL and a DoubleL becomes MoneyL; anything else
// is converted to Money (Money 0 when there is no conversion).
Value ToMoney(const Value& v);

// The amount of a value as MoneyL hundredths (for the money-in-words
// builtins); nullopt when it cannot be converted to MoneyL.
std::optional<long double> MoneyLHundredths(const Value& v);

// floor of the stored number: Double and Money in double precision,
// DoubleL and MoneyL in extended precision, the argument's type kept.
// Money and MoneyL hold hundredths, so they floor to whole hundredths
// ($12.34 stays 12.34, -$0.01 stays -0.01, 1.5 hundredths become 1).
// Any other type gives Double 0.
Value FloorOf(const Value& v);

// floor(x × 10^decimals + 0.5) / 10^decimals: halves go up (2.345 → 2.35,
// -2.5 → -2). A negative number of decimals rounds to tens, hundreds …
// A value too large to have fractional digits at that scale is returned as
// it is.
double RoundHalfUp(double x, int32_t decimals);
long double RoundHalfUpL(long double x, int32_t decimals);

// Round(value, decimals): a DoubleL value with Integer decimals rounds in
// extended precision to a DoubleL; otherwise both are converted, to Double
// and Integer, and the result is a Double; nullopt when a conversion fails.
std::optional<Value> RoundOf(const Value& value, const Value& decimals);

// Abs of an Integer (the most negative Integer stays as it is), Money,
// Double, MoneyL or DoubleL, same type; nullopt for any other type.
std::optional<Value> AbsOf(const Value& v);

// Min and Max: the argument with the lower type code is converted to the
// other's type (nullopt when that fails, or when the type has no `<`);
// then Min returns a when a < b, else b; Max returns b when a < b, else a.
std::optional<Value> MinOf(const Value& a, const Value& b);
std::optional<Value> MaxOf(const Value& a, const Value& b);

// Exp, Log, Log10, Sqrt: a DoubleL in extended precision gives a DoubleL;
// anything else is converted to Double and gives a Double; Double 0 when
// there is no conversion. Domain errors follow the C library (NaN, -inf).
enum class MathFunction { Exp, Log, Log10, Sqrt };
Value MathOf(MathFunction f, const Value& x);

// Pow: two DoubleL in extended precision give a DoubleL; otherwise both are
// converted to Double and give a Double; Double 0 when a conversion fails.
Value PowOf(const Value& x, const Value& y);

// The generator behind `Random`: the same seed gives the same numbers.
class RandomGenerator {
 public:
  static constexpr int32_t kDefaultRange = 32767;

  explicit RandomGenerator(uint64_t seed = 1) { Seed(seed); }
  void Seed(uint64_t seed) { state_ = seed; }

  // A number from 0 to n−1; 0 when n is 0 or negative.
  int32_t Next(int32_t n = kDefaultRange);

 private:
  uint64_t state_;
};

}  // namespace vel::rt
