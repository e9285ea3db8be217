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

// The class identity of TArrays (what their typeIdentity answers).
const void* TArrayIdentity();

// A new, empty TArray with the chunk minimums (0 or less: the defaults),
// one reference for the caller.
VelObject* NewTArrayWith(Interp* interp, int32_t first_min, int32_t later_min);

// The slot of element i, allocated as any access allocates it (the size
// grows past i); null for a non-TArray, i < 0, an index too large, or when
// memory runs out. Valid until the array shrinks or goes.
Value* TArrayElement(VelObject* o, int32_t i);

// The size, -1 for a non-TArray.
int32_t TArraySize(const VelObject* o);

// Sets the CvtToSafeArray flag and answers the old one (false for a non-TArray).
bool TArraySetCvt(VelObject* o, bool flag);

// The TArray behind an object: the object itself, or the extension object
// of a macro-class instance derived from TArray; null otherwise (borrowed).
VelObject* TArrayBehind(VelObject* o);

// The self-info descriptor (a SelfInfoRecord) of the class "TArray" for the
// standard library's factory: a base for macro classes, whose instances get
// their TArray from the factory's create. Null for other names.
const void* DescribeTArray(void* data, const char* class_name);

}  // namespace vel
