// The builtin interface: how native handlers of builtins and object methods
// read their arguments, set their results, write back into the caller's
// variables and raise errors, and the services of the interpreter they run
// in. Every handler receives its call context (Call) explicitly: there is no
// current interpreter, and two interpreters of one process never see each
// other. The functions are plain functions over plain records so that the
// services table of extension libraries can wrap them one for one.
#pragma once

#include <cstdint>
#include <string>

#include "lang/value.h"

namespace vel {

namespace lang {
struct ModuleSymbol;
struct InterpState;
struct Frame;
}  // namespace lang

// One interpreter: its stack, program, settings and host. Created and run
// with the functions of lang/interp.h.
using Interp = lang::InterpState;

// The context of one builtin or object-method call: the interpreter that
// runs it and the frame the executor built for it (arguments, result).
struct Call {
  Interp* interp;
  lang::Frame* frame;
};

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

// ---- The call: arguments, result, errors ----

// Number of arguments of the call (missing declared parameters and `this`
// included).
int ParmCount(Call& call);

// Argument n (from 0) of the call: true and *value pointing at it on the
// stack (it may be converted or moved from), or false and *value pointing
// at a cleared Undefined.
bool GetParm(Call& call, int n, Value** value);

// The format written at the call site for argument n (default when none).
FormatSpec ParmFormat(Call& call, int n);

// Whether the call site wrote any format for its arguments.
bool ParmHasFormats(Call& call);

// Sets the result from raw host data (ValueSet rules; an Object gains its
// own reference, the caller keeps its one).
void ReturnValue(Call& call, ValueType type, const void* raw);

// Sets the result to a copy of v.
void ReturnValueCopy(Call& call, const Value* v);

// Assigns to the caller's variable passed as argument n (all assignment
// rules apply); false when argument n is not a plain name of macro code.
bool SetParm(Call& call, int n, ValueType type, const void* raw);
bool SetParmValue(Call& call, int n, const Value* v);

// Whether argument n of the call was written as a plain variable name of
// macro code, the one form SetParm can assign to.
bool ParmIsRef(Call& call, int n);

// The call context of the macro procedure that made the current call
// (levels 0) or of one of its callers further out (levels 1, 2 …), for the
// builtins that reach into their caller's arguments; false when there is
// none (a module's top-level code, a native caller). ParmCount, GetParm,
// ParmIsRef and SetParmValue work on it; *first is the index of its first
// argument after `this` (1 for a method, else 0).
bool CallerCall(Call& call, int levels, Call* caller, int* first);

// Raises an interpreter error with an optional extra text; does not return
// for the kinds that abort.
void RaiseError(Call& call, int code, const char* text = nullptr);

// Raises an error whose extra text is formatted printf-style.
void RaiseErrorF(Call& call, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Raises an error of kind X: the text with " (ercode %d)".
void RaiseErrorCode(Call& call, int code, const char* text, int number);

// ---- The interpreter ----

// RaiseError outside a call (objects, the executor itself).
void RaiseError(Interp* interp, int code, const char* text = nullptr);

// Registers a builtin in the module being set up (the standard library at
// start, the host's module on code 11); `reserved` must be 0.
void AddBuiltin(Interp* interp, ValueType result, const char* name, void (*handler)(Call& call), int reserved = 0);

// Registers a named constant in the module being set up.
void AddConstant(Interp* interp, const char* name, const Value& value);

// Writes text through the run's output function.
void OutputText(Interp* interp, const char* text);

// Writes one line (CR LF added) and counts it; the column output takes it
// when a column is selected.
void OutputLine(Interp* interp, const char* text);

// Selects column n of the column output (creating it): lines of output
// templates are collected there until the columns are flushed.
void SelectOutputColumn(Interp* interp, int n);

// Writes the collected columns side by side (each as wide as its longest
// line), then discards them and selects none.
void FlushOutputColumns(Interp* interp);

// Discards the collected columns without writing them.
void ClearOutputColumns(Interp* interp);

// Switches the run's output through the host (code 36); null name: the
// default output. Returns true when the output changed; *previous receives
// the name of the output before the call.
bool SwitchOutput(Interp* interp, const char* name, bool append, std::string* previous);

// `SetOutHandler`: while an output procedure is set, every text of the
// output function is passed to it as its one String argument instead of
// being written (what the procedure prints itself is written). The
// procedure is a String naming a procedure of the program or a reference
// to one (not a method); setting it remembers the one set before, and
// restoring puts that back. Both answer whether something changed.
bool SetOutputProcedure(Interp* interp, const Value* procedure);
bool RestoreOutputProcedure(Interp* interp);

// `ReplaceMacro`: calls of the procedure `name` go to the procedure
// `replacement` from now on (replacements stack up, the last one counts);
// a null replacement removes the last one of `name`. Both are procedures of
// the program, not methods. True when something changed.
bool ReplaceProcedure(Interp* interp, const char* name, const char* replacement);

// Printed-line counter of the run.
int& OutputLineCounter(Interp* interp);

// Default precision of printed Double and Money values (`SetDefPrec`); each
// interpreter keeps its own.
int InterpDefaultPrecision(Interp* interp);
void InterpSetDefaultPrecision(Interp* interp, int precision);

// Stores the run's exit code and tells the host (code 27 with the run status).
void SetExitCode(Interp* interp, int status);

// Ends the current module as `Exit` does (a stop request).
void StopModule(Interp* interp);

// The interpreter's scratch text buffer.
TextBuffer* InterpTextBuffer(Interp* interp);

// Sends a message to the interpreter's host; 0 when it has none.
int HostMessage(Interp* interp, int code, void* argument);

// Diagnostic reports written through the output function.
void PrintProps(Interp* interp, const Value* object);
void PrintLocs(Interp* interp);
void PrintGlobs(Interp* interp);
void PrintStack(Interp* interp);

// Compiles text as an expression in the calling macro's scope and returns its
// value through *result (owned by the caller); raises 42 on a syntax error.
void ExecExp(Interp* interp, const char* text, Value* result);

// Calls a procedure named by a String or a ProcRef value without arguments;
// false when there is no such procedure. A method is called only when its
// class has an instance as `this` on the current call chain.
bool CallProcedure(Interp* interp, const Value* procedure);

// Calls a procedure of the loaded modules by name with argument values, as
// the host does (frame flag 2), under a recovery point of its own; the
// result is stored in *result (owned by the caller) when given. False when
// no run is executing, there is no such procedure, or the call ended with
// an error (which has been reported).
bool CallMacroByName(Interp* interp, const char* name, const Value* args, int argc, Value* result);

// Runs a macro file as a nested run, then (when given) a procedure of it;
// a run that ended with an error stops the calling macro too.
void RunMacroFile(Interp* interp, const char* file, const char* procedure);

// Whether an Object value is an instance of the named class (or derived from it).
bool IsEqClass(const char* class_name, const Value* object);

// Text of a floating-point exception sub-code ("divide by zero" …, "" when unknown).
const char* FloatErrorText(int subcode);

}  // namespace vel
