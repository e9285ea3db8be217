// RaiseError, the error record of run-time errors, the error object
// `TVelError` and the bridge from the value layer's error seam.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lang/error_seam.h"
#include "lang/exec.h"
#include "lang/exec_internal.h"
#include "lang/interp.h"

namespace vel {

using lang::InterpState;

namespace lang {
namespace {

// The error object: the last error record, four read-only properties.
struct ErrorObj : VelObject {
  // Starts at 1 for the reference held in InterpState::error_object; ErrRelease never takes it
  // below that, so only DestroyErrorObject frees the object.
  uint32_t refs = 1;
  int code = 0;
  // -1 when no statement was current; ReportRuntime always stores column -1.
  int line = -1;
  int column = -1;
  std::string text;    // at most 79 characters
  std::string module;  // at most 79 characters
};

// The order fixes the property indices 0 to 3 used by ErrGetByIndex, ErrMemberKind and
// ErrTypeInfo; ErrIdentity returns this array's address as the class identity.
constexpr const char* kPropNames[] = {"Code", "Message", "Module", "Line"};

ErrorObj* AsError(VelObject* o) { return static_cast<ErrorObj*>(o); }

int ErrAddRef(VelObject* o) { return static_cast<int>(++AsError(o)->refs); }

// Never destroyed while the interpreter lives; the count only guards misuse.
int ErrRelease(VelObject* o) {
  ErrorObj* e = AsError(o);
  // Floors at 1: with refs 1, a release returns 1 and leaves the count unchanged, so unbalanced
  // releases cannot reach zero.
  if (e->refs > 1) --e->refs;
  return static_cast<int>(e->refs);
}

// Case-insensitive match, so "code" and "CODE" both give 0; an unknown name gives -1.
int PropIndex(const char* name) {
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(name, kPropNames[i]) == 0) return i;
  return -1;
}

int ErrGetByIndex(VelObject* o, int index, Value* result) {
  ErrorObj* e = AsError(o);
  switch (index) {
    case 0:
      *result = MakeInteger(e->code);
      return 0;
    // Built on each read from the error table's text for the code plus the stored text. Code 42
    // with text "from a builtin" gives "Error: ", the table text, a space, then "from a builtin".
    case 1: {
      std::string msg = "Error: ";
      msg += ErrorEntryFor(e->code).text;
      msg += ' ';
      msg += e->text;
      ValueSetString(result, msg);
      return 0;
    }
    case 2:
      ValueSetString(result, e->module);
      return 0;
    case 3:
      *result = MakeInteger(e->line);
      return 0;
    default:
      return -1;
  }
}

int ErrGetByName(VelObject* o, const char* name, Value* result, int* index) {
  int i = PropIndex(name);
  if (i < 0) return -1;
  if (index) *index = i;
  return ErrGetByIndex(o, i, result);
}

// The four properties are read-only and there are no methods, so every set and call fails with -1.
int ErrSetByName(VelObject*, const char*, const Value*, int*) { return -1; }
int ErrSetByIndex(VelObject*, int, const Value*) { return -1; }
int ErrCallByName(VelObject*, const char*, int*, Call*) { return -1; }
int ErrCallByIndex(VelObject*, int, Call*) { return -1; }
const char* ErrClassName(VelObject*) { return "TVelError"; }
const void* ErrIdentity(VelObject*) { return kPropNames; }

int ErrMemberNumber(VelObject*, const char* name) { return PropIndex(name); }
// Each of the numbers 0 to 3 maps to the same property index and reports kind 1.
int ErrMemberKind(VelObject*, int number, int* index) {
  if (number < 0 || number > 3) return -1;
  if (index) *index = number;
  return 1;
}

// The summary gives 4 properties and 0 methods. All three by-position queries treat r->position as
// the property index and fill in its name and current value.
int ErrTypeInfo(VelObject* o, int what, TypeInfoRecord* r) {
  switch (what) {
    case kInfoSummary:
      r->property_count = 4;
      r->method_count = 0;
      return 0;
    case kInfoPropByPos:
    case kInfoPropByPos2:
    case kInfoMemberByNum:
      if (r->position < 0 || r->position > 3) return -1;
      r->name = kPropNames[r->position];
      return ErrGetByIndex(o, r->position, &r->value);
    default:
      return -1;
  }
}

// Entries are positional in ObjectOps order, starting with the struct size; the null slots are
// operations this object does not provide.
const ObjectOps kErrorOps = {
    sizeof(ObjectOps), ErrAddRef,     ErrRelease,     ErrSetByName, ErrSetByIndex,   ErrGetByName,
    ErrGetByIndex,     ErrCallByName, ErrCallByIndex, nullptr,      nullptr,         ErrClassName,
    ErrIdentity,       nullptr,       ErrMemberNumber, ErrMemberKind, ErrTypeInfo,   nullptr,
};

// A 100-character string keeps its first 79; shorter ones pass unchanged.
std::string Cut79(const std::string& s) { return s.size() > 79 ? s.substr(0, 79) : s; }

// Prefers display_name, then file_name, then name. Gives "" with no statement or no owning module;
// a returned pointer points into the module symbol's strings.
const char* ModuleNameOf(const Stmt* stmt) {
  if (!stmt) return "";
  const ModuleSymbol* m = ModuleOf(stmt->owner);
  if (!m) return "";
  if (!m->display_name.empty()) return m->display_name.c_str();
  if (!m->file_name.empty()) return m->file_name.c_str();
  return m->name.c_str();
}

}  // namespace

// Created lazily on first use; later calls return the same object.
VelObject* ErrorObject(InterpState* st) {
  if (!st->error_object) {
    auto* e = new ErrorObj();
    e->ops = &kErrorOps;
    st->error_object = e;
  }
  return st->error_object;
}

// Clears the record but keeps the object and its reference count.
void ResetErrorObject(InterpState* st) {
  ErrorObj* e = AsError(ErrorObject(st));
  e->code = 0;
  e->line = -1;
  e->column = -1;
  e->text.clear();
  e->module.clear();
}

void DestroyErrorObject(InterpState* st) {
  delete AsError(st->error_object);
  st->error_object = nullptr;
}

void SetErrorObject(InterpState* st, int code, int line, int column, const std::string& module,
                    const std::string& text) {
  ErrorObj* e = AsError(ErrorObject(st));
  e->code = code;
  e->line = line;
  e->column = column;
  e->text = Cut79(text);
  e->module = Cut79(module);
}

// Gives 0 before any error object exists, the same as a cleared record.
int ErrorObjectCode(InterpState* st) { return st->error_object ? AsError(st->error_object)->code : 0; }

// The error object is always updated, so a handler's e.Code sees it. Inside a handler the host is
// not told. A nonzero host reply keeps a copy in st->errors, but only when the module name is
// known.
void ReportRuntime(InterpState* st, int code, const std::string& text) {
  int line = st->stmt ? static_cast<int>(st->stmt->line) : -1;
  std::string module = ModuleNameOf(st->stmt);
  SetErrorObject(st, code, line, -1, module, text);
  if (st->handler_depth > 0) return;
  HostErrorRecord rec{code, line, -1, module.c_str(), text.c_str(), 1};
  if (st->host.Call(kMsgRuntimeError, &rec) != 0 && !module.empty())
    st->errors.push_back(ErrorCopy{code, line, -1, module, text});
}

// The reason is stored before throwing so it is still readable after unwinding.
void AbortRun(InterpState* st, int reason) {
  st->abort_reason = reason;
  throw VelAbort{reason};
}

namespace {

// Numbers printed with the `f` flag go to the host (code 43).
void HostFormatToHost(char* text, int* length, ValueType type, void* interp) {
  auto* st = static_cast<InterpState*>(interp);
  HostFormatRecord rec{text, *length, static_cast<uint8_t>(type)};
  st->host.Call(kMsgHostFormat, &rec);
  // The host's length is taken only within 0..kSize-1; otherwise the original text and length
  // stay.
  if (rec.length >= 0 && rec.length < TextBuffer::kSize) {
    *length = rec.length;
    text[rec.length] = 0;
  }
}

}  // namespace

void ValueErrorToRaise(const ValueError& error, void* interp) {
  vel::RaiseError(static_cast<InterpState*>(interp), error.code, error.text);
}

// Saves the value layer's handler, format hook and precision, then installs this interpreter's. A
// run nested in another interpreter's builtin therefore gets back the outer settings when it ends.
ActiveInterp::ActiveInterp(InterpState* st) : st_(st) {
  handler_ = GetValueErrorHandler(&handler_context_);
  format_ = GetHostFormatHook(&format_context_);
  precision_ = DefaultPrecision();
  SetValueErrorHandler(ValueErrorToRaise, st);
  SetHostFormatHook(HostFormatToHost, st);
  SetDefaultPrecision(st->default_precision);
}

ActiveInterp::~ActiveInterp() {
  // Read before restoring, so a precision set during the run carries over to this interpreter's
  // next run.
  st_->default_precision = DefaultPrecision();
  SetValueErrorHandler(handler_, handler_context_);
  SetHostFormatHook(format_, format_context_);
  SetDefaultPrecision(precision_);
}

}  // namespace lang

void RaiseError(InterpState* st, int code, const char* text) {
  std::string extra = text ? text : "";
  if (!st) return;
  // Re-raise repeats the stored code and text and aborts; with no stored error it raises
  // kErrRuntime instead.
  if (code == kErrReraise) {
    lang::ErrorObj* e = lang::AsError(lang::ErrorObject(st));
    if (e->code != 0) {
      ++st->error_count;
      int saved_code = e->code;
      std::string saved_text = e->text;
      lang::ReportRuntime(st, saved_code, saved_text);
      lang::AbortRun(st, kAbortError);
    }
    RaiseError(st, kErrRuntime, "RunError called");
    return;
  }
  ++st->error_count;
  // Codes outside 0..kErrReraise-1 become kErrBadErrorCode.
  if (code < 0 || code >= kErrReraise) code = kErrBadErrorCode;
  char kind = lang::ErrorEntryFor(code).kind;
  lang::ReportRuntime(st, code, extra);
  // The table kind decides: 'F' aborts as fatal, 'U', 'O', 'R' and 'X' abort as errors, and other
  // kinds return so the run continues. The 21st such continuing error raises kErrTooManyErrors.
  if (kind == 'F') lang::AbortRun(st, kAbortFatal);
  if (kind == 'U' || kind == 'O' || kind == 'R' || kind == 'X') lang::AbortRun(st, kAbortError);
  if (st->error_count > 20) RaiseError(st, kErrTooManyErrors);
}

void RaiseErrorF(Call& call, int code, const char* format, ...) {
  // vsnprintf cuts the text at 1023 characters.
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  RaiseError(call.interp, code, buf);
}

void RaiseErrorCode(Call& call, int code, const char* text, int number) {
  // Texts of 80 or more characters skip the suffix; "Bad file" with 5 becomes "Bad file (ercode
  // 5)".
  if (text && std::strlen(text) >= 80) {
    RaiseError(call.interp, code, text);
    return;
  }
  RaiseErrorF(call, code, "%s (ercode %d)", text ? text : "", number);
}

// Unlisted subcodes, such as 128 or 130, give an empty string.
const char* FloatErrorText(int subcode) {
  switch (subcode) {
    case 126: return "Interrupt on overflow";
    case 127: return "Integer divide by zero";
    case 129: return "invalid operation";
    case 131: return "divide by zero";
    case 132: return "arithmetic overflow";
    case 133: return "arithmetic underflow";
    case 134: return "precision loss";
    case 135: return "stack overflow";
    default: return "";
  }
}

}  // namespace vel
