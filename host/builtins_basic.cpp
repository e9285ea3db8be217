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
#include "host/builtins_internal.h"
#include "lang/exec.h"
#include "lang/interp.h"
#include "lang/value_format.h"
#include "lang/value_ops.h"

namespace vel::builtins {

// Text of all arguments printed as `print` prints them.
std::string PrintedArgs(Call& c) {
  std::string out;
  TextBuffer* buf = InterpTextBuffer(c.interp);
  int n = ParmCount(c);
  for (int i = 0; i < n; ++i) {
    int len = ValuePrint(Arg(c, i), ParmFormat(c, i), buf);
    size_t room = kTextMax - out.size();
    out.append(buf->text, std::min<size_t>(static_cast<size_t>(len), room));
    if (out.size() >= kTextMax) break;
  }
  return out;
}

// ---- Output --------------------------------------------------------------------

void BiPrint(Call& c) {
  TextBuffer* buf = InterpTextBuffer(c.interp);
  int n = ParmCount(c);
  for (int i = 0; i < n; ++i) {
    ValuePrint(Arg(c, i), ParmFormat(c, i), buf);
    OutputText(c.interp, buf->text);
  }
}

void BiPrintln(Call& c) {
  BiPrint(c);
  OutputText(c.interp, "\r\n");
  ++OutputLineCounter(c.interp);
}

void BiString(Call& c) { ReturnText(c, PrintedArgs(c)); }

void BiMessage(Call& c) {
  std::string text = PrintedArgs(c);
  HostMessage(c.interp, kMsgStatusText, text.data());
}

void BiMsgBox(Call& c) {
  std::string text = PrintedArgs(c);
  HostMessage(c.interp, kMsgMessageBox, text.data());
}

void BiCurrentLine(Call& c) {
  int32_t line = OutputLineCounter(c.interp);
  if (IsInt(Arg(c, 0))) OutputLineCounter(c.interp) = Arg(c, 0)->i;
  ReturnInt(c, line);
}

void BiSetOutput(Call& c) {
  Value* name = Arg(c, 0);
  bool append = Arg(c, 1)->type == ValueType::Bool && Arg(c, 1)->b;
  std::string previous;
  std::string copy = IsText(name) ? std::string(StringView(*name)) : std::string();
  SwitchOutput(c.interp, IsText(name) ? copy.c_str() : nullptr, append, &previous);
  ReturnText(c, previous);
}

void BiSetColumn(Call& c) {
  if (IsInt(Arg(c, 0))) SelectOutputColumn(c.interp, Arg(c, 0)->i);
}

void BiFlushColumn(Call& c) { FlushOutputColumns(c.interp); }
void BiClearColumn(Call& c) { ClearOutputColumns(c.interp); }

void BiExit(Call& c) {
  Value* status = Arg(c, 0);
  int run_status = 1;
  if (IsInt(status) && (status->i == 0 || status->i == 1)) run_status = status->i + 1;
  SetExitCode(c.interp, run_status);
  Value* text = Arg(c, 1);
  if (IsText(text)) HostMessage(c.interp, kMsgText, const_cast<char*>(StringText(*text)));
  StopModule(c.interp);
}

void BiRunError(Call& c) {
  Value* text = Arg(c, 0);
  if (IsText(text)) RaiseError(c, kErrRuntime, StringText(*text));
  else RaiseError(c, kErrReraise);
}

void BiCmdArgs(Call& c) {
  const char* text = nullptr;
  int answer = HostMessage(c.interp, kMsgCmdArgs, &text);
  ReturnText(c, answer != 0 && text ? text : "");
}

// ---- Strings ---------------------------------------------------------------------

void BiStrlen(Call& c) {
  Value* v = Arg(c, 0);
  ReturnInt(c, IsText(v) ? TextInt(StringLength(*v)) : 0);
}

void BiIndex(Call& c) {
  Value* text = Arg(c, 0);
  Value* part = Arg(c, 1);
  int32_t pos = 0;
  if (IsText(text) && IsText(part)) {
    size_t at = StringView(*text).find(StringView(*part));
    if (at != std::string_view::npos) pos = TextInt(at + 1);
  }
  ReturnInt(c, pos);
}

void BiStrbrk(Call& c) {
  Value* text = Arg(c, 0);
  Value* chars = Arg(c, 1);
  int32_t pos = 0;
  if (IsText(text) && IsText(chars)) {
    size_t at = StringView(*text).find_first_of(StringView(*chars));
    if (at != std::string_view::npos) pos = TextInt(at + 1);
  }
  ReturnInt(c, pos);
}

void BiSubstr(Call& c) {
  Value* text = Arg(c, 0);
  Value* start = Arg(c, 1);
  Value* length = Arg(c, 2);
  if (!IsText(text) || !IsInt(start)) return ReturnText(c, "");
  std::string_view s = StringView(*text);
  if (start->i < 1 || static_cast<size_t>(start->i) > s.size()) return ReturnText(c, "");
  std::string_view rest = s.substr(static_cast<size_t>(start->i) - 1);
  if (length->type == ValueType::Undefined) return ReturnText(c, rest);
  if (!IsInt(length) || length->i < 0 || length->i > 1022) return ReturnText(c, "");
  ReturnText(c, rest.substr(0, static_cast<size_t>(length->i)));
}

void BiTrim(Call& c) {
  Value* text = Arg(c, 0);
  if (!IsText(text)) return ReturnText(c, "");
  std::string_view s = StringView(*text);
  if (s.size() > kTextMax) s = s.substr(0, kTextMax);
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return ReturnText(c, "");
  size_t b = s.find_last_not_of(" \t\r\n");
  ReturnText(c, s.substr(a, b - a + 1));
}

static void ChangeCase(Call& c, bool upper) {
  Value* text = Arg(c, 0);
  if (!IsText(text)) return ReturnText(c, "");
  std::string s(StringView(*text).substr(0, kTextMax));
  size_t n = s.size();
  if (IsInt(Arg(c, 1)) && Arg(c, 1)->i > 0) n = std::min(n, static_cast<size_t>(Arg(c, 1)->i));
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == 0xF0 || c == 0xF1) continue;  // Ё and ё stay as they are
    s[i] = static_cast<char>(upper ? Cp866ToUpper(c) : Cp866ToLower(c));
  }
  ReturnText(c, s);
}

void BiStrupr(Call& c) { ChangeCase(c, true); }
void BiStrlwr(Call& c) { ChangeCase(c, false); }

void BiMkstr(Call& c) {
  Value* ch = Arg(c, 0);
  Value* count = Arg(c, 1);
  if (!IsInt(count)) return ReturnText(c, "");
  char fill = ' ';
  if (IsInt(ch)) fill = static_cast<char>(ch->i & 0xFF);
  else if (IsText(ch) && StringLength(*ch) > 0) fill = StringText(*ch)[0];
  int n = std::clamp(count->i, 0, static_cast<int>(kTextMax));
  ReturnText(c, std::string(static_cast<size_t>(n), fill));
}

void BiStrSubst(Call& c) {
  Value* text = Arg(c, 0);
  Value* find = Arg(c, 1);
  Value* repl = Arg(c, 2);
  if (!IsText(text) || !IsText(find) || !IsText(repl)) return ReturnText(c, "");
  std::string_view s = StringView(*text);
  std::string_view f = StringView(*find);
  std::string_view r = StringView(*repl);
  if (f.empty()) return ReturnText(c, s);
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
  ReturnText(c, out);
}

void BiCodeFor(Call& c) {
  Value* text = Arg(c, 0);
  ReturnInt(c, IsText(text) && StringLength(*text) > 0 ? static_cast<uint8_t>(StringText(*text)[0]) : 0);
}

void BiStrFor(Call& c) {
  Value* code = Arg(c, 0);
  if (!IsInt(code)) return ReturnText(c, "");
  ReturnText(c, std::string(1, static_cast<char>(code->i & 0xFF)));
}

void BiGetenv(Call& c) {
  Value* name = Arg(c, 0);
  if (!IsText(name)) return ReturnText(c, "");
  const char* v = std::getenv(StringText(*name));
  if (!v) {
    std::string upper(StringView(*name));
    for (char& c : upper) c = static_cast<char>(Cp866ToUpper(static_cast<uint8_t>(c)));
    v = std::getenv(upper.c_str());
  }
  ReturnText(c, v ? v : "");
}

// ---- Numbers ----------------------------------------------------------------------

static void ConvertArg(Call& c, ValueType type) {
  Value v;
  ValueCopy(Arg(c, 0), &v);
  if (!ConvertValue(&v, type)) {
    ValueFree(&v);
    ValueInit(&v, type);
  }
  ReturnValueCopy(c, &v);
  ValueFree(&v);
}

void BiInt(Call& c) { ConvertArg(c, ValueType::Integer); }
void BiDouble(Call& c) { ConvertArg(c, ValueType::Double); }
void BiDoubleL(Call& c) { ConvertArg(c, ValueType::DoubleL); }
void BiMoneyL(Call& c) { ConvertArg(c, ValueType::MoneyL); }

void BiMoney(Call& c) {
  ValueType t = Arg(c, 0)->type;
  if (t == ValueType::MoneyL || t == ValueType::DoubleL) ConvertArg(c, ValueType::MoneyL);
  else ConvertArg(c, ValueType::Money);
}

void BiValtype(Call& c) { ReturnInt(c, static_cast<int32_t>(Arg(c, 0)->type)); }

void BiFloor(Call& c) {
  Value* v = Arg(c, 0);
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
  ReturnValueCopy(c, &r);
}

void BiAbs(Call& c) {
  Value* v = Arg(c, 0);
  switch (v->type) {
    case ValueType::Integer: {
      Value r = MakeInteger(v->i < 0 ? -v->i : v->i);
      return ReturnValueCopy(c, &r);
    }
    case ValueType::Money:
    case ValueType::Double: {
      Value r = *v;
      r.d = std::fabs(r.d);
      return ReturnValueCopy(c, &r);
    }
    case ValueType::MoneyL:
    case ValueType::DoubleL: {
      Value r = *v;
      StoreExtended(&r, fabsl(ExtendedOf(*v)));
      return ReturnValueCopy(c, &r);
    }
    default:
      return;
  }
}

static void MinMax(Call& c, bool want_max) {
  ScopedValue a(*Arg(c, 0)), b(*Arg(c, 1));
  bool ok = true;
  if (a.value.type != b.value.type) {
    if (a.value.type < b.value.type) ok = ConvertValue(&a.value, b.value.type);
    else ok = ConvertValue(&b.value, a.value.type);
  }
  if (!ok) return;
  ScopedValue l(a.value), r(b.value);
  ApplyBinary(kOpLt, &l.value, &r.value);
  bool less = l.value.type == ValueType::Bool && l.value.b != 0;
  if (want_max) ReturnValueCopy(c, less ? &b.value : &a.value);
  else ReturnValueCopy(c, less ? &a.value : &b.value);
}

void BiMin(Call& c) { MinMax(c, false); }
void BiMax(Call& c) { MinMax(c, true); }

void BiRound(Call& c) {
  Value* v = Arg(c, 0);
  Value* d = Arg(c, 1);
  if (v->type == ValueType::DoubleL && IsInt(d)) {
    long double p = powl(10.0L, d->i);
    Value r = MakeDoubleL(floorl(ExtendedOf(*v) * p + 0.5L) / p);
    return ReturnValueCopy(c, &r);
  }
  Value x, n;
  ValueCopy(v, &x);
  ValueCopy(d, &n);
  if (ConvertValue(&x, ValueType::Double) && ConvertValue(&n, ValueType::Integer)) {
    double p = std::pow(10.0, n.i);
    Value r = MakeDouble(std::floor(x.d * p + 0.5) / p);
    ReturnValueCopy(c, &r);
  }
  ValueFree(&x);
  ValueFree(&n);
}

void BiSetDefPrec(Call& c) {
  ReturnInt(c, InterpDefaultPrecision(c.interp));
  if (IsInt(Arg(c, 0))) InterpSetDefaultPrecision(c.interp, Arg(c, 0)->i);
}

void BiVersion(Call& c) { ReturnInt(c, 876); }
void BiMemSize(Call& c) { ReturnInt(c, 0); }

// ---- Input through the host --------------------------------------------------------

// Sends code 10 for the variable in argument 0 and stores the entered value
// (right_text: the text field of `getstringr`).
static void AskHost(Call& c, ValueType type, bool right_text = false) {
  Value* var = Arg(c, 0);
  InputRecord rec;
  rec.type = static_cast<uint8_t>(type);
  rec.right_text = right_text ? 1 : 0;
  Value* prompt = Arg(c, 1);
  rec.prompt = IsText(prompt) ? StringText(*prompt) : "";
  if (IsInt(Arg(c, 2))) rec.width = Arg(c, 2)->i;
  if (Arg(c, 3)->type == ValueType::Bool && Arg(c, 3)->b) rec.extra = -1;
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
  if (HostMessage(c.interp, kMsgInput, &rec) != 0) return ReturnBool(c, false);
  Value result;
  if (type == ValueType::String) {
    result = MakeString(text);
  } else {
    result = raw;
    if (result.type != type || IsOwningType(result.type)) ValueInit(&result, type);
  }
  bool stored = SetParmValue(c, 0, &result);
  ValueFree(&result);
  ReturnBool(c, stored);
}

void BiGetInt(Call& c) { AskHost(c, ValueType::Integer); }
void BiGetDouble(Call& c) { AskHost(c, Arg(c, 0)->type == ValueType::DoubleL ? ValueType::DoubleL : ValueType::Double); }
void BiGetMoney(Call& c) { AskHost(c, Arg(c, 0)->type == ValueType::MoneyL ? ValueType::MoneyL : ValueType::Money); }
void BiGetString(Call& c) { AskHost(c, ValueType::String); }
void BiGetStringR(Call& c) { AskHost(c, ValueType::String, true); }
void BiGetDate(Call& c) { AskHost(c, ValueType::Date); }
void BiGetTrue(Call& c) { AskHost(c, ValueType::Bool); }

// ---- Diagnostics and calls ----------------------------------------------------------

void BiPrintProps(Call& c) { PrintProps(c.interp, Arg(c, 0)); }
void BiPrintLocs(Call& c) { PrintLocs(c.interp); }
void BiPrintGlobs(Call& c) { PrintGlobs(c.interp); }
void BiPrintStack(Call& c) { PrintStack(c.interp); }

void BiExecExp(Call& c) {
  Value* text = Arg(c, 0);
  if (!IsText(text)) return;
  std::string copy(StringView(*text));
  Value result;
  ExecExp(c.interp, copy.c_str(), &result);
  ReturnValueCopy(c, &result);
  ValueFree(&result);
}

void BiExecMacro(Call& c) {
  ScopedValue proc(*Arg(c, 0));
  ReturnBool(c, CallProcedure(c.interp, &proc.value));
}

void BiExecMacro2(Call& c) {
  ScopedValue proc(*Arg(c, 0));
  CallProcedure(c.interp, &proc.value);
}

void BiExecMacroFile(Call& c) {
  Value* file = Arg(c, 0);
  if (!IsText(file)) return;
  std::string name(StringView(*file));
  std::string proc = IsText(Arg(c, 1)) ? std::string(StringView(*Arg(c, 1))) : std::string();
  RunMacroFile(c.interp, name.c_str(), proc.c_str());
}

void BiIsEqClass(Call& c) {
  Value* name = Arg(c, 0);
  ReturnBool(c, IsText(name) && IsEqClass(StringText(*name), Arg(c, 1)));
}

void BiUserNumber(Call& c) { ReturnInt(c, HostMessage(c.interp, kMsgUserNumber, nullptr)); }
void BiIsStandAlone(Call& c) { ReturnBool(c, HostMessage(c.interp, kMsgStandAlone, nullptr) == 0); }
void BiIsGUI(Call& c) { ReturnBool(c, HostMessage(c.interp, kMsgIsGui, nullptr) != 0); }


}  // namespace vel::builtins
