/*
 * Turns a module's source text into statement lists and symbols: a recursive-descent Parser reads
 * Lexer tokens, resolves names through a stack of scopes, declares symbols into an owned list and
 * allocates nodes from an arena. The Compiler drives it. CompileModule parses until an import, has
 * ResolveImport load natively or compile each imported module depth first, then resumes the same
 * parser. CompileText links every built module in load order only when no error was reported.
 * CompileExpression reuses the Parser to compile one expression inside a running macro's scopes.
 */
#include "lang/parser.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "lang/lexer.h"
#include "lang/token.h"

namespace vel::lang {
namespace {

// Deepest nesting of expressions and blocks; deeper texts end the
// compilation instead of exhausting the native stack.
constexpr int kMaxNesting = 400;
// File names written in a declaration are cut to this many characters by ParseFileName.
constexpr size_t kMaxFileName = 79;
// Name given to a macro or class whose name is already taken in its scope, so its body is still
// declared and parsed under this name and its statements still get checked.
const char kRedefName[] = "$VelRedefSymbol";

// Tokens at which a statement may start, used with SkipTo to resume after errors; kDeclStart adds
// the declarations, which lists of kind kStatements (if and while bodies) do not accept.
const TokenSet kStmtStart{kTokIdent, kTokNumber, kTokString, kTokLParen, kTokMinus, kTokPlus, kTokNot,
                          kTokAt,    kTokLBracket, kTokIf,   kTokWhile,  kTokReturn, kTokSemicolon};
const TokenSet kDeclStart{kTokMacro, kTokClass, kTokVar, kTokConst, kTokArray, kTokFile, kTokRecord, kTokWith};
const TokenSet kListEnd{kTokEnd, kTokElif, kTokElse, kTokOnError};
const TokenSet kTopExtra{kTokImport, kTokEof};
const TokenSet kExprStart{kTokIdent, kTokNumber, kTokString, kTokLParen, kTokMinus, kTokPlus, kTokNot};
const TokenSet kCompareOps{kTokEq, kTokNe, kTokLt, kTokGt, kTokLe, kTokGe};

// kTop is the module's own list, kBlock a macro or class body where declarations are allowed,
// kStatements the body of an if branch or a while, which takes statements only.
enum class ListKind { kTop, kBlock, kStatements };

// One `with` in force: the variable, and the class whose members unknown names may reach through
// it.
struct WithEntry {
  VarSymbol* var;
  Symbol* cls;
};

// One open scope; the parser keeps them as a stack, innermost last.
struct Scope {
  Symbol* owner = nullptr;
  SymbolTable* table = nullptr;
  MacroSymbol* macro = nullptr;  // macro or class whose frame holds the locals; null at module level
  ClassSymbol* cls = nullptr;    // set for a class body scope
  // Nesting depth: 0 for the module, one more for each macro or class opened, as OpenScope sets
  // it.
  uint32_t level = 0;
  // Parameters get negative slots counting down from -1 in declaration order; an implicit this
  // takes -1.
  int32_t next_param = -1;
  int32_t next_method = 0;
  int32_t next_field = 0;
  std::vector<WithEntry> withs;
  bool saved_strict = false;
  // Lookup goes on past this scope to the enclosing ones only when set: methods see their class
  // body, while a class body or a plain macro stops at itself and then sees only globals.
  bool outward = false;
};

// Result of resolving a name: the symbol, or a `with` variable and the member.
struct NameRef {
  Symbol* symbol = nullptr;
  VarSymbol* with_var = nullptr;
};

bool IsNameToken(const Lexer& lx) {
  if (lx.token() == kTokIdent) return true;
  // Keywords may name members (`f.File`, `r.Key`).
  std::string_view t = lx.text();
  // The range check relies on the keyword tokens from kTokMacro to kTokBlob being numbered
  // together; only keywords starting with an ASCII letter count as names.
  return lx.token() >= kTokMacro && lx.token() <= kTokBlob && !t.empty() &&
         ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'));
}

// Maps the first letter of a format word to its flags; 0 marks an unknown letter, which
// ParseFormat reports. 'i' sets kFmtV as well as kFmtI.
uint32_t FormatLetterFlags(char c) {
  switch (c) {
    case 'a': return kFmtGrouping;
    case 'c': return kFmtCenter;
    case 'd': return kFmtStars;
    case 'f': return kFmtHost;
    case 'i': return kFmtI | kFmtV;
    case 'l': return kFmtLeft;
    case 'm': return kFmtWords;
    case 'r': return kFmtRight;
    case 't': return kFmtTruncate;
    case 'v': return kFmtV;
    case 'w': return kFmtWrap;
    case 'z': return kFmtBlankZero;
    default: return 0;
  }
}

// Walks a macro class and its bases, nearest first, so a derived member hides a base one. Only
// fields and methods count, so this, parameters and Init aliases in a class table are passed over.
// The walk stops at a base that is not a macro class, such as an extension class, answering null.
Symbol* FindMember(Symbol* cls, std::string_view key, uint32_t hash) {
  while (cls != nullptr && cls->kind == SymbolKind::kClass) {
    auto* c = static_cast<ClassSymbol*>(cls);
    Symbol* s = c->table.Find(key, hash);
    if (s != nullptr && (s->kind == SymbolKind::kField || s->kind == SymbolKind::kMethod)) return s;
    cls = c->base;
  }
  return nullptr;
}

}  // namespace

// Parse state for one text: the scope stack, the nesting depth, and scratch vectors (stmts_,
// branches_, selectors_, args_) used as stacks with marks, so each nested construct collects its
// items above a mark and then moves them into an arena array.
class Parser {
 public:
  // in_progress is kept by reference: the compiler refreshes the list it names between imports, so
  // later lookups see modules compiled meanwhile.
  Parser(Lexer& lx, Program& program, ModuleSymbol* module, Arena* arena, std::vector<std::unique_ptr<Symbol>>* owned,
         const std::vector<ModuleSymbol*>& in_progress)
      : lx_(lx), program_(program), module_(module), arena_(arena), owned_(owned), in_progress_(in_progress) {}

  // Opens the module scope.
  void BeginModule() {
    Scope s;
    s.owner = module_;
    s.table = &module_->globals;
    scopes_.push_back(std::move(s));
  }

  // Opens the scopes of a running macro for expression compilation.
  void BeginMacroScopes(MacroSymbol* macro) {
    // Collects the macro and its enclosing macros and classes up to the module, then opens them
    // outermost first so lookups start at the innermost. Every scope is outward so all of them are
    // searched. no_implicit_ makes unknown names errors and keeps them out of the running macro's
    // tables.
    std::vector<Symbol*> chain;
    for (Symbol* s = macro; s != nullptr && s->kind != SymbolKind::kModule; s = s->parent) chain.push_back(s);
    BeginModule();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      auto* m = static_cast<MacroSymbol*>(*it);
      Scope s;
      s.owner = m;
      s.table = &m->table;
      s.macro = m;
      s.cls = m->kind == SymbolKind::kClass ? static_cast<ClassSymbol*>(m) : nullptr;
      s.level = m->level;
      s.outward = true;
      scopes_.push_back(std::move(s));
    }
    no_implicit_ = true;
  }

  // unit -> { item ';' } ; returns true when it stopped at an `import`.
  bool ParseUnit() {
    for (;;) {
      // after_item_ survives the return at an import, so the separator after an import list is
      // checked when the compiler calls ParseUnit again.
      if (after_item_) {
        after_item_ = false;
        if (lx_.token() == kTokSemicolon) {
          lx_.GetToken();
        } else if (lx_.token() != kTokEof && !kListEnd.Has(lx_.token())) {
          // A missing ';' is reported, but parsing goes on with the next item.
          lx_.RaiseError(kErrMissingToken, TokenDisplayName(kTokSemicolon));
        }
      }
      if (!lx_.SkipTo(kStmtStart | kDeclStart, kListEnd, kTopExtra)) break;
      int tok = lx_.token();
      // An import ends this call so the compiler can build the imported modules first; their
      // globals are then visible to the rest of this text.
      if (tok == kTokImport) {
        ParseImport();
        after_item_ = true;
        return true;
      }
      if (tok == kTokOnError) {
        ParseModuleOnError();
        after_item_ = true;
        continue;
      }
      // A stray end, elif or else at module level is reported and skipped.
      if (tok == kTokEnd || tok == kTokElif || tok == kTokElse) {
        lx_.RaiseError(kErrUnexpectedToken);
        lx_.GetToken();
        continue;
      }
      ParseItem(ListKind::kTop, &top_items_);
      after_item_ = true;
    }
    return false;
  }

  // Stores the top-level statements in the module.
  void FinishModule() {
    // With mark 0 every collected top-level item becomes the module body.
    module_->body = MakeList(top_items_, 0);
    top_items_.clear();
  }

  // Parses a whole text as one expression.
  Expr* ParseWholeExpression() {
    Expr* e = ParseExpr();
    if (lx_.token() != kTokEof) lx_.RaiseError(kErrUnexpectedToken);
    return e;
  }

  const std::vector<std::string>& imports() const { return imports_; }

  // The options whose describe_class answers class names the program does not declare.
  void SetOptions(const CompileOptions* options) { options_ = options; }

 private:
  // ---- helpers ----

  Scope& scope() { return scopes_.back(); }

  template <class T>
  T* MakeSymbol(SymbolKind kind, std::string_view name) {
    // The symbol is owned by owned_ (the module's list, or the expression's literal list); its
    // parent is the current scope's owner, or the module when no scope is open, and its level that
    // scope's level.
    T* raw = NewOwnedSymbol<T>(*owned_, kind, name, scopes_.empty() ? module_ : scope().owner);
    raw->level = scopes_.empty() ? 0 : scope().level;
    return raw;
  }

  // Copies the items pushed above mark into an arena array and pops them, so nested lists sharing
  // one stack each take only their own. Example: with 5 items on the stack and mark 3, the list
  // gets 2 items and the stack is cut back to 3.
  StmtList MakeList(std::vector<Stmt*>& stack, size_t mark) {
    StmtList list;
    list.count = static_cast<uint32_t>(stack.size() - mark);
    list.items = arena_->NewArray<Stmt*>(list.count);
    std::copy(stack.begin() + static_cast<ptrdiff_t>(mark), stack.end(), list.items);
    stack.resize(mark);
    return list;
  }

  Stmt* NewStmt(StmtKind kind) {
    Stmt* s = arena_->New<Stmt>();
    s->kind = kind;
    s->line = static_cast<uint32_t>(lx_.token_start().line);
    s->owner = scope().owner;
    // start_offset is where the previous token ended, token_offset where the statement's first
    // token begins.
    s->start_offset = lx_.prev_end().offset;
    s->token_offset = lx_.token_start().offset;
    return s;
  }

  void FinishStmt(Stmt* s) {
    s->end_offset = lx_.prev_end().offset;
    // if, while and branch nodes are left out of statement_index; the statements inside them are
    // indexed on their own.
    if (s->kind != StmtKind::kIf && s->kind != StmtKind::kWhile && s->kind != StmtKind::kBranch) {
      module_->statement_index.push_back(s);
    }
  }

  void Enter() {
    // Every recursive construct pairs Enter with Leave. Past kMaxNesting the error is reported and
    // CompileAbort unwinds the whole compilation, so no Leave is needed on that path.
    if (++nesting_ > kMaxNesting) {
      lx_.RaiseError(kErrBadExpression);
      throw CompileAbort{1};
    }
  }
  void Leave() { --nesting_; }

  Expr* NewLeaf(Symbol* symbol) {
    Expr* e = arena_->New<Expr>();
    e->form = ExprForm::kLeaf;
    e->symbol = symbol;
    e->plain = PlainKindOf(symbol, 0);
    // For a slot symbol declared in an enclosing frame, hops is the level difference, capped at
    // 255 to fit uint8. Example: a local declared at level 1 and used at level 3 gets hops 2.
    if (symbol != nullptr && IsSlotKind(symbol->kind) && scope().level > symbol->level) {
      uint32_t hops = scope().level - symbol->level;
      e->hops = static_cast<uint8_t>(hops > 255 ? 255 : hops);
    }
    return e;
  }

  static StmtShape ShapeOf(const Expr* e) {
    // Classifies an assignment for the executor: kAssignSelected when a plain target takes a leaf
    // with an index or member selection, kAssignPlainPair when it takes a non-assignment binary of
    // two plain operands (`a = b + c`), kGeneral for everything else.
    if (e == nullptr || e->form != ExprForm::kBinary || e->op != kTokAssign || e->left == nullptr) return StmtShape::kGeneral;
    const Expr* r = e->right;
    if (e->left->plain != PlainKind::kPlainNone && r != nullptr && r->form == ExprForm::kLeaf &&
        (r->select == SelectShape::kSelectIndex || r->select == SelectShape::kSelectMember))
      return StmtShape::kAssignSelected;
    if (e->left->plain == PlainKind::kPlainNone || r == nullptr || r->form != ExprForm::kBinary ||
        r->op == kTokAssign || r->left == nullptr || r->right == nullptr || r->left->plain == PlainKind::kPlainNone ||
        r->right->plain == PlainKind::kPlainNone)
      return StmtShape::kGeneral;
    return StmtShape::kAssignPlainPair;
  }

  Expr* NewBinary(int op, Expr* left, Expr* right) {
    Expr* e = arena_->New<Expr>();
    e->op = static_cast<uint8_t>(op);
    e->form = ExprForm::kBinary;
    e->left = left;
    e->right = right;
    int dl = left ? left->depth : 0;
    int dr = right ? right->depth : 0;
    // depth is one more than the deeper operand. Example: operands of depth 2 and 4 give 5.
    e->depth = (dl > dr ? dl : dr) + 1;
    e->select = BinaryShapeOf(left, right);
    // kExprLeafPair marks a binary of two leaves other than assignment, and and or; kExprPlainPair
    // adds that both leaves are plain.
    if (left && right && left->form == ExprForm::kLeaf && right->form == ExprForm::kLeaf && op != kTokAssign &&
        op != kTokAnd && op != kTokOr) {
      e->flags |= kExprLeafPair;
      if (left->plain != PlainKind::kPlainNone && right->plain != PlainKind::kPlainNone) e->flags |= kExprPlainPair;
    }
    return e;
  }

  Expr* NewUnary(int op, Expr* operand) {
    Expr* e = arena_->New<Expr>();
    e->op = static_cast<uint8_t>(op);
    e->form = ExprForm::kUnary;
    e->left = operand;
    e->depth = (operand ? operand->depth : 0) + 1;
    return e;
  }

  // A literal constant symbol holding the current literal token's value.
  Expr* LiteralLeaf() {
    const Literal& l = lx_.literal();
    // Each literal becomes its own unnamed constant global of the module. kSymLiteral keeps it
    // from being an assignment or onError target, and keeps ResetGlobals from clearing it between
    // runs.
    auto* sym = MakeSymbol<VarSymbol>(SymbolKind::kGlobal, "");
    sym->flags = kSymConstant | kSymLiteral;
    sym->parent = module_;
    sym->level = 0;
    switch (l.type) {
      case kLitInteger: sym->value = MakeInteger(l.integer); break;
      case kLitMoney: sym->value = MakeMoney(l.real); break;
      case kLitDouble: sym->value = MakeDouble(l.real); break;
      case kLitMoneyL: sym->value = MakeMoneyL(l.real_l); break;
      case kLitDoubleL: sym->value = MakeDoubleL(l.real_l); break;
      // Every literal type not listed, strings included, is stored as a string value.
      default: sym->value = MakeString(l.text); break;
    }
    Expr* e = arena_->New<Expr>();
    e->form = ExprForm::kLeaf;
    e->symbol = sym;
    e->plain = PlainKind::kPlainGlobal;
    return e;
  }

  // ---- scopes and names ----

  void OpenScope(Symbol* owner, SymbolTable* table, MacroSymbol* macro, ClassSymbol* cls, bool outward) {
    Scope s;
    s.owner = owner;
    s.table = table;
    s.macro = macro;
    s.cls = cls;
    // Each new scope is one level deeper and remembers strict_, which CloseScope restores, so a
    // `var` inside a macro turns strict mode on only until that macro's scope closes.
    s.level = scope().level + 1;
    s.saved_strict = strict_;
    s.outward = outward;
    scopes_.push_back(std::move(s));
  }

  void CloseScope() {
    strict_ = scope().saved_strict;
    scopes_.pop_back();
  }

  // The current token's name in the current scope's own table.
  Symbol* FindInCurrentScope() { return scope().table->Find(lx_.folded(), lx_.hash()); }

  // Steps 1–3 of name resolution for the identifier token; no declaration.
  NameRef Lookup(bool special) {
    std::string_view key = lx_.folded();
    uint32_t hash = lx_.hash();
    // Step 1 searches the current scope and, while scopes are outward, the enclosing ones: own
    // table, then base-class members, then an extension base reached through this. A name starting
    // with '{' (special) skips this step.
    if (!special) {
      for (size_t i = scopes_.size(); i-- > 0;) {
        Scope& s = scopes_[i];
        if (Symbol* sym = s.table->Find(key, hash)) return {sym, nullptr};
        if (s.cls != nullptr) {
          if (Symbol* sym = FindMember(s.cls->base, key, hash)) return {sym, nullptr};
          if (VarSymbol* self = ExtBaseThis(i, s.cls)) return {nullptr, self};
        }
        if (!s.outward) break;
      }
    }
    // Step 2 searches globals of linked modules in load order, then modules built or in progress;
    // the module being parsed is among the latter, which is how its own globals are found from
    // inside a macro.
    for (const auto& m : program_.modules()) {
      if (Symbol* sym = m->globals.Find(key, hash)) return {sym, nullptr};
    }
    for (ModuleSymbol* m : in_progress_) {
      if (Symbol* sym = m->globals.Find(key, hash)) return {sym, nullptr};
    }
    // Step 3 tries the `with` variables, innermost first, whose class has the member or ends in an
    // extension class that knows it.
    for (size_t i = scopes_.size(); i-- > 0;) {
      const auto& withs = scopes_[i].withs;
      for (size_t j = withs.size(); j-- > 0;) {
        if (FindMember(withs[j].cls, key, hash) != nullptr || IsExtMember(withs[j].cls)) return {nullptr, withs[j].var};
      }
    }
    return {};
  }

  // Declares a plain variable in the current scope: a global at module
  // level, a field in a class body, a local in a macro.
  VarSymbol* DeclareVariable(std::string_view name) {
    Scope& s = scope();
    VarSymbol* v;
    // In a class body (whose macro is the class itself) the name becomes a field with the next
    // field number; in a macro, a local whose slot is its position among the macro's locals; at
    // module level, a global.
    if (s.cls != nullptr && s.macro == s.cls) {
      v = MakeSymbol<VarSymbol>(SymbolKind::kField, name);
      v->field = s.next_field++;
      s.cls->fields.push_back(v);
    } else if (s.macro != nullptr) {
      v = MakeSymbol<VarSymbol>(SymbolKind::kLocal, name);
      v->slot = static_cast<int32_t>(s.macro->locals.size());
      s.macro->AddLocal(v);
    } else {
      v = MakeSymbol<VarSymbol>(SymbolKind::kGlobal, name);
    }
    s.table->Insert(v);
    return v;
  }

  // Declares a variable that lives in a frame slot (arrays, files, records).
  template <class T>
  T* DeclareSlotVariable(SymbolKind kind, std::string_view name) {
    Scope& s = scope();
    T* v = MakeSymbol<T>(kind, name);
    // In a macro the slot indexes the macro's locals and the macro is flagged kSymSlotObjects; at
    // module level the slot indexes module_->locals.
    if (s.macro != nullptr) {
      s.macro->flags |= kSymSlotObjects;
      v->slot = static_cast<int32_t>(s.macro->locals.size());
      s.macro->AddLocal(v);
    } else {
      v->slot = static_cast<int32_t>(module_->locals.size());
      module_->locals.push_back(v);
    }
    s.table->Insert(v);
    return v;
  }

  // Resolves the identifier token, declaring it when unknown (step 4).
  NameRef Resolve() {
    bool special = !lx_.text().empty() && lx_.text()[0] == '{';
    NameRef ref = Lookup(special);
    if (ref.symbol != nullptr || ref.with_var != nullptr) return ref;
    // In strict mode an unknown name is reported but still declared below, so later uses find it
    // and are not reported again.
    if (strict_ || no_implicit_) lx_.RaiseError(kErrUndeclared);
    // While compiling an expression the name gets a fresh global that no table holds, so the
    // running macro's scopes stay unchanged.
    if (no_implicit_) {
      auto* v = MakeSymbol<VarSymbol>(SymbolKind::kGlobal, lx_.text());
      return {v, nullptr};
    }
    VarSymbol* v = DeclareVariable(lx_.text());
    v->flags |= kSymImplicit;
    return {v, nullptr};
  }

  // A class named by the identifier token (for types and bases), or null:
  // a class of the program, else an extension class a factory describes.
  Symbol* LookupClass() {
    NameRef ref = Lookup(false);
    if (ref.symbol != nullptr &&
        (ref.symbol->kind == SymbolKind::kClass || ref.symbol->kind == SymbolKind::kExtClass)) {
      return ref.symbol;
    }
    // Answers of describe_class, null ones included, are cached by folded name, so each unknown
    // class name is asked about at most once per parser.
    if (options_ == nullptr || options_->describe_class == nullptr) return nullptr;
    std::string key(lx_.folded());
    auto it = described_.find(key);
    if (it != described_.end()) return it->second;
    ExtClassSymbol* described = options_->describe_class(lx_.text(), module_, options_->import_user);
    described_.emplace(key, described);
    return described;
  }

  // Whether the identifier token names a member of an extension class
  // (the class itself, or the one that ends a macro class's base chain).
  bool IsExtMember(Symbol* cls) {
    while (cls != nullptr && cls->kind == SymbolKind::kClass) cls = static_cast<ClassSymbol*>(cls)->base;
    if (cls == nullptr || cls->kind != SymbolKind::kExtClass) return false;
    auto* ext = static_cast<ExtClassSymbol*>(cls);
    if (ext->member_lookup == nullptr) return false;
    std::string name(lx_.text());
    int number = -1;
    // A member_lookup answer of 0 or more means the name is a member; the member number it fills
    // is not used here.
    return ext->member_lookup(ext, name.c_str(), &number) >= 0;
  }

  // For code of the class scope at depth `class_scope` (its body or a
  // method): the `this` through which the identifier token reaches a member
  // of the extension class that ends the class's base chain, or null.
  VarSymbol* ExtBaseThis(size_t class_scope, ClassSymbol* cls) {
    // Searches from the innermost scope down to the class scope for a local named this; an
    // explicit this parameter is such a local too.
    if (cls->base == nullptr || !IsExtMember(cls->base)) return nullptr;
    // The hash of "this" is computed once, on the first call.
    static const uint32_t kThisHash = HashName("this");
    for (size_t k = scopes_.size(); k-- > class_scope;) {
      Symbol* self = scopes_[k].table->Find("this", kThisHash);
      if (self != nullptr && self->kind == SymbolKind::kLocal) return static_cast<VarSymbol*>(self);
    }
    return nullptr;
  }

  // ---- lists ----

  // list -> { item ';' } up to a list end
  StmtList ParseList(ListKind kind) {
    Enter();
    size_t mark = stmts_.size();
    // Lists of kind kStatements accept statements only; the others also accept declarations.
    TokenSet starts = kind == ListKind::kStatements ? kStmtStart : (kStmtStart | kDeclStart);
    for (;;) {
      if (!lx_.SkipTo(starts, kListEnd)) break;
      if (kListEnd.Has(lx_.token())) break;
      ParseItem(kind, &stmts_);
      if (lx_.token() == kTokSemicolon) {
        lx_.GetToken();
        continue;
      }
      // Without a ';' the list may still end at EOF or a list end; anything else is reported as a
      // missing ';' and parsing goes on.
      if (lx_.token() == kTokEof || kListEnd.Has(lx_.token())) break;
      lx_.RaiseError(kErrMissingToken, TokenDisplayName(kTokSemicolon));
    }
    Leave();
    return MakeList(stmts_, mark);
  }

  // item -> declaration | statement
  void ParseItem(ListKind kind, std::vector<Stmt*>* out) {
    // Declarations other than var, const and with add no statement to the list; var and const add
    // one only for each initialiser, and with adds its body's statements directly.
    switch (lx_.token()) {
      case kTokSemicolon: return;
      case kTokMacro: ParseMacro(); return;
      case kTokClass: ParseClass(); return;
      case kTokVar: ParseVar(/*is_const=*/false, out); return;
      case kTokConst: ParseVar(/*is_const=*/true, out); return;
      case kTokArray: ParseArray(); return;
      case kTokFile: ParseFileDecl(/*is_record=*/false); return;
      case kTokRecord: ParseFileDecl(/*is_record=*/true); return;
      case kTokWith: ParseWith(kind, out); return;
      case kTokIf: out->push_back(ParseIf()); return;
      case kTokWhile: out->push_back(ParseWhile()); return;
      case kTokReturn: out->push_back(ParseReturn()); return;
      case kTokLBracket: out->push_back(ParseTemplate()); return;
      default: {
        Stmt* s = NewStmt(StmtKind::kExpr);
        s->expr = ParseExpr();
        s->shape = ShapeOf(s->expr);
        FinishStmt(s);
        out->push_back(s);
        return;
      }
    }
  }

  // ---- declarations ----

  // import -> IMPORT name { ',' name }
  void ParseImport() {
    // imports_ is reset for each import statement, so imports() holds only the latest list.
    imports_.clear();
    lx_.GetToken();
    for (;;) {
      // A name may be an identifier or a string literal; after a missing name the list goes on
      // only at a comma.
      if (lx_.token() == kTokIdent || lx_.token() == kTokString) {
        imports_.emplace_back(lx_.token() == kTokString ? lx_.literal().text : lx_.text());
        lx_.GetToken();
      } else {
        lx_.RaiseError(kErrMissingImportName);
      }
      if (lx_.token() != kTokComma) break;
      lx_.GetToken();
    }
  }

  // onerror at top level -> ONERROR [ '(' name ')' ] block [ END ]
  void ParseModuleOnError() {
    lx_.GetToken();
    module_->on_error_var = ParseOnErrorVariable();
    module_->on_error = ParseList(ListKind::kBlock);
    module_->flags |= kSymHasOnError;
    // At module level the end after an onError block is optional.
    if (lx_.token() == kTokEnd) lx_.GetToken();
  }

  // The `( name )` of an onError part: an existing variable, else a new
  // constant of the current scope.
  VarSymbol* ParseOnErrorVariable() {
    if (lx_.token() != kTokLParen) return nullptr;
    lx_.GetToken();
    VarSymbol* var = nullptr;
    if (lx_.token() == kTokIdent) {
      NameRef ref = Lookup(false);
      Symbol* s = ref.symbol;
      // Only a global or local that is not a literal is reused; anything else declares a new
      // constant of the current scope under that name.
      if (s != nullptr && (s->kind == SymbolKind::kGlobal || s->kind == SymbolKind::kLocal) &&
          !s->HasFlag(kSymLiteral)) {
        var = static_cast<VarSymbol*>(s);
      } else {
        var = DeclareVariable(lx_.text());
        var->flags |= kSymConstant;
      }
      lx_.GetToken();
    } else {
      lx_.RaiseError(kErrMissingToken, TokenDisplayName(kTokIdent));
    }
    lx_.Expect(kTokRParen);
    return var;
  }

  // type -> ':' ( VARIANT | type name | class name )
  void ParseTypeSpec(ValueType* type, Symbol** cls) {
    *type = ValueType::Undefined;
    *cls = nullptr;
    // Without an identifier nothing is consumed; in every other case the type name is consumed at
    // the end.
    if (lx_.token() != kTokIdent) {
      lx_.RaiseError(kErrMissingToken, TokenDisplayName(kTokIdent));
      return;
    }
    std::string name(lx_.text());
    // `variant` leaves the type Undefined, meaning untyped; an unknown name is reported and also
    // leaves it Undefined.
    if (lx_.folded() != "variant") {
      ValueType t = TypeByName(name.c_str());
      if (t != ValueType::Undefined) {
        *type = t;
      } else if (Symbol* c = LookupClass()) {
        *type = ValueType::Object;
        *cls = c;
      } else {
        lx_.RaiseError(kErrBadType);
      }
    }
    lx_.GetToken();
  }

  void ApplyType(VarSymbol* v, ValueType type, Symbol* cls) {
    // Undefined, whether from `variant` or a failed type, leaves the variable untyped.
    if (type == ValueType::Undefined) return;
    v->flags |= kSymTyped;
    v->declared_type = type;
    v->declared_class = cls;
  }

  // macro -> MACRO name [ '(' params ')' ] [ ':' type ] block [ ONERROR [ '(' name ')' ] block ] END
  void ParseMacro() {
    Enter();
    lx_.GetToken();
    // outer is a reference into scopes_ and is used only before OpenScope pushes the new scope,
    // since the push may move the stack's storage.
    Scope& outer = scope();
    // A macro directly in a class body (the scope's macro is the class) becomes a method of that
    // class.
    ClassSymbol* cls = (outer.cls != nullptr && outer.macro == outer.cls) ? outer.cls : nullptr;
    std::string name;
    MacroSymbol* overridden = nullptr;
    if (lx_.token() == kTokIdent) {
      name.assign(lx_.text());
      if (FindInCurrentScope() != nullptr) {
        lx_.RaiseError(kErrRedefinition);
        name = kRedefName;
      } else if (cls != nullptr) {
        // Only bases are searched for an overridden method, since a name already in the same class
        // was reported as a redefinition.
        Symbol* base_member = FindMember(cls->base, lx_.folded(), lx_.hash());
        if (base_member != nullptr && base_member->kind == SymbolKind::kMethod) {
          overridden = static_cast<MacroSymbol*>(base_member);
        }
      }
      lx_.GetToken();
    } else {
      lx_.RaiseError(kErrMissingMacroName);
    }
    auto* macro = MakeSymbol<MacroSymbol>(cls != nullptr ? SymbolKind::kMethod : SymbolKind::kMacro, name);
    outer.table->Insert(macro);
    if (cls != nullptr) {
      macro->owner_class = cls;
      if (overridden != nullptr) {
        // An override takes the base method's slot, so both occupy the same place in the method
        // numbering; a new method takes the next number.
        macro->method_slot = overridden->method_slot;
        macro->overridden = overridden;
        macro->flags |= kSymOverride;
      } else {
        macro->method_slot = outer.next_method++;
      }
      cls->methods.push_back(macro);
    }
    // Methods are outward so the class body's fields and methods are found; a plain macro sees
    // only its own names and globals.
    OpenScope(macro, &macro->table, macro, nullptr, /*outward=*/cls != nullptr);
    macro->level = scope().level;
    bool explicit_this = false;
    bool has_list = false;
    if (lx_.token() == kTokLParen) {
      lx_.GetToken();
      has_list = true;
      // A method whose first parameter is `this` takes its object explicitly.
      explicit_this = lx_.token() == kTokIdent && lx_.folded() == "this";
    }
    // The implicit this is declared before any parameter so it takes slot -1.
    if (cls != nullptr && !explicit_this) DeclareThis(macro, cls);
    if (has_list) ParseParams(macro);
    if (lx_.token() == kTokColon) {
      lx_.GetToken();
      ValueType t;
      Symbol* c;
      ParseTypeSpec(&t, &c);
      macro->return_type = t;
      if (t != ValueType::Undefined) macro->flags |= kSymTypedResult;
      macro->return_class = c;
    }
    ParseBody(macro);
    CloseScope();
    Leave();
  }

  void DeclareThis(MacroSymbol* macro, ClassSymbol* cls) {
    auto* self = MakeSymbol<VarSymbol>(SymbolKind::kLocal, "this");
    self->slot = scope().next_param--;
    self->flags |= kSymTyped;
    self->declared_type = ValueType::Object;
    self->declared_class = cls;
    macro->flags |= kSymTypedParams;
    macro->AddParam(self);
    macro->table.Insert(self);
  }

  // params -> param [ ':' type ] { ',' param [ ':' type ] } ')'   (after the '(')
  void ParseParams(MacroSymbol* macro) {
    // Parameter slots count down from next_param. Example: a method with implicit this and
    // parameters a and b gets this -1, a -2, b -3.
    if (lx_.token() == kTokRParen) {
      lx_.GetToken();
      return;
    }
    for (;;) {
      if (lx_.token() == kTokIdent) {
        // A parameter whose name is already taken is reported but still declared.
        if (FindInCurrentScope() != nullptr) lx_.RaiseError(kErrRedefinition);
        auto* p = MakeSymbol<VarSymbol>(SymbolKind::kLocal, lx_.text());
        p->slot = scope().next_param--;
        if (p->key == "this") macro->flags |= kSymTakesThis;
        macro->AddParam(p);
        macro->table.Insert(p);
        macro->flags |= kSymHasParams;
        lx_.GetToken();
        if (lx_.token() == kTokColon) {
          lx_.GetToken();
          ValueType t;
          Symbol* c;
          ParseTypeSpec(&t, &c);
          ApplyType(p, t, c);
          if (p->HasFlag(kSymTyped)) macro->flags |= kSymTypedParams;
        }
      } else {
        lx_.RaiseError(kErrMissingToken, TokenDisplayName(kTokIdent));
        if (lx_.token() != kTokComma) break;
      }
      if (lx_.token() != kTokComma) break;
      lx_.GetToken();
    }
    lx_.Expect(kTokRParen);
  }

  // body -> block [ ONERROR [ '(' name ')' ] block ] END
  void ParseBody(MacroSymbol* macro) {
    // The main block's statements are pushed back above mark so that the end statement joins them
    // in one list; the onError block stays a separate list.
    size_t mark = stmts_.size();
    StmtList main = ParseList(ListKind::kBlock);
    for (Stmt* s : main) stmts_.push_back(s);
    if (lx_.token() == kTokOnError) {
      lx_.GetToken();
      macro->flags |= kSymHasOnError;
      macro->on_error_var = ParseOnErrorVariable();
      macro->on_error = ParseList(ListKind::kBlock);
    }
    // The end statement is made before Expect consumes the end token, so its position is that
    // token's; it is the macro's end_stmt and the last statement of its body.
    Stmt* end = NewStmt(StmtKind::kEnd);
    lx_.Expect(kTokEnd);
    FinishStmt(end);
    stmts_.push_back(end);
    macro->end_stmt = end;
    macro->body = MakeList(stmts_, mark);
  }

  // class -> CLASS [ '(' base ')' ] name [ '(' params ')' ] block [ ONERROR … ] END
  void ParseClass() {
    Enter();
    lx_.GetToken();
    Symbol* base = nullptr;
    if (lx_.token() == kTokLParen) {
      lx_.GetToken();
      if (lx_.token() == kTokIdent) {
        // The base may be a class of the program or an extension class that describe_class
        // supplies.
        base = LookupClass();
        lx_.GetToken();
        // An extension class is a base only when it says it may be one.
        if (base != nullptr && base->kind == SymbolKind::kExtClass && !static_cast<ExtClassSymbol*>(base)->derivable)
          base = nullptr;
        if (base == nullptr) lx_.RaiseError(kErrBadBaseName);
      } else {
        lx_.RaiseError(kErrMissingBaseName);
      }
      lx_.Expect(kTokRParen);
    }
    std::string name;
    if (lx_.token() == kTokIdent) {
      name.assign(lx_.text());
      if (FindInCurrentScope() != nullptr) {
        lx_.RaiseError(kErrRedefinition);
        name = kRedefName;
      }
      lx_.GetToken();
    } else {
      lx_.RaiseError(kErrMissingClassName);
    }
    Scope& outer = scope();
    auto* cls = MakeSymbol<ClassSymbol>(SymbolKind::kClass, name);
    cls->base = base;
    outer.table->Insert(cls);
    module_->classes.push_back(cls);
    OpenScope(cls, &cls->table, cls, cls, /*outward=*/false);
    cls->level = scope().level;
    // Field and method numbering continue from the base: from a macro-class base its counts, from
    // an extension base its property and method counts, so this class's own members follow the
    // inherited ones.
    if (base != nullptr && base->kind == SymbolKind::kClass) {
      auto* b = static_cast<ClassSymbol*>(base);
      scope().next_field = b->field_count;
      scope().next_method = b->method_count;
    } else if (base != nullptr) {
      auto* b = static_cast<ExtClassSymbol*>(base);
      scope().next_field = b->property_count;
      scope().next_method = b->method_count;
    }
    // first_field is where this class's own fields begin in the numbering.
    cls->first_field = scope().next_field;
    DeclareThis(cls, cls);
    // The class gets an Init alias for itself and, with a base, one for the base; the base is also
    // put in as a `with` on this (params[0], declared just above), so unknown names reach base
    // members.
    DeclareInitAlias(cls, cls);
    if (base != nullptr) {
      DeclareInitAlias(cls, base);
      scope().withs.push_back({cls->params[0], base});
    }
    if (lx_.token() == kTokLParen) {
      lx_.GetToken();
      ParseParams(cls);
    }
    ParseBody(cls);
    // The counts are written only after the body, since methods and fields are numbered while it
    // is parsed.
    cls->field_count = scope().next_field;
    cls->method_count = scope().next_method;
    CloseScope();
    Leave();
  }

  void DeclareInitAlias(ClassSymbol* cls, Symbol* target) {
    // Example: a class Shape gets an alias InitShape.
    auto* alias = MakeSymbol<InitAliasSymbol>(SymbolKind::kInitAlias, "Init" + target->name);
    alias->target = target;
    cls->table.Insert(alias);
  }

  // var -> (VAR | CONST) name [ ':' type ] [ '=' expr ] { ',' … }
  void ParseVar(bool is_const, std::vector<Stmt*>* out) {
    lx_.GetToken();
    // Turns strict mode on for the rest of the enclosing scope; CloseScope restores the previous
    // setting.
    strict_ = true;
    for (;;) {
      if (lx_.token() != kTokIdent) {
        lx_.RaiseError(kErrMissingToken, TokenDisplayName(kTokIdent));
        return;
      }
      VarSymbol* v = nullptr;
      if (Symbol* existing = FindInCurrentScope()) {
        lx_.RaiseError(kErrRedefinition);
        // A redefined name is reported; when it names a variable, an initialiser still assigns to
        // it.
        if (existing->kind == SymbolKind::kGlobal || existing->kind == SymbolKind::kLocal ||
            existing->kind == SymbolKind::kField) {
          v = static_cast<VarSymbol*>(existing);
        }
      } else {
        v = DeclareVariable(lx_.text());
      }
      Stmt* s = NewStmt(StmtKind::kExpr);
      Expr* target = v != nullptr ? NewLeaf(v) : nullptr;
      lx_.GetToken();
      if (lx_.token() == kTokColon) {
        lx_.GetToken();
        ValueType t;
        Symbol* c;
        ParseTypeSpec(&t, &c);
        if (v != nullptr) ApplyType(v, t, c);
      }
      // Constants stay flagged kSymUninitialised until their value is assigned; a const without
      // '=' is reported.
      if (is_const && v != nullptr) v->flags |= kSymConstant | kSymUninitialised;
      if (lx_.token() == kTokAssign) {
        lx_.GetToken();
        Expr* value = ParseExpr();
        if (target != nullptr) {
          s->expr = NewBinary(kTokAssign, target, value);
          FinishStmt(s);
          out->push_back(s);
        }
      } else if (is_const) {
        lx_.RaiseError(kErrConstWithoutValue);
      }
      if (lx_.token() != kTokComma) return;
      lx_.GetToken();
    }
  }

  // array -> ARRAY name { ',' name }
  void ParseArray() {
    // Each array name takes a frame slot; a redefined name is reported and declares nothing.
    lx_.GetToken();
    for (;;) {
      if (lx_.token() != kTokIdent) {
        lx_.RaiseError(kErrMissingToken, TokenDisplayName(kTokIdent));
        return;
      }
      if (FindInCurrentScope() != nullptr) {
        lx_.RaiseError(kErrRedefinition);
      } else {
        DeclareSlotVariable<VarSymbol>(SymbolKind::kArray, lx_.text());
      }
      lx_.GetToken();
      if (lx_.token() != kTokComma) return;
      lx_.GetToken();
    }
  }

  // A name in the parentheses of a file declaration (identifier or string).
  bool ParseFileName(std::string* out) {
    if (lx_.token() != kTokIdent && lx_.token() != kTokString) return false;
    std::string_view t = lx_.token() == kTokString ? lx_.literal().text : lx_.text();
    // Example: a 100-character name keeps its first 79 characters.
    out->assign(t.substr(0, kMaxFileName));
    lx_.GetToken();
    return true;
  }

  // A key number after `key`/`sort`: an integer literal; above 999 means -1.
  bool ParseKeyNumber(int32_t* key) {
    if (lx_.token() != kTokNumber || lx_.literal().type != kLitInteger) {
      lx_.RaiseError(kErrBadKeyNumber);
      return false;
    }
    int32_t n = lx_.literal().integer;
    *key = n > 999 ? -1 : n;
    lx_.GetToken();
    return true;
  }

  // filedecl -> (FILE | RECORD) name '(' struct [ ',' second ] ')' { option }
  void ParseFileDecl(bool is_record) {
    // The lexer's file words are on from the declaration's name to the end of its options and
    // switched off again below.
    lx_.SetFileWords(true);
    lx_.GetToken();
    FileDecl decl;
    // The default mode is btr for `file` and mem for `record`; an option below may change it.
    decl.mode = is_record ? FileMode::kMem : FileMode::kBtr;
    std::string name;
    bool redefined = false;
    if (lx_.token() == kTokIdent) {
      name.assign(lx_.text());
      if (FindInCurrentScope() != nullptr) {
        lx_.RaiseError(kErrRedefinition);
        redefined = true;
      }
      lx_.GetToken();
    } else {
      lx_.RaiseError(kErrMissingFileVar);
    }
    bool missing_first = false;
    SourcePos missing_pos;
    if (lx_.Expect(kTokLParen)) {
      // A missing structure name is remembered and reported only after the options, because only a
      // btr file needs one.
      if (!ParseFileName(&decl.name)) {
        missing_first = true;
        missing_pos = lx_.prev_end();
      }
      if (lx_.token() == kTokComma) {
        lx_.GetToken();
        if (!ParseFileName(&decl.second)) lx_.RaiseError(kErrMissingStructName);
      }
      lx_.Expect(kTokRParen);
    }
    // Options come in any order and the last mode option wins; normal and write both make the file
    // writable.
    for (bool more = true; more;) {
      switch (lx_.token()) {
        case kTokBtr: decl.mode = FileMode::kBtr; lx_.GetToken(); break;
        case kTokMem: decl.mode = FileMode::kMem; lx_.GetToken(); break;
        case kTokDbf: decl.mode = FileMode::kDbf; lx_.GetToken(); break;
        case kTokTxt:
          decl.mode = FileMode::kTxt;
          lx_.GetToken();
          if (lx_.token() == kTokNumber && lx_.literal().type == kLitInteger) {
            decl.record_length = lx_.literal().integer;
            lx_.GetToken();
          }
          break;
        case kTokNormal:
        case kTokWrite: decl.writable = true; lx_.GetToken(); break;
        case kTokAppend: decl.append = true; lx_.GetToken(); break;
        case kTokKey:
        case kTokSort:
          decl.sort = lx_.token() == kTokSort;
          lx_.GetToken();
          decl.has_key = ParseKeyNumber(&decl.key);
          break;
        case kTokDialog: decl.dialog = true; lx_.GetToken(); break;
        case kTokBlob: decl.blob = true; lx_.GetToken(); break;
        default: more = false; break;
      }
    }
    lx_.SetFileWords(false);
    if (missing_first && decl.mode == FileMode::kBtr) lx_.RaiseErrorAt(kErrMissingStructName, missing_pos);
    // Btr files and non-dialog records get a .dbt extension when their name has no dot. Example:
    // (Clients) becomes Clients.dbt, while (a.b) stays as it is.
    bool dbt = decl.mode == FileMode::kBtr || (decl.mode == FileMode::kMem && !decl.dialog);
    if (dbt && !decl.name.empty() && decl.name.find('.') == std::string::npos) decl.name += ".dbt";
    // A redefined name is parsed through but declares nothing.
    if (redefined) return;
    SymbolKind kind = SymbolKind::kBtrFile;
    switch (decl.mode) {
      case FileMode::kBtr: kind = SymbolKind::kBtrFile; break;
      case FileMode::kMem: kind = SymbolKind::kRecord; break;
      case FileMode::kTxt: kind = SymbolKind::kTextFile; break;
      case FileMode::kDbf: kind = SymbolKind::kDbfFile; break;
    }
    FileSymbol* f = DeclareSlotVariable<FileSymbol>(kind, name);
    f->decl = std::move(decl);
  }

  // with -> WITH '(' variable ')' items END
  void ParseWith(ListKind kind, std::vector<Stmt*>* out) {
    Enter();
    lx_.GetToken();
    lx_.Expect(kTokLParen);
    VarSymbol* var = nullptr;
    if (lx_.token() == kTokIdent) {
      NameRef ref = Lookup(false);
      Symbol* s = ref.symbol;
      // Only a global, a local or a slot variable that is not a literal can be a `with` variable.
      if (s != nullptr && (s->kind == SymbolKind::kGlobal || s->kind == SymbolKind::kLocal ||
                           IsSlotKind(s->kind)) && !s->HasFlag(kSymLiteral)) {
        var = static_cast<VarSymbol*>(s);
      } else {
        lx_.RaiseError(kErrUndeclared);
      }
      lx_.GetToken();
    } else {
      lx_.RaiseError(kErrMissingMacroName);
    }
    lx_.Expect(kTokRParen);
    bool pushed = var != nullptr;
    // The entry stays on the current scope only while the body is parsed, so member names resolve
    // through the variable only inside it.
    if (pushed) scope().withs.push_back({var, var->declared_class});
    // At top level the body is parsed as a block; its statements go straight into the enclosing
    // list, with no node of their own.
    ListKind inner = kind == ListKind::kTop ? ListKind::kBlock : kind;
    StmtList items = ParseList(inner);
    for (Stmt* s : items) out->push_back(s);
    if (pushed) scope().withs.pop_back();
    lx_.Expect(kTokEnd);
    Leave();
  }

  // ---- statements ----

  // if -> IF '(' expr ')' stmts { ELIF '(' expr ')' stmts } [ ELSE stmts ] END
  Stmt* ParseIf() {
    Enter();
    // Each if, elif or else part becomes a kBranch statement, and the if statement's body is the
    // list of branches.
    Stmt* s = NewStmt(StmtKind::kIf);
    size_t mark = branches_.size();
    bool seen_else = false;
    for (;;) {
      Stmt* branch = NewStmt(StmtKind::kBranch);
      int tok = lx_.token();
      if (tok == kTokElse) {
        // A second else is reported but still parsed as another branch.
        if (seen_else) lx_.RaiseError(kErrUnexpectedElse);
        seen_else = true;
        lx_.GetToken();
      } else {
        // The first token (if or elif) is consumed unchecked; an else branch has no condition
        // expression.
        lx_.GetToken();
        lx_.Expect(kTokLParen);
        branch->expr = ParseExpr();
        lx_.Expect(kTokRParen);
      }
      branch->body = ParseList(ListKind::kStatements);
      FinishStmt(branch);
      branches_.push_back(branch);
      if (lx_.token() != kTokElif && lx_.token() != kTokElse) break;
    }
    s->body = MakeList(branches_, mark);
    lx_.Expect(kTokEnd);
    FinishStmt(s);
    Leave();
    return s;
  }

  // while -> WHILE '(' expr ')' stmts END
  Stmt* ParseWhile() {
    Enter();
    Stmt* s = NewStmt(StmtKind::kWhile);
    lx_.GetToken();
    lx_.Expect(kTokLParen);
    s->expr = ParseExpr();
    lx_.Expect(kTokRParen);
    s->body = ParseList(ListKind::kStatements);
    lx_.Expect(kTokEnd);
    FinishStmt(s);
    Leave();
    return s;
  }

  // return -> RETURN [ expr ]
  Stmt* ParseReturn() {
    Stmt* s = NewStmt(StmtKind::kReturn);
    lx_.GetToken();
    // A value follows only when the next token can start an expression.
    if (lx_.TokenIn(kExprStart)) s->expr = ParseExpr();
    FinishStmt(s);
    return s;
  }

  // template -> '[' text ']' [ '(' arg { ',' arg } ')' ]
  Stmt* ParseTemplate() {
    Stmt* s = NewStmt(StmtKind::kTemplate);
    auto* t = arena_->New<Template>();
    // Lines are read at the indentation of '[' and trailing spaces are cut.
    int indent = lx_.token_start().column;
    std::vector<TemplateLine> lines;
    std::string line;
    while (lx_.ReadTemplateLine(indent, &line)) {
      size_t len = line.find_last_not_of(' ');
      len = len == std::string::npos ? 0 : len + 1;
      TemplateLine tl;
      tl.text = arena_->CopyString(std::string_view(line.data(), len));
      tl.length = static_cast<uint32_t>(len);
      std::vector<TemplateField> fields;
      // Each run of '#' is one field, stored as its start and width. Example: "Sum: ####.##" gives
      // fields at 5 width 4 and at 10 width 2.
      for (size_t i = 0; i < len;) {
        if (line[i] != '#') {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < len && line[j] == '#') ++j;
        fields.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)});
        i = j;
      }
      tl.field_count = static_cast<uint32_t>(fields.size());
      tl.fields = arena_->NewArray<TemplateField>(fields.size());
      std::copy(fields.begin(), fields.end(), tl.fields);
      lines.push_back(tl);
    }
    t->line_count = static_cast<uint32_t>(lines.size());
    t->lines = arena_->NewArray<TemplateLine>(lines.size());
    std::copy(lines.begin(), lines.end(), t->lines);
    // Arguments, when given, fill the fields in the executor's order.
    if (lx_.token() == kTokLParen) {
      lx_.GetToken();
      size_t mark = args_.size();
      ParseArgs(kTokRParen);
      t->arg_count = static_cast<uint32_t>(args_.size() - mark);
      t->args = TakeArgs(mark);
      lx_.Expect(kTokRParen);
    }
    s->tmpl = t;
    FinishStmt(s);
    return s;
  }

  // ---- expressions ----

  // expr -> comparison [ '=' expr ]
  Expr* ParseExpr() {
    Enter();
    Expr* left = ParseComparison();
    if (lx_.token() == kTokAssign) {
      // Only a leaf that is not parenthesised and not a literal can take an assignment; otherwise
      // the error is reported and the right side dropped, so the left is answered.
      bool name_ref = left != nullptr && left->form == ExprForm::kLeaf && (left->flags & kExprParen) == 0 &&
                      left->symbol != nullptr && !left->symbol->HasFlag(kSymLiteral);
      if (!name_ref) lx_.RaiseError(kErrBadAssignTarget);
      lx_.GetToken();
      // The right side is a whole expression, so assignment groups to the right: a = b = 1 assigns
      // both.
      Expr* right = ParseExpr();
      Leave();
      return name_ref ? NewBinary(kTokAssign, left, right) : left;
    }
    Leave();
    return left;
  }

  // comparison -> additive [ ('==' | '!=' | '<' | '>' | '<=' | '>=') additive ]
  Expr* ParseComparison() {
    Expr* left = ParseAdditive();
    // Comparisons do not chain: only one operator is taken at this level.
    if (lx_.TokenIn(kCompareOps)) {
      int op = lx_.token();
      lx_.GetToken();
      Expr* right = ParseAdditive();
      left = NewBinary(op, left, right);
    }
    return left;
  }

  // additive -> [ '-' | '+' ] term { ('+' | '-' | OR) term }
  Expr* ParseAdditive() {
    Expr* left;
    // A leading sign applies to the whole first term: -a * b negates a * b. `or` binds like + and
    // `and` like *.
    if (lx_.token() == kTokMinus) {
      lx_.GetToken();
      left = Negate(ParseTerm());
    } else {
      if (lx_.token() == kTokPlus) lx_.GetToken();
      left = ParseTerm();
    }
    while (lx_.token() == kTokPlus || lx_.token() == kTokMinus || lx_.token() == kTokOr) {
      int op = lx_.token();
      lx_.GetToken();
      Expr* right = ParseTerm();
      left = NewBinary(op, left, right);
    }
    return left;
  }

  // A negated numeric literal becomes a negative literal; anything else a
  // unary minus node. The folded leaf keeps the depth of the minus node it
  // stands for, so that `x * (-3)` and `x * (-(3))` weigh the same when the
  // executor picks the deeper operand of a binary node to evaluate first.
  Expr* Negate(Expr* e) {
    if (e != nullptr && e->form == ExprForm::kLeaf && e->symbol != nullptr && e->symbol->HasFlag(kSymLiteral) &&
        (e->flags & kExprParen) == 0) {
      Value& v = static_cast<VarSymbol*>(e->symbol)->value;
      bool folded = true;
      switch (v.type) {
        // Integer negation goes through uint32 so that negating the lowest int32 wraps instead of
        // overflowing.
        case ValueType::Integer: v.i = static_cast<int32_t>(0u - static_cast<uint32_t>(v.i)); break;
        case ValueType::Double:
        case ValueType::Money: v.d = -v.d; break;
        case ValueType::DoubleL:
        case ValueType::MoneyL: StoreExtended(&v, -ExtendedOf(v)); break;
        default: folded = false; break;
      }
      if (folded) {
        // Adding 1 gives the folded leaf the depth a minus node over it would have had.
        e->depth += 1;
        return e;
      }
    }
    return NewUnary(kTokMinus, e);
  }

  // term -> primary { ('*' | '/' | AND) primary }
  Expr* ParseTerm() {
    Expr* left = ParsePrimary();
    while (lx_.token() == kTokStar || lx_.token() == kTokSlash || lx_.token() == kTokAnd) {
      int op = lx_.token();
      lx_.GetToken();
      Expr* right = ParsePrimary();
      left = NewBinary(op, left, right);
    }
    return left;
  }

  // primary -> literal | nameref | '(' expr ')' | NOT primary | '@' primary
  Expr* ParsePrimary() {
    switch (lx_.token()) {
      case kTokNumber:
      case kTokString: {
        Expr* e = LiteralLeaf();
        lx_.GetToken();
        return e;
      }
      case kTokIdent: return ParseNameRef();
      case kTokLParen: {
        lx_.GetToken();
        Expr* e = ParseExpr();
        lx_.Expect(kTokRParen);
        // kExprParen keeps a parenthesised expression from being an assignment target and from
        // literal folding in Negate.
        if (e != nullptr) e->flags |= kExprParen;
        return e;
      }
      case kTokNot: {
        Enter();
        lx_.GetToken();
        Expr* e = NewUnary(kTokNot, ParsePrimary());
        Leave();
        return e;
      }
      case kTokAt: {
        Enter();
        lx_.GetToken();
        Expr* e = ParsePrimary();
        Leave();
        // '@' takes only a macro or method name without selectors and answers a unary node;
        // otherwise the error is reported and the operand answered as it is.
        bool proc = e != nullptr && e->form == ExprForm::kLeaf && e->selector_count == 0 && e->symbol != nullptr &&
                    (e->symbol->kind == SymbolKind::kMacro || e->symbol->kind == SymbolKind::kMethod);
        if (!proc) {
          lx_.RaiseError(kErrNotProcName);
          return e;
        }
        return NewUnary(kTokAt, e);
      }
      default:
        // An expression that cannot start here is reported and answered as null; callers pass null
        // operands on.
        lx_.RaiseError(kErrBadExpression);
        return nullptr;
    }
  }

  Arg* TakeArgs(size_t mark) {
    size_t n = args_.size() - mark;
    Arg* out = arena_->NewArray<Arg>(n);
    std::copy(args_.begin() + static_cast<ptrdiff_t>(mark), args_.end(), out);
    args_.resize(mark);
    return out;
  }

  // fmt -> { ':' ( integer | letter-word ) }
  FormatSpec ParseFormat() {
    FormatSpec f;
    int numbers = 0;
    while (lx_.token() == kTokColon) {
      lx_.GetToken();
      if (lx_.token() == kTokNumber) {
        const Literal& l = lx_.literal();
        // The first number is the width and the second the precision; a third number, a
        // non-integer or a value of 1024 or more is reported. Example: x:10:2:r gives width 10,
        // precision 2, right aligned.
        if (l.type != kLitInteger || l.integer >= 1024 || numbers >= 2) {
          lx_.RaiseError(kErrBadFormat);
        } else if (numbers++ == 0) {
          f.width = l.integer;
        } else {
          f.precision = l.integer;
        }
        lx_.GetToken();
      } else if (IsNameToken(lx_)) {
        // Only the first letter of a format word counts, so a longer word with the same first
        // letter gives the same flags.
        char c = static_cast<char>(Cp866Lower(static_cast<uint8_t>(lx_.text()[0])));
        uint32_t flag = FormatLetterFlags(c);
        if (flag == 0) {
          lx_.RaiseError(kErrBadFormat);
        } else {
          f.flags |= flag;
        }
        lx_.GetToken();
      } else {
        lx_.RaiseError(kErrBadFormat);
        break;
      }
    }
    return f;
  }

  // Lowers only ASCII A to Z; every other byte comes back unchanged.
  static uint8_t Cp866Lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

  // args -> arg { ',' arg } up to the closing token (not consumed)
  void ParseArgs(int close) {
    // The closing token ends the list but is not consumed; an empty list adds no argument.
    if (lx_.token() == close) return;
    for (;;) {
      Arg a;
      a.expr = ParseExpr();
      a.format = ParseFormat();
      args_.push_back(a);
      if (lx_.token() != kTokComma) break;
      lx_.GetToken();
    }
  }

  // nameref -> ID { '.' name | '(' [ args ] ')' | '[' args ']' }
  Expr* ParseNameRef() {
    Enter();
    NameRef ref = Resolve();
    size_t mark = selectors_.size();
    // A name reached through a `with` or `this` becomes that variable with a first member selector
    // named as the token.
    Expr* leaf = NewLeaf(ref.with_var != nullptr ? ref.with_var : ref.symbol);
    if (ref.with_var != nullptr) {
      Selector sel;
      sel.kind = SelectorKind::kMember;
      sel.name = arena_->CopyString(lx_.text());
      sel.name_length = static_cast<uint32_t>(lx_.text().size());
      selectors_.push_back(sel);
    }
    // Index mode is on while selectors are read and put back afterwards, so each nested name
    // reference restores its caller's mode.
    bool saved_index = lx_.index_mode();
    lx_.SetIndexMode(true);
    lx_.GetToken();
    bool after_empty_call = false;
    bool last_was_call = false;
    for (;;) {
      int tok = lx_.token();
      if (tok == kTokDot) {
        lx_.GetToken();
        Selector sel;
        sel.kind = SelectorKind::kMember;
        if (IsNameToken(lx_)) {
          sel.name = arena_->CopyString(lx_.text());
          sel.name_length = static_cast<uint32_t>(lx_.text().size());
          lx_.GetToken();
        } else {
          lx_.RaiseError(kErrMissingToken, TokenDisplayName(kTokIdent));
          sel.name = arena_->CopyString("");
        }
        selectors_.push_back(sel);
        after_empty_call = last_was_call = false;
      } else if (tok == kTokLParen) {
        lx_.GetToken();
        size_t amark = args_.size();
        ParseArgs(kTokRParen);
        lx_.Expect(kTokRParen);
        size_t n = args_.size() - amark;
        // After an empty call, a further `(...)` is an index on its result. Example: f()(1) is a
        // call f() followed by an index [1].
        if (after_empty_call) {
          Selector sel;
          sel.kind = SelectorKind::kIndex;
          sel.arg_count = static_cast<uint32_t>(n);
          sel.args = TakeArgs(amark);
          selectors_.push_back(sel);
          after_empty_call = last_was_call = false;
        } else if (last_was_call && n > 0) {
          // `f(a)(b)` continues the numbering of the first list.
          Selector& prev = selectors_.back();
          std::vector<Arg> merged(prev.args, prev.args + prev.arg_count);
          merged.insert(merged.end(), args_.begin() + static_cast<ptrdiff_t>(amark), args_.end());
          args_.resize(amark);
          prev.args = arena_->NewArray<Arg>(merged.size());
          std::copy(merged.begin(), merged.end(), prev.args);
          prev.arg_count = static_cast<uint32_t>(merged.size());
        } else if (!last_was_call) {
          Selector sel;
          sel.kind = SelectorKind::kCall;
          sel.arg_count = static_cast<uint32_t>(n);
          sel.args = TakeArgs(amark);
          selectors_.push_back(sel);
          after_empty_call = n == 0;
          last_was_call = true;
        } else {
          // An empty list after a call with arguments adds nothing: f(1)() is f(1).
          args_.resize(amark);
        }
      } else if (tok == kTokLBracket) {
        lx_.GetToken();
        if (lx_.token() == kTokRBracket) lx_.RaiseError(kErrBadField);
        size_t amark = args_.size();
        ParseArgs(kTokRBracket);
        lx_.Expect(kTokRBracket);
        Selector sel;
        sel.kind = SelectorKind::kIndex;
        sel.arg_count = static_cast<uint32_t>(args_.size() - amark);
        sel.args = TakeArgs(amark);
        selectors_.push_back(sel);
        after_empty_call = last_was_call = false;
      } else {
        break;
      }
    }
    lx_.SetIndexMode(saved_index);
    // The selectors above mark belong to this leaf; nested argument expressions have already taken
    // theirs off.
    leaf->selector_count = static_cast<uint32_t>(selectors_.size() - mark);
    leaf->selectors = arena_->NewArray<Selector>(leaf->selector_count);
    leaf->plain = PlainKindOf(leaf->symbol, leaf->selector_count);
    std::copy(selectors_.begin() + static_cast<ptrdiff_t>(mark), selectors_.end(), leaf->selectors);
    leaf->select = SelectShapeOf(leaf->symbol, leaf->selectors, leaf->selector_count);
    // A macro with exactly one call selector is flagged kExprMacroCall.
    if (leaf->symbol && leaf->symbol->kind == SymbolKind::kMacro && leaf->selector_count == 1 &&
        leaf->selectors[0].kind == SelectorKind::kCall)
      leaf->flags |= kExprMacroCall;
    selectors_.resize(mark);
    Leave();
    return leaf;
  }

  Lexer& lx_;
  Program& program_;
  ModuleSymbol* module_;
  Arena* arena_;
  std::vector<std::unique_ptr<Symbol>>* owned_;
  const std::vector<ModuleSymbol*>& in_progress_;
  std::vector<Scope> scopes_;
  // Set by the first var or const in a scope; unknown names are then reported while still being
  // declared.
  bool strict_ = false;
  // Set only while an expression is compiled for a running macro: unknown names are reported and
  // declared nowhere.
  bool no_implicit_ = false;
  // Set after each top-level item, so the next ParseUnit step checks for its separator.
  bool after_item_ = false;
  // Current depth of Enter calls, checked against kMaxNesting.
  int nesting_ = 0;
  std::vector<Stmt*> top_items_;
  std::vector<Stmt*> stmts_;
  std::vector<Stmt*> branches_;
  std::vector<Selector> selectors_;
  std::vector<Arg> args_;
  std::vector<std::string> imports_;
  const CompileOptions* options_ = nullptr;
  std::unordered_map<std::string, ExtClassSymbol*> described_;  // by folded name; null: nothing describes it
};

// ---- compile driver ----

Compiler::Compiler(Program* program, CompileOptions options)
    : program_(program), options_(options), diag_(options.host, options.error_limit) {}

Compiler::~Compiler() = default;

namespace {

// Strips directories (either slash) and the last extension, but keeps a leading dot. Example:
// lib/util.vm gives util, a.b.c gives a.b, and .rc stays .rc.
std::string BaseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  return std::string(base);
}

}  // namespace

ModuleSymbol* Compiler::CompileText(std::string_view name, std::string_view text, std::string_view file_name) {
  diag_.Clear();
  failed_.clear();
  std::vector<std::unique_ptr<ModuleSymbol>> built;
  bool ok = false;
  try {
    ok = CompileModule(name, text, file_name.empty() ? name : file_name, &built);
  } catch (const CompileAbort&) {
    ok = false;
  }
  in_progress_.clear();
  visible_.clear();
  // Any error or abort marks every built module failed and keeps them in failed_ instead of
  // linking, so nothing of a failed compilation enters the program.
  if (!ok || diag_.count() != 0 || built.empty()) {
    for (auto& m : built) {
      m->failed = true;
      failed_.push_back(std::move(m));
    }
    // The main module is the last one built; keep it first for inspection.
    if (!failed_.empty()) std::rotate(failed_.begin(), failed_.end() - 1, failed_.end());
    return nullptr;
  }
  ModuleSymbol* main = nullptr;
  // Modules link in load order, imports first, and the last one linked, the main module, is
  // answered.
  for (auto& m : built) main = program_->Link(std::move(m));
  return main;
}

ModuleSymbol* Compiler::CompileFile(const std::string& path) {
  FileReader probe;
  if (!probe.Open(path)) {
    diag_.Clear();
    failed_.clear();
    diag_.SetModule(path);
    diag_.Report(kErrCannotOpenFile, -1, -1, -1, path);
    return nullptr;
  }
  std::string text;
  // The file is read whole, byte by byte; the module is named by the path's base name and keeps
  // the path as its file name.
  for (int c; (c = FileReader::Read(&probe)) >= 0;) text.push_back(static_cast<char>(c));
  return CompileText(BaseName(path), text, path);
}

// Compiles one module and, depth first, the modules it imports; appends them
// to built in load order (imports before the importer).
bool Compiler::CompileModule(std::string_view name, std::string_view text, std::string_view file_name,
                             std::vector<std::unique_ptr<ModuleSymbol>>* built) {
  std::string file(file_name);
  // A non-zero answer of the host to kHostCompileStart refuses the module before anything is made.
  if (options_.host.Call(kHostCompileStart, const_cast<char*>(file.c_str())) != 0) return false;
  std::unique_ptr<ModuleSymbol> module = program_->NewModule(name);
  module->file_name = file;
  // The module stays in in_progress_ while parsed, so its globals are visible to the modules it
  // imports and to itself.
  in_progress_.push_back(module.get());
  // The diagnostics module is switched to this file and restored on every exit, so errors in
  // imported modules are reported against their own file.
  std::string saved_module = diag_.module();
  diag_.SetModule(file);
  int errors_before = diag_.count();
  std::unique_ptr<Lexer> lexer = Lexer::Open(&diag_, options_.host);
  if (!lexer) {
    in_progress_.pop_back();
    diag_.SetModule(saved_module);
    return false;
  }
  MemoryReader reader(text);
  lexer->SetReader(&MemoryReader::Read, &reader);
  // SyncVisible runs before the parser starts and after each module is built, so the parser's
  // visible list stays current.
  SyncVisible(*built);
  Parser parser(*lexer, *program_, module.get(), &module->arena, &module->owned, visible_);
  parser.SetOptions(&options_);
  bool ok = true;
  try {
    lexer->Start();
    parser.BeginModule();
    // Each true answer of ParseUnit means an import: the listed modules are resolved, then the
    // host is told the module resumes; a failed import or a non-zero answer fails the module, but
    // parsing goes on.
    while (parser.ParseUnit()) {
      std::vector<std::string> names = parser.imports();
      for (const std::string& import_name : names) {
        if (!ResolveImport(import_name, lexer.get(), built)) ok = false;
      }
      diag_.SetModule(file);
      if (options_.host.Call(kHostCompileResume, const_cast<char*>(file.c_str())) != 0) ok = false;
    }
    parser.FinishModule();
  } catch (const CompileAbort&) {
    // On an abort the module is still appended as failed, so CompileText marks it with the rest,
    // and the abort goes on to the caller.
    module->failed = true;
    in_progress_.pop_back();
    built->push_back(std::move(module));
    SyncVisible(*built);
    diag_.SetModule(saved_module);
    throw;
  }
  in_progress_.pop_back();
  // The module fails when any error was reported while it or its imports were parsed.
  ok = ok && diag_.count() == errors_before;
  // kHostModuleBuilt is asked only for a module without errors; kHostCompileEnd is sent in either
  // case with 1 or 0.
  if (ok && options_.host.Call(kHostModuleBuilt, module.get()) != 0) ok = false;
  uint8_t result = ok ? 1 : 0;
  options_.host.Call(kHostCompileEnd, &result);
  if (!ok) module->failed = true;
  built->push_back(std::move(module));
  SyncVisible(*built);
  diag_.SetModule(saved_module);
  return ok;
}

void Compiler::SyncVisible(const std::vector<std::unique_ptr<ModuleSymbol>>& built) {
  // Finished modules come first in load order, then those in progress, outermost first.
  visible_.clear();
  for (const auto& m : built) visible_.push_back(m.get());
  for (ModuleSymbol* m : in_progress_) visible_.push_back(m);
}

// Makes an imported module available: already linked or being built, or
// compiled now from the text the import loader supplies.
bool Compiler::ResolveImport(const std::string& name, Lexer* importer,
                             std::vector<std::unique_ptr<ModuleSymbol>>* built) {
  // Order: linked modules, modules in progress, modules built in this compilation, the native
  // loader, and finally source text.
  if (program_->Find(name) != nullptr) return true;
  std::string key = FoldName(name);
  for (ModuleSymbol* m : in_progress_) {
    if (m->key == key) return true;
  }
  for (const auto& m : *built) {
    if (m->key == key) return true;
  }
  if (options_.load_native != nullptr) {
    int native = options_.load_native(name, options_.import_user);
    // A native answer of 1 counts only when a module under the import's base name is now linked;
    // otherwise, and on -1, kErrModuleCreation ends the whole compilation.
    if (native > 0 && program_->Find(BaseName(name)) != nullptr) return true;
    if (native != 0) {
      importer->RaiseError(kErrModuleCreation, name);
      throw CompileAbort{4};
    }
  }
  std::string file_name;
  std::string text;
  int loaded = options_.load_import != nullptr ? options_.load_import(name, &file_name, &text, options_.import_user) : 0;
  if (loaded <= 0) {
    // A negative answer of load_import is raised negated as the error number (-7 raises error 7);
    // 0 raises kErrCannotOpenFile. Either ends the whole compilation.
    importer->RaiseError(loaded < 0 ? -loaded : kErrCannotOpenFile, file_name.empty() ? name : file_name);
    throw CompileAbort{4};
  }
  return CompileModule(BaseName(name), text, file_name.empty() ? name : file_name, built);
}

CompiledExpr Compiler::CompileExpression(MacroSymbol* scope, std::string_view text, Diagnostics* diag) {
  CompiledExpr out;
  ModuleSymbol* module = nullptr;
  // The module is the last module symbol met on the parent chain; without one the result is
  // answered unchanged and nothing is compiled.
  for (Symbol* s = scope; s != nullptr; s = s->parent) {
    if (s->kind == SymbolKind::kModule) module = static_cast<ModuleSymbol*>(s);
  }
  if (module == nullptr) return out;
  diag->Clear();
  diag->SetModule(module->file_name);
  Lexer lexer(diag, options_.host);
  MemoryReader reader(text);
  lexer.SetReader(&MemoryReader::Read, &reader);
  // No module in progress is visible, and literals go to out.literals and nodes into out.arena, so
  // the expression's data live with the CompiledExpr.
  std::vector<ModuleSymbol*> none;
  Parser parser(lexer, *program_, module, out.arena.get(), &out.literals, none);
  parser.SetOptions(&options_);
  try {
    lexer.Start();
    parser.BeginMacroScopes(scope);
    out.root = parser.ParseWholeExpression();
  } catch (const CompileAbort&) {
    out.root = nullptr;
  }
  // Any reported error answers a null root, even when parsing produced a tree.
  if (diag->count() != 0) out.root = nullptr;
  return out;
}

}  // namespace vel::lang
