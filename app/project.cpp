/*
 * Keeps the open project in file-local state: the dictionary record file, its path, the settings
 * path derived from it and the project directories. OpenDictionary first closes whatever is open,
 * then opens the file and loads settings record 0. CloseDictionary and CloseAllFiles drop the file
 * and close every record file; only CloseAllFiles also ends the record manager's sessions.
 */
#include "app/project.h"

#include <cstring>
#include <memory>

#include "base/codepage.h"
#include "base/path.h"
#include "dict/btrv_call.h"
#include "dict/btrv_file.h"
#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel::app {
namespace {

using dict::BtrvFile;

constexpr int kDictionaryRecord = 87;
constexpr int kDictionaryKeyBuffer = 14;

std::string g_dictionaryPath;
std::unique_ptr<BtrvFile> g_dictionary;
std::string g_settingsPath;
ProjectDirs g_dirs = DefaultProjectDirs();

}  // namespace

ProjectDirs& CurrentProjectDirs() { return g_dirs; }

std::string DataDirectory() { return vel::DataDirectory(g_dirs); }

int ProjectSettings(int id, bool load) {
  // With no dictionary open there is no settings path: it returns the not-open status and shows
  // nothing.
  if (g_settingsPath.empty()) return engine::kStatusNotOpen;
  int status = SettingsRecord(g_settingsPath, id, load, /*create=*/true, &g_dirs);
  if (status != 0) dict::BtrvShowError(Utf8ToCp866("Параметры"));
  return status;
}

dict::BtrvFile* DictionaryFile() { return g_dictionary.get(); }
const std::string& DictionaryPath() { return g_dictionaryPath; }

void CloseDictionary() {
  g_dictionary.reset();
  BtrvFile::CloseAll();
  g_dictionaryPath.clear();
  g_settingsPath.clear();
}

StepResult LoadRequester() { return dict::RequesterLoad() == 0 ? StepResult::kDone : StepResult::kFailed; }

void UnloadRequester() { dict::RequesterUnload(); }

void CloseAllFiles() {
  g_dictionary.reset();
  BtrvFile::CloseAll();
  dict::BtrvEndSessions();
}

StepResult OpenDictionary(const std::string& path) {
  // Closing first clears both paths, so a failed open leaves no dictionary and no settings path.
  CloseDictionary();
  std::unique_ptr<BtrvFile> file;
  int status = BtrvFile::Open(&file, path, 0, kDictionaryRecord, kDictionaryKeyBuffer, 0);
  if (status != 0) {
    dict::BtrvShowError(Utf8ToCp866("Открытие словаря"));
    return StepResult::kFailed;
  }
  g_dictionary = std::move(file);
  g_dictionaryPath = path;
  g_settingsPath = SettingsFilePath(path);
  // The settings status is not checked: a failure is shown by ProjectSettings, but the open still
  // counts as done.
  ProjectSettings(0, true);
  return StepResult::kDone;
}

}  // namespace vel::app
