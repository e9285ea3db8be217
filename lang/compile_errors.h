// The interpreter's numbered error table and the collector of compile errors.
//
// Every error of the macro language has a code 0..62, a kind letter that says
// where its position and extra text come from, and a CP866 text. The table
// is shared by the compiler and the executor; the compiler reports through
// Diagnostics, which counts errors, offers them to the host and ends the
// compilation on fatal errors and when too many errors were reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/codes.h"

namespace vel::lang {

// One entry of the error table.
struct ErrorEntry {
  // Position and text rule: A end of previous token, B start of current
  // token, C current character, F fatal (no position), T text only, P given
  // position, K token start and token text, E previous token end and a token's
  // display name, N token start and argument text; U, O, R, X are run-time
  // kinds (unary operand, binary operands, text, text with a code).
  char kind;
  const char* text;  // CP866
};

inline constexpr int kErrorTableSize = 63;
extern const ErrorEntry kErrorTable[kErrorTableSize];

// The entry of a code; codes outside the table give the entry of code 1.
const ErrorEntry& ErrorEntryFor(int code);

// Whether reporting an error of this kind ends the compilation or run.
inline bool IsFatalKind(char kind) { return kind == 'F'; }

// The host callback of the interpreter: (code, argument, user data) -> answer.
using HostCallbackFn = int (*)(int code, void* argument, void* user_data);

// A host callback with its user data; calls answer 0 when no callback is set.
struct HostHook {
  HostCallbackFn fn = nullptr;
  void* user = nullptr;
  int Call(int code, void* argument) const { return fn ? fn(code, argument, user) : 0; }
};

// Argument of host code 3.
struct LinePosition {
  int32_t line;
  int32_t column;
};

// Argument of host codes 4 and 49; the texts live only during the call.
struct HostErrorRecord {
  int32_t code;
  int32_t line;
  int32_t column;
  const char* module;
  const char* message;
  uint8_t flag;
};

// One reported error. Line and column are -1 when the error has no position;
// offset is the byte offset matching the position (CR LF counted as two).
struct CompileError {
  int code = 0;
  int line = -1;
  int column = -1;
  int offset = -1;
  std::string module;
  std::string text;
  bool listed = true;  // the host kept it in its error list (code 4 answered nonzero)
};

// Thrown to end a compilation at once: reason 1 after a fatal error, 4 when
// the host asked to stop.
struct CompileAbort {
  int reason;
};

// Collects the errors of one compilation (all modules it compiles).
class Diagnostics {
 public:
  // host receives codes 49 and 4 for each error; after `limit` errors the
  // next one raises error 18, which is fatal.
  explicit Diagnostics(HostHook host = {}, int limit = 20) : host_(host), limit_(limit) {}

  // Forgets all errors and resets the count.
  void Clear();
  // Names the module that later errors belong to.
  void SetModule(std::string name) { module_ = std::move(name); }
  const std::string& module() const { return module_; }

  // Records an error with its position and extra text already worked out and
  // offers it to the host. Throws CompileAbort for fatal codes, when the host
  // answers code 49 with nonzero, and when the error limit is passed.
  void Report(int code, int line, int column, int offset, std::string text);

  int count() const { return count_; }
  const std::vector<CompileError>& errors() const { return errors_; }
  const HostHook& host() const { return host_; }

 private:
  HostHook host_;
  int limit_;
  int count_ = 0;
  std::string module_;
  std::vector<CompileError> errors_;
};

// One line "code line:column text" per error, for logs and tests; texts are
// shown in UTF-8.
std::string FormatErrors(const std::vector<CompileError>& errors);

}  // namespace vel::lang
