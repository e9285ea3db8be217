// Hooks through which the subsystems that own objects take part in the
// life of values: reference counting of objects, destruction of owned
// handles, and the names their values print with.
//
// The value layer only knows objects as an opaque `VelObject` handle. The
// object layer (classes and objects) fills in the object interface and
// installs ObjectHooks that dispatch through it; until then reference
// operations do nothing and objects print with an empty class name.
#pragma once

#include "lang/value.h"

namespace vel {

// Reference operations of objects held in Object values.
struct ObjectHooks {
  int (*addRef)(VelObject* object) = nullptr;          // returns the new count
  int (*release)(VelObject* object) = nullptr;         // the object destroys itself at 0
  const char* (*className)(VelObject* object) = nullptr;
};

// Installs the object operations; members left null do nothing.
void SetObjectHooks(const ObjectHooks& hooks);

// Operations of one object-carrying type (BtFileRef … DbfFileInst).
struct HandleHooks {
  // Destroys the object an owning (…Inst) value holds; the value is reset afterwards.
  void (*destroy)(Value* v) = nullptr;
  // The names printed for a …Ref value ("File %s (%s)"; Array uses only the first).
  void (*names)(const Value* v, const char** first, const char** second) = nullptr;
  // For a …Ref value that keeps its object alive: a copy was made / a copy
  // goes. The object then outlives its variable while references remain.
  void (*retain)(const Value* v) = nullptr;
  void (*release)(const Value* v) = nullptr;
  // For a StrucInst value: the object its handle stands for (null when none).
  VelObject* (*object)(const Value* v) = nullptr;
  // For an ArrayInst or ArrayRef value: element `index` (0 or more) of its
  // array, read in place (an Undefined value past the end); null when the
  // value is not one of the arrays the hook knows.
  const Value* (*element)(const Value* v, int32_t index) = nullptr;
};

// A …Ref value was made from its owner without ValueCopy: count it.
void RetainHandle(const Value* v);

// The object a record variable's StrucInst handle stands for; null when none.
VelObject* StrucObject(const Value* v);

namespace detail {
// The element hook of each type code, as installed (read on hot paths).
extern const Value* (*g_element_hooks[kTypeCount])(const Value* v, int32_t index);
}  // namespace detail

// Element `index` (0 or more) of the array an ArrayInst or ArrayRef value
// holds or refers to, read in place (its element hook); null when no hook
// knows the value.
inline const Value* HandleElement(const Value* v, int32_t index) {
  const auto element = detail::g_element_hooks[TypeIndex(v->type)];
  return element ? element(v, index) : nullptr;
}

// Installs the operations for one type code.
void SetHandleHooks(ValueType type, const HandleHooks& hooks);

// Name of the procedure a ProcRef points at, for "Reference to %s".
void SetProcNameHook(const char* (*procName)(const void* symbol));

}  // namespace vel
