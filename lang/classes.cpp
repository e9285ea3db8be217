// Macro classes: instances, their object operations, construction and
// method dispatch with overrides.
//
// The member layout of a class (field symbols by number, the implementations
// of each method slot, the member names) is computed once per class and
// shared by its instances; an instance holds its field values and one
// override cursor per method slot.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/exec.h"
#include "lang/exec_internal.h"
#include "lang/exec_private.h"

namespace vel::lang {

namespace {

constexpr int kMethodBit = 1 << 24;

struct ClassInfo {
  const ClassSymbol* cls = nullptr;
  const ExtClassSymbol* ext_class = nullptr;  // the extension class that ends the base chain
  int ext_count = 0;  // numbers below belong to an extension base
  int field_count = 0;
  std::vector<const VarSymbol*> field_syms;
  // Per method slot: overrides, most derived first, then the base definition.
  std::vector<std::vector<const MacroSymbol*>> impls;
  // Per method slot: its last definition (null when none) and that
  // definition's position in impls, for InstanceHead.
  std::vector<const MacroSymbol*> last_impl;
  std::vector<uint32_t> last_index;
  std::unordered_map<std::string, int> members;  // field number, or kMethodBit | slot
  std::vector<std::string> field_names;          // by field index, for reports
  const MacroSymbol* destructor = nullptr;
};

}  // namespace

struct ClassCache {
  std::unordered_map<const ClassSymbol*, std::unique_ptr<ClassInfo>> infos;
};

// Method slots of an instance that procedures were attached to: its own
// copy of the class's override lists.
struct OwnSlots {
  std::vector<std::vector<const MacroSymbol*>> impls;
  std::vector<const MacroSymbol*> last;
  std::vector<uint32_t> last_index;
};

struct Instance : InstanceHead {
  const ClassInfo* info = nullptr;
  InterpState* st = nullptr;
  Instance* prev = nullptr;
  Instance* next = nullptr;
  std::unique_ptr<OwnSlots> own;  // after GenAttach
  // With an extension base: the object that receives every member the
  // instance does not have itself; made with the instance as its outer
  // object, it lives exactly as long as the instance.
  VelObject* ext = nullptr;
};

namespace {

Instance* AsInstance(VelObject* o) { return static_cast<Instance*>(o); }

// An instance is one block: the header, its fields, its method cursors.
// Member reads go from the header to the fields, which are then close by.
Instance* AllocInstance(size_t fields, size_t slots) {
  static_assert(sizeof(Instance) % alignof(Value) == 0 && sizeof(Value) % alignof(uint32_t) == 0);
  void* block = ::operator new(sizeof(Instance) + fields * sizeof(Value) + slots * sizeof(uint32_t));
  auto* in = new (block) Instance();
  auto* values = reinterpret_cast<Value*>(in + 1);
  for (size_t i = 0; i < fields; ++i) new (values + i) Value();
  auto* cursors = reinterpret_cast<uint32_t*>(values + fields);
  std::fill(cursors, cursors + slots, 0u);
  in->field_values = values;
  in->slot_cursors = cursors;
  return in;
}

// Values in the block own nothing by now (their owners freed them).
void DeleteInstance(Instance* in) {
  in->~Instance();
  ::operator delete(in);
}

const std::vector<std::vector<const MacroSymbol*>>& Impls(const Instance* in) {
  return in->own ? in->own->impls : in->info->impls;
}

const ClassInfo* InfoFor(InterpState* st, const ClassSymbol* cls) {
  if (!st->class_cache) st->class_cache = new ClassCache();
  auto& slot = st->class_cache->infos[cls];
  if (slot) return slot.get();
  auto info = std::make_unique<ClassInfo>();
  info->cls = cls;
  std::vector<const ClassSymbol*> chain;
  for (const Symbol* c = cls; c && c->kind == SymbolKind::kClass; c = static_cast<const ClassSymbol*>(c)->base)
    chain.push_back(static_cast<const ClassSymbol*>(c));
  std::reverse(chain.begin(), chain.end());
  info->ext_count = chain.front()->base ? chain.front()->first_field : 0;
  if (chain.front()->base && chain.front()->base->kind == SymbolKind::kExtClass)
    info->ext_class = static_cast<const ExtClassSymbol*>(chain.front()->base);
  info->field_count = std::max(0, cls->field_count - info->ext_count);
  info->field_syms.assign(static_cast<size_t>(info->field_count), nullptr);
  info->field_names.assign(static_cast<size_t>(info->field_count), std::string());
  info->impls.resize(static_cast<size_t>(std::max(0, cls->method_count)));
  for (const ClassSymbol* c : chain) {
    for (const VarSymbol* f : c->fields) {
      int k = f->field - info->ext_count;
      if (k >= 0 && k < info->field_count) {
        info->field_syms[static_cast<size_t>(k)] = f;
        info->field_names[static_cast<size_t>(k)] = f->name;
      }
    }
    for (const MacroSymbol* m : c->methods) {
      if (m->method_slot < 0 || static_cast<size_t>(m->method_slot) >= info->impls.size()) continue;
      auto& list = info->impls[static_cast<size_t>(m->method_slot)];
      if (m->HasFlag(kSymOverride)) list.insert(list.begin(), m);
      else list.push_back(m);
    }
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const VarSymbol* f : (*it)->fields) info->members.emplace(f->key, f->field);
    for (const MacroSymbol* m : (*it)->methods)
      if (m->method_slot >= 0) info->members.emplace(m->key, kMethodBit | m->method_slot);
  }
  for (const auto& list : info->impls) {
    info->last_impl.push_back(list.empty() ? nullptr : list.back());
    info->last_index.push_back(list.empty() ? 0 : static_cast<uint32_t>(list.size() - 1));
  }
  auto d = info->members.find("destructor");
  if (d != info->members.end() && (d->second & kMethodBit)) {
    auto& list = info->impls[static_cast<size_t>(d->second & ~kMethodBit)];
    if (!list.empty()) info->destructor = list.front();
  }
  slot = std::move(info);
  return slot.get();
}

int Lookup(const Instance* in, const char* name) {
  auto it = in->info->members.find(FoldName(name));
  return it == in->info->members.end() ? -1 : it->second;
}

void Unlink(Instance* in) {
  InterpState* st = in->st;
  if (in->prev) in->prev->next = in->next;
  else if (st->live == in) st->live = in->next;
  if (in->next) in->next->prev = in->prev;
  in->prev = in->next = nullptr;
}

void FreeInstance(Instance* in) {
  for (int i = 0; i < in->info->field_count; ++i) ValueFree(&in->field_values[static_cast<size_t>(i)]);
  DeleteInstance(in);
}

constexpr int kMaxFreeDepth = 64;

// Drops the instance's reference to its extension object. An object made
// with an outer object counts its references in the outer one; its inner
// interface (object query 1) holds its own count.
void ReleaseExtension(VelObject* ext) {
  VelObject* own = ext;
  if (HasExtendedOps(ext) && ext->ops->query)
    if (auto* inner = static_cast<VelObject*>(ext->ops->query(ext, 1))) own = inner;
  if (own->ops->release) own->ops->release(own);
}

// A method of the extension object, as the instance reports its number:
// apart from the instance's own method slots.
constexpr int kExtMethodBase = 1 << 29;

int ExtMethodNumber(int number) { return number >= 0 && number < kExtMethodBase ? kExtMethodBase + number : number; }

void Destroy(Instance* in) {
  InterpState* st = in->st;
  if (in->info->destructor && st->running && !st->tearing_down) {
    in->refs += 2;
    Value* mark = st->sp;
    // An error has been reported; the object goes away regardless.
    if (Protected(st, [&] { CallMacroValues(st, in->info->destructor, nullptr, 0, in, 0); }) != 0)
      st->abort_reason = 0;
    UnwindStack(st, mark);
    in->refs -= 2;
  }
  Unlink(in);
  if (VelObject* ext = in->ext) {
    in->ext = nullptr;
    // Past the end of the run the extension objects go with their modules.
    // An error its destruction reports does not keep the instance.
    if (!st->tearing_down && Protected(st, [&] { ReleaseExtension(ext); }) != 0) st->abort_reason = 0;
  }
  // Freeing an instance frees its fields, which may destroy the next
  // instance of a chain: past a few levels the instance waits in a queue
  // that the outermost level empties, so that a long linked list of
  // objects does not take one native call per element.
  if (st->free_depth >= kMaxFreeDepth) {
    in->next = st->free_queue;
    st->free_queue = in;
    return;
  }
  ++st->free_depth;
  FreeInstance(in);
  if (st->free_depth == 1) {
    while (Instance* q = st->free_queue) {
      st->free_queue = q->next;
      FreeInstance(q);
    }
    RefillMemoryReserve(st);
  }
  --st->free_depth;
}

int InstAddRef(VelObject* o) { return static_cast<int>(++AsInstance(o)->refs); }

int InstRelease(VelObject* o) {
  Instance* in = AsInstance(o);
  if (in->dead) return 1;
  if (--in->refs == 0) {
    Destroy(in);
    return 0;
  }
  return static_cast<int>(in->refs);
}

Value* FieldSlot(Instance* in, int number) {
  int k = number - in->info->ext_count;
  if (k < 0 || k >= in->info->field_count) return nullptr;
  return &in->field_values[static_cast<size_t>(k)];
}

int InstGetByIndex(VelObject* o, int index, Value* result) {
  Instance* in = AsInstance(o);
  Value* f = FieldSlot(in, index);
  if (!f) {
    VelObject* ext = in->ext;
    return ext && ext->ops->getPropByIndex ? ext->ops->getPropByIndex(ext, index, result) : -1;
  }
  const VarSymbol* sym = in->info->field_syms[static_cast<size_t>(index - in->info->ext_count)];
  if (f->type == ValueType::Undefined && sym && sym->declared_class &&
      sym->declared_class->kind == SymbolKind::kClass) {
    Construct(in->st, static_cast<const ClassSymbol*>(sym->declared_class), nullptr, 0, true);
    ValueMove(in->st->sp - 1, f);
    --in->st->sp;
  }
  ValueCopy(f, result);
  return 0;
}

int InstGetByName(VelObject* o, const char* name, Value* result, int* index) {
  int m = Lookup(AsInstance(o), name);
  if (m < 0) {
    VelObject* ext = AsInstance(o)->ext;
    if (!ext || !ext->ops->getPropByName) return -1;
    int number = -1;
    int r = ext->ops->getPropByName(ext, name, result, &number);
    if (index) *index = r == 1 ? ExtMethodNumber(number) : number;
    return r;
  }
  if (m & kMethodBit) {
    if (index) *index = m & ~kMethodBit;
    return 1;
  }
  if (index) *index = m;
  return InstGetByIndex(o, m, result);
}

int InstSetByIndex(VelObject* o, int index, const Value* value) {
  Instance* in = AsInstance(o);
  Value* f = FieldSlot(in, index);
  if (!f) {
    VelObject* ext = in->ext;
    return ext && ext->ops->setPropByIndex ? ext->ops->setPropByIndex(ext, index, value) : -1;
  }
  const VarSymbol* sym = in->info->field_syms[static_cast<size_t>(index - in->info->ext_count)];
  ScopedValue tmp(*value);
  if (sym && (sym->HasFlag(kSymTyped) || sym->declared_class)) ConvertForSymbol(in->st, sym, &tmp.value);
  ValueMove(&tmp.value, f);
  return 0;
}

int InstSetByName(VelObject* o, const char* name, const Value* value, int* index) {
  int m = Lookup(AsInstance(o), name);
  if (m < 0) {
    VelObject* ext = AsInstance(o)->ext;
    if (!ext || !ext->ops->setPropByName) return -1;
    int number = -1;
    int r = ext->ops->setPropByName(ext, name, value, &number);
    if (index) *index = r == 1 ? ExtMethodNumber(number) : number;
    return r;
  }
  if (m & kMethodBit) return 1;
  if (index) *index = m;
  return InstSetByIndex(o, m, value);
}

// Runs method `slot` for a caller that built the frame itself (this at
// argument 0). Other numbers go to the extension object: -2 (initialise the
// existing instance) as its -3, the numbers its own methods were reported
// with, and the special members.
int InstCallByIndex(VelObject* o, int index, Call* call) {
  Instance* in = AsInstance(o);
  if (index < 0 || static_cast<size_t>(index) >= in->info->impls.size()) {
    VelObject* ext = in->ext;
    if (!ext || !ext->ops->callByIndex) return -1;
    if (index == -2) return ext->ops->callByIndex(ext, -3, call);
    if (index >= kExtMethodBase) index -= kExtMethodBase;
    return ext->ops->callByIndex(ext, index, call);
  }
  InterpState* st = in->st;
  Frame* f = st->frame;
  auto& list = Impls(in)[static_cast<size_t>(index)];
  if (list.empty()) return -1;
  int count = ParmCount(*call) - 1;
  std::vector<Value> args(static_cast<size_t>(std::max(0, count)));
  for (int k = 0; k < count; ++k) ValueCopy(f->base - 2 - k, &args[static_cast<size_t>(k)]);
  uint32_t& cursor = in->slot_cursors[static_cast<size_t>(index)];
  size_t pick = std::min<size_t>(cursor, list.size() - 1);
  struct Restore {
    uint32_t* c;
    uint32_t v;
    std::vector<Value>* args;
    ~Restore() {
      *c = v;
      for (Value& a : *args) ValueFree(&a);
    }
  } restore{&cursor, cursor, &args};
  if (pick + 1 < list.size()) cursor = static_cast<uint32_t>(pick + 1);
  CallMacroValues(st, list[pick], args.data(), static_cast<uint32_t>(args.size()), o, 0, f);
  ValueMove(st->sp - 1, f->ret);
  --st->sp;
  return 0;
}

int InstCallByName(VelObject* o, const char* name, int* index, Call* call) {
  int m = Lookup(AsInstance(o), name);
  if (m < 0) {
    VelObject* ext = AsInstance(o)->ext;
    if (!ext || !ext->ops->callByName) return -1;
    int number = -1;
    int r = ext->ops->callByName(ext, name, &number, call);
    if (index) *index = ExtMethodNumber(number);
    return r;
  }
  if (!(m & kMethodBit)) return -1;
  if (index) *index = m & ~kMethodBit;
  return InstCallByIndex(o, m & ~kMethodBit, call);
}

// Whether the chain from c up reaches cls; an extension class counts by its
// name (each module that names a described class has its own symbol).
bool ChainReaches(const Symbol* c, const Symbol* cls) {
  for (; c; c = c->kind == SymbolKind::kClass ? static_cast<const ClassSymbol*>(c)->base : nullptr) {
    if (c == cls) return true;
    if (c->kind == SymbolKind::kExtClass && cls->kind == SymbolKind::kExtClass && c->key == cls->key) return true;
  }
  return false;
}

bool InstIsKindOf(VelObject* o, const void* cls) {
  return cls && ChainReaches(AsInstance(o)->info->cls, static_cast<const Symbol*>(cls));
}

const char* InstClassName(VelObject* o) { return AsInstance(o)->info->cls->name.c_str(); }

const void* InstIdentity(VelObject* o) { return AsInstance(o)->info; }

int InstMemberNumber(VelObject* o, const char* name) {
  int m = Lookup(AsInstance(o), name);
  if (m < 0) return -1;
  return m & kMethodBit ? (m & ~kMethodBit) + AsInstance(o)->info->ext_count + AsInstance(o)->info->field_count
                        : m;
}

int InstMemberKind(VelObject* o, int number, int* index) {
  const ClassInfo* info = AsInstance(o)->info;
  int fields_end = info->ext_count + info->field_count;
  if (number >= info->ext_count && number < fields_end) {
    if (index) *index = number;
    return 1;
  }
  int slot = number - fields_end;
  if (slot >= 0 && static_cast<size_t>(slot) < info->impls.size()) {
    if (index) *index = slot;
    return 0;
  }
  return -1;
}

int InstTypeInfo(VelObject* o, int what, TypeInfoRecord* r) {
  const ClassInfo* info = AsInstance(o)->info;
  switch (what) {
    case kInfoSummary:
      r->property_count = info->field_count;
      r->method_count = static_cast<int>(info->impls.size());
      return 0;
    case kInfoPropByPos:
    case kInfoPropByPos2:
      if (r->position < 0 || r->position >= info->field_count) return -1;
      r->name = info->field_names[static_cast<size_t>(r->position)].c_str();
      ValueCopy(&AsInstance(o)->field_values[static_cast<size_t>(r->position)], &r->value);
      return 0;
    case kInfoMethodByPos:
      if (r->position < 0 || static_cast<size_t>(r->position) >= info->impls.size() ||
          info->impls[static_cast<size_t>(r->position)].empty())
        return -1;
      r->name = info->impls[static_cast<size_t>(r->position)].front()->name.c_str();
      return 0;
    default:
      return -1;
  }
}

// A procedure attached as method `name` becomes this instance's newest
// override of the method: it runs first, and a call of the method from
// inside it reaches the older implementation.
int InstAttachProc(VelObject* o, const char* name, const void* procedure) {
  Instance* in = AsInstance(o);
  int m = Lookup(in, name);
  if (m < 0 && in->ext && HasExtendedOps(in->ext) && in->ext->ops->attachProc)
    return in->ext->ops->attachProc(in->ext, name, procedure);
  if (m < 0 || !(m & kMethodBit) || !procedure) return -1;
  size_t slot = static_cast<size_t>(m & ~kMethodBit);
  if (!in->own) {
    auto own = std::make_unique<OwnSlots>();
    own->impls = in->info->impls;
    own->last = in->info->last_impl;
    own->last_index = in->info->last_index;
    in->own = std::move(own);
  }
  OwnSlots& own = *in->own;
  auto& list = own.impls[slot];
  list.insert(list.begin(), static_cast<const MacroSymbol*>(procedure));
  own.last[slot] = list.back();
  own.last_index[slot] = static_cast<uint32_t>(list.size() - 1);
  in->slot_last = own.last.data();
  in->slot_last_index = own.last_index.data();
  return 0;
}

void* InstQuery(VelObject* o, int selector) {
  if (VelObject* ext = AsInstance(o)->ext)
    return HasExtendedOps(ext) && ext->ops->query ? ext->ops->query(ext, selector) : nullptr;
  if (selector == 0) return const_cast<ClassSymbol*>(AsInstance(o)->info->cls);
  return nullptr;
}

}  // namespace

const ObjectOps kInstanceOps = {
    sizeof(ObjectOps), InstAddRef,       InstRelease,    InstSetByName, InstSetByIndex, InstGetByName,
    InstGetByIndex,    InstCallByName,   InstCallByIndex, InstIsKindOf, nullptr,        InstClassName,
    InstIdentity,      InstAttachProc,   InstMemberNumber, InstMemberKind, InstTypeInfo, InstQuery,
};

Instance* NewInstance(InterpState* st, const ClassSymbol* cls) {
  const ClassInfo* info = InfoFor(st, cls);
  Instance* in = AllocInstance(static_cast<size_t>(info->field_count), info->impls.size());
  in->ops = &kInstanceOps;
  in->info = info;
  in->st = st;
  in->cls = info->cls;
  in->identity = info;
  in->first_field = info->ext_count;
  in->field_count = info->field_count;
  in->slot_count = static_cast<int32_t>(info->impls.size());
  in->slot_last = info->last_impl.data();
  in->slot_last_index = info->last_index.data();
  in->next = st->live;
  if (st->live) st->live->prev = in;
  st->live = in;
  if (info->ext_class) {
    in->ext = CreateExtensionObject(st, info->ext_class, in);
    if (!in->ext) {
      Unlink(in);
      DeleteInstance(in);
      return nullptr;
    }
  }
  return in;
}

void Construct(InterpState* st, const ClassSymbol* cls, const Arg* args, uint32_t argc, bool create) {
  if (create) {
    Instance* in = NewInstance(st, cls);
    if (!in) {
      RaiseError(st, kErrObjectCreation, cls->name.c_str());
      throw VelAbort{kAbortError};
    }
    CallMacro(st, cls, args, argc, in, 0, in);
    return;
  }
  VelObject* self = CurrentThis(st);
  if (!self) {
    RaiseError(st, kErrObjectCreation, cls->name.c_str());
    throw VelAbort{kAbortError};
  }
  CallMacro(st, cls, args, argc, self, 0, nullptr);
}

void ConstructExt(InterpState* st, const ExtClassSymbol* cls, const Arg* args, uint32_t argc, bool create) {
  VelObject* object;
  int member;
  if (create) {
    if (!cls->creatable) RaiseAbort(st, kErrRuntime, "Class not creatable");
    // Made bare, the object is initialised here with the arguments; a class
    // without a bare way is initialised by its create.
    auto make = cls->create_bare ? cls->create_bare : cls->create;
    object = make ? make(cls->factory) : nullptr;
    if (!object) RaiseAbortF(st, kErrObjectCreation, "%s", cls->name.c_str());
    // The result holds it from now on: an error while it is initialised frees it.
    *Push(st) = AdoptObjectValue(object);
    if (!cls->create_bare) return;
    member = -3;
  } else {
    object = CurrentThis(st);
    if (!object) RaiseAbortF(st, kErrObjectCreation, "%s", cls->name.c_str());
    ClearSlot(Push(st));
    member = -2;
  }
  ClearSlot(Push(st));
  Frame* f = EnterMemberFrame(st, object, args, argc);
  Call call{st, f};
  if (object->ops->callByIndex) object->ops->callByIndex(object, member, &call);
  LeaveMemberFrame(st, f);
  Pop(st);
}

bool IsA(const Symbol* cls, VelObject* object) {
  if (!cls) return true;
  if (!object) return false;
  if (object->ops == &kInstanceOps && ChainReaches(AsInstance(object)->info->cls, cls)) return true;
  if (strcasecmp(ObjectClassName(object), cls->name.c_str()) == 0) return true;
  return object->ops->isKindOf && object->ops->isKindOf(object, cls);
}

void CallMethodSlot(InterpState* st, VelObject* self, int slot, const Arg* args, uint32_t argc) {
  if (self->ops != &kInstanceOps) {
    RaiseAbortId(st, kErrMethodCall, slot);
  }
  Instance* in = AsInstance(self);
  const auto& impls = Impls(in);
  if (slot < 0 || static_cast<size_t>(slot) >= impls.size() || impls[static_cast<size_t>(slot)].empty()) {
    RaiseAbortId(st, kErrMethodCall, slot);
  }
  auto& list = impls[static_cast<size_t>(slot)];
  uint32_t& cursor = in->slot_cursors[static_cast<size_t>(slot)];
  size_t last = list.size() - 1;
  if (cursor >= last) {
    // The cursor is at (or past) the last definition of the slot: it is
    // the one to run, and the cursor needs no moving and restoring.
    CallMacro(st, list[last], args, argc, self, 0, nullptr);
    return;
  }
  size_t pick = cursor;
  uint32_t saved = cursor;
  cursor = static_cast<uint32_t>(pick + 1);
  struct Restore {
    uint32_t* c;
    uint32_t v;
    ~Restore() { *c = v; }
  } restore{&cursor, saved};
  CallMacro(st, list[pick], args, argc, self, 0, nullptr);
}

int InstanceMethodSlot(VelObject* self, const char* name) {
  int m = Lookup(AsInstance(self), name);
  return m >= 0 && (m & kMethodBit) ? m & ~kMethodBit : -1;
}

const ClassSymbol* InstanceClass(VelObject* object) {
  return object && object->ops == &kInstanceOps ? AsInstance(object)->info->cls : nullptr;
}

}  // namespace vel::lang

namespace vel {

VelObject* ExtensionObjectOf(VelObject* object) {
  return object && object->ops == &lang::kInstanceOps ? static_cast<lang::Instance*>(object)->ext : nullptr;
}

bool MemberAccessCall(Interp* st, VelObject* object, Call* call) {
  lang::Frame* f = st ? st->frame : nullptr;
  if (!f || !object || !f->self || !(f->flags & lang::kFrameThis)) return false;
  // A macro's own body is not an access: its arguments are its own.
  if (f->callee && !f->callee->native) return false;
  if (f->self != object && ExtensionObjectOf(f->self) != object) return false;
  *call = Call{st, f};
  return true;
}

}  // namespace vel

namespace vel::lang {

void DestroyLiveInstances(InterpState* st) {
  // Walks the list itself: the end of a run that ran out of memory must
  // not need any. Dead instances ignore releases, so freeing the fields
  // leaves the list as it is.
  for (Instance* in = st->live; in; in = in->next) in->dead = true;
  for (Instance* in = st->live; in; in = in->next)
    for (int i = 0; i < in->info->field_count; ++i) ValueFree(&in->field_values[static_cast<size_t>(i)]);
  for (Instance* in = st->live; in;) {
    Instance* next = in->next;
    DeleteInstance(in);
    in = next;
  }
  st->live = nullptr;
}

void DestroyClassCache(InterpState* st) {
  delete st->class_cache;
  st->class_cache = nullptr;
}

}  // namespace vel::lang
