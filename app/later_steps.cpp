/*
 * Stands in for steps that are not built: browsing answers kNotAvailable, and NotAvailableText
 * builds the status text that says so.
 */
#include "app/later_steps.h"

#include "base/codepage.h"

namespace vel::app {

StepResult BrowseFile(const std::string&, const std::string&) { return StepResult::kNotAvailable; }

std::string NotAvailableText(const std::string& what) {
  return Utf8ToCp866(" Пока недоступно: ") + what;
}

}  // namespace vel::app
