// Private to the executor's files (exec_eval.cpp, exec_calls.cpp,
// exec_builtin.cpp, exec_output.cpp): the stack primitives, the walk along
// static links and the fast paths that the evaluator and the call sequence
// both inline.
//
// Stack discipline: every Eval pushes exactly one value. A call pushes its
// result slot, the missing parameters, the arguments (last first), `this`,
// the locals, then reserves a frame record; leaving frees everything above
// the result slot. Errors unwind by throwing VelAbort to a recovery point
// (ProtectedCall), which frees the stack values above the position it
// saved; no C++ local on the way holds an owning value, so nothing leaks.
#pragma once

#include <cstdint>
#include <cstring>

#include "lang/exec_internal.h"
#include "lang/token.h"
#include "lang/value_ops.h"

namespace vel::lang {

// Makes a slot Undefined with two 8-byte stores: Undefined is all zero
// bytes, and whole-word writes are what the value layer reads back without
// a store-forwarding stall (a Value{} assignment is four narrower stores).
inline void ClearSlot(Value* v) {
  static_assert(static_cast<int>(ValueType::Undefined) == 0 && sizeof(Value) == 16);
  const uint64_t zero = 0;
  std::memcpy(static_cast<void*>(v), &zero, 8);
  std::memcpy(reinterpret_cast<char*>(v) + 8, &zero, 8);
}

// Raises error 35 (fatal): the value stack or the frame records are full.
[[noreturn]] void StackOverflow(InterpState* st);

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
    detail::ReleaseOwned(&v);
  } else {
    ClearSlot(st->sp);
  }
}

// Replaces the value below the top with the top and pops.
inline void CollapseTop(InterpState* st) {
  ValueMove(st->sp - 1, st->sp - 2);
  --st->sp;
}

inline void PopFrame(InterpState* st) {
  --st->frame_count;
  st->limit += kFrameCost;
}

// The frame `hops` static links out from f: the frame of the enclosing
// macro whose slots a nested procedure's name reaches; null when the chain
// is shorter. Every walk to an outer frame goes through here.
__attribute__((always_inline)) inline Frame* OuterFrame(Frame* f, uint32_t hops) {
  for (; hops > 0 && f; --hops) f = f->link;
  return f;
}

// The static link of a new frame for m called from the current frame (the
// innermost frame of m's enclosing scope), or null.
Frame* StaticLinkWalk(InterpState* st, const MacroSymbol* m);
__attribute__((always_inline)) inline Frame* StaticLinkFor(InterpState* st, const MacroSymbol* m) {
  // Called from macro code of the same scope (itself, a sibling): the link
  // is the caller's own, where the walk would stop after one step.
  const Frame* current = st->frame;
  if (current && m->level != 0 && !m->native &&
      (current->callee == m || (current->callee && current->callee->parent == m->parent &&
                                current->level == static_cast<int>(m->level) && !current->callee->native)))
    return current->link;
  return StaticLinkWalk(st, m);
}

// Reserves the frame record of a call of m whose arguments and locals lie
// below `base`, as PushFrame does, but writes every field once with its
// final value instead of clearing it first; the caller has checked the room.
// The new frame becomes the current one.
__attribute__((always_inline)) inline Frame* OpenMacroFrame(InterpState* st, const MacroSymbol* m, Frame* link,
                                                             const Arg* args, uint32_t argc, Value* base, Value* ret,
                                                             VelObject* self, uint8_t flags) {
  st->limit -= kFrameCost;
  Frame* f = &st->frames[st->frame_count++];
  f->caller = st->frame;
  f->link = link;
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
  return f;
}

// Raise run-time error `code` (with a text, or a text formatted with one
// name) and end the statement.
[[noreturn]] void RaiseAbort(InterpState* st, int code, const char* text);
[[noreturn]] void RaiseAbortF(InterpState* st, int code, const char* text, const char* name);

// Calls macro m with the call site's arguments and no `this`; pushes the
// result (exec_eval.cpp).
void CallMacroPlain(InterpState* st, const MacroSymbol* m, const Arg* args, uint32_t argc);
// Pushes the value of a binary node (exec_eval.cpp).
void EvalBinary(InterpState* st, const Expr* e);
// Runs one statement outside a statement list (the debugger's `end`).
int ExecStatement(InterpState* st, const Stmt* s);
// Runs an output template statement (exec_output.cpp).
void ExecTemplate(InterpState* st, const Stmt* s);
// Longest output line (without CR LF and NUL).
constexpr int kLineMax = 1023;

// Location of the field `sym` of the current `this`, or null.
__attribute__((always_inline)) inline Value* PlainFieldLocation(InterpState* st, const Symbol* sym) {
  Frame* f = st->frame;
  VelObject* self = f && f->self ? f->self : CurrentThis(st);
  return InstanceField(self, static_cast<const VarSymbol*>(sym)->field);
}

// Location of a plain variable or literal leaf (no selectors), or null.
__attribute__((always_inline)) inline Value* PlainLocation(InterpState* st, const Expr* e) {
  // Tested in this order, not dispatched: globals (every literal is one)
  // are the commonest operands.
  const PlainKind kind = e->plain;
  if (kind == PlainKind::kPlainGlobal) return &static_cast<VarSymbol*>(e->symbol)->value;
  if (kind == PlainKind::kPlainLocal) {
    Frame* f = OuterFrame(st->frame, e->hops);
    return f ? f->base + static_cast<VarSymbol*>(e->symbol)->slot : nullptr;
  }
  if (kind == PlainKind::kPlainField) return PlainFieldLocation(st, e->symbol);
  return nullptr;
}

// Selector indexes from kMethodMark on cache a method slot, not a property
// (property numbers go up to the fields of classes derived from TArray,
// which come after its four million elements).
constexpr int kMethodMark = 1 << 30;

// The variable a leaf of a select shape applies its selector to: a global,
// a field of the current `this`, or a slot (locals and array variables);
// null when the frame or `this` is missing.
__attribute__((always_inline)) inline Value* SelectBase(InterpState* st, const Expr* e) {
  const auto* var = static_cast<const VarSymbol*>(e->symbol);
  switch (var->kind) {
    case SymbolKind::kGlobal:
      return const_cast<Value*>(&var->value);
    case SymbolKind::kField:
      return PlainFieldLocation(st, var);
    default: {
      Frame* f = OuterFrame(st->frame, e->hops);
      return f ? f->base + var->slot : nullptr;
    }
  }
}

// The field `v.name` reads, read in place: v holds a macro-class instance,
// the selector has cached the number of one of its own fields, and the
// field holds a value (an Undefined field of a class type is created on
// its first read). Null for everything else, which the general path reads.
__attribute__((always_inline)) inline Value* MemberValue(InterpState* st, const Expr* e) {
  const Value* base = SelectBase(st, e);
  if (!base || base->type != ValueType::Object || !base->obj || base->obj->ops != &kInstanceOps) return nullptr;
  auto* head = static_cast<InstanceHead*>(base->obj);
  const Selector& s = e->selectors[0];
  if (s.cached_type != head->identity || s.index < 0 || s.index >= kMethodMark) return nullptr;
  int k = s.index - head->first_field;
  if (k < 0 || k >= head->field_count) return nullptr;
  Value* field = head->field_values + k;
  return field->type != ValueType::Undefined ? field : nullptr;
}

// Copies src into dst, which holds nothing: a macro-class instance gains
// its reference here directly, any other value as ValueCopy copies it.
__attribute__((always_inline)) inline void CopyToEmpty(const Value* src, Value* dst) {
  if (!IsOwningType(src->type)) {
    *dst = *src;
  } else if (src->type == ValueType::Object && src->obj && src->obj->ops == &kInstanceOps) {
    ++static_cast<InstanceHead*>(src->obj)->refs;
    *dst = *src;
  } else {
    ClearSlot(dst);
    ValueCopy(src, dst);
  }
}

// Where the value of a leaf is read without evaluating anything: a plain
// variable or literal (PlainLocation) or a member read in place
// (MemberValue); null otherwise. For reading only.
__attribute__((always_inline)) inline const Value* ReadLocation(InterpState* st, const Expr* e) {
  if (const Value* v = PlainLocation(st, e)) return v;
  return e->select == SelectShape::kSelectMember ? MemberValue(st, e) : nullptr;
}

// Integer and money arithmetic and comparisons of two plain operands,
// computed without going through the stack; false when the pair is not one
// of those (the general path then runs). With kMembers an operand may also
// be a member read in place (ReadLocation).
template <bool kMembers = false>
__attribute__((always_inline)) inline bool FastBinaryInto(InterpState* st, int op, const Expr* e, Value* out) {
  const Value* a = kMembers ? ReadLocation(st, e->left) : PlainLocation(st, e->left);
  if (!a) return false;
  const Value* b = kMembers ? ReadLocation(st, e->right) : PlainLocation(st, e->right);
  if (!b || a->type != b->type) return false;
  Value r;
  if (a->type == ValueType::Integer) {
    uint32_t x = static_cast<uint32_t>(a->i), y = static_cast<uint32_t>(b->i);
    // The commonest operators before the dispatch through a table.
    if (__builtin_expect(op == kTokPlus, 1)) {
      *out = MakeInteger(static_cast<int32_t>(x + y));
      return true;
    }
    if (__builtin_expect(op == kTokMinus, 1)) {
      *out = MakeInteger(static_cast<int32_t>(x - y));
      return true;
    }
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
    if (__builtin_expect(op == kTokPlus, 1)) {
      r = *a;
      r.d = a->d + b->d;
      CheckFloatFault(st);
      *out = r;
      return true;
    }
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

template <bool kMembers = false>
__attribute__((always_inline)) inline bool FastBinary(InterpState* st, int op, const Expr* e) {
  Value r;
  if (!FastBinaryInto<kMembers>(st, op, e, &r)) return false;
  *Push(st) = r;
  return true;
}

// Pushes a copy of the value of a leaf without selectors that names a global
// (every literal is one) or a local variable holding a value; false, pushing
// nothing, for every other leaf.
__attribute__((always_inline)) inline bool PushPlainVariable(InterpState* st, const Expr* e) {
  const Value* loc = nullptr;
  if (e->plain == PlainKind::kPlainGlobal) {
    loc = &static_cast<const VarSymbol*>(e->symbol)->value;
  } else if (e->plain == PlainKind::kPlainLocal) {
    Frame* f = OuterFrame(st->frame, e->hops);
    if (f) loc = f->base + static_cast<const VarSymbol*>(e->symbol)->slot;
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
      if (e->plain != PlainKind::kPlainNone) {
        if (PushPlainVariable(st, e)) return;
      } else if (e->flags & kExprMacroCall) {
        CallMacroPlain(st, static_cast<const MacroSymbol*>(e->symbol), e->selectors[0].args, e->selectors[0].arg_count);
        return;
      }
    } else if (e->form == ExprForm::kBinary) {
      if (!((e->flags & kExprPlainPair) && FastBinary(st, e->op, e)))
        EvalBinary(st, e);  // what Eval would pass it to
      return;
    }
  }
  Eval(st, e);
}

// Location a plain assignment may write straight into: an untyped,
// non-constant local, global or field without selectors; null otherwise.
__attribute__((always_inline)) inline Value* PlainTarget(InterpState* st, const Expr* target) {
  if (!target) return nullptr;
  const PlainKind kind = target->plain;
  if (kind == PlainKind::kPlainNone) return nullptr;
  const auto* var = static_cast<const VarSymbol*>(target->symbol);
  if ((var->flags & (kSymConstant | kSymTyped)) || var->declared_class) return nullptr;
  if (kind == PlainKind::kPlainGlobal) return const_cast<Value*>(&var->value);
  if (kind == PlainKind::kPlainLocal) {
    Frame* f = OuterFrame(st->frame, target->hops);
    return f ? f->base + var->slot : nullptr;
  }
  return PlainFieldLocation(st, var);
}

// Calls a member of a non-instance object with the frame built as for a
// method: result slot, arguments, the object as argument 0.
void CallObjectMember(InterpState* st, VelObject* o, Selector* s, const Arg* args, uint32_t argc);

// Calls member s, which the instance self does not have, on its extension
// object; error 41 when it has none. Pushes the result.
void CallExtensionMember(InterpState* st, VelObject* self, Selector* s, const Arg* args, uint32_t argc);

// The frame of a member access on o above a result slot the caller pushed:
// the call site's arguments (evaluated last first), o as argument 0 (`this`).
Frame* EnterMemberFrame(InterpState* st, VelObject* o, const Arg* args, uint32_t argc);
// Leaves it, freeing everything above the result slot.
void LeaveMemberFrame(InterpState* st, Frame* f);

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
      if (slot < 0) {
        CallExtensionMember(st, o, s, args, argc);
        return;
      }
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

}  // namespace vel::lang
