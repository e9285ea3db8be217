// Reader for KEY = value settings files (fs32.ini, LOCALE.INI, zqreq.ini).
//
// A file is read line by line (at most 259 characters a line). Leading blanks
// and tabs are skipped, trailing blanks, tabs and line ends cut; empty lines
// and lines starting with ';' are skipped. The key is the leading run of
// letters, digits and '_' (at most 19, upper-cased); blanks, tabs and '=' after
// it are skipped and the rest of the line is the value. There are no sections.
#pragma once

#include <string>

namespace vel {

// Called once per setting line; a non-zero result stops the reading.
using SettingsCallback = int (*)(const char* key, const char* value, void* context);

// Reads `name` from the current directory, else from the program's directory.
// Returns the callback's non-zero result, 0 at the end of the file, or -1 when
// the file is found in neither place.
int SettingsRead(const char* name, SettingsCallback callback, void* context);

// Same, reading exactly the file at `path` (no directory search).
int SettingsReadFile(const std::string& path, SettingsCallback callback, void* context);

}  // namespace vel
