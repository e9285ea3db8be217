// The builtin interface: the call context's arguments, result and errors,
// registration, and the interpreter services builtins reach through it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lang/exec.h"
#include "lang/exec_private.h"
#include "lang/interp.h"
#include "lang/token.h"
#include "lang/value_format.h"
#include "lang/value_ops.h"

namespace vel {

using lang::Frame;
using lang::InterpState;

// Parameters lie between the result slot and base, so their count is base - ret - 1. For example,
// ret at slot 10 and base at 13 gives 2. A member frame counts the object as one of them, and no
// frame gives 0.
int ParmCount(Call& call) {
  Frame* f = call.frame;
  return f ? static_cast<int>(f->base - f->ret) - 1 : 0;
}

// Parameter n is base[-1 - n], so parameter 0 sits just below base.
bool GetParm(Call& call, int n, Value** value) {
  if (n >= 0 && n < ParmCount(call)) {
    *value = call.frame->base - 1 - n;
    return true;
  }
  // Out of range, the caller gets the interpreter's dummy value, emptied first so that no earlier
  // contents show through, and false.
  InterpState* st = call.interp;
  ValueFree(&st->dummy);
  *value = &st->dummy;
  st->attention |= lang::kAttentionDummy;  // freed before the next statement
  return false;
}

// shift maps parameter n to site argument n + shift. A member frame's shift of -1 pairs parameter
// 1 with site argument 0, because the object has no site expression. With no frame, no site
// arguments or an index out of range, the default spec comes back.
FormatSpec ParmFormat(Call& call, int n) {
  Frame* f = call.frame;
  if (!f) return FormatSpec{};
  int k = n + f->shift;
  if (!f->site_args || k < 0 || static_cast<uint32_t>(k) >= f->site_argc) return FormatSpec{};
  return f->site_args[k].format;
}

bool ParmHasFormats(Call& call) {
  Frame* f = call.frame;
  if (!f || !f->site_args) return false;
  for (uint32_t i = 0; i < f->site_argc; ++i) {
    const FormatSpec& s = f->site_args[i].format;
    // A spec counts only when it differs from the defaults: width 0, precision -1, flags 0.
    if (s.width != 0 || s.precision != -1 || s.flags != 0) return true;
  }
  return false;
}

// The old result is freed first. An object pointer is wrapped with MakeObjectValue instead of
// going through ValueSet. With no frame nothing happens.
void ReturnValue(Call& call, ValueType type, const void* raw) {
  if (!call.frame) return;
  Value* r = call.frame->ret;
  ValueFree(r);
  if (type == ValueType::Object) {
    *r = MakeObjectValue(static_cast<VelObject*>(const_cast<void*>(raw)));
    return;
  }
  ValueSet(r, type, raw);
}

void ReturnValueCopy(Call& call, const Value* v) {
  if (call.frame) ValueCopy(v, call.frame->ret);
}

namespace {

// The call site's expression of argument n when it is a plain variable name.
const lang::Expr* RefArgument(Call& call, int n) {
  Frame* f = call.frame;
  if (!f) return nullptr;
  // A frame the host made has no call-site expressions to assign through.
  if (f->flags & lang::kFrameFromHost) return nullptr;
  int k = n + f->shift;
  if (!f->site_args || k < 0 || static_cast<uint32_t>(k) >= f->site_argc) return nullptr;
  const lang::Expr* e = f->site_args[k].expr;
  // Only an unparenthesized leaf naming a symbol qualifies. `(x)` is a value, not a reference.
  if (!e || e->form != lang::ExprForm::kLeaf || (e->flags & lang::kExprParen) || !e->symbol) return nullptr;
  auto kind = e->symbol->kind;
  if (kind != lang::SymbolKind::kGlobal && kind != lang::SymbolKind::kLocal && kind != lang::SymbolKind::kField)
    return nullptr;
  if (e->symbol->HasFlag(lang::kSymLiteral)) return nullptr;
  return e;
}

}  // namespace

bool ParmIsRef(Call& call, int n) { return RefArgument(call, n) != nullptr; }

// With levels 0 this is the direct caller of the builtin's frame, and each level goes one frame
// further out. Module frames, native callees and frames without a result slot give false. *first
// is 1 when the frame carries `this` as argument 0.
bool CallerCall(Call& call, int levels, Call* caller, int* first) {
  Frame* f = call.frame ? call.frame->caller : nullptr;
  for (; f && levels > 0; --levels) f = f->caller;
  if (!f || !f->callee || f->callee->native || !f->ret) return false;
  *caller = Call{call.interp, f};
  *first = (f->flags & lang::kFrameThis) ? 1 : 0;
  return true;
}

bool SetParmValue(Call& call, int n, const Value* v) {
  InterpState* st = call.interp;
  Frame* f = call.frame;
  const lang::Expr* e = RefArgument(call, n);
  if (!e) return false;
  // Assign in the caller's frame, with the value pushed on the stack; a
  // method that a builtin called with its own site arguments (GenRun)
  // assigns in that builtin's caller.
  Frame* target = f->caller;
  // The site arguments lie inside the native caller's own list, so that builtin forwarded them.
  if (target && target->callee && target->callee->native && target->site_args && f->site_args > target->site_args &&
      f->site_args < target->site_args + target->site_argc)
    target = target->caller;
  Frame* saved = st->frame;
  const lang::Stmt* saved_stmt = st->stmt;
  // The value is copied into a pushed slot so that Assign reads from the stack, and UnwindStack
  // frees it afterwards.
  if (st->sp >= st->limit) {
    RaiseError(st, kErrStackOverflow);
    return false;
  }
  Value* slot = st->sp++;
  *slot = Value{};
  ValueCopy(v, slot);
  int reason = lang::Protected(st, [&] {
    st->frame = target;
    lang::Assign(st, e, slot);
  });
  // A failed assignment passes its abort to the next recovery point, so the restores below run
  // only on success.
  if (reason != 0) lang::AbortRun(st, reason);
  st->frame = saved;
  st->stmt = saved_stmt;
  lang::UnwindStack(st, slot);
  return true;
}

// Returns false when argument n is not an assignable variable.
bool SetParm(Call& call, int n, ValueType type, const void* raw) {
  ScopedValue v;
  if (type == ValueType::Object) v.value = MakeObjectValue(static_cast<VelObject*>(const_cast<void*>(raw)));
  else ValueSet(&v.value, type, raw);
  return SetParmValue(call, n, &v.value);
}

void RaiseError(Call& call, int code, const char* text) { RaiseError(call.interp, code, text); }

void AddBuiltin(Interp* st, ValueType result, const char* name, void (*handler)(Call& call), int reserved) {
  (void)reserved;
  // Outside registration (no registering target) the call is ignored.
  if (!st || !st->registering) return;
  lang::DeclareBuiltin(st->registering, name, handler, result);
}

void AddConstant(Interp* st, const char* name, const Value& value) {
  if (!st || !st->registering) return;
  lang::DeclareConstant(st->registering, name, value);
}

int InterpDefaultPrecision(Interp* st) { return st->default_precision; }

void InterpSetDefaultPrecision(Interp* st, int precision) {
  st->default_precision = precision;
  // The value layer prints with the precision of the interpreter active in it.
  void* active = nullptr;
  GetValueErrorHandler(&active);
  // Only when this interpreter is the active one does the value layer's own default change too.
  if (active == st) SetDefaultPrecision(precision);
}

void SetExitCode(Interp* st, int status) {
  st->exit_code = status;
  int run_status = status;
  // The host gets a copy of the status, so what it writes there does not change exit_code.
  st->host.Call(kMsgExit, &run_status);
}

// RunHandled and CallMacroByName pass kAbortStop on instead of absorbing it.
void StopModule(Interp* st) { lang::AbortRun(st, kAbortStop); }

TextBuffer* InterpTextBuffer(Interp* st) { return &st->text; }

// A null interpreter gives 0.
int HostMessage(Interp* st, int code, void* argument) { return st ? st->host.Call(code, argument) : 0; }

}  // namespace vel
