// Native modules: modules whose builtins, constants and classes native code
// registers instead of a source text (extension libraries), and the hook
// through which a host loads them when a macro imports them.
#pragma once

#include "lang/exec.h"

namespace vel {

// Answers an `import` before source modules are looked for: 0 no such
// library (the import goes on to source modules), 1 the library's module is
// linked now, -1 a library was found but no module could be made of it (the
// compiler raises error 60 with the name and stops).
using NativeLoader = int (*)(Interp* interp, const char* name, void* user);

// Installs the host's loader; null switches native imports off.
void InterpSetNativeLoader(Interp* interp, NativeLoader loader, void* user);

// Creates and links the native module `name`. While add_objects runs the
// module is the one being set up: AddBuiltin, AddConstant, AddNativeBuiltin
// and AddNativeClass register into it. An abort inside add_objects, or a
// non-zero answer of the host to code 38, discards the module. Returns the
// module (also when one of that name exists already), or null.
lang::ModuleSymbol* CreateNativeModule(Interp* interp, const char* name, void (*add_objects)(void* user), void* user);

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
