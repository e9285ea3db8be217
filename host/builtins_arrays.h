// Array variables of the standard library (builtins_arrays.cpp).
#pragma once

#include "lang/interp.h"
#include "lang/value.h"

namespace vel {

struct ArrayVar;

// The array variable an ArrayRef or ArrayInst value points at; null for
// anything else.
ArrayVar* ArrayVariable(const Value* v);

// Makes `array` variables of this interpreter array objects (at each
// initialisation, before any frame is entered).
void InstallArrayVariables(Interp* interp);

}  // namespace vel
