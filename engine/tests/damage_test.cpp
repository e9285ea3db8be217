// Data files damaged behind the engine's back, by SQL and by flipped bits:
// whatever a file holds, every call answers a status, a read that answers 0
// hands back a whole record of the file's length, and every walk ends.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/chunk.h"
#include "engine/inspect.h"
#include "engine/tests/test_util.h"

namespace vel::engine::test {
namespace {

// Record: id (INTEGER 4, key 0, unique), name (8 bytes, key 1, duplicates,
// modifiable), the rest filler up to kLength.
constexpr uint16_t kLength = 64;
constexpr int kRecords = 8;

std::string Rec(int32_t id, const std::string& name = "") {
  std::string n = name.empty() ? "name" + std::to_string(id % 3) : name;
  n.resize(8, ' ');
  std::string r = Le(id, 4) + n;
  r.resize(kLength, char('a' + id % 26));
  return r;
}
int32_t IdOf(const std::string& record) {
  return record.size() >= 4 ? int32_t(Get32(reinterpret_cast<const uint8_t*>(record.data()))) : -1;
}

std::string TheBlock() {
  return Block(kLength, 0, {{{1, 4, kKeyExtended, kTypeInteger}}, {{5, 8, kKeyDuplicates | kKeyModifiable}}});
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs SQL on a data file the engine does not hold open, the way any SQLite
// client could, schema writes allowed.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

// Replaces the stored creation block of a file.
void WriteSpec(const std::string& path, const std::string* spec) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE meta SET value=?1 WHERE name='spec'", -1, &s, nullptr), SQLITE_OK);
  if (spec) sqlite3_bind_blob(s, 1, spec->data(), int(spec->size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

int64_t QueryInt(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

// The encoded key 0 value of an id, as a SQL blob literal.
std::string Key0(int32_t id) {
  uint32_t v = uint32_t(id) ^ 0x80000000u;
  char hex[16];
  std::snprintf(hex, sizeof hex, "X'%08X'", v);
  return hex;
}

// Get Direct/Chunk of the first ten bytes of the record at `addr`.
int16_t ChunkRead(File& f, uint32_t addr) {
  std::string d = Le(addr, 4) + Le(kChunkRandom, 4) + Le(1, 4) + Le(0, 4) + Le(10, 4) + Le(0, 4);
  std::memcpy(f.data.data(), d.data(), d.size());
  f.length = uint32_t(f.data.size());
  return BtrCall(kOpGetDirect, f.pos, f.data.data(), &f.length, f.key, 255, kKeyChunk);
}

int16_t GetDirect(File& f, uint32_t addr, int8_t key_number = -1) {
  std::string d = Le(addr, 4);
  std::memcpy(f.data.data(), d.data(), 4);
  f.length = uint32_t(f.data.size());
  return BtrCall(kOpGetDirect, f.pos, f.data.data(), &f.length, f.key, 255, key_number);
}

// The layout a file's Stat answers, or the intended one when Stat fails.
struct Layout {
  uint32_t length = kLength;
  bool variable = false;
  uint32_t records = kRecords;
  int keys = 2;
};

Layout LayoutOf(File& f) {
  Layout l;
  if (f.Call(kOpStat, 0) != 0 || f.length < 16) return l;
  l.length = Get16(f.data.data());
  l.variable = Get16(f.data.data() + 10) & kFileVariable;
  l.records = Get32(f.data.data() + 6);
  l.keys = Get16(f.data.data() + 4);
  return l;
}

// Fails the test unless a read that answered 0 handed back a record the
// layout allows.
void ExpectWhole(const File& f, int16_t st, const Layout& l, const std::string& what) {
  if (st != 0) return;
  if (l.variable)
    EXPECT_GE(f.length, l.length) << what;
  else
    EXPECT_EQ(f.length, l.length) << what;
}

// A walk: the ids of the records it read and the status that ended it.
struct Walk {
  std::vector<int> ids;
  int16_t end = 0;
  bool operator==(const Walk& o) const { return ids == o.ids && end == o.end; }
};
std::ostream& operator<<(std::ostream& os, const Walk& w) {
  os << "{";
  for (int id : w.ids) os << id << " ";
  return os << "} then " << w.end;
}

// Walks with `first` then `next` until a status other than 0; a walk that
// goes on for more than `limit` reads fails the test. Physical walks also
// check that each record's address moves on in the walk's direction.
Walk DoWalk(File& f, uint16_t first, uint16_t next, int8_t key, const Layout& l, size_t limit) {
  Walk w;
  bool physical = first == kOpStepFirst || first == kOpStepLast;
  bool forward = first == kOpStepFirst;
  int64_t last = -1;
  std::set<uint32_t> seen;
  int16_t st = f.Get(first, key);
  while (st == 0) {
    ExpectWhole(f, st, l, "walk");
    w.ids.push_back(IdOf(f.Record()));
    if (physical) {
      uint32_t addr = f.Position();
      EXPECT_TRUE(last < 0 || (forward ? addr > last : addr < last)) << "address " << addr << " after " << last;
      EXPECT_TRUE(seen.insert(addr).second) << "address " << addr << " again";
      last = addr;
    }
    if (w.ids.size() > limit) {
      ADD_FAILURE() << "walk does not end: " << w;
      break;
    }
    st = f.Get(next, key);
  }
  w.end = st;
  return w;
}

Walk StepWalk(File& f, const Layout& l, size_t limit = kRecords + 1) {
  return DoWalk(f, kOpStepFirst, kOpStepNext, 0, l, limit);
}
Walk KeyWalk(File& f, int8_t key, const Layout& l, size_t limit = kRecords + 1) {
  return DoWalk(f, kOpGetFirst, kOpGetNext, key, l, limit);
}

class Damage : public ::testing::Test {
 protected:
  void SetUp() override {
    pristine = dir.File("pristine.dbt");
    ASSERT_EQ(CreateFile(pristine, TheBlock()), 0);
    File f;
    ASSERT_EQ(f.Open(pristine), 0);
    for (int id = 1; id <= kRecords; ++id) ASSERT_EQ(f.Insert(Rec(id)), 0) << id;
  }
  // A copy of the undamaged file under a new name.
  std::string Copy(const std::string& name) {
    std::string path = dir.File(name);
    EXPECT_FALSE(std::filesystem::exists(pristine + "-wal"));
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  std::vector<int> AllIds() const {
    std::vector<int> ids;
    for (int id = 1; id <= kRecords; ++id) ids.push_back(id);
    return ids;
  }

  TempDir dir;
  std::string pristine;
};

// ---- the stored creation block ------------------------------------------------------

TEST_F(Damage, RewrittenSpecificationIsRefusedAtOpenOrEveryRecordIsRefused) {
  std::string good = TheBlock();
  std::string more_keys = good;
  Put16(reinterpret_cast<uint8_t*>(more_keys.data()) + 4, 5);
  std::string zero_length = good;
  Put16(reinterpret_cast<uint8_t*>(zero_length.data()), 0);
  std::mt19937 rng(20240611);
  std::string garbage(48, '\0');
  for (char& c : garbage) c = char(rng());
  // Three keys over the file's two index tables.
  std::string three_keys = Block(kLength, 0,
                                 {{{1, 4, kKeyExtended, kTypeInteger}},
                                  {{5, 8, kKeyDuplicates | kKeyModifiable}},
                                  {{13, 4, kKeyDuplicates}}});

  enum Expect { kRefused, kRecordsRefused, kRecordsRead };
  struct Case {
    const char* what;
    std::string spec;  // "" with `null` = the value removed
    Expect expect;
    bool null = false;
  } cases[] = {
      {"record length 60000, key at 59990", Block(60000, 0, {{{59990, 4, kKeyExtended, kTypeInteger}}}),
       kRecordsRefused},
      {"record length 8, fixed", Block(8, 0, {{{1, 4, kKeyExtended, kTypeInteger}}}), kRecordsRefused},
      {"record length 65", Block(65, 0, {{{1, 4, kKeyExtended, kTypeInteger}}}), kRecordsRefused},
      {"record length 8, variable", Block(8, kFileVariable, {{{1, 4, kKeyExtended, kTypeInteger}}}), kRecordsRead},
      {"record length 0", zero_length, kRefused},
      {"key count past the segments", more_keys, kRefused},
      {"cut inside the key specification", good.substr(0, 24), kRefused},
      {"cut inside the file specification", good.substr(0, 9), kRefused},
      {"garbage", garbage, kRefused},
      {"empty", "", kRefused},
      {"no value", "", kRefused, true},
      {"more keys than index tables", three_keys, kRecordsRead},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Copy("spec" + std::to_string(n++) + ".dbt");
    WriteSpec(path, c.null ? nullptr : &c.spec);
    File f;
    f.data.resize(1 << 17);
    int16_t st = f.Open(path);
    if (c.expect == kRefused) {
      // The file carries the engine's format tag: it is ours, and damaged.
      EXPECT_EQ(st, kStatusIoError);
      std::string report = CheckFile(path);
      EXPECT_TRUE(report.find("file specification is damaged") != std::string::npos ||
                  report.find("file specification is missing") != std::string::npos)
          << report;
      continue;
    }
    ASSERT_EQ(st, 0);
    Layout l = LayoutOf(f);
    if (c.expect == kRecordsRead) {
      EXPECT_EQ(StepWalk(f, l), (Walk{AllIds(), kStatusEndOfFile}));
      EXPECT_EQ(KeyWalk(f, 0, l), (Walk{AllIds(), kStatusEndOfFile}));
      EXPECT_EQ(f.Get(kOpGetEqual, 0, Le(3, 4)), 0);
      EXPECT_EQ(IdOf(f.Record()), 3);
      if (l.keys == 3) {
        // The missing index answers 2 and a write needing it changes nothing.
        EXPECT_EQ(KeyWalk(f, 2, l), (Walk{{}, kStatusIoError}));
        EXPECT_EQ(f.Insert(Rec(20)), kStatusIoError);
        EXPECT_EQ(StepWalk(f, l), (Walk{AllIds(), kStatusEndOfFile}));
      }
      continue;
    }
    // Every stored record has the wrong length for this specification.
    EXPECT_EQ(StepWalk(f, l), (Walk{{}, kStatusIoError}));
    EXPECT_EQ(f.Call(kOpStepLast, 0), kStatusIoError);
    EXPECT_EQ(KeyWalk(f, 0, l), (Walk{{}, kStatusIoError}));
    EXPECT_EQ(f.Get(kOpGetLast, 0), kStatusIoError);
    EXPECT_EQ(f.Get(kOpGetGreaterOrEqual, 0, Le(0, 4)), kStatusIoError);
    for (uint32_t addr = 1; addr <= kRecords; ++addr) {
      EXPECT_EQ(GetDirect(f, addr), kStatusIoError) << addr;
      EXPECT_EQ(GetDirect(f, addr, 0), kStatusIoError) << addr;
      EXPECT_EQ(ChunkRead(f, addr), kStatusIoError) << addr;
    }
    EXPECT_EQ(f.Update(std::string(l.length, 'u')), kStatusBadPositioning);
    EXPECT_EQ(f.Delete(), kStatusBadPositioning);
    EXPECT_NE(CheckFile(path), "");
  }
}

// ---- records and index entries -------------------------------------------------------

TEST_F(Damage, AlteredRecordsAndEntriesAreRefusedOrSkippedAndWalksEnd) {
  // Record 3 (address 3) is the one damaged unless said otherwise.
  std::vector<int> before3 = {1, 2}, without3 = {1, 2, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    std::string sql;
    Walk step, key0;
    int16_t equal3, direct3;  // Get Equal of id 3 and Get Direct of address 3
  } cases[] = {
      {"record emptied", "UPDATE rec SET data=X'' WHERE addr=3", {before3, 2}, {before3, 2}, 2, 2},
      {"record cut to 19 bytes", "UPDATE rec SET data=substr(data, 1, 19) WHERE addr=3", {before3, 2}, {before3, 2}, 2,
       2},
      {"record one byte long", "UPDATE rec SET data=X'03' WHERE addr=3", {before3, 2}, {before3, 2}, 2, 2},
      {"record grown by a byte", "UPDATE rec SET data=data || X'00' WHERE addr=3", {before3, 2}, {before3, 2}, 2, 2},
      {"record turned into a number", "UPDATE rec SET data=12345 WHERE addr=3", {before3, 2}, {before3, 2}, 2, 2},
      {"record gone under its entries", "DELETE FROM rec WHERE addr=3", {without3, 9}, {without3, 9}, 4, 43},
      {"entry of a record that never was", "INSERT INTO k0 VALUES(" + Key0(100) + ", 0, 100)",
       {AllIds(), 9}, {AllIds(), 9}, 0, 0},
      {"two entries for one record in a unique key", "INSERT INTO k0 VALUES(" + Key0(3) + ", 1, 3)",
       {AllIds(), 9}, {{1, 2, 3, 3, 4, 5, 6, 7, 8}, 9}, 0, 0},
      // The index says id 3 is where record 5 is: both entries lead to record 5.
      {"entry leading to another record", "UPDATE k0 SET addr=5 WHERE addr=3",
       {AllIds(), 9}, {{1, 2, 5, 4, 5, 6, 7, 8}, 9}, 0, 0},
      {"duplicate sequences lost", "UPDATE rec SET dseq=NULL", {AllIds(), 9}, {AllIds(), 9}, 0, 0},
      // Addresses are four bytes wide: a record beyond them could not be
      // found again by the address Get Position gives for it.
      {"record moved past the four-byte addresses",
       "UPDATE rec SET addr=addr+4294967296 WHERE addr=3; UPDATE k0 SET addr=addr+4294967296 WHERE addr=3;"
       "UPDATE k1 SET addr=addr+4294967296 WHERE addr=3",
       {without3, 2}, {before3, 2}, 2, 43},
      {"record moved to a negative address",
       "UPDATE rec SET addr=-3 WHERE addr=3; UPDATE k0 SET addr=-3 WHERE addr=3; UPDATE k1 SET addr=-3 WHERE addr=3",
       {{}, 2}, {before3, 2}, 2, 43},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Copy("rec" + std::to_string(n++) + ".dbt");
    Sql(path, c.sql);
    File f;
    ASSERT_EQ(f.Open(path), 0);
    Layout l = LayoutOf(f);
    EXPECT_EQ(StepWalk(f, l), c.step);
    EXPECT_EQ(KeyWalk(f, 0, l, kRecords + 2), c.key0);
    int16_t equal = f.Get(kOpGetEqual, 0, Le(3, 4));
    EXPECT_EQ(equal, c.equal3);
    ExpectWhole(f, equal, l, "get equal");
    int16_t direct = GetDirect(f, 3);
    EXPECT_EQ(direct, c.direct3);
    ExpectWhole(f, direct, l, "get direct");
    EXPECT_EQ(GetDirect(f, 3, 1), c.direct3);
    EXPECT_EQ(ChunkRead(f, 3), c.direct3);
    EXPECT_EQ(f.Call(kOpGetDirect + 100, -1, Le(3, 4), nullptr, 8192), c.direct3);  // locking read
    // Walks along the duplicate key and backwards end too.
    for (auto [first, next, key] : {std::tuple<uint16_t, uint16_t, int8_t>{kOpGetFirst, kOpGetNext, 1},
                                    {kOpGetLast, kOpGetPrevious, 0}, {kOpGetLast, kOpGetPrevious, 1},
                                    {kOpStepLast, kOpStepPrevious, 0}})
      DoWalk(f, first, next, key, l, kRecords + 2);
    // Writes around the damage answer a status and leave every walk finite.
    f.Insert(Rec(40));
    if (f.Get(kOpGetEqual, 0, Le(2, 4)) == 0) f.Update(Rec(2, "renamed"), 0);
    if (f.Get(kOpGetEqual, 0, Le(4, 4)) == 0) f.Delete();
    StepWalk(f, l, kRecords + 2);
    KeyWalk(f, 0, l, kRecords + 3);
    KeyWalk(f, 1, l, kRecords + 3);
    f.Close();
    if (c.step.ids != AllIds() || c.key0.ids != AllIds() || c.equal3 != 0) {
      EXPECT_NE(CheckFile(path), "");
    }
  }
}

// ---- SQLite pages damaged -----------------------------------------------------------------

// Offsets of a b-tree page's header and cell pointer array in the file.
struct Page {
  size_t header = 0;  // offset of the page header in the file
  uint8_t type = 0;
  uint16_t cells = 0;
  size_t pointers = 0;  // offset of the first cell pointer
};

Page PageOf(const std::string& bytes, int64_t number) {
  uint32_t size = uint32_t(uint8_t(bytes[16])) << 8 | uint8_t(bytes[17]);
  if (size == 1) size = 65536;
  Page p;
  p.header = size_t(number - 1) * size + (number == 1 ? 100 : 0);
  p.type = uint8_t(bytes[p.header]);
  p.cells = uint16_t(uint8_t(bytes[p.header + 3]) << 8 | uint8_t(bytes[p.header + 4]));
  p.pointers = p.header + (p.type == 0x02 || p.type == 0x05 ? 12 : 8);
  return p;
}

TEST_F(Damage, CellsOutOfOrderInATableOrIndexPageEndWalks) {
  // Each case rewrites the cell pointers of one leaf page, the way a torn or
  // misdirected page write leaves them: rows in the wrong order, one row
  // twice, a row lost.
  struct Case {
    const char* what;
    const char* table;
    std::vector<int> order;  // cell i of the damaged page = old cell order[i]
  } cases[] = {
      {"records 2 and 3 swapped", "rec", {0, 2, 1, 3, 4, 5, 6, 7}},
      {"records reversed", "rec", {7, 6, 5, 4, 3, 2, 1, 0}},
      {"record 2 twice, record 3 lost", "rec", {0, 1, 1, 3, 4, 5, 6, 7}},
      {"record 5 where 2 was", "rec", {0, 4, 2, 3, 4, 5, 6, 7}},
      {"key 0 entries 2 and 3 swapped", "k0", {0, 2, 1, 3, 4, 5, 6, 7}},
      {"key 0 reversed", "k0", {7, 6, 5, 4, 3, 2, 1, 0}},
      {"key 0 entry 6 where 2 was", "k0", {0, 5, 2, 3, 4, 5, 6, 7}},
      {"key 1 entries rotated", "k1", {1, 2, 3, 4, 5, 6, 7, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Copy("page" + std::to_string(n++) + ".dbt");
    ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
    int64_t root = QueryInt(path, std::string("SELECT rootpage FROM sqlite_schema WHERE name='") + c.table + "'");
    ASSERT_GT(root, 0);
    std::string bytes = ReadBytes(path);
    Page p = PageOf(bytes, root);
    ASSERT_TRUE(p.type == 0x0D || p.type == 0x0A) << int(p.type);
    ASSERT_EQ(p.cells, kRecords);
    std::string old = bytes.substr(p.pointers, 2 * kRecords);
    for (size_t i = 0; i < c.order.size(); ++i) bytes.replace(p.pointers + 2 * i, 2, old, 2 * size_t(c.order[i]), 2);
    WriteBytes(path, bytes);

    File f;
    ASSERT_EQ(f.Open(path), 0);
    Layout l = LayoutOf(f);
    for (auto [first, next, key] : {std::tuple<uint16_t, uint16_t, int8_t>{kOpStepFirst, kOpStepNext, 0},
                                    {kOpStepLast, kOpStepPrevious, 0}, {kOpGetFirst, kOpGetNext, 0},
                                    {kOpGetLast, kOpGetPrevious, 0}, {kOpGetFirst, kOpGetNext, 1},
                                    {kOpGetLast, kOpGetPrevious, 1}}) {
      Walk w = DoWalk(f, first, next, key, l, kRecords + 1);
      EXPECT_TRUE(w.end == kStatusEndOfFile || w.end == kStatusIoError) << w;
    }
    for (int id = 1; id <= kRecords; ++id) {
      int16_t st = f.Get(kOpGetEqual, 0, Le(id, 4));
      EXPECT_TRUE(st == 0 || st == kStatusKeyNotFound || st == kStatusIoError) << st;
      if (st == 0) {
        EXPECT_EQ(f.Record(), Rec(id));
      }
    }
    for (uint32_t addr = 1; addr <= kRecords; ++addr) {
      int16_t st = GetDirect(f, addr);
      EXPECT_TRUE(st == 0 || st == kStatusBadRecordAddress || st == kStatusIoError) << st;
      ExpectWhole(f, st, l, "get direct");
    }
    f.Close();
    EXPECT_NE(CheckFile(path), "");
  }
}

TEST_F(Damage, FlippedBitsNeverCrashAndReadsStayWholeAndFinite) {
  // The same file with 1 to 4 bits flipped, 200 ways. A flip lands anywhere,
  // or in the structure SQLite reads before any record (the database
  // header, page headers and cell pointers), or in the first bytes of a
  // cell (payload length, row id, record header), where it does the most harm.
  ASSERT_FALSE(std::filesystem::exists(pristine + "-wal"));
  const std::string original = ReadBytes(pristine);
  const size_t page_size = size_t(uint8_t(original[16])) << 8 | uint8_t(original[17]);
  ASSERT_GT(page_size, 0u);
  std::vector<size_t> structure, cells;
  for (size_t at = 0; at < 100; ++at) structure.push_back(at);
  for (int64_t number = 1; size_t(number) * page_size <= original.size(); ++number) {
    Page p = PageOf(original, number);
    if (p.type != 0x02 && p.type != 0x05 && p.type != 0x0A && p.type != 0x0D) continue;
    for (size_t at = p.header; at < p.pointers + 2 * size_t(p.cells); ++at) structure.push_back(at);
    for (size_t i = 0; i < p.cells; ++i) {
      size_t cell = size_t(number - 1) * page_size +
                    (size_t(uint8_t(original[p.pointers + 2 * i])) << 8 | uint8_t(original[p.pointers + 2 * i + 1]));
      for (size_t at = cell; at < cell + 8 && at < original.size(); ++at) cells.push_back(at);
    }
  }
  ASSERT_GE(cells.size(), 8u * 3 * kRecords);
  std::mt19937 rng(4242);
  std::map<int, int> opens;
  int refused = 0;  // variants where a walk met damage
  for (int variant = 0; variant < 200; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    std::string bytes = original;
    int flips = 1 + int(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      uint32_t where = rng() % 3, pick = rng();
      size_t at = where == 0 ? pick % bytes.size() : where == 1 ? structure[pick % structure.size()]
                                                               : cells[pick % cells.size()];
      bytes[at] = char(bytes[at] ^ (1 << (rng() % 8)));
    }
    std::string path = dir.File("flip" + std::to_string(variant) + ".dbt");
    WriteBytes(path, bytes);

    File f;
    int16_t st = f.Open(path);
    opens[st]++;
    EXPECT_TRUE(st == 0 || st == kStatusIoError || st == kStatusNotRecordManagerFile) << st;
    if (st == 0) {
      Layout l = LayoutOf(f);
      size_t limit = std::max<size_t>(l.records, kRecords) + 1;
      std::vector<Walk> walks = {StepWalk(f, l, limit), DoWalk(f, kOpStepLast, kOpStepPrevious, 0, l, limit)};
      for (int8_t key = 0; key < 2; ++key) {
        walks.push_back(KeyWalk(f, key, l, limit));
        walks.push_back(DoWalk(f, kOpGetLast, kOpGetPrevious, key, l, limit));
      }
      bool met_damage = false;
      for (const Walk& w : walks) {
        EXPECT_TRUE(w.end == kStatusEndOfFile || w.end == kStatusIoError) << w;
        met_damage = met_damage || w.end == kStatusIoError;
      }
      refused += met_damage;
      // A record a walk handed out is found again by its position, or the
      // damage shows; never another record.
      std::vector<std::pair<uint32_t, std::string>> stepped;
      for (int16_t got = f.Call(kOpStepFirst, 0); got == 0 && stepped.size() <= limit; got = f.Call(kOpStepNext, 0)) {
        std::string record = f.Record();
        stepped.emplace_back(f.Position(), record);
      }
      for (const auto& [addr, record] : stepped) {
        int16_t got = GetDirect(f, addr);
        EXPECT_TRUE(got == 0 || got == kStatusIoError || got == kStatusBadRecordAddress) << got;
        if (got == 0) {
          EXPECT_EQ(f.Record(), record) << addr;
        }
      }
      for (int id = 0; id <= kRecords + 1; ++id) {
        int16_t got = f.Get(kOpGetEqual, 0, Le(id, 4));
        ExpectWhole(f, got, l, "get equal");
        got = f.Get(kOpGetGreaterOrEqual, 1, "name" + std::to_string(id % 3) + "    ");
        ExpectWhole(f, got, l, "get greater or equal");
      }
      for (uint32_t addr = 0; addr <= kRecords + 1; ++addr) {
        ExpectWhole(f, GetDirect(f, addr), l, "get direct");
        ChunkRead(f, addr);
      }
      // Writes answer a status; walks afterwards still end.
      f.Insert(Rec(50));
      if (f.Call(kOpStepFirst, 0) == 0) {
        f.Update(Rec(IdOf(f.Record()), "changed"), -1);
        f.Delete();
      }
      StepWalk(f, l, limit + 1);
      KeyWalk(f, 0, l, limit + 1);
      f.Close();
    }
    CheckFile(path);
  }
  // The flips must reach past what SQLite refuses at once, and into records.
  EXPECT_GT(opens[0], 100);
  EXPECT_GT(refused, 20);
}

// ---- limits of what the engine accepts -------------------------------------------------

TEST_F(Damage, LimitsOfRecordLengthFileNameAndKeyNumber) {
  std::string vpath = dir.File("var.dbt");
  ASSERT_EQ(CreateFile(vpath, Block(8, kFileVariable, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  File v;
  ASSERT_EQ(v.Open(vpath), 0);
  ASSERT_EQ(v.Insert(Le(1, 4) + "abcd"), 0);
  // The length is the caller's word: the engine must refuse it before it
  // reads that much, so a small buffer is enough to ask.
  for (uint32_t length : {kMaxRecordLength + 1, 1u << 30, (1u << 30) + 12345, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    uint32_t len = length;
    EXPECT_EQ(BtrCall(kOpInsert, v.pos, v.data.data(), &len, v.key, 255, 0), kStatusDataBufferLength);
    ASSERT_EQ(v.Get(kOpGetEqual, 0, Le(1, 4)), 0);
    len = length;
    EXPECT_EQ(BtrCall(kOpUpdate, v.pos, v.data.data(), &len, v.key, 255, 0), kStatusDataBufferLength);
  }
  // Update Chunk appending a piece that would take the record past the
  // largest one: refused before the piece is read.
  for (uint32_t length : {kMaxRecordLength + 64, 1u << 30, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    std::string d = Le(kChunkRandom, 4) + Le(1, 4) + Le(8, 4) + Le(length - 20, 4) + Le(0, 4);
    std::memcpy(v.data.data(), d.data(), d.size());
    uint32_t len = length;
    int16_t st = BtrCall(kOpUpdateChunk, v.pos, v.data.data(), &len, v.key, 255, 0);
    EXPECT_TRUE(st == kStatusDataBufferLength || st == kStatusChunkOffsetTooBig) << st;
  }
  EXPECT_EQ(v.Get(kOpGetEqual, 0, Le(1, 4)), 0);
  EXPECT_EQ(v.Record(), Le(1, 4) + "abcd");
  File fixed;
  std::string fpath = Copy("fixed.dbt");
  ASSERT_EQ(fixed.Open(fpath), 0);
  uint32_t len = 1u << 30;
  EXPECT_EQ(BtrCall(kOpInsert, fixed.pos, fixed.data.data(), &len, fixed.key, 255, 0), kStatusDataBufferLength);

  // Get Direct takes -1 and the chunk form -2; any other negative key number is refused.
  ASSERT_EQ(fixed.Get(kOpGetEqual, 0, Le(3, 4)), 0);
  uint32_t addr = fixed.Position();
  for (int k = -128; k <= -3; ++k) EXPECT_EQ(GetDirect(fixed, addr, int8_t(k)), kStatusBadKeyNumber) << k;
  EXPECT_EQ(GetDirect(fixed, addr, -1), 0);
  EXPECT_EQ(fixed.Record(), Rec(3));
  EXPECT_EQ(ChunkRead(fixed, addr), 0);
  EXPECT_EQ(fixed.Record(), Rec(3).substr(0, 10));
}

TEST_F(Damage, FileNamesThatDoNotEndInTheKeyBufferAreRefused) {
  // Names in a key buffer end at a zero byte or in blanks; one that runs to
  // the end of the buffer may have been cut and is refused, never opened or
  // created under the shorter name.
  std::string block = TheBlock();
  std::string long_name = dir.path() + "/" + std::string(300 - dir.path().size(), 'n');
  std::string named = Copy("named.dbt");
  struct Case {
    const char* what;
    std::string key;  // the key buffer's bytes
    uint8_t key_length;
    int16_t status;
  } cases[] = {
      {"300 bytes, buffer of 255", long_name, 255, kStatusBadFileName},
      {"300 bytes, key length 0", long_name, 0, kStatusBadFileName},
      {"300 bytes and a zero, length wrapped to 45", long_name + '\0', uint8_t(301), kStatusBadFileName},
      {"255 bytes and a zero, length 255", long_name.substr(0, 255) + '\0', 255, kStatusBadFileName},
      {"name filling a short buffer", long_name.substr(0, 60), 60, kStatusBadFileName},
      {"254 bytes and a zero", dir.path() + "/" + std::string(253 - dir.path().size(), 'm') + '\0', 255, 0},
      {"name padded with blanks to 255", named + std::string(255 - named.size(), ' '), 255, 0},
      {"name padded with blanks to the buffer", named + "   ", uint8_t(named.size() + 3), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) before.push_back(e.path());
    std::string key = c.key;
    key.resize(std::max<size_t>(key.size(), 256), '\0');
    std::string data = block;
    uint32_t len = uint32_t(data.size());
    bool opens_existing = c.key.rfind(named, 0) == 0;
    uint8_t pos[kPositionBlockSize] = {};
    int16_t st = opens_existing ? BtrCall(kOpOpen, pos, nullptr, &len, key.data(), c.key_length, 0)
                                : BtrCall(kOpCreate, nullptr, data.data(), &len, key.data(), c.key_length, 0);
    EXPECT_EQ(st, c.status);
    if (opens_existing && st == 0) {
      len = 0;
      BtrCall(kOpClose, pos, nullptr, &len, nullptr, 0, 0);
    }
    if (c.status != 0) {
      std::vector<std::string> after;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) after.push_back(e.path());
      EXPECT_EQ(after.size(), before.size()) << "a file was made under a cut name";
      // Open refuses such names as well.
      len = 0;
      EXPECT_EQ(BtrCall(kOpOpen, pos, nullptr, &len, key.data(), c.key_length, 0), kStatusBadFileName);
    }
  }
}

}  // namespace
}  // namespace vel::engine::test
