// The part of the standard library every run needs: output, `Exit`,
// arguments, string and number basics, input through the host (code 10),
// diagnostics and macro calls. Handlers never fail on their arguments: a
// missing or wrongly typed one counts as absent and the default applies.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "host/builtins.h"
#include "lang/exec.h"
#include "lang/interp.h"
#include "lang/value_format.h"
#include "lang/value_ops.h"

namespace vel {

namespace {

// Limits of the string builtins: a text they return is cut to kTextMax
// characters (the interpreter's text buffer less its NUL); a text they take
// may be as long as any String (kMaxStringLength), so every length and
// position they return fits an Integer.
constexpr size_t kTextMax = 1023;
static_assert(kMaxStringLength <= static_cast<size_t>(INT32_MAX));

// A length or position within a text as an Integer.
int32_t TextInt(size_t n) { return static_cast<int32_t>(std::min(n, kMaxStringLength)); }

Value* Arg(int n) {
  Value* v;
  GetParm(n, &v);
  return v;
}

bool IsText(const Value* v) { return v->type == ValueType::String; }
bool IsInt(const Value* v) { return v->type == ValueType::Integer; }

void ReturnText(std::string_view text) {
  if (text.size() > kTextMax) text = text.substr(0, kTextMax);
  Value v = MakeString(text);
  ReturnValueCopy(&v);
  ValueFree(&v);
}

void ReturnInt(int32_t x) { ReturnValue(ValueType::Integer, &x); }

void ReturnBool(bool x) {
  uint8_t b = x ? 1 : 0;
  ReturnValue(ValueType::Bool, &b);
}

// Text of all arguments printed as `print` prints them.
std::string PrintedArgs() {
  std::string out;
  TextBuffer* buf = InterpTextBuffer();
  int n = ParmCount();
  for (int i = 0; i < n; ++i) {
    int len = ValuePrint(Arg(i), ParmFormat(i), buf);
    size_t room = kTextMax - out.size();
    out.append(buf->text, std::min<size_t>(static_cast<size_t>(len), room));
    if (out.size() >= kTextMax) break;
  }
  return out;
}

// ---- Output --------------------------------------------------------------------

void BiPrint() {
  TextBuffer* buf = InterpTextBuffer();
  int n = ParmCount();
  for (int i = 0; i < n; ++i) {
    ValuePrint(Arg(i), ParmFormat(i), buf);
    OutputText(buf->text);
  }
}

void BiPrintln() {
  BiPrint();
  OutputText("\r\n");
  ++OutputLineCounter();
}

void BiString() { ReturnText(PrintedArgs()); }

void BiMessage() {
  std::string text = PrintedArgs();
  HostMessage(kMsgStatusText, text.data());
}

void BiMsgBox() {
  std::string text = PrintedArgs();
  HostMessage(kMsgMessageBox, text.data());
}

void BiCurrentLine() {
  int32_t line = OutputLineCounter();
  if (IsInt(Arg(0))) OutputLineCounter() = Arg(0)->i;
  ReturnInt(line);
}

void BiSetOutput() {
  Value* name = Arg(0);
  bool append = Arg(1)->type == ValueType::Bool && Arg(1)->b;
  std::string previous;
  std::string copy = IsText(name) ? std::string(StringView(*name)) : std::string();
  SwitchOutput(IsText(name) ? copy.c_str() : nullptr, append, &previous);
  ReturnText(previous);
}

void BiSetColumn() {
  if (IsInt(Arg(0))) SelectOutputColumn(Arg(0)->i);
}

void BiFlushColumn() { FlushOutputColumns(); }
void BiClearColumn() { ClearOutputColumns(); }

void BiExit() {
  Value* status = Arg(0);
  int run_status = 1;
  if (IsInt(status) && (status->i == 0 || status->i == 1)) run_status = status->i + 1;
  SetExitCode(run_status);
  Value* text = Arg(1);
  if (IsText(text)) HostMessage(kMsgText, const_cast<char*>(StringText(*text)));
  StopModule();
}

void BiRunError() {
  Value* text = Arg(0);
  if (IsText(text)) RaiseError(kErrRuntime, StringText(*text));
  else RaiseError(kErrReraise);
}

void BiCmdArgs() {
  const char* text = nullptr;
  int answer = HostMessage(kMsgCmdArgs, &text);
  ReturnText(answer != 0 && text ? text : "");
}

// ---- Strings ---------------------------------------------------------------------

void BiStrlen() {
  Value* v = Arg(0);
  ReturnInt(IsText(v) ? TextInt(StringLength(*v)) : 0);
}

void BiIndex() {
  Value* text = Arg(0);
  Value* part = Arg(1);
  int32_t pos = 0;
  if (IsText(text) && IsText(part)) {
    size_t at = StringView(*text).find(StringView(*part));
    if (at != std::string_view::npos) pos = TextInt(at + 1);
  }
  ReturnInt(pos);
}

void BiStrbrk() {
  Value* text = Arg(0);
  Value* chars = Arg(1);
  int32_t pos = 0;
  if (IsText(text) && IsText(chars)) {
    size_t at = StringView(*text).find_first_of(StringView(*chars));
    if (at != std::string_view::npos) pos = TextInt(at + 1);
  }
  ReturnInt(pos);
}

void BiSubstr() {
  Value* text = Arg(0);
  Value* start = Arg(1);
  Value* length = Arg(2);
  if (!IsText(text) || !IsInt(start)) return ReturnText("");
  std::string_view s = StringView(*text);
  if (start->i < 1 || static_cast<size_t>(start->i) > s.size()) return ReturnText("");
  std::string_view rest = s.substr(static_cast<size_t>(start->i) - 1);
  if (length->type == ValueType::Undefined) return ReturnText(rest);
  if (!IsInt(length) || length->i < 0 || length->i > 1022) return ReturnText("");
  ReturnText(rest.substr(0, static_cast<size_t>(length->i)));
}

void BiTrim() {
  Value* text = Arg(0);
  if (!IsText(text)) return ReturnText("");
  std::string_view s = StringView(*text);
  if (s.size() > kTextMax) s = s.substr(0, kTextMax);
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return ReturnText("");
  size_t b = s.find_last_not_of(" \t\r\n");
  ReturnText(s.substr(a, b - a + 1));
}

void ChangeCase(bool upper) {
  Value* text = Arg(0);
  if (!IsText(text)) return ReturnText("");
  std::string s(StringView(*text).substr(0, kTextMax));
  size_t n = s.size();
  if (IsInt(Arg(1)) && Arg(1)->i > 0) n = std::min(n, static_cast<size_t>(Arg(1)->i));
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == 0xF0 || c == 0xF1) continue;  // Ё and ё stay as they are
    s[i] = static_cast<char>(upper ? Cp866ToUpper(c) : Cp866ToLower(c));
  }
  ReturnText(s);
}

void BiStrupr() { ChangeCase(true); }
void BiStrlwr() { ChangeCase(false); }

void BiMkstr() {
  Value* ch = Arg(0);
  Value* count = Arg(1);
  if (!IsInt(count)) return ReturnText("");
  char c = ' ';
  if (IsInt(ch)) c = static_cast<char>(ch->i & 0xFF);
  else if (IsText(ch) && StringLength(*ch) > 0) c = StringText(*ch)[0];
  int n = std::clamp(count->i, 0, static_cast<int>(kTextMax));
  ReturnText(std::string(static_cast<size_t>(n), c));
}

void BiStrSubst() {
  Value* text = Arg(0);
  Value* find = Arg(1);
  Value* repl = Arg(2);
  if (!IsText(text) || !IsText(find) || !IsText(repl)) return ReturnText("");
  std::string_view s = StringView(*text);
  std::string_view f = StringView(*find);
  std::string_view r = StringView(*repl);
  if (f.empty()) return ReturnText(s);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(f, pos);
    std::string_view piece = s.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    if (out.size() + piece.size() > kTextMax) break;
    out.append(piece);
    if (at == std::string_view::npos) break;
    if (out.size() + r.size() > kTextMax) break;
    out.append(r);
    pos = at + f.size();
  }
  ReturnText(out);
}

void BiCodeFor() {
  Value* text = Arg(0);
  ReturnInt(IsText(text) && StringLength(*text) > 0 ? static_cast<uint8_t>(StringText(*text)[0]) : 0);
}

void BiStrFor() {
  Value* code = Arg(0);
  if (!IsInt(code)) return ReturnText("");
  ReturnText(std::string(1, static_cast<char>(code->i & 0xFF)));
}

void BiGetenv() {
  Value* name = Arg(0);
  if (!IsText(name)) return ReturnText("");
  const char* v = std::getenv(StringText(*name));
  if (!v) {
    std::string upper(StringView(*name));
    for (char& c : upper) c = static_cast<char>(Cp866ToUpper(static_cast<uint8_t>(c)));
    v = std::getenv(upper.c_str());
  }
  ReturnText(v ? v : "");
}

// ---- Numbers ----------------------------------------------------------------------

void ConvertArg(ValueType type) {
  Value v;
  ValueCopy(Arg(0), &v);
  if (!ConvertValue(&v, type)) {
    ValueFree(&v);
    ValueInit(&v, type);
  }
  ReturnValueCopy(&v);
  ValueFree(&v);
}

void BiInt() { ConvertArg(ValueType::Integer); }
void BiDouble() { ConvertArg(ValueType::Double); }
void BiDoubleL() { ConvertArg(ValueType::DoubleL); }
void BiMoneyL() { ConvertArg(ValueType::MoneyL); }

void BiMoney() {
  ValueType t = Arg(0)->type;
  if (t == ValueType::MoneyL || t == ValueType::DoubleL) ConvertArg(ValueType::MoneyL);
  else ConvertArg(ValueType::Money);
}

void BiValtype() { ReturnInt(static_cast<int32_t>(Arg(0)->type)); }

void BiFloor() {
  Value* v = Arg(0);
  Value r;
  switch (v->type) {
    case ValueType::Double:
      r = MakeDouble(std::floor(v->d));
      break;
    case ValueType::Money:
      r = MakeMoney(std::floor(v->d / 100.0) * 100.0);
      break;
    case ValueType::DoubleL:
      r = MakeDoubleL(floorl(ExtendedOf(*v)));
      break;
    case ValueType::MoneyL:
      r = MakeMoneyL(floorl(ExtendedOf(*v) / 100.0L) * 100.0L);
      break;
    default:
      r = MakeDouble(0);
  }
  ReturnValueCopy(&r);
}

void BiAbs() {
  Value* v = Arg(0);
  switch (v->type) {
    case ValueType::Integer: {
      Value r = MakeInteger(v->i < 0 ? -v->i : v->i);
      return ReturnValueCopy(&r);
    }
    case ValueType::Money:
    case ValueType::Double: {
      Value r = *v;
      r.d = std::fabs(r.d);
      return ReturnValueCopy(&r);
    }
    case ValueType::MoneyL:
    case ValueType::DoubleL: {
      Value r = *v;
      StoreExtended(&r, fabsl(ExtendedOf(*v)));
      return ReturnValueCopy(&r);
    }
    default:
      return;
  }
}

void MinMax(bool want_max) {
  ScopedValue a(*Arg(0)), b(*Arg(1));
  bool ok = true;
  if (a.value.type != b.value.type) {
    if (a.value.type < b.value.type) ok = ConvertValue(&a.value, b.value.type);
    else ok = ConvertValue(&b.value, a.value.type);
  }
  if (!ok) return;
  ScopedValue l(a.value), r(b.value);
  ApplyBinary(kOpLt, &l.value, &r.value);
  bool less = l.value.type == ValueType::Bool && l.value.b != 0;
  if (want_max) ReturnValueCopy(less ? &b.value : &a.value);
  else ReturnValueCopy(less ? &a.value : &b.value);
}

void BiMin() { MinMax(false); }
void BiMax() { MinMax(true); }

void BiRound() {
  Value* v = Arg(0);
  Value* d = Arg(1);
  if (v->type == ValueType::DoubleL && IsInt(d)) {
    long double p = powl(10.0L, d->i);
    Value r = MakeDoubleL(floorl(ExtendedOf(*v) * p + 0.5L) / p);
    return ReturnValueCopy(&r);
  }
  Value x, n;
  ValueCopy(v, &x);
  ValueCopy(d, &n);
  if (ConvertValue(&x, ValueType::Double) && ConvertValue(&n, ValueType::Integer)) {
    double p = std::pow(10.0, n.i);
    Value r = MakeDouble(std::floor(x.d * p + 0.5) / p);
    ReturnValueCopy(&r);
  }
  ValueFree(&x);
  ValueFree(&n);
}

void BiSetDefPrec() {
  ReturnInt(DefaultPrecision());
  if (IsInt(Arg(0))) SetDefaultPrecision(Arg(0)->i);
}

void BiVersion() { ReturnInt(876); }
void BiMemSize() { ReturnInt(0); }

// ---- Input through the host --------------------------------------------------------

// Sends code 10 for the variable in argument 0 and stores the entered value.
void AskHost(ValueType type) {
  Value* var = Arg(0);
  InputRecord rec;
  rec.type = static_cast<uint8_t>(type);
  Value* prompt = Arg(1);
  rec.prompt = IsText(prompt) ? StringText(*prompt) : "";
  if (IsInt(Arg(2))) rec.width = Arg(2)->i;
  if (Arg(3)->type == ValueType::Bool && Arg(3)->b) rec.extra = -1;
  char text[kTextMax + 1] = {};
  Value raw;  // the value buffer of the other types
  if (var->type == type) raw = *var;
  else ValueInit(&raw, type);
  if (type == ValueType::String) {
    if (IsText(var)) std::strncpy(text, StringText(*var), kTextMax);
    rec.buffer = text;
    rec.length = static_cast<int32_t>(kTextMax);
  } else {
    rec.buffer = &raw;
    rec.length = static_cast<int32_t>(sizeof(Value));
  }
  if (HostMessage(kMsgInput, &rec) != 0) return ReturnBool(false);
  Value result;
  if (type == ValueType::String) {
    result = MakeString(text);
  } else {
    result = raw;
    if (result.type != type || IsOwningType(result.type)) ValueInit(&result, type);
  }
  bool stored = SetParmValue(0, &result);
  ValueFree(&result);
  ReturnBool(stored);
}

void BiGetInt() { AskHost(ValueType::Integer); }
void BiGetDouble() { AskHost(Arg(0)->type == ValueType::DoubleL ? ValueType::DoubleL : ValueType::Double); }
void BiGetMoney() { AskHost(Arg(0)->type == ValueType::MoneyL ? ValueType::MoneyL : ValueType::Money); }
void BiGetString() { AskHost(ValueType::String); }
void BiGetDate() { AskHost(ValueType::Date); }
void BiGetTrue() { AskHost(ValueType::Bool); }

// ---- Diagnostics and calls ----------------------------------------------------------

void BiPrintProps() { PrintProps(Arg(0)); }
void BiPrintLocs() { PrintLocs(); }
void BiPrintGlobs() { PrintGlobs(); }
void BiPrintStack() { PrintStack(); }

void BiExecExp() {
  Value* text = Arg(0);
  if (!IsText(text)) return;
  std::string copy(StringView(*text));
  Value result;
  ExecExp(copy.c_str(), &result);
  ReturnValueCopy(&result);
  ValueFree(&result);
}

void BiExecMacro() {
  ScopedValue proc(*Arg(0));
  ReturnBool(CallProcedure(&proc.value));
}

void BiExecMacro2() {
  ScopedValue proc(*Arg(0));
  CallProcedure(&proc.value);
}

void BiExecMacroFile() {
  Value* file = Arg(0);
  if (!IsText(file)) return;
  std::string name(StringView(*file));
  std::string proc = IsText(Arg(1)) ? std::string(StringView(*Arg(1))) : std::string();
  RunMacroFile(name.c_str(), proc.c_str());
}

void BiIsEqClass() {
  Value* name = Arg(0);
  ReturnBool(IsText(name) && IsEqClass(StringText(*name), Arg(1)));
}

void BiUserNumber() { ReturnInt(HostMessage(kMsgUserNumber, nullptr)); }
void BiIsStandAlone() { ReturnBool(HostMessage(kMsgStandAlone, nullptr) == 0); }
void BiIsGUI() { ReturnBool(HostMessage(kMsgIsGui, nullptr) != 0); }

void RegisterBasics() {
  AddBuiltin(ValueType::Undefined, "print", BiPrint);
  AddBuiltin(ValueType::Undefined, "println", BiPrintln);
  AddBuiltin(ValueType::Integer, "valtype", BiValtype);
  AddBuiltin(ValueType::Integer, "strlen", BiStrlen);
  AddBuiltin(ValueType::Integer, "index", BiIndex);
  AddBuiltin(ValueType::Integer, "strbrk", BiStrbrk);
  AddBuiltin(ValueType::String, "substr", BiSubstr);
  AddBuiltin(ValueType::String, "trim", BiTrim);
  AddBuiltin(ValueType::String, "strupr", BiStrupr);
  AddBuiltin(ValueType::String, "strlwr", BiStrlwr);
  AddBuiltin(ValueType::Money, "money", BiMoney);
  AddBuiltin(ValueType::MoneyL, "moneyL", BiMoneyL);
  AddBuiltin(ValueType::Double, "double", BiDouble);
  AddBuiltin(ValueType::DoubleL, "doubleL", BiDoubleL);
  AddBuiltin(ValueType::Integer, "int", BiInt);
  AddBuiltin(ValueType::String, "mkstr", BiMkstr);
  AddBuiltin(ValueType::String, "string", BiString);
  AddBuiltin(ValueType::Undefined, "floor", BiFloor);
  AddBuiltin(ValueType::Undefined, "runerror", BiRunError);
  AddBuiltin(ValueType::Bool, "getint", BiGetInt);
  AddBuiltin(ValueType::Bool, "getdouble", BiGetDouble);
  AddBuiltin(ValueType::Bool, "getmoney", BiGetMoney);
  AddBuiltin(ValueType::Bool, "getstring", BiGetString);
  AddBuiltin(ValueType::Bool, "getdate", BiGetDate);
  AddBuiltin(ValueType::Bool, "gettrue", BiGetTrue);
  AddBuiltin(ValueType::Bool, "execmacro", BiExecMacro);
  AddBuiltin(ValueType::Undefined, "execmacro2", BiExecMacro2);
  AddBuiltin(ValueType::String, "getenv", BiGetenv);
  AddBuiltin(ValueType::Undefined, "Message", BiMessage);
  AddBuiltin(ValueType::Undefined, "MsgBox", BiMsgBox);
  AddBuiltin(ValueType::Integer, "CurrentLine", BiCurrentLine);
  AddBuiltin(ValueType::String, "SetOutput", BiSetOutput);
  AddBuiltin(ValueType::Undefined, "SetColumn", BiSetColumn);
  AddBuiltin(ValueType::Undefined, "FlushColumn", BiFlushColumn);
  AddBuiltin(ValueType::Undefined, "ClearColumn", BiClearColumn);
  AddBuiltin(ValueType::Undefined, "Exit", BiExit);
  AddBuiltin(ValueType::String, "CmdArgs", BiCmdArgs);
  AddBuiltin(ValueType::String, "StrSubst", BiStrSubst);
  AddBuiltin(ValueType::Integer, "CodeFor", BiCodeFor);
  AddBuiltin(ValueType::String, "StrFor", BiStrFor);
  AddBuiltin(ValueType::Undefined, "Round", BiRound);
  AddBuiltin(ValueType::Undefined, "Abs", BiAbs);
  AddBuiltin(ValueType::Undefined, "Min", BiMin);
  AddBuiltin(ValueType::Undefined, "Max", BiMax);
  AddBuiltin(ValueType::Integer, "SetDefPrec", BiSetDefPrec);
  AddBuiltin(ValueType::Integer, "Version", BiVersion);
  AddBuiltin(ValueType::Integer, "MemSize", BiMemSize);
  AddBuiltin(ValueType::Integer, "UserNumber", BiUserNumber);
  AddBuiltin(ValueType::Bool, "IsStandAlone", BiIsStandAlone);
  AddBuiltin(ValueType::Bool, "IsGUI", BiIsGUI);
  AddBuiltin(ValueType::Undefined, "ExecMacroFile", BiExecMacroFile);
  AddBuiltin(ValueType::Bool, "IsEqClass", BiIsEqClass);
  AddBuiltin(ValueType::Undefined, "PrintProps", BiPrintProps);
  AddBuiltin(ValueType::Undefined, "PrintLocs", BiPrintLocs);
  AddBuiltin(ValueType::Undefined, "PrintGlobs", BiPrintGlobs);
  AddBuiltin(ValueType::Undefined, "PrintStack", BiPrintStack);
  AddBuiltin(ValueType::Undefined, "ExecExp", BiExecExp);

  AddConstant("true", MakeBool(true));
  AddConstant("false", MakeBool(false));
  AddConstant("null", Value{});
  static const struct {
    const char* name;
    int code;
  } kTypes[] = {{"V_UNDEF", 0},    {"V_INTEGER", 1}, {"V_MONEY", 2},  {"V_DOUBLE", 3},   {"V_MONEYL", 4},
                {"V_DOUBLEL", 5},  {"V_STRING", 6},  {"V_BOOL", 7},   {"V_DATE", 9},     {"V_TIME", 10},
                {"V_FILE", 11},    {"V_STRUC", 13},  {"V_ARRAY", 15}, {"V_TXTFILE", 17}, {"V_GENOBJ", 19},
                {"V_DBFFILE", 21}};
  for (const auto& t : kTypes) AddConstant(t.name, MakeInteger(t.code));
}

}  // namespace

void RegisterStandardLibrary() { InterpAddLibrary(RegisterBasics); }

}  // namespace vel
