// Objects by class name and generic member access: GenObject, GenSetProp,
// GenGetProp, GenRun, GenEnum, GenPropID, GenClassName, GenAttach.
#include <strings.h>

#include "host/builtins_internal.h"
#include "host/builtins_tarray.h"
#include "lang/codes.h"
#include "lang/factory.h"

namespace vel::builtins {

namespace {

VelObject* ObjectArg(Call& c, int n) {
  Value* v = Arg(c, n);
  return v->type == ValueType::Object ? v->obj : nullptr;
}

// The factory's data word is the interpreter it makes arrays for.
VelObject* CreateTArray(void* interp, const char* name) {
  return strcasecmp(name, "TArray") == 0 ? NewTArray(static_cast<Interp*>(interp)) : nullptr;
}

}  // namespace

void RegisterObjectFactories(Interp* in) {
  ObjectFactory tarray;
  tarray.create = CreateTArray;
  tarray.self_info = DescribeTArray;
  tarray.data = in;
  AddObjectFactory(in, tarray);
}

void BiGenObject(Call& c) {
  Value* name = Arg(c, 0);
  if (!IsText(name)) RaiseError(c, kErrRuntime, "Create Object");
  const char* text = name->s ? name->s : "";
  VelObject* o = CreateObjectByName(c.interp, text, nullptr);
  if (!o) RaiseError(c, kErrObjectCreation, text);
  // Argument 0 takes the creation reference: an error while the object is
  // initialised frees it with the call.
  Value held = AdoptObjectValue(o);
  ValueMove(&held, name);
  if (o->ops->callByIndex) o->ops->callByIndex(o, -3, &c);
  ReturnValue(c, ValueType::Object, o);
}

void BiGenSetProp(Call& c) { GenericMemberAccess(c, 0); }
void BiGenGetProp(Call& c) { GenericMemberAccess(c, 1); }
void BiGenRun(Call& c) { GenericMemberAccess(c, 2); }

void BiGenEnum(Call& c) {
  VelObject* o = ObjectArg(c, 0);
  if (!o) RaiseError(c, kErrRuntime, "GenEnum");
  int r = o->ops->callByIndex ? o->ops->callByIndex(o, -4, &c) : -1;
  if (r == -1) RaiseError(c, kErrMethodRun, "CreateEnumObject");
}

void BiGenPropID(Call& c) {
  VelObject* o = ObjectArg(c, 0);
  Value* name = Arg(c, 1);
  int number = -1;
  if (o && IsText(name) && HasExtendedOps(o) && o->ops->memberNumber)
    number = o->ops->memberNumber(o, name->s ? name->s : "");
  ReturnInt(c, number);
}

void BiGenClassName(Call& c) {
  Value* v = Arg(c, 0);
  if (v->type == ValueType::Object) ReturnText(c, ObjectClassName(v->obj));
  else ReturnText(c, TypeName(v->type));
}

void BiGenAttach(Call& c) {
  VelObject* o = ObjectArg(c, 0);
  Value* name = Arg(c, 1);
  bool done = o && IsText(name) && AttachProcedure(c.interp, o, name->s ? name->s : "", Arg(c, 2));
  ReturnBool(c, done);
}

}  // namespace vel::builtins
