// Native modules and the native-import hook (see native.h).
#include "lang/native.h"

#include <memory>

#include "lang/ast.h"
#include "lang/codes.h"
#include "lang/exec_internal.h"

namespace vel {

void InterpSetNativeLoader(Interp* st, NativeLoader loader, void* user) {
  st->native_loader = loader;
  st->native_loader_user = user;
}

lang::ModuleSymbol* CreateNativeModule(Interp* st, const char* name, void (*add_objects)(void* user), void* user) {
  if (!st || st->error_count != 0) return nullptr;
  if (lang::ModuleSymbol* existing = st->program->Find(name)) return existing;
  std::unique_ptr<lang::ModuleSymbol> module = st->program->NewModule(name);
  lang::ModuleSymbol* saved = st->registering;
  st->registering = module.get();
  int reason = lang::Protected(st, [&] { add_objects(user); });
  st->registering = saved;
  if (reason != 0) return nullptr;
  if (st->host.Call(kMsgModuleBuilt, module.get()) != 0) return nullptr;
  return st->program->Link(std::move(module));
}

void AddNativeBuiltin(Interp* st, ValueType result, const char* name, void (*handler)(Call& call), void* data) {
  if (!st || !st->registering) return;
  lang::DeclareBuiltin(st->registering, name, handler, result)->native_data = data;
}

void* NativeData(Call& call) {
  const lang::MacroSymbol* callee = call.frame ? call.frame->callee : nullptr;
  return callee ? callee->native_data : nullptr;
}

bool AddNativeClass(Interp* st, const char* name, bool creatable, void* factory, VelObject* (*create)(void* factory),
                    VelObject* (*create_bare)(void* factory)) {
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

void RunModulesGone(InterpState* st) {
  std::vector<std::pair<void (*)(void*), void*>> hooks;
  hooks.swap(st->modules_gone);
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) it->first(it->second);
}

}  // namespace lang

}  // namespace vel
