/*
 * Tests the record-level object built on the table engine: field values encoded into and decoded
 * from the stored texts, moving between records with deleted ones skipped, writes refused without
 * a writable file or a position, cloning a table's fields, and header damage. Two free helpers are
 * also tested: mapping dictionary field codes to dBASE fields, and finding a data file along a
 * list of directories. Each test writes its tables into its own temporary directory. The
 * navigation fixture rebuilds the same five-record table before each of its tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/tests/temp_dir.h"

namespace vel {
namespace {

// Every field type written through the object, stored, read back after reopening.
TEST(DbfFileTest, FieldRoundTrips) {
  // One field per case: the value set, the text expected in the file, and the value expected back,
  // which can differ from the one set after padding, cutting or rounding.
  struct Case {
    DbfFieldSpec field;
    DbfValue in;
    const char* stored;
    DbfValue out;
  } cases[] = {
      {{"TEXT", 'C', 6, 0}, std::string("ab"), "ab    ", std::string("ab    ")},
      {{"LONGTEXT", 'C', 3, 0}, std::string("abcdef"), "abc", std::string("abc")},
      {{"CYR", 'C', 4, 0}, std::string("\x8F\xE0\xA8\xA2"), "\x8F\xE0\xA8\xA2", std::string("\x8F\xE0\xA8\xA2")},
      {{"AMOUNT", 'N', 8, 2}, 123.456, "  123.46", 123.46},
      {{"SMALL", 'N', 4, 2}, 123.456, "****", 0.0},
      {{"NEG", 'N', 6, 1}, -2.26, "  -2.3", -2.3},
      {{"WHOLE", 'N', 5, 0}, 42.0, "   42", 42.0},
      {{"EXACT", 'N', 3, 0}, 999.0, "999", 999.0},
      {{"BIG", 'N', 20, 0}, 12345678901234567.0, "   12345678901234568", 12345678901234568.0},
      {{"BORN", 'D', 8, 0}, DbfDate{2024, 2, 29}, "20240229", DbfDate{2024, 2, 29}},
      {{"EARLY", 'D', 8, 0}, DbfDate{999, 1, 2}, "09990102", DbfDate{999, 1, 2}},
      {{"YES", 'L', 1, 0}, true, "T", true},
      {{"NO", 'L', 1, 0}, false, "F", false},
      {{"NOTE", 'M', 10, 0}, std::string("memo"), "memo      ", std::string("memo      ")},
  };
  TempDir dir;
  std::vector<DbfFieldSpec> specs;
  // All the cases become fields of one table, so a single record carries every case and field
  // index i belongs to case i.
  for (const Case& c : cases) specs.push_back(c.field);
  const std::string path = dir / "all.dbf";
  ASSERT_EQ(DbfCreate(path, specs), kDbfOk);
  {
    DbfFile f;
    ASSERT_EQ(f.Open(path, true), kDbfOk);
    // A refused SetField fails at once and names the case index.
    for (size_t i = 0; i < std::size(cases); ++i) ASSERT_TRUE(f.SetField(int(i), cases[i].in)) << i;
    ASSERT_TRUE(f.Insert());
    // The first insert into an empty table becomes record 1 and stays the position.
    EXPECT_EQ(f.position(), 1u);
    ASSERT_EQ(f.Close(), kDbfOk);
  }
  DbfFile f;
  ASSERT_EQ(f.Open(path, false), kDbfOk);
  // A freshly opened file has no position; Next moves to the first live record.
  ASSERT_TRUE(f.Next());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].field.name);
    EXPECT_EQ(f.FieldText(int(i)), cases[i].stored);
    EXPECT_EQ(f.GetField(int(i)), cases[i].out);
  }
  // One past the last field gives no value at all, not an empty one.
  EXPECT_EQ(f.GetField(int(std::size(cases))), std::nullopt);
}

// Decodes texts with no table behind them. Only upper-case Y or T counts as true; a blank or
// starred number reads as 0; a leading '+' is accepted; trailing text after a number is ignored; a
// short or blank date leaves the missing parts 0; an F field and a C field come back as raw text
// with their blanks kept.
TEST(DbfFileTest, DecodingStoredTexts) {
  struct Case {
    char type;
    const char* text;
    DbfValue value;
  } cases[] = {
      {'L', "Y", true},        {'L', "T", true},    {'L', "y", false},         {'L', "t", false},
      {'L', "N", false},       {'L', " ", false},   {'N', "        ", 0.0},     {'N', " -12.5", -12.5},
      {'N', "+3", 3.0},        {'N', "****", 0.0},  {'N', " 1.5e", 1.5},      {'D', "        ", DbfDate{}},
      {'D', "2023 7 1", DbfDate{2023, 7, 1}},       {'D', "1999", DbfDate{1999, 0, 0}},
      {'F', " 1.5", std::string(" 1.5")},           {'C', "  x ", std::string("  x ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.text + "'");
    // The field length is the text's own length; decimals and offset are 0.
    DbfField field{"F", c.type, int(std::strlen(c.text)), 0, 0};
    EXPECT_EQ(DbfDecode(field, c.text), c.value);
  }
  // A value of another kind than the field's is refused and writes nothing.
  char out[4] = {'a', 'b', 'c', 'd'};
  // Three mismatches: text for N, a number for D, a bool for C.
  EXPECT_FALSE(DbfEncode({"N", 'N', 4, 0, 0}, std::string("1"), out));
  EXPECT_FALSE(DbfEncode({"D", 'D', 4, 0, 0}, 1.0, out));
  EXPECT_FALSE(DbfEncode({"C", 'C', 4, 0, 0}, true, out));
  // The buffer still holds its earlier bytes, so no failed encode wrote into it.
  EXPECT_EQ(std::string(out, 4), "abcd");
}

class DbfNavigationTest : public ::testing::Test {
 protected:
  // Records 1..5 with NUM = n; records 2 and 3 deleted.
  void SetUp() override {
    path_ = dir_ / "nav.dbf";
    ASSERT_EQ(DbfCreate(path_, {{"NUM", 'N', 3, 0}}), kDbfOk);
    DbfFile f;
    ASSERT_EQ(f.Open(path_, true), kDbfOk);
    // NUM has length 3, so each value n is stored right-aligned as two blanks and a digit.
    for (int n = 1; n <= 5; ++n) {
      f.SetField(0, double(n));
      ASSERT_TRUE(f.Insert());
      // Delete acts on the record the insert just left as the position.
      if (n == 2 || n == 3) {
        ASSERT_TRUE(f.Delete());
      }
    }
  }
  // Dereferences without a check, so field 0 must hold a double on the current record.
  static double Num(const DbfFile& f) { return std::get<double>(*f.GetField(0)); }

  TempDir dir_;
  std::string path_;
};

TEST_F(DbfNavigationTest, NextAndPrevSkipDeletedRecords) {
  DbfFile f;
  ASSERT_EQ(f.Open(path_, false), kDbfOk);
  EXPECT_EQ(f.NRecords(), 5u);
  std::vector<uint32_t> forward, backward;
  while (f.Next()) forward.push_back(f.position());
  // Records 2 and 3 are deleted, so the walk goes 1, 4, 5.
  EXPECT_EQ(forward, (std::vector<uint32_t>{1, 4, 5}));
  // Running past the end leaves no position and the out-of-range status.
  EXPECT_EQ(f.position(), 0u);
  EXPECT_EQ(f.status(), kDbfOutOfRange);
  // With no position, Next starts from the first record again.
  ASSERT_TRUE(f.Next());  // starts again
  EXPECT_EQ(Num(f), 1.0);
  // After Rewind, Prev starts from the last record and walks backward, again skipping 2 and 3.
  f.Rewind();
  while (f.Prev()) backward.push_back(f.position());
  EXPECT_EQ(backward, (std::vector<uint32_t>{5, 4, 1}));
}

TEST_F(DbfNavigationTest, PositionsAndDirectReads) {
  DbfFile f;
  ASSERT_EQ(f.Open(path_, false), kDbfOk);
  // Before any move there is no position, so GetPos gives 0.
  EXPECT_EQ(f.GetPos(), 0u);
  EXPECT_FALSE(f.GetDirect(0));  // nothing saved
  ASSERT_TRUE(f.Next());
  ASSERT_TRUE(f.Next());
  // The two moves skip records 2 and 3 and stop on record 4.
  EXPECT_EQ(f.GetPos(), 4u);
  // GetDirect skips nothing, so a deleted record can be read by its number.
  ASSERT_TRUE(f.GetDirect(2));  // deleted records read directly
  EXPECT_TRUE(f.deleted());
  EXPECT_EQ(Num(f), 2.0);
  ASSERT_TRUE(f.Next());  // from 2 onward
  EXPECT_EQ(f.position(), 4u);
  // GetDirect(0) returns to the record that GetPos reported (4 here); before any was reported it
  // fails.
  ASSERT_TRUE(f.GetDirect(0));
  EXPECT_EQ(f.position(), 4u);
  EXPECT_FALSE(f.deleted());
  // -1, one past the count of 5, and a value beyond 32 bits are all refused, and each leaves the
  // position on 4.
  for (int64_t bad : {-1LL, 6LL, 1LL << 40}) {
    EXPECT_FALSE(f.GetDirect(bad)) << bad;
    EXPECT_EQ(f.status(), kDbfOutOfRange);
  }
  EXPECT_EQ(f.position(), 4u);
}

TEST_F(DbfNavigationTest, WritesNeedAWritableFileAndAPosition) {
  DbfFile ro;
  ASSERT_EQ(ro.Open(path_, false), kDbfOk);
  ASSERT_TRUE(ro.Next());
  EXPECT_FALSE(ro.Insert());
  EXPECT_FALSE(ro.Update());
  EXPECT_FALSE(ro.Delete());
  ro.Close();

  DbfFile f;
  ASSERT_EQ(f.Open(path_, true), kDbfOk);
  // A writable file that has not moved yet has nothing to update or delete.
  EXPECT_FALSE(f.Update());  // not positioned
  EXPECT_FALSE(f.Delete());
  ASSERT_TRUE(f.GetDirect(3));
  f.SetField(0, 33.0);
  // Record 3 is rewritten as live, now holding 33.
  ASSERT_TRUE(f.Update());  // an update brings a deleted record back
  ASSERT_TRUE(f.GetDirect(5));
  ASSERT_TRUE(f.Delete());
  // ClearRecord blanks the field texts, and a blank N field reads as 0.
  f.ClearRecord();
  EXPECT_EQ(f.FieldText(0), "   ");
  // The blank record is appended as record 6.
  ASSERT_TRUE(f.Insert());
  EXPECT_EQ(f.position(), 6u);
  ASSERT_EQ(f.Close(), kDbfOk);

  ASSERT_EQ(f.Open(path_, false), kDbfOk);
  std::vector<double> live;
  while (f.Next()) live.push_back(Num(f));
  // Record 5 is now deleted and record 3 is live again, so the walk reads 1, 33, 4 and the blank
  // record's 0.
  EXPECT_EQ(live, (std::vector<double>{1, 33, 4, 0}));
  EXPECT_EQ(f.NRecords(), 6u);
}

TEST_F(DbfNavigationTest, FieldsByNameAndIndex) {
  ASSERT_EQ(DbfCreate(dir_ / "f.dbf", {{"NAME", 'C', 5, 0}, {"\x8F\x8E\x8B\x85", 'L', 1, 0}}), kDbfOk);
  DbfFile f;
  // A file that was never opened answers an empty name.
  EXPECT_EQ(f.FieldName(0), "");
  ASSERT_EQ(f.Open(dir_ / "f.dbf", false), kDbfOk);
  EXPECT_EQ(f.FieldCount(), 2);
  EXPECT_EQ(f.FieldIndex("name"), 0);
  EXPECT_EQ(f.FieldIndex("\xAF\xAE\xAB\xA5"), 1);  // lower-case CP866
  // Only whole names match; a prefix gives -1.
  EXPECT_EQ(f.FieldIndex("NAM"), -1);
  EXPECT_EQ(f.FieldName(1), "\x8F\x8E\x8B\x85");
  // Index 2 (past the end) and -1 both give the first field's name here.
  EXPECT_EQ(f.FieldName(2), "NAME");
  EXPECT_EQ(f.FieldName(-1), "NAME");
  EXPECT_EQ(f.FileName(), dir_ / "f.dbf");
}

TEST_F(DbfNavigationTest, CloneMakesAnEmptyTableWithTheSameFields) {
  DbfFile f;
  ASSERT_EQ(f.Open(path_, true), kDbfOk);
  // The refused clone leaves the object on its own table, records intact.
  EXPECT_EQ(f.Clone(path_), kDbfIoError);  // never over its own table
  EXPECT_EQ(f.NRecords(), 5u);
  // A successful clone switches the object to the new, empty, writable table with the same field
  // specs.
  ASSERT_EQ(f.Clone(dir_ / "copy.dbf"), kDbfOk);
  EXPECT_EQ(f.FileName(), dir_ / "copy.dbf");
  EXPECT_EQ(f.NRecords(), 0u);
  EXPECT_TRUE(f.writable());
  ASSERT_EQ(f.Specs().size(), 1u);
  EXPECT_EQ(f.Specs()[0].name, "NUM");
  EXPECT_EQ(f.Specs()[0].length, 3);
  f.SetField(0, 7.0);
  EXPECT_TRUE(f.Insert());
  // When the new file cannot be made, the object stays on the clone it had, with its one inserted
  // record.
  EXPECT_EQ(f.Clone(dir_ / "no/such/dir.dbf"), kDbfIoError);
  EXPECT_EQ(f.FileName(), dir_ / "copy.dbf");  // still on its table
  EXPECT_EQ(f.NRecords(), 1u);
}

// Every header byte changed in turn, and the file cut at every length: the
// object opens or refuses, and walks what it opened without reading astray.
TEST_F(DbfNavigationTest, AnyDamagedHeaderIsSafeToWalk) {
  const std::string good = ReadBytes(path_);
  const std::string damaged = dir_ / "damaged.dbf";
  // Writes the bytes, tries to open them read-only, and on success walks forward and back, reading
  // every field. The step caps bound the loops should a damaged record count make a walk very
  // long.
  auto walk = [&](const std::string& bytes) {
    WriteBytes(damaged, bytes);
    DbfFile f;
    if (f.Open(damaged, false) != kDbfOk) return;
    int steps = 0;
    while (f.Next() && ++steps < 1000) {
      for (int i = 0; i < f.FieldCount(); ++i) f.GetField(i);
    }
    while (f.Prev() && ++steps < 2000) {
    }
  };
  // Each header byte is set to four values in turn, and each prefix of the file, from empty
  // upward, is also tried.
  for (size_t at = 0; at < good.size(); ++at) {
    for (int value : {0x00, 0x0D, 0x7F, 0xFF}) {
      std::string bytes = good;
      bytes[at] = char(value);
      walk(bytes);
    }
    walk(good.substr(0, at));
  }
  // Every table opened by a walk was closed again when its object went out of scope.
  EXPECT_EQ(DbfOpenCount(), 0);
}

TEST(DbfFileTest, DictionaryFieldMapping) {
  struct Case {
    int type, size, point;
    char dbf_type;
    int length, decimals;
  } cases[] = {
      {0, 2, 0, 'N', 5, 0},   {1, 4, 0, 'N', 9, 0},   {2, 4, 2, 'N', 15, 2},  {3, 4, 3, 'N', 15, 3},
      {4, 8, 4, 'N', 20, 4},  {5, 8, 1, 'N', 20, 1},  {6, 8, 2, 'N', 20, 2},  {16, 8, 2, 'N', 20, 2},
      {7, 31, 0, 'C', 30, 0}, {8, 11, 0, 'C', 10, 0}, {18, 6, 0, 'C', 5, 0},  {9, 4, 0, 'D', 8, 0},
      {10, 4, 0, 'N', 6, 0},  {11, 2, 0, 'N', 6, 0},  {12, 1, 0, 'C', 1, 0},  {13, 1, 0, 'N', 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Every case maps to the same name, so the upper-cased result is checked once per case.
    auto f = DbfFieldFromDictionary(c.type, c.size, c.point, "Amount");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, c.dbf_type);
    EXPECT_EQ(f->length, c.length);
    EXPECT_EQ(f->decimals, c.decimals);
    EXPECT_EQ(f->name, "AMOUNT");
  }
  // These type codes have no dBASE field, whatever their size and decimals.
  for (int type : {14, 15, 17, 19, -1}) EXPECT_FALSE(DbfFieldFromDictionary(type, 10, 2, "X")) << type;
  // The name is upper-cased and cut to 10 characters, which drops the trailing high byte.
  EXPECT_EQ(DbfFieldFromDictionary(7, 5, 0, "a_very_long_name\xA0")->name, "A_VERY_LON");
  // High bytes are changed by the upper-casing as well.
  EXPECT_EQ(DbfFieldFromDictionary(7, 5, 0, "\xA0\xA1")->name, "\x80\x81");
}

TEST(DbfFileTest, FindDataFileAlongDirectories) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "one");
  std::filesystem::create_directories(dir.path() / "Two");
  WriteBytes(dir / "Two/DATA.DBF", "x");
  WriteBytes(dir / "one/both.txt", "x");
  WriteBytes(dir / "Two/both.txt", "x");
  // Three entries separated by ';': the middle one is blank, and the last names "Two" in another
  // case.
  const std::string dirs = dir / "one" + "; ;" + dir / "two";
  struct Case {
    const char* name;
    const char* ext;
    std::string found;
  } cases[] = {
      {"data", ".dbf", dir / "Two/DATA.DBF"},
      {"data.dbf", ".dbf", dir / "Two/DATA.DBF"},
      {"both", ".txt", dir / "one/both.txt"},
      {"new", ".dbf", dir / "Two/new.dbf"},  // none holds it: the last directory
      {"new.", ".dbf", dir / "Two/new."},
  };
  // Names match regardless of case. The extension is added only when the name has none, and a
  // trailing dot counts as one. The first directory holding the file wins, and a name found
  // nowhere lands in the last directory.
  for (const Case& c : cases) EXPECT_EQ(FindDataFile(c.name, dirs, c.ext), c.found) << c.name;
  // A rooted name ignores the directory list but is still matched regardless of case.
  EXPECT_EQ(FindDataFile(dir / "two/data", dirs, ".dbf"), dir / "Two/DATA.DBF");  // rooted
  // With no directories the name is returned as given, with the extension added.
  EXPECT_EQ(FindDataFile("rel", "", ".txt"), "rel.txt");
}

}  // namespace
}  // namespace vel
