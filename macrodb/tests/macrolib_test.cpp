// The macro library btrmac.ddf: a module imported by a macro that velrun
// runs is read from the library in the macro's directory before any file,
// part by part, the records that are not text skipped; a damaged part, or a
// library that cannot be opened, stops the compilation with its error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "dict/bfile.h"
#include "dict/dict_text.h"
#include "dict/dictionary.h"

namespace {

namespace fs = std::filesystem;
namespace dk = vel::dict;

// The library's record layout as a dictionary (owner 3909, variable part = text).
constexpr const char* kLibraryDict = R"(dictionary 1 encoding=utf-8
file BTRMAC
  owner 3909
  flags V
  field NAME STRING 25
  field PART INT
  field LEN INT
  field CRC LONG
  field RESERVED STRING 6
  field FLAGS UCHR
  field SPARE UCHR
  key NAME
  segment PART
)";

uint32_t Crc32(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct Part {
  std::string module;
  int16_t part;
  std::string text;
  uint8_t flags = 0;
  bool bad_crc = false;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Makes dir/btrmac.ddf holding the parts.
void MakeLibrary(const fs::path& dir, const std::vector<Part>& parts) {
  std::vector<dk::DictTextError> errors;
  std::string dict = (dir / "lib.def").string();
  ASSERT_EQ(dk::BuildDictionaryFromText(kLibraryDict, dict, &errors), 0) << (errors.empty() ? "" : errors[0].message);
  dk::DbkErrorBlock block;
  dk::DbkContext* c = dk::dbkLogin(dict.c_str(), &block);
  ASSERT_NE(c, nullptr);
  std::string path = (dir / "btrmac.ddf").string();
  ASSERT_EQ(dk::dbkCreateFile(c, "BTRMAC", path.c_str()), 0);
  {
    std::unique_ptr<dk::Bfile> f = dk::Bfile::Open(c, "BTRMAC", 0, 0, path.c_str());
    ASSERT_NE(f, nullptr);
    for (const Part& p : parts) {
      f->ClearRecord();
      uint8_t* r = f->record();
      std::memcpy(r, p.module.data(), p.module.size());
      std::memcpy(r + 25, &p.part, 2);
      auto len = static_cast<int16_t>(p.text.size());
      std::memcpy(r + 27, &len, 2);
      uint32_t crc = Crc32(p.text) ^ (p.bad_crc ? 1u : 0u);
      std::memcpy(r + 29, &crc, 4);
      r[39] = p.flags;
      std::memcpy(r + 41, p.text.data(), p.text.size());
      ASSERT_EQ(f->Insert(static_cast<int32_t>(p.text.size())), 0) << p.module << " " << p.part;
    }
  }
  dk::dbkLogout(c);
  fs::remove(dict);
}

struct Case {
  const char* name;
  std::vector<Part> parts;  // none: no library; a part named "!" makes a file that is no library
  std::string main;
  std::string expected;  // in the output (UTF-8 here)
};

const Part kHello1{"GREET", 1, "macro hello(who)\r\n  return \"library \" + "};
const Part kHello2{"GREET", 2, "who\r\nend;\r\n"};
const Part kNotText{"GREET", 3, "not a module text", 0x10};
const Part kOther{"GREEX", 1, "this is no macro at all"};

class MacroLibrary : public ::testing::TestWithParam<Case> {};

TEST_P(MacroLibrary, ImportsFromTheLibrary) {
  const Case& t = GetParam();
  fs::path dir = fs::temp_directory_path() / ("macrolib_" + std::string(t.name) + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (!t.parts.empty() && t.parts[0].module == "!") Write(dir / "btrmac.ddf", "no record file");
  else if (!t.parts.empty()) MakeLibrary(dir, t.parts);
  // Files beside the main macro: the library comes before them.
  Write(dir / "greet.mac", "macro hello(who) return \"file \" + who end;");
  Write(dir / "plain.mac", "macro twice(x) return x * 2 end;");
  Write(dir / "main.mac", t.main);
  std::string cmd = "cd '" + dir.string() + "' && '" VEL_VELRUN_PATH "' main.mac >out.txt 2>/dev/null";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  std::string out = vel::Cp866ToUtf8(ReadAll(dir / "out.txt"));
  EXPECT_NE(out.find(t.expected), std::string::npos) << out;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Btrmac, MacroLibrary,
    ::testing::Values(
        Case{"parts", {kHello1, kHello2, kNotText, kOther}, "import greet; println(hello(\"world\"));",
             "library world"},
        Case{"by_file_name", {kHello1, kHello2}, "import \"greet.mac\"; println(hello(\"x\"));", "library x"},
        Case{"not_in_library", {kHello1, kHello2}, "import plain; println(twice(21));", "42"},
        Case{"no_library", {}, "import greet; println(hello(\"world\"));", "file world"},
        Case{"damaged", {kHello1, Part{"GREET", 2, "who end;", 0, true}}, "import greet; println(hello(1));",
             "ошибка чтения макромодуля GREET"},
        Case{"not_open", {Part{"!", 0, ""}}, "import greet; println(hello(1));",
             "невозможно открыть файл макропроцедур"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
