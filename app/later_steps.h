// What the shell hands over to subsystems that are not built yet. Each
// function says plainly that it is not available; none of them pretends.
#pragma once

#include <string>

namespace vel::app {

enum class StepResult { kDone, kFailed, kNotAvailable };

// Built (app/project.cpp): the requester, the record files and the dictionary.
// Loads the record manager's requester; a failure is not reported here.
StepResult LoadRequester();
void UnloadRequester();
// Closes every record file still open (run at process exit).
void CloseAllFiles();
// Opens the project dictionary: a failure shows the record manager's error
// under "Открытие словаря"; success loads the project's settings.
StepResult OpenDictionary(const std::string& path);

// Not built yet: each says so.
// Browses the file that the dictionary describes under `name`.
StepResult BrowseFile(const std::string& dictionary, const std::string& name);

// The status-line text that says a feature is not available yet (CP866).
std::string NotAvailableText(const std::string& what);

}  // namespace vel::app
