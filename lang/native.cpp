// Native modules and the native-import hook (see native.h).
#include "lang/native.h"

#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "lang/ast.h"
#include "lang/codes.h"
#include "lang/exec_internal.h"
#include "lang/factory.h"

namespace vel {

void InterpSetNativeLoader(Interp* st, NativeLoader loader, void* user) {
  st->native_loader = loader;
  st->native_loader_user = user;
}

lang::ModuleSymbol* CreateNativeModule(Interp* st, const char* name, void (*add_objects)(void* user), void* user,
                                       const NativeModuleHooks* hooks) {
  // Nothing is built while errors are pending. A module already of that name is answered without
  // running add_objects, so a repeated registration runs no code.
  if (!st || st->error_count != 0) return nullptr;
  if (lang::ModuleSymbol* existing = st->program->Find(name)) return existing;
  std::unique_ptr<lang::ModuleSymbol> module = st->program->NewModule(name);
  // The outer module being set up is saved so creations can nest, and the factory count is marked
  // so the factories this module registers can be told apart.
  lang::ModuleSymbol* saved = st->registering;
  size_t factories = st->module_factories.size();
  st->registering = module.get();
  // add_objects runs under a recovery point: an abort inside it comes back here as a non-zero
  // reason, and registering is restored on both paths.
  int reason = lang::Protected(st, [&] { add_objects(user); });
  st->registering = saved;
  // The host is asked about the built module only when add_objects returned; any non-zero answer
  // discards the module like an abort.
  if (reason != 0 || st->host.Call(kMsgModuleBuilt, module.get()) != 0) {
    // A module that is not made takes the factories it registered with it:
    // their code may go with its library right after.
    if (st->module_factories.size() > factories) {
      // The module's own factories, those past the saved count, are moved out of the shared list
      // before being retired, so the list keeps only those registered earlier.
      std::vector<ObjectFactory> own(st->module_factories.begin() + static_cast<std::ptrdiff_t>(factories),
                                     st->module_factories.end());
      st->module_factories.resize(factories);
      SetObjectRelease(false);
      lang::RetireFactories(st, &own);
      SetObjectRelease(true);
    }
    // The unlinked module is destroyed here with its unique_ptr.
    return nullptr;
  }
  // The factories it registered are its own: they go and come back with it.
  for (size_t i = factories; i < st->module_factories.size(); ++i) st->module_factories[i].owner = module.get();
  // Link takes ownership; the pointer it answers is the one the record and the caller keep.
  lang::ModuleSymbol* linked = st->program->Link(std::move(module));
  // Without hooks no record is kept, so the end-of-run release and destroy steps never see this
  // module.
  if (hooks) {
    lang::NativeModuleRecord record;
    record.module = linked;
    record.hooks = *hooks;
    record.user = user;
    st->native_modules.push_back(std::move(record));
    // Made while statements run (not while a program compiles): the
    // execution has reached it already. An error there has been reported;
    // the module stays.
    if (st->running && !st->compiling) lang::StartNativeModule(st, linked);
  }
  return linked;
}

void* ReattachNativeModule(Interp* st, const char* name) {
  if (!st || !name || st->program->Find(name)) return nullptr;  // a module of that name is there already
  // Released modules are matched by the key FoldName makes of the name.
  std::string key = lang::FoldName(name);
  for (auto it = st->released.begin(); it != st->released.end(); ++it) {
    if ((*it)->key != key) continue;
    lang::NativeModuleRecord* record = nullptr;
    // The record is found by module pointer; the last match wins. A released module without a
    // record stays released.
    for (auto& r : st->native_modules)
      if (r.module == it->get()) record = &r;
    if (!record) return nullptr;
    // The module is moved out before erase, so erasing the emptied entry destroys nothing.
    std::unique_ptr<lang::ModuleSymbol> module = std::move(*it);
    st->released.erase(it);
    st->program->Link(std::move(module));
    // The factories kept with the record return to the shared list with their owner still set to
    // this module, so a later release finds them again.
    for (ObjectFactory& f : record->factories) st->module_factories.push_back(f);
    record->factories.clear();
    record->released = false;
    // reattached runs after linking and factory restoring, so the hook sees the module active
    // again.
    if (record->hooks.reattached) record->hooks.reattached(record->user);
    return record->user;
  }
  return nullptr;
}

lang::ModuleSymbol* ModuleBeingCreated(Interp* st) { return st ? st->registering : nullptr; }

lang::Symbol* FindGlobalSymbol(Interp* st, const char* name) {
  if (!st || !name) return nullptr;
  // A module being set up is not linked yet, so its own globals are searched first, by the folded
  // key and its hash.
  if (st->registering) {
    std::string key = lang::FoldName(name);
    if (lang::Symbol* s = st->registering->globals.Find(key, lang::HashName(key))) return s;
  }
  return st->program ? st->program->FindGlobal(name) : nullptr;
}

int ActiveModuleCount(Interp* st) { return st && st->program ? static_cast<int>(st->program->modules().size()) : 0; }

Value* PushCallValue(Call& call, const Value* v) {
  Interp* st = call.interp;
  // Answers null when no frame or stack exists, or when sp has reached limit.
  if (!st || !call.frame || !st->sp || st->sp >= st->limit) return nullptr;
  Value* slot = st->sp++;
  *slot = Value{};
  if (v) ValueCopy(v, slot);
  return slot;
}

const Value* CallStackTop(Call& call) { return call.interp ? call.interp->sp : nullptr; }

bool PopCallValue(Call& call, const Value* floor) {
  Interp* st = call.interp;
  // sp points one past the top value; with sp at floor nothing the native code pushed is left, so
  // nothing is popped.
  if (!st || !call.frame || !st->sp || st->sp <= floor) return false;
  // Unwinding to sp - 1 frees exactly the top value.
  lang::UnwindStack(st, st->sp - 1);
  return true;
}

bool DropFirstArgument(Call& call) {
  lang::Frame* f = call.frame;
  if (!f || ParmCount(call) < 1) return false;
  // The value at base - 1 is freed and base moves down over it. shift counts the drops so
  // CallSiteExpression maps argument n to site argument n + shift.
  ValueFree(f->base - 1);
  f->base -= 1;
  f->shift = static_cast<int16_t>(f->shift + 1);
  return true;
}

const void* CallSiteExpression(Call& call, int n) {
  lang::Frame* f = call.frame;
  if (!f || (f->flags & lang::kFrameFromHost) || !f->site_args) return nullptr;
  // Example: after one DropFirstArgument shift is 1, so n = 0 answers site argument 1; a k outside
  // 0 to site_argc - 1 answers null.
  int k = n + f->shift;
  if (k < 0 || static_cast<uint32_t>(k) >= f->site_argc) return nullptr;
  return f->site_args[k].expr;
}

bool MethodRunning(Call& call, const VelObject* object, const char* name) {
  // The search starts at the caller, so the call being served is not counted; frames match on self
  // and on the callee name.
  for (const lang::Frame* f = call.frame ? call.frame->caller : nullptr; f; f = f->caller)
    if (f->self == object && f->callee && strcasecmp(f->callee->name.c_str(), name) == 0) return true;
  return false;
}

Value* InterpScratchValue(Interp* st) { return st ? &st->ext_scratch : nullptr; }

namespace {

// Runs body under a recovery point as a call the host makes. True when it
// returned or ended by `Exit` (which ends nothing more then).
template <class Body>
bool HostCallProtected(Interp* st, Body&& body, int* how = nullptr) {
  // mark is the stack top before the body; on a normal return the stack is unwound to it, dropping
  // what the body left.
  Value* mark = st->sp;
  int reason = lang::Protected(st, body);
  if (how) *how = reason;
  // abort_reason is cleared so the abort ends no more than this call; only kAbortStop counts as
  // success.
  if (reason != 0) {
    st->abort_reason = 0;
    return reason == kAbortStop;
  }
  lang::UnwindStack(st, mark);
  return true;
}

}  // namespace

bool CallMacroSymbol(Interp* st, const lang::Symbol* macro, const Value* args, int argc, Value* result, int* reason) {
  if (reason) *reason = 0;
  if (result) *result = Value{};
  // *reason and *result are set before any check, so every false answer leaves them 0 and
  // Undefined.
  if (!st || !st->running || !macro || macro->kind != lang::SymbolKind::kMacro || argc < 0) return false;
  const auto* m = static_cast<const lang::MacroSymbol*>(macro);
  // A macro that belongs to a class is refused; only procedures go through here.
  if (m->owner_class) return false;
  return HostCallProtected(st, [&] {
    lang::CallMacroValues(st, m, args, static_cast<uint32_t>(argc), nullptr, lang::kFrameFromHost);
    // The result sits just below sp and is moved out before HostCallProtected unwinds the stack to
    // mark.
    if (result) ValueMoveRaw(st->sp - 1, result);
  }, reason);
}

bool CreateClassObject(Interp* st, const lang::Symbol* cls, const Value* args, int argc, Value* result) {
  *result = Value{};
  if (!st || !st->running || !cls || argc < 0) return false;
  if (cls->kind != lang::SymbolKind::kClass && cls->kind != lang::SymbolKind::kExtClass) return false;
  // The object is made by class name; made takes over its reference, so freeing made on failure
  // drops the object.
  VelObject* object = CreateObjectByName(st, cls->name.c_str(), nullptr);
  if (!object) return false;
  Value made = AdoptObjectValue(object);
  bool ok;
  if (cls->kind == lang::SymbolKind::kClass) {
    // The class body runs as the constructor call on the new instance.
    ok = HostCallProtected(st, [&] {
      lang::CallMacroValues(st, static_cast<const lang::ClassSymbol*>(cls), args, static_cast<uint32_t>(argc), object,
                            lang::kFrameFromHost);
    });
  } else {
    // Made bare: its initialise member sees the arguments after itself.
    ok = CallObjectMemberNumber(st, object, -3, 0, argc, args, nullptr) >= 0;
  }
  if (!ok) {
    ValueFree(&made);
    return false;
  }
  *result = made;
  return true;
}

void AddNativeBuiltin(Interp* st, ValueType result, const char* name, void (*handler)(Call& call), void* data) {
  if (!st || !st->registering) return;
  // Outside module setup nothing is declared; the data word is stored on the builtin's symbol,
  // where NativeData reads it.
  lang::DeclareBuiltin(st->registering, name, handler, result)->native_data = data;
}

void* NativeData(Call& call) {
  // The word comes from the callee symbol of the current frame, so every call of one builtin sees
  // the same word.
  const lang::MacroSymbol* callee = call.frame ? call.frame->callee : nullptr;
  return callee ? callee->native_data : nullptr;
}

bool AddNativeClass(Interp* st, const char* name, bool creatable, void* factory, VelObject* (*create)(void* factory),
                    VelObject* (*create_bare)(void* factory)) {
  // Refused outside module setup or for a null or empty name; create and create_bare are stored on
  // the declared class.
  if (!st || !st->registering || !name || !*name) return false;
  lang::ExtClassSymbol* cls = lang::DeclareExtClass(st->registering, name, creatable, factory);
  cls->create = create;
  cls->create_bare = create_bare;
  return true;
}

void InterpWhenModulesGone(Interp* st, void (*fn)(void* data), void* data) {
  if (st && fn) st->modules_gone.emplace_back(fn, data);
}

namespace lang {

bool StartNativeModule(InterpState* st, const ModuleSymbol* m) {
  for (NativeModuleRecord& r : st->native_modules) {
    if (r.module != m) continue;
    // A matching module that already started, or has no started hook, answers true; started is set
    // before the call, so a hook runs at most once even when it fails.
    if (r.started || !r.hooks.started) return true;
    r.started = true;
    // The hook may make modules of its own: the record may move meanwhile.
    void (*started)(void*) = r.hooks.started;
    void* user = r.user;
    int reason = Protected(st, [&] { started(user); });
    // An Exit (kAbortStop) counts as started; any other abort answers false after its reason is
    // cleared.
    if (reason == 0 || reason == kAbortStop) {
      st->abort_reason = 0;
      return true;
    }
    st->abort_reason = 0;
    return false;
  }
  // A module without a record answers true.
  return true;
}

void RunModulesGone(InterpState* st) {
  std::vector<std::pair<void (*)(void*), void*>> hooks;
  // The list is swapped out first, so hooks registered while these run wait for the next pass;
  // they run last registered first.
  hooks.swap(st->modules_gone);
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) it->first(it->second);
}

namespace {

// Globals start empty in the next run that takes the module: constants and
// persistent globals keep their values.
void ResetGlobals(ModuleSymbol* m) {
  for (Symbol* s : m->globals.order()) {
    // Only plain globals are freed; locals, fields, slot variables, constants, persistent globals
    // and literals are left alone.
    if (s->kind != SymbolKind::kGlobal || s->HasFlag(kSymConstant | kSymPersistent | kSymLiteral)) continue;
    ValueFree(&static_cast<VarSymbol*>(s)->value);
  }
}

void QueueDestroyed(InterpState* st, const NativeModuleRecord& r) {
  if (r.hooks.destroyed) st->modules_gone.emplace_back(r.hooks.destroyed, r.user);
}

bool HasFactories(const InterpState* st, const ModuleSymbol* m) {
  for (const ObjectFactory& f : st->module_factories)
    if (f.owner == m) return true;
  return false;
}

}  // namespace

void ReleaseNativeModules(InterpState* st) {
  // A new record list is built: records already released stay, the rest are released or, if not
  // kept, queued for destruction and dropped.
  std::vector<NativeModuleRecord> kept;
  for (NativeModuleRecord& r : st->native_modules) {
    if (r.released) {
      kept.push_back(std::move(r));
      continue;
    }
    // Factories are checked first, so in_use is asked only of modules that own none.
    bool keep = HasFactories(st, r.module) || (r.hooks.in_use && r.hooks.in_use(r.user));
    if (!keep) {
      QueueDestroyed(st, r);
      continue;
    }
    auto& list = st->module_factories;
    // Factories the module owns move, in their order, from the shared list into the record, where
    // ReattachNativeModule finds them.
    for (auto it = list.begin(); it != list.end();) {
      if (it->owner == r.module) {
        r.factories.push_back(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
    // Unlink hands ownership back; the module waits in released, reset, until ReattachNativeModule
    // takes it by key.
    std::unique_ptr<ModuleSymbol> m = st->program->Unlink(r.module);
    ResetGlobals(m.get());
    st->released.push_back(std::move(m));
    r.released = true;
    // released runs after the module is unlinked and its globals reset.
    if (r.hooks.released) r.hooks.released(r.user);
    kept.push_back(std::move(r));
  }
  // Records not moved into kept are destroyed with the old list.
  st->native_modules.swap(kept);
}

void DestroyReleasedModules(InterpState* st) {
  for (NativeModuleRecord& r : st->native_modules) {
    // Factories of released modules are retired here; destroyed is queued for every record,
    // released or not, in creation order, so RunModulesGone runs those hooks in reverse.
    if (r.released) RetireFactories(st, &r.factories);
    QueueDestroyed(st, r);
  }
  st->native_modules.clear();
  st->released.clear();
}

}  // namespace lang

}  // namespace vel
