// The call sequence and its frames: building a frame above pushed
// arguments, running a macro or a builtin body (under a recovery point when
// it has an `onError` part), converting the result and leaving; calls of
// object members; the recovery points every caller of macro code uses; the
// interpreter state's stack.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lang/exec.h"
#include "lang/exec_private.h"
#include "lang/interp.h"
#include "lang/token.h"
#include "lang/value_format.h"
#include "lang/value_ops.h"

namespace vel::lang {

namespace {
constexpr size_t kMemoryReserve = 64 * 1024;
}

InterpState::InterpState() : stack(new Value[kStackValues]) {
  sp = stack.get();
  limit = sp + kStackValues;
  memory_reserve = std::malloc(kMemoryReserve);
}

InterpState::~InterpState() { std::free(memory_reserve); }

// ---- Recovery points ------------------------------------------------------------

SavedState SaveState(const InterpState* st) {
  return SavedState{st->sp, st->frame_count, st->frame, st->stmt, st->handler_depth};
}

void RestoreState(InterpState* st, const SavedState& saved) {
  st->frame_count = saved.frame_count;
  st->limit = st->stack.get() + kStackValues - kFrameCost * saved.frame_count;
  st->frame = saved.frame;
  st->stmt = saved.stmt;
  st->handler_depth = saved.handler_depth;
  UnwindStack(st, saved.sp);
}

namespace {

// Reports that memory ran out as run-time error 42 at the current statement
// (the host is told with code 15 first) and returns the abort reason. The
// reserve gives the report room; a report that finds no memory even so still
// aborts.
int ReportOutOfMemory(InterpState* st, const std::bad_alloc& failure) {
  std::free(st->memory_reserve);
  st->memory_reserve = nullptr;
  int reason = 4;
  try {
    st->host.Call(kMsgNoMemory, nullptr);
    char text[80] = "Out of memory";
    if (const auto* s = dynamic_cast<const NoMemoryForText*>(&failure))
      std::snprintf(text, sizeof text, "Out of memory: a text of %zu characters", s->length);
    vel::RaiseError(st, kErrRuntime, text);
  } catch (const VelAbort& a) {
    reason = a.reason;
  } catch (const std::bad_alloc&) {
  }
  st->abort_reason = reason;
  return reason;
}

}  // namespace

void RefillMemoryReserve(InterpState* st) {
  if (!st->memory_reserve) st->memory_reserve = std::malloc(kMemoryReserve);
}

int ProtectedCall(InterpState* st, ProtectedFn fn, void* data) {
  const SavedState saved = SaveState(st);
  ++st->recovery_depth;
  int reason = 0;
  try {
    fn(st, data);
  } catch (const VelAbort& a) {
    reason = a.reason;
  } catch (const std::bad_alloc& failure) {
    reason = ReportOutOfMemory(st, failure);
  }
  --st->recovery_depth;
  if (reason != 0) RestoreState(st, saved);
  else st->handler_depth = saved.handler_depth;
  RefillMemoryReserve(st);
  return reason;
}

[[noreturn]] void StackOverflow(InterpState* st) {
  vel::RaiseError(st, kErrStackOverflow);
  throw VelAbort{kAbortFatal};
}

[[noreturn]] void RaiseAbort(InterpState* st, int code, const char* text) {
  vel::RaiseError(st, code, text);
  throw VelAbort{kAbortError};
}

[[noreturn]] void RaiseAbortF(InterpState* st, int code, const char* text, const char* name) {
  char buf[300];
  std::snprintf(buf, sizeof buf, text, name);
  RaiseAbort(st, code, buf);
}

[[noreturn]] void RaiseAbortId(InterpState* st, int code, int id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Id:%d", id);
  RaiseAbort(st, code, buf);
}

namespace {

Frame* PushFrame(InterpState* st) {
  if (st->frame_count >= kMaxFrames || st->sp + kFrameCost > st->limit) StackOverflow(st);
  st->limit -= kFrameCost;
  Frame* f = &st->frames[st->frame_count++];
  // Field by field: zeroing the whole record costs a string store per call.
  f->caller = nullptr;
  f->link = nullptr;
  f->callee = nullptr;
  f->module = nullptr;
  f->site_args = nullptr;
  f->site_argc = 0;
  f->base = nullptr;
  f->ret = nullptr;
  f->calling_stmt = nullptr;
  f->self = nullptr;
  f->level = 0;
  f->shift = 0;
  f->flags = 0;
  f->end_reached = false;
  return f;
}

// The innermost frame of m's enclosing scope (its module, or the macro it
// is nested in) among the active calls.
__attribute__((noinline)) Frame* DefiningFrame(InterpState* st, const MacroSymbol* m) {
  const Symbol* parent = m->parent;
  for (Frame* f = st->frame; f; f = f->caller)
    if (f->module == parent || (f->callee == parent && !f->callee->native)) return f;
  return nullptr;
}

}  // namespace

// The static link of a new frame for m called from the current frame when
// the caller is not of m's own scope.
Frame* StaticLinkWalk(InterpState* st, const MacroSymbol* m) {
  // No frame's level is below 0, so a module-level macro's walk would
  // always run off the end of the chain.
  Frame* link = nullptr;
  if (m->level != 0) {
    link = st->frame;
    while (link && link->level >= static_cast<int>(m->level)) link = link->link;
  }
  const Symbol* parent = m->parent;
  if (link && (link->callee == parent || link->module == parent)) return link;
  // A macro that native code calls back (a builtin's argument, a
  // transaction body, a frame the host made) is entered from a frame whose
  // static chain does not lead to its scope: the calls below it do.
  const Frame* current = st->frame;
  if (current && !current->module && (!current->callee || current->callee->native)) return DefiningFrame(st, m);
  return nullptr;
}

Frame* EnterMemberFrame(InterpState* st, VelObject* o, const Arg* args, uint32_t argc) {
  Value* ret = st->sp - 1;
  for (uint32_t i = argc; i-- > 0;) Eval(st, args[i].expr);
  *Push(st) = MakeObjectValue(o);
  Value* base = st->sp;
  Frame* f = PushFrame(st);
  f->caller = st->frame;
  f->site_args = args;
  f->site_argc = argc;
  f->base = base;
  f->ret = ret;
  f->calling_stmt = st->stmt;
  f->self = o;
  f->shift = -1;
  f->flags = kFrameThis | kFrameRunning;
  f->level = st->frame ? st->frame->level : 0;
  st->frame = f;
  return f;
}

void LeaveMemberFrame(InterpState* st, Frame* f) {
  Value* ret = f->ret;
  st->frame = f->caller;
  st->stmt = f->calling_stmt;
  PopFrame(st);
  UnwindStack(st, ret + 1);
}

void CallExtensionMember(InterpState* st, VelObject* self, Selector* s, const Arg* args, uint32_t argc) {
  if (!ExtensionObjectOf(self)) RaiseAbortF(st, kErrMethodCall, "%s", s->name);
  // Through the instance's own operations, which hand the call on with the
  // instance as `this`; the numbers they report for it lie outside its slots.
  CallObjectMember(st, self, s, args, argc);
}

// Calls a member of a non-instance object with the frame built as for a
// method: result slot, arguments, the object as argument 0.
void CallObjectMember(InterpState* st, VelObject* o, Selector* s, const Arg* args, uint32_t argc) {
  ClearSlot(Push(st));
  Frame* f = EnterMemberFrame(st, o, args, argc);
  Call call{st, f};
  const void* identity = o->ops->typeIdentity ? o->ops->typeIdentity(o) : nullptr;
  int r;
  if (s->index >= 0 && s->cached_type == identity) {
    r = o->ops->callByIndex ? o->ops->callByIndex(o, s->index, &call) : -1;
  } else {
    int index = -1;
    r = o->ops->callByName ? o->ops->callByName(o, s->name, &index, &call) : -1;
    if (r >= 0 && index >= 0) {
      s->index = index;
      s->cached_type = identity;
    }
  }
  if (r < 0) RaiseAbortF(st, kErrMethodCall, "%s", s->name);
  LeaveMemberFrame(st, f);
}

bool RunHandled(InterpState* st, const StmtList& body, VarSymbol* error_var, Value* base) {
  int reason = Protected(st, [&] {
    ++st->handler_depth;
    ExecBlock(st, body);
  });
  if (reason == 0) return false;
  if (reason == kAbortStop) AbortRun(st, kAbortStop);  // a stop request goes on to the next recovery point
  st->abort_reason = 0;
  if (error_var) {
    Value obj = MakeObjectValue(ErrorObject(st));
    Value* loc = error_var->kind == SymbolKind::kGlobal ? &error_var->value
                 : IsSlotKind(error_var->kind)          ? base + error_var->slot
                                                        : nullptr;
    if (loc) ValueMove(&obj, loc);
    ValueFree(&obj);
  }
  return true;
}

namespace {

void RunBody(InterpState* st, Frame* f, const MacroSymbol* m) {
  f->flags |= kFrameRunning;
  if (m->native) {
    Call call{st, f};
    m->native(call);
    CheckFloatFault(st);
    return;
  }
  if (!m->HasFlag(kSymHasOnError)) {
    ExecBlock(st, m->body);
  } else if (RunHandled(st, m->body, m->on_error_var, f->base)) {
    ExecBlock(st, m->on_error);
    return;
  }
  // The closing `end` runs after a `return` only for the debugger's sake.
  if (st->debugging && !f->end_reached && m->end_stmt) ExecStatement(st, m->end_stmt);
}

// Frees the stack values above `to`, as UnwindStack does, without the call.
inline void UnwindInline(InterpState* st, Value* to) {
  while (st->sp > to) Pop(st);
}

// Converts a result to the macro's declared return type; raises 38.
__attribute__((noinline)) void ConvertResult(InterpState* st, const MacroSymbol* m, Value* ret) {
  if (!ConvertValue(ret, m->return_type)) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "(%.14s = %.14s)", TypeName(m->return_type), TypeName(ret->type));
    RaiseAbort(st, kErrCannotAssign, buf);
  }
}

// A macro's result takes its declared type; a builtin's stays as its
// handler set it (the declared type only tells the compiler what to expect).
__attribute__((always_inline)) inline void LeaveFrame(InterpState* st, Frame* f, const MacroSymbol* m) {
  if (m->return_type != ValueType::Undefined && f->ret->type != ValueType::Undefined &&
      f->ret->type != m->return_type && !m->native)
    ConvertResult(st, m, f->ret);
  // The frame goes first: destructor methods run by freeing the arguments
  // and locals then see the caller as the current frame.
  Value* ret = f->ret;
  st->frame = f->caller;
  st->stmt = f->calling_stmt;
  PopFrame(st);
  UnwindInline(st, ret + 1);
}

// Builds the frame above pushed arguments and runs m.
__attribute__((always_inline)) inline void EnterAndRun(InterpState* st, const MacroSymbol* m, Value* ret, const Arg* args, uint32_t argc,
                 VelObject* self, uint8_t flags) {
  Value* base = st->sp;
  const size_t nlocals = m->local_count;
  const uint32_t setup = m->flags & MacroSymbol::kCallSetUpFlags;
  // One check for the locals and the frame record that follows them.
  if (st->frame_count >= kMaxFrames || st->sp + nlocals + kFrameCost > st->limit) StackOverflow(st);
  for (size_t i = 0; i < nlocals; ++i) ClearSlot(st->sp++);
  // Only macros with file, record, array, text or DBF locals have objects
  // to make; making them may push, so the frame record is checked again.
  if (setup & kSymSlotObjects) {
    CreateVariables(st, m->locals, base);
    if (st->sp + kFrameCost > st->limit) StackOverflow(st);
  }
  Frame* f = OpenMacroFrame(st, m, StaticLinkFor(st, m), args, argc, base, ret, self, flags);
  if (setup & kSymTypedParams) {
    // Parameter k is base[-1 - k]; only typed ones have a check to pass.
    Value* a = base;
    for (const VarSymbol* p : m->params) {
      --a;
      if (!p->HasFlag(kSymTyped) && !p->declared_class) continue;
      if (a->type == ValueType::Undefined) continue;
      // A method's `this`: an instance of exactly the declared class passes
      // the class check at once (IsA's first step), without the call.
      if (a->type == ValueType::Object && a->obj && a->obj->ops == &kInstanceOps &&
          static_cast<InstanceHead*>(a->obj)->cls == p->declared_class)
        continue;
      ConvertForSymbol(st, p, a);
    }
  }
  if (m->native || (setup & kSymHasOnError)) {
    RunBody(st, f, m);
  } else {
    // RunBody's common case, a macro-code body without a handler.
    f->flags |= kFrameRunning;
    ExecBlock(st, m->body);
    if (st->debugging && !f->end_reached && m->end_stmt) ExecStatement(st, m->end_stmt);
  }
  LeaveFrame(st, f, m);
}

}  // namespace

void UnwindStack(InterpState* st, Value* to) {
  while (st->sp > to) Pop(st);
}

const ModuleSymbol* ModuleOf(const Symbol* s) {
  const ModuleSymbol* found = nullptr;
  for (; s; s = s->parent)
    if (s->kind == SymbolKind::kModule) found = static_cast<const ModuleSymbol*>(s);
  return found;
}

VelObject* CurrentThis(InterpState* st) {
  for (Frame* f = st->frame; f; f = f->link)
    if (f->self) return f->self;
  return nullptr;
}

namespace {

// The procedure that calls of m go to (`ReplaceMacro`): the last replacement
// of m, or m itself.
const MacroSymbol* Replaced(const InterpState* st, const MacroSymbol* m) {
  for (auto r = st->replacements.rbegin(); r != st->replacements.rend(); ++r)
    if (r->from == m) return r->to;
  return m;
}

}  // namespace

void CallMacro(InterpState* st, const MacroSymbol* m, const Arg* args, uint32_t argc, VelObject* self,
               uint8_t flags, VelObject* preset_result) {
  if (m->HasFlag(kSymReplaced) && !self) m = Replaced(st, m);
  Value* ret = Push(st);
  ClearSlot(ret);
  if (preset_result) *ret = AdoptObjectValue(preset_result);
  size_t supplied = argc + (self ? 1 : 0);
  size_t np = m->param_count;
  if (np > supplied) {
    if (st->sp + (np - supplied) > st->limit) StackOverflow(st);
    for (size_t i = supplied; i < np; ++i) ClearSlot(st->sp++);
  }
  for (uint32_t i = argc; i-- > 0;) EvalQuick(st, args[i].expr);
  if (self) *Push(st) = MakeObjectValue(self);
  EnterAndRun(st, m, ret, args, argc, self, flags);
}

void CallMacroValues(InterpState* st, const MacroSymbol* m, const Value* args, uint32_t argc, VelObject* self,
                     uint8_t flags, const Frame* forwarding) {
  if (m->HasFlag(kSymReplaced) && !self) m = Replaced(st, m);
  Value* ret = Push(st);
  ClearSlot(ret);
  size_t supplied = argc + (self ? 1 : 0);
  size_t np = m->param_count;
  for (size_t i = supplied; i < np; ++i) ClearSlot(Push(st));
  for (uint32_t i = argc; i-- > 0;) {
    Value* slot = Push(st);
    ClearSlot(slot);
    ValueCopy(&args[i], slot);
  }
  if (self) *Push(st) = MakeObjectValue(self);
  // A method's argument n is site argument n - 1: the forwarding builtin's
  // site arguments from the first one after those it consumed.
  const Arg* site = nullptr;
  uint32_t site_argc = 0;
  if (forwarding && self && forwarding->site_args && forwarding->shift >= 1 &&
      forwarding->site_argc > static_cast<uint32_t>(forwarding->shift) + 1) {
    site = forwarding->site_args + forwarding->shift + 1;
    site_argc = forwarding->site_argc - static_cast<uint32_t>(forwarding->shift) - 1;
  }
  EnterAndRun(st, m, ret, site, site_argc, self, flags);
}

}  // namespace vel::lang

namespace vel {

namespace {

const lang::MacroSymbol* PlainProcedure(lang::InterpState* st, const char* name) {
  if (!name || !st->program) return nullptr;
  const lang::Symbol* sym = st->program->FindGlobal(name);
  if (!sym || sym->kind != lang::SymbolKind::kMacro) return nullptr;
  const auto* m = static_cast<const lang::MacroSymbol*>(sym);
  return m->owner_class || m->method_slot >= 0 ? nullptr : m;
}

}  // namespace

bool ReplaceProcedure(Interp* st, const char* name, const char* replacement) {
  const lang::MacroSymbol* from = PlainProcedure(st, name);
  if (!from) return false;
  auto& list = st->replacements;
  // The flag on the symbol spares every other call a look at the list.
  auto* flagged = const_cast<lang::MacroSymbol*>(from);
  if (!replacement) {
    for (auto r = list.end(); r != list.begin();) {
      --r;
      if (r->from == from) {
        list.erase(r);
        bool more = std::any_of(list.begin(), list.end(), [from](const auto& e) { return e.from == from; });
        if (!more) flagged->flags &= ~uint32_t(lang::kSymReplaced);
        return true;
      }
    }
    return false;
  }
  const lang::MacroSymbol* to = PlainProcedure(st, replacement);
  if (!to) return false;
  list.push_back({from, to});
  flagged->flags |= lang::kSymReplaced;
  return true;
}

}  // namespace vel
