// Operator tables: the accepted operand pairs of every operator and their
// handlers, and the promotion-based matching of the other pairs.
#include "lang/value_ops.h"

#include <cstdio>

#include "lang/error_seam.h"
#include "lang/value_internal.h"

namespace vel {
namespace {

using T = ValueType;

// ---- Results -------------------------------------------------------------------

// Replaces left (whatever it holds) with a Bool.
inline bool BoolResult(Value* l, bool x) {
  // Any storage an owning left operand holds is freed before its slot is reused as a Bool.
  // Returning true lets each relation handler end with `return BoolResult(...)`.
  if (IsOwningType(l->type)) detail::FreeOwned(l);
  StoreHead(l, T::Bool);
  l->bits = x;
  return true;
}

// Unlike the two-argument StoreExtended used by AddExt and SubExt, this one names the result type,
// so mixed products and quotients can turn the left operand into DoubleL or MoneyL.
inline void ExtResult(Value* l, T type, long double x) { StoreExtended(l, type, x); }

// Sets the type head before the double, for handlers whose result type differs from the left
// operand's. For example, Integer * Money leaves a Money in l.
inline void RealResult(Value* l, T type, double x) {
  StoreHead(l, type);
  l->d = x;
}

// Writes the 32-bit payload. SubDateDate calls StoreHead(l, Integer) before this, because its left
// operand starts as a Date.
inline void IntResult(Value* l, int32_t x) { StorePayload32(l, static_cast<uint32_t>(x)); }

// Keeps the low 32 bits as two's complement. For example, INT32_MAX + 1 = 2147483648 comes back as
// -2147483648.
inline int32_t Wrap(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }

// ---- Arithmetic ------------------------------------------------------------------

bool AddInt(Value* l, Value* r) {
  // The sum is formed in 64 bits, where it is exact, and only then wrapped. MulInt does the same,
  // and a product of two 32-bit values always fits in 64 bits.
  IntResult(l, Wrap(static_cast<int64_t>(l->i) + r->i));
  return true;
}
bool SubInt(Value* l, Value* r) {
  IntResult(l, Wrap(static_cast<int64_t>(l->i) - r->i));
  return true;
}
bool MulInt(Value* l, Value* r) {
  IntResult(l, Wrap(static_cast<int64_t>(l->i) * r->i));
  return true;
}
bool DivInt(Value* l, Value* r) {
  // A zero divisor raises the error with the operator and both operand types, and returns false
  // before l is touched.
  if (r->i == 0) {
    ValueError e;
    e.code = kErrDivisionByZero;
    e.op = kOpDiv;
    e.leftType = static_cast<uint8_t>(l->type);
    e.rightType = static_cast<uint8_t>(r->type);
    RaiseValueError(e);
    return false;
  }
  // INT32_MIN / -1 does not fit; it wraps like the other Integer results.
  IntResult(l, Wrap(static_cast<int64_t>(l->i) / r->i));
  return true;
}

// Same-type reals (Money, Double): the result keeps the left type.
bool AddReal(Value* l, Value* r) {
  // The result is written in place into d, so the left type (Money or Double) carries over
  // unchanged.
  l->d += r->d;
  return true;
}
bool SubReal(Value* l, Value* r) {
  l->d -= r->d;
  return true;
}
bool AddExt(Value* l, Value* r) {
  // Both operands are read as long double, and the result keeps the left type (DoubleL or MoneyL).
  StoreExtended(l, ExtendedOf(*l) + ExtendedOf(*r));
  return true;
}
bool SubExt(Value* l, Value* r) {
  StoreExtended(l, ExtendedOf(*l) - ExtendedOf(*r));
  return true;
}

// MulDouble and DivDouble are also the Money-with-Money handlers, so Money * Money and Money /
// Money yield a Double, not a Money.
bool MulDouble(Value* l, Value* r) {
  RealResult(l, T::Double, l->d * r->d);
  return true;
}
bool DivDouble(Value* l, Value* r) {
  RealResult(l, T::Double, l->d / r->d);
  return true;
}
// The Integer converts to double in the product, and the result becomes a Money.
bool MulIntMoney(Value* l, Value* r) {
  RealResult(l, T::Money, l->i * r->d);
  return true;
}
bool MulMoneyInt(Value* l, Value* r) {
  RealResult(l, T::Money, l->d * r->i);
  return true;
}
// The divisor is read as an Integer and the quotient is taken in floating point. Unlike DivInt, a
// zero divisor raises no error here.
bool DivMoneyInt(Value* l, Value* r) {
  RealResult(l, T::Money, l->d / r->i);
  return true;
}
// Shared by the DoubleL and MoneyL pairs, so MoneyL * MoneyL and MoneyL / MoneyL yield DoubleL.
bool MulExtToDoubleL(Value* l, Value* r) {
  ExtResult(l, T::DoubleL, ExtendedOf(*l) * ExtendedOf(*r));
  return true;
}
bool DivExtToDoubleL(Value* l, Value* r) {
  ExtResult(l, T::DoubleL, ExtendedOf(*l) / ExtendedOf(*r));
  return true;
}
// An Integer times a MoneyL stays MoneyL. Multiplying or dividing by a Double instead yields
// DoubleL (below).
bool MulIntMoneyL(Value* l, Value* r) {
  ExtResult(l, T::MoneyL, l->i * ExtendedOf(*r));
  return true;
}
bool MulMoneyLInt(Value* l, Value* r) {
  ExtResult(l, T::MoneyL, ExtendedOf(*l) * r->i);
  return true;
}
bool DivMoneyLInt(Value* l, Value* r) {
  ExtResult(l, T::MoneyL, ExtendedOf(*l) / r->i);
  return true;
}
bool MulDoubleMoneyL(Value* l, Value* r) {
  ExtResult(l, T::DoubleL, l->d * ExtendedOf(*r));
  return true;
}
bool MulMoneyLDouble(Value* l, Value* r) {
  ExtResult(l, T::DoubleL, ExtendedOf(*l) * r->d);
  return true;
}
bool DivDoubleMoneyL(Value* l, Value* r) {
  ExtResult(l, T::DoubleL, l->d / ExtendedOf(*r));
  return true;
}
bool DivMoneyLDouble(Value* l, Value* r) {
  ExtResult(l, T::DoubleL, ExtendedOf(*l) / r->d);
  return true;
}

// The result is built in a separate Value because a and b view the operands' text, which must stay
// readable until both copies are done. ValueMove then places it in l. The empty checks keep memcpy
// from receiving a possibly null data pointer.
bool Concat(Value* l, Value* r) {
  std::string_view a = StringView(*l), b = StringView(*r);
  Value result;
  char* s = ValueNewString(&result, a.size() + b.size());
  if (!a.empty()) std::memcpy(s, a.data(), a.size());
  if (!b.empty()) std::memcpy(s + a.size(), b.data(), b.size());
  ValueMove(&result, l);
  return true;
}

// A date whose day, month and year are all zero counts as the empty date.
bool IsEmptyDate(DateValue d) { return d.day == 0 && d.month == 0 && d.year == 0; }

// An empty date stays empty under + and -. Otherwise the shift is done on day numbers in 64 bits,
// clamped to the int32 range, and converted back. For example, a date plus 30 gives the date
// thirty day numbers later.
void ShiftDate(Value* l, int64_t days) {
  if (IsEmptyDate(l->date)) return;
  int64_t n = DateToDayNumber(l->date) + days;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  StorePayload32(l, static_cast<uint32_t>(DateKey(DateFromDayNumber(static_cast<int32_t>(n)))));
}

bool AddDateInt(Value* l, Value* r) {
  ShiftDate(l, r->i);
  return true;
}
bool SubDateInt(Value* l, Value* r) {
  // The negation is done in 64 bits, so subtracting INT32_MIN days cannot overflow before
  // ShiftDate clamps.
  ShiftDate(l, -static_cast<int64_t>(r->i));
  return true;
}
bool SubDateDate(Value* l, Value* r) {
  // The difference stays 0 when either date is empty. Otherwise it is the wrapped difference of
  // the two day numbers, stored as an Integer.
  int32_t days = 0;
  if (!IsEmptyDate(l->date) && !IsEmptyDate(r->date))
    days = Wrap(static_cast<int64_t>(DateToDayNumber(l->date)) - DateToDayNumber(r->date));
  StoreHead(l, T::Integer);
  IntResult(l, days);
  return true;
}

bool AddTime(Value* l, Value* r) {
  // Both times are summed as hundredths in 64 bits, and TimeFromHundredths turns the total back
  // into a time. SubTime does the same with the difference.
  StorePayload32(l, static_cast<uint32_t>(TimeKey(
                        TimeFromHundredths(static_cast<int64_t>(TimeToHundredths(l->time)) + TimeToHundredths(r->time)))));
  return true;
}
bool SubTime(Value* l, Value* r) {
  StorePayload32(l, static_cast<uint32_t>(TimeKey(
                        TimeFromHundredths(static_cast<int64_t>(TimeToHundredths(l->time)) - TimeToHundredths(r->time)))));
  return true;
}

// ---- Comparisons -----------------------------------------------------------------

// Three-way comparison of two values of one comparable type.
template <T type>
int Compare(const Value* l, const Value* r);

// Only `<` is needed, so any type with a less-than works. The result is -1, 0 or 1.
template <typename X>
int Cmp3(X a, X b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

template <>
int Compare<T::Integer>(const Value* l, const Value* r) {
  return Cmp3(l->i, r->i);
}
template <>
int Compare<T::String>(const Value* l, const Value* r) {
  return detail::CompareStrings(l, r);
}
template <>
int Compare<T::Date>(const Value* l, const Value* r) {
  return Cmp3(DateKey(l->date), DateKey(r->date));
}
template <>
int Compare<T::Time>(const Value* l, const Value* r) {
  return Cmp3(TimeKey(l->time), TimeKey(r->time));
}
template <>
int Compare<T::DateTime>(const Value* l, const Value* r) {
  // Dates are compared first, and the time decides only when the dates are equal.
  int c = Cmp3(DateKey(l->dt.date), DateKey(r->dt.date));
  return c ? c : Cmp3(TimeKey(l->dt.time), TimeKey(r->dt.time));
}
template <>
int Compare<T::Bool>(const Value* l, const Value* r) {
  return Cmp3(l->b, r->b);
}
// Objects compare by handle identity only: 0 when the same, 1 otherwise. SetRelations registers
// only == and != for them.
template <>
int Compare<T::Object>(const Value* l, const Value* r) {
  return l->obj == r->obj ? 0 : 1;
}

// Reals compare with IEEE semantics (a NaN is unequal to everything), so
// each relation is evaluated directly rather than through Cmp3.
template <T type, int op>
bool Relation(Value* l, Value* r) {
  // Money and MoneyL reuse these Double and DoubleL instantiations through the table copies in
  // BuildTables, so they compare by the stored d or the extended value. With a NaN, only != is
  // true.
  if constexpr (type == T::Double || type == T::DoubleL) {
    using X = std::conditional_t<type == T::Double, double, long double>;
    X a, b;
    if constexpr (type == T::Double) {
      a = l->d;
      b = r->d;
    } else {
      a = ExtendedOf(*l);
      b = ExtendedOf(*r);
    }
    bool x = op == kOpEq ? a == b : op == kOpNe ? a != b : op == kOpLt ? a < b : op == kOpGt ? a > b
             : op == kOpLe ? a <= b : a >= b;
    return BoolResult(l, x);
  } else {
    // Every other type goes through its Compare specialization. Since op is a template argument,
    // the conditional chain folds to a single test.
    int c = Compare<type>(l, r);
    bool x = op == kOpEq ? c == 0 : op == kOpNe ? c != 0 : op == kOpLt ? c < 0 : op == kOpGt ? c > 0
             : op == kOpLe ? c <= 0 : c >= 0;
    return BoolResult(l, x);
  }
}

// Undefined equals Undefined. Undefined against any listed other type is unequal, without
// conversion.
bool UndefinedEqual(Value* l, Value*) { return BoolResult(l, true); }
bool UndefinedNotEqual(Value* l, Value*) { return BoolResult(l, false); }
bool MixedEqual(Value* l, Value*) { return BoolResult(l, false); }
bool MixedNotEqual(Value* l, Value*) { return BoolResult(l, true); }

bool And(Value* l, Value* r) {
  // Both operands are already Bool, since only the Bool pair is in the table. Only the payload is
  // rewritten.
  l->bits = l->b && r->b;
  return true;
}
bool Or(Value* l, Value* r) {
  l->bits = l->b || r->b;
  return true;
}

// ---- Tables ---------------------------------------------------------------------------

constexpr int kSlotAdd = 0, kSlotSub = 1, kSlotMul = 2, kSlotDiv = 3, kSlotEq = 4, kSlotNe = 5, kSlotLt = 6,
              kSlotGt = 7, kSlotLe = 8, kSlotGe = 9, kSlotAnd = 10, kSlotOr = 11;

using Tables = detail::BinaryTables;

template <T type>
constexpr void SetRelations(Tables& t, bool ordered) {
  // Only the diagonal entry of the type is filled. With ordered false, only == and != are set, so
  // Bool < Bool finds no entry and goes to promotion matching.
  constexpr int i = TypeIndex(type);
  t.fn[kSlotEq][i][i] = Relation<type, kOpEq>;
  t.fn[kSlotNe][i][i] = Relation<type, kOpNe>;
  if (!ordered) return;
  t.fn[kSlotLt][i][i] = Relation<type, kOpLt>;
  t.fn[kSlotGt][i][i] = Relation<type, kOpGt>;
  t.fn[kSlotLe][i][i] = Relation<type, kOpLe>;
  t.fn[kSlotGe][i][i] = Relation<type, kOpGe>;
}

constexpr Tables BuildTables() {
  // Built at compile time. Every pair not set below stays null, and null means "try promotion".
  Tables t{};
  auto set = [&t](int slot, T l, T r, BinaryHandler h) { t.fn[slot][TypeIndex(l)][TypeIndex(r)] = h; };

  set(kSlotAdd, T::Integer, T::Integer, AddInt);
  set(kSlotAdd, T::Double, T::Double, AddReal);
  set(kSlotAdd, T::Money, T::Money, AddReal);
  set(kSlotAdd, T::DoubleL, T::DoubleL, AddExt);
  set(kSlotAdd, T::MoneyL, T::MoneyL, AddExt);
  set(kSlotAdd, T::String, T::String, Concat);
  set(kSlotAdd, T::Date, T::Integer, AddDateInt);
  set(kSlotAdd, T::Time, T::Time, AddTime);

  set(kSlotSub, T::Integer, T::Integer, SubInt);
  set(kSlotSub, T::Double, T::Double, SubReal);
  set(kSlotSub, T::Money, T::Money, SubReal);
  set(kSlotSub, T::DoubleL, T::DoubleL, SubExt);
  set(kSlotSub, T::MoneyL, T::MoneyL, SubExt);
  set(kSlotSub, T::Date, T::Integer, SubDateInt);
  set(kSlotSub, T::Date, T::Date, SubDateDate);
  set(kSlotSub, T::Time, T::Time, SubTime);

  set(kSlotMul, T::Integer, T::Integer, MulInt);
  set(kSlotMul, T::Double, T::Double, MulDouble);
  set(kSlotMul, T::Money, T::Money, MulDouble);
  set(kSlotMul, T::Integer, T::Money, MulIntMoney);
  set(kSlotMul, T::Money, T::Integer, MulMoneyInt);
  set(kSlotMul, T::DoubleL, T::DoubleL, MulExtToDoubleL);
  set(kSlotMul, T::MoneyL, T::MoneyL, MulExtToDoubleL);
  set(kSlotMul, T::Integer, T::MoneyL, MulIntMoneyL);
  set(kSlotMul, T::MoneyL, T::Integer, MulMoneyLInt);
  set(kSlotMul, T::Double, T::MoneyL, MulDoubleMoneyL);
  set(kSlotMul, T::MoneyL, T::Double, MulMoneyLDouble);

  set(kSlotDiv, T::Integer, T::Integer, DivInt);
  set(kSlotDiv, T::Double, T::Double, DivDouble);
  set(kSlotDiv, T::Money, T::Money, DivDouble);
  set(kSlotDiv, T::Money, T::Integer, DivMoneyInt);
  set(kSlotDiv, T::DoubleL, T::DoubleL, DivExtToDoubleL);
  set(kSlotDiv, T::MoneyL, T::MoneyL, DivExtToDoubleL);
  set(kSlotDiv, T::MoneyL, T::Integer, DivMoneyLInt);
  set(kSlotDiv, T::Double, T::MoneyL, DivDoubleMoneyL);
  set(kSlotDiv, T::MoneyL, T::Double, DivMoneyLDouble);

  // Equality of Money compares the stored counts like Double.
  SetRelations<T::Integer>(t, true);
  SetRelations<T::Double>(t, true);
  SetRelations<T::String>(t, true);
  SetRelations<T::Date>(t, true);
  SetRelations<T::DoubleL>(t, true);
  SetRelations<T::Time>(t, true);
  SetRelations<T::DateTime>(t, true);
  SetRelations<T::Bool>(t, false);
  SetRelations<T::Object>(t, false);
  // This must follow the SetRelations calls for Double and DoubleL, since it copies their
  // already-filled entries.
  for (int slot : {kSlotEq, kSlotNe, kSlotLt, kSlotGt, kSlotLe, kSlotGe}) {
    t.fn[slot][TypeIndex(T::Money)][TypeIndex(T::Money)] = t.fn[slot][TypeIndex(T::Double)][TypeIndex(T::Double)];
    t.fn[slot][TypeIndex(T::MoneyL)][TypeIndex(T::MoneyL)] =
        t.fn[slot][TypeIndex(T::DoubleL)][TypeIndex(T::DoubleL)];
  }
  set(kSlotEq, T::Undefined, T::Undefined, UndefinedEqual);
  set(kSlotNe, T::Undefined, T::Undefined, UndefinedNotEqual);
  // Lets == and != with Undefined on either side answer directly instead of attempting a
  // conversion.
  for (T other : {T::Integer, T::Double, T::Money, T::Bool, T::Date, T::DoubleL, T::MoneyL, T::Time, T::DateTime,
                  T::Object, T::String}) {
    set(kSlotEq, T::Undefined, other, MixedEqual);
    set(kSlotEq, other, T::Undefined, MixedEqual);
    set(kSlotNe, T::Undefined, other, MixedNotEqual);
    set(kSlotNe, other, T::Undefined, MixedNotEqual);
  }

  set(kSlotAnd, T::Bool, T::Bool, And);
  set(kSlotOr, T::Bool, T::Bool, Or);
  return t;
}

// Maps token codes to table slots. Codes that are not binary operators, kOpNot among them, map to
// -1.
constexpr int8_t BuildSlot(int op) {
  switch (op) {
    case kOpAdd: return kSlotAdd;
    case kOpSub: return kSlotSub;
    case kOpMul: return kSlotMul;
    case kOpDiv: return kSlotDiv;
    case kOpEq: return kSlotEq;
    case kOpNe: return kSlotNe;
    case kOpLt: return kSlotLt;
    case kOpGt: return kSlotGt;
    case kOpLe: return kSlotLe;
    case kOpGe: return kSlotGe;
    case kOpAnd: return kSlotAnd;
    case kOpOr: return kSlotOr;
    default: return -1;
  }
}

// The message text reads "(left op right)" for binary operators and "(op operand)" for unary ones,
// cut to the size of e.text by snprintf.
void RaiseOperatorError(int code, int op, const Value* l, const Value* r) {
  ValueError e;
  e.code = code;
  e.op = op;
  e.leftType = static_cast<uint8_t>(l->type);
  if (r) {
    e.rightType = static_cast<uint8_t>(r->type);
    std::snprintf(e.text, sizeof e.text, "(%s %s %s)", TypeName(l->type), OperatorName(op), TypeName(r->type));
  } else {
    std::snprintf(e.text, sizeof e.text, "(%s %s)", OperatorName(op), TypeName(l->type));
  }
  RaiseValueError(e);
}

}  // namespace

namespace detail {

extern constexpr BinaryTables kBinaryTables = BuildTables();

// A lookup table over token codes 0–63. For example, entry 15 (kOpAdd) is slot 0 and entry 34
// (kOpNot) is -1.
extern constexpr int8_t kBinarySlot[64] = {
#define S(n) BuildSlot(n)
    S(0),  S(1),  S(2),  S(3),  S(4),  S(5),  S(6),  S(7),  S(8),  S(9),  S(10), S(11), S(12),
    S(13), S(14), S(15), S(16), S(17), S(18), S(19), S(20), S(21), S(22), S(23), S(24), S(25),
    S(26), S(27), S(28), S(29), S(30), S(31), S(32), S(33), S(34), S(35), S(36), S(37), S(38),
    S(39), S(40), S(41), S(42), S(43), S(44), S(45), S(46), S(47), S(48), S(49), S(50), S(51),
    S(52), S(53), S(54), S(55), S(56), S(57), S(58), S(59), S(60), S(61), S(62), S(63),
#undef S
};

bool ApplyBinaryMatched(int op, Value* left, Value* right) {
  // Codes outside 0–63 and non-operators raise the same error as unmatched pairs.
  int slot = static_cast<unsigned>(op) < 64 ? kBinarySlot[op] : -1;
  if (slot < 0) {
    RaiseOperatorError(kErrBinaryUndefined, op, left, right);
    return false;
  }
  const auto& table = kBinaryTables.fn[slot];
  if (BinaryHandler h = table[TypeIndex(left->type)][TypeIndex(right->type)]) return h(left, right);
  // Convert the operand with the lower promotion value to the other's type
  // (the left one on a tie) and look again.
  int pl = GetTypeDesc(left->type).promotion;
  int pr = GetTypeDesc(right->type).promotion;
  // Only one conversion is tried. When it fails or the new pair is still missing, the error is
  // raised, and the converted operand keeps its new type.
  bool converted = pl <= pr ? ConvertValue(left, right->type) : ConvertValue(right, left->type);
  if (converted) {
    if (BinaryHandler h = table[TypeIndex(left->type)][TypeIndex(right->type)]) return h(left, right);
  }
  RaiseOperatorError(kErrBinaryUndefined, op, left, right);
  return false;
}

}  // namespace detail

// An exact lookup only: no conversion and no error, so a null result just means the pair must be
// matched.
BinaryHandler FindBinary(int op, ValueType left, ValueType right) {
  int slot = static_cast<unsigned>(op) < 64 ? detail::kBinarySlot[op] : -1;
  if (slot < 0) return nullptr;
  return detail::kBinaryTables.fn[slot][TypeIndex(left)][TypeIndex(right)];
}

const char* OperatorName(int op) {
  switch (op) {
    case kOpAdd: return "+";
    case kOpSub: return "-";
    case kOpMul: return "*";
    case kOpDiv: return "/";
    case kOpEq: return "==";
    case kOpNe: return "!=";
    case kOpLt: return "<";
    case kOpGt: return ">";
    case kOpLe: return "<=";
    case kOpGe: return ">=";
    case kOpAnd: return "&&";
    case kOpOr: return "||";
    default: return "";
  }
}

bool ApplyUnary(int op, Value* v) {
  // Unary minus wraps on Integer like the binary operators, so -INT32_MIN stays INT32_MIN. Money
  // and Double flip their sign in place.
  if (op == kOpSub) {
    switch (v->type) {
      case T::Integer:
        IntResult(v, Wrap(-static_cast<int64_t>(v->i)));
        return true;
      case T::Double:
      case T::Money:
        v->d = -v->d;
        return true;
      case T::DoubleL:
      case T::MoneyL:
        StoreExtended(v, -ExtendedOf(*v));
        return true;
      default:
        break;
    }
  } else if (op == kOpNot) {
    // `not` first converts v in place to Bool. A value that cannot convert falls through to the
    // error.
    if (ConvertValue(v, T::Bool)) {
      v->bits = !v->b;
      return true;
    }
  }
  RaiseOperatorError(kErrUnaryUndefined, op, v, nullptr);
  return false;
}

bool ValueTruth(Value* v, bool* truth) {
  // Bool and Integer answer directly. An Integer is also rewritten in place as the matching Bool,
  // so v leaves as a Bool either way.
  switch (v->type) {
    case T::Bool:
      *truth = v->b != 0;
      return true;
    case T::Integer:
      *truth = v->i != 0;
      StoreHead(v, T::Bool);
      v->bits = *truth;
      return true;
    default:
      break;
  }
  // Every other type is compared with true through ApplyBinary, which may convert v. On success v
  // holds the Bool result of that equality.
  Value t = MakeBool(true);
  if (!ApplyBinary(kOpEq, v, &t)) return false;
  *truth = v->b != 0;
  return true;
}

}  // namespace vel
