/*
 * Tests the table engine at byte level: the exact header DbfCreate writes, refused field
 * descriptions, the read-ahead and write-behind buffer, the one-writer and ten-table limits,
 * damaged or truncated files, and records wider than a buffer. The fixture fixes the clock for
 * headers in SetUp and restores the system clock in TearDown. This makes header dates predictable,
 * and a test may set its own clock before a close. MakeTable builds a two-field table of numbered
 * rows through the engine itself, and Hex turns readable hex pairs into the expected bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "dbf/tests/temp_dir.h"

namespace vel {
namespace {

// Gives header dates of 2024-03-05, stored as bytes 7C 03 05 (year minus 1900).
DbfDate FixedDay() { return {2024, 3, 5}; }

// Bytes from hex pairs; blanks between them are ignored.
std::string Hex(const char* text) {
  // Spaces may fall only between pairs; a lone hex digit would read past the text's end.
  std::string out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // Each pair is parsed in base 16, so "1A" becomes the byte 0x1A.
    out += char(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

class DbfTableTest : public ::testing::Test {
 protected:
  void SetUp() override { DbfSetClock(FixedDay); }
  void TearDown() override { DbfSetClock(nullptr); }

  // A table of two fields (C 6, N 4) holding `rows` records "rowNNN" / NNNN.
  std::string MakeTable(int rows) {
    // Each row fills the 10 data bytes of the NAME (6) and NUM (4) fields.
    std::string path = dir_ / "t.dbf";
    EXPECT_EQ(DbfCreate(path, {{"NAME", 'C', 6, 0}, {"NUM", 'N', 4, 0}}), kDbfOk);
    std::unique_ptr<DbfTable> t;
    EXPECT_EQ(DbfTable::Open(path, true, &t), kDbfOk);
    for (int i = 1; i <= rows; ++i) EXPECT_EQ(t->Append(Row(i).c_str()), kDbfOk);
    EXPECT_EQ(t->Close(), kDbfOk);
    return path;
  }
  static std::string Row(int i) {
    char text[16];
    // The modulos keep both parts at fixed width, so Row(150) is "row150" followed by " 150".
    std::snprintf(text, sizeof text, "row%03d%4d", i % 1000, i % 10000);
    return text;
  }

  TempDir dir_;
};

TEST_F(DbfTableTest, CreatedHeaderIsByteExact) {
  std::string path = dir_ / "h.dbf";
  ASSERT_EQ(DbfCreate(path, {{"NAME", 'c', 10, 3},
                             {"AMOUNT", 'N', 8, 2},
                             {"BORN", 'D', 3, 0},
                             {"OK", 'l', 9, 0},
                             {"NOTE", 'M', 1, 0}}),
            kDbfOk);
  // 0x83 because of the memo field; 0xC2 = 194 = 32 + 5 * 32 + 0x0D + the zero byte; 0x26 = 38 = 1
  // + 10 + 8 + 8 + 1 + 10. The lower-case letters are stored upper-case, D is forced to length 8,
  // L to 1 and M to 10, and the decimals of the C field come out as 0.
  const std::string expected = Hex(
      "83 7C 03 05 00000000 C200 2600 0000000000000000000000000000000000000000"
      "4E414D4500000000000000 43 00000000 0A 00 0000000000000000000000000000"
      "414D4F554E540000000000 4E 00000000 08 02 0000000000000000000000000000"
      "424F524E00000000000000 44 00000000 08 00 0000000000000000000000000000"
      "4F4B000000000000000000 4C 00000000 01 00 0000000000000000000000000000"
      "4E4F544500000000000000 4D 00000000 0A 00 0000000000000000000000000000"
      "0D 00 1A");
  // An empty table is the header followed at once by the 0x1A end byte.
  EXPECT_EQ(ReadBytes(path), expected);

  std::unique_ptr<DbfTable> t;
  ASSERT_EQ(DbfTable::Open(path, false, &t), kDbfOk);
  EXPECT_EQ(t->version(), 0x83);
  EXPECT_EQ(t->last_update(), (DbfDate{2024, 3, 5}));
  EXPECT_EQ(t->record_count(), 0u);
  EXPECT_EQ(t->header_length(), 194);
  EXPECT_EQ(t->record_length(), 38);
  ASSERT_EQ(t->fields().size(), 5u);
  EXPECT_EQ(t->fields()[1].name, "AMOUNT");
  EXPECT_EQ(t->fields()[1].offset, 10);
  // NOTE starts at 10 + 8 + 8 + 1 = 27 bytes into the record data.
  EXPECT_EQ(t->fields()[4].offset, 27);
}

TEST_F(DbfTableTest, CreateRefusesBadDescriptions) {
  struct Case {
    const char* what;
    std::vector<DbfFieldSpec> fields;
  } cases[] = {
      {"no field", {}},
      {"name of 11", {{"ABCDEFGHIJK", 'C', 5, 0}}},
      {"type letter", {{"A", 'F', 5, 0}}},
      {"zero length", {{"A", 'C', 0, 0}}},
      {"length 255", {{"A", 'N', 255, 0}}},
      {"negative decimals", {{"A", 'N', 5, -1}}},
      {"record too long", std::vector<DbfFieldSpec>(65, {"A", 'C', 254, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same path is reused, since every case is refused before anything is written.
    EXPECT_EQ(DbfCreate(dir_ / "bad.dbf", c.fields), kDbfIoError);
  }
  // Just at the limit: 1 + 64 * 254 + 123 = 16380.
  std::vector<DbfFieldSpec> widest(64, {"A", 'C', 254, 0});
  widest.push_back({"B", 'C', 123, 0});
  EXPECT_EQ(DbfCreate(dir_ / "wide.dbf", widest), kDbfOk);
  // A valid description whose file cannot be created gives the same code.
  EXPECT_EQ(DbfCreate(dir_ / "missing/dir.dbf", {{"A", 'C', 1, 0}}), kDbfIoError);
}

// Appends past several buffer loads, updates and deletes records in and out
// of the buffer, and checks the file after close byte by byte.
TEST_F(DbfTableTest, BufferedWritesReachTheFile) {
  const int rows = 200;  // records of 11 bytes: 46 per buffer
  std::string path = MakeTable(rows);
  std::unique_ptr<DbfTable> t;
  ASSERT_EQ(DbfTable::Open(path, true, &t), kDbfOk);
  EXPECT_EQ(t->buffer_records(), 46);
  char data[11];
  bool deleted = true;
  ASSERT_EQ(t->Read(150, data, &deleted), kDbfOk);
  EXPECT_EQ(std::string(data, 10), Row(150));
  EXPECT_FALSE(deleted);
  ASSERT_EQ(t->Update(151, "changed  1"), kDbfOk);  // in the buffer
  ASSERT_EQ(t->MarkDeleted(3), kDbfOk);             // outside it: flush, write in place
  ASSERT_EQ(t->Update(200, "last     2"), kDbfOk);
  ASSERT_EQ(t->Append("appended 3"), kDbfOk);
  ASSERT_EQ(t->Read(201, data, &deleted), kDbfOk);  // from the write-behind buffer
  EXPECT_EQ(std::string(data, 10), "appended 3");
  // 201 records exist after the append, so 202 is past the count and 0 is below 1.
  EXPECT_EQ(t->Read(202, data, &deleted), kDbfOutOfRange);
  EXPECT_EQ(t->Read(0, data, &deleted), kDbfOutOfRange);
  // The close is the first point that writes the header, so it takes this date.
  DbfSetClock([] { return DbfDate{2025, 12, 31}; });
  ASSERT_EQ(t->Close(), kDbfOk);

  std::string bytes = ReadBytes(path);
  // 98 = 32 bytes, two descriptors, 0x0D and the zero byte.
  const size_t header = 32 + 2 * 32 + 2;
  ASSERT_EQ(bytes.size(), header + 201 * 11 + 1);
  // 0x7D = 2025 - 1900, then December 31, then 0xC9 = 201 records.
  EXPECT_EQ(bytes.substr(1, 7), Hex("7D 0C 1F C9000000"));
  auto record = [&](int n) { return bytes.substr(header + size_t(n - 1) * 11, 11); };
  EXPECT_EQ(record(1), " " + Row(1));
  EXPECT_EQ(record(3), "*" + Row(3));
  EXPECT_EQ(record(151), " changed  1");
  EXPECT_EQ(record(200), " last     2");
  EXPECT_EQ(record(201), " appended 3");
  EXPECT_EQ(bytes.back(), '\x1A');
}

TEST_F(DbfTableTest, UnwrittenTableKeepsItsHeader) {
  std::string path = MakeTable(3);
  std::string before = ReadBytes(path);
  // Only reads follow, so the header's date and count must stay untouched despite the new clock.
  DbfSetClock([] { return DbfDate{2030, 1, 1}; });
  std::unique_ptr<DbfTable> t;
  ASSERT_EQ(DbfTable::Open(path, true, &t), kDbfOk);
  char data[11];
  bool deleted;
  ASSERT_EQ(t->Read(2, data, &deleted), kDbfOk);
  ASSERT_EQ(t->Close(), kDbfOk);
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(DbfTableTest, ReadOnlyTableRefusesWrites) {
  std::string path = MakeTable(2);
  std::unique_ptr<DbfTable> t;
  ASSERT_EQ(DbfTable::Open(path, false, &t), kDbfOk);
  EXPECT_EQ(t->Append("xxxxxxxxxx"), kDbfIoError);
  EXPECT_EQ(t->Update(1, "xxxxxxxxxx"), kDbfIoError);
  EXPECT_EQ(t->MarkDeleted(1), kDbfIoError);
  EXPECT_EQ(t->record_count(), 2u);
}

TEST_F(DbfTableTest, OneWriterAndAtMostTenTables) {
  std::string path = MakeTable(1);
  std::unique_ptr<DbfTable> writer, second, reader;
  ASSERT_EQ(DbfTable::Open(path, true, &writer), kDbfOk);
  // A second read-write open of the same file is refused while a writer holds it.
  EXPECT_EQ(DbfTable::Open(path, true, &second), kDbfIoError);
  // A read-only open is allowed beside the writer.
  EXPECT_EQ(DbfTable::Open(path, false, &reader), kDbfOk);
  writer.reset();
  reader.reset();
  EXPECT_EQ(DbfOpenCount(), 0);

  std::vector<std::unique_ptr<DbfTable>> open(kDbfMaxOpen);
  for (auto& t : open) ASSERT_EQ(DbfTable::Open(path, false, &t), kDbfOk);
  std::unique_ptr<DbfTable> extra;
  // The refused eleventh open leaves the pointer null.
  EXPECT_EQ(DbfTable::Open(path, false, &extra), kDbfIoError);
  EXPECT_EQ(extra, nullptr);
  // Dropping one table frees a slot for the next open.
  open.pop_back();
  EXPECT_EQ(DbfTable::Open(path, false, &extra), kDbfOk);
  // A missing file fails the open with the I/O code.
  EXPECT_EQ(DbfTable::Open(dir_ / "none.dbf", false, &reader), kDbfIoError);
}

// Damaged headers: the open answers with the engine's code, never reads
// beyond what the file holds.
TEST_F(DbfTableTest, DamagedHeadersFailTheOpen) {
  // Damage offsets follow the header layout: the 0x0D terminator is at 96, the zero byte at 97,
  // and the lengths at 8 and 10.
  const std::string good = ReadBytes(MakeTable(3));  // header 98 bytes, records of 11
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    int result;
  } cases[] = {
      {"66 bytes", [](std::string& b) { b.resize(66); }, kDbfIoError},
      {"empty", [](std::string& b) { b.clear(); }, kDbfIoError},
      {"version 0x04", [](std::string& b) { b[0] = 0x04; }, kDbfNotDbf},
      {"version 0xF5", [](std::string& b) { b[0] = char(0xF5); }, kDbfOk},
      {"record length too big", [](std::string& b) { b[10] = 12; }, kDbfNotDbf},
      {"record length too small", [](std::string& b) { b[10] = 10; }, kDbfNotDbf},
      {"no terminator", [](std::string& b) { b[96] = 0; b.resize(96 + 32); }, kDbfNotDbf},
      {"cut inside a descriptor", [](std::string& b) { b[96] = 'X'; b.resize(110); }, kDbfNotDbf},
      {"no descriptor", [](std::string& b) { b[32] = 0x0D; b[10] = 1; b.resize(70); }, kDbfNotDbf},
      {"header length inside descriptors", [](std::string& b) { b[8] = 64; }, kDbfNotDbf},
      {"header length just behind them", [](std::string& b) { b[8] = 97; }, kDbfOk},
  };
  // Every case opens read-write, so damage must be caught at the open and not later.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    WriteBytes(dir_ / "d.dbf", bytes);
    std::unique_ptr<DbfTable> t;
    EXPECT_EQ(DbfTable::Open(dir_ / "d.dbf", true, &t), c.result);
    // A failed open must leave the pointer null.
    EXPECT_EQ(t != nullptr, c.result == kDbfOk);
    t.reset();
    // A failed open must not keep a slot taken.
    EXPECT_EQ(DbfOpenCount(), 0);
  }
}

// A header claiming more records than the file holds: the records present
// read, the others fail with an input/output error.
TEST_F(DbfTableTest, TruncatedRecordsFailToRead) {
  std::string bytes = ReadBytes(MakeTable(60));
  bytes[4] = 100;                      // count 100, 60 stored
  bytes.resize(98 + 50 * 11 + 5);      // 50 whole records and part of one
  WriteBytes(dir_ / "cut.dbf", bytes);
  std::unique_ptr<DbfTable> t;
  ASSERT_EQ(DbfTable::Open(dir_ / "cut.dbf", false, &t), kDbfOk);
  EXPECT_EQ(t->record_count(), 100u);
  char data[11];
  bool deleted;
  // Record 47 is the first beyond the first buffer load of 46, so these reads cross a load
  // boundary.
  for (uint32_t n : {1u, 46u, 47u, 50u}) {
    ASSERT_EQ(t->Read(n, data, &deleted), kDbfOk) << n;
    EXPECT_EQ(std::string(data, 10), Row(int(n)));
  }
  // Record 51 is stored only in part, and record 100 not at all.
  EXPECT_EQ(t->Read(51, data, &deleted), kDbfIoError);
  EXPECT_EQ(t->Read(100, data, &deleted), kDbfIoError);
  EXPECT_EQ(t->Read(101, data, &deleted), kDbfOutOfRange);
  // A failed read leaves the table usable for later reads.
  EXPECT_EQ(t->Read(1, data, &deleted), kDbfOk);
}

TEST_F(DbfTableTest, WideRecordsGetOneRecordBuffer) {
  // A foreign table with records wider than a buffer: 255 fields of 255 bytes.
  std::string h(32 + 255 * 32 + 1, '\0');
  h[0] = 0x03;
  h[8] = char(h.size() & 0xFF);
  h[9] = char(h.size() >> 8);
  // 1 + 255 * 255 = 65026 still fits the u16 record length, and the 8193-byte header fits within
  // kDbfHeaderReadSize.
  const int length = 1 + 255 * 255;
  h[10] = char(length & 0xFF);
  h[11] = char(length >> 8);
  for (int i = 0; i < 255; ++i) {
    h[32 + 32 * i] = 'F';
    h[32 + 32 * i + 11] = 'C';
    // Name "F", type C, length 255 in every descriptor; the header length ends at 0x0D, with no
    // zero byte after it.
    h[32 + 32 * i + 16] = char(255);
  }
  h.back() = 0x0D;
  WriteBytes(dir_ / "wide.dbf", h);
  std::unique_ptr<DbfTable> t;
  ASSERT_EQ(DbfTable::Open(dir_ / "wide.dbf", true, &t), kDbfOk);
  // One record is wider than a buffer, so the buffer holds a single record.
  EXPECT_EQ(t->buffer_records(), 1);
  std::string data(size_t(length - 1), 'w');
  ASSERT_EQ(t->Append(data.data()), kDbfOk);
  ASSERT_EQ(t->Append(data.data()), kDbfOk);
  std::string back(data.size(), ' ');
  bool deleted;
  ASSERT_EQ(t->Read(1, back.data(), &deleted), kDbfOk);
  EXPECT_EQ(back, data);
  ASSERT_EQ(t->Close(), kDbfOk);
  // Two records, each with its deletion byte, followed by the 0x1A end byte.
  EXPECT_EQ(ReadBytes(dir_ / "wide.dbf").size(), h.size() + 2 * size_t(length) + 1);
}

}  // namespace
}  // namespace vel
