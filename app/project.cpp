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

// The fields of a settings record in their order, each 80 bytes from offset 2 on.
std::string* SettingsFields(ProjectDirs& d, int index) {
  std::string* fields[] = {&d.sourDir, &d.fileDir, &d.nameListPr, &d.extEdit,
                           &d.macroDir, &d.dbfDir, &d.txtDir, &d.velResFile};
  return fields[index];
}
constexpr int kSettingsFields = 8;

void ReadDirs(const uint8_t* record, ProjectDirs* dirs) {
  for (int i = 0; i < kSettingsFields; ++i) {
    const char* text = reinterpret_cast<const char*>(record + 2 + i * kSettingsFieldSize);
    *SettingsFields(*dirs, i) = std::string(text, strnlen(text, kSettingsFieldSize - 1));
  }
}

void WriteDirs(ProjectDirs& dirs, uint8_t* record) {
  for (int i = 0; i < kSettingsFields; ++i) {
    uint8_t* field = record + 2 + i * kSettingsFieldSize;
    std::memset(field, 0, kSettingsFieldSize);
    const std::string& text = *SettingsFields(dirs, i);
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), kSettingsFieldSize - 1));
  }
}

int CreateSettingsFile(const std::string& path) {
  uint8_t block[engine::kFileSpecSize + engine::kKeySpecSize] = {};
  engine::Put16(block + 0, kSettingsRecordSize);
  engine::Put16(block + 2, 2048);
  engine::Put16(block + 4, 1);
  uint8_t* key = block + engine::kFileSpecSize;
  engine::Put16(key + 0, 1);  // position 1, 2 bytes, unique
  engine::Put16(key + 2, 2);
  return BtrvFile::Create(path, block, sizeof block);
}

int OpenSettingsFile(std::unique_ptr<BtrvFile>* file) {
  int status = BtrvFile::Open(file, g_settingsPath, 0, kSettingsRecordSize, 2, 0);
  if (status == 0) return 0;
  status = CreateSettingsFile(g_settingsPath);
  if (status == 0) status = BtrvFile::Open(file, g_settingsPath, 0, kSettingsRecordSize, 2, 0);
  if (status != 0) dict::BtrvShowError(Utf8ToCp866("Параметры"));
  return status;
}

}  // namespace

ProjectDirs DefaultProjectDirs() {
  ProjectDirs d;
  d.sourDir = "..\\txtfile";
  d.fileDir = "..\\dbfile";
  d.nameListPr = "..\\dbfile\\extrep.dbt";
  return d;
}

ProjectDirs& CurrentProjectDirs() { return g_dirs; }

std::string DataDirectory() { return g_dirs.fileDir.substr(0, g_dirs.fileDir.find(';')); }

std::string SettingsFilePath(const std::string& dictionaryPath) {
  PathParts parts = SplitPath(dictionaryPath);
  return parts.dir + parts.name.substr(0, 7) + "$.cfp";
}

int ProjectSettings(int id, bool load) {
  if (g_settingsPath.empty()) return engine::kStatusNotOpen;
  std::unique_ptr<BtrvFile> file;
  int status = OpenSettingsFile(&file);
  if (status != 0) return status;
  uint8_t* record = file->record();
  engine::Put16(file->key(), static_cast<uint16_t>(id));
  status = file->Read(engine::kOpGetEqual);
  if (status == engine::kStatusKeyNotFound) {
    file->ClearRecord();
    engine::Put16(record, static_cast<uint16_t>(id));
    WriteDirs(g_dirs, record);
    file->set_data_length(kSettingsRecordSize);
    status = file->Operation(engine::kOpInsert);
  } else if (status == 0 && load) {
    ReadDirs(record, &g_dirs);
  } else if (status == 0) {
    WriteDirs(g_dirs, record);
    file->set_data_length(kSettingsRecordSize);
    status = file->Operation(engine::kOpUpdate);
  }
  if (status != 0) dict::BtrvShowError(Utf8ToCp866("Параметры"));
  file->Close();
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
  ProjectSettings(0, true);
  return StepResult::kDone;
}

}  // namespace vel::app
