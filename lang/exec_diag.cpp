// Diagnostic reports (properties, locals, globals, call stack) and
// evaluation of expression texts inside a running macro.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "lang/exec.h"
#include "lang/exec_internal.h"
#include "lang/interp.h"
#include "lang/parser.h"
#include "lang/value_format.h"

namespace vel {

using lang::Frame;
using lang::InterpState;

namespace {

// Formats with width 0, precision -1 and flags 0, and caps the size at max + 1 bytes. For example,
// max 39 yields at most 39 characters, and 1023 is the ceiling.
std::string ValueText(const Value* v, size_t max) {
  char buf[1024];
  ValueToString(v, 0, -1, 0, buf, std::min(sizeof buf, max + 1));
  return buf;
}

// An object shows its class name; an object value with no object falls back to the type name.
const char* TypeLabel(const Value* v) {
  if (v->type == ValueType::Object && v->obj) return ObjectClassName(v->obj);
  return TypeName(v->type);
}

void Out(InterpState* st, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into the interpreter's shared text buffer, overwriting it, then writes that buffer out.
void Out(InterpState* st, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(st->text.text, TextBuffer::kSize, format, ap);
  va_end(ap);
  lang::WriteOutput(st, st->text.text);
}

}  // namespace

namespace lang {

// The name comes from the callee, else the module, else it is empty. The header number is
// parameters plus locals.
void PrintFrameLocals(InterpState* st, const Frame* f) {
  const MacroSymbol* m = f->callee;
  const char* name = m ? m->name.c_str() : f->module ? f->module->name.c_str() : "";
  int args = static_cast<int>(f->base - f->ret) - 1;
  int locals = 0;
  if (m) locals = static_cast<int>(m->locals.size());
  else if (f->module) locals = static_cast<int>(f->module->locals.size());
  Out(st, "==> %-20s  Locals Number %d\r\n", name, args + locals);
  for (int k = 0; k < args; ++k) {
    const Value* v = f->base - 1 - k;
    // Parameters beyond the declared list print as "noname".
    const char* n = m && static_cast<size_t>(k) < m->params.size() ? m->params[static_cast<size_t>(k)]->name.c_str()
                                                                   : "noname";
    Out(st, "  %-25s: %-10s: %s\r\n", n, TypeLabel(v), ValueText(v, 39).c_str());
  }
  for (int j = 0; j < locals; ++j) {
    // Locals follow base in the order of the locals list.
    const Value* v = f->base + j;
    const VarSymbol* sym = m ? m->locals[static_cast<size_t>(j)] : f->module->locals[static_cast<size_t>(j)];
    const char* n = sym && !sym->name.empty() ? sym->name.c_str() : "noname";
    Out(st, "  %-25s: %-10s: %s\r\n", n, TypeLabel(v), ValueText(v, 39).c_str());
  }
}

}  // namespace lang

// The count comes from the summary record. An object without extended ops or typeInfo prints only
// the header, with Number 0.
void PrintProps(Interp* st, const Value* object) {
  if (!st || !object || object->type != ValueType::Object || !object->obj) return;
  VelObject* o = object->obj;
  TypeInfoRecord summary;
  int count = 0;
  bool info = HasExtendedOps(o) && o->ops->typeInfo && o->ops->typeInfo(o, kInfoSummary, &summary) == 0;
  if (info) count = summary.property_count;
  Out(st, "-- Props for %s,  Number %d\r\n", ObjectClassName(o), count);
  for (int i = 0; info && i < count; ++i) {
    TypeInfoRecord r;
    r.position = i;
    // A position that fails is skipped; each printed value is freed after use.
    if (o->ops->typeInfo(o, kInfoPropByPos, &r) != 0) continue;
    Out(st, "  %-25s: %-10s: %s\r\n", r.name ? r.name : "noname", TypeLabel(&r.value), ValueText(&r.value, 59).c_str());
    ValueFree(&r.value);
  }
}

// Called from a builtin, this reports the builtin's caller; a frame with no caller reports itself.
void PrintLocs(Interp* st) {
  if (!st || !st->frame) return;
  const Frame* f = st->frame->caller ? st->frame->caller : st->frame;
  lang::PrintFrameLocals(st, f);
}

void PrintGlobs(Interp* st) {
  if (!st) return;
  int count = 0;
  // The first pass counts the globals for the header, and the second prints them under the same
  // filter: plain globals, neither literal nor constant.
  for (const auto& m : st->program->modules())
    for (const lang::Symbol* s : m->globals.order())
      if (s->kind == lang::SymbolKind::kGlobal && !s->HasFlag(lang::kSymLiteral) && !s->HasFlag(lang::kSymConstant))
        ++count;
  Out(st, "-- Globals,  Number %d\r\n", count);
  for (const auto& m : st->program->modules())
    for (const lang::Symbol* s : m->globals.order()) {
      if (s->kind != lang::SymbolKind::kGlobal || s->HasFlag(lang::kSymLiteral) || s->HasFlag(lang::kSymConstant))
        continue;
      const Value* v = &static_cast<const lang::VarSymbol*>(s)->value;
      Out(st, "  %-25s: %-20s: %-10s: %s\r\n", s->name.empty() ? "noname" : s->name.c_str(), m->name.c_str(),
          TypeLabel(v), ValueText(v, 39).c_str());
    }
}

void PrintStack(Interp* st) {
  if (!st || !st->running) return;
  char saved[100];
  // Out overwrites the text buffer, so its first 100 bytes are saved here and put back at the end.
  std::memcpy(saved, st->text.text, sizeof saved);
  Out(st, "****** Begin Call Stack Report ******\r\n");
  const Frame* top = st->frame;
  // Called as a builtin, the report starts with the macro that called it.
  if (top && top->callee && top->callee->native && top->caller) top = top->caller;
  // The walk follows caller links out to the outermost frame.
  for (const Frame* f = top; f; f = f->caller) lang::PrintFrameLocals(st, f);
  Out(st, "****** End Call Stack Report ******\r\n");
  std::memcpy(st->text.text, saved, sizeof saved);
}

// The result is cleared first, so every early return leaves it empty.
void ExecExp(Interp* st, const char* text, Value* result) {
  *result = Value{};
  if (!st || !st->frame) return;
  Frame* caller = st->frame->caller ? st->frame->caller : st->frame;
  lang::MacroSymbol* scope = const_cast<lang::MacroSymbol*>(caller->callee);
  lang::Compiler compiler(st->program.get());
  lang::Diagnostics diag;
  lang::CompiledExpr expr;
  // The text compiles in the caller's macro scope. A module-level caller has no callee, so nothing
  // compiles and "Expression syntax" is raised.
  if (scope) expr = compiler.CompileExpression(scope, text ? text : "", &diag);
  if (!expr.root) {
    RaiseError(st, kErrRuntime, "Expression syntax");
    return;
  }
  Frame* saved = st->frame;
  const lang::Stmt* saved_stmt = st->stmt;
  int reason = lang::Protected(st, [&] {
    // Evaluating in the caller's frame makes names resolve to its slots.
    st->frame = caller;
    lang::Eval(st, expr.root);
  });
  // The error has been reported where it happened; it goes on to the caller.
  if (reason != 0) lang::AbortRun(st, reason);
  st->frame = saved;
  st->stmt = saved_stmt;
  // Eval leaves its value on top of the stack. It is moved raw into result and the slot is dropped
  // without a free.
  ValueMoveRaw(st->sp - 1, result);
  --st->sp;
}

namespace {

// A ProcRef holds the symbol itself; a string is looked up as a global name. Only macros and
// methods are accepted.
const lang::MacroSymbol* FindProcedure(InterpState* st, const Value* procedure) {
  const lang::Symbol* sym = nullptr;
  if (procedure->type == ValueType::ProcRef) {
    sym = static_cast<const lang::Symbol*>(procedure->proc);
  } else if (procedure->type == ValueType::String) {
    sym = st->program->FindGlobal(StringView(*procedure));
  }
  if (!sym || (sym->kind != lang::SymbolKind::kMacro && sym->kind != lang::SymbolKind::kMethod)) return nullptr;
  return static_cast<const lang::MacroSymbol*>(sym);
}

}  // namespace

bool CallProcedure(Interp* st, const Value* procedure) {
  if (!st || !st->running || !procedure) return false;
  const lang::MacroSymbol* m = FindProcedure(st, procedure);
  if (!m) return false;
  VelObject* self = nullptr;
  if (m->kind == lang::SymbolKind::kMethod) {
    // A method needs `this`: the nearest frame outward whose self is an instance of the owner
    // class. Without one the call does not happen.
    for (Frame* f = st->frame; f && !self; f = f->caller)
      if (f->self && lang::IsA(m->owner_class, f->self)) self = f->self;
    if (!self) return false;
  }
  lang::CallMacroValues(st, m, nullptr, 0, self, 0);
  // The call runs with no arguments, and its result slot is popped.
  lang::UnwindStack(st, st->sp - 1);
  return true;
}

bool CallMacroByName(Interp* st, const char* name, const Value* args, int argc, Value* result) {
  if (result) *result = Value{};
  if (!st || !st->running || !name || argc < 0) return false;
  const lang::Symbol* sym = st->program->FindGlobal(name);
  if (!sym || sym->kind != lang::SymbolKind::kMacro) return false;
  Value* mark = st->sp;
  // Other errors have already been reported; this clears the abort and returns false, leaving the
  // stack as the recovery point restored it.
  int reason = lang::Protected(st, [&] {
    lang::CallMacroValues(st, static_cast<const lang::MacroSymbol*>(sym), args, static_cast<uint32_t>(argc), nullptr,
                          lang::kFrameFromHost);
  });
  if (reason == kAbortStop) lang::AbortRun(st, kAbortStop);  // a stop request ends the module as everywhere else
  if (reason != 0) {
    st->abort_reason = 0;
    return false;
  }
  if (result) ValueMoveRaw(st->sp - 1, result);
  // The stack goes back to where it stood before the call.
  lang::UnwindStack(st, mark);
  return true;
}

void RunMacroFile(Interp* st, const char* file, const char* procedure) {
  if (!st || !file) return;
  bool ok = InterpRunNested(st, file, nullptr, nullptr);
  // A nested run that failed with an abort passes the abort on; a failure with no reason just
  // returns.
  if (!ok && st->abort_reason != 0) {
    int reason = st->abort_reason;
    st->abort_reason = 0;
    lang::AbortRun(st, reason);
  }
  if (ok && procedure && *procedure) {
    ScopedValue name;
    name.value = MakeString(procedure);
    // The procedure runs only after a successful run, and its outcome is ignored.
    CallProcedure(st, &name.value);
  }
}

bool IsEqClass(const char* class_name, const Value* object) {
  if (!class_name || !object || object->type != ValueType::Object || !object->obj) return false;
  VelObject* o = object->obj;
  // Names compare without regard to case. Walking the base chain makes any ancestor class match
  // too.
  if (strcasecmp(ObjectClassName(o), class_name) == 0) return true;
  const lang::ClassSymbol* cls = lang::InstanceClass(o);
  for (const lang::Symbol* c = cls; c; c = c->kind == lang::SymbolKind::kClass
                                                ? static_cast<const lang::ClassSymbol*>(c)->base
                                                : nullptr)
    if (strcasecmp(c->name.c_str(), class_name) == 0) return true;
  return false;
}

}  // namespace vel
