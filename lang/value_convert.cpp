// The implicit conversion table: (target ← source) entries and their rules.
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "lang/value.h"
#include "lang/value_format.h"
#include "lang/value_internal.h"

namespace vel {
namespace detail {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Length of the run of decimal digits at p.
size_t Digits(const char* p, const char* end) {
  // Returns 0 when p is already at end or points at a non-digit, so callers can test for the
  // absence of a run by checking for zero.
  const char* q = p;
  while (q < end && *q >= '0' && *q <= '9') ++q;
  return static_cast<size_t>(q - p);
}

}  // namespace

// Built once, on the first call, as a function-local static and then shared by every parse, so the
// process's current locale, such as a comma decimal separator, never changes how numbers are read.
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Decimal prefix of a text, as strtod would read it in the "C" locale but
// without hexadecimal forms, infinities or NaNs. 0 when there is none.
template <typename T>
T ParseDecimal(std::string_view text) {
  // Trace for " -12.5e3x": the blank is skipped and the sign is noted, then whole=2, fraction=1
  // and exponent digits=1, so the prefix is "12.5e3"; that reads as 12500 and the result is
  // -12500.
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && IsBlank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* start = p;
  size_t whole = Digits(p, end);
  p += whole;
  size_t fraction = 0;
  if (p < end && *p == '.') {
    fraction = Digits(p + 1, end);
    // The point is consumed only when there is a digit on at least one side, so "5." keeps its
    // point while a lone "." leaves p unmoved.
    if (whole + fraction > 0) p += 1 + fraction;
  }
  // Without any digit the result is 0, even if a sign was read, so "-" and "-.e5" both give 0.
  if (whole + fraction == 0) return 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    size_t exp = Digits(q, end);
    // An exponent is taken only with at least one digit after it, so "3e+" and "3ex" both read as
    // 3.
    if (exp > 0) p = q + exp;
  }
  // The prefix is plain decimal now; the "C" locale reads it with the
  // usual overflow (infinity) and underflow (zero) results.
  std::string prefix(start, p);
  T value;
  if constexpr (std::is_same_v<T, double>)
    value = strtod_l(prefix.c_str(), nullptr, CLocale());
  else
    value = strtold_l(prefix.c_str(), nullptr, CLocale());
  // The sign is applied after parsing because the prefix starts after it.
  return negative ? -value : value;
}

// Explicit instantiations: other files can use only the double and long double forms.
template double ParseDecimal<double>(std::string_view);
template long double ParseDecimal<long double>(std::string_view);

int32_t ParseInteger(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && IsBlank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Capping at INT32_MAX+1 keeps the int64 sum from overflowing however many digits follow; that
    // cap equals -INT32_MIN, so "-2147483648" gives INT32_MIN, while "2147483648" or more clamps
    // to INT32_MAX.
    if (n > static_cast<int64_t>(INT32_MAX) + 1) {
      n = static_cast<int64_t>(INT32_MAX) + 1;
    }
  }
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  // Reading stops at the first non-digit, so "12.9" gives 12, "1e5" gives 1 and a text with no
  // digits gives 0.
  return static_cast<int32_t>(n);
}

// Returns a count of hundredths: "12.345" gives the digits "1234", so 1234 (the third decimal is
// cut, not rounded); "7" gives "700"; ".5" gives "050", so 50; an empty text gives "00", so 0. No
// exponent is read.
long double ParseMoney(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && IsBlank(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // The whole digits and at most two fraction digits, zero-filled: the
  // count of hundredths.
  size_t whole = Digits(p, end);
  std::string digits(p, whole);
  p += whole;
  size_t fraction = 0;
  if (p < end && *p == '.') fraction = Digits(p + 1, end);
  // p still points at the '.', so p[1 + i] is the i-th fraction digit; it is read only while i <
  // fraction, which keeps the reads inside the text.
  for (size_t i = 0; i < 2; ++i) digits.push_back(i < fraction ? p[1 + i] : '0');
  long double value = strtold_l(digits.c_str(), nullptr, CLocale());
  return negative ? -value : value;
}

}  // namespace detail

namespace {

using detail::ParseDecimal;

// Reals closer to zero than this convert to false.
constexpr double kBoolEpsilon = 1e-8;

// x86 turns an out-of-range or NaN conversion into INT32_MIN; keep that
// result without relying on undefined behaviour.
template <typename T>
int32_t TruncateToInt(T x) {
  // NaN fails both comparisons and gives INT32_MIN. The bounds are widened by one, so truncation
  // toward zero still fits: 2147483647.9 gives INT32_MAX and -2147483648.7 gives INT32_MIN.
  if (!(x > static_cast<T>(INT32_MIN) - 1 && x < static_cast<T>(INT32_MAX) + 1)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Changes only the type tag and keeps ext, leaving the payload in place; it suits only pairs that
// store their number in the same field and form.
void Become(Value* v, ValueType type) { StoreHead(v, type, v->ext); }

void SetD(Value* v, ValueType type, double x) {
  StoreHead(v, type);
  v->d = x;
}

void SetL(Value* v, ValueType type, long double x) { StoreExtended(v, type, x); }

void SetI(Value* v, int32_t x) {
  StoreHead(v, ValueType::Integer);
  StorePayload32(v, static_cast<uint32_t>(x));
}

void SetB(Value* v, bool x) {
  StoreHead(v, ValueType::Bool);
  v->bits = x;
}

template <typename T>
bool NonZero(T x) {
  // True when |x| >= 1e-8; NaN fails both tests and gives false.
  return x >= static_cast<T>(kBoolEpsilon) || x <= static_cast<T>(-kBoolEpsilon);
}

// Integer sources.
void IntToDouble(Value* v) { SetD(v, ValueType::Double, v->i); }
void IntToDoubleL(Value* v) { SetL(v, ValueType::DoubleL, v->i); }
// The integer becomes the count of hundredths unchanged, so 5 becomes a Money that prints as 0.05.
void IntToMoney(Value* v) { SetD(v, ValueType::Money, v->i); }
void IntToMoneyL(Value* v) { SetL(v, ValueType::MoneyL, v->i); }
void IntToBool(Value* v) { SetB(v, v->i != 0); }

// Money and the reals among themselves: hundredths stay hundredths.
void MoneyToDouble(Value* v) { Become(v, ValueType::Double); }
// Narrowing from long double to double can drop low digits of a large count.
void MoneyLToDouble(Value* v) { SetD(v, ValueType::Double, static_cast<double>(ExtendedOf(*v))); }
void MoneyLToDoubleL(Value* v) { Become(v, ValueType::DoubleL); }
void MoneyToDoubleL(Value* v) { SetL(v, ValueType::DoubleL, v->d); }
void MoneyToMoneyL(Value* v) { SetL(v, ValueType::MoneyL, v->d); }
void DoubleToDoubleL(Value* v) { SetL(v, ValueType::DoubleL, v->d); }
void DoubleLToDouble(Value* v) { SetD(v, ValueType::Double, static_cast<double>(ExtendedOf(*v))); }

// Shared by Money and Double because both keep their number in d.
void RealToBool(Value* v) { SetB(v, NonZero(v->d)); }
void ExtToBool(Value* v) { SetB(v, NonZero(ExtendedOf(*v))); }

void DoubleToInt(Value* v) { SetI(v, TruncateToInt(v->d)); }
void DoubleLToInt(Value* v) { SetI(v, TruncateToInt(ExtendedOf(*v))); }

// Rounding to a whole count of hundredths: floor(x + 0.5).
void DoubleToMoney(Value* v) { SetD(v, ValueType::Money, std::floor(v->d + 0.5)); }
void DoubleLToMoney(Value* v) {
  SetD(v, ValueType::Money, static_cast<double>(std::floor(ExtendedOf(*v) + 0.5L)));
}
// The value is widened before 0.5 is added, so the sum is done in long double. Example: 12.5 gives
// floor(13.0) = 13, and -12.5 gives floor(-12.0) = -12, so halves round upward.
void DoubleToMoneyL(Value* v) { SetL(v, ValueType::MoneyL, std::floor(static_cast<long double>(v->d) + 0.5L)); }
void DoubleLToMoneyL(Value* v) { SetL(v, ValueType::MoneyL, std::floor(ExtendedOf(*v) + 0.5L)); }

// String sources release their block.
void ReleaseText(Value* v) { ValueFree(v); }

void StringToDouble(Value* v) {
  // The text is parsed before ReleaseText, because the view points into the block that ValueFree
  // releases.
  double x = ParseDecimal<double>(StringView(*v));
  ReleaseText(v);
  SetD(v, ValueType::Double, x);
}

void StringToDoubleL(Value* v) {
  long double x = ParseDecimal<long double>(StringView(*v));
  ReleaseText(v);
  SetL(v, ValueType::DoubleL, x);
}

void StringToInt(Value* v) {
  int32_t x = detail::ParseInteger(StringView(*v));
  ReleaseText(v);
  SetI(v, x);
}

void StringToMoney(Value* v) {
  long double x = detail::ParseMoney(StringView(*v));
  ReleaseText(v);
  SetD(v, ValueType::Money, static_cast<double>(x));
}

void StringToMoneyL(Value* v) {
  long double x = detail::ParseMoney(StringView(*v));
  ReleaseText(v);
  SetL(v, ValueType::MoneyL, x);
}

void StringToBool(Value* v) {
  // Any non-empty string is true, including "0" and " ".
  bool x = StringLength(*v) > 0;
  ReleaseText(v);
  SetB(v, x);
}

void TimeToInt(Value* v) { SetI(v, TimeToHundredths(v->time)); }
void DateToInt(Value* v) { SetI(v, DateToDayNumber(v->date)); }

// Every Object becomes true, even one whose obj pointer is null; its reference is freed first.
void ObjectToBool(Value* v) {
  ValueFree(v);
  SetB(v, true);
}

// Undefined has nothing to free and always becomes false.
void UndefinedToBool(Value* v) { SetB(v, false); }

// String ← the print text with width 0, default precision, no flags.
void ToString(Value* v) {
  TextBuffer buf;
  // Printing must come before ValueFree because it reads v. Width 0 skips all padding, and a
  // negative precision in the default FormatSpec makes reals use the default precision (4 unless
  // changed).
  ValuePrint(v, FormatSpec{}, &buf);
  ValueFree(v);
  ValueSetString(v, std::string_view(buf.text, buf.length));
}

using Converter = void (*)(Value* v);

struct ConversionTable {
  // A null entry means the pair has no implicit conversion.
  Converter fn[kTypeCount][kTypeCount];  // [target][source]
};

constexpr ConversionTable BuildConversions() {
  // Value-initialised, so every pair that is not set stays null.
  ConversionTable t{};
  auto set = [&t](ValueType target, ValueType source, Converter c) {
    t.fn[TypeIndex(target)][TypeIndex(source)] = c;
  };
  using T = ValueType;
  set(T::Double, T::Integer, IntToDouble);
  set(T::DoubleL, T::Integer, IntToDoubleL);
  set(T::Money, T::Integer, IntToMoney);
  set(T::MoneyL, T::Integer, IntToMoneyL);
  set(T::Bool, T::Integer, IntToBool);
  set(T::Double, T::Money, MoneyToDouble);
  set(T::Double, T::MoneyL, MoneyLToDouble);
  set(T::DoubleL, T::MoneyL, MoneyLToDoubleL);
  set(T::DoubleL, T::Money, MoneyToDoubleL);
  set(T::MoneyL, T::Money, MoneyToMoneyL);
  set(T::Bool, T::Money, RealToBool);
  set(T::Bool, T::Double, RealToBool);
  set(T::Bool, T::MoneyL, ExtToBool);
  set(T::Bool, T::DoubleL, ExtToBool);
  set(T::Integer, T::Double, DoubleToInt);
  set(T::Integer, T::DoubleL, DoubleLToInt);
  set(T::Money, T::Double, DoubleToMoney);
  set(T::Money, T::DoubleL, DoubleLToMoney);
  set(T::MoneyL, T::Double, DoubleToMoneyL);
  set(T::MoneyL, T::DoubleL, DoubleLToMoneyL);
  set(T::DoubleL, T::Double, DoubleToDoubleL);
  set(T::Double, T::DoubleL, DoubleLToDouble);
  set(T::Double, T::String, StringToDouble);
  set(T::DoubleL, T::String, StringToDoubleL);
  set(T::Integer, T::String, StringToInt);
  set(T::Money, T::String, StringToMoney);
  set(T::MoneyL, T::String, StringToMoneyL);
  set(T::Bool, T::String, StringToBool);
  set(T::Integer, T::Time, TimeToInt);
  set(T::Integer, T::Date, DateToInt);
  set(T::Bool, T::Object, ObjectToBool);
  set(T::Bool, T::Undefined, UndefinedToBool);
  // Bool and String are not in this list, so converting a Bool to String finds no entry and fails;
  // String to String is handled by the same-type check in ConvertValue.
  for (T source : {T::Integer, T::Money, T::Double, T::MoneyL, T::DoubleL, T::Object, T::Undefined, T::Date,
                   T::Time, T::DateTime})
    set(T::String, source, ToString);
  return t;
}

// The table is filled at compile time, so lookups need no start-up step.
constexpr ConversionTable kConversions = BuildConversions();

}  // namespace

bool ConvertValue(Value* v, ValueType target) {
  // The same type succeeds without touching v. With no converter, false is returned and v is left
  // as it was; otherwise the converter rewrites v in place and may free its block.
  if (v->type == target) return true;
  Converter c = kConversions.fn[TypeIndex(target)][TypeIndex(v->type)];
  if (!c) return false;
  c(v);
  return true;
}

bool CanConvert(ValueType source, ValueType target) {
  // The same test as ConvertValue, made without changing any value.
  return source == target || kConversions.fn[TypeIndex(target)][TypeIndex(source)] != nullptr;
}

}  // namespace vel
