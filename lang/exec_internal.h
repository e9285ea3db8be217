// Private state of the interpreter shared by the executor, the runtime
// errors, the classes and the run driver. Not for use outside lang/.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lang/ast.h"
#include "lang/compile_errors.h"
#include "lang/error_seam.h"
#include "lang/value_format.h"
#include "lang/exec.h"
#include "lang/factory.h"
#include "lang/native.h"
#include "lang/object.h"
#include "lang/value.h"

namespace vel::lang {

class Compiler;
struct Instance;

// Values the stack holds; frames are charged against the same budget.
inline constexpr int kStackValues = 1000;
// Stack values one frame record costs (42 bytes of 11-byte values).
inline constexpr int kFrameCost = 4;
inline constexpr int kMaxFrames = kStackValues / kFrameCost;

// Thrown to unwind to the innermost recovery point.
struct VelAbort {
  int reason;
};

enum FrameFlag : uint8_t {
  kFrameThis = 1,      // a `this` object was passed
  kFrameFromHost = 2,  // called by the host, not by macro code
  kFrameRunning = 4,   // body running
};

// One call's record. Argument n is base[-1 - n]; local slot j is base[j].
struct Frame {
  Frame* caller = nullptr;
  Frame* link = nullptr;              // static link
  const MacroSymbol* callee = nullptr;
  const ModuleSymbol* module = nullptr;  // module frames only
  const Arg* site_args = nullptr;     // call site's argument expressions
  uint32_t site_argc = 0;
  Value* base = nullptr;              // first local
  Value* ret = nullptr;               // result slot
  const Stmt* calling_stmt = nullptr;
  VelObject* self = nullptr;          // `this`, held by its stack slot
  int16_t level = 0;
  int16_t shift = 0;
  uint8_t flags = 0;
  bool end_reached = false;
};

// One error record with its own copies of the texts.
struct ErrorCopy {
  int code = 0;
  int line = -1;
  int column = -1;
  std::string module;
  std::string text;
};

// Column collector of the column output mode.
struct OutputColumn {
  int number;
  std::vector<std::string> lines;
};

// One replacement of `ReplaceMacro`: calls of `from` go to `to`.
struct Replacement {
  const MacroSymbol* from;
  const MacroSymbol* to;
};

// A native module whose owner looks after its life (native.cpp).
struct NativeModuleRecord {
  const ModuleSymbol* module = nullptr;
  NativeModuleHooks hooks;
  void* user = nullptr;
  std::vector<ObjectFactory> factories;  // its factories while it is released
  bool released = false;
  bool started = false;  // its started hook has run
};

// The break flag of an interpreter whose host watches none.
inline const volatile std::sig_atomic_t kNeverBreak = 0;

enum AttentionBit : uint32_t {
  kAttentionMessage = 1,  // the host gets the statement message, or counts statements for it
  kAttentionDebug = 2,    // a debugger is attached
  kAttentionDummy = 4,    // the dummy argument may hold a value to free
};

// The interpreter's single state record.
struct InterpState {
  InterpState();
  ~InterpState();

  HostHook host;
  HostHook last_host;  // the outermost run's callback, told when the state goes
  bool running = false;
  bool compile_allowed = true;
  bool compiling = false;
  bool debugging = false;  // the host's debugger hook is on
  // Statement messages: before every statement while break_flag is null;
  // else only while *break_flag is set, or once every poll_every statements.
  const volatile std::sig_atomic_t* break_flag = nullptr;
  uint32_t poll_every = 0;
  uint32_t poll_left = 0;
  // What the statement loop looks at before a statement, beyond running it:
  // kAttention* bits (kept by RefreshAttention, and by GetParm for the
  // dummy), and the break flag a host watches (kNeverBreak without one).
  // Nothing set and the flag down: the statement just runs.
  uint32_t attention = 0;
  const volatile std::sig_atomic_t* break_watch = &kNeverBreak;
  int step_mode = kStepInto;  // StepMode
  const Symbol* step_target = nullptr;
  int abort_reason = 0;
  int error_count = 0;
  std::vector<ErrorCopy> errors;
  int handler_depth = 0;
  int recovery_depth = 0;

  OutputChannel out;
  int printed_lines = 0;
  int exit_code = 0;
  std::vector<OutputColumn> columns;
  int current_column = -1;
  std::string out_procedure;  // `SetOutHandler`: takes the output while set
  std::vector<Replacement> replacements;  // `ReplaceMacro`, the last one counts
  std::string out_previous;   // the one it replaced ("": none)
  bool in_out_procedure = false;

  std::unique_ptr<Value[]> stack;
  Value* sp = nullptr;
  Value* limit = nullptr;  // first value the stack may not use
  Frame frames[kMaxFrames];
  int frame_count = 0;
  Frame* frame = nullptr;
  Frame* outer_frame = nullptr;
  const Stmt* stmt = nullptr;
  Value dummy;
  TextBuffer text;

  std::unique_ptr<Program> program = std::make_unique<Program>();
  std::vector<std::unique_ptr<ModuleSymbol>> library_modules;  // built before linking
  ModuleSymbol* registering = nullptr;  // AddBuiltin target
  Compiler* compiler = nullptr;
  void* user_data = nullptr;
  std::vector<std::string> macro_path;
  int (*native_loader)(InterpState* st, const char* name, void* user) = nullptr;  // native imports
  void* native_loader_user = nullptr;
  // Texts of imported modules kept elsewhere than in files (the macro library).
  int (*module_source)(InterpState* st, const std::string& name, std::string* file_name, std::string* text,
                       void* user) = nullptr;
  void* module_source_user = nullptr;
  std::vector<std::pair<void (*)(void*), void*>> modules_gone;  // run once the program's modules are gone
  std::vector<struct NativeModuleRecord> native_modules;  // native modules with owner hooks, linked or released
  std::vector<std::unique_ptr<ModuleSymbol>> released;  // native modules kept for a later run's import
  int refs = 1;  // references to the state: its creator's and those extension libraries add
  Value ext_scratch;  // the result of native code's last call through the services table

  VelObject* error_object = nullptr;
  struct ClassCache* class_cache = nullptr;
  Instance* live = nullptr;  // live macro-class instances
  Instance* free_queue = nullptr;  // destroyed instances waiting to be freed
  int free_depth = 0;              // nested instance frees under way
  bool tearing_down = false;
  int nested_depth = 0;

  // Memory kept back for reporting that memory ran out; freed while the
  // report is made, taken again afterwards.
  void* memory_reserve = nullptr;

  // Settings of this interpreter (nothing of them is process-wide).
  int default_precision = 4;                    // `SetDefPrec`
  std::string dictionary;                       // the dictionary path the host handed over
  std::string data_dirs;                        // the ';'-separated data directory list
  std::vector<void (*)(InterpState*)> libraries;  // registrars run at every initialisation
  void (*factories[16])(const VarSymbol*, Value*) = {};  // file/record/array/text/DBF variables by kind
  bool has_variable_factories = false;

  // Object factories: the interpreter's own (host code 41), then those the
  // modules registered while they were made (retired with the program).
  std::vector<ObjectFactory> object_factories;
  std::vector<ObjectFactory> module_factories;
};

// Makes st the interpreter the value layer raises its errors to and prints
// for (the error handler, the host-format hook, the default precision) for
// the guard's life, and gives the previous one back afterwards, keeping
// st's precision as the run left it. Runs of different interpreters may
// nest.
class ActiveInterp {
 public:
  explicit ActiveInterp(InterpState* st);
  ~ActiveInterp();
  ActiveInterp(const ActiveInterp&) = delete;
  ActiveInterp& operator=(const ActiveInterp&) = delete;

 private:
  InterpState* st_;
  ValueErrorHandler handler_;
  void* handler_context_;
  HostFormatHook format_;
  void* format_context_;
  int precision_;
};


// ---- factory.cpp ----
// Runs the done of every initialised factory of the list (last first) and
// empties it; the caller switches object release off around it, since the
// objects' code may go with their factories.
void RetireFactories(InterpState* st, std::vector<ObjectFactory>* list);

// ---- native.cpp ----
// Runs (and forgets) the hooks waiting for the program's modules to be gone.
void RunModulesGone(InterpState* st);
// The program's execution reached the native module m: its started hook
// runs, when it has one that has not run yet, under a recovery point. False
// when it ended with an error (reported).
bool StartNativeModule(InterpState* st, const ModuleSymbol* m);
// End of a run, before the program's factories retire and its modules go
// (object release off): sets aside the native modules that are to be kept
// (released list, their owners told) and queues the destroyed hooks of the
// others for RunModulesGone.
void ReleaseNativeModules(InterpState* st);
// End of the interpreter (object release off): destroys the released
// modules (their factories retire) and queues the destroyed hooks of all
// native modules for RunModulesGone.
void DestroyReleasedModules(InterpState* st);

// ---- runtime_errors.cpp ----
// Builds the record for a run-time report and offers it (code 14).
void ReportRuntime(InterpState* st, int code, const std::string& text);
// Throws VelAbort(reason) after recording it.
[[noreturn]] void AbortRun(InterpState* st, int reason);
// The error object (created on first use).
VelObject* ErrorObject(InterpState* st);
// Resets the error object to code 0.
void ResetErrorObject(InterpState* st);
void DestroyErrorObject(InterpState* st);
// Copies a record into the error object.
void SetErrorObject(InterpState* st, int code, int line, int column, const std::string& module,
                    const std::string& text);
// Error code held by the error object.
int ErrorObjectCode(InterpState* st);
// The value layer's error handler: forwards to RaiseError of the
// interpreter given as its context.
void ValueErrorToRaise(const ValueError& error, void* interp);

// ---- Recovery points ----
// What a recovery point restores: the stack top, the frame depth, the
// current frame and statement, the error-handler depth.
struct SavedState {
  Value* sp;
  int frame_count;
  Frame* frame;
  const Stmt* stmt;
  int handler_depth;
};
SavedState SaveState(const InterpState* st);
// Drops the frames above the saved depth, then frees the stack values above
// the saved top (destructors then run in the restored frame).
void RestoreState(InterpState* st, const SavedState& saved);

// Takes the memory reserve again after a report of memory running out used
// it (when there is memory again); recovery points and the end of freeing
// objects call it.
void RefillMemoryReserve(InterpState* st);

using ProtectedFn = void (*)(InterpState* st, void* data);

// Runs fn(st, data) under a recovery point; the one place where aborts are
// caught. Returns 0 when fn returned, else the abort reason (1 fatal error,
// 4 run-time error, 6 stop request) with the state restored exactly to what
// it was at the call; st->abort_reason still holds it. Running out of memory
// anywhere inside fn becomes a run-time error reported here. The handler
// depth is restored either way.
int ProtectedCall(InterpState* st, ProtectedFn fn, void* data);

// ProtectedCall with a callable body.
template <class Body>
int Protected(InterpState* st, Body&& body) {
  return ProtectedCall(
      st, [](InterpState*, void* data) { (*static_cast<std::remove_reference_t<Body>*>(data))(); }, &body);
}

// Runs the body of a macro or module that has an `onError` part under a
// recovery point with the handler depth raised. False when the body ended
// normally; true when an error unwound it: the abort is cleared, the stack
// is back at the body's start and error_var (when given; a slot is found
// from base) holds the error object, so the handler runs next. A stop
// request is passed on.
bool RunHandled(InterpState* st, const StmtList& body, VarSymbol* error_var, Value* base);

// ---- The executor: exec_eval.cpp, exec_calls.cpp, exec_output.cpp ----
// Clears the stack above `to`, freeing its values.
void UnwindStack(InterpState* st, Value* to);

// Raises run-time error `code` naming a member by its number ("Id:<id>") and ends the statement.
[[noreturn]] void RaiseAbortId(InterpState* st, int code, int id);
// Calls a macro with arguments taken from the expressions of a call site;
// the result is pushed.
void CallMacro(InterpState* st, const MacroSymbol* m, const Arg* args, uint32_t argc, VelObject* self,
               uint8_t flags, VelObject* preset_result);
// Calls a macro with argument values given by native code; the result is pushed.
// `forwarding`: the frame of a builtin that hands its own call on to a
// method (GenRun: the object at argument 0, shift 1 or more); the method's
// arguments then write back into the variables that builtin's caller wrote.
void CallMacroValues(InterpState* st, const MacroSymbol* m, const Value* args, uint32_t argc, VelObject* self,
                     uint8_t flags, const Frame* forwarding = nullptr);
// Assigns the value at v (it stays where it is) to a name reference.
void Assign(InterpState* st, const Expr* target, Value* v);
// Runs a statement list; nonzero stops the enclosing lists.
int ExecBlock(InterpState* st, const StmtList& list);
// Settles attention and break_watch after the host, the break flag or the
// debugging switch changed.
void RefreshAttention(InterpState* st);
// Sets the host callback (and what the statement loop watches for it).
inline void SetHost(InterpState* st, const HostHook& hook) {
  st->host = hook;
  RefreshAttention(st);
}
// Pushes the value of an expression.
void Eval(InterpState* st, const Expr* e);
// Writes a text through the output channel.
void WriteOutput(InterpState* st, const char* text);
// Writes one finished line (CR LF is added) or gives it to the column collector.
void WriteLine(InterpState* st, const char* text, int length);
// The module a symbol belongs to.
const ModuleSymbol* ModuleOf(const Symbol* s);
// Converts a value for a variable with a declared type or class; raises 38/42.
void ConvertForSymbol(InterpState* st, const VarSymbol* var, Value* v);
// The `this` of the current call chain, or null.
VelObject* CurrentThis(InterpState* st);
// Locals report of one frame.
void PrintFrameLocals(InterpState* st, const Frame* f);

// Fills the slots of a frame's file-like variables from their declarations
// (the slots are Undefined on entry); only when st->has_variable_factories.
void CreateVariables(InterpState* st, const std::vector<VarSymbol*>& locals, Value* base);

// ---- exec_fpe.cpp ----
// Nonzero after a trapped floating-point fault that has not been raised yet.
extern volatile int g_fp_fault;
// Arms the invalid-operation and division-by-zero traps for a run (nests).
void BeginFloatTraps();
// Restores the floating-point environment of before the run.
void EndFloatTraps();
// Raises error 42 for the noted fault and arms the traps again.
void RaiseFloatFault(InterpState* st);
// Raises the noted fault, if any (inlined: it follows every float operation).
__attribute__((always_inline)) inline void CheckFloatFault(InterpState* st) {
  if (__builtin_expect(g_fp_fault != 0, 0)) RaiseFloatFault(st);
}

// ---- classes.cpp ----
// The operations of macro-class instances.
extern const ObjectOps kInstanceOps;

// The start of every macro-class instance: what the executor reads on its
// hot paths (field values, the class, the member-cache identity) without a
// call into the class code. Set once when the instance is created.
struct InstanceHead : VelObject {
  const ClassSymbol* cls = nullptr;  // most derived class
  const void* identity = nullptr;    // what the instance's typeIdentity returns
  Value* field_values = nullptr;     // field number first_field + k is field_values[k]
  int32_t first_field = 0;           // numbers below belong to an extension base
  int32_t field_count = 0;
  // References to the instance; 32 bits: one object may be held by very
  // many values. The executor counts its own copies here directly. With
  // the members above, in the header's first line: what copies and member
  // reads touch.
  uint32_t refs = 1;
  bool dead = false;  // the run is over: releases leave the instance alone
  // Method slots: the last definition of each (null: none), its position in
  // the slot's override list, and the instance's override cursors.
  int32_t slot_count = 0;
  const MacroSymbol* const* slot_last = nullptr;
  const uint32_t* slot_last_index = nullptr;
  uint32_t* slot_cursors = nullptr;
};

// The field value of an instance by field number (over the whole chain), or
// null when self is not an instance or has no such field.
__attribute__((always_inline)) inline Value* InstanceField(VelObject* self, int field) {
  if (!self || self->ops != &kInstanceOps) return nullptr;
  auto* in = static_cast<InstanceHead*>(self);
  int k = field - in->first_field;
  if (k < 0 || k >= in->field_count) return nullptr;
  return in->field_values + k;
}

// Creates an instance of a macro class (reference count 1), or null.
Instance* NewInstance(InterpState* st, const ClassSymbol* cls);
// Runs a class body as a call; pushes the result (the new object when created).
void Construct(InterpState* st, const ClassSymbol* cls, const Arg* args, uint32_t argc, bool create);
// The same for an extension class: a new object (create; error 42 "Class
// not creatable" when it may not be made) whose initialise member (-3) sees
// the arguments after itself, pushed as the result; or (no create) the
// current `this` initialising its extension object (-2), Undefined pushed.
void ConstructExt(InterpState* st, const ExtClassSymbol* cls, const Arg* args, uint32_t argc, bool create);
// Whether object is an instance of cls or of a class derived from it (cls null: true).
bool IsA(const Symbol* cls, VelObject* object);
// Calls method `slot` on self with the call site's arguments; pushes the result.
void CallMethodSlot(InterpState* st, VelObject* self, int slot, const Arg* args, uint32_t argc);
// The method slot of a name in the instance's class chain, or -1.
int InstanceMethodSlot(VelObject* self, const char* name);
// Destroys every live instance (end of the interpreter).
void DestroyLiveInstances(InterpState* st);
// Frees the per-class member tables.
void DestroyClassCache(InterpState* st);
// The class symbol of an instance, or null for other objects.
const ClassSymbol* InstanceClass(VelObject* object);

}  // namespace vel::lang
