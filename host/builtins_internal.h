// What the files of the standard library share: argument and result
// helpers and every handler, so that one table registers them in order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "lang/exec.h"
#include "lang/interp.h"
#include "lang/value_ops.h"

namespace vel::builtins {

// Limits of the string builtins: a text they return is cut to kTextMax
// characters (the interpreter's text buffer less its NUL); a text they take
// may be as long as any String (kMaxStringLength), so every length and
// position they return fits an Integer.
constexpr size_t kTextMax = 1023;
static_assert(kMaxStringLength <= static_cast<size_t>(INT32_MAX));

// A length or position within a text as an Integer.
inline int32_t TextInt(size_t n) { return static_cast<int32_t>(std::min(n, kMaxStringLength)); }

inline Value* Arg(Call& c, int n) {
  Value* v;
  GetParm(c, n, &v);
  return v;
}

// `run`'s search: a name with a directory part is taken as it is; any other
// is looked for along PATH, as given and, without an extension, with the
// default extension ".EXE" (either case). "" when PATH is not set or
// nothing is found.
std::string FindProgram(const std::string& name);

inline bool IsText(const Value* v) { return v->type == ValueType::String; }
inline bool IsInt(const Value* v) { return v->type == ValueType::Integer; }

inline void ReturnText(Call& c, std::string_view text) {
  if (text.size() > kTextMax) text = text.substr(0, kTextMax);
  Value v = MakeString(text);
  ReturnValueCopy(c, &v);
  ValueFree(&v);
}

inline void ReturnInt(Call& c, int32_t x) { ReturnValue(c, ValueType::Integer, &x); }

inline void ReturnBool(Call& c, bool x) {
  uint8_t b = x ? 1 : 0;
  ReturnValue(c, ValueType::Bool, &b);
}

// Text of all arguments printed as `print` prints them, cut to kTextMax.
std::string PrintedArgs(Call& c);

// The handlers (standard library order is kept by builtins_table.cpp).
void BiPrint(Call& c);
void BiPrintln(Call& c);
void BiValtype(Call& c);
void BiStrlen(Call& c);
void BiIndex(Call& c);
void BiStrbrk(Call& c);
void BiSubstr(Call& c);
void BiTrim(Call& c);
void BiStrupr(Call& c);
void BiStrlwr(Call& c);
void BiMoney(Call& c);
void BiMoneyL(Call& c);
void BiDouble(Call& c);
void BiDoubleL(Call& c);
void BiInt(Call& c);
void BiMkstr(Call& c);
void BiString(Call& c);
void BiFloor(Call& c);
void BiRunError(Call& c);
void BiGetInt(Call& c);
void BiGetDouble(Call& c);
void BiGetMoney(Call& c);
void BiGetString(Call& c);
void BiGetDate(Call& c);
void BiGetTrue(Call& c);
void BiExecMacro(Call& c);
void BiExecMacro2(Call& c);
void BiGetenv(Call& c);
void BiMessage(Call& c);
void BiExit(Call& c);
void BiMemSize(Call& c);
void BiMsgBox(Call& c);
void BiVersion(Call& c);
void BiSetColumn(Call& c);
void BiFlushColumn(Call& c);
void BiCurrentLine(Call& c);
void BiSetOutput(Call& c);
void BiUserNumber(Call& c);
void BiCodeFor(Call& c);
void BiStrFor(Call& c);
void BiSetDefPrec(Call& c);
void BiExecMacroFile(Call& c);
void BiAbs(Call& c);
void BiMin(Call& c);
void BiMax(Call& c);
void BiClearColumn(Call& c);
void BiIsStandAlone(Call& c);
void BiIsGUI(Call& c);
void BiPrintProps(Call& c);
void BiPrintLocs(Call& c);
void BiPrintGlobs(Call& c);
void BiPrintStack(Call& c);
void BiExecExp(Call& c);
void BiRound(Call& c);
void BiCmdArgs(Call& c);
void BiIsEqClass(Call& c);
void BiStrSubst(Call& c);

// Dates and times (builtins_dates.cpp).
void BiDate(Call& c);
void BiTime(Call& c);
void BiDateSplit(Call& c);
void BiTimeSplit(Call& c);
void BiDtTm(Call& c);
void BiDtTmSplit(Call& c);
void BiDateShift(Call& c);

// Strings, numbers, conversions and money in words (builtins_text.cpp).
void BiStrSet(Call& c);
void BiMonName(Call& c);
void BiSetDelim(Call& c);
void BiAnsiToOem(Call& c);
void BiOemToAnsi(Call& c);
void BiExp(Call& c);
void BiLog(Call& c);
void BiLog10(Call& c);
void BiSqrt(Call& c);
void BiPow(Call& c);
void BiRandom(Call& c);
void BiRubToStr(Call& c);
void BiRubToStrAlt(Call& c);
void BiCurToStrAlt(Call& c);

// The field delimiters of the text files, as `SetDelim` last set them for
// this interpreter; each new program starts with blank, tab and comma.
inline constexpr const char* kDefaultDelimiters = " \t,";
std::string FieldDelimiters(Interp* interp);
void ResetTextSettings(Interp* interp);

// Input through the host with a right-hand text field (builtins_basic.cpp).
void BiGetStringR(Call& c);

// Arguments of the calling procedure, system and host (builtins_system.cpp).
void BiGetParm(Call& c);
void BiSetParm(Call& c);
void BiIsRef(Call& c);
void BiRun(Call& c);
void BiSystem(Call& c);
void BiExistFile(Call& c);
void BiDelFile(Call& c);
void BiMenu(Call& c);
void BiInitProgress(Call& c);
void BiUseProgress(Call& c);
void BiRemProgress(Call& c);
void BiTestEvent(Call& c);

// The output handler (builtins_system.cpp).
void BiSetOutHandler(Call& c);

// Replaced procedures (builtins_system.cpp).
void BiReplaceMacro(Call& c);

// Objects by class name and generic member access (builtins_objects.cpp).
void BiGenObject(Call& c);
void BiGenSetProp(Call& c);
void BiGenGetProp(Call& c);
void BiGenRun(Call& c);
void BiGenPropID(Call& c);
void BiGenClassName(Call& c);
void BiGenAttach(Call& c);
void BiGenEnum(Call& c);
// The standard library's object factories (TArray by name).
void RegisterObjectFactories(Interp* interp);

// Array variables (builtins_arrays.cpp).
void BiASize(Call& c);
void BiStrSplit(Call& c);

// TArray objects (builtins_tarray.cpp).
void BiTArray(Call& c);

}  // namespace vel::builtins
