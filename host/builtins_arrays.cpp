// Array variables: the object behind every `array` variable (its ArrayInst
// value owns it, ArrayRef values point at it), the builtins that read and
// fill arrays (`ASize`, `StrSplit`), and their registration.
//
// The executor reaches an array through the object interface: member n ≥ 0
// is element n, member -10 its size. Reading beyond the end gives Undefined
// and leaves the array alone; writing beyond it grows the array, the new
// elements Undefined.
#include <optional>
#include <vector>

#include "host/builtins_arrays.h"
#include "host/builtins_internal.h"
#include "host/rt/rt_strings.h"
#include "lang/ast.h"
#include "lang/object.h"
#include "lang/value_hooks.h"

namespace vel {

// Counted: the variable holds one reference and every ArrayRef value one
// more, so that a reference that outlives the variable (a local array
// returned or stored elsewhere) still reaches a live array.
struct ArrayVar {
  VelObject head;
  const char* name;  // the variable's, for "Array %s"
  std::vector<Value> items;
  uint32_t refs = 1;
};

namespace {

constexpr int kSizeMember = -10;
constexpr int32_t kMaxElements = 10000;

ArrayVar* AsArray(VelObject* o) { return reinterpret_cast<ArrayVar*>(o); }

// Releasing an element may run a destructor that changes this very array,
// so the elements leave the array before any of them is released.
void Clear(ArrayVar* a) {
  std::vector<Value> old;
  old.swap(a->items);
  for (Value& v : old) ValueFree(&v);
}

// Empties the array and gives it n Undefined elements (the old elements are
// released after, so whatever their destructors write stays).
void Recreate(ArrayVar* a, int32_t n) {
  std::vector<Value> old;
  old.swap(a->items);
  a->items.resize(static_cast<size_t>(n));
  for (Value& v : old) ValueFree(&v);
}

int ArrayGet(VelObject* self, int index, Value* result) {
  ArrayVar* a = AsArray(self);
  if (index == kSizeMember) {
    *result = MakeInteger(static_cast<int32_t>(a->items.size()));
    return 0;
  }
  if (index < 0) return -1;
  ValueFree(result);
  if (static_cast<size_t>(index) < a->items.size()) ValueCopy(&a->items[static_cast<size_t>(index)], result);
  return 0;
}

int ArraySet(VelObject* self, int index, const Value* value) {
  ArrayVar* a = AsArray(self);
  if (index == kSizeMember) {
    if (value->type != ValueType::Integer || value->i < 0 || value->i > kMaxElements) return -1;
    Recreate(a, value->i);
    return 0;
  }
  if (index < 0) return -1;
  size_t i = static_cast<size_t>(index);
  // The value may be an element of this very array: copy before growing.
  Value copy;
  ValueCopy(value, &copy);
  if (i >= a->items.size()) a->items.resize(i + 1);
  // The old element is released after the new one is in place: its
  // destructor may resize this array.
  Value old = a->items[i];
  a->items[i] = copy;
  ValueFree(&old);
  return 0;
}

const char* ArrayClassName(VelObject*) { return "Array"; }

const ObjectOps kArrayOps = {
    sizeof(ObjectOps), nullptr, nullptr, nullptr, ArraySet, nullptr, ArrayGet, nullptr, nullptr, nullptr,
    nullptr,           ArrayClassName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

void MakeArrayVar(const lang::VarSymbol* variable, Value* slot) {
  auto* a = new ArrayVar{{&kArrayOps}, variable->name.c_str(), {}, 1};
  Value v;
  v.type = ValueType::ArrayInst;
  v.ptr = &a->head;
  *slot = v;
}

void Unref(ArrayVar* a) {
  if (!a || --a->refs > 0) return;
  Clear(a);
  delete a;
}

void DestroyArrayVar(Value* v) { Unref(AsArray(static_cast<VelObject*>(v->ptr))); }

void RetainArrayRef(const Value* v) {
  if (auto* o = static_cast<VelObject*>(v->ptr); o && o->ops == &kArrayOps) ++AsArray(o)->refs;
}

void ReleaseArrayRef(const Value* v) {
  if (auto* o = static_cast<VelObject*>(v->ptr); o && o->ops == &kArrayOps) Unref(AsArray(o));
}

const Value* ArrayElement(const Value* v, int32_t index) {
  static const Value kPastTheEnd;
  auto* o = static_cast<VelObject*>(v->ptr);
  if (!o || o->ops != &kArrayOps || index < 0) return nullptr;
  const std::vector<Value>& items = AsArray(o)->items;
  return static_cast<size_t>(index) < items.size() ? &items[static_cast<size_t>(index)] : &kPastTheEnd;
}

void ArrayNames(const Value* v, const char** first, const char** second) {
  auto* o = static_cast<VelObject*>(v->ptr);
  *first = o && o->ops == &kArrayOps ? AsArray(o)->name : "";
  *second = "";
}

}  // namespace

ArrayVar* ArrayVariable(const Value* v) {
  if (v->type != ValueType::ArrayRef && v->type != ValueType::ArrayInst) return nullptr;
  auto* o = static_cast<VelObject*>(v->ptr);
  return o && o->ops == &kArrayOps ? AsArray(o) : nullptr;
}

void InstallArrayVariables(Interp* interp) {
  HandleHooks inst;
  inst.destroy = DestroyArrayVar;
  inst.element = ArrayElement;
  SetHandleHooks(ValueType::ArrayInst, inst);
  HandleHooks ref;
  ref.names = ArrayNames;
  ref.retain = RetainArrayRef;
  ref.release = ReleaseArrayRef;
  ref.element = ArrayElement;
  SetHandleHooks(ValueType::ArrayRef, ref);
  InterpSetVariableFactory(interp, lang::SymbolKind::kArray, MakeArrayVar);
}

namespace builtins {

// ASize(array [, n]): the count before the call; an Integer n from 0 to
// 10000 then recreates the array with n Undefined elements.
void BiASize(Call& c) {
  ArrayVar* a = ArrayVariable(Arg(c, 0));
  if (!a) {
    ReturnInt(c, 0);
    return;
  }
  auto count = static_cast<int32_t>(a->items.size());
  const Value* n = Arg(c, 1);
  if (IsInt(n) && n->i >= 0 && n->i <= kMaxElements) Recreate(a, n->i);
  ReturnInt(c, count);
}

// StrSplit(text, array, width [, firstWidth [, minimum]]): the lines of the
// word wrap into the array (sized to them, or to minimum, the rest "").
void BiStrSplit(Call& c) {
  const Value* text = Arg(c, 0);
  ArrayVar* a = ArrayVariable(Arg(c, 1));
  const Value* width = Arg(c, 2);
  if (!IsText(text) || !a || !IsInt(width)) {
    ReturnInt(c, 0);
    return;
  }
  std::optional<int32_t> first, minimum;
  if (IsInt(Arg(c, 3))) first = Arg(c, 3)->i;
  if (IsInt(Arg(c, 4))) minimum = Arg(c, 4)->i;
  std::vector<std::string> lines = rt::StrSplit(StringView(*text), width->i, first, minimum);
  if (lines.size() > static_cast<size_t>(kMaxElements) + 1) lines.resize(static_cast<size_t>(kMaxElements) + 1);
  Clear(a);
  a->items.reserve(lines.size());
  for (const std::string& line : lines) a->items.push_back(MakeString(line));
  ReturnInt(c, static_cast<int32_t>(a->items.size()));
}

}  // namespace builtins

}  // namespace vel
