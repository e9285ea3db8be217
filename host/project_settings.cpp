/*
 * Reads and writes one record of a project's settings file and derives paths and directory lists
 * from the settings. SettingsRecord opens the file, creating it first when asked, and looks the
 * record up by its 2-byte id. It then inserts, loads or updates the record. ReadDirs and WriteDirs
 * move the eight ProjectDirs texts between the record's 80-byte fields in the order SettingsField
 * gives.
 */
#include "host/project_settings.h"

#include <cstring>
#include <memory>

#include "base/path.h"
#include "dict/btrv_file.h"
#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel {
namespace {

using dict::BtrvFile;

// Eight fields of 80 bytes from offset 2 end at offset 642, where the reserved bytes begin.
constexpr int kSettingsFields = 8;

// The fields of a settings record in their order, each 80 bytes from offset 2 on.
std::string* SettingsField(ProjectDirs& d, int index) {
  // This order must match the header's record table; index must be 0 … 7.
  std::string* fields[] = {&d.sourDir, &d.fileDir, &d.nameListPr, &d.extEdit,
                           &d.macroDir, &d.dbfDir, &d.txtDir, &d.velResFile};
  return fields[index];
}

void ReadDirs(const uint8_t* record, ProjectDirs* dirs) {
  for (int i = 0; i < kSettingsFields; ++i) {
    // The length is capped at 79, so a field with no zero byte still yields at most 79 characters.
    const char* text = reinterpret_cast<const char*>(record + 2 + i * kSettingsFieldSize);
    *SettingsField(*dirs, i) = std::string(text, strnlen(text, kSettingsFieldSize - 1));
  }
}

void WriteDirs(ProjectDirs& dirs, uint8_t* record) {
  for (int i = 0; i < kSettingsFields; ++i) {
    uint8_t* field = record + 2 + i * kSettingsFieldSize;
    // Clearing the whole field leaves no bytes of a longer old text behind. Because at most 79
    // bytes are copied, a terminator always remains.
    std::memset(field, 0, kSettingsFieldSize);
    const std::string& text = *SettingsField(dirs, i);
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), kSettingsFieldSize - 1));
  }
}

int CreateSettingsFile(const std::string& path) {
  // A zeroed file spec followed by one key spec.
  uint8_t block[engine::kFileSpecSize + engine::kKeySpecSize] = {};
  engine::Put16(block + 0, kSettingsRecordSize);
  engine::Put16(block + 2, 2048);
  engine::Put16(block + 4, 1);
  uint8_t* key = block + engine::kFileSpecSize;
  engine::Put16(key + 0, 1);  // position 1, 2 bytes, unique
  engine::Put16(key + 2, 2);
  return BtrvFile::Create(path, block, sizeof block);
}

int OpenSettingsFile(const std::string& path, bool create, std::unique_ptr<BtrvFile>* file) {
  int status = BtrvFile::Open(file, path, 0, kSettingsRecordSize, 2, 0);
  // With `create`, any open failure leads to a create attempt, not only a missing file.
  if (status == 0 || !create) return status;
  status = CreateSettingsFile(path);
  // The file is reopened only when the create succeeded; otherwise the create's status is
  // answered.
  if (status == 0) status = BtrvFile::Open(file, path, 0, kSettingsRecordSize, 2, 0);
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

std::string SettingsFilePath(const std::string& dictionaryPath) {
  PathParts parts = SplitPath(dictionaryPath);
  // For example, DIR/ACCOUNTS.DEF gives base ACCOUNTS, cut to ACCOUNT, and so ACCOUNT$.cfp; a base
  // shorter than 7 characters is kept whole.
  return parts.dir + parts.name.substr(0, 7) + "$.cfp";
}

// When there is no ';', find answers npos and substr takes the whole text.
std::string DataDirectory(const ProjectDirs& dirs) { return dirs.fileDir.substr(0, dirs.fileDir.find(';')); }

std::vector<std::string> SplitDirList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using `<=` lets the part after the last ';' be read. For "a;;b;" the result is {"a", "b"}. An
  // empty list gives an empty vector.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

int SettingsRecord(const std::string& path, int id, bool load, bool create, ProjectDirs* dirs) {
  std::unique_ptr<BtrvFile> file;
  int status = OpenSettingsFile(path, create, &file);
  if (status != 0) return status;
  uint8_t* record = file->record();
  // The key buffer must hold the id before the equal-key read.
  engine::Put16(file->key(), static_cast<uint16_t>(id));
  status = file->Read(engine::kOpGetEqual);
  // Without `create`, a missing record's status falls through all branches and is answered.
  if (status == engine::kStatusKeyNotFound && create) {
    file->ClearRecord();
    // The id goes into the record's key field at offset 0; the reserved bytes stay cleared.
    engine::Put16(record, static_cast<uint16_t>(id));
    WriteDirs(*dirs, record);
    file->set_data_length(kSettingsRecordSize);
    status = file->Operation(engine::kOpInsert);
  } else if (status == 0 && load) {
    // On a load, *dirs is only changed when the record was found.
    ReadDirs(record, dirs);
  } else if (status == 0) {
    // On an update, the reserved bytes keep what was read; only the eight fields are rewritten.
    WriteDirs(*dirs, record);
    file->set_data_length(kSettingsRecordSize);
    status = file->Operation(engine::kOpUpdate);
  }
  // A failure leaves its call as the last one for the caller's report; the
  // handle's destructor closes the file without touching that record.
  if (status != 0) return status;
  return file->Close();
}

RunDirs ProjectRunDirs(const std::string& dictionary, const ProjectDirs& dirs) {
  RunDirs run;
  run.dictionary = dictionary;
  run.dataDirs = dirs.fileDir;
  // Only the macro list is split here; the data, DBF and text directory lists stay ';'-separated
  // texts.
  run.macroPath = SplitDirList(dirs.macroDir);
  run.dbfDirs = dirs.dbfDir;
  run.txtDirs = dirs.txtDir;
  run.resourceLibrary = dirs.velResFile;
  return run;
}

}  // namespace vel
