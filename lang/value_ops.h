// Arithmetic, comparison and logical operators on values.
//
// Each binary operator has a table of accepted (left type, right type)
// pairs. A pair that is not in the table is matched by converting the
// operand with the lower promotion value (the left one on a tie) to the
// other's type and looking again; if that fails, error 37 is raised.
// The result always replaces the left operand; the right operand may have
// been converted in place and is left for the caller to free.
//
// The tables are filled at compile time; ApplyBinary handles Integer,
// Money and Double pairs inline and is one indexed load and an indirect
// call for every other exact pair.
#pragma once

#include "lang/value.h"

namespace vel {

// Operator codes: the lexer's token codes of the operators.
enum OperatorCode : int {
  kOpAdd = 15,
  kOpSub = 16,  // also unary minus
  kOpMul = 19,
  kOpDiv = 20,
  kOpEq = 23,
  kOpNe = 24,
  kOpLt = 27,
  kOpGt = 28,
  kOpLe = 29,
  kOpGe = 30,
  kOpAnd = 31,
  kOpOr = 32,
  kOpNot = 34,
};

// Handler of one accepted pair: computes into left; false when it raised
// an error (left keeps its value then).
using BinaryHandler = bool (*)(Value* left, Value* right);

// The handler of an exact pair, or null when the pair is not in the table.
BinaryHandler FindBinary(int op, ValueType left, ValueType right);

// Display name of an operator in messages ("+", "==", "&&" …; "" for others).
const char* OperatorName(int op);

namespace detail {
constexpr int kBinaryOpCount = 12;
// Handlers of the exact pairs, [operator slot][left type][right type].
struct BinaryTables {
  BinaryHandler fn[kBinaryOpCount][kTypeCount][kTypeCount];
};
extern const BinaryTables kBinaryTables;
// Operator slot of a token code below 64, -1 for non-operators.
extern const int8_t kBinarySlot[64];
bool ApplyBinaryMatched(int op, Value* left, Value* right);
}  // namespace detail

namespace detail {
// Integer with Integer, the commonest pair, without the table: when op is
// a constant at the call site this folds to a few instructions. Returns
// false for operators it leaves to the table (division, logic).
inline bool ApplyIntegerPair(int op, Value* left, const Value* right) {
  const int64_t a = left->i, b = right->i;
  auto wrap = [](int64_t x) { return static_cast<uint64_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); };
  auto truth = [left](bool x) {
    StoreHead(left, ValueType::Bool);
    left->bits = x;
  };
  switch (op) {
    case kOpAdd: left->bits = wrap(a + b); return true;
    case kOpSub: left->bits = wrap(a - b); return true;
    case kOpMul: left->bits = wrap(a * b); return true;
    case kOpEq: truth(a == b); return true;
    case kOpNe: truth(a != b); return true;
    case kOpLt: truth(a < b); return true;
    case kOpGt: truth(a > b); return true;
    case kOpLe: truth(a <= b); return true;
    case kOpGe: truth(a >= b); return true;
    default: return false;
  }
}

// Money with Money or Double with Double: sums, differences and comparisons
// (products and quotients change the type and go through the table).
inline bool ApplyRealPair(int op, Value* left, const Value* right) {
  const double a = left->d, b = right->d;
  auto truth = [left](bool x) {
    StoreHead(left, ValueType::Bool);
    left->bits = x;
  };
  switch (op) {
    case kOpAdd: left->d = a + b; return true;
    case kOpSub: left->d = a - b; return true;
    case kOpEq: truth(a == b); return true;
    case kOpNe: truth(a != b); return true;
    case kOpLt: truth(a < b); return true;
    case kOpGt: truth(a > b); return true;
    case kOpLe: truth(a <= b); return true;
    case kOpGe: truth(a >= b); return true;
    default: return false;
  }
}
}  // namespace detail

// Applies a binary operator; the result replaces left. Returns false when
// an error was raised (and the handler returned).
inline bool ApplyBinary(int op, Value* left, Value* right) {
  const ValueType type = left->type;
  if (type == right->type) {
    if (type == ValueType::Integer) {
      if (detail::ApplyIntegerPair(op, left, right)) return true;
    } else if (type == ValueType::Money || type == ValueType::Double) {
      if (detail::ApplyRealPair(op, left, right)) return true;
    }
  }
  if (static_cast<unsigned>(op) < 64) {
    int slot = detail::kBinarySlot[op];
    if (slot >= 0) {
      BinaryHandler h = detail::kBinaryTables.fn[slot][TypeIndex(left->type)][TypeIndex(right->type)];
      if (h) return h(left, right);
    }
  }
  return detail::ApplyBinaryMatched(op, left, right);
}

// Applies unary `-` or `not` in place; false when error 36 was raised.
bool ApplyUnary(int op, Value* v);

// Truth of a condition: v is compared with true through the `==` table
// (converted in place to Bool on the way). False when error 37 was raised.
bool ValueTruth(Value* v, bool* truth);

}  // namespace vel
