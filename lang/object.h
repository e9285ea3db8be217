// The object interface: the table of operations every object a macro can
// hold provides (macro-class instances, the error object, automation,
// array, file and extension objects).
//
// The executor reaches objects only through this table. It is a plain table
// of function pointers so that objects made by extension libraries can fill
// it too. Slot order (as numbered in the table's layout):
//
//   SLOT  OPERATION                  RESULT
//   0     size                       bytes of the table; slots 13-17 are used
//                                    only when it is greater than 71
//   1     addRef                     new reference count
//   2     release                    new count; at 0 the object is gone
//   3     setPropByName              0 done, 1 the name is a method, -1 none
//   4     setPropByIndex             0 done, -1 failure
//   5     getPropByName              0 value, 1 method (index set), 2 method
//                                    run with the current frame, -1 none
//   6     getPropByIndex             as 5
//   7     callByName                 0 done, -1 no such method
//   8     callByIndex                as 7; -3 initialise new, -2 existing
//   9     isKindOf                   optional
//   10    reserved
//   11    className                  NUL-terminated
//   12    typeIdentity               changes when the member layout changes
//   13    attachProc                 0 done, -1 refused
//   14    memberNumber               number or -1
//   15    memberKind                 1 property, 0 method, 2 special, -1 none
//   16    typeInfo                   -1 when not answered
//   17    query                      0 class descriptor, 1 inner, 2 native, 3 user data
//
// Methods read their arguments and set their results with the builtin
// interface of lang/exec.h through the call context the executor passes
// them (the frame it built for the call).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lang/value.h"

namespace vel {

struct Call;

struct ObjectOps;

// Header every object starts with; the value layer only sees the pointer.
struct VelObject {
  const ObjectOps* ops;
};

// Query codes of typeInfo.
enum TypeInfoQuery : int {
  kInfoSummary = 100,      // counts
  kInfoPropByPos = 102,    // property at position
  kInfoPropByPos2 = 103,
  kInfoMethodByPos = 104,
  kInfoMemberByNum = 105,
};

// Record filled by typeInfo.
struct TypeInfoRecord {
  int32_t position = 0;      // in: position or member number
  int32_t property_count = 0;
  int32_t method_count = 0;
  const char* name = nullptr;  // out: member name (lives as long as the object)
  Value value;                 // out: property value, owned by the caller afterwards
};

// The table of object operations; a null entry is an absent operation.
struct ObjectOps {
  size_t size;
  int (*addRef)(VelObject* self);
  int (*release)(VelObject* self);
  int (*setPropByName)(VelObject* self, const char* name, const Value* value, int* index);
  int (*setPropByIndex)(VelObject* self, int index, const Value* value);
  int (*getPropByName)(VelObject* self, const char* name, Value* result, int* index);
  int (*getPropByIndex)(VelObject* self, int index, Value* result);
  int (*callByName)(VelObject* self, const char* name, int* index, Call* call);
  int (*callByIndex)(VelObject* self, int index, Call* call);
  bool (*isKindOf)(VelObject* self, const void* cls);
  void* reserved;
  const char* (*className)(VelObject* self);
  const void* (*typeIdentity)(VelObject* self);
  int (*attachProc)(VelObject* self, const char* name, const void* procedure);
  int (*memberNumber)(VelObject* self, const char* name);
  int (*memberKind)(VelObject* self, int number, int* index);
  int (*typeInfo)(VelObject* self, int what, TypeInfoRecord* record);
  void* (*query)(VelObject* self, int selector);
};

// Size a table must exceed for slots 13-17 to be used.
inline constexpr size_t kObjectOpsExtendedSize = 71;

// Whether an extended operation may be called.
inline bool HasExtendedOps(const VelObject* object) {
  return object->ops->size > kObjectOpsExtendedSize;
}

// Installs the value layer's reference hooks that dispatch through the
// table; called once by the interpreter at start.
void InstallObjectHooks();

// The class name of an object, "" for null or when it has none.
const char* ObjectClassName(VelObject* object);

// Makes an Object value holding a new reference to object (may be null).
Value MakeObjectValue(VelObject* object);

// Makes an Object value that takes over one reference the caller holds.
Value AdoptObjectValue(VelObject* object);

}  // namespace vel
