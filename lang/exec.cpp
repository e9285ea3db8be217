// The executor: walks statement lists and expression trees over one value
// stack, calls macros, builtins and object methods, and implements the
// builtin interface.
//
// Stack discipline: every Eval pushes exactly one value. A call pushes its
// result slot, the missing parameters, the arguments (last first), `this`,
// the locals, then reserves a frame record; leaving frees everything above
// the result slot. Errors unwind by throwing VelAbort to a recovery point,
// which frees the stack values above the position it saved; no C++ local on
// the way holds an owning value, so nothing leaks.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "lang/exec.h"
#include "lang/exec_internal.h"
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

namespace {

}  // namespace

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

namespace {

// Makes a slot Undefined with two 8-byte stores: Undefined is all zero
// bytes, and whole-word writes are what the value layer reads back without
// a store-forwarding stall (a Value{} assignment is four narrower stores).
inline void ClearSlot(Value* v) {
  static_assert(static_cast<int>(ValueType::Undefined) == 0 && sizeof(Value) == 16);
  const uint64_t zero = 0;
  std::memcpy(static_cast<void*>(v), &zero, 8);
  std::memcpy(reinterpret_cast<char*>(v) + 8, &zero, 8);
}

[[noreturn]] void StackOverflow(InterpState* st) {
  vel::RaiseError(st, kErrStackOverflow);
  throw VelAbort{kAbortFatal};
}

inline Value* Push(InterpState* st) {
  if (st->sp >= st->limit) StackOverflow(st);
  return st->sp++;
}

// Pops and frees the top; the slot is cleared first so that a destructor
// method run by the release finds a clean stack.
inline void Pop(InterpState* st) {
  --st->sp;
  if (IsOwningType(st->sp->type)) {
    Value v = *st->sp;
    ClearSlot(st->sp);
    ValueFree(&v);
  } else {
    ClearSlot(st->sp);
  }
}

// Replaces the value below the top with the top and pops.
inline void CollapseTop(InterpState* st) {
  ValueMove(st->sp - 1, st->sp - 2);
  --st->sp;
}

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

inline void PopFrame(InterpState* st) {
  --st->frame_count;
  st->limit += kFrameCost;
}

// Location of the field `sym` of the current `this`, or null.
__attribute__((always_inline)) inline Value* PlainFieldLocation(InterpState* st, const Symbol* sym) {
  Frame* f = st->frame;
  VelObject* self = f && f->self ? f->self : CurrentThis(st);
  return InstanceField(self, static_cast<const VarSymbol*>(sym)->field);
}

// Location of a plain variable or literal leaf (no selectors), or null.
__attribute__((always_inline)) inline Value* PlainLocation(InterpState* st, const Expr* e) {
  if (e->form != ExprForm::kLeaf || e->selector_count != 0) return nullptr;
  Symbol* sym = e->symbol;
  if (!sym) return nullptr;
  // Globals first: every literal is one.
  if (sym->kind == SymbolKind::kGlobal) return &static_cast<VarSymbol*>(sym)->value;
  if (sym->kind == SymbolKind::kLocal) {
    Frame* f = st->frame;
    for (uint32_t h = e->hops; h > 0 && f; --h) f = f->link;
    return f ? f->base + static_cast<VarSymbol*>(sym)->slot : nullptr;
  }
  if (sym->kind == SymbolKind::kField) return PlainFieldLocation(st, sym);
  return nullptr;
}

// Integer and money arithmetic and comparisons of two plain operands,
// computed without going through the stack; false when the pair is not one
// of those (the general path then runs).
__attribute__((always_inline)) inline bool FastBinaryInto(InterpState* st, int op, const Expr* e, Value* out) {
  const Value* a = PlainLocation(st, e->left);
  if (!a) return false;
  const Value* b = PlainLocation(st, e->right);
  if (!b || a->type != b->type) return false;
  Value r;
  if (a->type == ValueType::Integer) {
    uint32_t x = static_cast<uint32_t>(a->i), y = static_cast<uint32_t>(b->i);
    switch (op) {
      case kTokPlus: r = MakeInteger(static_cast<int32_t>(x + y)); break;
      case kTokMinus: r = MakeInteger(static_cast<int32_t>(x - y)); break;
      case kTokStar: r = MakeInteger(static_cast<int32_t>(x * y)); break;
      case kTokLt: r = MakeBool(a->i < b->i); break;
      case kTokGt: r = MakeBool(a->i > b->i); break;
      case kTokLe: r = MakeBool(a->i <= b->i); break;
      case kTokGe: r = MakeBool(a->i >= b->i); break;
      case kTokEq: r = MakeBool(a->i == b->i); break;
      case kTokNe: r = MakeBool(a->i != b->i); break;
      default: return false;
    }
  } else if (a->type == ValueType::Money || a->type == ValueType::Double) {
    switch (op) {
      case kTokPlus: r = *a; r.d = a->d + b->d; CheckFloatFault(st); break;
      case kTokMinus: r = *a; r.d = a->d - b->d; CheckFloatFault(st); break;
      case kTokLt: r = MakeBool(a->d < b->d); break;
      case kTokGt: r = MakeBool(a->d > b->d); break;
      case kTokLe: r = MakeBool(a->d <= b->d); break;
      case kTokGe: r = MakeBool(a->d >= b->d); break;
      default: return false;
    }
  } else {
    return false;
  }
  *out = r;
  return true;
}

__attribute__((always_inline)) inline bool FastBinary(InterpState* st, int op, const Expr* e) {
  Value r;
  if (!FastBinaryInto(st, op, e, &r)) return false;
  *Push(st) = r;
  return true;
}

void EvalBinary(InterpState* st, const Expr* e);

// Pushes a copy of the value of a leaf without selectors that names a global
// (every literal is one) or a local variable holding a value; false, pushing
// nothing, for every other leaf.
__attribute__((always_inline)) inline bool PushPlainVariable(InterpState* st, const Expr* e) {
  const Symbol* sym = e->symbol;
  const Value* loc = nullptr;
  if (sym->kind == SymbolKind::kGlobal) {
    loc = &static_cast<const VarSymbol*>(sym)->value;
  } else if (sym->kind == SymbolKind::kLocal) {
    Frame* f = st->frame;
    for (uint32_t h = e->hops; h > 0 && f; --h) f = f->link;
    if (f) loc = f->base + static_cast<const VarSymbol*>(sym)->slot;
  }
  if (!loc || loc->type == ValueType::Undefined) return false;
  Value* top = Push(st);
  if (IsOwningType(loc->type)) {
    ClearSlot(top);
    ValueCopy(loc, top);
  } else {
    *top = *loc;
  }
  return true;
}

// Pushes the value of e. Plain local and global variables with a value,
// literals, and Integer/Money/Double operations of two plain operands are
// handled here, exactly as Eval's own fast paths handle them, so that the
// common argument and operand shapes cost no call into the evaluator.
__attribute__((always_inline)) inline void EvalQuick(InterpState* st, const Expr* e) {
  if (e) {
    if (e->form == ExprForm::kLeaf) {
      const Symbol* sym = e->symbol;
      if (sym && e->selector_count == 0) {
        if (PushPlainVariable(st, e)) return;
      } else if (sym && sym->kind == SymbolKind::kMacro && e->selector_count == 1 &&
                 e->selectors[0].kind == SelectorKind::kCall) {
        CallMacro(st, static_cast<const MacroSymbol*>(sym), e->selectors[0].args, e->selectors[0].arg_count,
                  nullptr, 0, nullptr);
        return;
      }
    } else if (e->form == ExprForm::kBinary) {
      if (!(e->left && e->right && e->left->form == ExprForm::kLeaf && e->right->form == ExprForm::kLeaf &&
            e->op != kTokAssign && FastBinary(st, e->op, e)))
        EvalBinary(st, e);  // what Eval would pass it to
      return;
    }
  }
  Eval(st, e);
}

// Location a plain assignment may write straight into: an untyped,
// non-constant local, global or field without selectors; null otherwise.
__attribute__((always_inline)) inline Value* PlainTarget(InterpState* st, const Expr* target) {
  if (!target || target->form != ExprForm::kLeaf || target->selector_count != 0) return nullptr;
  const Symbol* sym = target->symbol;
  if (!sym || (sym->flags & (kSymConstant | kSymTyped))) return nullptr;
  SymbolKind kind = sym->kind;
  if (kind != SymbolKind::kLocal && kind != SymbolKind::kGlobal && kind != SymbolKind::kField) return nullptr;
  const auto* var = static_cast<const VarSymbol*>(sym);
  if (var->declared_class) return nullptr;
  if (kind == SymbolKind::kLocal) {
    Frame* f = st->frame;
    for (uint32_t h = target->hops; h > 0 && f; --h) f = f->link;
    return f ? f->base + var->slot : nullptr;
  }
  if (kind == SymbolKind::kGlobal) return const_cast<Value*>(&var->value);
  return PlainFieldLocation(st, sym);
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

// The frame holding the slots `hops` static links away.
inline Frame* FrameAt(InterpState* st, uint32_t hops) {
  Frame* f = st->frame;
  while (hops-- > 0 && f) f = f->link;
  if (!f) RaiseAbort(st, kErrRuntime, "Variable out of scope");
  return f;
}

// The static link of a new frame for m called from the current frame.
Frame* StaticLinkFor(InterpState* st, const MacroSymbol* m) {
  Frame* link = st->frame;
  while (link && link->level >= static_cast<int>(m->level)) link = link->link;
  if (!link) return nullptr;
  const Symbol* parent = m->parent;
  if (link->callee == parent || link->module == parent) return link;
  return nullptr;
}

const char* EnvFor(const Symbol* sym) {
  if (sym->HasFlag(kSymConstant)) return nullptr;
  return std::getenv(sym->name.c_str());
}

// The object a value reaches selectors through: an Object, or the object a
// file, array, text or DBF reference or owner points at (those objects
// start with the object header); null for anything else.
inline VelObject* ObjectOf(const Value* v) {
  switch (v->type) {
    case ValueType::Object:
    case ValueType::BtFileRef:
    case ValueType::BtFileInst:
    case ValueType::StrucRef:
    case ValueType::ArrayRef:
    case ValueType::ArrayInst:
    case ValueType::TxtFileRef:
    case ValueType::TxtFileInst:
    case ValueType::DbfFileRef:
    case ValueType::DbfFileInst:
      return static_cast<VelObject*>(v->ptr);
    default:
      return nullptr;
  }
}

// Pushes the value of a variable's location: an owned file/array/text/DBF
// object is read as a reference to it, everything else as a copy.
inline void PushVariable(InterpState* st, const Value* loc) {
  Value* top = Push(st);
  switch (loc->type) {
    case ValueType::BtFileInst:
    case ValueType::ArrayInst:
    case ValueType::TxtFileInst:
    case ValueType::DbfFileInst:
      *top = *loc;
      top->type = static_cast<ValueType>(TypeIndex(loc->type) - 1);
      return;
    default:
      ClearSlot(top);
      ValueCopy(loc, top);
  }
}

void EvalLeafUpTo(InterpState* st, const Expr* e, uint32_t n);
void ApplySelectors(InterpState* st, const Expr* e, uint32_t from, uint32_t to);
inline void CallMember(InterpState* st, VelObject* o, Selector* s, const Arg* args, uint32_t argc);

// Whether every argument of a call is a plain variable or literal.
__attribute__((always_inline)) inline bool PlainArgs(const Selector& call) {
  for (uint32_t i = 0; i < call.arg_count; ++i) {
    const Expr* a = call.args[i].expr;
    if (!a || a->form != ExprForm::kLeaf || a->selector_count != 0 || !a->symbol) return false;
    SymbolKind k = a->symbol->kind;
    if (k != SymbolKind::kLocal && k != SymbolKind::kGlobal && k != SymbolKind::kField) return false;
  }
  return true;
}

// Location of a variable leaf (global, slot, field); null for other kinds.
Value* VarLocation(InterpState* st, const Expr* e) {
  Symbol* sym = e->symbol;
  switch (sym->kind) {
    case SymbolKind::kGlobal:
      return &static_cast<VarSymbol*>(sym)->value;
    case SymbolKind::kField: {
      VelObject* self = CurrentThis(st);
      Value* v = self ? InstanceField(self, static_cast<VarSymbol*>(sym)->field) : nullptr;
      if (!v) RaiseAbortF(st, kErrNoFields, "%s", sym->name.c_str());
      return v;
    }
    default:
      if (IsSlotKind(sym->kind)) return FrameAt(st, e->hops)->base + static_cast<VarSymbol*>(sym)->slot;
      return nullptr;
  }
}

// Gives an Undefined class-typed variable a new instance of its class.
void AutoInstantiate(InterpState* st, const Symbol* sym, Value* loc) {
  if (loc->type != ValueType::Undefined) return;
  if (sym->kind != SymbolKind::kGlobal && sym->kind != SymbolKind::kLocal && sym->kind != SymbolKind::kField) return;
  auto* var = static_cast<const VarSymbol*>(sym);
  if (!var->declared_class || var->declared_class->kind != SymbolKind::kClass) return;
  Construct(st, static_cast<const ClassSymbol*>(var->declared_class), nullptr, 0, true);
  // The location may have moved only if it is a stack slot below sp: it has not.
  ValueMove(st->sp - 1, loc);
  --st->sp;
}

int CallArgs(const Expr* e, uint32_t n, const Arg** args) {
  if (n > 0 && e->selectors[0].kind == SelectorKind::kCall) {
    *args = e->selectors[0].args;
    return static_cast<int>(e->selectors[0].arg_count);
  }
  *args = nullptr;
  return -1;
}

void EvalLeafUpTo(InterpState* st, const Expr* e, uint32_t n) {
  Symbol* sym = e->symbol;
  uint32_t first = 0;
  const Arg* args = nullptr;
  switch (sym->kind) {
    case SymbolKind::kMacro:
    case SymbolKind::kMethod:
    case SymbolKind::kClass:
    case SymbolKind::kInitAlias: {
      int argc = CallArgs(e, n, &args);
      if (argc >= 0) first = 1;
      uint32_t count = argc > 0 ? static_cast<uint32_t>(argc) : 0;
      if (sym->kind == SymbolKind::kMacro) {
        CallMacro(st, static_cast<MacroSymbol*>(sym), args, count, nullptr, 0, nullptr);
      } else if (sym->kind == SymbolKind::kMethod) {
        VelObject* self = CurrentThis(st);
        if (!self) RaiseAbortF(st, kErrMethodCall, "%s", sym->name.c_str());
        CallMethodSlot(st, self, static_cast<MacroSymbol*>(sym)->method_slot, args, count);
      } else if (sym->kind == SymbolKind::kClass) {
        Construct(st, static_cast<ClassSymbol*>(sym), args, count, true);
      } else {
        Symbol* target = static_cast<InitAliasSymbol*>(sym)->target;
        if (!target || target->kind != SymbolKind::kClass) RaiseAbortF(st, kErrObjectCreation, "%s", sym->name.c_str());
        Construct(st, static_cast<ClassSymbol*>(target), args, count, false);
      }
      break;
    }
    case SymbolKind::kExtClass:
      RaiseAbortF(st, kErrObjectCreation, "%s", sym->name.c_str());
    case SymbolKind::kModule:
      ClearSlot(Push(st));
      break;
    default: {
      Value* loc = VarLocation(st, e);
      if (!loc) {
        ClearSlot(Push(st));
        break;
      }
      if (n == 0 && e->selector_count == 0) {
        PushVariable(st, loc);
        Value* top = st->sp - 1;
        if (top->type == ValueType::Undefined && sym->kind != SymbolKind::kArray) {
          if (const char* env = EnvFor(sym)) ValueSetString(top, env);
        }
        return;
      }
      AutoInstantiate(st, sym, loc);
      if (n >= 2 && loc->type == ValueType::Object && loc->obj && e->selectors[0].kind == SelectorKind::kMember &&
          e->selectors[1].kind == SelectorKind::kCall && PlainArgs(e->selectors[1])) {
        // A method called on a variable with plain arguments: evaluating
        // them runs no code that could drop the object, so it needs no copy
        // on the stack; the call's `this` argument holds it while it runs.
        const Selector& call = e->selectors[1];
        CallMember(st, loc->obj, &e->selectors[0], call.args, call.arg_count);
        first = 2;
        break;
      }
      PushVariable(st, loc);
      break;
    }
  }
  if (first < n) ApplySelectors(st, e, first, n);
}

int IndexArg(InterpState* st, const Selector& s) {
  if (s.arg_count == 0) RaiseAbort(st, kErrBadIndex, nullptr);
  Eval(st, s.args[0].expr);
  Value* v = st->sp - 1;
  if (v->type != ValueType::Integer && !ConvertValue(v, ValueType::Integer)) {
    vel::RaiseError(st, kErrBadIndex);
    throw VelAbort{kAbortFatal};
  }
  int index = v->i;
  Pop(st);
  if (index < 0) {
    vel::RaiseError(st, kErrBadIndex);
    throw VelAbort{kAbortFatal};
  }
  return index;
}

// Calls a member of a non-instance object with the frame built as for a
// method: result slot, arguments, the object as argument 0.
void CallObjectMember(InterpState* st, VelObject* o, Selector* s, const Arg* args, uint32_t argc) {
  Value* ret = Push(st);
  ClearSlot(ret);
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
  st->frame = f->caller;
  st->stmt = f->calling_stmt;
  PopFrame(st);
  UnwindStack(st, ret + 1);
}

constexpr int kMethodMark = 1 << 20;

// Pushes the value of member s of object o (a method without arguments runs).
void GetMember(InterpState* st, VelObject* o, Selector* s) {
  const void* identity = o->ops->typeIdentity ? o->ops->typeIdentity(o) : nullptr;
  if (s->index >= 0 && s->cached_type == identity) {
    if (s->index >= kMethodMark) {
      if (o->ops == &kInstanceOps) {
        CallMethodSlot(st, o, s->index - kMethodMark, nullptr, 0);
        return;
      }
      CallObjectMember(st, o, s, nullptr, 0);
      return;
    }
    Value* top = Push(st);
    ClearSlot(top);
    if (o->ops->getPropByIndex && o->ops->getPropByIndex(o, s->index, top) == 0) return;
  }
  Value* top = st->sp - 1;
  if (!(s->index >= 0 && s->cached_type == identity)) top = Push(st);
  ClearSlot(top);
  int index = -1;
  int r = o->ops->getPropByName ? o->ops->getPropByName(o, s->name, top, &index) : -1;
  if (r == 0 || r == 2) {
    if (r == 0 && index >= 0) {
      s->index = index;
      s->cached_type = identity;
    }
    return;
  }
  if (r == 1) {
    Pop(st);
    if (o->ops == &kInstanceOps) {
      s->index = kMethodMark + index;
      s->cached_type = identity;
      CallMethodSlot(st, o, index, nullptr, 0);
    } else {
      CallObjectMember(st, o, s, nullptr, 0);
    }
    return;
  }
  RaiseAbortF(st, kErrMemberAccess, "%s", s->name);
}

// Calls method s of object o with the call site's arguments; pushes the result.
__attribute__((always_inline)) inline void CallMember(InterpState* st, VelObject* o, Selector* s, const Arg* args, uint32_t argc) {
  if (o->ops == &kInstanceOps) {
    // An instance's typeIdentity is the identity its head holds.
    const void* identity = static_cast<InstanceHead*>(o)->identity;
    int slot;
    if (s->index >= kMethodMark && s->cached_type == identity) {
      slot = s->index - kMethodMark;
    } else {
      slot = InstanceMethodSlot(o, s->name);
      if (slot < 0) RaiseAbortF(st, kErrMethodCall, "%s", s->name);
      s->index = kMethodMark + slot;
      s->cached_type = identity;
    }
    // CallMethodSlot's common case: the slot's cursor is at (or past) its
    // last definition, which is then the one to run with no cursor to move.
    auto* head = static_cast<InstanceHead*>(o);
    if (slot >= 0 && slot < head->slot_count && head->slot_last[slot] &&
        head->slot_cursors[slot] >= head->slot_last_index[slot]) {
      CallMacro(st, head->slot_last[slot], args, argc, o, 0, nullptr);
      return;
    }
    CallMethodSlot(st, o, slot, args, argc);
    return;
  }
  CallObjectMember(st, o, s, args, argc);
}

void ApplySelectors(InterpState* st, const Expr* e, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    Value* top = st->sp - 1;
    Selector* s = &e->selectors[i];
    VelObject* o = ObjectOf(top);
    if (!o) RaiseAbortF(st, kErrNoFields, "%s", e->symbol->name.c_str());
    if (s->kind == SelectorKind::kMember) {
      if (i + 1 < to && e->selectors[i + 1].kind == SelectorKind::kCall) {
        const Selector& call = e->selectors[i + 1];
        CallMember(st, o, s, call.args, call.arg_count);
        ++i;
      } else {
        GetMember(st, o, s);
      }
    } else {
      int index = IndexArg(st, *s);
      Value* r = Push(st);
      ClearSlot(r);
      int got = o->ops->getPropByIndex ? o->ops->getPropByIndex(o, index, r) : -1;
      if (got < 0) RaiseAbortId(st, kErrMemberAccess, index);
    }
    CollapseTop(st);
  }
}

void CheckConstant(InterpState* st, VarSymbol* var, Value* loc) {
  if (!var->HasFlag(kSymConstant)) return;
  if (var->kind == SymbolKind::kGlobal) {
    if (var->HasFlag(kSymUninitialised)) {
      var->flags &= ~kSymUninitialised;
      return;
    }
  } else if (loc->type == ValueType::Undefined) {
    // A local constant is initialised once per call of its macro.
    return;
  }
  RaiseAbortF(st, kErrConstantModified, "%s", var->name.c_str());
}

}  // namespace

// Assigns the value at v (stays on the stack) to the target name reference.
void Assign(InterpState* st, const Expr* target, Value* v) {
  if (!target || target->form != ExprForm::kLeaf || !target->symbol) RaiseAbort(st, kErrRuntime, "Lvalue needed");
  Symbol* sym = target->symbol;
  uint32_t n = target->selector_count;
  if (n == 0) {
    switch (sym->kind) {
      case SymbolKind::kGlobal:
      case SymbolKind::kLocal:
      case SymbolKind::kField: {
        auto* var = static_cast<VarSymbol*>(sym);
        Value* loc = VarLocation(st, target);
        CheckConstant(st, var, loc);
        if (var->HasFlag(kSymTyped) || var->declared_class) {
          Value* tmp = Push(st);
          ClearSlot(tmp);
          ValueCopy(v, tmp);
          ConvertForSymbol(st, var, tmp);
          // The stack does not move under loc: it is a global, a field or a slot below tmp.
          ValueMove(tmp, loc);
          --st->sp;
        } else {
          ValueCopy(v, loc);
        }
        return;
      }
      case SymbolKind::kArray:
      case SymbolKind::kBtrFile:
      case SymbolKind::kRecord:
      case SymbolKind::kTextFile:
      case SymbolKind::kDbfFile: {
        char buf[80];
        std::snprintf(buf, sizeof buf, "(%.14s = %.14s)", TypeName(ValueType::Undefined), TypeName(v->type));
        RaiseAbort(st, kErrCannotAssign, buf);
      }
      default:
        RaiseAbort(st, kErrRuntime, "Lvalue needed");
    }
  }
  const Selector& last = target->selectors[n - 1];
  if (last.kind == SelectorKind::kCall) RaiseAbort(st, kErrRuntime, "Lvalue needed");
  EvalLeafUpTo(st, target, n - 1);
  Value* base = st->sp - 1;
  VelObject* o = ObjectOf(base);
  if (!o) RaiseAbortF(st, kErrNoFields, "%s", sym->name.c_str());
  Selector* s = &target->selectors[n - 1];
  if (s->kind == SelectorKind::kMember) {
    const void* identity = o->ops->typeIdentity ? o->ops->typeIdentity(o) : nullptr;
    int r;
    if (s->index >= 0 && s->index < kMethodMark && s->cached_type == identity && o->ops->setPropByIndex) {
      r = o->ops->setPropByIndex(o, s->index, v);
    } else {
      int index = -1;
      r = o->ops->setPropByName ? o->ops->setPropByName(o, s->name, v, &index) : -1;
      if (r == 0 && index >= 0) {
        s->index = index;
        s->cached_type = identity;
      }
    }
    if (r == 1) RaiseAbortF(st, kErrAssignToMethod, "%s", s->name);
    if (r < 0) RaiseAbortF(st, kErrMemberAccess, "%s", s->name);
  } else {
    int index = IndexArg(st, *s);
    int r = o->ops->setPropByIndex ? o->ops->setPropByIndex(o, index, v) : -1;
    if (r < 0) RaiseAbortId(st, kErrMemberAccess, index);
  }
  Pop(st);
}

namespace {

__attribute__((always_inline)) inline bool Truth(InterpState* st, const Expr* cond) {
  // Comparisons of two plain Integer operands need no stack traffic.
  if (cond && cond->form == ExprForm::kBinary && cond->left && cond->right &&
      cond->left->form == ExprForm::kLeaf && cond->right->form == ExprForm::kLeaf) {
    const Value* a = PlainLocation(st, cond->left);
    const Value* b = a ? PlainLocation(st, cond->right) : nullptr;
    if (b && a->type == ValueType::Integer && b->type == ValueType::Integer) {
      switch (cond->op) {
        case kTokLt: return a->i < b->i;
        case kTokGt: return a->i > b->i;
        case kTokLe: return a->i <= b->i;
        case kTokGe: return a->i >= b->i;
        case kTokEq: return a->i == b->i;
        case kTokNe: return a->i != b->i;
        default: break;
      }
    }
  }
  Eval(st, cond);
  Value* v = st->sp - 1;
  bool t = false;
  if (v->type == ValueType::Bool) {
    t = v->b != 0;
    --st->sp;
    return t;
  }
  ValueTruth(v, &t);
  Pop(st);
  return t;
}

void ExecTemplate(InterpState* st, const Stmt* s);

// Asks the host (code 60, with the statement's line) whether and how to go
// on when the statement is a breakpoint or the step mode stops here.
void DebugHook(InterpState* st, const Stmt* s) {
  if (s->kind == StmtKind::kIf || s->kind == StmtKind::kWhile) return;
  if (s->kind == StmtKind::kBranch && !s->expr) return;
  if (s->kind == StmtKind::kEnd && st->step_mode == kStepOver && s->owner == st->step_target) {
    // Stepping over the end of a macro goes on as stepping out of it.
    st->step_mode = kStepOut;
    st->step_target = st->frame && st->frame->calling_stmt ? st->frame->calling_stmt->owner : nullptr;
  }
  bool stop = (s->flags & kStmtBreakpoint) || st->step_mode == kStepInto ||
              ((st->step_mode == kStepOver || st->step_mode == kStepOut) && s->owner == st->step_target);
  if (!stop) return;
  uint32_t line = s->line;
  int answer = st->host.Call(kMsgDebugStatement, &line);
  switch (answer) {
    case kStepOver:
      st->step_mode = kStepOver;
      st->step_target = s->owner;
      break;
    case kStepInto:
      st->step_mode = kStepInto;
      break;
    case kStepAbort:
      vel::RaiseError(st, kErrUserBreak);
      break;
    case kStepOut:
      st->step_mode = kStepOut;
      st->step_target = st->frame && st->frame->calling_stmt ? st->frame->calling_stmt->owner : nullptr;
      break;
    default:
      st->step_mode = kStepRun;
      break;
  }
}

int ExecStatement(InterpState* st, const Stmt* s);

// Runs an expression statement (an assignment or an expression whose value
// is dropped).
__attribute__((always_inline)) inline int RunExprStatement(InterpState* st, const Stmt* s) {
  const Expr* e = s->expr;
  if (!e) return 0;
  if (e->form == ExprForm::kBinary && e->op == kTokAssign) {
    // FastBinaryInto itself refuses operands that are not plain leaves
    // and operators other than arithmetic and comparisons.
    const Expr* r = e->right;
    if (r && r->form == ExprForm::kBinary && r->left && r->right) {
      Value result;
      if (FastBinaryInto(st, r->op, r, &result)) {
        if (Value* loc = PlainTarget(st, e->left)) {
          if (IsOwningType(loc->type)) ValueFree(loc);
          *loc = result;
          return 0;
        }
        *Push(st) = result;
        Assign(st, e->left, st->sp - 1);
        Pop(st);
        return 0;
      }
    }
    Eval(st, e->right);
    // The statement drops the value: move it instead of copying.
    if (Value* loc = PlainTarget(st, e->left)) {
      ValueMove(st->sp - 1, loc);
      --st->sp;
      return 0;
    }
    Assign(st, e->left, st->sp - 1);
    Pop(st);
    return 0;
  }
  Eval(st, e);
  Pop(st);
  return 0;
}

// Runs one statement; nonzero stops the enclosing lists. Inlined into the
// statement-list loop, which runs nearly every statement.
__attribute__((always_inline)) inline int RunStatement(InterpState* st, const Stmt* s) {
  st->stmt = s;
  if (st->host.fn) {
    int answer = st->host.fn(kMsgStatement, const_cast<Stmt*>(s), st->host.user);
    if (answer != 0) {
      if (answer == kStopAnswer) {
        st->exit_code = 1;
        AbortRun(st, kAbortStop);
      }
      vel::RaiseError(st, kErrUserBreak);
    }
  }
  if (st->dummy.type != ValueType::Undefined) ValueFree(&st->dummy);
  if (st->debugging) DebugHook(st, s);
  // Expression statements are most of them: tested before the dispatch.
  if (s->kind == StmtKind::kExpr) return RunExprStatement(st, s);
  switch (s->kind) {
    case StmtKind::kExpr:
      return RunExprStatement(st, s);
    case StmtKind::kWhile:
      for (;;) {
        st->stmt = s;
        if (!Truth(st, s->expr)) return 0;
        int r = ExecBlock(st, s->body);
        if (r) return r;
      }
    case StmtKind::kIf:
      for (Stmt* b : s->body) {
        st->stmt = b;
        if (!b->expr || Truth(st, b->expr)) return ExecBlock(st, b->body);
      }
      return 0;
    case StmtKind::kReturn:
      if (const Expr* e = s->expr) {
        Frame* f = st->frame;
        // `return v` of a plain local or global whose value owns nothing,
        // into a result slot that owns nothing: the value goes straight
        // into the slot. The push it saves could only have failed with a
        // full stack, which is still checked.
        if (e->form == ExprForm::kLeaf && e->selector_count == 0 && e->symbol &&
            !IsOwningType(f->ret->type)) {
          const Symbol* sym = e->symbol;
          const Value* loc = nullptr;
          if (sym->kind == SymbolKind::kLocal) {
            Frame* at = f;
            for (uint32_t h = e->hops; h > 0 && at; --h) at = at->link;
            if (at) loc = at->base + static_cast<const VarSymbol*>(sym)->slot;
          } else if (sym->kind == SymbolKind::kGlobal) {
            loc = &static_cast<const VarSymbol*>(sym)->value;
          }
          if (loc && loc->type != ValueType::Undefined && !IsOwningType(loc->type)) {
            if (st->sp >= st->limit) StackOverflow(st);
            *f->ret = *loc;
            return 1;
          }
        }
        EvalQuick(st, e);
        ValueMove(st->sp - 1, f->ret);
        --st->sp;
      }
      return 1;
    case StmtKind::kTemplate:
      ExecTemplate(st, s);
      return 0;
    case StmtKind::kEnd:
      if (st->frame) st->frame->end_reached = true;
      return 0;
    case StmtKind::kBranch:
      return s->expr ? Truth(st, s->expr) : 1;
  }
  return 0;
}

__attribute__((noinline)) int ExecStatement(InterpState* st, const Stmt* s) { return RunStatement(st, s); }

// ---- Output templates -----------------------------------------------------------

constexpr int kLineMax = 1023;

// Splits text into pieces of at most width characters, breaking after blanks.
std::vector<std::string> WrapText(std::string_view text, int width) {
  std::vector<std::string> pieces;
  if (width <= 0) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t rest = text.size() - pos;
    size_t nl = text.find('\n', pos);
    if (rest <= static_cast<size_t>(width) && nl == std::string_view::npos) {
      pieces.emplace_back(text.substr(pos));
      break;
    }
    size_t take = std::min(rest, static_cast<size_t>(width));
    size_t cut = take;
    size_t next = pos + take;
    if (nl != std::string_view::npos && nl < pos + take) {
      cut = nl - pos;
      next = nl + 1;
    } else if (take < rest) {
      size_t blank = text.substr(pos, take + 1).rfind(' ');
      if (blank != std::string_view::npos && blank > 0) {
        cut = blank;
        next = pos + blank + 1;
      }
    }
    std::string piece(text.substr(pos, cut));
    while (!piece.empty() && (piece.back() == '\r')) piece.pop_back();
    pieces.push_back(piece);
    pos = next;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

// Writes text over line at the placeholder.
void PutField(char* line, const TemplateField& fld, const char* text, int len, uint32_t flags) {
  if (len == 0) {
    text = " ";
    len = 1;
  }
  int start = static_cast<int>(fld.column);
  if (fld.length == 1) {
    uint32_t align = flags & kFmtAlignMask;
    if (align == kFmtRight) start = start - len + 1;
    else if (align == kFmtCenter) start = start - len / 2;
  }
  for (int i = 0; i < len; ++i) {
    int col = start + i;
    if (col < 0) continue;
    if (col >= kLineMax) break;
    line[col] = text[i];
  }
}

void ExecTemplate(InterpState* st, const Stmt* s) {
  const Template* t = s->tmpl;
  if (!t) return;
  Value* first = st->sp;
  for (uint32_t i = t->arg_count; i-- > 0;) Eval(st, t->args[i].expr);
  // Argument k is k values below the top (argument 0 was pushed last).
  auto arg_value = [&](uint32_t k) -> Value* { return st->sp - 1 - k; };
  uint32_t next = 0;
  Value undefined;
  char line[kLineMax + 3];
  for (uint32_t li = 0; li < t->line_count; ++li) {
    const TemplateLine& tl = t->lines[li];
    // Wrapped arguments of this line and the number of copies they need.
    std::vector<std::vector<std::string>> wrapped(tl.field_count);
    size_t copies = 1;
    for (uint32_t j = 0; j < tl.field_count; ++j) {
      uint32_t k = next + j;
      if (k >= t->arg_count) continue;
      const Arg& a = t->args[k];
      Value* v = arg_value(k);
      if ((a.format.flags & kFmtWrap) && v->type == ValueType::String) {
        int width = tl.fields[j].length >= 2 ? static_cast<int>(tl.fields[j].length) : a.format.width;
        wrapped[j] = WrapText(StringView(*v), width);
        copies = std::max(copies, wrapped[j].size());
      }
    }
    for (size_t c = 0; c < copies; ++c) {
      std::memset(line, ' ', kLineMax);
      uint32_t tlen = std::min<uint32_t>(tl.length, kLineMax);
      if (tl.text) std::memcpy(line, tl.text, tlen);
      for (uint32_t j = 0; j < tl.field_count; ++j) {
        const TemplateField& fld = tl.fields[j];
        for (uint32_t x = 0; x < fld.length && fld.column + x < static_cast<uint32_t>(kLineMax); ++x)
          line[fld.column + x] = ' ';
      }
      for (uint32_t j = 0; j < tl.field_count; ++j) {
        const TemplateField& fld = tl.fields[j];
        uint32_t k = next + j;
        FormatSpec spec;
        const Value* v = &undefined;
        if (k < t->arg_count) {
          spec = t->args[k].format;
          v = arg_value(k);
        }
        if (fld.length >= 2) spec.width = static_cast<int32_t>(fld.length);
        if (!wrapped[j].empty()) {
          if (c >= wrapped[j].size()) continue;
          Value piece = MakeString(wrapped[j][c]);
          spec.flags &= ~static_cast<uint32_t>(kFmtWrap);
          int len = ValuePrint(&piece, spec, &st->text);
          ValueFree(&piece);
          PutField(line, fld, st->text.text, len, spec.flags);
          continue;
        }
        if (c > 0) continue;
        int len = ValuePrint(v, spec, &st->text);
        PutField(line, fld, st->text.text, len, spec.flags);
      }
      int end = kLineMax;
      while (end > 0 && line[end - 1] == ' ') --end;
      WriteLine(st, line, end);
    }
    next += tl.field_count;
  }
  UnwindStack(st, first);
}

}  // namespace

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

__attribute__((always_inline)) inline void LeaveFrame(InterpState* st, Frame* f) {
  const MacroSymbol* m = f->callee;
  if (m && m->return_type != ValueType::Undefined && f->ret->type != ValueType::Undefined &&
      f->ret->type != m->return_type)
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
  size_t nlocals = m->locals.size();
  if (st->sp + nlocals > st->limit) StackOverflow(st);
  for (size_t i = 0; i < nlocals; ++i) ClearSlot(st->sp++);
  if (st->has_variable_factories) CreateVariables(st, m->locals, base);
  // The frame record is reserved as PushFrame does, but every field is
  // written once with its final value instead of cleared first.
  if (st->frame_count >= kMaxFrames || st->sp + kFrameCost > st->limit) StackOverflow(st);
  st->limit -= kFrameCost;
  Frame* f = &st->frames[st->frame_count++];
  f->caller = st->frame;
  f->link = StaticLinkFor(st, m);
  f->callee = m;
  f->module = nullptr;
  f->site_args = args;
  f->site_argc = argc;
  f->base = base;
  f->ret = ret;
  f->calling_stmt = st->stmt;
  f->self = self;
  f->level = static_cast<int16_t>(m->level);
  f->shift = self ? -1 : 0;
  f->flags = flags | (self ? kFrameThis : 0);
  f->end_reached = false;
  st->frame = f;
  if (m->HasFlag(kSymHasParams) || self) {
    // Parameter k is base[-1 - k].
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
  if (m->native || m->HasFlag(kSymHasOnError)) {
    RunBody(st, f, m);
  } else {
    // RunBody's common case, a macro-code body without a handler.
    f->flags |= kFrameRunning;
    ExecBlock(st, m->body);
    if (st->debugging && !f->end_reached && m->end_stmt) ExecStatement(st, m->end_stmt);
  }
  LeaveFrame(st, f);
}

}  // namespace

// ---- Internal services ---------------------------------------------------------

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

void ConvertForSymbol(InterpState* st, const VarSymbol* var, Value* v) {
  (void)st;
  if (var->declared_class) {
    if (v->type == ValueType::Undefined) return;
    if (v->type != ValueType::Object || !IsA(var->declared_class, v->obj)) RaiseAbort(st, kErrRuntime, "Bad class type used");
    return;
  }
  ValueType want = var->declared_type;
  if (want == ValueType::Undefined || v->type == want) return;
  if (ConvertValue(v, want)) return;
  if (v->type == ValueType::Undefined) return;
  char buf[80];
  std::snprintf(buf, sizeof buf, "(%.14s = %.14s)", TypeName(want), TypeName(v->type));
  RaiseAbort(st, kErrCannotAssign, buf);
}

void CallMacro(InterpState* st, const MacroSymbol* m, const Arg* args, uint32_t argc, VelObject* self,
               uint8_t flags, VelObject* preset_result) {
  Value* ret = Push(st);
  *ret = preset_result ? AdoptObjectValue(preset_result) : Value{};
  size_t supplied = argc + (self ? 1 : 0);
  size_t np = m->params.size();
  if (np > supplied) {
    if (st->sp + (np - supplied) > st->limit) StackOverflow(st);
    for (size_t i = supplied; i < np; ++i) ClearSlot(st->sp++);
  }
  for (uint32_t i = argc; i-- > 0;) EvalQuick(st, args[i].expr);
  if (self) *Push(st) = MakeObjectValue(self);
  EnterAndRun(st, m, ret, args, argc, self, flags);
}

void CallMacroValues(InterpState* st, const MacroSymbol* m, const Value* args, uint32_t argc, VelObject* self,
                     uint8_t flags) {
  Value* ret = Push(st);
  ClearSlot(ret);
  size_t supplied = argc + (self ? 1 : 0);
  size_t np = m->params.size();
  for (size_t i = supplied; i < np; ++i) ClearSlot(Push(st));
  for (uint32_t i = argc; i-- > 0;) {
    Value* slot = Push(st);
    ClearSlot(slot);
    ValueCopy(&args[i], slot);
  }
  if (self) *Push(st) = MakeObjectValue(self);
  EnterAndRun(st, m, ret, nullptr, 0, self, flags);
}

int ExecBlock(InterpState* st, const StmtList& list) {
  for (Stmt* s : list) {
    int r = RunStatement(st, s);
    if (r) return r;
  }
  return 0;
}

namespace {

// The evaluator's cases live in functions of their own: Eval itself then
// needs no registers saved and passes each node on with a jump, and the
// cheap cases of a leaf do not pay for the register needs of the others.
__attribute__((noinline)) void EvalLeaf(InterpState* st, const Expr* e) {
  Symbol* sym = e->symbol;
  if (!sym) {
    ClearSlot(Push(st));
    return;
  }
  // Fast path: plain variables and literals.
  if (e->selector_count == 0 && PushPlainVariable(st, e)) return;
  if (sym->kind == SymbolKind::kMacro && e->selector_count == 1 &&
      e->selectors[0].kind == SelectorKind::kCall) {
    CallMacro(st, static_cast<MacroSymbol*>(sym), e->selectors[0].args, e->selectors[0].arg_count, nullptr, 0,
              nullptr);
    return;
  }
  if (e->selector_count == 2 && e->selectors[0].kind == SelectorKind::kMember &&
      e->selectors[1].kind == SelectorKind::kCall) {
    // `v.method(plain args)` on a local or global holding an object: what
    // EvalLeafUpTo does for it (no auto-instantiation is due, as v holds an
    // object), without its general dispatch.
    Value* loc = nullptr;
    if (sym->kind == SymbolKind::kGlobal) {
      loc = &static_cast<VarSymbol*>(sym)->value;
    } else if (sym->kind == SymbolKind::kLocal) {
      Frame* f = st->frame;
      for (uint32_t h = e->hops; h > 0 && f; --h) f = f->link;
      if (f) loc = f->base + static_cast<VarSymbol*>(sym)->slot;
    }
    if (loc && loc->type == ValueType::Object && loc->obj && PlainArgs(e->selectors[1])) {
      const Selector& call = e->selectors[1];
      CallMember(st, loc->obj, &e->selectors[0], call.args, call.arg_count);
      return;
    }
  }
  EvalLeafUpTo(st, e, e->selector_count);
}

__attribute__((noinline)) void EvalUnary(InterpState* st, const Expr* e) {
  if (e->op == kTokAt) {
    Value* top = Push(st);
    ClearSlot(top);
    top->type = ValueType::ProcRef;
    top->proc = e->left ? e->left->symbol : nullptr;
    return;
  }
  Eval(st, e->left);
  if (e->op == kTokPlus) return;
  ApplyUnary(e->op, st->sp - 1);
  CheckFloatFault(st);
}

// Whether the left operand of `and`/`or`, on the top of the stack, decides
// the result by itself (it then stays as the result).
__attribute__((always_inline)) inline bool LeftDecides(InterpState* st, int op) {
  Value* left = st->sp - 1;
  bool t;
  if (left->type == ValueType::Bool) {
    t = left->b != 0;
  } else {
    Value* probe = Push(st);
    ClearSlot(probe);
    ValueCopy(left, probe);
    t = false;
    ValueTruth(probe, &t);
    Pop(st);
  }
  return (op == kTokAnd && !t) || (op == kTokOr && t);
}

// Operator chains deeper than this are walked by EvalChain: a generated
// `1+1+...+1` of a million operators must not take a native call each.
constexpr int32_t kDeepChain = 64;

// Evaluates a deep chain of binary operators without recursing per
// operator: the nodes down the operand evaluated first (the deeper one, the
// left one when equal and always for `and`/`or`) are listed, the bottom
// operand is evaluated, then each node applies its operator on the way up
// with its other operand. Every operand evaluated by a nested call is
// shallower than kDeepChain or a chain of its own, so the native depth stays
// bounded by the source's parenthesis nesting.
__attribute__((noinline)) void EvalChain(InterpState* st, const Expr* e) {
  std::vector<const Expr*> spine;
  while (e && e->form == ExprForm::kBinary && e->op != kTokAssign && e->left && e->right && e->depth > kDeepChain) {
    spine.push_back(e);
    bool right_first = e->op != kTokAnd && e->op != kTokOr && e->right->depth > e->left->depth;
    e = right_first ? e->right : e->left;
  }
  Eval(st, e);
  for (size_t i = spine.size(); i-- > 0;) {
    const Expr* n = spine[i];
    int op = n->op;
    if (op == kTokAnd || op == kTokOr) {
      if (LeftDecides(st, op)) continue;
      Eval(st, n->right);
      ApplyBinary(op, st->sp - 2, st->sp - 1);
      Pop(st);
      continue;
    }
    if (n->right->depth > n->left->depth) {
      EvalQuick(st, n->left);
      Value tmp = st->sp[-1];
      st->sp[-1] = st->sp[-2];
      st->sp[-2] = tmp;
    } else {
      EvalQuick(st, n->right);
    }
    ApplyBinary(op, st->sp - 2, st->sp - 1);
    Pop(st);
    CheckFloatFault(st);
  }
}

// EvalQuick of the operand of e evaluated first, except that an operand
// deep enough to make e a deep chain hands the whole of e to EvalChain;
// true when e has been evaluated so.
__attribute__((always_inline)) inline bool EvalFirstOperand(InterpState* st, const Expr* e, const Expr* first) {
  if (first && first->form == ExprForm::kBinary && first->depth >= kDeepChain) {
    EvalChain(st, e);
    return true;
  }
  EvalQuick(st, first);
  return false;
}

__attribute__((noinline)) void EvalBinary(InterpState* st, const Expr* e) {
  int op = e->op;
  if (op == kTokAssign) {
    Eval(st, e->right);
    if (Value* loc = PlainTarget(st, e->left)) ValueCopy(st->sp - 1, loc);
    else Assign(st, e->left, st->sp - 1);
    return;
  }
  if (op == kTokAnd || op == kTokOr) {
    if (e->depth > kDeepChain) return EvalChain(st, e);
    Eval(st, e->left);
    if (LeftDecides(st, op)) return;
    Eval(st, e->right);
    ApplyBinary(op, st->sp - 2, st->sp - 1);
    Pop(st);
    return;
  }
  if (e->left && e->right && e->left->form == ExprForm::kLeaf && e->right->form == ExprForm::kLeaf &&
      FastBinary(st, op, e))
    return;
  // A deep chain goes to EvalChain: the node is deeper than kDeepChain when
  // the operand evaluated first is a binary node at least that deep.
  if (e->right && e->left && e->right->depth > e->left->depth) {
    if (EvalFirstOperand(st, e, e->right)) return;
    EvalQuick(st, e->left);
    Value tmp = st->sp[-1];
    st->sp[-1] = st->sp[-2];
    st->sp[-2] = tmp;
  } else {
    if (EvalFirstOperand(st, e, e->left)) return;
    EvalQuick(st, e->right);
  }
  ApplyBinary(op, st->sp - 2, st->sp - 1);
  Pop(st);
  CheckFloatFault(st);
}

}  // namespace

void Eval(InterpState* st, const Expr* e) {
  if (!e) {
    ClearSlot(Push(st));
    return;
  }
  switch (e->form) {
    case ExprForm::kLeaf:
      EvalLeaf(st, e);
      return;
    case ExprForm::kUnary:
      EvalUnary(st, e);
      return;
    case ExprForm::kBinary:
      EvalBinary(st, e);
      return;
  }
}

void WriteOutput(InterpState* st, const char* text) {
  if (st->out.write) st->out.write(st->out.handle, text);
}

void WriteLine(InterpState* st, const char* text, int length) {
  if (st->current_column >= 0) {
    for (auto& c : st->columns)
      if (c.number == st->current_column) {
        c.lines.emplace_back(text, static_cast<size_t>(length));
        return;
      }
  }
  std::string line(text, static_cast<size_t>(std::min(length, kLineMax - 2)));
  line += "\r\n";
  WriteOutput(st, line.c_str());
  ++st->printed_lines;
}

[[noreturn]] void RaiseAbortId(InterpState* st, int code, int id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Id:%d", id);
  RaiseAbort(st, code, buf);
}

}  // namespace vel::lang

// ---- The builtin interface -------------------------------------------------------

namespace vel {

using lang::Frame;
using lang::InterpState;

int ParmCount(Call& call) {
  Frame* f = call.frame;
  return f ? static_cast<int>(f->base - f->ret) - 1 : 0;
}

bool GetParm(Call& call, int n, Value** value) {
  if (n >= 0 && n < ParmCount(call)) {
    *value = call.frame->base - 1 - n;
    return true;
  }
  InterpState* st = call.interp;
  ValueFree(&st->dummy);
  *value = &st->dummy;
  return false;
}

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
    if (s.width != 0 || s.precision != -1 || s.flags != 0) return true;
  }
  return false;
}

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

bool SetParmValue(Call& call, int n, const Value* v) {
  InterpState* st = call.interp;
  Frame* f = call.frame;
  if (!f) return false;
  if (f->flags & lang::kFrameFromHost) return false;
  int k = n + f->shift;
  if (!f->site_args || k < 0 || static_cast<uint32_t>(k) >= f->site_argc) return false;
  const lang::Expr* e = f->site_args[k].expr;
  if (!e || e->form != lang::ExprForm::kLeaf || (e->flags & lang::kExprParen) || !e->symbol) return false;
  auto kind = e->symbol->kind;
  if (kind != lang::SymbolKind::kGlobal && kind != lang::SymbolKind::kLocal && kind != lang::SymbolKind::kField)
    return false;
  if (e->symbol->HasFlag(lang::kSymLiteral)) return false;
  // Assign in the caller's frame, with the value pushed on the stack.
  Frame* saved = st->frame;
  const lang::Stmt* saved_stmt = st->stmt;
  if (st->sp >= st->limit) {
    RaiseError(st, kErrStackOverflow);
    return false;
  }
  Value* slot = st->sp++;
  *slot = Value{};
  ValueCopy(v, slot);
  int reason = lang::Protected(st, [&] {
    st->frame = f->caller;
    lang::Assign(st, e, slot);
  });
  if (reason != 0) lang::AbortRun(st, reason);
  st->frame = saved;
  st->stmt = saved_stmt;
  lang::UnwindStack(st, slot);
  return true;
}

bool SetParm(Call& call, int n, ValueType type, const void* raw) {
  ScopedValue v;
  if (type == ValueType::Object) v.value = MakeObjectValue(static_cast<VelObject*>(const_cast<void*>(raw)));
  else ValueSet(&v.value, type, raw);
  return SetParmValue(call, n, &v.value);
}

void RaiseError(Call& call, int code, const char* text) { RaiseError(call.interp, code, text); }

void AddBuiltin(Interp* st, ValueType result, const char* name, void (*handler)(Call& call), int reserved) {
  (void)reserved;
  if (!st || !st->registering) return;
  lang::DeclareBuiltin(st->registering, name, handler, result);
}

void AddConstant(Interp* st, const char* name, const Value& value) {
  if (!st || !st->registering) return;
  lang::DeclareConstant(st->registering, name, value);
}

void OutputText(Interp* st, const char* text) { lang::WriteOutput(st, text); }

void OutputLine(Interp* st, const char* text) { lang::WriteLine(st, text, static_cast<int>(std::strlen(text))); }

bool SwitchOutput(Interp* st, const char* name, bool append, std::string* previous) {
  char buffer[1024] = "";
  OutputSwitch rec{name, buffer, static_cast<int32_t>(sizeof buffer), st->out.handle, static_cast<uint8_t>(append)};
  bool changed = st->host.Call(kMsgSetOutput, &rec) != 0;
  if (changed) st->out.handle = rec.handle;
  if (previous) *previous = buffer;
  return changed;
}

void SelectOutputColumn(Interp* st, int n) {
  auto& cols = st->columns;
  auto it = cols.begin();
  while (it != cols.end() && it->number < n) ++it;
  if (it == cols.end() || it->number != n) cols.insert(it, lang::OutputColumn{n, {}});
  st->current_column = n;
}

void FlushOutputColumns(Interp* st) {
  std::vector<lang::OutputColumn> cols = std::move(st->columns);
  st->columns.clear();
  st->current_column = -1;
  size_t rows = 0;
  std::vector<size_t> widths;
  for (const auto& c : cols) {
    size_t w = 0;
    for (const auto& l : c.lines) w = std::max(w, l.size());
    widths.push_back(w);
    rows = std::max(rows, c.lines.size());
  }
  for (size_t i = 0; i < rows; ++i) {
    std::string line;
    for (size_t k = 0; k < cols.size(); ++k) {
      std::string piece = i < cols[k].lines.size() ? cols[k].lines[i] : std::string();
      piece.resize(widths[k], ' ');
      line += piece;
    }
    line += "\r\n";
    lang::WriteOutput(st, line.c_str());
    ++st->printed_lines;
  }
}

void ClearOutputColumns(Interp* st) {
  st->columns.clear();
  st->current_column = -1;
}

int& OutputLineCounter(Interp* st) { return st->printed_lines; }

int InterpDefaultPrecision(Interp* st) { return st->default_precision; }

void InterpSetDefaultPrecision(Interp* st, int precision) {
  st->default_precision = precision;
  // The value layer prints with the precision of the interpreter active in it.
  void* active = nullptr;
  GetValueErrorHandler(&active);
  if (active == st) SetDefaultPrecision(precision);
}

void SetExitCode(Interp* st, int status) {
  st->exit_code = status;
  int run_status = status;
  st->host.Call(kMsgExit, &run_status);
}

void StopModule(Interp* st) { lang::AbortRun(st, kAbortStop); }

TextBuffer* InterpTextBuffer(Interp* st) { return &st->text; }

int HostMessage(Interp* st, int code, void* argument) { return st ? st->host.Call(code, argument) : 0; }

}  // namespace vel
