// Native modules: modules whose builtins, constants and classes native code
// registers instead of a source text (extension libraries), and the hook
// through which a host loads them when a macro imports them.
#pragma once

#include "lang/exec.h"

namespace vel::lang {
struct Symbol;
}  // namespace vel::lang

namespace vel {

// Answers an `import` before source modules are looked for: 0 no such
// library (the import goes on to source modules), 1 the library's module is
// linked now, -1 a library was found but no module could be made of it (the
// compiler raises error 60 with the name and stops).
using NativeLoader = int (*)(Interp* interp, const char* name, void* user);

// Installs the host's loader; null switches native imports off.
void InterpSetNativeLoader(Interp* interp, NativeLoader loader, void* user);

// How the owner of a native module (an extension library) looks after its
// life. At the end of a run a module that registered object factories, or
// whose owner answers in_use, is not destroyed but released: its globals are
// reset (constants and globals flagged kSymPersistent keep their values;
// values are dropped like all of the run's values, without releasing the
// objects they hold), it leaves the program with its factories and waits
// for an import of its name by a later run of the same interpreter
// (ReattachNativeModule). Every hook is optional; each gets `user`.
struct NativeModuleHooks {
  bool (*in_use)(void* user) = nullptr;      // asked at the end of a run: objects of its classes still live
  void (*released)(void* user) = nullptr;    // set aside after a run
  void (*reattached)(void* user) = nullptr;  // taken into a run again
  // Destroyed for good (at the end of a run, or, released, when the
  // interpreter ends): runs once its symbols are gone and its factories
  // retired, in the reverse order of creation among the modules going.
  void (*destroyed)(void* user) = nullptr;
  // The program's execution reached the module (its turn in load order, or
  // at once for a module made while statements run): once in the module's
  // life, never for a module whose program did not start executing.
  void (*started)(void* user) = nullptr;
};

// Creates and links the native module `name`. While add_objects runs the
// module is the one being set up: AddBuiltin, AddConstant, AddNativeBuiltin
// and AddNativeClass register into it. An abort inside add_objects, or a
// non-zero answer of the host to code 38, discards the module. Returns the
// module (also when one of that name exists already), or null. With hooks
// (copied) the module may be kept between runs as described above.
lang::ModuleSymbol* CreateNativeModule(Interp* interp, const char* name, void (*add_objects)(void* user), void* user,
                                       const NativeModuleHooks* hooks = nullptr);

// Takes the released module `name` back into the program (linked now, so
// before the module that imports it; its factories active again) and calls
// its reattached hook; returns its user word, or null when no module of
// that name is released.
void* ReattachNativeModule(Interp* interp, const char* name);

// The module being set up (native registration), or null.
lang::ModuleSymbol* ModuleBeingCreated(Interp* interp);

// A global symbol by name: the module being set up first, then the linked
// modules in load order; null when none.
lang::Symbol* FindGlobalSymbol(Interp* interp, const char* name);

// Number of linked (active) modules of the program.
int ActiveModuleCount(Interp* interp);

// The value stack of the call being served: pushes a copy of v (null:
// Undefined) above the call's frame and answers its address, null when
// the stack is full; values left there go when the call returns.
Value* PushCallValue(Call& call, const Value* v);
// Pops and frees the top value, never below where the call's own values end
// (`floor`: the stack top when the native code began); false when none.
bool PopCallValue(Call& call, const Value* floor);
// The stack top now (for PopCallValue's floor).
const Value* CallStackTop(Call& call);

// Frees argument 0 of the call and drops it: argument n + 1 becomes
// argument n (and writes back into the caller's variable n + 1). False
// when the call has no argument.
bool DropFirstArgument(Call& call);

// The expression written at the call site for argument n (opaque), null
// for calls made by the host or when there is none.
const void* CallSiteExpression(Call& call, int n);

// Whether a method named `name` (compared without regard to case) runs on
// `object` in one of the calls that led to this one.
bool MethodRunning(Call& call, const VelObject* object, const char* name);

// A value the interpreter keeps for native callers (the result of their
// last call through the services table); freed with the run's values.
Value* InterpScratchValue(Interp* interp);

// Calls a macro (a procedure, not a method) with argument values as the
// host does, under a recovery point; *result (when given, owned by the
// caller) receives its value. True when it ended normally or by `Exit`
// (which then ends nothing more; the value is Undefined); false when no run
// executes or it ended with an error (reported). *reason (when given)
// receives how it ended: 0 it returned, else the abort reason (kAbortStop
// for `Exit` or a stop request).
bool CallMacroSymbol(Interp* interp, const lang::Symbol* macro, const Value* args, int argc, Value* result,
                     int* reason = nullptr);

// Creates an object of a macro class (its body run with the arguments as a
// constructor call) or of an extension class, under a recovery point; true
// with *result the new object, false on failure (reported).
bool CreateClassObject(Interp* interp, const lang::Symbol* cls, const Value* args, int argc, Value* result);

// AddBuiltin with a data word the handler reads back with NativeData.
void AddNativeBuiltin(Interp* interp, ValueType result, const char* name, void (*handler)(Call& call), void* data);

// The data word of the builtin being called (null for other builtins).
void* NativeData(Call& call);

// Declares a class of the module being set up whose instances `create`
// makes from `factory` (a new object with one reference, null when refused);
// `create_bare`, when given, makes one without initialising it (creation by
// class name initialises the object itself).
bool AddNativeClass(Interp* interp, const char* name, bool creatable, void* factory,
                    VelObject* (*create)(void* factory), VelObject* (*create_bare)(void* factory) = nullptr);

// Runs fn(data) once, after the modules of the interpreter's program have
// been destroyed (at the start of its next run, or when it is destroyed);
// hooks run in the reverse order of their registration.
void InterpWhenModulesGone(Interp* interp, void (*fn)(void* data), void* data);

}  // namespace vel
