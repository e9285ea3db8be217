// Services table: global symbols. Globals of the module being created
// (7-10) and the program's globals, macros and classes by name (174, 175,
// 177).
#include <string>

#include "host/ext_services_internal.h"
#include "lang/ast.h"
#include "lang/native.h"
#include "lang/object.h"

namespace vel::ext {
namespace {

// Sym, Handle and AsValue only reinterpret pointers: an extension's symbol or value handle is the
// address of the interpreter's own symbol or value, so converting either way involves no lookup.
lang::Symbol* Sym(VelSymbol* s) { return reinterpret_cast<lang::Symbol*>(s); }
VelSymbol* Handle(lang::Symbol* s) { return reinterpret_cast<VelSymbol*>(s); }
Value* AsValue(::VelValue* v) { return reinterpret_cast<Value*>(v); }
const Value* AsValue(const ::VelValue* v) { return reinterpret_cast<const Value*>(v); }

// A global variable (or constant) a service may read or write.
lang::VarSymbol* GlobalVar(VelSymbol* handle) {
  // A null handle, a symbol of another kind (macro, class) or one flagged literal gives null, so
  // every read or write through GlobalVar refuses those.
  lang::Symbol* s = Sym(handle);
  if (!s || s->kind != lang::SymbolKind::kGlobal || s->HasFlag(lang::kSymLiteral)) return nullptr;
  return static_cast<lang::VarSymbol*>(s);
}

// Stores a copy of v into a variable, converted to its declared type; false
// (nothing changed) for a constant or a value of another type that does not
// convert.
bool Store(lang::VarSymbol* var, const Value* v) {
  // A constant is refused before anything is copied, so neither v nor the variable changes.
  if (!var || var->HasFlag(lang::kSymConstant)) return false;
  Value copy;
  ValueCopy(v, &copy);
  // Conversion is attempted only when the variable is typed with a defined type and the copy has a
  // defined type that differs from it. An Undefined value is stored as it is, even into a typed
  // variable. ConvertValue changes the copy in place; if it fails, the copy is freed.
  if (var->HasFlag(lang::kSymTyped) && var->declared_type != ValueType::Undefined && copy.type != ValueType::Undefined &&
      copy.type != var->declared_type && !ConvertValue(&copy, var->declared_type)) {
    ValueFree(&copy);
    return false;
  }
  // The copy replaces the variable's value only after any conversion has succeeded, so a refused
  // store leaves the old value.
  ValueMove(&copy, &var->value);
  return true;
}

VelSymbol* SvcDeclareGlobal(int type, const char* name) {
  lang::ModuleSymbol* m = ModuleBeingCreated(current_interp);
  // A module must be under creation; outside that, null. A type of 0 is allowed and means untyped;
  // any other number up to MemAddr becomes the declared type.
  if (!m || !name || !*name || type < 0 || type > static_cast<int>(ValueType::MemAddr)) return nullptr;
  std::string key = lang::FoldName(name);
  // The lookup uses the folded key and its hash, so any name that folds to the key of an existing
  // global of this module is refused as a duplicate.
  if (m->globals.Find(key, lang::HashName(key))) return nullptr;  // the name is taken
  lang::VarSymbol* v = lang::DeclareGlobal(m, name);
  // With type 0 the global stays untyped, and Store accepts a value of any type for it.
  if (type != 0) {
    v->declared_type = static_cast<ValueType>(type);
    v->flags |= lang::kSymTyped;
  }
  return Handle(v);
}

VelSymbol* SvcFindGlobal(const char* name) {
  // No filtering by kind: a macro or class handle may come back, and GlobalVar later refuses it
  // for reads and writes.
  return Handle(FindGlobalSymbol(ServiceInterp(), name));
}

int SvcSetGlobal(VelSymbol* symbol, int type, const void* raw) {
  lang::VarSymbol* var = GlobalVar(symbol);
  if (!var || type < 0 || type > static_cast<int>(ValueType::MemAddr)) return 0;
  ScopedValue v;
  // For Object, raw is the object itself. For the other types, ValueSet reads the data raw points
  // to. Store works on its own copy of v.
  if (type == static_cast<int>(ValueType::Object))
    v.value = MakeObjectValue(static_cast<VelObject*>(const_cast<void*>(raw)));
  else
    ValueSet(&v.value, static_cast<ValueType>(type), raw);
  return Store(var, &v.value) ? 1 : 0;
}

::VelValue* SvcGlobalValue(VelSymbol* symbol) {
  lang::VarSymbol* var = GlobalVar(symbol);
  // The pointer reaches the variable's own storage, so writes through it do not pass through
  // Store's constant and type checks.
  return var ? reinterpret_cast<::VelValue*>(&var->value) : nullptr;
}

VelSymbol* SvcFindSymbol(const char* name) {
  lang::Symbol* s = FindGlobalSymbol(ServiceInterp(), name);
  if (!s) return nullptr;
  // Only kinds that SvcSymbolAccess can act on are returned: non-literal globals, macros, and both
  // kinds of class.
  switch (s->kind) {
    case lang::SymbolKind::kGlobal:
      return s->HasFlag(lang::kSymLiteral) ? nullptr : Handle(s);
    case lang::SymbolKind::kMacro:
    case lang::SymbolKind::kClass:
    case lang::SymbolKind::kExtClass:
      return Handle(s);
    default:
      return nullptr;
  }
}

// Values of SvcSymbolAccess's how argument. kGetOrCall reads a global but calls a macro or creates
// a class object.
enum { kCall = 0, kGet = 1, kSet = 2, kGetOrCall = 3 };

// Hands a result to the extension's value: what it held is freed.
void Deliver(Value* result, ::VelValue* value) {
  // With no value to receive it, the result is freed, so a call made only for its effect leaves
  // nothing behind.
  if (value) ValueMove(result, AsValue(value));
  else ValueFree(result);
}

int SvcSymbolAccess(VelSymbol* symbol, int how, int argc, const ::VelValue* argv, ::VelValue* value) {
  Interp* st = ServiceInterp();
  lang::Symbol* s = Sym(symbol);
  // argv may be null only when argc is 0.
  if (!st || !s || argc < 0 || (argc > 0 && !argv)) return 0;
  const Value* args = AsValue(argv);
  switch (s->kind) {
    case lang::SymbolKind::kGlobal: {
      lang::VarSymbol* var = GlobalVar(symbol);
      if (!var) return 0;
      // A get with a null value still returns 1, which tests that the handle names a readable
      // global. kCall on a global falls through to the set check and returns 0.
      if (how == kGet || how == kGetOrCall) {
        if (value) ValueCopy(&var->value, AsValue(value));
        return 1;
      }
      // A set reads the new value from value itself, so a null value fails. Store then refuses
      // constants and types that do not convert.
      return how == kSet && value && Store(var, AsValue(value)) ? 1 : 0;
    }
    case lang::SymbolKind::kMacro: {
      if (how != kCall && how != kGetOrCall) return 0;
      Value result;
      // value is written only after the call succeeds, so on failure it keeps what it held.
      if (!CallMacroSymbol(st, s, args, argc, &result)) return 0;
      Deliver(&result, value);
      return 1;
    }
    case lang::SymbolKind::kClass:
    case lang::SymbolKind::kExtClass: {
      if (how != kCall && how != kGetOrCall) return 0;
      Value made;
      if (!CreateClassObject(st, s, args, argc, &made)) return 0;
      Deliver(&made, value);
      return 1;
    }
    default:
      return 0;
  }
}

// Public flags are reported back, but a service may change only the persistent flag. The
// static_assert keeps the public bit values equal to the internal ones, so the masks apply to
// s->flags directly.
constexpr uint32_t kPublicFlags = VEL_SYM_CONSTANT | VEL_SYM_TYPED | VEL_SYM_PERSISTENT;
constexpr uint32_t kSettableFlags = VEL_SYM_PERSISTENT;
static_assert(uint32_t{VEL_SYM_CONSTANT} == lang::kSymConstant && uint32_t{VEL_SYM_TYPED} == lang::kSymTyped &&
              uint32_t{VEL_SYM_PERSISTENT} == lang::kSymPersistent);

uint32_t SvcSetSymbolFlags(VelSymbol* symbol, uint32_t flags) {
  lang::Symbol* s = Sym(symbol);
  if (!s) return 0;
  // The old public flags are returned for any kind of symbol. Example: a typed constant global
  // with the persistent flag set gives old = CONSTANT|TYPED|PERSISTENT. Passing 0 then clears only
  // PERSISTENT.
  uint32_t old = s->flags & kPublicFlags;
  // Only globals are kept between runs.
  if (s->kind == lang::SymbolKind::kGlobal) s->flags = (s->flags & ~kSettableFlags) | (flags & kSettableFlags);
  return old;
}

}  // namespace

// Only the global-symbol slots are filled here; the other Fill functions fill the rest of the
// table.
void FillGlobalServices(VelServices* s) {
  s->declare_global = SvcDeclareGlobal;
  s->find_global = SvcFindGlobal;
  s->set_global = SvcSetGlobal;
  s->global_value = SvcGlobalValue;
  s->find_symbol = SvcFindSymbol;
  s->symbol_access = SvcSymbolAccess;
  s->set_symbol_flags = SvcSetSymbolFlags;
}

}  // namespace vel::ext
