/*
 * Tests for the CP866 tables, UTF-8 decoding, case-insensitive path resolution, path splitting and
 * joining, and the settings file syntax. The TempDir fixture builds Data/Sub/File.DBT under a
 * per-process temporary directory and removes the whole tree after each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/codepage.h"
#include "base/path.h"
#include "base/settings.h"

namespace vel {
namespace {

TEST(CodePage, Cp866RoundTripsThroughUtf8) {
  std::string all;
  // Every byte from 1 to 255 must survive CP866 to UTF-8 and back unchanged.
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Utf8ToCp866(Cp866ToUtf8(all)), all);
}

TEST(CodePage, KnownCharacters) {
  struct Case {
    uint8_t byte;
    char32_t cp;
  } cases[] = {{0x80, U'А'}, {0xA0, U'а'}, {0xE0, U'р'}, {0xF0, U'Ё'}, {0xF1, U'ё'},
               {0xB0, U'░'}, {0xC9, U'╔'}, {0xCD, U'═'}, {0xDB, U'█'}, {0xFC, U'№'}};
  for (const auto& c : cases) {
    EXPECT_EQ(Cp866ToUnicode(c.byte), c.cp) << int(c.byte);
    EXPECT_EQ(UnicodeToCp866(c.cp), c.byte) << int(c.byte);
  }
  // A character CP866 lacks maps to -1.
  EXPECT_EQ(UnicodeToCp866(U'€'), -1);
  EXPECT_EQ(Cp866Glyph(1), U'☺');
}

TEST(CodePage, AnsiConversion) {
  std::string text = "\x8F\xE0\xA8\xA2\xA5\xE2";  // "Привет" in CP866
  std::string ansi = Cp866ToCp1251(text);
  EXPECT_EQ(ansi, "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(Cp1251ToCp866(ansi), text);
}

TEST(CodePage, CaseFolding) {
  EXPECT_EQ(Cp866ToUpper(0xA0), 0x80);  // а -> А
  EXPECT_EQ(Cp866ToUpper(0xEF), 0x9F);  // я -> Я
  EXPECT_EQ(Cp866ToUpper(0xF1), 0xF0);  // ё -> Ё
  EXPECT_EQ(Cp866ToLower(0x9F), 0xEF);
  EXPECT_EQ(Cp866ToUpper('q'), 'Q');
  // The box-drawing byte 0xB0 has no case and stays itself.
  EXPECT_EQ(Cp866ToUpper(0xB0), 0xB0);
}

TEST(CodePage, Utf8DecodingOfPartialAndBadInput) {
  char32_t cp = 0;
  // A lone lead byte counts as incomplete (0), while a lead byte followed by a non-continuation
  // byte counts as malformed (-1).
  EXPECT_EQ(DecodeUtf8("\xD0", &cp), 0);
  EXPECT_EQ(DecodeUtf8("\xD0\x90", &cp), 2);
  EXPECT_EQ(cp, U'А');
  EXPECT_EQ(DecodeUtf8("\xFF", &cp), -1);
  EXPECT_EQ(DecodeUtf8("\xD0\x41", &cp), -1);
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time apart.
    dir_ = std::filesystem::temp_directory_path() / ("vel_base_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "Data" / "Sub");
    std::ofstream(dir_ / "Data" / "Sub" / "File.DBT") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Dir() const { return dir_.string(); }
  std::filesystem::path dir_;
};

TEST_F(TempDir, ResolvePathIgnoresCaseAndAcceptsBackslashes) {
  EXPECT_EQ(ResolvePath(Dir() + "/data/SUB/file.dbt"), Dir() + "/Data/Sub/File.DBT");
  EXPECT_EQ(ResolvePath(Dir() + "\\DATA\\sub\\FILE.dbt"), Dir() + "/Data/Sub/File.DBT");
  // A new file keeps the case the caller typed; existing directories are found.
  EXPECT_EQ(ResolvePath(Dir() + "/DATA/New.Txt"), Dir() + "/Data/New.Txt");
  // From the first missing component onward, the caller's case is kept.
  EXPECT_EQ(ResolvePath(Dir() + "/nothere/File.dbt"), Dir() + "/nothere/File.dbt");
}

TEST(Path, SplitAndJoin) {
  PathParts p = SplitPath("/usr/bin/vel.exe");
  EXPECT_EQ(p.dir, "/usr/bin/");
  EXPECT_EQ(p.name, "vel");
  EXPECT_EQ(p.ext, "exe");
  // A backslash also separates components, and a name without a dot has an empty extension.
  p = SplitPath("c:\\dir\\name");
  EXPECT_EQ(p.dir, "c:\\dir\\");
  EXPECT_EQ(p.name, "name");
  EXPECT_EQ(p.ext, "");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

int Collect(const char* key, const char* value, void* context) {
  auto* map = static_cast<std::map<std::string, std::string>*>(context);
  (*map)[key] = value;
  // Returning 7 for STOP shows that a non-zero callback result ends the reading and is passed back
  // to the caller.
  return std::string(key) == "STOP" ? 7 : 0;
}

TEST_F(TempDir, SettingsFileSyntax) {
  std::string file = Dir() + "/test.ini";
  std::ofstream(file) << "; comment\n"
                         "\n"
                         "  mask = 4  \n"
                         "\tVirtKey=32\r\n"
                         "rnorm   ==  abc def\t \n"
                         "a_very_long_key_name_over_nineteen = 1\n"
                         "STOP = here\n"
                         "after = never\n";
  std::map<std::string, std::string> got;
  EXPECT_EQ(SettingsReadFile(file, Collect, &got), 7);
  EXPECT_EQ(got["MASK"], "4");
  EXPECT_EQ(got["VIRTKEY"], "32");
  EXPECT_EQ(got["RNORM"], "abc def");
  // The key is cut to its first 19 characters.
  EXPECT_EQ(got["A_VERY_LONG_KEY_NAM"], "1");
  EXPECT_EQ(got["STOP"], "here");
  // The line after STOP is never reached.
  EXPECT_EQ(got.count("AFTER"), 0u);
  EXPECT_EQ(SettingsReadFile(Dir() + "/missing.ini", Collect, &got), -1);
}

TEST_F(TempDir, SettingsFallBackToProgramDirectory) {
  std::ofstream(dir_ / "Data" / "prog.ini") << "K = v\n";
  // The program directory is process-wide, so the test saves it and restores it afterwards.
  std::string saved = ProgramDir();
  SetProgramDir(Dir() + "/Data/");
  std::map<std::string, std::string> got;
  // "PROG.INI" is absent from the current directory, so it is found in Data as prog.ini through
  // the program-directory fallback and case-insensitive resolution.
  EXPECT_EQ(SettingsRead("PROG.INI", Collect, &got), 0);
  EXPECT_EQ(got["K"], "v");
  // Absent from both places, the file gives -1.
  EXPECT_EQ(SettingsRead("absent.ini", Collect, &got), -1);
  SetProgramDir(saved);
}

}  // namespace
}  // namespace vel
