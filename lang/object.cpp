/*
 * Connects the value layer's reference hooks to the object operation table. An object whose ops is
 * kInstanceOps, a macro-class instance, keeps its count in its InstanceHead and is counted here
 * directly. Every other object goes through its own addRef and release slots. MakeObjectValue adds
 * a reference before wrapping the object, while AdoptObjectValue wraps it and takes over a
 * reference the caller already holds.
 */
#include "lang/object.h"

#include "lang/exec_internal.h"
#include "lang/value_hooks.h"

namespace vel {

namespace {

// A macro-class instance is counted here directly; its own release runs
// only for the last reference (or after the run).
int HookAddRef(VelObject* object) {
  // An instance's count goes up in its head without calling the table, and the new count is
  // answered; a table without addRef answers 0.
  if (object && object->ops == &lang::kInstanceOps) return static_cast<int>(++static_cast<lang::InstanceHead*>(object)->refs);
  return object && object->ops && object->ops->addRef ? object->ops->addRef(object) : 0;
}

int HookRelease(VelObject* object) {
  if (object && object->ops == &lang::kInstanceOps) {
    auto* head = static_cast<lang::InstanceHead*>(object);
    // The count is lowered here only while more than one reference remains and the instance is not
    // dead. The last reference, or any release of a dead instance, goes to the table's release.
    if (head->refs > 1 && !head->dead) return static_cast<int>(--head->refs);
  }
  return object && object->ops && object->ops->release ? object->ops->release(object) : 0;
}

}  // namespace

const char* ObjectClassName(VelObject* object) {
  // A className that answers null also gives "", so callers never get a null name.
  if (!object || !object->ops || !object->ops->className) return "";
  const char* name = object->ops->className(object);
  return name ? name : "";
}

void InstallObjectHooks() {
  ObjectHooks hooks;
  hooks.addRef = HookAddRef;
  hooks.release = HookRelease;
  hooks.className = ObjectClassName;
  SetObjectHooks(hooks);
}

Value MakeObjectValue(VelObject* object) {
  if (object) HookAddRef(object);
  return AdoptObjectValue(object);
}

Value AdoptObjectValue(VelObject* object) {
  Value v;
  v.type = ValueType::Object;
  v.obj = object;
  return v;
}

}  // namespace vel
