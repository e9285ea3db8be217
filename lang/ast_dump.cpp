// Debug form of the code model: one line per symbol and statement,
// expressions as prefix lists. Names and texts are shown in UTF-8.
#include <cstdio>
#include <string>
#include <vector>

// GCC 12 reports a false -Wrestrict overlap inside std::string's operator+
// when optimising ("x" + std::string temporaries); the code here is plain
// string building.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "base/codepage.h"
#include "lang/ast.h"
#include "lang/token.h"

namespace vel::lang {
namespace {

// Returns "<null>" for a missing symbol and "<anon>" for an empty name, so every reference prints
// as a visible token; otherwise the stored CP866 name is converted to UTF-8.
std::string Name(const Symbol* s) {
  if (s == nullptr) return "<null>";
  if (s->name.empty()) return "<anon>";
  return Cp866ToUtf8(s->name);
}

// Converts to UTF-8 before escaping. Only ASCII bytes are escaped, so multibyte UTF-8 sequences
// pass through unchanged. For example, a tab inside the text becomes the two characters backslash
// and t.
std::string Quote(std::string_view cp866) {
  std::string out = "\"";
  for (char c : Cp866ToUtf8(cp866)) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c; break;
    }
  }
  return out + "\"";
}

std::string Number(double x, const char* suffix) {
  char buf[64];
  // %.17g gives enough digits for the text to read back as the same double. For example, 0.1
  // prints as 0.10000000000000001d when the suffix is "d".
  std::snprintf(buf, sizeof buf, "%.17g%s", x, suffix);
  return buf;
}

std::string NumberL(long double x, const char* suffix) {
  char buf[80];
  // The long double counterpart of Number uses 20 significant digits and a larger buffer.
  std::snprintf(buf, sizeof buf, "%.20Lg%s", x, suffix);
  return buf;
}

// Kinds are told apart by suffix and prefix: Double 2.5 gives "2.5d", the long variants end in
// "L", Money 3 gives "$3", and strings are quoted and escaped. Any other type prints as its type
// name in angle brackets.
std::string ValueText(const Value& v) {
  switch (v.type) {
    case ValueType::Undefined: return "undefined";
    case ValueType::Integer: return std::to_string(v.i);
    case ValueType::Double: return Number(v.d, "d");
    case ValueType::DoubleL: return NumberL(ExtendedOf(v), "L");
    case ValueType::Money: return "$" + Number(v.d, "");
    case ValueType::MoneyL: return "$" + NumberL(ExtendedOf(v), "L");
    case ValueType::String: return Quote(StringView(v));
    case ValueType::Bool: return v.b ? "true" : "false";
    default: return std::string("<") + TypeName(v.type) + ">";
  }
}

// A declared class, when present, is shown instead of the value type.
std::string TypeText(ValueType t, const Symbol* cls) {
  if (cls != nullptr) return Name(cls);
  return TypeName(t);
}

std::string OpName(int op, ExprForm form) {
  // Unary minus is checked before the table so that it prints as "neg", distinct from binary "-".
  // Codes not in the table print as "op" followed by the number.
  if (form == ExprForm::kUnary && op == kTokMinus) return "neg";
  switch (op) {
    case kTokPlus: return "+";
    case kTokMinus: return "-";
    case kTokStar: return "*";
    case kTokSlash: return "/";
    case kTokAssign: return "=";
    case kTokEq: return "==";
    case kTokNe: return "!=";
    case kTokLt: return "<";
    case kTokGt: return ">";
    case kTokLe: return "<=";
    case kTokGe: return ">=";
    case kTokAnd: return "and";
    case kTokOr: return "or";
    case kTokNot: return "not";
    case kTokAt: return "@";
    default: return "op" + std::to_string(op);
  }
}

// The order of checks matters. A literal prints as its value rather than its name. Slot kinds
// print as name@slot plus ^hops only when hops is positive: x in slot 3 with hops 2 gives "x@3^2".
// Fields print as name#field and methods as name!method_slot.
std::string SymbolRef(const Symbol* s, int hops) {
  if (s == nullptr) return "<null>";
  std::string hop = hops > 0 ? "^" + std::to_string(hops) : "";
  if (s->HasFlag(kSymLiteral)) return ValueText(static_cast<const VarSymbol*>(s)->value);
  if (IsSlotKind(s->kind)) return Name(s) + "@" + std::to_string(static_cast<const VarSymbol*>(s)->slot) + hop;
  if (s->kind == SymbolKind::kField) return Name(s) + "#" + std::to_string(static_cast<const VarSymbol*>(s)->field);
  if (s->kind == SymbolKind::kMethod) {
    return Name(s) + "!" + std::to_string(static_cast<const MacroSymbol*>(s)->method_slot);
  }
  return Name(s);
}

// Each part set is written with a leading space, and the first space is then replaced by '{'.
// Width 10 and precision 2 give "{w10 p2}". A negative precision counts as unset, but 0 is
// printed. With nothing set the result is empty.
std::string FormatText(const FormatSpec& f) {
  std::string out;
  if (f.width != 0) out += " w" + std::to_string(f.width);
  if (f.precision >= 0) out += " p" + std::to_string(f.precision);
  if (f.flags != 0) out += " f" + std::to_string(f.flags);
  if (out.empty()) return out;
  out[0] = '{';
  return out + "}";
}

// Arguments are separated by ", ", and each expression is followed by its format text.
std::string ArgsText(const Arg* args, uint32_t n) {
  std::string out;
  for (uint32_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += DumpExpr(args[i].expr) + FormatText(args[i].format);
  }
  return out;
}

// The "?" after the switch covers values outside the listed enumerators.
const char* KindText(SymbolKind k) {
  switch (k) {
    case SymbolKind::kGlobal: return "var";
    case SymbolKind::kLocal: return "local";
    case SymbolKind::kModule: return "module";
    case SymbolKind::kMacro: return "macro";
    case SymbolKind::kBtrFile: return "btrfile";
    case SymbolKind::kRecord: return "record";
    case SymbolKind::kArray: return "array";
    case SymbolKind::kTextFile: return "txtfile";
    case SymbolKind::kDeclScratch: return "scratch";
    case SymbolKind::kClass: return "class";
    case SymbolKind::kExtClass: return "extclass";
    case SymbolKind::kMethod: return "method";
    case SymbolKind::kField: return "field";
    case SymbolKind::kInitAlias: return "init";
    case SymbolKind::kDbfFile: return "dbffile";
  }
  return "?";
}

// Collects the whole dump in out, one indented line per call of Line.
class Dumper {
 public:
  std::string out;

  // Each indent level is two spaces.
  void Line(int indent, const std::string& text) {
    out.append(static_cast<size_t>(indent) * 2, ' ');
    out += text;
    out += '\n';
  }

  // Builds "kind ref", then flags and the declared type. An initial value is shown only for
  // globals whose value is defined. For file symbols the declaration follows. kModes is indexed by
  // the numeric FileMode value, so the array order must match that enum. The record length appears
  // only in txt mode, and a key prints as "sort N" or "key N".
  std::string VarText(const VarSymbol* v) {
    std::string t = std::string(KindText(v->kind)) + " " + SymbolRef(v, 0);
    if (v->HasFlag(kSymConstant)) t += " const";
    if (v->HasFlag(kSymImplicit)) t += " implicit";
    if (v->HasFlag(kSymTyped)) t += " : " + TypeText(v->declared_type, v->declared_class);
    if (v->kind == SymbolKind::kGlobal && v->value.type != ValueType::Undefined) t += " = " + ValueText(v->value);
    if (const auto* f = dynamic_cast<const FileSymbol*>(v)) {
      const FileDecl& d = f->decl;
      static const char* kModes[] = {"btr", "mem", "txt", "dbf"};
      t += " (" + Quote(d.name);
      if (!d.second.empty()) t += ", " + Quote(d.second);
      t += ") ";
      t += kModes[static_cast<int>(d.mode)];
      if (d.mode == FileMode::kTxt) t += " len " + std::to_string(d.record_length);
      if (d.has_key) t += std::string(d.sort ? " sort " : " key ") + std::to_string(d.key);
      if (d.writable) t += " write";
      if (d.append) t += " append";
      if (d.dialog) t += " dialog";
      if (d.blob) t += " blob";
    }
    return t;
  }

  // Walks symbols in the order table.order() gives. Macros, methods and classes go through Macro,
  // which recurses into their own tables, so nested scopes print indented one level deeper.
  void Symbols(int indent, const SymbolTable& table) {
    for (const Symbol* s : table.order()) {
      switch (s->kind) {
        case SymbolKind::kMacro:
        case SymbolKind::kMethod:
        case SymbolKind::kClass: Macro(indent, static_cast<const MacroSymbol*>(s)); break;
        case SymbolKind::kInitAlias:
          Line(indent, "init " + Name(s) + " -> " + Name(static_cast<const InitAliasSymbol*>(s)->target));
          break;
        case SymbolKind::kExtClass: Line(indent, "extclass " + Name(s)); break;
        default: Line(indent, VarText(static_cast<const VarSymbol*>(s))); break;
      }
    }
  }

  // The class header prints first_field, then field_count (a count, not an end), and the base name
  // or "-". Parameters are listed before the other symbols. substr(6) drops six characters, the
  // length of a "local " prefix, so a parameter line reads "param name@slot".
  void Macro(int indent, const MacroSymbol* m) {
    std::string head = std::string(KindText(m->kind)) + " " + SymbolRef(m, 0) + " level " + std::to_string(m->level);
    if (m->kind == SymbolKind::kClass) {
      const auto* c = static_cast<const ClassSymbol*>(m);
      head += " base " + (c->base ? Name(c->base) : std::string("-")) + " fields " + std::to_string(c->first_field) +
              ".." + std::to_string(c->field_count) + " methods " + std::to_string(c->method_count);
    }
    if (m->return_type != ValueType::Undefined) head += " : " + TypeText(m->return_type, m->return_class);
    if (m->HasFlag(kSymOverride)) head += " override";
    if (m->HasFlag(kSymTakesThis)) head += " takes-this";
    if (m->native != nullptr) head += " native";
    Line(indent, head);
    for (const VarSymbol* p : m->params) Line(indent + 1, "param " + VarText(p).substr(6));
    Symbols(indent + 1, FilterParams(m));
    // A native macro has no body or handler to show, so output stops after its symbols.
    if (m->native != nullptr) return;
    Line(indent + 1, "body:");
    List(indent + 2, m->body);
    if (m->HasFlag(kSymHasOnError)) {
      Line(indent + 1, "onError " + (m->on_error_var ? SymbolRef(m->on_error_var, 0) : std::string("-")) + ":");
      List(indent + 2, m->on_error);
    }
  }

  // The table without the parameters, which are shown first.
  SymbolTable FilterParams(const MacroSymbol* m) {
    // For each symbol in the macro's table, the parameter list is scanned by pointer identity;
    // only non-parameters are copied into the new table.
    SymbolTable t;
    for (Symbol* s : m->table.order()) {
      bool is_param = false;
      for (const VarSymbol* p : m->params) is_param = is_param || p == s;
      if (!is_param) t.Insert(s);
    }
    return t;
  }

  void List(int indent, const StmtList& list) {
    for (const Stmt* s : list) Statement(indent, s);
  }

  void Statement(int indent, const Stmt* s) {
    // Every statement line starts with its source line, for example "L12 ".
    std::string at = "L" + std::to_string(s->line) + " ";
    switch (s->kind) {
      case StmtKind::kExpr: Line(indent, at + "expr " + DumpExpr(s->expr)); break;
      case StmtKind::kReturn: Line(indent, at + "return" + (s->expr ? " " + DumpExpr(s->expr) : "")); break;
      case StmtKind::kEnd: Line(indent, at + "end"); break;
      case StmtKind::kWhile:
        Line(indent, at + "while " + DumpExpr(s->expr));
        List(indent + 1, s->body);
        break;
      // The if line carries no condition; its conditions appear on the branch children, and a
      // branch without an expression is printed as "else".
      case StmtKind::kIf: Line(indent, at + "if"); List(indent + 1, s->body); break;
      case StmtKind::kBranch:
        Line(indent, at + (s->expr ? "branch " + DumpExpr(s->expr) : std::string("else")));
        List(indent + 1, s->body);
        break;
      case StmtKind::kTemplate: {
        Line(indent, at + "template");
        const Template* t = s->tmpl;
        // Each template line shows its text between bars, then column:length for each field in it.
        for (uint32_t i = 0; i < t->line_count; ++i) {
          const TemplateLine& l = t->lines[i];
          std::string text = "|";
          text += Cp866ToUtf8(std::string_view(l.text, l.length));
          text += '|';
          for (uint32_t j = 0; j < l.field_count; ++j) {
            text += ' ';
            text += std::to_string(l.fields[j].column);
            text += ':';
            text += std::to_string(l.fields[j].length);
          }
          Line(indent + 1, text);
        }
        // The args line is omitted when the template has no arguments.
        if (t->arg_count > 0) Line(indent + 1, "args " + ArgsText(t->args, t->arg_count));
        break;
      }
    }
  }
};

}  // namespace

namespace {

// A unary node, a leaf or none.
std::string DumpOperand(const Expr* e) {
  // A unary node prints as (op operand) and recurses through DumpExpr. A leaf prints its symbol
  // reference followed by its selectors in order, giving for example a.b(1)[2]. The paren flag
  // wraps the finished text.
  if (e == nullptr) return "<none>";
  if (e->form == ExprForm::kUnary) return "(" + OpName(e->op, e->form) + " " + DumpExpr(e->left) + ")";
  std::string out = SymbolRef(e->symbol, e->hops);
  for (uint32_t i = 0; i < e->selector_count; ++i) {
    const Selector& s = e->selectors[i];
    switch (s.kind) {
      case SelectorKind::kMember: out += "." + Cp866ToUtf8(std::string_view(s.name, s.name_length)); break;
      case SelectorKind::kCall: out += "(" + ArgsText(s.args, s.arg_count) + ")"; break;
      case SelectorKind::kIndex: out += "[" + ArgsText(s.args, s.arg_count) + "]"; break;
    }
  }
  if (e->flags & kExprParen) out = "(paren " + out + ")";
  return out;
}

}  // namespace

// Collects the binary nodes down the left side, opens one "(op " per node from the outermost in,
// writes the leftmost operand, then closes from the innermost out, appending each right operand.
// Example: (a+b)*c gives the spine [*, +] and the text "(* (+ a b) c)". Right operands still
// recurse.
std::string DumpExpr(const Expr* e) {
  // A left-associated chain `a + b + ... + z` hangs down the left operands:
  // it is written with one loop, not one nested call per operator.
  std::vector<const Expr*> spine;
  for (; e != nullptr && e->form == ExprForm::kBinary; e = e->left) spine.push_back(e);
  std::string out;
  for (const Expr* n : spine) {
    out += '(';
    out += OpName(n->op, n->form);
    out += ' ';
  }
  out += DumpOperand(e);
  for (size_t i = spine.size(); i-- > 0;) {
    out += ' ';
    out += DumpExpr(spine[i]->right);
    out += ')';
  }
  return out;
}

// The module dump shows its globals, then its locals, its body and its error handler, all indented
// one level under the module line.
std::string DumpModule(const ModuleSymbol& module) {
  Dumper d;
  d.Line(0, "module " + Name(&module));
  d.Symbols(1, module.globals);
  for (const VarSymbol* v : module.locals) {
    // A local that the globals table resolves to the same symbol was already printed with the
    // globals, so it is skipped here.
    if (module.globals.Find(v->key, v->hash) != v) d.Line(1, d.VarText(v));
  }
  d.Line(1, "body:");
  d.List(2, module.body);
  if (module.HasFlag(kSymHasOnError)) {
    // The handler header names its variable, or "-" when there is none.
    d.Line(1, "onError " + (module.on_error_var ? SymbolRef(module.on_error_var, 0) : std::string("-")) + ":");
    d.List(2, module.on_error);
  }
  return d.out;
}

}  // namespace vel::lang
