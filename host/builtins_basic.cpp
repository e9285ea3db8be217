// The part of the standard library every run needs: output, `Exit`,
// arguments, input through the host (code 10), diagnostics and macro calls
// (strings and numbers: builtins_text.cpp). Handlers never fail on their
// arguments: a missing or wrongly typed one counts as absent and the
// default applies.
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
    // The loop stops once out reaches kTextMax, so room never goes below zero. For example, with
    // 1000 characters already gathered and a 50-character argument, only 23 are appended and the
    // loop ends at 1023.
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
    // Each argument is formatted into the interpreter's shared text buffer and sent before the
    // next argument overwrites it, so nothing builds up and no length limit applies here.
    ValuePrint(Arg(c, i), ParmFormat(c, i), buf);
    OutputText(c.interp, buf->text);
  }
}

void BiPrintln(Call& c) {
  BiPrint(c);
  OutputText(c.interp, "\r\n");
  // This counts lines ended by `println` only. `CurrentLine` reads and resets the same counter.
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
  // The value returned is the count before the call. An Integer argument 0 then replaces the
  // counter, so `CurrentLine(0)` reads the count and restarts it in one call.
  int32_t line = OutputLineCounter(c.interp);
  if (IsInt(Arg(c, 0))) OutputLineCounter(c.interp) = Arg(c, 0)->i;
  ReturnInt(c, line);
}

void BiSetOutput(Call& c) {
  Value* name = Arg(c, 0);
  // Appending happens only for the Bool true. Any other argument 1, including a missing one,
  // counts as false.
  bool append = Arg(c, 1)->type == ValueType::Bool && Arg(c, 1)->b;
  std::string previous;
  // The name is copied so its C string stays valid through `SwitchOutput`. A name that is not Text
  // passes null instead.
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
  // The status maps as 0 to 1 and 1 to 2. Anything else, missing or not an Integer, gives 1, the
  // same as 0.
  if (IsInt(status) && (status->i == 0 || status->i == 1)) run_status = status->i + 1;
  SetExitCode(c.interp, run_status);
  Value* text = Arg(c, 1);
  if (IsText(text)) HostMessage(c.interp, kMsgText, const_cast<char*>(StringText(*text)));
  // The text message goes to the host before the module stops.
  StopModule(c.interp);
}

void BiRunError(Call& c) {
  Value* text = Arg(c, 0);
  // A Text argument raises a runtime error with that text. Any other argument raises the reraise
  // kind.
  if (IsText(text)) RaiseError(c, kErrRuntime, StringText(*text));
  else RaiseError(c, kErrReraise);
}

void BiCmdArgs(Call& c) {
  const char* text = nullptr;
  int answer = HostMessage(c.interp, kMsgCmdArgs, &text);
  // The result is "" unless the host answers nonzero and also sets the text pointer.
  ReturnText(c, answer != 0 && text ? text : "");
}

// ---- System ------------------------------------------------------------------------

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
  // `extra` becomes -1 only when argument 3 is the Bool true.
  if (Arg(c, 3)->type == ValueType::Bool && Arg(c, 3)->b) rec.extra = -1;
  // The buffer is zeroed and holds kTextMax + 1 characters, so strncpy, which copies at most
  // kTextMax, always leaves a terminating NUL.
  char text[kTextMax + 1] = {};
  Value raw;  // the value buffer of the other types
  // When the variable already has the requested type, the host sees its current value. Otherwise
  // it gets a fresh value of that type.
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
  // A nonzero answer returns false and leaves the variable unchanged.
  if (HostMessage(c.interp, kMsgInput, &rec) != 0) return ReturnBool(c, false);
  Value result;
  if (type == ValueType::String) {
    result = MakeString(text);
  } else {
    result = raw;
    // Only non-owning values of the requested type are taken from the buffer as the host left
    // them. Anything else becomes an empty value of the requested type.
    if (result.type != type || IsOwningType(result.type)) ValueInit(&result, type);
  }
  // The Bool returned is whether argument 0 could be stored. The local copy is released either
  // way.
  bool stored = SetParmValue(c, 0, &result);
  ValueFree(&result);
  ReturnBool(c, stored);
}

void BiGetInt(Call& c) { AskHost(c, ValueType::Integer); }
// A DoubleL variable asks for a DoubleL, and every other variable asks for a Double. `GetMoney`
// chooses between MoneyL and Money the same way.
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
  // The expression text is copied before it is evaluated. A non-Text argument returns nothing.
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
  // Like `ExecMacro`, but it discards whether the call succeeded and returns nothing.
  ScopedValue proc(*Arg(c, 0));
  CallProcedure(c.interp, &proc.value);
}

void BiExecMacroFile(Call& c) {
  Value* file = Arg(c, 0);
  if (!IsText(file)) return;
  std::string name(StringView(*file));
  // When argument 1 is not Text, an empty procedure name is passed.
  std::string proc = IsText(Arg(c, 1)) ? std::string(StringView(*Arg(c, 1))) : std::string();
  RunMacroFile(c.interp, name.c_str(), proc.c_str());
}

void BiIsEqClass(Call& c) {
  Value* name = Arg(c, 0);
  ReturnBool(c, IsText(name) && IsEqClass(StringText(*name), Arg(c, 1)));
}

void BiUserNumber(Call& c) { ReturnInt(c, HostMessage(c.interp, kMsgUserNumber, nullptr)); }
// The host's answers are read with opposite senses: stand-alone means an answer of 0, while a GUI
// means a nonzero answer.
void BiIsStandAlone(Call& c) { ReturnBool(c, HostMessage(c.interp, kMsgStandAlone, nullptr) == 0); }
void BiIsGUI(Call& c) { ReturnBool(c, HostMessage(c.interp, kMsgIsGui, nullptr) != 0); }


}  // namespace vel::builtins
