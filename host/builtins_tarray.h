// TArray objects of the standard library (builtins_tarray.cpp).
#pragma once

#include <cstdint>

#include "lang/interp.h"
#include "lang/object.h"

namespace vel {

// A new, empty TArray with one reference for the caller (what creating the
// class "TArray" by name makes; callByIndex -3 then initialises it from the
// call's arguments after the class name). With an interpreter it joins the
// live list of that interpreter's run (InstallTArrays).
VelObject* NewTArray(Interp* interp = nullptr);

// Keeps the TArrays the interpreter's next run makes in a list, and
// destroys those still alive when the run's modules are gone (at each
// initialisation).
void InstallTArrays(Interp* interp);

// Whether the object is a TArray.
bool IsTArray(const VelObject* o);

// The element slots a TArray has allocated (its size may be larger).
int32_t TArrayCapacity(const VelObject* o);

}  // namespace vel
