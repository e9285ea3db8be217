// The open project: its dictionary file, the settings file beside it and the
// project directories kept there.
#pragma once

#include <string>

#include "app/later_steps.h"

namespace vel::dict {
class BtrvFile;
}

namespace vel::app {

// The directories of a project, each at most 79 characters (CP866).
struct ProjectDirs {
  std::string sourDir;     // output files of macro runs and reports
  std::string fileDir;     // ';'-separated list of the data file directories
  std::string nameListPr;  // the procedure list file
  std::string extEdit;     // command of an external macro editor
  std::string macroDir;    // search list of macro modules
  std::string dbfDir;      // directories of DBF files
  std::string txtDir;      // directories of text files
  std::string velResFile;  // resource library with the user's panels
};
ProjectDirs DefaultProjectDirs();
ProjectDirs& CurrentProjectDirs();
// The part of FileDir before its first ';' (all of it when it has none).
std::string DataDirectory();

// The settings file of a dictionary: its directory, its base name cut to 7
// characters, '$' and the extension "cfp" (DIR/ACCOUNTS.DEF → DIR/ACCOUNT$.cfp).
std::string SettingsFilePath(const std::string& dictionaryPath);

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

// Record layout of the settings file (1024-byte records, key: the first two bytes).
inline constexpr int kSettingsRecordSize = 1024;
inline constexpr int kSettingsFieldSize = 80;

}  // namespace vel::app
