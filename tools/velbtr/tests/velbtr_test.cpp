// velbtr as its users run it: data files made through BtrCall, the tool run
// as a process, its output, exit status and the files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/btrieve.h"
#include "engine/inspect.h"
#include "engine/keys.h"
#include "engine/multi_commit.h"
#include "engine/storage.h"
#include "engine/tests/pg_server.h"
#include "engine/tests/test_util.h"
#include "tests/support/run_program.h"

namespace vel::tools {
namespace {

namespace eng = vel::engine;

using engine::test::Block;
using engine::test::Le;
using engine::test::Seg;
using engine::test::TempDir;

using test::ReadFile;
using test::Ran;

// Writes the bytes exactly, in binary mode, replacing any file already there.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Creates a data file through BtrCall: the creation block goes as the data buffer with its length,
// and the path with a terminating NUL goes as the key, whose length counts the NUL.
void Create(const std::string& path, const std::string& block) {
  std::string data = block, key = path + '\0';
  uint32_t len = uint32_t(data.size());
  ASSERT_EQ(eng::BtrCall(eng::kOpCreate, nullptr, data.data(), &len, key.data(), uint8_t(key.size()), 0), 0);
}

// A data file opened in this process; closed again before the tool runs.
class Data {
 public:
  // Keeps the open status for the test to check; the destructor closes the file only when this
  // open succeeded.
  explicit Data(const std::string& path) {
    std::string key = path + '\0';
    uint32_t len = 0;
    status_ = eng::BtrCall(eng::kOpOpen, pos_, buf_.data(), &len, key.data(), uint8_t(key.size()), 0);
  }
  ~Data() {
    uint32_t len = 0;
    if (status_ == 0) eng::BtrCall(eng::kOpClose, pos_, nullptr, &len, nullptr, 0, 0);
  }
  int status() const { return status_; }
  // The record is copied into the 1 MiB buffer, so it must not be longer than that; the BtrCall
  // status is returned, and callers expect 0.
  int Insert(const std::string& record) {
    std::memcpy(buf_.data(), record.data(), record.size());
    uint32_t len = uint32_t(record.size());
    return eng::BtrCall(eng::kOpInsert, pos_, buf_.data(), &len, key_, sizeof key_, -1);
  }
  // The name goes NUL-terminated both as data and as key.
  int SetOwner(const std::string& name) {
    std::string data = name + '\0', key = name + '\0';
    uint32_t len = uint32_t(data.size());
    return eng::BtrCall(eng::kOpSetOwner, pos_, data.data(), &len, key.data(), uint8_t(key.size()), 0);
  }
  // The creation block as Stat answers it, record count cleared.
  std::string Spec() {
    // len starts at the buffer size and comes back as the length of the answer, which the copy
    // then uses.
    uint32_t len = uint32_t(buf_.size());
    EXPECT_EQ(eng::BtrCall(eng::kOpStat, pos_, buf_.data(), &len, key_, sizeof key_, 0), 0);
    std::string b(reinterpret_cast<char*>(buf_.data()), len);
    // Bytes 6 to 9 take the count, so two files with the same layout but different contents give
    // equal blocks, and the answer can serve as a Create block, as the save and load test uses it.
    eng::Put32(reinterpret_cast<uint8_t*>(b.data()) + 6, 0);
    return b;
  }
  // Every record in physical order.
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    // len is reset to the full buffer before each step because each call overwrites it with the
    // length of the record returned. The loop stops at the first non-zero status, whether end of
    // file or failure.
    uint32_t len = uint32_t(buf_.size());
    for (int st = eng::BtrCall(eng::kOpStepFirst, pos_, buf_.data(), &len, key_, sizeof key_, 0); st == 0;
         len = uint32_t(buf_.size()), st = eng::BtrCall(eng::kOpStepNext, pos_, buf_.data(), &len, key_, sizeof key_, 0))
      out.emplace_back(reinterpret_cast<char*>(buf_.data()), len);
    return out;
  }

 private:
  uint8_t pos_[eng::kPositionBlockSize] = {};
  // 1 MiB bounds the largest record or Stat answer these tests read.
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 20);
  uint8_t key_[255] = {};
  int status_;
};

// Load may leave records in another physical order, so comparisons sort both sides.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A failed ASSERT here returns from Fill only; the index in the message names the record that was
// refused.
void Fill(const std::string& path, const std::vector<std::string>& records) {
  Data d(path);
  ASSERT_EQ(d.status(), 0);
  for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(d.Insert(records[i]), 0) << i;
}

// Runs velbtr with stdin from `in` and stdout, stderr into files.
Ran Tool(const TempDir& dir, const std::vector<std::string>& args, const std::string& in = "/dev/null") {
  return test::RunProgram(dir.path(), VELBTR_TOOL, args, in);
}

// Opens the data file as an SQLite database and runs sql on its tables (rec, k1 and meta in these
// tests), damaging it in ways no BtrCall could.
void Damage(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// ---- save and load --------------------------------------------------------------

TEST(Velbtr, SaveThenLoadIntoAFreshFileGivesTheSameRecords) {
  // These eight bytes look like framing: a length with a comma, CR LF, Ctrl-Z, NUL and 0xFF. The
  // explicit length keeps the bytes after the NUL.
  std::string tricky = std::string("12,\r\n\x1A\0\xFF", 8);
  std::string big(150000, 'x');  // longer than the first read buffer of variable-length files
  // Every 97th byte of the big record is one of the tricky bytes.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = tricky[i % tricky.size()];
  struct Case {
    const char* what;
    std::string block;
    std::vector<std::string> records;
  } cases[] = {
      {"fixed length, two keys",
       Block(12, 0, {{{1, 4, eng::kKeyExtended, eng::kTypeInteger}}, {{5, 8, eng::kKeyDuplicates}}}),
       {Le(3, 4) + tricky, Le(1, 4) + "\r\n\r\n\r\n\r\n", Le(2, 4) + tricky, Le(-7, 4) + std::string(8, '\x1A')}},
      {"variable length",
       Block(6, eng::kFileVariable, {{{1, 4, eng::kKeyExtended, eng::kTypeInteger}}}),
       {Le(5, 4) + "ab", Le(4, 4) + "cd" + tricky + "\r\n", Le(9, 4) + "ef" + big, Le(1, 4) + "\r\n\x1A"}},
      {"no keys, physical order", Block(3, 0, {}), {"b\r\n", std::string("a\x1A\0", 3), "b\r\n", "zzz"}},
      {"key 0 leaves out null values",
       Block(8, 0, {{{1, 2, eng::kKeyNullAll | eng::kKeyDuplicates, 0, 0}}, {{3, 4, eng::kKeyExtended, eng::kTypeInteger}}}),
       {std::string(2, '\0') + Le(1, 4) + "xy", "AB" + Le(2, 4) + "\r\n", std::string(2, '\0') + Le(3, 4) + "\x1A\x1A"}},
      {"empty file", Block(10, 0, {{{1, 10, 0}}}), {}},
  };
  // For each case: fill a source, save it to standard output, load the image into a fresh file
  // with the same specification, compare records, then save the copy and compare the two images.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string src = dir.File("src.dat"), dst = dir.File("dst.dat");
    Create(src, c.block);
    Fill(src, c.records);
    // The specification is taken after filling, with its count cleared by Spec, so dst starts
    // empty with the same layout.
    std::string spec = Data(src).Spec();

    // "-" as OUT sends the image to standard output, and nothing may appear on standard error.
    Ran saved = Tool(dir, {"save", src, "-"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.err, "");
    std::string image = saved.out;
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.back(), '\x1A');
    if (c.records.empty()) {
      EXPECT_EQ(image, "\x1A");
    }
    WriteFile(dir.File("out.seq"), image);

    Create(dst, spec);
    Ran loaded = Tool(dir, {"load", dst, dir.File("out.seq")});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out + loaded.err, "");
    // Both sides are sorted because load need not keep the source's physical order; CheckFile must
    // then find nothing wrong in the copy.
    EXPECT_EQ(Sorted(Data(dst).Records()), Sorted(c.records));
    EXPECT_EQ(eng::CheckFile(dst), "");

    // Saving the copy (into a named file this time) gives the same bytes.
    ASSERT_EQ(Tool(dir, {"save", dst, dir.File("again.seq")}).status, 0);
    // The copy's image must equal the source's byte for byte.
    EXPECT_EQ(ReadFile(dir.File("again.seq")), image);
  }
}

TEST(Velbtr, LoadStopsAtDamagedInputNamingTheRecordAndKeepsWhatCameBefore) {
  // Each good line is 12 bytes ("8," plus 8 bytes plus CR LF), so record N starts at offset 12 *
  // (N - 1) on line N: record 3 at 24, and the end mark after three records at 36.
  const std::string r1 = "8,AAAA0001\r\n", r2 = "8,BBBB0002\r\n", r3 = "8,CCCC0003\r\n", end = "\x1A";
  struct Case {
    const char* what;
    bool variable;
    std::string input;
    size_t loaded;
    std::string where;  // "record N, line L, byte offset O"
    std::string message;
  } cases[] = {
      {"bad length digits", false, r1 + "-8,BBBB0002\r\n" + r3 + end, 1, "record 2, line 2, byte offset 12",
       "expected the record length"},
      {"missing comma", false, r1 + r2 + "8CCCC0003\r\n" + end, 2, "record 3, line 3, byte offset 25",
       "expected ','"},
      {"record shorter than said", false, r1 + r2 + "8,CCCC", 2, "record 3, line 3, byte offset 30",
       "8 bytes said, 4 found"},
      {"missing CR LF", false, r1 + "8,BBBB0002XX" + r3 + end, 1, "record 2, line 2, byte offset 22",
       "expected CR LF"},
      {"truncated file", false, r1 + r2 + r3, 3, "record 4, line 4, byte offset 36", "truncated"},
      {"garbage after Ctrl-Z", false, r1 + r2 + r3 + end + "junk", 3, "record 4, line 4, byte offset 37",
       "data after the end mark"},
      {"length the file refuses", false, r1 + "7,BBBB002\r\n" + r3 + end, 1, "record 2, line 2, byte offset 12",
       "does not fit the file"},
      {"shorter than the fixed part", true, r1 + r2 + "7,CCCC003\r\n" + end, 2, "record 3, line 3, byte offset 24",
       "shorter than the file's fixed part"},
      {"huge length", true, r1 + "4294967295,BBBB", 1, "record 2, line 2, byte offset 12", "over the limit"},
      {"duplicate key", false, r1 + r2 + "8,AAAA0009\r\n" + end, 2, "record 3, line 3, byte offset 24",
       "refuses the record: status 5 (duplicate key)"},
      {"binary garbage", false, std::string("\x00\xFF\x1A\r\n\x80", 6), 0, "record 1, line 1, byte offset 0",
       "found byte 0x00"},
  };
  // Worked: "record shorter than said" runs out at 24 + 6 = 30, "missing CR LF" finds X at 12 + 10
  // = 22, and junk after the end mark starts at 37. Refused lengths, short variable records and
  // the duplicate key are reported at the start of their record.
  const std::vector<std::string> good = {"AAAA0001", "BBBB0002", "CCCC0003"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string dst = dir.File("dst.dat"), in = dir.File("in.seq");
    // 8-byte records with one unique 4-byte key at position 1; the case picks fixed or variable
    // length.
    Create(dst, Block(8, c.variable ? eng::kFileVariable : 0, {{{1, 4, 0}}}));
    WriteFile(in, c.input);
    Ran r = Tool(dir, {"load", dst, in});
    EXPECT_EQ(r.status, 1) << r.err;
    // The error starts with the tool's name and the input path, then the place, then the reason.
    EXPECT_NE(r.err.find("velbtr: " + in + ": " + c.where + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Singular for one record, plural otherwise, 0 included.
    std::string count = c.loaded == 1 ? "1 record was" : std::to_string(c.loaded) + " records were";
    EXPECT_NE(r.err.find("load stopped; " + count + " loaded into " + dst), std::string::npos) << r.err;
    // Records loaded before the failure stay in the file in input order, and nothing from the
    // failing record on is added.
    EXPECT_EQ(Data(dst).Records(), std::vector<std::string>(good.begin(), good.begin() + long(c.loaded)));
    // The stopped load leaves a file that check passes.
    EXPECT_EQ(Tool(dir, {"check", dst}).status, 0);
  }
}

// ---- stat, dump, check on a small file --------------------------------------------

// Record: id (INTEGER 4, key 0), name (8, key 1 with the case-insensitive
// sequence, duplicates, null when blank) and code (2, binary descending,
// second segment of key 1), then 2 bytes outside any key.
class VelbtrSmallFile : public ::testing::Test {
 protected:
  // Each record is 16 bytes: id at position 1 (4 bytes), name at 5 (8), code at 13 (2), then two
  // bytes outside any key.
  void SetUp() override {
    path = dir.File("small.dat");
    // Both segments of key 1 share these flags; the first adds the collating sequence, the second
    // binary and descending. ' ' is the null value, so a record whose name and code are all blanks
    // gets no key 1 entry.
    const uint16_t k1 = eng::kKeyDuplicates | eng::kKeyModifiable | eng::kKeyNullAll;
    Create(path, Block(16, 0,
                       {{{1, 4, eng::kKeyExtended, eng::kTypeInteger}},
                        {{5, 8, uint16_t(k1 | eng::kKeyAlternate), 0, ' '},
                         {13, 2, uint16_t(k1 | eng::kKeyBinary | eng::kKeyDescending), 0, ' '}}},
                       true));
    // The ids go in as 3, 1, 2, so physical order differs from id order. The bytes after the keys
    // include CR LF, Ctrl-Z and a backslash, and id 2 is blank in both key 1 segments.
    Fill(path, {Le(3, 4) + "beta    " + "\x01\x02" + "\r\n", Le(1, 4) + "Alpha   " + std::string("\0\x05", 2) + "\x1A\\",
                Le(2, 4) + "        " + "  " + "ok"});
  }
  // velbtr check on a copy of the file changed by `sql`: a damage report.
  Ran CheckDamagedCopy(const std::string& sql) {
    // The copy is overwritten on each call, so every case damages a fresh copy of the good file
    // and the original stays intact.
    std::string copy = dir.File("copy.dat");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    Damage(copy, sql);
    Ran r = Tool(dir, {"check", copy});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // A damage report exits with 1 and begins with "damaged:" and an indented finding.
    EXPECT_EQ(r.out.rfind("damaged:\n  ", 0), 0u) << r.out;
    return r;
  }
  TempDir dir;
  std::string path;
};

// load copies a local data file to the server; stat, dump, check and save
// answer there as they do for the local file.
TEST_F(VelbtrSmallFile, CommandsWorkOnTheServerAndLoadCopiesALocalFileThere) {
  VEL_REQUIRE_SERVER();
  std::string server = "--server=" + engine::test::PgServer::Get(nullptr)->conninfo();
  TempDir remote;
  remote.UseServer();
  std::string copy = remote.File("copy.dat");
  // Here IN is a data file, not a sequential image: load copies its records into the server file.
  Ran loaded = Tool(dir, {"load", copy, path, server});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"dump"}}, {{"dump", "--key=1"}}, {{"dump", "-k", "-1"}}, {{"check"}}, {{"save", "-"}}};
  for (const Case& c : cases) {
    // The same command runs on the local file and on the server copy, with options after FILE and,
    // on the server side, after --server. The two outputs must match byte for byte.
    std::vector<std::string> here = {c.args[0], path}, there = {c.args[0], copy, server};
    here.insert(here.end(), c.args.begin() + 1, c.args.end());
    there.insert(there.end(), c.args.begin() + 1, c.args.end());
    Ran a = Tool(dir, here), b = Tool(dir, there);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out) << c.args[0];
  }
  Ran stat = Tool(dir, {"stat", copy, server});
  EXPECT_EQ(stat.status, 0) << stat.err;
  EXPECT_NE(stat.out.find("records:          3\n"), std::string::npos) << stat.out;
  // A second load adds the records again: refused as duplicates of key 0.
  EXPECT_EQ(Tool(dir, {"load", copy, path, server}).status, 1);
  // Without the server '$' names are local ones: there is no such file.
  EXPECT_EQ(Tool(dir, {"stat", copy}).status, 2);
}

// Key 1's length 10 is the 8 + 2 of its segments, and "records: 3" counts the blank record too,
// though key 1 has no entry for it.
TEST_F(VelbtrSmallFile, StatSpellsOutTheFileAndKeySpecifications) {
  Ran r = Tool(dir, {"stat", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "file:             " + path +
                       "\n"
                       "record length:    16\n"
                       "page size:        1024\n"
                       "variable length:  no\n"
                       "file flags:       0x0000\n"
                       "preallocated:     0\n"
                       "records:          3\n"
                       "keys:             2\n"
                       "\n"
                       "key 0: 1 segment, length 4, unique, not modifiable\n"
                       "  segment 1: position 1, length 4, INTEGER, flags 0x0100 ext\n"
                       "\n"
                       "key 1: 2 segments, length 10, duplicates, modifiable, no entry when all segments are null\n"
                       "  segment 1: position 5, length 8, STRING, flags 0x003B dup mod null seg alt, null value "
                       "0x20, collating sequence 0 (CASENSEN)\n"
                       "  segment 2: position 13, length 2, UNBIN, flags 0x004F dup mod bin null desc, null value 0x20\n"
                       "\n"
                       "collating sequences: 1\n"
                       "  0: CASENSEN, 58 bytes sort as another\n");
}

// Fill inserted ids 3, 1, 2, so "-k -1" showing that order is physical order, while the default
// and key 0 go by id. Key 1 leaves out id 2, whose segments are all blanks.
TEST_F(VelbtrSmallFile, DumpShowsOneRecordALineInTheChosenOrder) {
  // Each record is shown escaped: the little-endian id bytes, then the name, code and trailing
  // bytes, with the backslash doubled.
  const std::string id1 = "\\x01\\x00\\x00\\x00Alpha   \\x00\\x05\\x1A\\\\";
  const std::string id2 = "\\x02\\x00\\x00\\x00          ok";
  const std::string id3 = "\\x03\\x00\\x00\\x00beta    \\x01\\x02\\x0D\\x0A";
  struct Case {
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {{}, id1 + "\n" + id2 + "\n" + id3 + "\n"},
      {{"--key", "0"}, id1 + "\n" + id2 + "\n" + id3 + "\n"},
      // Case-insensitive order; the blank name has no entry.
      {{"--key=1"}, id1 + "\n" + id3 + "\n"},
      {{"-k", "-1"}, id3 + "\n" + id1 + "\n" + id2 + "\n"},
      {{"--hex", "--key", "1"},
       "01 00 00 00 41 6C 70 68 61 20 20 20 00 05 1A 5C\n"
       "03 00 00 00 62 65 74 61 20 20 20 20 01 02 0D 0A\n"},
  };
  // With --hex, each 16-byte record is one line of spaced upper-case hex, still in key 1 order
  // with id 2 left out.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"dump", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Ran r = Tool(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out) << args.size();
  }
}

TEST_F(VelbtrSmallFile, CheckPassesAGoodFileAndFindsIndexDamage) {
  Ran good = Tool(dir, {"check", path});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  // A good file gives one line naming the counts of records and keys, and exits with 0.
  EXPECT_EQ(good.out, "ok: 3 records, 2 keys\n");
  EXPECT_EQ(good.err, "");

  // Removing the lowest k1 row leaves one of key 1's two entries. The other cases change rec
  // behind the indexes, and X'09000000' sets id 9 in the first record.
  struct Case {
    const char* what;
    const char* sql;
    const char* finding;  // one line velbtr's own walk reports, "" when only the deep check sees it
  } cases[] = {
      {"index entry removed", "DELETE FROM k1 WHERE addr = (SELECT min(addr) FROM k1)",
       "key 1 leads to 1 record, 2 should have an entry in it"},
      {"record removed under its entries", "DELETE FROM rec WHERE addr = (SELECT max(addr) FROM rec)", ""},
      {"record changed behind its index", "UPDATE rec SET data = X'09000000' || substr(data, 5)"
                                          " WHERE addr = (SELECT min(addr) FROM rec)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ran r = CheckDamagedCopy(c.sql);
    // find("") always matches at 0, so cases with an empty finding check only the exit status and
    // the "damaged:" start made in CheckDamagedCopy.
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out;
  }
}

// The first two bytes of the stored spec hold the record length, little-endian: X'0000' makes it
// 0, and X'60EA' makes it 0xEA60 = 60000. substr(value, 1, 20) keeps only 20 bytes, and cutting
// the record at addr 2 to 7 bytes stops reading after 1 record.
TEST_F(VelbtrSmallFile, CheckNamesADamagedSpecificationAndRecordsOfTheWrongLength) {
  struct Case {
    const char* what;
    const char* sql;
    std::vector<std::string> findings;  // lines the report holds
  } cases[] = {
      {"record length 0 in the stored specification",
       "UPDATE meta SET value = X'0000' || substr(value, 3) WHERE name = 'spec'",
       {"the file cannot be opened: status 2", "the stored file specification is damaged (it answers status 28)"}},
      {"specification cut short", "UPDATE meta SET value = substr(value, 1, 20) WHERE name = 'spec'",
       {"the stored file specification is damaged (it answers status 22)"}},
      {"specification gone", "DELETE FROM meta WHERE name = 'spec'", {"the file specification is missing"}},
      {"record length 60000 over records of 16 bytes",
       "UPDATE meta SET value = X'60EA' || substr(value, 3) WHERE name = 'spec'",
       {"reading in physical order stops after 0 records: status 2", "record 1 has a wrong length"}},
      {"one record cut to 7 bytes", "UPDATE rec SET data = substr(data, 1, 7) WHERE addr = 2",
       {"reading in physical order stops after 1 record: status 2", "record 2 has a wrong length"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ran r = CheckDamagedCopy(c.sql);
    // Each listed line must appear somewhere in the report.
    for (const std::string& finding : c.findings) EXPECT_NE(r.out.find(finding), std::string::npos) << r.out;
  }
}

// ---- the command line ---------------------------------------------------------------

// What a process killed between the commits of a transaction over two files
// leaves: the journals, and the transaction's mark in the first file only.
TEST_F(VelbtrSmallFile, ATransactionCutOffBetweenTwoFilesIsReportedUntilResolved) {
  std::string other = dir.File("other.dat");
  Create(other, Block(8, 0, {{{1, 4, eng::kKeyExtended, eng::kTypeInteger}}}));
  // The child does the first half of a two-file commit, writing journals for both files and then
  // the commit mark into the first file alone, and exits before touching the second. _exit skips
  // the exit handlers and destructors inherited from the test process.
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> files = {std::filesystem::canonical(path), std::filesystem::canonical(other)};
    eng::MultiCommit journals;
    std::string id = eng::NewCommitId();
    std::unique_ptr<eng::Storage> s;
    // Each call in the chain yields true on failure and sends the child out with 1, so an exit
    // status of 0 proves every step ran.
    if (journals.Prepare(id, files, false) || eng::OpenStorage(files[0], &s) || s->BeginWrite() ||
        s->WriteMeta(eng::CommitMarkName(id), "1") || s->CommitWrite())
      _exit(1);
    _exit(0);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  // ws == 0 means a normal exit with status 0.
  ASSERT_EQ(ws, 0);
  // Checking the file without the mark reports the transaction as not committed and exits with 1.
  Ran checked = Tool(dir, {"check", other});
  EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("NOT committed"), std::string::npos) << checked.out;
  // Resolve runs on the marked file; afterwards both files check clean, and a second resolve finds
  // nothing to do.
  Ran resolved = Tool(dir, {"resolve", path});
  EXPECT_EQ(resolved.status, 0) << resolved.err;
  EXPECT_NE(resolved.out.find("resolved"), std::string::npos) << resolved.out;
  EXPECT_EQ(Tool(dir, {"check", other}).status, 0);
  EXPECT_EQ(Tool(dir, {"check", path}).status, 0);
  EXPECT_EQ(Tool(dir, {"resolve", path}).out.find("nothing to resolve"), 0u);
}

TEST_F(VelbtrSmallFile, BadArgumentsAndUnusableFilesExitWithStatus2) {
  std::string missing = dir.File("missing.dat"), text = dir.File("text.dat"), cut = dir.File("cut.dat");
  WriteFile(text, "just some text, not a data file\n");
  // This file holds only the first 2000 bytes of the good file.
  WriteFile(cut, ReadFile(path).substr(0, 2000));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // expected in stderr
  } cases[] = {
      {{}, 2, "usage: velbtr"},
      {{"frob", path}, 2, "velbtr: unknown command 'frob'\nTry 'velbtr --help'."},
      {{"stat"}, 2, "stat takes FILE, got 0 arguments"},
      {{"stat", path, "extra"}, 2, "stat takes FILE, got 2 arguments"},
      {{"save", path}, 2, "save takes FILE OUT, got 1 argument"},
      {{"dump", path, "--key"}, 2, "--key needs a key number"},
      {{"dump", path, "--key", "x1"}, 2, "bad key number 'x1'"},
      {{"dump", path, "--key", "119"}, 2, "bad key number '119'"},
      {{"dump", path, "--key", "5"}, 2, "the file has no key 5 (keys: 0, 1)"},
      {{"dump", path, "--bogus"}, 2, "unknown option '--bogus'"},
      {{"dump", path, "--hex=1"}, 2, "option --hex takes no value"},
      {{"stat", path, "--hex"}, 2, "--hex applies to dump only"},
      {{"save", path, dir.File("o"), "--key", "1"}, 2, "key 1 leaves out records with null values"},
      {{"save", path, path}, 2, "is the data file itself"},
      {{"load", path, missing}, 2, missing + ": cannot open: No such file or directory"},
      {{"stat", missing}, 2, missing + ": cannot open: status 12 (file not found)"},
      {{"check", missing}, 2, "status 12 (file not found)"},
      {{"dump", text}, 2, text + ": cannot open: status 30 (not a record-manager file)"},
      {{"check", text}, 2, "status 30 (not a record-manager file)"},
      {{"load", text, missing}, 2, "status 30"},
      {{"stat", cut}, 2, "velbtr: " + cut + ": "},
      {{"stat", dir.File(std::string(300, 'n'))}, 2, "longer than 254 bytes"},
  };
  // Every case exits with 2 and writes nothing to standard output. Key 5 is refused with the list
  // of the file's keys, and save by key 1 is refused because it leaves out id 2. OUT equal to FILE
  // is refused, missing and non-data files give status 12 or 30, and a 300-byte name is over 254
  // bytes.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Ran r = Tool(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A cut-off file is reported damaged, or unusable, and never crashes the tool.
  Ran r = Tool(dir, {"check", cut});
  EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status << r.out << r.err;
}

TEST_F(VelbtrSmallFile, OwnerNameOpensAFileThatHasOne) {
  {
    // The inner scope closes the file before the tool runs.
    Data d(path);
    ASSERT_EQ(d.status(), 0);
    ASSERT_EQ(d.SetOwner("Secret"), 0);
  }
  // Without --owner, dump fails with 2 and says how to give the name; a wrong name fails too.
  Ran without = Tool(dir, {"dump", path});
  EXPECT_EQ(without.status, 2);
  EXPECT_NE(without.err.find("status 51 (wrong or missing owner name): the file has an owner name, give it with --owner"),
            std::string::npos)
      << without.err;
  EXPECT_EQ(Tool(dir, {"dump", path, "--owner", "Wrong"}).status, 2);
  Ran with = Tool(dir, {"dump", path, "--owner=Secret", "--key", "-1"});
  EXPECT_EQ(with.status, 0) << with.err;
  // --key -1 reads in physical order; three lines mean all three records were read.
  EXPECT_EQ(std::count(with.out.begin(), with.out.end(), '\n'), 3);
  EXPECT_EQ(Tool(dir, {"check", path, "--owner", "Secret"}).status, 0);
}

TEST(Velbtr, HelpGoesToStandardOutputWithStatus0) {
  TempDir dir;
  // All four spellings, including help after a command, print the same usage text to standard
  // output.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"load", "--help"}}) {
    Ran r = Tool(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: velbtr COMMAND FILE", 0), 0u) << r.out;
    for (const char* command : {"stat FILE", "dump FILE", "check FILE", "save FILE OUT", "load FILE IN"})
      EXPECT_NE(r.out.find(command), std::string::npos) << command;
    EXPECT_EQ(r.err, "");
  }
}

// Progress appears only on a terminal: stderr on a pseudo-terminal, the
// input arriving slowly through a pipe.
TEST(Velbtr, LoadShowsProgressOnATerminal) {
  TempDir dir;
  std::string dst = dir.File("dst.dat");
  Create(dst, Block(4, 0, {{{1, 4, 0}}}));
  // A pseudo-terminal pair: grantpt and unlockpt must succeed before the slave named by ptsname
  // can be opened.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave_name = ptsname(master);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, stdin is the pipe's read end, stdout is /dev/null and stderr is the terminal
    // slave, so only stderr is a terminal.
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    int null = open("/dev/null", O_WRONLY);
    dup2(pipe_fds[0], 0);
    dup2(null, 1);
    dup2(slave, 2);
    // The child drops its copy of the write end; otherwise the pipe would stay open after the
    // parent closes its own end.
    close(pipe_fds[1]);
    execl(VELBTR_TOOL, VELBTR_TOOL, "load", dst.c_str(), "-", static_cast<char*>(nullptr));
    // Exit status 127 if exec fails.
    _exit(127);
  }
  // The parent keeps only the write end and never opens the slave, so once the child exits the
  // last slave descriptor closes and reading the master stops.
  close(pipe_fds[0]);
  auto send = [&](const std::string& s) { ASSERT_EQ(write(pipe_fds[1], s.data(), s.size()), ssize_t(s.size())); };
  // Two pauses, so that a count falls due even when the tool starts slowly.
  send("4,rec1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  send("4,rec2\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // The end mark follows the third record, and closing the pipe then leaves nothing more to read.
  send("4,rec3\r\n\x1A");
  close(pipe_fds[1]);
  std::string shown;
  char buf[256];
  // Collects everything the tool wrote to its stderr until the terminal side closes.
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, size_t(n));
  int ws = 0;
  waitpid(pid, &ws, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << shown;
  // A progress line starts with CR and ends with ESC [ K, which clears the rest of the line.
  // Either 2 or 3 counts, since the timing of the updates varies.
  bool counted = shown.find("\rload: 2 records\x1b[K") != std::string::npos ||
                 shown.find("\rload: 3 records\x1b[K") != std::string::npos;
  EXPECT_TRUE(counted) << shown;
  // The summary line comes at the end, and all three records must be in the file.
  EXPECT_NE(shown.find("load: 3 records loaded"), std::string::npos) << shown;
  EXPECT_EQ(Data(dst).Records().size(), 3u);
}

}  // namespace
}  // namespace vel::tools
