// Services table: the value stack (86, 87), macros (105, 106, 109), the
// host's user number and programs (108, 150), the current call's site and
// dispatch by name (151, 166), interpreter instances (168-171) and 184.
#include <cstdarg>
#include <string>
#include <vector>

#include "host/builtins_internal.h"
#include "host/ext_services_internal.h"
#include "host/host_records.h"
#include "lang/ast.h"
#include "lang/codes.h"
#include "lang/interp.h"
#include "lang/native.h"
#include "lang/object.h"

namespace vel::ext {
namespace {

lang::Symbol* Sym(VelSymbol* s) { return reinterpret_cast<lang::Symbol*>(s); }
Value* AsValue(::VelValue* v) { return reinterpret_cast<Value*>(v); }
const Value* AsValue(const ::VelValue* v) { return reinterpret_cast<const Value*>(v); }
Interp* AsInterp(VelInterp* i) { return reinterpret_cast<Interp*>(i); }

// ---- the value stack --------------------------------------------------------------------
//
// Values an extension pushes lie above its call's frame; it may pop only
// those (call_floor is where the stack stood when its call began).

::VelValue* SvcPushValue(const ::VelValue* v) {
  if (!current_call) return nullptr;
  return reinterpret_cast<::VelValue*>(PushCallValue(*current_call, v ? AsValue(v) : nullptr));
}

void SvcPopValue() {
  if (current_call) PopCallValue(*current_call, call_floor);
}

// ---- macros -----------------------------------------------------------------------------

VelSymbol* SvcFindMacro(const char* name) {
  lang::Symbol* s = FindGlobalSymbol(ServiceInterp(), name);
  if (!s || s->kind != lang::SymbolKind::kMacro || static_cast<lang::MacroSymbol*>(s)->owner_class) return nullptr;
  return reinterpret_cast<VelSymbol*>(s);
}

int SvcCallMacro(VelSymbol* macro, int argc, const ::VelValue* argv, ::VelValue* result) {
  Interp* st = ServiceInterp();
  if (!st || argc < 0 || (argc > 0 && !argv)) return 0;
  Value r;
  if (!CallMacroSymbol(st, Sym(macro), AsValue(argv), argc, &r)) return 0;
  if (result) ValueMove(&r, AsValue(result));
  else ValueFree(&r);
  return 1;
}

// Arguments given as (type, raw) pairs up to VEL_T_END.
struct PairArgs {
  std::vector<Value> values;
  ~PairArgs() {
    for (Value& v : values) ValueFree(&v);
  }
};

const ::VelValue* SvcInvoke(VelSymbol* target, ...) {
  Interp* st = ServiceInterp();
  lang::Symbol* s = Sym(target);
  if (!st || !s) return nullptr;
  PairArgs args;
  va_list ap;
  va_start(ap, target);
  for (;;) {
    int type = va_arg(ap, int);
    if (type == VEL_T_END) break;
    const void* raw = va_arg(ap, const void*);
    Value v;
    if (type == static_cast<int>(ValueType::Object))
      v = MakeObjectValue(static_cast<VelObject*>(const_cast<void*>(raw)));
    else if (type > 0 && type <= static_cast<int>(ValueType::MemAddr) && raw)
      ValueSet(&v, static_cast<ValueType>(type), raw);
    args.values.push_back(v);
  }
  va_end(ap);
  Value* scratch = InterpScratchValue(st);
  ValueFree(scratch);
  Value result;
  int argc = static_cast<int>(args.values.size());
  bool ok = s->kind == lang::SymbolKind::kMacro ? CallMacroSymbol(st, s, args.values.data(), argc, &result)
                                                : CreateClassObject(st, s, args.values.data(), argc, &result);
  if (!ok) return nullptr;
  ValueMove(&result, scratch);
  // Read the scratch slot again: the compiler cannot tell that it is not `result`.
  return reinterpret_cast<const ::VelValue*>(InterpScratchValue(st));
}

// ---- the host ------------------------------------------------------------------------------

int SvcUserNumber() {
  Interp* st = ServiceInterp();
  return st ? HostMessage(st, kMsgUserNumber, nullptr) : 0;
}

int SvcRunProgram(const char* program, const char* argument, const char* output, const char* extra) {
  Interp* st = ServiceInterp();
  if (!st || !program) return -1;
  std::string path = builtins::FindProgram(program);
  if (path.empty()) return -1;
  RunProgramRecord rec{path.c_str(), argument ? argument : "", output ? output : "", extra ? extra : ""};
  return HostMessage(st, kMsgRunProgram, &rec);
}

// ---- the current call ------------------------------------------------------------------------

const VelExpr* SvcCallSiteArg(int n) {
  return current_call ? static_cast<const VelExpr*>(CallSiteExpression(*current_call, n)) : nullptr;
}

void SvcDispatchByName(VelNameDispatchFn fn, void* data) {
  if (!current_call || !fn) return;
  Call& call = *current_call;
  Value* name;
  if (!GetParm(call, 1, &name) || name->type != ValueType::String)
    RaiseError(call, kErrRuntime);
  DropFirstArgument(call);
  GetParm(call, 0, &name);
  // The name is read from the argument, which stays on the stack meanwhile.
  fn(data, name->s ? name->s : "");
}

// ---- interpreter instances ------------------------------------------------------------------------

VelInterp* SvcSwitchInterp(VelInterp* interp) {
  Interp* previous = ServiceInterp();
  switched_interp = AsInterp(interp);
  return reinterpret_cast<VelInterp*>(previous);
}

int SvcInterpAddRef(VelInterp* interp) { return InterpAddRef(AsInterp(interp)); }

// An instance that compiles or runs keeps its last reference (-1).
int SvcInterpRelease(VelInterp* interp) { return InterpRelease(AsInterp(interp)); }

int SvcModuleCount(VelInterp* interp) { return ActiveModuleCount(AsInterp(interp)); }

int SvcZero() { return 0; }

}  // namespace

void FillRunServices(VelServices* s) {
  s->push_value = SvcPushValue;
  s->pop_value = SvcPopValue;
  s->find_macro = SvcFindMacro;
  s->call_macro = SvcCallMacro;
  s->invoke = SvcInvoke;
  s->user_number = SvcUserNumber;
  s->run_program = SvcRunProgram;
  s->call_site_arg = SvcCallSiteArg;
  s->dispatch_by_name = SvcDispatchByName;
  s->switch_interp = SvcSwitchInterp;
  s->interp_add_ref = SvcInterpAddRef;
  s->interp_release = SvcInterpRelease;
  s->module_count = SvcModuleCount;
  s->zero = SvcZero;
}

}  // namespace vel::ext
