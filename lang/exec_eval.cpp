// The evaluator: expressions (leaves with their selectors, operators,
// long operator chains without native recursion), assignments, and the
// statements that run them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lang/exec.h"
#include "lang/exec_private.h"
#include "lang/value_hooks.h"
#include "lang/interp.h"
#include "lang/token.h"
#include "lang/value_format.h"
#include "lang/value_ops.h"

namespace vel::lang {

namespace {

// The frame holding the slots `hops` static links away.
inline Frame* FrameAt(InterpState* st, uint32_t hops) {
  Frame* f = OuterFrame(st->frame, hops);
  if (!f) RaiseAbort(st, kErrRuntime, "Variable out of scope");
  return f;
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
      RetainHandle(top);
      return;
    case ValueType::StrucInst:
      // A record variable is read as a reference to its object.
      *top = Value{};
      top->type = ValueType::StrucRef;
      top->ptr = StrucObject(loc);
      return;
    default:
      ClearSlot(top);
      ValueCopy(loc, top);
  }
}

void EvalLeafUpTo(InterpState* st, const Expr* e, uint32_t n);
void ApplySelectors(InterpState* st, const Expr* e, uint32_t from, uint32_t to);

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
        if (target && target->kind == SymbolKind::kExtClass) {
          ConstructExt(st, static_cast<ExtClassSymbol*>(target), args, count, false);
        } else {
          if (!target || target->kind != SymbolKind::kClass)
            RaiseAbortF(st, kErrObjectCreation, "%s", sym->name.c_str());
          Construct(st, static_cast<ClassSymbol*>(target), args, count, false);
        }
      }
      break;
    }
    case SymbolKind::kExtClass: {
      int argc = CallArgs(e, n, &args);
      if (argc >= 0) first = 1;
      ConstructExt(st, static_cast<ExtClassSymbol*>(sym), args, argc > 0 ? static_cast<uint32_t>(argc) : 0, true);
      break;
    }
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

[[noreturn]] void BadIndex(InterpState* st) {
  vel::RaiseError(st, kErrBadIndex);
  throw VelAbort{kAbortFatal};
}

// Array variables (and references to them) take element indexes up to here.
constexpr int kMaxArrayIndex = 10000;

inline bool IsArrayValue(const Value* v) { return v->type == ValueType::ArrayRef || v->type == ValueType::ArrayInst; }

// The element `v[i]` of an array variable, or of the array a variable
// refers to, read in place when the index is an Integer read in place
// within the range of array indexes and the array's element hook reaches
// it; null otherwise. For reading only, before anything runs code.
__attribute__((always_inline)) inline const Value* ElementLocation(InterpState* st, const Expr* e) {
  const Value* base = SelectBase(st, e);
  if (!base || !IsArrayValue(base)) return nullptr;
  const Value* index = ReadLocation(st, e->selectors[0].args[0].expr);
  if (!index || index->type != ValueType::Integer || index->i < 0 || index->i > kMaxArrayIndex) return nullptr;
  return HandleElement(base, index->i);
}

// Replaces the contents of the array object `to` with copies of the elements
// of `from` (member -10 is an array's size), unless they are the same.
void CopyArray(InterpState* st, VelObject* to, VelObject* from) {
  if (to == from) return;
  Value size;
  if (!from || !from->ops->getPropByIndex || from->ops->getPropByIndex(from, -10, &size) != 0 ||
      size.type != ValueType::Integer)
    RaiseAbort(st, kErrCannotAssign, nullptr);
  Value empty = MakeInteger(0);
  if (!to->ops->setPropByIndex || to->ops->setPropByIndex(to, -10, &empty) != 0) RaiseAbort(st, kErrCannotAssign, nullptr);
  for (int32_t i = 0; i < size.i; ++i) {
    ScopedValue e;
    from->ops->getPropByIndex(from, i, &e.value);
    to->ops->setPropByIndex(to, i, &e.value);
  }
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

// Whether a member number an object reported may be cached under its
// identity: an instance's own fields only, not the numbers of its
// extension object (those are cached under the extension's identity).
inline bool OwnMemberNumber(VelObject* o, int index) {
  return o->ops != &kInstanceOps || InstanceField(o, index) != nullptr;
}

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
    if (r == 0 && index >= 0 && OwnMemberNumber(o, index)) {
      s->index = index;
      s->cached_type = identity;
    }
    return;
  }
  if (r == 1) {
    Pop(st);
    if (o->ops == &kInstanceOps) {
      int slot = InstanceMethodSlot(o, s->name);
      if (slot < 0) {
        CallExtensionMember(st, o, s, nullptr, 0);
        return;
      }
      s->index = kMethodMark + slot;
      s->cached_type = identity;
      CallMethodSlot(st, o, slot, nullptr, 0);
    } else {
      CallObjectMember(st, o, s, nullptr, 0);
    }
    return;
  }
  RaiseAbortF(st, kErrMemberAccess, "%s", s->name);
}

void ApplySelectors(InterpState* st, const Expr* e, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    Value* top = st->sp - 1;
    Selector* s = &e->selectors[i];
    VelObject* o = ObjectOf(top);
    if (!o) RaiseAbortF(st, kErrNoFields, "%s", e->symbol->name.c_str());
    bool array = IsArrayValue(top);
    if (s->kind == SelectorKind::kMember) {
      if (array) BadIndex(st);
      if (i + 1 < to && e->selectors[i + 1].kind == SelectorKind::kCall) {
        const Selector& call = e->selectors[i + 1];
        CallMember(st, o, s, call.args, call.arg_count);
        ++i;
      } else {
        GetMember(st, o, s);
      }
    } else {
      int index = IndexArg(st, *s);
      if (array && index > kMaxArrayIndex) BadIndex(st);
      Value* r = Push(st);
      ClearSlot(r);
      int got = o->ops->getPropByIndex ? o->ops->getPropByIndex(o, index, r) : -1;
      if (got < 0) RaiseAbortId(st, kErrMemberAccess, index);
    }
    CollapseTop(st);
  }
}

// Sets member s of o to v by name in the frame of a member access whose
// arguments the object reads after `this` (an indexed property).
void SetMemberWithArgs(InterpState* st, VelObject* o, const Selector* s, const Arg* args, uint32_t argc, const Value* v) {
  ClearSlot(Push(st));
  Frame* f = EnterMemberFrame(st, o, args, argc);
  int index = -1;
  int r = o->ops->setPropByName ? o->ops->setPropByName(o, s->name, v, &index) : -1;
  if (r == 1) RaiseAbortF(st, kErrAssignToMethod, "%s", s->name);
  if (r < 0) RaiseAbortF(st, kErrMemberAccess, "%s", s->name);
  LeaveMemberFrame(st, f);
  Pop(st);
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

// `a[i] = v` on an array variable with an Integer index read in place
// within the range of array indexes: what Assign's general path does,
// without a reference to the array on the stack (the variable owns the
// array while the statement runs). False, doing nothing, otherwise.
bool SetElement(InterpState* st, const Expr* target, const Value* v) {
  const Value* base = SelectBase(st, target);
  if (!base || base->type != ValueType::ArrayInst) return false;
  const Value* at = ReadLocation(st, target->selectors[0].args[0].expr);
  if (!at || at->type != ValueType::Integer || at->i < 0 || at->i > kMaxArrayIndex) return false;
  auto* o = static_cast<VelObject*>(base->ptr);
  if (!o || !o->ops->setPropByIndex) return false;
  int index = at->i;
  if (o->ops->setPropByIndex(o, index, v) < 0) RaiseAbortId(st, kErrMemberAccess, index);
  return true;
}

// `r.name = v` of a macro-class instance in a variable whose selector has
// cached the number of one of its own fields: what Assign's general path
// does, without its selector walk. The instance is held on the stack while
// the field changes (the old value's release may run code that drops the
// variable's reference). False, doing nothing, otherwise.
bool SetMember(InterpState* st, const Expr* target, const Value* v) {
  const Value* base = SelectBase(st, target);
  if (!base || base->type != ValueType::Object || !base->obj || base->obj->ops != &kInstanceOps) return false;
  auto* head = static_cast<InstanceHead*>(base->obj);
  const Selector& s = target->selectors[0];
  if (s.cached_type != head->identity || s.index < 0 || s.index >= kMethodMark) return false;
  Value* hold = Push(st);
  ++head->refs;
  *hold = *base;
  if (kInstanceOps.setPropByIndex(head, s.index, v) < 0) RaiseAbortF(st, kErrMemberAccess, "%s", s.name);
  Pop(st);
  return true;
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
      case SymbolKind::kArray: {
        // An array assigned to an array variable replaces its contents.
        Value* loc = VarLocation(st, target);
        if (loc && loc->type == ValueType::ArrayInst && IsArrayValue(v)) {
          CopyArray(st, static_cast<VelObject*>(loc->ptr), static_cast<VelObject*>(v->ptr));
          return;
        }
        [[fallthrough]];
      }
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
  if (target->select == SelectShape::kSelectIndex && SetElement(st, target, v)) return;
  if (target->select == SelectShape::kSelectMember && SetMember(st, target, v)) return;
  const Selector& last = target->selectors[n - 1];
  if (last.kind == SelectorKind::kCall) {
    // `o.Prop(args) = v`: the property is set by name with its arguments.
    if (n < 2 || target->selectors[n - 2].kind != SelectorKind::kMember) RaiseAbort(st, kErrRuntime, "Lvalue needed");
    EvalLeafUpTo(st, target, n - 2);
    VelObject* o = ObjectOf(st->sp - 1);
    if (!o) RaiseAbortF(st, kErrNoFields, "%s", sym->name.c_str());
    if (IsArrayValue(st->sp - 1)) BadIndex(st);
    SetMemberWithArgs(st, o, &target->selectors[n - 2], last.args, last.arg_count, v);
    Pop(st);
    return;
  }
  EvalLeafUpTo(st, target, n - 1);
  Value* base = st->sp - 1;
  VelObject* o = ObjectOf(base);
  if (!o) RaiseAbortF(st, kErrNoFields, "%s", sym->name.c_str());
  Selector* s = &target->selectors[n - 1];
  if (s->kind == SelectorKind::kMember) {
    if (IsArrayValue(base)) BadIndex(st);
    const void* identity = o->ops->typeIdentity ? o->ops->typeIdentity(o) : nullptr;
    int r;
    if (s->index >= 0 && s->index < kMethodMark && s->cached_type == identity && o->ops->setPropByIndex) {
      r = o->ops->setPropByIndex(o, s->index, v);
    } else {
      int index = -1;
      r = o->ops->setPropByName ? o->ops->setPropByName(o, s->name, v, &index) : -1;
      if (r == 0 && index >= 0 && OwnMemberNumber(o, index)) {
        s->index = index;
        s->cached_type = identity;
      }
    }
    if (r == 1) RaiseAbortF(st, kErrAssignToMethod, "%s", s->name);
    if (r < 0) RaiseAbortF(st, kErrMemberAccess, "%s", s->name);
  } else {
    int index = IndexArg(st, *s);
    if (index > kMaxArrayIndex && IsArrayValue(base)) BadIndex(st);
    int r = o->ops->setPropByIndex ? o->ops->setPropByIndex(o, index, v) : -1;
    if (r < 0) RaiseAbortId(st, kErrMemberAccess, index);
  }
  Pop(st);
}

namespace {

__attribute__((always_inline)) inline bool Truth(InterpState* st, const Expr* cond) {
  // Comparisons of two plain Integer operands need no stack traffic.
  if (cond && (cond->flags & kExprPlainPair)) {
    const Value* a = PlainLocation(st, cond->left);
    const Value* b = a ? PlainLocation(st, cond->right) : nullptr;
    if (b && a->type == ValueType::Integer && b->type == ValueType::Integer) {
      if (__builtin_expect(cond->op == kTokLt, 1)) return a->i < b->i;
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
  } else if (cond && cond->form == ExprForm::kLeaf) {
    // A Bool variable or member read in place.
    const Value* v = cond->select == SelectShape::kSelectMember ? MemberValue(st, cond) : PlainLocation(st, cond);
    if (v && v->type == ValueType::Bool) return v->b != 0;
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

// Whether the host gets the statement message before this statement (see
// InterpSetBreakFlag).
__attribute__((always_inline)) inline bool StatementMessageDue(InterpState* st) {
  const volatile std::sig_atomic_t* flag = st->break_flag;
  if (!flag || *flag) return true;
  if (st->poll_every == 0 || --st->poll_left != 0) return false;
  st->poll_left = st->poll_every;
  return true;
}

// The host's nonzero answer to a statement message: stop the run
// (kStopAnswer) or raise error 17.
__attribute__((noinline)) void StatementAnswer(InterpState* st, int answer) {
  if (answer == kStopAnswer) {
    st->exit_code = 1;
    AbortRun(st, kAbortStop);
  }
  vel::RaiseError(st, kErrUserBreak);
}

// Drops the value old held (moved out of its place): a macro-class
// instance that keeps other references loses this one directly, anything
// else as ValueFree releases it.
__attribute__((always_inline)) inline void ReleaseMoved(Value* old) {
  if (!IsOwningType(old->type)) return;
  if (old->type == ValueType::Object && old->obj && old->obj->ops == &kInstanceOps) {
    auto* head = static_cast<InstanceHead*>(old->obj);
    if (head->refs > 1 && !head->dead) {
      --head->refs;
      return;
    }
  }
  detail::ReleaseOwned(old);
}

// `target = a op b` when the operation takes its fast path: the result goes
// straight into a plain variable, or through Assign otherwise. False leaves
// the statement to the general path. With kMembers an operand may be a
// member read in place.
template <bool kMembers = false>
__attribute__((always_inline)) inline bool AssignFastBinary(InterpState* st, const Expr* e) {
  const Expr* r = e->right;
  Value result;
  if (!FastBinaryInto<kMembers>(st, r->op, r, &result)) return false;
  if (Value* loc = PlainTarget(st, e->left)) {
    if (__builtin_expect(IsOwningType(loc->type), 0)) {
      // The result is in place before the old value's release runs code.
      Value old = *loc;
      *loc = result;
      detail::ReleaseOwned(&old);
      return true;
    }
    *loc = result;
    return true;
  }
  *Push(st) = result;
  Assign(st, e->left, st->sp - 1);
  Pop(st);
  return true;
}

// `name = v[i]` and `name = v.m` of an untyped variable when the element
// or member is read in place (as PushElement and MemberValue read them):
// copied straight into the variable, whose old value is released after
// the new one is in place. False, doing nothing, otherwise.
__attribute__((always_inline)) inline bool AssignSelected(InterpState* st, const Expr* e) {
  const Expr* r = e->right;
  const Value* src = r->select == SelectShape::kSelectIndex ? ElementLocation(st, r) : MemberValue(st, r);
  if (!src) return false;
  Value* loc = PlainTarget(st, e->left);
  if (!loc) return false;
  Value old = *loc;
  CopyToEmpty(src, loc);
  ReleaseMoved(&old);
  return true;
}

// Runs an expression statement (an assignment or an expression whose value
// is dropped).
__attribute__((always_inline)) inline int RunExprStatement(InterpState* st, const Stmt* s) {
  const Expr* e = s->expr;
  // Integer and Money sums and the like straight into an untyped variable.
  if (s->shape == StmtShape::kAssignPlainPair && AssignFastBinary(st, e)) return 0;
  if (s->shape == StmtShape::kAssignSelected && AssignSelected(st, e)) return 0;
  if (!e) return 0;
  if (e->form == ExprForm::kBinary && e->op == kTokAssign) {
    // FastBinaryInto itself refuses operands that are not plain leaves
    // and operators other than arithmetic and comparisons.
    const Expr* r = e->right;
    if (r && r->form == ExprForm::kBinary && r->left && r->right &&
        (r->select == SelectShape::kSelectOperand ? AssignFastBinary<true>(st, e) : AssignFastBinary(st, e)))
      return 0;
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

// What comes before a statement when anything needs it: the host's
// statement message, freeing the dummy argument, the debugger.
__attribute__((noinline)) void StatementChecks(InterpState* st, const Stmt* s) {
  if (st->host.fn && StatementMessageDue(st)) {
    int answer = st->host.fn(kMsgStatement, const_cast<Stmt*>(s), st->host.user);
    if (answer != 0) StatementAnswer(st, answer);
  }
  if (st->dummy.type != ValueType::Undefined) {
    st->attention &= ~uint32_t(kAttentionDummy);
    ValueFree(&st->dummy);
  }
  if (st->debugging) DebugHook(st, s);
}

// Makes s the current statement and runs the checks due before it: one
// word and the break flag tell whether any is.
__attribute__((always_inline)) inline void BeginStatement(InterpState* st, const Stmt* s) {
  st->stmt = s;
  if (__builtin_expect((st->attention | static_cast<uint32_t>(*st->break_watch)) != 0, 0)) StatementChecks(st, s);
}

// `return` with its value: into the frame's result slot.
__attribute__((always_inline)) inline void RunReturn(InterpState* st, const Expr* e) {
  Frame* f = st->frame;
  // `return v` of a plain local or global whose value owns nothing,
  // into a result slot that owns nothing: the value goes straight
  // into the slot. The push it saves could only have failed with a
  // full stack, which is still checked.
  const PlainKind plain = e->plain;
  if ((plain == PlainKind::kPlainLocal || plain == PlainKind::kPlainGlobal) && !IsOwningType(f->ret->type)) {
    const auto* var = static_cast<const VarSymbol*>(e->symbol);
    const Value* loc = nullptr;
    if (plain == PlainKind::kPlainLocal) {
      if (Frame* at = OuterFrame(f, e->hops)) loc = at->base + var->slot;
    } else {
      loc = &var->value;
    }
    if (loc && loc->type != ValueType::Undefined && !IsOwningType(loc->type)) {
      if (st->sp >= st->limit) StackOverflow(st);
      *f->ret = *loc;
      return;
    }
  }
  if ((e->flags & kExprLeafPair) && !IsOwningType(f->ret->type)) {
    // `return a op b` of two leaves (calls, say): EvalBinary's steps for
    // them without the call, the left operand first as there (the operands
    // are equally deep), the result moved into the slot.
    Value r;
    if ((e->flags & kExprPlainPair) && FastBinaryInto(st, e->op, e, &r)) {
      if (st->sp >= st->limit) StackOverflow(st);
      *f->ret = r;
      return;
    }
    EvalQuick(st, e->left);
    EvalQuick(st, e->right);
    ApplyBinary(e->op, st->sp - 2, st->sp - 1);
    Pop(st);
    CheckFloatFault(st);
    *f->ret = st->sp[-1];
    ClearSlot(--st->sp);
    return;
  }
  EvalQuick(st, e);
  ValueMove(st->sp - 1, f->ret);
  --st->sp;
}

// Runs one statement whose checks have run; nonzero stops the enclosing
// lists.
__attribute__((always_inline)) inline int RunStatementBody(InterpState* st, const Stmt* s) {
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
      if (const Expr* e = s->expr) RunReturn(st, e);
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

// The statement kinds the list loop does not run itself.
__attribute__((noinline)) int RunOtherStatement(InterpState* st, const Stmt* s) { return RunStatementBody(st, s); }

// Nested `if` and `while` bodies a list loop runs itself before it hands
// one on to a call of its own.
constexpr int kInlineBlocks = 8;

}  // namespace

__attribute__((noinline)) int ExecStatement(InterpState* st, const Stmt* s) {
  BeginStatement(st, s);
  return RunStatementBody(st, s);
}

void RefreshAttention(InterpState* st) {
  uint32_t a = st->attention & kAttentionDummy;
  if (st->host.fn && (!st->break_flag || st->poll_every != 0)) a |= kAttentionMessage;
  if (st->debugging) a |= kAttentionDebug;
  st->attention = a;
  st->break_watch = st->host.fn && st->break_flag ? st->break_flag : &kNeverBreak;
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

namespace {

// Runs the statements of a list and of the `if` branches and `while`
// bodies in it, as nested calls of a list loop would, but in one loop:
// entering a body saves the place in the list around it.
__attribute__((always_inline)) inline int ExecBody(InterpState* st, const StmtList& list) {
  struct Place {
    Stmt* const* at;
    Stmt* const* end;
    const Stmt* loop;  // the `while` whose body the list is, or null
  };
  Place outer[kInlineBlocks];
  int depth = 0;
  Stmt* const* at = list.begin();
  Stmt* const* end = list.end();
  const Stmt* loop = nullptr;
  for (;;) {
    if (at == end) {
      if (loop) {
        st->stmt = loop;
        if (Truth(st, loop->expr)) {
          at = loop->body.begin();
          continue;
        }
      }
      if (depth == 0) return 0;
      --depth;
      at = outer[depth].at;
      end = outer[depth].end;
      loop = outer[depth].loop;
      continue;
    }
    const Stmt* s = *at++;
    BeginStatement(st, s);
    // Expression statements are most of them: one test before the dispatch.
    if (__builtin_expect(s->kind == StmtKind::kExpr, 1)) {
      RunExprStatement(st, s);
      continue;
    }
    const StmtList* body;
    const Stmt* body_loop = nullptr;
    switch (s->kind) {
      case StmtKind::kExpr:
        RunExprStatement(st, s);
        continue;
      case StmtKind::kReturn:
        if (const Expr* e = s->expr) RunReturn(st, e);
        return 1;
      case StmtKind::kWhile:
        st->stmt = s;
        if (!Truth(st, s->expr)) continue;
        body = &s->body;
        body_loop = s;
        break;
      case StmtKind::kIf: {
        body = nullptr;
        for (Stmt* b : s->body) {
          st->stmt = b;
          if (!b->expr || Truth(st, b->expr)) {
            body = &b->body;
            break;
          }
        }
        if (!body) continue;
        break;
      }
      default: {
        int r = RunOtherStatement(st, s);
        if (r) return r;
        continue;
      }
    }
    if (depth == kInlineBlocks) {
      // Deeper nesting: the body (and a loop's further rounds) in a call.
      int r = ExecBlock(st, *body);
      if (r) return r;
      if (body_loop) {
        for (;;) {
          st->stmt = body_loop;
          if (!Truth(st, body_loop->expr)) break;
          r = ExecBlock(st, body_loop->body);
          if (r) return r;
        }
      }
      continue;
    }
    outer[depth++] = Place{at, end, loop};
    at = body->begin();
    end = body->end();
    loop = body_loop;
  }
}

}  // namespace

int ExecBlock(InterpState* st, const StmtList& list) { return ExecBody(st, list); }

// CallMacro's steps for the calls that need the fewest: the body runs in
// this function, and nothing is tested that only other calls need.
void CallMacroPlain(InterpState* st, const MacroSymbol* m, const Arg* args, uint32_t argc) {
  if (m->flags & MacroSymbol::kNotPlainCallFlags) {
    CallMacro(st, m, args, argc, nullptr, 0, nullptr);
    return;
  }
  Value* ret = Push(st);
  ClearSlot(ret);
  const size_t np = m->param_count;
  if (np > argc) {
    if (st->sp + (np - argc) > st->limit) StackOverflow(st);
    for (size_t i = argc; i < np; ++i) ClearSlot(st->sp++);
  }
  for (uint32_t i = argc; i-- > 0;) EvalQuick(st, args[i].expr);
  Value* base = st->sp;
  const size_t nlocals = m->local_count;
  // One check for the locals and the frame record that follows them.
  if (st->frame_count >= kMaxFrames || st->sp + nlocals + kFrameCost > st->limit) StackOverflow(st);
  for (size_t i = 0; i < nlocals; ++i) ClearSlot(st->sp++);
  Frame* const caller = st->frame;
  // A macro calling itself passes on its own static link.
  Frame* link = caller && caller->callee == m && m->level != 0 ? caller->link : StaticLinkFor(st, m);
  Frame* f = OpenMacroFrame(st, m, link, args, argc, base, ret, nullptr, kFrameRunning);
  ExecBody(st, m->body);
  // The closing `end` runs after a `return` only for the debugger's sake.
  if (st->debugging && !f->end_reached && m->end_stmt) ExecStatement(st, m->end_stmt);
  // The frame goes first: destructor methods run by freeing the arguments
  // and locals then see the caller as the current frame.
  st->frame = f->caller;
  st->stmt = f->calling_stmt;
  PopFrame(st);
  // Frees the arguments and locals top first, as Pop would, with the top
  // kept in a register while the values own nothing.
  Value* const keep = ret + 1;
  for (Value* p = st->sp; p > keep;) {
    --p;
    if (__builtin_expect(IsOwningType(p->type), 0)) {
      st->sp = p + 1;
      Pop(st);
    } else {
      ClearSlot(p);
    }
  }
  st->sp = keep;
}

namespace {

// Pushes the element `v[i]` of an array variable, or of the array a variable
// refers to, when the index is an Integer read in place within the range
// of array indexes: what ApplySelectors pushes, without holding a reference
// to the array on the stack (reading the index runs no code that could drop
// it). False, pushing nothing, for every other case, which the general path
// evaluates (and reports the errors of).
__attribute__((always_inline)) inline bool PushElement(InterpState* st, const Expr* e) {
  const Value* base = SelectBase(st, e);
  if (!base || !IsArrayValue(base)) return false;
  const Value* index = ReadLocation(st, e->selectors[0].args[0].expr);
  if (!index || index->type != ValueType::Integer || index->i < 0 || index->i > kMaxArrayIndex) return false;
  if (const Value* element = HandleElement(base, index->i)) {
    CopyToEmpty(element, Push(st));
    return true;
  }
  auto* o = static_cast<VelObject*>(base->ptr);
  if (!o || !o->ops->getPropByIndex) return false;
  Value* r = Push(st);
  ClearSlot(r);
  if (o->ops->getPropByIndex(o, index->i, r) == 0) return true;
  Pop(st);
  return false;
}

// FastBinary with a member read in place as an operand.
__attribute__((noinline)) bool FastBinaryMembers(InterpState* st, int op, const Expr* e) {
  return FastBinary<true>(st, op, e);
}

// The evaluator's cases live in functions of their own: Eval itself then
// needs no registers saved and passes each node on with a jump, and the
// cheap cases of a leaf do not pay for the register needs of the others.
__attribute__((noinline)) void EvalLeaf(InterpState* st, const Expr* e) {
  Symbol* sym = e->symbol;
  if (!sym) {
    ClearSlot(Push(st));
    return;
  }
  switch (e->select) {
    case SelectShape::kSelectNone:
    case SelectShape::kSelectOperand:  // binary nodes only
      break;
    case SelectShape::kSelectMember:
      // A member read in place: a copy of it, as GetMember would push.
      if (const Value* field = MemberValue(st, e)) {
        CopyToEmpty(field, Push(st));
        return;
      }
      break;
    case SelectShape::kSelectIndex:
      if (PushElement(st, e)) return;
      break;
    case SelectShape::kSelectMethod: {
      // `v.method(plain args)` on a variable holding an object: what
      // EvalLeafUpTo does for it (no auto-instantiation is due, as v holds
      // an object), without its general dispatch.
      const Value* base = SelectBase(st, e);
      if (base && base->type == ValueType::Object && base->obj) {
        const Selector& call = e->selectors[1];
        CallMember(st, base->obj, &e->selectors[0], call.args, call.arg_count);
        return;
      }
      break;
    }
  }
  // Fast path: plain variables and literals.
  if (e->selector_count == 0 && PushPlainVariable(st, e)) return;
  if (e->flags & kExprMacroCall) {
    CallMacroPlain(st, static_cast<MacroSymbol*>(sym), e->selectors[0].args, e->selectors[0].arg_count);
    return;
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

}  // namespace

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
  if (e->select == SelectShape::kSelectOperand) {
    // An operand is a member read in place.
    if (FastBinaryMembers(st, op, e)) return;
  } else if ((e->flags & kExprPlainPair) && FastBinary(st, op, e)) {
    return;
  }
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

}  // namespace vel::lang
