// What the files of the services table share: the call and interpreter the
// services act on, and the functions that fill the table's slots by subject
// (extensions.cpp, ext_services_*.cpp). Not for use outside host/.
#pragma once

#include <cstdarg>
#include <string>

#include "lang/exec.h"

#define VEL_EXT_HOST
#include "host/ext/vel_ext.h"

namespace vel::ext {

// The call the library is serving (a builtin or a method), and the
// interpreter that runs it; while AddModuleObjects runs, the interpreter
// creating the module.
extern thread_local Call* current_call;
extern thread_local Interp* current_interp;
// The instance slot 168 switched to, for the rest of the library's call.
extern thread_local Interp* switched_interp;
// The stack top when the current call began: values an extension pushes
// lie above it.
extern thread_local const Value* call_floor;

// The interpreter the services act on: the switched one, the call's, or the
// one creating a module.
Interp* ServiceInterp();

// Makes a call the current one for the scope (also when an error unwinds);
// a switch of instance made during it ends with it.
class CallScope {
 public:
  explicit CallScope(Call* call);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Call* call_;
  Interp* interp_;
  Interp* switched_;
  const Value* floor_;
};

// printf into a string.
std::string Format(const char* format, va_list args);

// Copies text into out (size bytes, NUL-terminated); false when it was cut.
bool CopyOut(char* out, size_t size, const std::string& text);

// The slots by subject.
void FillGlobalServices(VelServices* s);   // 7-10, 174, 175, 177
void FillTextServices(VelServices* s);     // 13-28, 149
void FillRunServices(VelServices* s);      // 86, 87, 105, 106, 108, 109, 150, 151, 166, 168-171, 184
void FillListServices(VelServices* s);     // 90-104
void FillConsoleServices(VelServices* s);  // 111-148
void FillRecordServices(VelServices* s);   // 139
void FillArrayServices(VelServices* s);    // 153-158, 173, 176
void FillDictServices(VelServices* s);     // 29-78, 110, 189-195

}  // namespace vel::ext
