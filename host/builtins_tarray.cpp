// TArray: a growable collection of values as an object. Element n is member
// n; the properties Size (-10), Value (-11) and CvtToSafeArray (-12), the
// method createEnum (-4). Slots are allocated in chunks: the first at least
// `first_min` slots, every later one at least `next_min`; any element
// access, reading included, allocates up to the element and extends the
// size past it.
#include <strings.h>

#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "host/builtins_internal.h"
#include "host/builtins_tarray.h"
#include "lang/factory.h"
#include "lang/native.h"
#include "lang/object.h"

namespace vel {

namespace {

constexpr int kDefMember = 0;
constexpr int kCreateEnumMember = -4;
constexpr int kInitMember = -3;
constexpr int kSizeMember = -10;
constexpr int kValueMember = -11;
constexpr int kCvtMember = -12;

// Elements beyond this index are refused (the member access fails) rather
// than allocated: 4M slots are 64 MiB.
constexpr int32_t kMaxElementIndex = (1 << 22) - 1;

struct TArray;

// The TArrays one run of an interpreter made and that still live; what is
// left when the program's modules are gone (held by globals, or by each
// other) is destroyed then.
struct LiveList {
  TArray* first = nullptr;
};

struct TArray {
  VelObject head;
  Interp* interp = nullptr;  // the interpreter it was made for (null: none)
  LiveList* live = nullptr;
  TArray* prev = nullptr;
  TArray* next = nullptr;
  uint32_t refs = 1;
  int32_t size = 0;
  int32_t first_min = 50;
  int32_t next_min = 10;
  bool cvt_to_safe_array = false;
  std::vector<Value> slots;  // every allocated slot, the chunks one after another
};

extern const ObjectOps kTArrayOps;

// The live list of the current run of each interpreter.
std::mutex g_lists_mutex;
std::unordered_map<Interp*, LiveList*> g_lists;

TArray* AsTArray(VelObject* o) { return reinterpret_cast<TArray*>(o); }

int32_t Capacity(const TArray* t) { return static_cast<int32_t>(t->slots.size()); }

// The slot of element i, allocating a chunk when it lies beyond the
// capacity; null when the index is refused or memory runs out.
Value* Slot(TArray* t, int32_t i) {
  if (i < 0 || i > kMaxElementIndex) return nullptr;
  int32_t capacity = Capacity(t);
  if (i >= capacity) {
    int32_t k = i - capacity + 1;
    k = std::max(k, capacity == 0 ? t->first_min : t->next_min);
    try {
      t->slots.resize(static_cast<size_t>(capacity) + static_cast<size_t>(k));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  if (i >= t->size) t->size = i + 1;
  return &t->slots[static_cast<size_t>(i)];
}

void SetSize(TArray* t, int32_t n) {
  for (size_t i = static_cast<size_t>(n); n < t->size && i < t->slots.size(); ++i) ValueFree(&t->slots[i]);
  t->size = n;
}

// Initialisation from arguments k and k + 1 of a call: a TArray is copied;
// otherwise positive Integers are the two chunk minimums.
void InitFrom(TArray* t, Call& c, int k) {
  const Value* a = builtins::Arg(c, k);
  if (a->type == ValueType::Object && a->obj && a->obj->ops == &kTArrayOps) {
    const TArray* src = AsTArray(a->obj);
    if (src == t) return;
    std::vector<Value> copy(static_cast<size_t>(std::max(src->size, src->first_min)));
    for (int32_t i = 0; i < src->size && static_cast<size_t>(i) < src->slots.size(); ++i)
      ValueCopy(&src->slots[static_cast<size_t>(i)], &copy[static_cast<size_t>(i)]);
    // The old elements go after the copy is in place: a destructor they
    // run may change this very array.
    std::vector<Value> old = std::move(t->slots);
    t->slots = std::move(copy);
    t->first_min = src->first_min;
    t->next_min = src->next_min;
    t->size = src->size;
    for (Value& v : old) ValueFree(&v);
    return;
  }
  if (a->type == ValueType::Integer && a->i > 0) t->first_min = a->i;
  const Value* b = builtins::Arg(c, k + 1);
  if (b->type == ValueType::Integer && b->i > 0) t->next_min = b->i;
}

void Unlink(TArray* t) {
  if (!t->live) return;
  if (t->prev) t->prev->next = t->next;
  else t->live->first = t->next;
  if (t->next) t->next->prev = t->prev;
  t->live = nullptr;
}

void Destroy(TArray* t) {
  Unlink(t);
  for (Value& v : t->slots) ValueFree(&v);
  delete t;
}

// The run's end: every TArray still alive goes, without releasing the
// objects its elements hold (they go with their own lists, or are among
// these).
void DestroyLive(void* data) {
  auto* list = static_cast<LiveList*>(data);
  for (TArray* t = list->first; t;) {
    TArray* next = t->next;
    for (Value& v : t->slots) {
      if (v.type == ValueType::Object) v = Value{};
      else ValueFree(&v);
    }
    delete t;
    t = next;
  }
  {
    std::lock_guard<std::mutex> lock(g_lists_mutex);
    for (auto it = g_lists.begin(); it != g_lists.end(); ++it)
      if (it->second == list) {
        g_lists.erase(it);
        break;
      }
  }
  delete list;
}

int AddRef(VelObject* self) { return static_cast<int>(++AsTArray(self)->refs); }

int Release(VelObject* self) {
  TArray* t = AsTArray(self);
  if (--t->refs != 0) return static_cast<int>(t->refs);
  Destroy(t);
  return 0;
}

// Member numbers of the names ("def", "Size", "Value", "CvtToSafeArray",
// "createEnum"); 1 for a number that is a member at all.
bool MemberOf(const char* name, int* number) {
  static const struct {
    const char* name;
    int number;
  } kMembers[] = {{"def", kDefMember},
                  {"Size", kSizeMember},
                  {"Value", kValueMember},
                  {"CvtToSafeArray", kCvtMember},
                  {"createEnum", kCreateEnumMember}};
  for (const auto& m : kMembers)
    if (strcasecmp(name, m.name) == 0) {
      *number = m.number;
      return true;
    }
  return false;
}

// The element member n addresses with `index` (argument 1 of the member
// access, null when there is none): element n for n > 0; for def (0) and
// Value an Integer index >= 0 chooses it, def without one is element 0;
// -1 when member n is no element.
int32_t ElementOf(int n, const Value* index) {
  if (n > 0) return n;
  bool indexed = index && index->type == ValueType::Integer && index->i >= 0;
  if (n == kDefMember) return indexed ? index->i : 0;
  if (n == kValueMember && indexed) return index->i;
  return -1;
}

// Argument 1 of the member access on t under way (`t.Value(3) = x`,
// GenGetProp(t, "Value", 3)), or null.
const Value* AccessIndex(TArray* t) {
  Call c;
  if (!t->interp || !MemberAccessCall(t->interp, &t->head, &c) || ParmCount(c) < 2) return nullptr;
  return builtins::Arg(c, 1);
}

// Reads member n; `index` is argument 1 of the current call when there is one.
int Get(TArray* t, int n, Value* result, const Value* index) {
  ValueFree(result);
  int32_t element = ElementOf(n, index);
  if (element >= 0) {
    Value* s = Slot(t, element);
    if (!s) return -1;
    ValueCopy(s, result);
    return 0;
  }
  switch (n) {
    case kSizeMember: *result = MakeInteger(t->size); return 0;
    case kValueMember: *result = MakeString("Value container"); return 0;
    case kCvtMember: *result = MakeBool(t->cvt_to_safe_array); return 0;
    default: return -1;
  }
}

int Set(TArray* t, int n, const Value* value, const Value* index) {
  int32_t element = ElementOf(n, index);
  if (element >= 0) {
    Value copy;
    ValueCopy(value, &copy);
    Value* s = Slot(t, element);
    if (!s) {
      ValueFree(&copy);
      return -1;
    }
    // In place before the old element's release, which may run a
    // destructor that resizes this very array.
    ValueMove(&copy, s);
    return 0;
  }
  switch (n) {
    case kSizeMember:
      if (value->type == ValueType::Integer && value->i >= 0) SetSize(t, value->i);
      return 0;
    case kCvtMember:
      if (value->type == ValueType::Bool) t->cvt_to_safe_array = value->b != 0;
      return 0;
    default: return -1;
  }
}

int GetByIndex(VelObject* self, int index, Value* result) { return Get(AsTArray(self), index, result, nullptr); }

int SetByIndex(VelObject* self, int index, const Value* value) { return Set(AsTArray(self), index, value, nullptr); }

int GetByName(VelObject* self, const char* name, Value* result, int* index) {
  int n;
  if (!MemberOf(name, &n)) return -1;
  *index = n;
  if (n == kCreateEnumMember) return 1;
  TArray* t = AsTArray(self);
  return Get(t, n, result, AccessIndex(t));
}

int SetByName(VelObject* self, const char* name, const Value* value, int* index) {
  int n;
  if (!MemberOf(name, &n)) return -1;
  *index = n;
  if (n == kCreateEnumMember) return 1;
  TArray* t = AsTArray(self);
  return Set(t, n, value, AccessIndex(t));
}

// createEnum: an enumerator of the class "$TEnumArray" (an extension
// module provides it), initialised in the current call, whose argument 0 is
// the array (or the macro-class instance whose extension object it is),
// becomes the call's result; -1 when no factory makes one.
int CreateEnum(TArray*, Call& c) {
  VelObject* e = CreateObjectByName(c.interp, "$TEnumArray", nullptr);
  if (!e) return -1;
  // The result takes over the creation reference: an error while the
  // enumerator is initialised frees it with the call.
  ReturnValue(c, ValueType::Object, e);
  e->ops->release(e);
  if (e->ops->callByIndex) e->ops->callByIndex(e, kInitMember, &c);
  return 0;
}

int CallByIndex(VelObject* self, int index, Call* call) {
  TArray* t = AsTArray(self);
  if (index == kInitMember) {
    InitFrom(t, *call, 1);
    return 0;
  }
  if (index == kCreateEnumMember) return CreateEnum(t, *call);
  // A property with arguments (`t.Value(3)`): argument 1 is the index.
  Value result;
  const Value* first = ParmCount(*call) > 1 ? builtins::Arg(*call, 1) : nullptr;
  if (Get(t, index, &result, first) != 0) return -1;
  ReturnValueCopy(*call, &result);
  ValueFree(&result);
  return 0;
}

int CallByName(VelObject* self, const char* name, int* index, Call* call) {
  int n;
  if (!MemberOf(name, &n)) return -1;
  *index = n;
  return CallByIndex(self, n, call);
}

bool IsKindOf(VelObject*, const void* cls) { return cls == &kTArrayOps; }

const char* ClassName(VelObject*) { return "TArray"; }

const void* Identity(VelObject*) { return &kTArrayOps; }

int AttachProc(VelObject*, const char*, const void*) { return -1; }

int MemberNumber(VelObject*, const char* name) {
  int n;
  return MemberOf(name, &n) ? n : -1;
}

int MemberKind(VelObject*, int number, int* index) {
  *index = number;
  return number == kCreateEnumMember ? 0 : 1;
}

int TypeInfo(VelObject*, int, TypeInfoRecord*) { return -1; }

const ObjectOps kTArrayOps = {
    sizeof(ObjectOps), AddRef,    Release,  SetByName,    SetByIndex,   GetByName,    GetByIndex,
    CallByName,        CallByIndex, IsKindOf, nullptr,    ClassName,    Identity,     AttachProc,
    MemberNumber,      MemberKind,  TypeInfo, nullptr,
};

}  // namespace

VelObject* NewTArray(Interp* interp) {
  auto* t = new TArray();
  t->head.ops = &kTArrayOps;
  t->interp = interp;
  if (interp) {
    std::lock_guard<std::mutex> lock(g_lists_mutex);
    auto it = g_lists.find(interp);
    if (it != g_lists.end()) {
      t->live = it->second;
      t->next = t->live->first;
      if (t->next) t->next->prev = t;
      t->live->first = t;
    }
  }
  return &t->head;
}

bool IsTArray(const VelObject* o) { return o && o->ops == &kTArrayOps; }

void InstallTArrays(Interp* interp) {
  auto* list = new LiveList();
  {
    std::lock_guard<std::mutex> lock(g_lists_mutex);
    g_lists[interp] = list;
  }
  InterpWhenModulesGone(interp, DestroyLive, list);
}

int32_t TArrayCapacity(const VelObject* o) {
  return IsTArray(o) ? Capacity(reinterpret_cast<const TArray*>(o)) : 0;
}

const void* TArrayIdentity() { return &kTArrayOps; }

VelObject* NewTArrayWith(Interp* interp, int32_t first_min, int32_t later_min) {
  VelObject* o = NewTArray(interp);
  if (first_min > 0) AsTArray(o)->first_min = first_min;
  if (later_min > 0) AsTArray(o)->next_min = later_min;
  return o;
}

Value* TArrayElement(VelObject* o, int32_t i) { return IsTArray(o) ? Slot(AsTArray(o), i) : nullptr; }

int32_t TArraySize(const VelObject* o) { return IsTArray(o) ? reinterpret_cast<const TArray*>(o)->size : -1; }

bool TArraySetCvt(VelObject* o, bool flag) {
  if (!IsTArray(o)) return false;
  bool old = AsTArray(o)->cvt_to_safe_array;
  AsTArray(o)->cvt_to_safe_array = flag;
  return old;
}

VelObject* TArrayBehind(VelObject* o) {
  if (IsTArray(o)) return o;
  VelObject* ext = ExtensionObjectOf(o);
  return IsTArray(ext) ? ext : nullptr;
}

namespace {

// The class as a base of macro classes: every element number is one of its
// properties, so that the fields of a derived class, numbered after them,
// never stand for an element; createEnum has a special number, no method slot.
int DescribedMember(const char* name, int* number) {
  int n;
  if (!MemberOf(name, &n)) return -1;
  if (number) *number = n;
  return n == kCreateEnumMember ? 0 : 1;
}
int DescribedProperties() { return kMaxElementIndex + 1; }
int DescribedMethods() { return 0; }
int Derivable() { return 1; }
const char* DescribedName(const SelfInfoRecord*, void*, int, int) { return "TArray"; }

const SelfInfoRecord kTArrayInfo = {sizeof(SelfInfoRecord), DescribedMember, DescribedProperties, DescribedMethods,
                                    Derivable,              nullptr,         DescribedName};

}  // namespace

const void* DescribeTArray(void*, const char* class_name) {
  return class_name && strcasecmp(class_name, "TArray") == 0 ? &kTArrayInfo : nullptr;
}

namespace builtins {

// TArray([first chunk minimum [, later chunk minimum]]) or TArray(another).
void BiTArray(Call& c) {
  VelObject* o = NewTArray(c.interp);
  InitFrom(AsTArray(o), c, 0);
  Value v = AdoptObjectValue(o);
  ReturnValueCopy(c, &v);
  ValueFree(&v);
}

}  // namespace builtins

}  // namespace vel
