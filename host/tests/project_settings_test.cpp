// A batch run with a dictionary takes the data directories and the macro
// search list from the project's settings file unless -D and -I name them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dict/tests/dictionary_file.h"
#include "host/project_settings.h"
#include "host/velrun_host.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// Each of modsA and modsB holds a helper.mac whose where() returns that directory's name, and each
// of dataA and dataB holds a notes.txt whose one line is its directory's name, so one output line
// shows which macro and data directory the run took.
TEST(ProjectSettings, BatchRunsTakeTheProjectsDirectoriesUnlessTheCommandLineNamesThem) {
  fs::path dir = fs::temp_directory_path() / ("vel_settings_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* sub : {"modsA", "modsB", "dataA", "dataB"}) {
    fs::create_directories(dir / sub);
    std::string name = sub;
    if (name.rfind("mods", 0) == 0)
      std::ofstream(dir / sub / "helper.mac") << "macro where() return \"" << name << "\" end;\n";
    else
      std::ofstream(dir / sub / "notes.txt") << name << "\n";
  }
  // The macro reads the first line of notes from the data directories and calls where() from
  // whichever helper module was found.
  std::ofstream(dir / "main.mac") << "import helper;\nfile t(\"notes\") txt 64;\nnext(t);\n"
                                     "println(where(), \" \", t(0));\n";
  std::string def = (dir / "proj.def").string();
  dict::test::MakeDictionaryFile(def);

  struct Case {
    const char* name;
    bool settings;  // the settings file exists (FileDir dataA, MacroDir modsA)
    const char* include;
    const char* data;
    const char* output;
    const char* txtDir = "";  // the settings' TxtDir, where text files are looked for
  } cases[] = {
      {"command line only", false, "modsB", "dataB", "modsB dataB\r\n"},
      {"settings only", true, "", "", "modsA dataA\r\n"},
      {"-I wins", true, "modsB", "", "modsB dataA\r\n"},
      {"-D wins", true, "", "dataB", "modsA dataB\r\n"},
      {"text files in TxtDir", true, "", "", "modsA dataB\r\n", "dataB"},
  };
  for (const Case& c : cases) {
    // Every case starts without a settings file; one is written only when the case asks for it.
    fs::remove(SettingsFilePath(def));
    if (c.settings) {
      ProjectDirs project = DefaultProjectDirs();
      // Each list holds a directory that does not exist, before or after the real one; the
      // expected outputs show dataA and modsA still being used.
      project.fileDir = (dir / "dataA").string() + ";" + (dir / "none").string();
      project.macroDir = (dir / "none").string() + ";" + (dir / "modsA").string();
      // In the last case the text file comes from dataB through TxtDir, although FileDir still
      // names dataA.
      if (*c.txtDir) project.txtDir = (dir / c.txtDir).string();
      ASSERT_EQ(SettingsRecord(SettingsFilePath(def), 0, /*load=*/false, /*create=*/true, &project), 0);
    }
    BatchOptions options;
    options.file = (dir / "main.mac").string();
    options.dictionary = def;
    // An empty include or data in a case means that option is left off the command line.
    if (*c.include) options.macro_path.push_back((dir / c.include).string());
    if (*c.data) options.data_dirs = (dir / c.data).string();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int status = BatchRun(options, out, err, nullptr);
    std::rewind(out);
    std::string text;
    for (int ch; (ch = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, kBatchOk) << c.name;
    EXPECT_EQ(text, c.output) << c.name;
  }
  fs::remove_all(dir);
}

TEST(ProjectSettings, DirectoryListsAndTheDataDirectory) {
  // Empty entries, such as a doubled or trailing ';', are dropped.
  EXPECT_EQ(SplitDirList("a;;b;"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitDirList("").empty());
  ProjectDirs d;
  d.fileDir = "D:\\DATA;E:\\MORE";
  // The data directory is the first entry of the list.
  EXPECT_EQ(DataDirectory(d), "D:\\DATA");
  RunDirs run = ProjectRunDirs("x.def", d);
  EXPECT_EQ(run.dataDirs, "D:\\DATA;E:\\MORE");  // macros get the whole list
}

}  // namespace
}  // namespace vel
