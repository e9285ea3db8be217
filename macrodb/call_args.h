// Arguments and results of the procedures that serve file variables, shared
// by the file kinds of the module.
#pragma once

#include <cstdint>
#include <string>

#include "lang/exec.h"
#include "lang/value.h"
#include "lang/value_ops.h"

namespace vel::macrodb {

inline void ReturnBool(Call& call, bool b) {
  Value v = MakeBool(b);
  ReturnValueCopy(call, &v);
}

inline void ReturnText(Call& call, const std::string& s) {
  Value v = MakeString(s);  // ScopedValue would copy it and leave this one behind
  ReturnValueCopy(call, &v);
  ValueFree(&v);
}

// Argument `n` as a condition; false when it is missing.
inline bool BoolArg(Call& call, int n) {
  Value* a;
  if (!GetParm(call, n, &a) || a->type == ValueType::Undefined) return false;
  ScopedValue v(*a);
  bool b = false;
  ValueTruth(&v.value, &b);
  return b;
}

// Argument `n` as an integer; false (with `out` untouched) when it is missing
// or does not convert.
inline bool IntArg(Call& call, int n, int32_t* out) {
  Value* a;
  if (!GetParm(call, n, &a) || a->type == ValueType::Undefined) return false;
  ScopedValue v(*a);
  if (!ConvertValue(&v.value, ValueType::Integer)) return false;
  *out = v.value.i;
  return true;
}

}  // namespace vel::macrodb
