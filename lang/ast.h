// The code model of the macro language: symbols in nested scopes, statement
// lists and expression trees, built by the parser and walked directly by the
// executor.
//
// Everything a running program needs is resolved at compile time: a leaf
// points at its symbol; a global's `Value` lives in its symbol; a local, a
// parameter or a file/record/array/text/DBF variable has a frame slot and the
// leaf says how many static links lead to the frame that holds it; a class
// field has its field number and a method its slot. Only member selectors on
// objects and records are looked up by name at run time (the number found is
// cached in the selector).
//
// Nodes (expressions, selectors, statements, templates) live in the arena of
// their module and are trivially destructible; symbols are owned by their
// module. Compiled modules live as long as the Program that holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lang/value.h"

namespace vel {
struct Call;
}  // namespace vel

namespace vel::lang {

// Bump allocator for the nodes of one module.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Memory for n objects of T, value-initialised. T must be trivially destructible.
  template <class T>
  T* NewArray(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>, "arena nodes are never destroyed");
    if (n == 0) return nullptr;
    void* p = Allocate(sizeof(T) * n, alignof(T));
    T* first = static_cast<T*>(p);
    for (size_t i = 0; i < n; ++i) new (first + i) T();
    return first;
  }
  template <class T>
  T* New() {
    return NewArray<T>(1);
  }
  // A NUL-terminated copy of text.
  const char* CopyString(std::string_view text);
  // Bytes handed out so far.
  size_t used() const { return used_; }

 private:
  void* Allocate(size_t size, size_t align);
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  size_t used_ = 0;
};

struct Expr;
struct Stmt;
struct Symbol;
struct VarSymbol;
struct MacroSymbol;
struct ClassSymbol;
struct ModuleSymbol;

// ---- Symbols ----------------------------------------------------------------

enum class SymbolKind : uint8_t {
  kGlobal = 1,      // global variable or constant, also a literal constant
  kLocal = 2,       // local variable or parameter
  kModule = 3,
  kMacro = 4,       // macro, also a registered builtin
  kBtrFile = 5,     // Btrieve file variable
  kRecord = 6,      // record-buffer variable
  kArray = 7,       // array variable
  kTextFile = 8,    // text-file variable
  kDeclScratch = 9, // a file/record declaration while it is parsed (never in a finished tree)
  kClass = 10,      // macro class
  kExtClass = 11,   // class provided by native code
  kMethod = 12,     // macro inside a class
  kField = 13,      // class field
  kInitAlias = 14,  // `Init<Class>`: runs that class's body on `this`
  kDbfFile = 15,    // DBF-file variable
};

enum SymbolFlag : uint32_t {
  kSymConstant = 1,
  kSymTyped = 2,          // declared type present
  kSymHasParams = 4,
  kSymUninitialised = 8,  // constant whose initialiser has not run yet
  kSymHasOnError = 16,
  kSymTakesThis = 32,     // a parameter is named `this`
  kSymLiteral = 64,       // unnamed constant made for a literal
  kSymOverride = 128,     // method that overrides a base method and took its slot
  kSymImplicit = 256,     // declared by first use
  kSymReplaced = 512,     // calls go to a replacement (ReplaceMacro); see the interpreter's list
  kSymSlotObjects = 1024, // macro with file, record, array, text or DBF locals
  kSymTypedParams = 2048, // macro with a parameter of a declared type or class (a method's `this`)
  kSymPersistent = 0x10000, // global of a kept native module that keeps its value between runs
  kSymNative = 0x20000,     // macro with a native handler (a builtin)
  kSymTypedResult = 0x40000, // macro with a declared return type
};

// Common header of every symbol.
struct Symbol {
  virtual ~Symbol() = default;
  SymbolKind kind;
  uint32_t flags = 0;
  uint32_t level = 0;       // nesting depth of the owning scope, 0 at module level
  std::string name;         // as written, CP866
  std::string key;          // name folded to lower case, for lookup
  uint32_t hash = 0;        // hash of key
  Symbol* parent = nullptr; // the module, class or macro that declares it

  bool Is(SymbolKind k) const { return kind == k; }
  bool HasFlag(uint32_t f) const { return (flags & f) != 0; }
};

// Whether values of this kind live in a frame slot (locals, parameters,
// file/record/array/text/DBF variables).
inline bool IsSlotKind(SymbolKind k) {
  return k == SymbolKind::kLocal || k == SymbolKind::kBtrFile || k == SymbolKind::kRecord ||
         k == SymbolKind::kArray || k == SymbolKind::kTextFile || k == SymbolKind::kDbfFile;
}

// Variables of every kind: global (1), local/parameter (2), array (7), class
// field (13), and through FileSymbol the file-like kinds 5, 6, 8 and 15.
struct VarSymbol : Symbol {
  ~VarSymbol() override { ValueFree(&value); }
  ValueType declared_type = ValueType::Undefined;  // with kSymTyped; Object for a class type
  Symbol* declared_class = nullptr;  // ClassSymbol or ExtClassSymbol of a class-typed variable
  int32_t slot = 0;   // slot kinds: parameters -1, -2, …; locals 0, 1, … in declaration order
  int32_t field = -1; // kField: field number over the whole class chain
  Value value;        // kGlobal: the variable's value, a constant, or a literal
};

// Storage of a file/record declaration.
enum class FileMode : uint8_t { kBtr, kMem, kTxt, kDbf };

// What a `file` or `record` declaration says; read when the variable's object
// is created at run time.
struct FileDecl {
  std::string name;     // first name: dictionary structure or data file (".dbt" added where due)
  std::string second;   // second name, empty when none
  FileMode mode = FileMode::kBtr;
  bool writable = false;  // `normal` or `write`
  bool append = false;
  bool dialog = false;
  bool blob = false;
  bool sort = false;      // the key number came with `sort`
  bool has_key = false;
  int32_t key = 0;        // key number; -1 for numbers above 999
  int32_t record_length = 1024;  // text files
};

struct FileSymbol : VarSymbol {
  FileDecl decl;
};

// A list of statements, contiguous in the arena.
struct StmtList {
  Stmt** items = nullptr;
  uint32_t count = 0;
  Stmt** begin() const { return items; }
  Stmt** end() const { return items + count; }
  bool empty() const { return count == 0; }
};

// Native handler of a builtin: reads its arguments and sets its result through
// the executor's builtin interface.
using BuiltinHandler = void (*)(Call& call);

// Hash table of names, case-insensitive through the folded key.
class SymbolTable {
 public:
  // The symbol declared under the folded key, or null (the first declared wins).
  Symbol* Find(std::string_view key, uint32_t hash) const;
  void Insert(Symbol* symbol);
  // Symbols in declaration order.
  const std::vector<Symbol*>& order() const { return order_; }

 private:
  void Grow();
  std::vector<Symbol*> slots_;
  std::vector<Symbol*> order_;
};

// Macro (kind 4), method (12), builtin (4 with a handler); base of classes.
struct MacroSymbol : Symbol {
  SymbolTable table;               // own names: parameters, locals, nested macros, class members
  std::vector<VarSymbol*> params;  // in slot order -1, -2, … (a method's `this` first)
  std::vector<VarSymbol*> locals;  // one per frame slot 0, 1, … in declaration order
  // The sizes of params and locals, read by every call; AddParam and
  // AddLocal are the only ways the two lists grow.
  uint32_t param_count = 0;
  uint32_t local_count = 0;
  StmtList body;                   // ends with the `end` statement
  Stmt* end_stmt = nullptr;
  ClassSymbol* owner_class = nullptr;  // class of a method
  ValueType return_type = ValueType::Undefined;  // declared return type (Undefined: none)
  Symbol* return_class = nullptr;
  VarSymbol* on_error_var = nullptr;  // receives the error object in the handler
  StmtList on_error;                  // handler statements (kSymHasOnError)
  BuiltinHandler native = nullptr;    // builtins only
  void* native_data = nullptr;        // builtins of native modules: their data word
  int32_t method_slot = -1;           // methods: slot in the class's method table
  MacroSymbol* overridden = nullptr;  // methods with kSymOverride: the base method

  void AddParam(VarSymbol* p) {
    params.push_back(p);
    param_count = static_cast<uint32_t>(params.size());
  }
  void AddLocal(VarSymbol* v) {
    locals.push_back(v);
    local_count = static_cast<uint32_t>(locals.size());
  }
  // No onError part, no typed parameters, no slot objects to make: the
  // call runs the body with nothing set up beyond the cleared slots.
  static constexpr uint32_t kCallSetUpFlags = kSymHasOnError | kSymTypedParams | kSymSlotObjects;
  // Any of these and a call needs more than the plain call sequence: set
  // up, a native handler, a result to convert or a replacement to follow.
  static constexpr uint32_t kNotPlainCallFlags = kCallSetUpFlags | kSymNative | kSymTypedResult | kSymReplaced;
};

// Macro class (kind 10). Its body (params, locals, statements) is the
// initialisation code run by construction.
struct ClassSymbol : MacroSymbol {
  Symbol* base = nullptr;          // ClassSymbol, ExtClassSymbol or null
  std::vector<VarSymbol*> fields;  // own fields (kind 13), numbered from first_field
  std::vector<MacroSymbol*> methods;  // own methods (kind 12), overrides included
  int32_t first_field = 0;   // fields below belong to the base chain
  int32_t field_count = 0;   // fields over the whole chain
  int32_t method_count = 0;  // method slots over the whole chain
};

// Class provided by native code (kind 11).
struct ExtClassSymbol : Symbol {
  bool creatable = true;
  void* factory = nullptr;      // owner's descriptor, opaque here
  VelObject* (*create)(void* factory) = nullptr;  // a new instance (one reference), null when refused
  VelObject* (*create_bare)(void* factory) = nullptr;  // the same not yet initialised (creation by name)
  int32_t property_count = 0;   // members numbered before the fields of a derived macro class
  int32_t method_count = 0;
  // A macro class may name it as its base; each instance then gets an
  // extension object made with the instance as its outer object.
  bool derivable = false;
  // What describes the class: a class-descriptor object, or a factory's
  // self-info record with that factory's data word.
  enum class Described : uint8_t { kNone, kClassObject, kSelfInfo };
  Described described = Described::kNone;
  const void* descriptor = nullptr;
  void* descriptor_data = nullptr;
  // The class's own members by name (1 property, 0 method, -1 none), so
  // that a derived class's code can use them by plain name; may be null.
  int (*member_lookup)(const ExtClassSymbol* cls, const char* name, int* number) = nullptr;
};

// `Init<Class>` (kind 14).
struct InitAliasSymbol : Symbol {
  Symbol* target = nullptr;  // ClassSymbol or ExtClassSymbol
};

// One compiled (or natively created) module (kind 3).
struct ModuleSymbol : Symbol {
  ~ModuleSymbol() override;
  std::string file_name;     // the source file, for error records
  std::string display_name;  // shown instead of the name when set
  SymbolTable globals;       // names declared at module level
  std::vector<VarSymbol*> locals;     // the module frame's slots (top-level file/record/array variables)
  std::vector<ClassSymbol*> classes;
  StmtList body;                      // top-level statements
  std::vector<Stmt*> statement_index; // every statement but if/while/branch containers, in source order
  VarSymbol* on_error_var = nullptr;  // top-level `onError (name)` handler
  StmtList on_error;
  void* library = nullptr;            // extension library handle
  bool failed = false;
  Arena arena;
  std::vector<std::unique_ptr<Symbol>> owned;  // every symbol declared in the module

  // Creates a symbol owned by this module (not declared anywhere yet).
  template <class T>
  T* Make(SymbolKind kind, std::string_view name);
};

// ---- Expressions ------------------------------------------------------------

enum class ExprForm : uint8_t { kBinary = 0, kUnary = 1, kLeaf = 2 };

enum ExprFlag : uint8_t {
  kExprParen = 1,  // written in parentheses (not a name reference any more)
  // Binary node of two leaves without selectors of variables or literals
  // (plain kinds), the operator neither an assignment nor `and`/`or`.
  kExprPlainPair = 2,
  // Leaf calling a macro: a macro symbol and one call selector.
  kExprMacroCall = 4,
  // Binary node of two leaves of any shape, the operator neither an
  // assignment nor `and`/`or` (a plain pair is one).
  kExprLeafPair = 8,
};

// Format of one argument (`x:10:2:r`); the value model's FormatSpec.
struct Arg {
  Expr* expr = nullptr;
  FormatSpec format;
};

enum class SelectorKind : uint8_t {
  kMember = 0,  // `.name`, or a member reached through `with`
  kCall = 1,    // `( args )`: call arguments 0, 1, …
  kIndex = 2,   // `[ args ]`: indices 1000, 1001, …; also a `(…)` that follows an empty `()`
};

// One step applied to a leaf's value, left to right. Adjacent argument lists
// `f(a)(b)` merge into one call `f(a, b)`; after empty parentheses the next
// list is an index list, as its arguments number from 1000.
struct Selector {
  SelectorKind kind = SelectorKind::kMember;
  int32_t index = -1;              // kMember: member/field number once resolved at run time
  const void* cached_type = nullptr;  // identity of the structure or class the number belongs to
  const char* name = nullptr;      // kMember: NUL-terminated, CP866
  uint32_t name_length = 0;
  Arg* args = nullptr;             // kCall, kIndex
  uint32_t arg_count = 0;
};

// Expression node. Binary and unary nodes carry the operator's token code;
// a leaf is a name reference or a literal (a constant symbol).
// What the executor reads of a leaf without selectors, decided when the
// leaf is built: where its value lives. Leaves with selectors, of other
// symbols or of none are kPlainNone.
enum class PlainKind : uint8_t {
  kPlainNone = 0,
  kPlainGlobal = 1,  // a global variable or constant, every literal: the symbol's value
  kPlainLocal = 2,   // a local or parameter: a slot of the frame `hops` static links out
  kPlainField = 3,   // a field of the current `this`
};

// What the executor reads of a leaf with selectors, decided when the leaf
// is built: the shapes it reads without the general selector walk. Every
// other leaf is kSelectNone.
enum class SelectShape : uint8_t {
  kSelectNone = 0,
  kSelectMember = 1,  // `v.name`: a local, global or field variable and one member selector
  kSelectIndex = 2,   // `v[i]`: a local, global or array variable and one index of one argument
  kSelectMethod = 3,  // `v.name(args)`: a local, global or field variable, every argument a plain leaf
  kSelectOperand = 4, // a binary node: two leaves, a kSelectMember one and a plain or kSelectMember one
};

struct Expr {
  uint8_t op = 0;      // TokenCode of the operator; 0 for a leaf
  ExprForm form = ExprForm::kLeaf;
  uint8_t flags = 0;   // ExprFlag
  uint8_t hops = 0;    // leaf of a slot symbol: static links from the current frame
  int32_t depth = 1;   // 1 for a leaf, max(left, right) + 1 or operand + 1
  Expr* left = nullptr;    // binary: left operand; unary: the operand
  Expr* right = nullptr;   // binary: right operand
  Symbol* symbol = nullptr;  // leaf
  Selector* selectors = nullptr;  // leaf
  uint32_t selector_count = 0;
  PlainKind plain = PlainKind::kPlainNone;  // leaf: set with its symbol and selectors
  SelectShape select = SelectShape::kSelectNone;  // leaf: set with its selectors; binary: BinaryShapeOf
};

// The plain kind of a leaf from its symbol and selector count.
inline PlainKind PlainKindOf(const Symbol* sym, uint32_t selector_count) {
  if (!sym || selector_count != 0) return PlainKind::kPlainNone;
  switch (sym->kind) {
    case SymbolKind::kGlobal: return PlainKind::kPlainGlobal;
    case SymbolKind::kLocal: return PlainKind::kPlainLocal;
    case SymbolKind::kField: return PlainKind::kPlainField;
    default: return PlainKind::kPlainNone;
  }
}

// The select shape of a leaf from its symbol and selectors.
inline SelectShape SelectShapeOf(const Symbol* sym, const Selector* selectors, uint32_t selector_count) {
  if (!sym || selector_count == 0 || selector_count > 2) return SelectShape::kSelectNone;
  const Selector& s = selectors[0];
  if (selector_count == 2) {
    if (sym->kind != SymbolKind::kGlobal && sym->kind != SymbolKind::kLocal && sym->kind != SymbolKind::kField)
      return SelectShape::kSelectNone;
    const Selector& call = selectors[1];
    if (s.kind != SelectorKind::kMember || call.kind != SelectorKind::kCall) return SelectShape::kSelectNone;
    for (uint32_t i = 0; i < call.arg_count; ++i)
      if (!call.args[i].expr || call.args[i].expr->plain == PlainKind::kPlainNone) return SelectShape::kSelectNone;
    return SelectShape::kSelectMethod;
  }
  switch (sym->kind) {
    case SymbolKind::kGlobal:
    case SymbolKind::kLocal:
    case SymbolKind::kField:
      if (s.kind == SelectorKind::kMember) return SelectShape::kSelectMember;
      [[fallthrough]];
    case SymbolKind::kArray:
      if (s.kind == SelectorKind::kIndex && s.arg_count == 1 && s.args[0].expr) return SelectShape::kSelectIndex;
      return SelectShape::kSelectNone;
    default:
      return SelectShape::kSelectNone;
  }
}

// The select shape of a binary node from its operands.
inline SelectShape BinaryShapeOf(const Expr* left, const Expr* right) {
  if (!left || !right || left->form != ExprForm::kLeaf || right->form != ExprForm::kLeaf) return SelectShape::kSelectNone;
  bool l = left->select == SelectShape::kSelectMember, r = right->select == SelectShape::kSelectMember;
  if ((l && (r || right->plain != PlainKind::kPlainNone)) || (r && left->plain != PlainKind::kPlainNone))
    return SelectShape::kSelectOperand;
  return SelectShape::kSelectNone;
}

// ---- Statements -------------------------------------------------------------

enum class StmtKind : uint8_t {
  kExpr = 0,
  kWhile = 1,
  kIf = 2,
  kReturn = 3,
  kTemplate = 4,
  kEnd = 6,     // the closing `end` of a macro or class
  kBranch = 7,  // one branch of an `if`
};

// A run of `#` in a template line: a placeholder for the next argument.
struct TemplateField {
  uint32_t column;  // 0-based position in the line text
  uint32_t length;  // number of `#`; 1 prints at natural width
};

struct TemplateLine {
  const char* text = nullptr;  // trailing blanks removed, CP866
  uint32_t length = 0;
  TemplateField* fields = nullptr;
  uint32_t field_count = 0;
};

// Output template: text lines and the arguments merged into them.
struct Template {
  TemplateLine* lines = nullptr;
  uint32_t line_count = 0;
  Arg* args = nullptr;
  uint32_t arg_count = 0;
};

enum StmtFlag : uint8_t {
  kStmtBreakpoint = 1,  // set by a debugger host
};

// Shapes of expression statements the executor runs by a path of their
// own, decided when the statement is parsed.
enum class StmtShape : uint8_t {
  kGeneral = 0,
  kAssignPlainPair = 1,  // name = a op b: target and operands leaves without selectors of variables or literals
  kAssignSelected = 2,   // name = v[i] or name = v.m: target as above, the value a leaf of the index or member shape
};

struct Stmt {
  StmtKind kind = StmtKind::kExpr;
  uint8_t flags = 0;
  StmtShape shape = StmtShape::kGeneral;  // kExpr
  uint32_t line = 0;         // line of the first token
  Symbol* owner = nullptr;   // macro, class or module whose code it is
  int32_t start_offset = 0;  // end of the token before the statement
  int32_t token_offset = 0;  // the statement's first token
  int32_t end_offset = 0;    // end of its last token
  Expr* expr = nullptr;      // kExpr, kReturn (may be null): the expression; kWhile, kBranch: the condition (null: `else`)
  StmtList body;             // kWhile, kBranch: the statements; kIf: the kBranch statements
  Template* tmpl = nullptr;  // kTemplate
};

// ---- Modules of a program ----------------------------------------------------

// The loaded modules of one interpreter, in load order; owns them.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // A new module, not yet linked (not searched, not run).
  std::unique_ptr<ModuleSymbol> NewModule(std::string_view name);
  // Appends a module to the load order; the program owns it from now on.
  ModuleSymbol* Link(std::unique_ptr<ModuleSymbol> module);
  // The linked module of that name (case-insensitive), or null.
  ModuleSymbol* Find(std::string_view name) const;
  // Linked modules in load order.
  const std::vector<std::unique_ptr<ModuleSymbol>>& modules() const { return modules_; }

  // A global symbol of a linked module, searched in load order; null if none.
  Symbol* FindGlobal(std::string_view name) const;
  // Takes a linked module out of the load order; the caller owns it then.
  std::unique_ptr<ModuleSymbol> Unlink(const ModuleSymbol* module);

 private:
  std::vector<std::unique_ptr<ModuleSymbol>> modules_;
};

// ---- Symbol services for native registration --------------------------------

// Declares a global variable in a module (a native module or one being built).
VarSymbol* DeclareGlobal(ModuleSymbol* module, std::string_view name);
// Declares a named constant with its value (`true`, `V_INTEGER` …); takes ownership of value.
VarSymbol* DeclareConstant(ModuleSymbol* module, std::string_view name, Value value);
// Declares a builtin macro with its native handler and declared result type.
MacroSymbol* DeclareBuiltin(ModuleSymbol* module, std::string_view name, BuiltinHandler handler,
                            ValueType result = ValueType::Undefined);
// Declares a class provided by native code.
ExtClassSymbol* DeclareExtClass(ModuleSymbol* module, std::string_view name, bool creatable, void* factory);

// ---- Debug form -----------------------------------------------------------------

// A readable dump of a module's symbols and statements (UTF-8), used by tests.
std::string DumpModule(const ModuleSymbol& module);
// A one-line dump of an expression.
std::string DumpExpr(const Expr* expr);

// Case-folded key and its hash, as symbols store them.
std::string FoldName(std::string_view name);
uint32_t HashName(std::string_view folded);

// Creates a named symbol kept alive by `owner` (not declared anywhere yet).
template <class T>
T* NewOwnedSymbol(std::vector<std::unique_ptr<Symbol>>& owner, SymbolKind kind, std::string_view name,
                  Symbol* parent) {
  auto symbol = std::make_unique<T>();
  T* raw = symbol.get();
  raw->kind = kind;
  raw->name.assign(name);
  raw->key = FoldName(name);
  raw->hash = HashName(raw->key);
  raw->parent = parent;
  owner.push_back(std::move(symbol));
  return raw;
}

template <class T>
T* ModuleSymbol::Make(SymbolKind kind, std::string_view name) {
  return NewOwnedSymbol<T>(owned, kind, name, this);
}

}  // namespace vel::lang
