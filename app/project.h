// The open project: its dictionary file, the settings file beside it and the
// project directories kept there.
#pragma once

#include <string>

#include "app/later_steps.h"
#include "host/project_settings.h"

namespace vel::dict {
class BtrvFile;
}

namespace vel::app {

// The open project's directories (host/project_settings.h).
ProjectDirs& CurrentProjectDirs();
// The part of FileDir before its first ';' (all of it when it has none).
std::string DataDirectory();

// Reads (load) or writes the settings record `id` of the open project's
// settings file, creating the file, and the record from the current
// directories, when missing. Returns the record-manager status; a failure is
// shown under the title "Параметры".
int ProjectSettings(int id, bool load);

// The open dictionary file; null when no dictionary is open.
dict::BtrvFile* DictionaryFile();
const std::string& DictionaryPath();
// Closes the dictionary and every open record file.
void CloseDictionary();

}  // namespace vel::app
