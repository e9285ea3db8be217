/*
 * Keeps one installed handler and its context in file-level state. RaiseValueError passes each
 * error to that handler, or stores a copy when none is installed; LastValueError exposes the copy
 * until ClearValueError resets it.
 */
#include "lang/error_seam.h"

namespace vel {
namespace {

ValueErrorHandler g_handler = nullptr;
void* g_context = nullptr;
ValueError g_recorded;
bool g_hasRecorded = false;

}  // namespace

void SetValueErrorHandler(ValueErrorHandler handler, void* context) {
  g_handler = handler;
  g_context = context;
}

ValueErrorHandler GetValueErrorHandler(void** context) {
  if (context) *context = g_context;
  return g_handler;
}

void RaiseValueError(const ValueError& error) {
  if (g_handler) {
    g_handler(error, g_context);
    return;
  }
  // Each unhandled error overwrites the previous one, so only the latest stays recorded.
  g_recorded = error;
  g_hasRecorded = true;
}

const ValueError* LastValueError() { return g_hasRecorded ? &g_recorded : nullptr; }

void ClearValueError() {
  g_hasRecorded = false;
  g_recorded = ValueError{};
}

}  // namespace vel
