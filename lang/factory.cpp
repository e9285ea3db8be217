// Object factories, creation by class name, the object builtins' member
// access and native member calls (see factory.h).
#include "lang/factory.h"

#include <strings.h>

#include <string>
#include <vector>

#include "lang/exec_private.h"
#include "lang/interp.h"

namespace vel {

using lang::Frame;
using lang::InterpState;

// The factory is stored as a copy. Its init, if any, runs once on the copy's data before the copy
// is marked initialised, and that data is also handed back. A factory added while a module
// registers goes to module_factories, any other to object_factories, and one without create is
// refused.
bool AddObjectFactory(Interp* st, const ObjectFactory& factory, void** data) {
  if (!st || !factory.create) return false;
  ObjectFactory f = factory;
  f.initialised = false;
  if (f.init) f.init(&f.data);
  f.initialised = true;
  if (data) *data = f.data;
  (st->registering ? st->module_factories : st->object_factories).push_back(f);
  return true;
}

namespace lang {

void RetireFactories(InterpState* st, std::vector<ObjectFactory>* list) {
  std::vector<ObjectFactory> retired;
  // The list is emptied before any done callback runs. Callbacks run newest first, and only for
  // factories whose init finished.
  retired.swap(*list);
  for (auto it = retired.rbegin(); it != retired.rend(); ++it)
    if (it->initialised && it->done) it->done(it->data);
  (void)st;
}

}  // namespace lang

namespace {

VelObject* FromList(std::vector<ObjectFactory>& list, const char* name) {
  // The first factory in registration order whose create returns an object wins.
  for (size_t i = 0; i < list.size(); ++i)
    if (VelObject* o = list[i].create(list[i].data, name)) return o;
  return nullptr;
}

// A factory that describes the class creates it with the outer object.
VelObject* WithOuter(std::vector<ObjectFactory>& list, const char* name, VelObject* outer) {
  // A factory's self_info_object is used in place of self_info when both are set. A factory that
  // describes the name first creates with the outer object, then falls back to its plain create.
  // Factories that do not describe the name are skipped, and a describing one that creates nothing
  // passes on to the next. A record shorter than kSelfInfoMinSize is not used for creation with
  // the outer object.
  for (size_t i = 0; i < list.size(); ++i) {
    ObjectFactory& f = list[i];
    VelObject* o = nullptr;
    bool described = false;
    if (f.self_info_object) {
      if (auto* cls = static_cast<ClassObject*>(f.self_info_object(f.data, name))) {
        described = true;
        if (cls->ops && cls->ops->create) o = cls->ops->create(cls, outer);
      }
    } else if (f.self_info) {
      if (auto* info = static_cast<const SelfInfoRecord*>(f.self_info(f.data, name))) {
        described = true;
        if (info->size >= kSelfInfoMinSize && info->create_with_outer) o = info->create_with_outer(f.data, outer);
      }
    }
    if (!described) continue;
    if (!o) o = f.create(f.data, name);
    if (o) return o;
  }
  return nullptr;
}

}  // namespace

// The search order is as follows. With an outer object, describing object factories are tried,
// then module factories. Next come plain object factories, then the program's globals, where an
// extension class prefers create_bare and a macro class makes a new instance. Module factories
// come last.
VelObject* CreateObjectByName(Interp* st, const char* name, VelObject* outer) {
  if (!st || !name) return nullptr;
  if (outer) {
    if (VelObject* o = WithOuter(st->object_factories, name, outer)) return o;
    if (VelObject* o = WithOuter(st->module_factories, name, outer)) return o;
  }
  if (VelObject* o = FromList(st->object_factories, name)) return o;
  if (st->program) {
    const lang::Symbol* sym = st->program->FindGlobal(name);
    if (sym && sym->kind == lang::SymbolKind::kExtClass) {
      const auto* ext = static_cast<const lang::ExtClassSymbol*>(sym);
      // Created bare: the caller initialises it.
      auto create = ext->create_bare ? ext->create_bare : ext->create;
      if (create) {
        if (VelObject* o = create(ext->factory)) return o;
      }
    } else if (sym && sym->kind == lang::SymbolKind::kClass) {
      if (lang::Instance* in = lang::NewInstance(st, static_cast<const lang::ClassSymbol*>(sym)))
        return reinterpret_cast<VelObject*>(in);  // an instance starts with its object header
    }
  }
  return FromList(st->module_factories, name);
}

namespace {

int ClassObjectLookup(const lang::ExtClassSymbol* cls, const char* name, int* number) {
  auto* c = static_cast<ClassObject*>(const_cast<void*>(cls->descriptor));
  // Returns -1 when the descriptor has no memberLookup entry.
  return c->ops->memberLookup ? c->ops->memberLookup(c, name, number) : -1;
}

int SelfInfoLookup(const lang::ExtClassSymbol* cls, const char* name, int* number) {
  const auto* info = static_cast<const SelfInfoRecord*>(cls->descriptor);
  return info->member_lookup ? info->member_lookup(name, number) : -1;
}

// Class-descriptor objects describe classes that may serve as bases.
void FromClassObject(lang::ExtClassSymbol* cls, ClassObject* c) {
  // Missing count entries give zero properties or methods.
  cls->described = lang::ExtClassSymbol::Described::kClassObject;
  cls->descriptor = c;
  cls->derivable = true;
  cls->property_count = c->ops->propertyCount ? c->ops->propertyCount(c) : 0;
  cls->method_count = c->ops->methodCount ? c->ops->methodCount(c) : 0;
  cls->member_lookup = ClassObjectLookup;
}

void FromSelfInfo(lang::ExtClassSymbol* cls, const SelfInfoRecord* info, void* data) {
  cls->described = lang::ExtClassSymbol::Described::kSelfInfo;
  cls->descriptor = info;
  cls->descriptor_data = data;
  // The class is derivable only when the record has a derivable entry that returns nonzero. The
  // factory's data is kept beside the record.
  cls->derivable = info->derivable && info->derivable() != 0;
  cls->property_count = info->property_count ? info->property_count() : 0;
  cls->method_count = info->method_count ? info->method_count() : 0;
  cls->member_lookup = SelfInfoLookup;
}

lang::ExtClassSymbol* DescribedBy(std::vector<ObjectFactory>& list, const char* name, lang::ModuleSymbol* module) {
  // The first factory that describes the name yields a new, non-creatable extension class symbol
  // in the module. A factory with self_info_object is never asked through self_info, even when the
  // class object comes back null or without ops.
  for (ObjectFactory& f : list) {
    if (f.self_info_object) {
      auto* c = static_cast<ClassObject*>(f.self_info_object(f.data, name));
      if (!c || !c->ops) continue;
      auto* cls = module->Make<lang::ExtClassSymbol>(lang::SymbolKind::kExtClass, name);
      cls->creatable = false;
      FromClassObject(cls, c);
      return cls;
    }
    if (f.self_info) {
      const auto* info = static_cast<const SelfInfoRecord*>(f.self_info(f.data, name));
      if (!info || info->size < kSelfInfoMinSize) continue;
      auto* cls = module->Make<lang::ExtClassSymbol>(lang::SymbolKind::kExtClass, name);
      cls->creatable = false;
      FromSelfInfo(cls, info, f.data);
      return cls;
    }
  }
  return nullptr;
}

}  // namespace

bool DescribeNativeClass(Interp* st, const char* name, ClassObject* descriptor) {
  // Works only while a module is registering, and only on a name already declared there as an
  // extension class. The name is folded and hashed as the symbol table keys it, and the class
  // object replaces the symbol's description.
  if (!st || !st->registering || !name || !descriptor || !descriptor->ops) return false;
  std::string key = lang::FoldName(name);
  lang::Symbol* sym = st->registering->globals.Find(key, lang::HashName(key));
  if (!sym || sym->kind != lang::SymbolKind::kExtClass) return false;
  FromClassObject(static_cast<lang::ExtClassSymbol*>(sym), descriptor);
  return true;
}

lang::ExtClassSymbol* DescribeExtClass(Interp* st, const char* name, lang::ModuleSymbol* module) {
  if (!st || !name || !*name || !module) return nullptr;
  // Object factories are asked before module factories.
  if (lang::ExtClassSymbol* cls = DescribedBy(st->object_factories, name, module)) return cls;
  return DescribedBy(st->module_factories, name, module);
}

VelObject* CreateExtensionObject(Interp* st, const lang::ExtClassSymbol* ext, VelObject* outer) {
  if (!st || !ext || !outer) return nullptr;
  // A class-object description creates the object directly with the outer object. If that fails,
  // or the class is described otherwise, creation goes by name, which tries the describing
  // factories with the outer object.
  if (ext->described == lang::ExtClassSymbol::Described::kClassObject) {
    auto* c = static_cast<ClassObject*>(const_cast<void*>(ext->descriptor));
    if (c->ops->create)
      if (VelObject* o = c->ops->create(c, outer)) return o;
  }
  return CreateObjectByName(st, ext->name.c_str(), outer);
}

void GenericMemberAccess(Call& call, int how) {
  // how selects set (0), get (1) or run (2) and indexes both tables. Parameter 0 is the object and
  // parameter 1 the member name; a missing or mistyped one raises kErrRuntime naming the
  // operation.
  static const char* const kWhat[] = {"SetProp", "GetProp", "GenRun"};
  static const int kCodes[] = {kErrSetProperty, kErrGetProperty, kErrMethodRun};
  Frame* f = call.frame;
  Value* object;
  Value* name_arg;
  bool have = GetParm(call, 0, &object) && object->type == ValueType::Object && object->obj;
  if (!have || !GetParm(call, 1, &name_arg) || name_arg->type != ValueType::String)
    RaiseError(call, kErrRuntime, kWhat[how]);
  std::string name = name_arg->s ? name_arg->s : "";
  ScopedValue value;
  int consumed = 1;
  if (how == 0) {
    Value* v;
    GetParm(call, 2, &v);
    // The value is copied out before the frame is rearranged, since the object is moved over the
    // consumed arguments.
    ValueCopy(v, &value.value);
    consumed = 2;
  }
  VelObject* o = object->obj;
  // The object moves down to the last consumed argument and becomes
  // argument 0; the further arguments follow it as 1, 2 … and still write
  // back into the caller's variables.
  if (consumed > ParmCount(call) - 1) consumed = ParmCount(call) - 1;  // GenSetProp without its value
  // For GenSetProp(o, "x", v), consumed is 2: the object lands where v was and the base drops by
  // two, so the later arguments become 1, 2 and so on. shift records the count, and self with
  // kFrameThis makes the object `this`.
  ValueMove(object, f->base - 1 - consumed);
  f->base -= consumed;
  f->shift = static_cast<int16_t>(consumed);
  f->self = o;
  f->flags |= lang::kFrameThis;
  int index = -1;
  int r = -1;
  switch (how) {
    case 0:
      r = o->ops->setPropByName ? o->ops->setPropByName(o, name.c_str(), &value.value, &index) : -1;
      break;
    case 1:
      // The result slot is freed before getPropByName writes the property into it.
      ValueFree(f->ret);
      r = o->ops->getPropByName ? o->ops->getPropByName(o, name.c_str(), f->ret, &index) : -1;
      // An answer of 1 makes the get call the member at the index that getPropByName reported.
      if (r == 1) r = o->ops->callByIndex ? o->ops->callByIndex(o, index, &call) : -1;
      break;
    default:
      r = o->ops->callByName ? o->ops->callByName(o, name.c_str(), &index, &call) : -1;
      break;
  }
  // A missing entry or an answer of -1 raises the error for the operation, naming the member.
  if (r == -1) RaiseError(call, kCodes[how], name.c_str());
}

// how is 0 to call, 1 to get into result, 2 to set from result, and 3 to get or else call. With
// count below 0, args is a list of type and raw-value pairs ended by the pair whose type is 100;
// otherwise it is count Values. The whole call runs under Protected, where a stop abort answers 0
// and any other abort answers -1.
int CallObjectMemberNumber(Interp* st, VelObject* o, int number, int how, int count, const void* args,
                           Value* result) {
  if (!st || !o) return -1;
  int answer = -1;
  int reason = lang::Protected(st, [&] {
    // The stack holds the result slot, then the arguments last first, then the object as `this`,
    // with base just above it.
    Value* ret = lang::Push(st);
    lang::ClearSlot(ret);
    if (count < 0) {
      struct Pair {
        int32_t type;
        const void* raw;
      };
      const auto* pairs = static_cast<const Pair*>(args);
      int n = 0;
      while (pairs && pairs[n].type != 100) ++n;
      for (int i = n; i-- > 0;) {
        Value* slot = lang::Push(st);
        lang::ClearSlot(slot);
        auto type = static_cast<ValueType>(pairs[i].type);
        // Object pointers become object values directly, and other types are set from their raw
        // data.
        if (type == ValueType::Object) *slot = MakeObjectValue(static_cast<VelObject*>(const_cast<void*>(pairs[i].raw)));
        else ValueSet(slot, type, pairs[i].raw);
      }
    } else {
      const auto* values = static_cast<const Value*>(args);
      for (int i = count; i-- > 0;) {
        Value* slot = lang::Push(st);
        lang::ClearSlot(slot);
        ValueCopy(&values[i], slot);
      }
    }
    *lang::Push(st) = MakeObjectValue(o);
    Value* base = st->sp;
    // Checks the frame records and stack room, then reserves kFrameCost off the limit as a call
    // does.
    if (st->frame_count >= lang::kMaxFrames || st->sp + lang::kFrameCost > st->limit) lang::StackOverflow(st);
    st->limit -= lang::kFrameCost;
    Frame* f = &st->frames[st->frame_count++];
    *f = Frame{};
    f->caller = st->frame;
    f->base = base;
    f->ret = ret;
    f->calling_stmt = st->stmt;
    f->self = o;
    f->shift = -1;
    f->flags = lang::kFrameThis | lang::kFrameFromHost | lang::kFrameRunning;
    f->level = st->frame ? st->frame->level : 0;
    st->frame = f;
    Call call{st, f};
    // Member numbers as memberNumber reports them become the indexes the
    // property and method entries take (a method's own number).
    int index = number;
    int kind = -2;
    // memberKind, when the object offers it, maps the number to the entry index; otherwise kind
    // stays -2. A kind of 0 makes how 3 call at once.
    if (HasExtendedOps(o) && o->ops->memberKind && number != -1) {
      int i = -1;
      kind = o->ops->memberKind(o, number, &i);
      if (kind >= 0) index = i;
    }
    auto run = [&] {
      int r = o->ops->callByIndex ? o->ops->callByIndex(o, index, &call) : -1;
      // The result slot is copied into result after callByIndex returns.
      if (result) ValueCopy(ret, result);
      return r;
    };
    switch (how) {
      case 0:
        answer = run();
        break;
      case 1:
      case 3:
        // result is freed before getPropByIndex writes into it.
        if (result) ValueFree(result);
        if (how == 3 && kind == 0) {
          answer = run();
          break;
        }
        answer = o->ops->getPropByIndex && result ? o->ops->getPropByIndex(o, index, result) : -1;
        // A method answers 1 to a get: it is called instead.
        if (how == 3 && (answer == -1 || answer == 1)) answer = run();
        break;
      case 2:
        // Both set and get answer -1 when result is null.
        answer = o->ops->setPropByIndex && result ? o->ops->setPropByIndex(o, index, result) : -1;
        break;
      default:
        break;
    }
    // The frame is closed by hand, and UnwindStack frees everything from the result slot up; the
    // slot's value has already been copied to result.
    st->frame = f->caller;
    st->stmt = f->calling_stmt;
    lang::PopFrame(st);
    lang::UnwindStack(st, ret);
  });
  if (reason != 0) return reason == kAbortStop ? 0 : -1;
  return answer;
}

}  // namespace vel

namespace vel {

// Only attaches a macro declared directly in a module, named by a string or a procedure reference,
// and only to an object whose extended ops have attachProc. Success is an answer of 0.
bool AttachProcedure(Interp* st, VelObject* o, const char* method, const Value* procedure) {
  if (!st || !o || !method || !procedure || !st->program) return false;
  const lang::Symbol* sym = nullptr;
  if (procedure->type == ValueType::String) sym = st->program->FindGlobal(procedure->s ? procedure->s : "");
  else if (procedure->type == ValueType::ProcRef) sym = static_cast<const lang::Symbol*>(procedure->proc);
  // A macro declared at module level only: a nested one needs its enclosing frame.
  if (!sym || sym->kind != lang::SymbolKind::kMacro || !sym->parent || sym->parent->kind != lang::SymbolKind::kModule)
    return false;
  if (!HasExtendedOps(o) || !o->ops->attachProc) return false;
  return o->ops->attachProc(o, method, sym) == 0;
}

}  // namespace vel
