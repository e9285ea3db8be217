// The narrow path by which the value layer reports the interpreter errors
// it detects (36, 37: operation not defined; 48: division by zero).
//
// The executor installs a handler that forwards to its RaiseError; that
// handler may unwind (longjmp or an exception) and never return, so the
// value layer raises only at points where it holds no resources. When the
// handler returns, or none is installed, the raising operation returns
// false and leaves its operands valid. With no handler the error is
// recorded so that callers and tests can observe it.
#pragma once

#include <cstdint>

#include "lang/codes.h"

namespace vel {

// The value layer raises kErrUnaryUndefined, kErrBinaryUndefined and
// kErrDivisionByZero of lang/codes.h.

// One raised error with the operands that go with it.
struct ValueError {
  int code = 0;
  int op = 0;             // operator token code
  uint8_t leftType = 0;   // operand type (unary: the operand)
  uint8_t rightType = 0;  // binary only
  // Extra text of the error record: "(%s %s)" for 36 with the operator's
  // name and the operand's type name, "(%s %s %s)" for 37 with left type,
  // operator and right type; empty for 48.
  char text[80] = {};
};

// Receives every raised error; may unwind instead of returning.
using ValueErrorHandler = void (*)(const ValueError& error, void* context);

// Installs the handler (null: record errors instead).
void SetValueErrorHandler(ValueErrorHandler handler, void* context);

// The installed handler and its context (to restore them later).
ValueErrorHandler GetValueErrorHandler(void** context);

// Raises an error: calls the handler, or records the error when there is none.
void RaiseValueError(const ValueError& error);

// The last error recorded while no handler was installed, or null.
const ValueError* LastValueError();

// Forgets the recorded error.
void ClearValueError();

}  // namespace vel
