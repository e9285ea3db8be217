// The project settings: the directories of a project, kept in a record file
// beside its dictionary, and what a macro run takes of them. The workbench
// reads and writes them; the batch runner reads them for `velrun -d`.
//
// Settings file: the dictionary's directory, its base name cut to 7
// characters, '$' and the extension "cfp" (DIR/ACCOUNTS.DEF has
// DIR/ACCOUNT$.cfp). Records of 1024 bytes, page size 2048, one unique key
// of 2 bytes at the start:
//
//   OFFSET SIZE  FIELD
//   0      2     IdentID: record identifier (the key; the shell uses only 0)
//   2      80    SourDir      output files of macro runs and reports
//   82     80    FileDir      ';'-separated directories of the data files
//   162    80    NameListPr   the procedure list file
//   242    80    ExtEdit      command of an external macro editor
//   322    80    MacroDir     ';'-separated search list of macro modules
//   402    80    DbfDir       directories of DBF files
//   482    80    TxtDir       directories of text files
//   562    80    VelResFile   resource library with the user's panels
//   642    382   reserved
//
// Texts are CP866, zero-terminated within their fields.
#pragma once

#include <string>
#include <vector>

namespace vel {

// The directories of a project, each at most 79 characters (CP866).
struct ProjectDirs {
  std::string sourDir;
  std::string fileDir;
  std::string nameListPr;
  std::string extEdit;
  std::string macroDir;
  std::string dbfDir;
  std::string txtDir;
  std::string velResFile;
};

// The directories of a new project: output in ..\txtfile, data in ..\dbfile,
// the procedure list ..\dbfile\extrep.dbt, the rest empty.
ProjectDirs DefaultProjectDirs();

// The settings file of a dictionary (see above).
std::string SettingsFilePath(const std::string& dictionaryPath);

// The part of FileDir before its first ';' (all of it when it has none).
std::string DataDirectory(const ProjectDirs& dirs);

// The entries of a ';'-separated directory list, empty ones left out.
std::vector<std::string> SplitDirList(const std::string& list);

// Record layout of the settings file.
inline constexpr int kSettingsRecordSize = 1024;
inline constexpr int kSettingsFieldSize = 80;

// Reads (load) or writes record `id` of the settings file at `path`. With
// `create` a missing file is created and a missing record inserted from
// *dirs; without it their statuses are answered and nothing is written.
// Answers the record manager's status; reports nothing itself.
int SettingsRecord(const std::string& path, int id, bool load, bool create, ProjectDirs* dirs);

// What a macro run takes of a project: the dictionary, the data directory
// list and the macro search list. The DBF and text-file directories and
// the user's resource library are kept for the run's host.
struct RunDirs {
  std::string dictionary;
  std::string dataDirs;               // ';'-separated
  std::vector<std::string> macroPath;
  std::string dbfDirs;
  std::string txtDirs;
  std::string resourceLibrary;
};

// The run directories of a project whose dictionary is `dictionary`.
RunDirs ProjectRunDirs(const std::string& dictionary, const ProjectDirs& dirs);

}  // namespace vel
