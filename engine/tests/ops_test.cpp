// Operations through BtrCall: statuses and currency after each kind of change.
#include <fstream>
#include <sstream>

#include <sqlite3.h>

#include "engine/inspect.h"
#include "engine/tests/peer.h"
#include "engine/tests/pg_server.h"
#include "engine/tests/test_util.h"

namespace vel::engine::test {
namespace {

// Record: id (INTEGER 4, key 0, unique, not modifiable), name (STRING 8,
// key 1, duplicates, modifiable), value (4 bytes, no key).
std::string Rec(int32_t id, const std::string& name, int32_t value = 0) {
  // The name is padded with spaces or cut to exactly 8 bytes, so every record is 4 + 8 + 4 = 16
  // bytes, the record length the fixture creates; Insert refuses any other length.
  std::string n = name;
  n.resize(8, ' ');
  return Le(id, 4) + n + Le(value, 4);
}
// Reads the id back from the first four bytes, where Rec put it; the record must hold at least
// four bytes.
int32_t IdOf(const std::string& record) { return int32_t(Get32(reinterpret_cast<const uint8_t*>(record.data()))); }
// Key-1 probes must carry the same 8 space-padded bytes as the stored name field, or "B" would not
// match the stored "B" followed by seven spaces.
std::string Name(const std::string& name) {
  std::string n = name;
  n.resize(8, ' ');
  return n;
}

// Every test runs against both storages: the embedded one and the server.
class Ops : public ::testing::TestWithParam<Backend> {
 protected:
  bool local() const { return GetParam() == Backend::kLocal; }
  void SetUp() override {
    // Server runs first require a reachable server and switch dir to it; this has to happen before
    // dir.File names the path.
    if (!local()) {
      VEL_REQUIRE_SERVER();
      dir.UseServer();
    }
    path = dir.File("t.dbt");
    // Key 0 is the 4-byte integer id at byte 1, and key 1 is the 8-byte name at byte 5, with
    // duplicates and changes allowed; bytes 13 to 16 hold the unkeyed value. The block is kept
    // because Stat must return it and other files are created from it.
    block = Block(16, 0, {{{1, 4, kKeyExtended, kTypeInteger}}, {{5, 8, kKeyDuplicates | kKeyModifiable}}});
    ASSERT_EQ(CreateFile(path, block), 0);
    // Every test starts with f already open on the file, and some tests count on it, for example
    // an exclusive open elsewhere is refused while f holds the file.
    ASSERT_EQ(f.Open(path), 0);
  }
  // Ids of the records of a whole walk.
  std::vector<int> Walk(File& file, uint16_t first, uint16_t next, int8_t key) {
    std::vector<int> ids;
    // The walk ends at the first nonzero status, whether end of file or an error; callers tell the
    // two apart only by comparing the ids collected.
    for (int16_t st = file.Get(first, key); st == 0; st = file.Get(next, key)) ids.push_back(IdOf(file.Record()));
    return ids;
  }
  std::vector<int> StepWalk(File& file) {
    std::vector<int> ids;
    // Steps follow physical order and need no key path, so this shows what is stored, including
    // after refused writes.
    for (int16_t st = file.Call(kOpStepFirst, 0); st == 0; st = file.Call(kOpStepNext, 0))
      ids.push_back(IdOf(file.Record()));
    return ids;
  }
  void Insert(std::initializer_list<std::pair<int, const char*>> records) {
    // A failing ASSERT returns only from this helper; the id streamed with it tells which record
    // was refused.
    for (auto [id, name] : records) ASSERT_EQ(f.Insert(Rec(id, name)), 0) << id;
  }

  TempDir dir;
  std::string path, block;
  File f;
};

TEST_P(Ops, StatReturnsTheCreationBlockWithTheRecordCount) {
  Insert({{1, "A"}, {2, "B"}});
  ASSERT_EQ(f.Call(kOpStat, 0), 0);
  std::string expected = block;
  // Stat answers the creation block with the live record count in the four bytes at offset 6; here
  // the two inserts give 2.
  Put32(reinterpret_cast<uint8_t*>(expected.data()) + 6, 2);
  EXPECT_EQ(f.Record(), expected);
  EXPECT_EQ(f.Call(kOpStat, 0, "", nullptr, 20), kStatusDataBufferLength);

  // The alternate sequence and manual key numbers come back as created.
  File g;
  std::string b2 = Block(10, kFileKeyNumbers, {{{1, 4, kKeyAlternate | kKeyDuplicates, 0, 0, 0, 3}}}, true);
  ASSERT_EQ(CreateFile(dir.File("acs.dbt"), b2), 0);
  ASSERT_EQ(g.Open(dir.File("acs.dbt")), 0);
  ASSERT_EQ(g.Call(kOpStat, 0), 0);
  // No record was inserted into this file, so the whole block, count included, must come back byte
  // for byte.
  EXPECT_EQ(g.Record(), b2);
}

TEST_P(Ops, CreateAndOpenStatuses) {
  Insert({{1, "A"}});
  // With -1 as third argument, create refuses an existing file; without it, create replaces one
  // that is not open, as the end of this test shows.
  EXPECT_EQ(CreateFile(path, block, -1), kStatusFileExists);
  File g;
  EXPECT_EQ(g.Open(dir.File("missing.dbt")), kStatusFileNotFound);
  if (local()) {
    // These files are written straight through std::ofstream and checked only against local
    // storage; both a text file and a zero-length file must be refused.
    std::ofstream(dir.File("text.dbt")) << "not a data file, just text";
    EXPECT_EQ(g.Open(dir.File("text.dbt")), kStatusNotRecordManagerFile);
    std::ofstream(dir.File("empty.dbt")).flush();
    EXPECT_EQ(g.Open(dir.File("empty.dbt")), kStatusNotRecordManagerFile);
  }
  // The refused open leaves g without a file, so the following Get answers not open rather than
  // reading.
  EXPECT_EQ(g.Open(path, 5), kStatusBadOperation);
  EXPECT_EQ(g.Call(kOpGetFirst, 0), kStatusNotOpen);
  // Names resolve without regard to case.
  EXPECT_EQ(g.Open(dir.File("T.DBT")), 0);
  EXPECT_EQ(g.Get(kOpGetFirst, 0), 0);
  // Reopened under the upper-case name, g reads the record inserted through f, so both names reach
  // one file.
  EXPECT_EQ(IdOf(g.Record()), 1);
  g.Close();
  if (local()) {
    // A missing directory fails at create; this is checked locally only.
    EXPECT_EQ(CreateFile(dir.File("nodir/x.dbt"), block), kStatusCreateIoError);
  }
  // The single segment's key type is not one the engine accepts, so create fails with the key type
  // status.
  EXPECT_EQ(CreateFile(dir.File("bad.dbt"), Block(16, 0, {{{1, 4, kKeyExtended, 13}}})), kStatusBadKeyType);
  // Create replaces a file that is not open.
  f.Close();
  // This works only because f was closed first; the replacement file is empty, so the first read
  // gets end of file.
  ASSERT_EQ(CreateFile(path, block), 0);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.Get(kOpGetFirst, 0), kStatusEndOfFile);
}

// Each answer depends on which handles are still open: first f from SetUp, then g's exclusive
// hold.
TEST_P(Ops, ExclusiveAndSharedOpens) {
  File g, h;
  EXPECT_EQ(g.Open(path, kOpenExclusive), kStatusIncompatibleMode);  // f has it open
  f.Close();
  EXPECT_EQ(g.Open(path, kOpenExclusive), 0);
  EXPECT_EQ(h.Open(path), kStatusFileLocked);  // held exclusively by g
  g.Close();
  EXPECT_EQ(h.Open(path), 0);
}

TEST_P(Ops, KeyedReadsAnswerAsSpecified) {
  Insert({{10, "A"}, {20, "B"}, {30, "C"}});
  struct Case {
    uint16_t op;
    int key_value;
    int status;
    int id;
  } cases[] = {
      {kOpGetEqual, 20, 0, 20},          {kOpGetEqual, 25, kStatusKeyNotFound, 0},
      {kOpGetGreater, 20, 0, 30},        {kOpGetGreater, 30, kStatusEndOfFile, 0},
      {kOpGetGreaterOrEqual, 20, 0, 20}, {kOpGetGreaterOrEqual, 25, 0, 30},
      {kOpGetGreaterOrEqual, 31, kStatusEndOfFile, 0},
      {kOpGetLess, 20, 0, 10},           {kOpGetLess, 10, kStatusEndOfFile, 0},
      {kOpGetLessOrEqual, 25, 0, 20},    {kOpGetLessOrEqual, 20, 0, 20},
      {kOpGetLessOrEqual, 5, kStatusEndOfFile, 0},
      {kOpGetFirst, 0, 0, 10},           {kOpGetLast, 0, 0, 30},
      {kOpGetEqual + 50, 30, 0, 30},     {kOpGetFirst + 50, 0, 0, 10},
      {kOpGetEqual + 200, 10, 0, 10},  // lock bias
  };
  for (const Case& c : cases) {
    // The data buffer is filled with 0xEE first, so a key-only read that left it alone can be told
    // from one that wrote the record.
    std::fill(f.data.begin(), f.data.end(), 0xEE);
    // Ids are keyed as 4 bytes. For example, GetGreaterOrEqual 25 lands on 30, and GetLessOrEqual
    // 5 finds nothing, since the smallest id is 10.
    EXPECT_EQ(f.Get(c.op, 0, Le(c.key_value, 4)), c.status) << c.op << " " << c.key_value;
    if (c.status) continue;
    // Every successful read, key-only or not, leaves the found id in the first 4 bytes of the key
    // buffer.
    EXPECT_EQ(IdOf(f.Key(4)), c.id) << c.op << " " << c.key_value;
    // Adding 200 leaves op % 100 unchanged, so the locked GetEqual is checked like a plain one;
    // the +50 forms must leave the data buffer untouched.
    if (c.op % 100 > 50) {
      EXPECT_EQ(f.data[0], 0xEE) << "key-only read touched the data buffer";
    } else {
      EXPECT_EQ(IdOf(f.Record()), c.id);
      // A full read reports the whole 16-byte record length.
      EXPECT_EQ(f.length, 16u);
    }
  }
}

// Duplicates come back in insertion order, in both directions, whatever
// operation positioned the walk.
TEST_P(Ops, DuplicatesKeepInsertionOrder) {
  Insert({{1, "B"}, {2, "A"}, {3, "B"}, {4, "C"}, {5, "B"}, {6, "A"}});
  // Names sort A, B, C, and equal names keep insertion order: A gives 2, 6; B gives 1, 3, 5; C
  // gives 4. Walked backwards, the order simply reverses.
  EXPECT_EQ(Walk(f, kOpGetFirst, kOpGetNext, 1), (std::vector<int>{2, 6, 1, 3, 5, 4}));
  EXPECT_EQ(Walk(f, kOpGetLast, kOpGetPrevious, 1), (std::vector<int>{4, 5, 3, 1, 6, 2}));
  struct Step {
    uint16_t op;
    const char* key;
    int id;
  } script[] = {
      {kOpGetEqual, "B", 1},       {kOpGetNext, "", 3},           {kOpGetPrevious, "", 1},
      {kOpGetPrevious, "", 6},     {kOpGetNext, "", 1},           {kOpGetNext, "", 3},
      {kOpGetNext, "", 5},         {kOpGetNext, "", 4},           {kOpGetLess, "C", 5},
      {kOpGetPrevious, "", 3},     {kOpGetLessOrEqual, "B", 1},   {kOpGetGreater, "A", 1},
      {kOpGetGreaterOrEqual, "B", 1}, {kOpGetLast, "", 4},        {kOpGetPrevious, "", 5},
      {kOpGetPrevious + 50, "", 0}, {kOpGetNext, "", 5},          {kOpGetNext + 50, "", 0},
      {kOpGetPrevious, "", 5},
  };
  for (const Step& s : script) {
    // Next and Previous carry no key; the keyed steps pad theirs with Name. Trace: GetLess "C"
    // lands on the last B, which is 5; the key-only Previous at 5 moves to 3 without a record, so
    // the following Next returns 5 again.
    ASSERT_EQ(f.Get(s.op, 1, s.key[0] ? Name(s.key) : ""), 0) << s.op << " " << s.key;
    // An id of 0 skips the record check; it is used for the key-only (+50) steps, which fill no
    // record.
    if (s.id) {
      EXPECT_EQ(IdOf(f.Record()), s.id) << s.op << " " << s.key;
    }
  }
}

// The pitfalls of other emulations, through whole operations: little-endian
// segments that sort wrongly as raw bytes, a descending segment inside an
// ascending key, unsigned binary compared from the wrong end, case folding.
TEST_P(Ops, SegmentedMixedAndCaseInsensitiveKeysWalkInOrder) {
  File m;
  // Records are 14 bytes. Key 0 joins a 2-byte integer and a descending 4-byte date, key 1 is a
  // 2-byte unsigned binary, and key 2 is a 6-byte zero-terminated string marked alternate, which
  // the walks below show compares without regard to case.
  std::string b = Block(14,
                        0,
                        {{{1, 2, kKeyExtended | kKeyDuplicates, kTypeInteger},
                          {3, 4, kKeyExtended | kKeyDuplicates | kKeyDescending, kTypeDate}},
                         {{7, 2, kKeyExtended | kKeyDuplicates, kTypeUnbin}},
                         {{9, 6, kKeyExtended | kKeyAlternate | kKeyDuplicates, kTypeZstring}}},
                        true);
  ASSERT_EQ(CreateFile(dir.File("m.dbt"), b), 0);
  ASSERT_EQ(m.Open(dir.File("m.dbt")), 0);
  // A date is a day byte, a month byte, then the year in two bytes; descending order must still
  // weigh the year before the month and the month before the day.
  auto date = [](int d, int mo, int y) { return std::string{char(d), char(mo)} + Le(y, 2); };
  struct Row {
    int n;
    std::string date;
    int u;
    const char* name;
  } rows[] = {
      {256, date(1, 1, 2000), 1, "beta"}, {1, date(1, 1, 2000), 256, "ALPHA"}, {1, date(2, 1, 2000), 255, "Gamma"},
      {-1, date(5, 5, 1999), 65535, "alpha"}, {1, date(1, 2, 1999), 0, "BETA"},
  };
  for (const Row& r : rows) {
    std::string name = r.name;
    // NUL padding to 6 bytes makes each record 2 + 4 + 2 + 6 = 14 bytes and puts a terminator
    // inside the name field, which order() searches for.
    name.resize(6, '\0');
    ASSERT_EQ(m.Insert(Le(r.n, 2) + r.date + Le(r.u, 2) + name), 0);
  }
  auto order = [&](int8_t key) {
    std::vector<std::string> names;
    for (int16_t st = m.Get(kOpGetFirst, key); st == 0; st = m.Get(kOpGetNext, key))
      names.push_back(m.Record().substr(8, m.Record().find('\0', 8) - 8));
    return names;
  };
  // Key 0 puts -1 (alpha) first and 256 (beta) last. The three records with 1 then go by date,
  // newest first: 2 Jan 2000 (Gamma), 1 Jan 2000 (ALPHA), 1 Feb 1999 (BETA). Comparing raw bytes
  // day first would put BETA before ALPHA.
  EXPECT_EQ(order(0), (std::vector<std::string>{"alpha", "Gamma", "ALPHA", "BETA", "beta"}));
  // The unsigned values 0, 1, 255, 256 and 65535 give BETA, beta, Gamma, ALPHA, alpha; 65535 must
  // sort last, not as -1.
  EXPECT_EQ(order(1), (std::vector<std::string>{"BETA", "beta", "Gamma", "ALPHA", "alpha"}));
  // Folded to one case, ALPHA and alpha are duplicates and keep insertion order (ALPHA went in
  // second, alpha fourth); likewise beta comes before BETA.
  EXPECT_EQ(order(2), (std::vector<std::string>{"ALPHA", "alpha", "beta", "BETA", "Gamma"}));
  std::string probe("aLpHa\0", 6);
  // A mixed-case probe finds the first record of the folded group, the upper-case ALPHA.
  ASSERT_EQ(m.Get(kOpGetEqual, 2, probe), 0);
  EXPECT_EQ(m.Record().substr(8, 5), "ALPHA");
}

TEST_P(Ops, CurrencyAfterInsert) {
  Insert({{10, "A"}, {30, "C"}});
  ASSERT_EQ(f.Insert(Rec(20, "B")), 0);
  // The insert makes 20 current on key 0, so the next record is 30.
  EXPECT_EQ(IdOf(f.Key(4)), 20);
  ASSERT_EQ(f.Get(kOpGetNext, 0), 0);
  EXPECT_EQ(IdOf(f.Record()), 30);
  ASSERT_EQ(f.Insert(Rec(15, "B"), 1), 0);  // positioned on key 1, after the older B
  // Inserted with key 1, record 15 sits after the older B (20) in that group, so Previous on key 1
  // reaches 20.
  ASSERT_EQ(f.Get(kOpGetPrevious, 1), 0);
  EXPECT_EQ(IdOf(f.Record()), 20);
  // Key number -1: the record goes in, the position stays where it was.
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(10, 4)), 0);
  ASSERT_EQ(f.Insert(Rec(12, "Z"), -1), 0);
  ASSERT_EQ(f.Get(kOpGetNext, 0), 0);
  // Key -1 left the position on 10, so Next finds the new 12 directly after it.
  EXPECT_EQ(IdOf(f.Record()), 12);
  EXPECT_EQ(Walk(f, kOpGetFirst, kOpGetNext, 0), (std::vector<int>{10, 12, 15, 20, 30}));
}

TEST_P(Ops, CurrencyAfterUpdateThatMovesTheKey) {
  Insert({{1, "A"}, {2, "B"}, {3, "B"}, {4, "B"}, {5, "C"}});
  ASSERT_EQ(f.Get(kOpGetEqual, 1, Name("B")), 0);  // id 2, first B
  // Id 2 moves from the B group to D, the highest name, so Next on key 1 hits end of file while
  // the record stays current.
  ASSERT_EQ(f.Update(Rec(2, "D"), 1), 0);
  EXPECT_EQ(f.Key(8), Name("D"));
  EXPECT_EQ(f.Get(kOpGetNext, 1), kStatusEndOfFile);
  ASSERT_EQ(f.Get(kOpGetPrevious, 1), 0);
  EXPECT_EQ(IdOf(f.Record()), 2);  // after end of file, previous is the last
  ASSERT_EQ(f.Get(kOpGetPrevious, 1), 0);
  // From D, the record before is the only C, id 5.
  EXPECT_EQ(IdOf(f.Record()), 5);
  // Moving back into a group of duplicates puts the record last in it.
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(2, 4)), 0);
  ASSERT_EQ(f.Update(Rec(2, "B"), 0), 0);
  // Back in the B group, id 2 is placed after 3 and 4, the older members.
  EXPECT_EQ(Walk(f, kOpGetFirst, kOpGetNext, 1), (std::vector<int>{1, 3, 4, 2, 5}));
  // An update that keeps the key keeps the place among duplicates.
  ASSERT_EQ(f.Get(kOpGetEqual, 1, Name("B")), 0);  // id 3
  ASSERT_EQ(f.Update(Rec(3, "B", 99), 1), 0);
  ASSERT_EQ(f.Get(kOpGetNext, 1), 0);
  // The key bytes did not change, so 3 kept its place and 4 still follows it.
  EXPECT_EQ(IdOf(f.Record()), 4);
  EXPECT_EQ(Walk(f, kOpGetFirst, kOpGetNext, 1), (std::vector<int>{1, 3, 4, 2, 5}));
}

TEST_P(Ops, CurrencyAfterDeleteAndGetDirect) {
  Insert({{10, "A"}, {20, "B"}, {30, "C"}, {40, "D"}});
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(20, 4)), 0);
  uint32_t at20 = f.Position();
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(30, 4)), 0);
  // After the delete there is no current record: Update and GetPosition answer bad positioning,
  // yet Previous still moves from where 30 was, to 20.
  ASSERT_EQ(f.Delete(), 0);
  EXPECT_EQ(f.Update(Rec(30, "C")), kStatusBadPositioning);
  EXPECT_EQ(f.Call(kOpGetPosition, 0), kStatusBadPositioning);
  ASSERT_EQ(f.Get(kOpGetPrevious, 0), 0);
  EXPECT_EQ(IdOf(f.Record()), 20);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(20, 4)), 0);
  ASSERT_EQ(f.Delete(), 0);
  // With 20 deleted and 30 already gone, the next record after the gap is 40.
  ASSERT_EQ(f.Get(kOpGetNext, 0), 0);
  EXPECT_EQ(IdOf(f.Record()), 40);
  EXPECT_EQ(f.Position(), f.Position());  // stable
  // Get Direct on a deleted address, then on a live one with another key path.
  std::string pos(4, '\0');
  Put32(reinterpret_cast<uint8_t*>(pos.data()), at20);
  // at20 belongs to a deleted record, so Get Direct answers bad record address even though the
  // buffer has room.
  EXPECT_EQ(f.Call(kOpGetDirect, 0, pos, nullptr, 64), kStatusBadRecordAddress);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(10, 4)), 0);
  uint32_t at10 = f.Position();
  ASSERT_EQ(f.Get(kOpGetLast, 0), 0);
  Put32(reinterpret_cast<uint8_t*>(pos.data()), at10);
  EXPECT_EQ(f.Call(kOpGetDirect, 1, pos), kStatusDataBufferLength);  // the length is the buffer's
  // Get Direct with key 1 puts the walk on key 1 at 10's name A. Next on key 1 then gives 40,
  // because names B and C are gone, and Next on key 0 is refused because the key path is 1.
  ASSERT_EQ(f.Call(kOpGetDirect, 1, pos, nullptr, 64), 0);
  EXPECT_EQ(IdOf(f.Record()), 10);
  EXPECT_EQ(f.Key(8), Name("A"));
  ASSERT_EQ(f.Get(kOpGetNext, 1), 0);
  EXPECT_EQ(IdOf(f.Record()), 40);
  EXPECT_EQ(f.Get(kOpGetNext, 0), kStatusKeyNumberChanged);
}

TEST_P(Ops, StepOperationsFollowPhysicalOrder) {
  Insert({{30, "C"}, {10, "A"}, {20, "B"}});
  File fresh;
  ASSERT_EQ(fresh.Open(path), 0);
  // A handle that has read nothing has no position for either kind of Next.
  EXPECT_EQ(fresh.Call(kOpStepNext, 0), kStatusBadPositioning);
  EXPECT_EQ(fresh.Get(kOpGetNext, 0), kStatusBadPositioning);
  // The records went in as 30, 10, 20, and the last insert left 20 current, which is physically
  // last.
  EXPECT_EQ(f.Call(kOpStepNext, 0), kStatusEndOfFile);  // the insert made the last record current
  EXPECT_EQ(StepWalk(f), (std::vector<int>{30, 10, 20}));
  ASSERT_EQ(f.Call(kOpStepLast, 0), 0);
  EXPECT_EQ(IdOf(f.Record()), 20);
  ASSERT_EQ(f.Call(kOpStepPrevious, 0), 0);
  EXPECT_EQ(IdOf(f.Record()), 10);
  // After a step there is no key path, so a keyed Next is refused, while Delete still works on the
  // stepped record.
  EXPECT_EQ(f.Get(kOpGetNext, 0), kStatusBadPositioning);  // steps leave no key path
  ASSERT_EQ(f.Delete(), 0);
  // Stepping on from the deleted 10 reaches 20, the record physically after it.
  ASSERT_EQ(f.Call(kOpStepNext, 0), 0);
  EXPECT_EQ(IdOf(f.Record()), 20);
  EXPECT_EQ(f.Call(kOpStepNext, 0), kStatusEndOfFile);
  ASSERT_EQ(f.Call(kOpStepPrevious, 0), 0);
  EXPECT_EQ(IdOf(f.Record()), 20);
  // With the 100 bias the step still moves, from 20 back to 30; one more step back runs off the
  // physical start.
  ASSERT_EQ(f.Call(kOpStepPrevious + 100, 0), 0);
  EXPECT_EQ(IdOf(f.Record()), 30);
  EXPECT_EQ(f.Call(kOpStepPrevious, 0), kStatusEndOfFile);
  // A record read by step can be updated under any key path.
  ASSERT_EQ(f.Call(kOpStepFirst, 0), 0);
  // A stepped record carries no key path, so Update may name key 1 here; after a keyed read,
  // another key number is refused.
  EXPECT_EQ(f.Update(Rec(30, "Z"), 1), 0);
}

TEST_P(Ops, ErrorStatuses) {
  Insert({{1, "A"}, {2, "B"}});
  // Only keys 0 and 1 exist; 2 and -1 are both out of range.
  EXPECT_EQ(f.Get(kOpGetFirst, 2), kStatusBadKeyNumber);
  EXPECT_EQ(f.Get(kOpGetFirst, -1), kStatusBadKeyNumber);
  File fresh;
  ASSERT_EQ(fresh.Open(path), 0);
  EXPECT_EQ(fresh.Update(Rec(1, "A")), kStatusBadPositioning);
  EXPECT_EQ(fresh.Delete(), kStatusBadPositioning);
  EXPECT_EQ(f.Insert(Rec(1, "X")), kStatusDuplicateKey);
  // Records are fixed at 16 bytes, so a record one byte short or one byte long is refused alike.
  EXPECT_EQ(f.Insert(Rec(3, "X").substr(0, 15)), kStatusDataBufferLength);
  EXPECT_EQ(f.Insert(Rec(3, "X") + "x"), kStatusDataBufferLength);
  EXPECT_EQ(f.Insert(Rec(3, "X"), 7), kStatusBadKeyNumber);
  f.key_length = 3;
  // Key 0 needs 4 bytes, so a 3-byte key buffer is refused; the length is then restored so later
  // calls are unaffected.
  EXPECT_EQ(f.Get(kOpGetFirst, 0), kStatusKeyBufferShort);
  f.key_length = 255;
  // A short data buffer gets what fits and status 22; the position is taken.
  EXPECT_EQ(f.Call(kOpGetFirst, 0, "", nullptr, 6), kStatusDataBufferLength);
  // The 6 bytes that fit are the id and the first two bytes of the name.
  EXPECT_EQ(f.Record(), Rec(1, "A").substr(0, 6));
  ASSERT_EQ(f.Get(kOpGetFirst, 1), 0);
  // Positioned through key 1, an update under key 0 is refused. Under key 1 it is also refused,
  // because the id would move from 1 to 5 and key 0 may not change.
  EXPECT_EQ(f.Update(Rec(5, "A")), kStatusKeyNumberChanged);
  EXPECT_EQ(f.Update(Rec(5, "A"), 1), kStatusKeyNotModifiable);
  ASSERT_EQ(f.Get(kOpGetFirst, 0), 0);
  EXPECT_EQ(f.Update(Rec(2, "A")), kStatusKeyNotModifiable);
  EXPECT_EQ(f.Call(99, 0), kStatusBadOperation);
  // Only 1 and 2 remain, so none of the refused writes left anything behind.
  EXPECT_EQ(StepWalk(f), (std::vector<int>{1, 2}));  // nothing failed went in
  File ro;
  ASSERT_EQ(ro.Open(path, kOpenReadOnly), 0);
  // Through a read-only handle, reads work but every kind of write answers access denied.
  EXPECT_EQ(ro.Insert(Rec(9, "R")), kStatusAccessDenied);
  ASSERT_EQ(ro.Get(kOpGetFirst, 0), 0);
  EXPECT_EQ(ro.Update(Rec(1, "R")), kStatusAccessDenied);
  EXPECT_EQ(ro.Delete(), kStatusAccessDenied);
}

TEST_P(Ops, Transactions) {
  uint32_t none = 0;
  // Transaction calls name no file, so null buffers and zero lengths are passed; ending or
  // aborting with no transaction open is refused.
  EXPECT_EQ(BtrCall(kOpEndTransaction, nullptr, nullptr, &none, nullptr, 0, 0), kStatusNoTransaction);
  EXPECT_EQ(BtrCall(kOpAbortTransaction, nullptr, nullptr, &none, nullptr, 0, 0), kStatusNoTransaction);
  ASSERT_EQ(BtrCall(kOpBeginTransaction + 400, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  // Only one transaction may be open at a time.
  EXPECT_EQ(BtrCall(kOpBeginTransaction, nullptr, nullptr, &none, nullptr, 0, 0), kStatusTransactionActive);
  Insert({{1, "A"}, {2, "B"}});
  EXPECT_EQ(f.Insert(Rec(2, "X")), kStatusDuplicateKey);  // fails alone, the transaction goes on
  ASSERT_EQ(BtrCall(kOpAbortTransaction, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  // The abort removes 1 and 2, the inserts that succeeded before the refused one.
  EXPECT_EQ(f.Get(kOpGetFirst, 0), kStatusEndOfFile);
  ASSERT_EQ(BtrCall(kOpBeginTransaction + kOpConcurrentBias, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  Insert({{3, "C"}});
  // A file opened and closed inside the transaction still commits with it.
  File g;
  ASSERT_EQ(CreateFile(dir.File("u.dbt"), block), 0);
  ASSERT_EQ(g.Open(dir.File("u.dbt")), 0);
  ASSERT_EQ(g.Insert(Rec(7, "G")), 0);
  // g is closed before End, yet its insert commits together with f's.
  g.Close();
  ASSERT_EQ(BtrCall(kOpEndTransaction, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  EXPECT_EQ(StepWalk(f), (std::vector<int>{3}));
  ASSERT_EQ(g.Open(dir.File("u.dbt")), 0);
  EXPECT_EQ(StepWalk(g), (std::vector<int>{7}));
}

TEST_P(Ops, AutoincrementAssignsOnZero) {
  File a;
  ASSERT_EQ(CreateFile(dir.File("a.dbt"), Block(8, 0, {{{1, 4, kKeyExtended, kTypeAutoinc}}})), 0);
  ASSERT_EQ(a.Open(dir.File("a.dbt")), 0);
  std::vector<int> assigned;
  for (int given : {0, 0, 10, 0, 5}) {
    ASSERT_EQ(a.Insert(Le(given, 4) + "data"), 0);
    assigned.push_back(IdOf(a.Record()));  // the data buffer gets the value back
  }
  // Zero asks for the next value past the highest present: 1, 2, then 11 after 10. A nonzero value
  // such as 5 goes in as given, even below the highest.
  EXPECT_EQ(assigned, (std::vector<int>{1, 2, 10, 11, 5}));
  // A value given explicitly is still checked for uniqueness.
  EXPECT_EQ(a.Insert(Le(2, 4) + "data"), kStatusDuplicateKey);
  EXPECT_EQ(Walk(a, kOpGetFirst, kOpGetNext, 0), (std::vector<int>{1, 2, 5, 10, 11}));
}

TEST_P(Ops, NullKeysStayOutOfTheirIndex) {
  File n;
  // Key 1 leaves a record out only when both 2-byte segments are spaces; key 2 leaves it out when
  // either one is.
  ASSERT_EQ(CreateFile(dir.File("n.dbt"),
                       Block(8, 0,
                             {{{1, 4, kKeyExtended, kTypeInteger}},
                              {{5, 2, kKeyNullAll | kKeyDuplicates | kKeyModifiable, 0, ' '},
                               {7, 2, kKeyNullAll | kKeyDuplicates | kKeyModifiable, 0, ' '}},
                              {{5, 2, kKeyNullAny | kKeyDuplicates | kKeyModifiable, 0, ' '},
                               {7, 2, kKeyNullAny | kKeyDuplicates | kKeyModifiable, 0, ' '}}})),
            0);
  ASSERT_EQ(n.Open(dir.File("n.dbt")), 0);
  for (auto [id, text] : std::vector<std::pair<int, const char*>>{{1, "    "}, {2, "AA  "}, {3, "AABB"}, {4, "  BB"}})
    ASSERT_EQ(n.Insert(Le(id, 4) + text), 0);
  // Record 1 ("    ") is absent from key 1. Records 2 and 4 each have one blank segment, so they
  // are in key 1 but not in key 2, where only 3 remains. Spaces sort before letters, so "  BB" (4)
  // leads.
  EXPECT_EQ(Walk(n, kOpGetFirst, kOpGetNext, 1), (std::vector<int>{4, 2, 3}));
  EXPECT_EQ(Walk(n, kOpGetFirst, kOpGetNext, 2), (std::vector<int>{3}));
  // The all-blank value is not in the index, so it cannot be found by key.
  EXPECT_EQ(n.Get(kOpGetEqual, 1, "    "), kStatusKeyNotFound);
  // A record that becomes null leaves the index; one that stops being null enters it.
  ASSERT_EQ(n.Get(kOpGetEqual, 0, Le(3, 4)), 0);
  ASSERT_EQ(n.Update(Le(3, 4) + "    "), 0);
  ASSERT_EQ(n.Get(kOpGetEqual, 0, Le(1, 4)), 0);
  ASSERT_EQ(n.Update(Le(1, 4) + "CCDD"), 0);
  EXPECT_EQ(Walk(n, kOpGetFirst, kOpGetNext, 1), (std::vector<int>{4, 2, 1}));
  // After the updates, 3 is all blank and 1 holds CCDD, so 1 replaces 3 in both indexes.
  EXPECT_EQ(Walk(n, kOpGetFirst, kOpGetNext, 2), (std::vector<int>{1}));
  EXPECT_EQ(CheckFile(dir.File("n.dbt")), "");
}

TEST_P(Ops, OwnerNames) {
  Insert({{1, "A"}});
  std::string name = "secret";
  // The owner name is passed with a terminating NUL.
  std::string key = name + '\0';
  // Encrypted owner mode is refused here. In the next call the two copies of the name disagree, so
  // it is refused as bad owner.
  EXPECT_EQ(f.Call(kOpSetOwner, kOwnerAllEncrypted, key, &key), kStatusNotAllowed);
  std::string other = "other";
  EXPECT_EQ(f.Call(kOpSetOwner, kOwnerAll, key, &other), kStatusBadOwner);
  ASSERT_EQ(f.Call(kOpSetOwner, kOwnerAll, key, &key), 0);
  // A second set while a name is in place is refused; the name must be cleared first, as happens
  // later in this test.
  EXPECT_EQ(f.Call(kOpSetOwner, kOwnerAll, key, &key), kStatusOwnerAlreadySet);
  f.Close();
  File g;
  // With kOwnerAll, neither a normal open nor a read-only open works without the right name.
  EXPECT_EQ(g.Open(path), kStatusBadOwner);
  EXPECT_EQ(g.Open(path, kOpenReadOnly), kStatusBadOwner);
  EXPECT_EQ(g.Open(path, 0, "wrong"), kStatusBadOwner);
  ASSERT_EQ(g.Open(path, 0, name), 0);
  EXPECT_EQ(g.Get(kOpGetFirst, 0), 0);
  ASSERT_EQ(g.Call(kOpClearOwner, 0), 0);
  // Clearing and setting again switches the file to read-only owner mode, which the next open
  // tests without the name.
  ASSERT_EQ(g.Call(kOpSetOwner, kOwnerReadOnly, key, &key), 0);
  g.Close();
  // Read-only access without the name.
  ASSERT_EQ(g.Open(path), 0);
  EXPECT_EQ(g.Get(kOpGetFirst, 0), 0);
  EXPECT_EQ(g.Insert(Rec(2, "B")), kStatusAccessDenied);
  // Without the name, the handle may read but may neither write nor clear the owner.
  EXPECT_EQ(g.Call(kOpClearOwner, 0), kStatusBadOwner);
  g.Close();
  ASSERT_EQ(g.Open(path, 0, name), 0);
  EXPECT_EQ(g.Insert(Rec(2, "B")), 0);
  g.Close();
  // The name is nowhere in the file in the clear.
  for (const char* suffix : {"", "-wal"}) {
    // Both the data file and its -wal file are read raw to check that the name does not appear in
    // them.
    std::ifstream in(path + suffix, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().find(name), std::string::npos) << suffix;
  }
}

TEST_P(Ops, VariableLengthRecords) {
  File v;
  // Record length 6 is the fixed part; anything after it is the variable part.
  ASSERT_EQ(CreateFile(dir.File("v.dbt"), Block(6, kFileVariable, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  ASSERT_EQ(v.Open(dir.File("v.dbt")), 0);
  std::string tail(3000, 'x');
  ASSERT_EQ(v.Insert(Le(1, 4) + "ab" + tail), 0);
  ASSERT_EQ(v.Insert(Le(2, 4) + "cd"), 0);
  // Five bytes do not fill the 6-byte fixed part, so the insert is refused.
  EXPECT_EQ(v.Insert(Le(3, 4) + "e"), kStatusDataBufferLength);
  ASSERT_EQ(v.Get(kOpGetEqual, 0, Le(1, 4)), 0);
  EXPECT_EQ(v.Record(), Le(1, 4) + "ab" + tail);
  // A buffer that holds only the fixed part gets it, with status 22.
  EXPECT_EQ(v.Call(kOpGetEqual, 0, "", nullptr, 6), kStatusDataBufferLength);
  EXPECT_EQ(v.Record(), Le(1, 4) + "ab");
  // An update may shorten the variable part; the reread returns only the new 5-byte tail.
  ASSERT_EQ(v.Update(Le(1, 4) + "ab" + "short"), 0);
  ASSERT_EQ(v.Get(kOpGetFirst, 0), 0);
  EXPECT_EQ(v.Record(), Le(1, 4) + "ab" + "short");
}

// Two handles on one file: changes through one are seen by a walk of the
// other, even in the middle of the walk.
TEST_P(Ops, HandlesOnOneFileSeeEachOther) {
  for (int id = 10; id <= 200; id += 10) ASSERT_EQ(f.Insert(Rec(id, "N")), 0);
  File g;
  ASSERT_EQ(g.Open(path), 0);
  std::vector<int> ids;
  for (int16_t st = g.Get(kOpGetFirst, 0); st == 0; st = g.Get(kOpGetNext, 0)) {
    int id = IdOf(g.Record());
    ids.push_back(id);
    // Once g has read 50, f inserts 55 ahead of the walk and deletes 70; g's next steps show 55
    // and skip 70.
    if (id == 50) {
      ASSERT_EQ(f.Insert(Rec(55, "N")), 0);
      ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(70, 4)), 0);
      ASSERT_EQ(f.Delete(), 0);
    }
  }
  std::vector<int> expected;
  for (int id = 10; id <= 200; id += 10) {
    if (id != 70) expected.push_back(id);
    // Builds 10 to 200 by tens, without 70 and with 55 after 50.
    if (id == 50) expected.push_back(55);
  }
  EXPECT_EQ(ids, expected);
}

// A commit through another connection (as another process would make it)
// in the middle of a walk is seen by the walk's next step.
TEST_P(Ops, WalksSeeCommitsOfOtherConnections) {
  File k;
  std::string kpath = dir.File("k.dbt");
  ASSERT_EQ(CreateFile(kpath, Block(8, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  // Record 35 comes from another client: straight into the SQLite file (its
  // row and its key 0 entry, big-endian with the sign bit flipped), or
  // through another process's connection to the server.
  Peer peer({[&] {
    File o;
    int st = o.Open(kpath);
    return st ? st : o.Insert(Le(35, 4) + "data");
  }});
  ASSERT_EQ(k.Open(kpath), 0);
  for (int id = 10; id <= 100; id += 10) ASSERT_EQ(k.Insert(Le(id, 4) + "data"), 0);
  sqlite3* other = nullptr;
  // Locally, a second plain SQLite connection writes to the file as another process would.
  if (local()) {
    ASSERT_EQ(sqlite3_open(kpath.c_str(), &other), SQLITE_OK);
  }
  std::vector<int> ids;
  for (int16_t st = k.Get(kOpGetFirst, 0); st == 0; st = k.Get(kOpGetNext, 0)) {
    ids.push_back(IdOf(k.Record()));
    // The outside write is made only at 30, so 35 must show up as the very next id.
    if (ids.back() != 30) continue;
    if (local()) {
      // The row and its key-0 entry go in one SQLite transaction, so the walk sees both or
      // neither.
      ASSERT_EQ(sqlite3_exec(other,
                             "BEGIN; INSERT INTO rec(addr, data) VALUES(1000, x'2300000064617461');"
                             "INSERT INTO k0(key, seq, addr) VALUES(x'80000023', 0, 1000); COMMIT;",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
    } else {
      // On the server, the insert comes from the peer process, followed by a pause for the commit
      // notice.
      ASSERT_EQ(peer.Run(0), 0);
      ::usleep(50000);  // the server's notice of the commit is on its way
    }
  }
  if (other) sqlite3_close(other);
  EXPECT_EQ(ids, (std::vector<int>{10, 20, 30, 35, 40, 50, 60, 70, 80, 90, 100}));
  // CheckFile must still find the hand-written row and key entry consistent.
  EXPECT_EQ(CheckFile(kpath), "");
}

TEST_P(Ops, ResetClosesEverything) {
  Insert({{1, "A"}});
  uint32_t none = 0;
  // Reset, called without a file, closes every handle of this process: f answers not open and no
  // file stays open, yet f can be opened again.
  ASSERT_EQ(BtrCall(kOpReset, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  EXPECT_EQ(f.Get(kOpGetFirst, 0), kStatusNotOpen);
  EXPECT_EQ(OpenFileCount(), 0u);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(f.Get(kOpGetFirst, 0), 0);
}

// Each Ops test runs twice, once per storage, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Storages, Ops, ::testing::Values(Backend::kLocal, Backend::kServer), BackendName);

}  // namespace
}  // namespace vel::engine::test
