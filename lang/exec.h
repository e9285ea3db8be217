// The builtin interface: how native handlers of builtins and object methods
// read their arguments, set their results, write back into the caller's
// variables and raise errors. Every call runs inside a frame the executor
// built, so these functions work on the innermost call of the current
// interpreter.
#pragma once

#include <cstdint>
#include <string>

#include "lang/value.h"

namespace vel {

namespace lang {
struct ModuleSymbol;
}

// A copy of a value that is freed when the scope ends, also when a run-time
// error unwinds through the scope.
struct ScopedValue {
  Value value;
  ScopedValue() = default;
  explicit ScopedValue(const Value& from) { ValueCopy(&from, &value); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;
  ~ScopedValue() { ValueFree(&value); }
};

// Output channel of a run (host code 8): write returns -1 on failure.
struct OutputChannel {
  void* handle = nullptr;
  int (*write)(void* handle, const char* text) = nullptr;
};

// Number of arguments of the current call (missing declared parameters and
// `this` included).
int ParmCount();

// Argument n (from 0) of the current call: true and *value pointing at it on
// the stack (it may be converted or moved from), or false and *value
// pointing at a cleared Undefined.
bool GetParm(int n, Value** value);

// The format written at the call site for argument n (default when none).
FormatSpec ParmFormat(int n);

// Whether the call site wrote any format for its arguments.
bool ParmHasFormats();

// Sets the result from raw host data (ValueSet rules; an Object gains its
// own reference, the caller keeps its one).
void ReturnValue(ValueType type, const void* raw);

// Sets the result to a copy of v.
void ReturnValueCopy(const Value* v);

// Assigns to the caller's variable passed as argument n (all assignment
// rules apply); false when argument n is not a plain name of macro code.
bool SetParm(int n, ValueType type, const void* raw);
bool SetParmValue(int n, const Value* v);

// Raises an interpreter error with an optional extra text; does not return
// for the kinds that abort.
void RaiseError(int code, const char* text = nullptr);

// Raises an error whose extra text is formatted printf-style.
void RaiseErrorF(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Raises an error of kind X: the text with " (ercode %d)".
void RaiseErrorCode(int code, const char* text, int number);

// Registers a builtin in the module being set up (the standard library at
// start, the host's module on code 11); `reserved` must be 0.
void AddBuiltin(ValueType result, const char* name, void (*handler)(), int reserved = 0);

// Registers a named constant in the module being set up.
void AddConstant(const char* name, const Value& value);

// Writes text through the run's output function.
void OutputText(const char* text);

// Writes one line (CR LF added) and counts it; the column output takes it
// when a column is selected.
void OutputLine(const char* text);

// Selects column n of the column output (creating it): lines of output
// templates are collected there until the columns are flushed.
void SelectOutputColumn(int n);

// Writes the collected columns side by side (each as wide as its longest
// line), then discards them and selects none.
void FlushOutputColumns();

// Discards the collected columns without writing them.
void ClearOutputColumns();

// Switches the run's output through the host (code 36); null name: the
// default output. Returns true when the output changed; *previous receives
// the name of the output before the call.
bool SwitchOutput(const char* name, bool append, std::string* previous);

// Printed-line counter of the run.
int& OutputLineCounter();

// Stores the run's exit code and tells the host (code 27 with the run status).
void SetExitCode(int status);

// Ends the current module as `Exit` does (abort reason 6).
void StopModule();

// The current interpreter's scratch text buffer.
TextBuffer* InterpTextBuffer();

// Sends a message to the current run's host; 0 when no run.
int HostMessage(int code, void* argument);

// Diagnostic reports written through the output function.
void PrintProps(const Value* object);
void PrintLocs();
void PrintGlobs();
void PrintStack();

// Compiles text as an expression in the calling macro's scope and returns its
// value through *result (owned by the caller); raises 42 on a syntax error.
void ExecExp(const char* text, Value* result);

// Calls a procedure named by a String or a ProcRef value without arguments;
// false when there is no such procedure. A method is called only when its
// class has an instance as `this` on the current call chain.
bool CallProcedure(const Value* procedure);

// Calls a procedure of the loaded modules by name with argument values, as
// the host does (frame flag 2), under a recovery point of its own; the
// result is stored in *result (owned by the caller) when given. False when
// no run is executing, there is no such procedure, or the call ended with
// an error (which has been reported).
bool CallMacroByName(const char* name, const Value* args, int argc, Value* result);

// Runs a macro file as a nested run, then (when given) a procedure of it;
// a run that ended with an error stops the calling macro too.
void RunMacroFile(const char* file, const char* procedure);

// Whether an Object value is an instance of the named class (or derived from it).
bool IsEqClass(const char* class_name, const Value* object);

// Text of a floating-point exception sub-code ("divide by zero" …, "" when unknown).
const char* FloatErrorText(int subcode);

}  // namespace vel
