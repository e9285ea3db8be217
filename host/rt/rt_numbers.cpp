/*
 * Provides helpers for the numeric builtins: conversion with a zero fallback, floor, half-up
 * rounding, abs, min and max, the math functions, pow and a random generator. An argument that
 * must be converted is first copied into a Held temporary, converted there and freed at scope
 * exit, so the caller's Value is left unchanged. DoubleL (and MoneyL where handled) keep long
 * double precision when passed in directly. Other types go through Double.
 */
#include "host/rt/rt_numbers.h"

#include <cmath>

#include "lang/value_ops.h"

namespace vel::rt {

namespace {

// A value that frees what it holds.
struct Held {
  // The copy is made in the constructor and freed in the destructor; copying is deleted, so each
  // held value is freed once.
  Value v;
  Held() = default;
  explicit Held(const Value& from) { ValueCopy(&from, &v); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { ValueFree(&v); }
};

// ConvertOrZero answers this value of the target type when conversion fails.
Value Zero(ValueType t) {
  Value v;
  ValueInit(&v, t);
  return v;
}

template <typename X>
X Pow10(int32_t n) {
  // Uses square-and-multiply: n = 5 (binary 101) gives p = 10, then 10 × 10⁴ = 10⁵. Callers pass n
  // ≥ 0.
  X p = 1, base = 10;
  for (uint32_t e = static_cast<uint32_t>(n); e != 0; e >>= 1, base *= base) {
    if (e & 1) p *= base;
  }
  return p;
}

template <typename X>
X RoundHalfUpT(X x, int32_t decimals, X whole_limit) {
  // Infinities and NaN are answered unchanged.
  if (!std::isfinite(x)) return x;
  if (decimals >= 0) {
    X p = Pow10<X>(decimals);
    X y = x * p;
    // At or above whole_limit the scaled value holds no fraction, so x is already rounded. For
    // 1.25 to 1 decimal, y = 12.5 and floor(13) / 10 = 1.3. For -1.25, floor(-12) gives -1.2, so
    // halves go towards +∞.
    if (!std::isfinite(y) || std::fabs(y) >= whole_limit) return x;
    return std::floor(y + X(0.5)) / p;
  }
  // Negative decimals round to tens, hundreds and so on. The negation is done in 64 bits so
  // INT32_MIN cannot overflow. For 1250 at -2, q = 100, y = 12.5 and the result is 1300.
  X q = Pow10<X>(-static_cast<int64_t>(decimals) > INT32_MAX ? INT32_MAX : -decimals);
  // A divisor too large to represent rounds everything to 0.
  if (!std::isfinite(q)) return 0;
  X y = x / q;
  if (std::fabs(y) >= whole_limit) return x;
  return std::floor(y + X(0.5)) * q;
}

std::optional<Value> Choose(const Value& a, const Value& b, bool want_max) {
  Held l(a), r(b);
  if (l.v.type != r.v.type) {
    // The operand whose type comes first in ValueType's order is converted to the other's type.
    bool ok = l.v.type < r.v.type ? ConvertValue(&l.v, r.v.type) : ConvertValue(&r.v, l.v.type);
    if (!ok) return std::nullopt;
  }
  BinaryHandler less_than = FindBinary(kOpLt, l.v.type, r.v.type);
  if (!less_than) return std::nullopt;
  // The comparison writes its answer into its first operand, so a third copy keeps l intact for
  // the pick.
  Held test(l.v);
  if (!less_than(&test.v, &r.v) || test.v.type != ValueType::Bool) return std::nullopt;
  bool less = test.v.b != 0;
  // On equal operands, max answers a and min answers b.
  const Value& pick = want_max ? (less ? r.v : l.v) : (less ? l.v : r.v);
  Value out;
  // A copy is made because l and r are freed when the function returns.
  ValueCopy(&pick, &out);
  return out;
}

}  // namespace

Value ConvertOrZero(const Value& v, ValueType target) {
  Held x(v);
  if (!ConvertValue(&x.v, target)) return Zero(target);
  Value out;
  ValueMoveRaw(&x.v, &out);
  return out;
}

Value ToMoney(const Value& v) {
  // The long types become MoneyL and every other type becomes Money; a failed conversion gives
  // zero.
  if (v.type == ValueType::MoneyL || v.type == ValueType::DoubleL) return ConvertOrZero(v, ValueType::MoneyL);
  return ConvertOrZero(v, ValueType::Money);
}

std::optional<long double> MoneyLHundredths(const Value& v) {
  Held x(v);
  if (!ConvertValue(&x.v, ValueType::MoneyL)) return std::nullopt;
  return ExtendedOf(x.v);
}

Value FloorOf(const Value& v) {
  // Any other type, Integer included, gives Double 0.
  switch (v.type) {
    case ValueType::Double:
      return MakeDouble(std::floor(v.d));
    case ValueType::Money:
      return MakeMoney(std::floor(v.d));
    case ValueType::DoubleL:
      return MakeDoubleL(floorl(ExtendedOf(v)));
    case ValueType::MoneyL:
      return MakeMoneyL(floorl(ExtendedOf(v)));
    default:
      return MakeDouble(0);
  }
}

// At or above 2^52 a double has no fraction bits; the long double form uses 2^63 instead.
double RoundHalfUp(double x, int32_t decimals) { return RoundHalfUpT<double>(x, decimals, 0x1p52); }

long double RoundHalfUpL(long double x, int32_t decimals) {
  return RoundHalfUpT<long double>(x, decimals, 0x1p63L);
}

std::optional<Value> RoundOf(const Value& value, const Value& decimals) {
  // Only DoubleL with Integer decimals stays extended; every other pair goes through Double, and a
  // failed conversion answers nullopt.
  if (value.type == ValueType::DoubleL && decimals.type == ValueType::Integer) {
    return MakeDoubleL(RoundHalfUpL(ExtendedOf(value), decimals.i));
  }
  Held x(value), n(decimals);
  if (!ConvertValue(&x.v, ValueType::Double) || !ConvertValue(&n.v, ValueType::Integer)) return std::nullopt;
  return MakeDouble(RoundHalfUp(x.v.d, n.v.i));
}

std::optional<Value> AbsOf(const Value& v) {
  switch (v.type) {
    case ValueType::Integer: {
      // Negating as unsigned avoids signed overflow; INT32_MIN comes back as itself.
      uint32_t u = static_cast<uint32_t>(v.i);
      if (v.i < 0) u = 0u - u;
      return MakeInteger(static_cast<int32_t>(u));
    }
    case ValueType::Money:
    case ValueType::Double: {
      // The copy keeps the Money or Double type.
      Value r = v;
      r.d = std::fabs(v.d);
      return r;
    }
    case ValueType::MoneyL:
    case ValueType::DoubleL: {
      Value r;
      StoreExtended(&r, v.type, fabsl(ExtendedOf(v)));
      return r;
    }
    default:
      return std::nullopt;
  }
}

std::optional<Value> MinOf(const Value& a, const Value& b) { return Choose(a, b, false); }

std::optional<Value> MaxOf(const Value& a, const Value& b) { return Choose(a, b, true); }

Value MathOf(MathFunction f, const Value& x) {
  if (x.type == ValueType::DoubleL) {
    long double a = ExtendedOf(x);
    switch (f) {
      case MathFunction::Exp: return MakeDoubleL(expl(a));
      case MathFunction::Log: return MakeDoubleL(logl(a));
      case MathFunction::Log10: return MakeDoubleL(log10l(a));
      case MathFunction::Sqrt: return MakeDoubleL(sqrtl(a));
    }
  }
  Held d(x);
  // A value that cannot become Double gives 0. Domain errors such as the log of a negative number
  // come back from the library unchecked.
  if (!ConvertValue(&d.v, ValueType::Double)) return MakeDouble(0);
  double a = d.v.d;
  switch (f) {
    case MathFunction::Exp: return MakeDouble(std::exp(a));
    case MathFunction::Log: return MakeDouble(std::log(a));
    case MathFunction::Log10: return MakeDouble(std::log10(a));
    case MathFunction::Sqrt: return MakeDouble(std::sqrt(a));
  }
  return MakeDouble(0);
}

Value PowOf(const Value& x, const Value& y) {
  // Both operands must be DoubleL to stay extended.
  if (x.type == ValueType::DoubleL && y.type == ValueType::DoubleL) {
    return MakeDoubleL(powl(ExtendedOf(x), ExtendedOf(y)));
  }
  Held a(x), b(y);
  if (!ConvertValue(&a.v, ValueType::Double) || !ConvertValue(&b.v, ValueType::Double)) return MakeDouble(0);
  return MakeDouble(std::pow(a.v.d, b.v.d));
}

int32_t RandomGenerator::Next(int32_t n) {
  // A non-positive bound gives 0 and leaves the state unchanged.
  if (n <= 0) return 0;
  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Scaling the high 32 bits by n maps the result to 0 … n-1 without a modulo. For example, a high
  // part of 2^31 with n = 10 gives 5.
  return static_cast<int32_t>(((z >> 32) * static_cast<uint64_t>(n)) >> 32);
}

}  // namespace vel::rt
