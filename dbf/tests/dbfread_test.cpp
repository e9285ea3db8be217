// A table written here is read back by a common dBASE reader (Python's
// dbfread) and compared value by value.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "dbf/dbf_file.h"
#include "dbf/tests/temp_dir.h"

namespace vel {
namespace {

// One cell: the value written and its JSON form as dbfread gives it back.
struct Cell {
  // The value handed to DbfFile::SetField for this column; strings are already converted to CP866
  // where needed.
  DbfValue value;
  // Already a JSON literal: texts come quoted through Text, while numbers, booleans and null are
  // raw, so json_row joins them without further escaping.
  std::string json;
};

// Wraps the text in double quotes and puts a backslash before each quote and each backslash; every
// other byte passes unchanged. For example, a"b becomes "a\"b".
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Takes UTF-8 literally, so the expected JSON carries the readable text while the written value is
// the CP866 conversion.
std::string Text(const char* utf8) { return Quote(utf8); }

TEST(DbfReadTest, ForeignReaderReadsOurTable) {
  const std::vector<DbfFieldSpec> fields = {
      {"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 10, 2}, {"COUNT", 'N', 5, 0},
      {"BORN", 'D', 8, 0},  {"ACTIVE", 'L', 1, 0},  {"NOTE", 'M', 10, 0}};
  // Rows as written; the third is deleted afterwards.
  const std::vector<std::vector<Cell>> rows = {
      {{Utf8ToCp866("Иванов"), Text("Иванов")}, {1234.5, "1234.5"}, {7.0, "7"},
       {DbfDate{1980, 12, 31}, Text("1980-12-31")}, {true, "true"}, {std::string(""), "null"}},
      {{std::string("Smith, J."), Text("Smith, J.")}, {-0.01, "-0.01"}, {-12.0, "-12"},
       {DbfDate{2000, 2, 29}, Text("2000-02-29")}, {false, "false"}, {std::string("        12"), "null"}},
      {{std::string("gone"), Text("gone")}, {0.0, "0.0"}, {0.0, "0"},
       {DbfDate{2024, 1, 1}, Text("2024-01-01")}, {true, "true"}, {std::string(""), "null"}},
      {{Utf8ToCp866("Ёлка ёжик"), Text("Ёлка ёжик")}, {99999.999, "100000.0"}, {99999.0, "99999"},
       {DbfDate{1900, 1, 1}, Text("1900-01-01")}, {false, "false"}, {std::string(""), "null"}},
  };

  TempDir dir;
  const std::string path = dir / "people.dbf";
  // The table must exist with these fields before it can be opened for writing below.
  ASSERT_EQ(DbfCreate(path, fields), kDbfOk);
  {
    DbfFile f;
    ASSERT_EQ(f.Open(path, true), kDbfOk);
    for (const auto& row : rows) {
      // Clearing before each row means a field a row does not set cannot inherit the previous
      // row's value.
      f.ClearRecord();
      for (size_t i = 0; i < row.size(); ++i) ASSERT_TRUE(f.SetField(int(i), row[i].value));
      ASSERT_TRUE(f.Insert());
    }
    // Record 3 is the third row inserted, "gone"; the expected JSON lists it under deleted rather
    // than among the records.
    ASSERT_TRUE(f.GetDirect(3));
    ASSERT_TRUE(f.Delete());
    // Closing inside the block means the table is complete on disk before the external reader
    // opens it.
    ASSERT_EQ(f.Close(), kDbfOk);
  }

  auto json_row = [&](const std::vector<Cell>& row) {
    std::string out = "[";
    for (size_t i = 0; i < row.size(); ++i) out += (i ? ", " : "") + row[i].json;
    return out + "]";
  };
  std::string json = "{\"fields\": [";
  for (size_t i = 0; i < fields.size(); ++i)
    json += (i ? ", [" : "[") + Quote(fields[i].name) + ", " + Quote(std::string(1, fields[i].type)) + ", " +
            std::to_string(fields[i].length) + ", " + std::to_string(fields[i].decimals) + "]";
  // The records keep insertion order without rows[2], which goes alone into the deleted list.
  json += "],\n\"records\": [" + json_row(rows[0]) + ", " + json_row(rows[1]) + ", " + json_row(rows[3]) +
          "],\n\"deleted\": [" + json_row(rows[2]) + "]}\n";
  WriteBytes(dir / "expected.json", json);

  const char* source = std::getenv("VEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string script = std::string(source) + "/dbf/tests/dbfread_check.py";
  // The system interpreter first: the module comes as a distribution package.
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    // Each path is single-quoted for the shell, and 2>&1 sends the checker's complaints into the
    // test log.
    std::string command = std::string(python) + " '" + script + "' '" + path + "' '" + (dir / "expected.json") +
                          "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    // Exit 127 is the shell's code for a command that cannot be found. This loop treats 77 as the
    // checker reporting no dbfread, so the next interpreter is tried.
    if (code == 77 || code == 127) continue;  // no dbfread here, or no such interpreter
    EXPECT_EQ(code, 0) << "dbfread disagrees (see the output above)";
    // The first interpreter that actually runs the check decides the result, and no later one is
    // tried.
    return;
  }
  // Reached only when every interpreter exited with 77 or 127.
  GTEST_SKIP() << "python3 with the dbfread module is not installed (Debian package python3-dbfread)";
}

}  // namespace
}  // namespace vel
