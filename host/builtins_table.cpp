// The standard library's table: every builtin in its registration order
// (which fixes the symbols' indices), with its declared result type (what
// the compiler expects; a handler may set another type). An entry without
// handler is not registered yet.
#include "host/builtins.h"
#include "host/builtins_arrays.h"
#include "host/builtins_tarray.h"
#include "host/builtins_internal.h"

namespace vel {

namespace {

using namespace builtins;

// One row of the table: the name a program calls, the type the compiler assumes for the call's
// result, and the function that runs the call.
struct BuiltinEntry {
  // Undefined in many rows, print and the math functions Abs, Min and Max among them, so the table
  // fixes no result type for those calls.
  ValueType result;
  const char* name;
  // Several names may share one handler: ToOEM runs BiAnsiToOem just as ansi_to_oem does, and
  // ToANSI runs BiOemToAnsi, so they are aliases with symbols of their own.
  void (*handler)(Call& call);
};

// A plain array walked front to back by RegisterStandard, so inserting a row shifts every later
// name; new builtins go at the end unless the indices are meant to move.
const BuiltinEntry kStandardLibrary[] = {
    {ValueType::Undefined, "print", BiPrint},
    {ValueType::Undefined, "println", BiPrintln},
    {ValueType::Integer, "valtype", BiValtype},
    {ValueType::Date, "date", BiDate},
    {ValueType::Undefined, "datesplit", BiDateSplit},
    {ValueType::Undefined, "timesplit", BiTimeSplit},
    {ValueType::Time, "time", BiTime},
    {ValueType::Integer, "strlen", BiStrlen},
    {ValueType::Integer, "index", BiIndex},
    {ValueType::Integer, "strbrk", BiStrbrk},
    {ValueType::String, "substr", BiSubstr},
    {ValueType::String, "trim", BiTrim},
    {ValueType::String, "strupr", BiStrupr},
    {ValueType::String, "strlwr", BiStrlwr},
    {ValueType::Money, "money", BiMoney},
    {ValueType::MoneyL, "moneyL", BiMoneyL},
    {ValueType::Double, "double", BiDouble},
    {ValueType::DoubleL, "doubleL", BiDoubleL},
    {ValueType::Integer, "int", BiInt},
    {ValueType::String, "mkstr", BiMkstr},
    {ValueType::String, "string", BiString},
    {ValueType::Undefined, "floor", BiFloor},
    {ValueType::Bool, "getparm", BiGetParm},
    {ValueType::Bool, "setparm", BiSetParm},
    {ValueType::Integer, "IsRef", BiIsRef},
    {ValueType::Undefined, "runerror", BiRunError},
    {ValueType::Bool, "getint", BiGetInt},
    {ValueType::Bool, "getdouble", BiGetDouble},
    {ValueType::Bool, "getmoney", BiGetMoney},
    {ValueType::Bool, "getstring", BiGetString},
    {ValueType::Bool, "getstringr", BiGetStringR},
    {ValueType::Bool, "getdate", BiGetDate},
    {ValueType::Bool, "gettrue", BiGetTrue},
    {ValueType::Bool, "execmacro", BiExecMacro},
    {ValueType::Undefined, "execmacro2", BiExecMacro2},
    {ValueType::String, "rubtostr", BiRubToStr},
    {ValueType::Integer, "run", BiRun},
    {ValueType::String, "getenv", BiGetenv},
    {ValueType::Integer, "ASize", BiASize},
    {ValueType::Integer, "StrSplit", BiStrSplit},
    {ValueType::String, "MonName", BiMonName},
    {ValueType::Undefined, "SetDelim", BiSetDelim},
    {ValueType::Undefined, "Message", BiMessage},
    {ValueType::Undefined, "Exit", BiExit},
    {ValueType::Undefined, "StrSet", BiStrSet},
    {ValueType::Integer, "MemSize", BiMemSize},
    {ValueType::Integer, "Menu", BiMenu},
    {ValueType::Undefined, "InitProgress", BiInitProgress},
    {ValueType::Undefined, "UseProgress", BiUseProgress},
    {ValueType::Undefined, "RemProgress", BiRemProgress},
    {ValueType::Undefined, "MsgBox", BiMsgBox},
    {ValueType::String, "Version", BiVersion},
    {ValueType::Undefined, "SetColumn", BiSetColumn},
    {ValueType::Undefined, "FlushColumn", BiFlushColumn},
    {ValueType::Integer, "CurrentLine", BiCurrentLine},
    {ValueType::String, "SetOutput", BiSetOutput},
    {ValueType::Integer, "UserNumber", BiUserNumber},
    {ValueType::Integer, "CodeFor", BiCodeFor},
    {ValueType::String, "StrFor", BiStrFor},
    {ValueType::Bool, "ReplaceMacro", BiReplaceMacro},
    {ValueType::Integer, "SetDefPrec", BiSetDefPrec},
    {ValueType::Bool, "ExecMacroFile", BiExecMacroFile},
    {ValueType::Undefined, "Exp", BiExp},
    {ValueType::Undefined, "Log", BiLog},
    {ValueType::Undefined, "Log10", BiLog10},
    {ValueType::Undefined, "Sqrt", BiSqrt},
    {ValueType::Undefined, "Pow", BiPow},
    {ValueType::Undefined, "Abs", BiAbs},
    {ValueType::Undefined, "Min", BiMin},
    {ValueType::Undefined, "Max", BiMax},
    {ValueType::Integer, "Random", BiRandom},
    {ValueType::Bool, "ExistFile", BiExistFile},
    {ValueType::Bool, "DelFile", BiDelFile},
    {ValueType::Object, "GenObject", BiGenObject},
    {ValueType::Undefined, "GenSetProp", BiGenSetProp},
    {ValueType::Undefined, "GenGetProp", BiGenGetProp},
    {ValueType::Undefined, "GenRun", BiGenRun},
    {ValueType::Integer, "GenPropID", BiGenPropID},
    {ValueType::Undefined, "System", BiSystem},
    {ValueType::String, "GenClassName", BiGenClassName},
    {ValueType::Bool, "GenAttach", BiGenAttach},
    {ValueType::Undefined, "ClearColumn", BiClearColumn},
    {ValueType::Bool, "IsStandAlone", BiIsStandAlone},
    {ValueType::Integer, "TestEvent", BiTestEvent},
    // The array builtins come here.
    {ValueType::Object, "TArray", BiTArray},
    {ValueType::String, "ansi_to_oem", BiAnsiToOem},
    {ValueType::String, "oem_to_ansi", BiOemToAnsi},
    {ValueType::String, "ToOEM", BiAnsiToOem},
    {ValueType::String, "ToANSI", BiOemToAnsi},
    {ValueType::Bool, "SetOutHandler", BiSetOutHandler},
    {ValueType::Bool, "IsGUI", BiIsGUI},
    {ValueType::Undefined, "GenEnum", BiGenEnum},
    {ValueType::Undefined, "PrintProps", BiPrintProps},
    {ValueType::Undefined, "PrintLocs", BiPrintLocs},
    {ValueType::Undefined, "PrintGlobs", BiPrintGlobs},
    {ValueType::Undefined, "PrintStack", BiPrintStack},
    {ValueType::Undefined, "ExecExp", BiExecExp},
    {ValueType::Undefined, "Round", BiRound},
    {ValueType::String, "RubToStrAlt", BiRubToStrAlt},
    {ValueType::String, "CurToStrAlt", BiCurToStrAlt},
    {ValueType::String, "CmdArgs", BiCmdArgs},
    {ValueType::DateTime, "DtTm", BiDtTm},
    {ValueType::Undefined, "DtTmSplit", BiDtTmSplit},
    {ValueType::Date, "DateShift", BiDateShift},
    {ValueType::Bool, "IsEqClass", BiIsEqClass},
    {ValueType::String, "StrSubst", BiStrSubst},
};

// Fills one interpreter with the standard library: text settings and TArray bookkeeping first,
// then the builtins, the object factories and finally the constants.
void RegisterStandard(Interp* in) {
  // Puts this interpreter's SetDelim delimiters back to the defaults, creating its settings entry
  // if there is none; a Random generator already seeded is kept.
  ResetTextSettings(in);
  InstallArrayVariables(in);
  // Registers a fresh live list for the interpreter and arranges its destruction when the modules
  // go; NewTArray only joins a list already in place, so this must precede anything that can
  // create a TArray.
  InstallTArrays(in);
  // Rows whose handler is null are skipped, leaving them out of registration while the remaining
  // rows keep their order.
  for (const BuiltinEntry& b : kStandardLibrary)
    if (b.handler) AddBuiltin(in, b.result, b.name, b.handler);
  RegisterObjectFactories(in);

  // Constants are added after all builtins and factories; true and false are Bool values and null
  // is a default-constructed Value.
  AddConstant(in, "true", MakeBool(true));
  AddConstant(in, "false", MakeBool(false));
  AddConstant(in, "null", Value{});
  // Integer constants with the codes written out here rather than taken from ValueType, so their
  // numbers stay as listed whatever ValueType holds; the codes have gaps, for example 8 and 12 are
  // absent.
  static const struct {
    const char* name;
    int code;
  } kTypes[] = {{"V_UNDEF", 0},    {"V_INTEGER", 1}, {"V_MONEY", 2},  {"V_DOUBLE", 3},   {"V_MONEYL", 4},
                {"V_DOUBLEL", 5},  {"V_STRING", 6},  {"V_BOOL", 7},   {"V_DATE", 9},     {"V_TIME", 10},
                {"V_FILE", 11},    {"V_STRUC", 13},  {"V_ARRAY", 15}, {"V_TXTFILE", 17}, {"V_GENOBJ", 19},
                {"V_DBFFILE", 21}};
  // Each name becomes an Integer constant with its code, e.g. V_STRING gives 6.
  for (const auto& t : kTypes) AddConstant(in, t.name, MakeInteger(t.code));
}

}  // namespace

// Hands RegisterStandard to the interpreter as a library callback instead of running it now; when
// and how often it runs is up to InterpAddLibrary.
void RegisterStandardLibrary(Interp* interp) { InterpAddLibrary(interp, RegisterStandard); }

}  // namespace vel
