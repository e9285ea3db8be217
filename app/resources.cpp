/*
 * Holds the single resource library in a file-local variable. Opening closes any earlier one
 * first, and SystemLibrary hands it out only while it is open.
 */
#include "app/resources.h"

namespace vel::app {
namespace {

res::Library g_library;

}  // namespace

StepResult OpenResourceLibrary(const std::string& path, std::string* error) {
  CloseResourceLibrary();
  int code = res::ResLibOpen(&g_library, path, res::kLibLinked | res::kLibLoadDir);
  if (code == res::kLibOk) return StepResult::kDone;
  if (error) *error = res::LibErrorText(code);
  return StepResult::kFailed;
}

void CloseResourceLibrary() {
  if (res::LibIsOpen(&g_library)) res::LibClose(&g_library);
}

res::Library* SystemLibrary() { return res::LibIsOpen(&g_library) ? &g_library : nullptr; }

}  // namespace vel::app
