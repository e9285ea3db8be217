// Every operation again with I/O errors injected under SQLite: the operation
// answers an error status, and the file afterwards is readable, consistent,
// and holds either the state before the operation or the state after it.
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/fault_vfs.h"
#include "engine/inspect.h"
#include "engine/storage.h"
#include "engine/tests/test_util.h"

namespace vel::engine::test {
namespace {

// Builds a 12-byte fixed part plus a variable tail: Le(id, 4) fills the key 0 field, and the name
// is padded with spaces or cut to exactly 8 bytes for key 1. For example, Rec(5, "MOVED", "longer
// tail") gives the id bytes, then "MOVED   ", then the tail.
std::string Rec(int32_t id, const std::string& name, const std::string& tail = "") {
  std::string n = name;
  n.resize(8, ' ');
  return Le(id, 4) + n + tail;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends the operation with no position block and no data; the transaction scenario uses it to
// abort after a failed step.
void End(uint16_t op) {
  uint32_t none = 0;
  BtrCall(op, nullptr, nullptr, &none, nullptr, 0, 0);
}

// prepare runs with faults off, so positioning (at(5), Close) always succeeds; op runs with faults
// armed and gets the path for scenarios that reopen or recreate the file.
struct Scenario {
  const char* name;
  std::function<int16_t(File&)> prepare;  // runs before faults are armed
  std::function<int16_t(File&, const std::string& path)> op;
};

// Lets gtest print a scenario by its name in failure messages.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Runs steps in order and stops at the first non-zero status, so later steps never act on a failed
// state; answers 0 only when every step succeeded.
int16_t FirstError(std::initializer_list<std::function<int16_t()>> steps) {
  for (const auto& step : steps)
    if (int16_t st = step()) return st;
  return 0;
}

// The owner name set by SetOwner; Dump retries an open with it, since a run that completed leaves
// the file owned.
const std::string kOwner = "keeper";

std::vector<Scenario> Scenarios() {
  auto none = [](File&) -> int16_t { return 0; };
  // Positions on the record whose key 0 equals id, so the Update, Delete and chunk operations that
  // follow act on that record.
  auto at = [](int id) {
    return [id](File& f) -> int16_t { return f.Get(kOpGetEqual, 0, Le(id, 4)); };
  };
  auto chunk = [](File& f, const std::string& d) { return f.Call(kOpUpdateChunk, 0, d); };
  return {
      {"Insert", none, [](File& f, const std::string&) { return f.Insert(Rec(100, "NEW", "tail")); }},
      {"UpdateMovingKeys", at(5),
       [](File& f, const std::string&) { return f.Update(Rec(5, "MOVED", "longer tail"), 0); }},
      {"Delete", at(7), [](File& f, const std::string&) { return f.Delete(); }},
      {"UpdateChunkAppend", at(3),
       [chunk](File& f, const std::string&) {
         return chunk(f, Le(kChunkRandom | kChunkAppend, 4) + Le(1, 4) + Le(0, 4) + Le(5, 4) + Le(0, 4) + "12345");
       }},
      {"UpdateChunkTruncate", at(3),
       [chunk](File& f, const std::string&) { return chunk(f, Le(kChunkTruncate, 4) + Le(12, 4)); }},
      {"SetOwner", none,
       [](File& f, const std::string&) {
         std::string k = kOwner + '\0';
         return f.Call(kOpSetOwner, kOwnerAll, k, &k);
       }},
      {"Transaction", none,
       [](File& f, const std::string&) {
         // The whole transaction must end up either committed or rolled back, so the file
         // afterwards shows all three changes or none of them.
         int16_t st = FirstError({
             [] { uint32_t n = 0; return BtrCall(kOpBeginTransaction, nullptr, nullptr, &n, nullptr, 0, 0); },
             [&] { return f.Insert(Rec(101, "T1")); },
             [&] { return f.Get(kOpGetEqual, 0, Le(2, 4)); },
             [&] { return f.Update(Rec(2, "T2")); },
             [&] { return f.Get(kOpGetEqual, 0, Le(4, 4)); },
             [&] { return f.Delete(); },
             [] { uint32_t n = 0; return BtrCall(kOpEndTransaction, nullptr, nullptr, &n, nullptr, 0, 0); },
         });
         // Abort only after a failure; a failed step leaves the transaction open, and the abort
         // must undo the steps that worked.
         if (st) End(kOpAbortTransaction);
         return st;
       }},
      {"OpenAndRead", [](File& f) { return f.Close(); },
       [](File& f, const std::string& path) {
         // prepare closed the file, so the open itself runs under faults; "N3      " is the padded
         // 8-byte key 1 value.
         return FirstError({[&] { return f.Open(path); }, [&] { return f.Get(kOpGetEqual, 1, "N3      "); },
                            [&] { return f.Get(kOpGetNext, 1); }, [&] { return f.Call(kOpStepLast, 0); }});
       }},
      {"Stat", [](File& f) { return f.Close(); },
       [](File& f, const std::string& path) {
         return FirstError({[&] { return f.Open(path); }, [&] { return f.Call(kOpStat, 0); }});
       }},
      {"CreateOverIt", [](File& f) { return f.Close(); },
       [](File&, const std::string& path) {
         // Recreates the file with only key 0; a failure must leave the old two-key file in place.
         return CreateFile(path, Block(12, kFileVariable, {{{1, 4, kKeyExtended, kTypeInteger}}}));
       }},
  };
}

// Everything a reader can see of a file, as text.
std::string Dump(const std::string& path) {
  // The open status comes first, so a file that no longer opens dumps differently from one that
  // does.
  std::string out;
  File f;
  int16_t st = f.Open(path);
  out += "open " + std::to_string(st) + "\n";
  if (st == kStatusBadOwner) st = f.Open(path, 0, kOwner);
  if (st) return out;
  // Walks key 0, then key 1, then physical step order; each walk ends at the first non-zero
  // status.
  for (int8_t key : {0, 1}) {
    for (int16_t s = f.Get(kOpGetFirst, key); s == 0; s = f.Get(kOpGetNext, key)) out += f.Record() + "|";
    out += "\n";
  }
  for (int16_t s = f.Call(kOpStepFirst, 0); s == 0; s = f.Call(kOpStepNext, 0)) out += f.Record() + "|";
  return out;
}

// SetUp makes the fault VFS the storage backend and builds 12 records, then saves the file bytes
// as pristine. Record id gets name "N" + id % 4 and id*3 copies of 'a' + id; id 2, for example,
// gets "N2" and "cccccc".
class Faults : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    SetStorageVfs(FaultVfsName());
    path = dir.File("f.dbt");
    ASSERT_EQ(CreateFile(path, Block(12, kFileVariable,
                                     {{{1, 4, kKeyExtended, kTypeInteger}},
                                      {{5, 8, kKeyDuplicates | kKeyModifiable}}})),
              0);
    File f;
    ASSERT_EQ(f.Open(path), 0);
    for (int id = 1; id <= 12; ++id)
      ASSERT_EQ(f.Insert(Rec(id, "N" + std::to_string(id % 4), std::string(size_t(id * 3), char('a' + id)))), 0);
    f.Close();
    pristine = ReadBytes(path);
  }
  void TearDown() override {
    FaultVfsDisarm();
    SetStorageVfs(nullptr);
  }
  void Restore() {
    // The file is rewritten under its path, so no handle may still be open; stale -wal and -shm
    // files are deleted so SQLite does not replay old journal state over the restored bytes.
    ASSERT_EQ(OpenFileCount(), 0u);
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((path + suffix).c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << pristine;
  }
  // Runs the scenario once, with faults from the `calls`-th I/O call on
  // (-1 = none); returns its status and how many faults were injected.
  std::pair<int16_t, long> Run(const Scenario& s, long calls) {
    Restore();
    File f;
    EXPECT_EQ(f.Open(path), 0);
    EXPECT_EQ(s.prepare(f), 0);
    if (calls >= 0) FaultVfsArm(calls, /*persistent=*/true);
    int16_t st = s.op(f, path);
    // Read before disarming, because disarming may reset the count.
    long injected = calls >= 0 ? FaultVfsInjected() : 0;
    FaultVfsDisarm();
    // Closed only after disarming, so the close is never faulted.
    f.Close();
    return {st, injected};
  }

  TempDir dir;
  std::string path, pristine;
};

TEST_P(Faults, EveryFailureLeavesTheFileWholeAndUnchanged) {
  const Scenario& s = GetParam();
  Restore();
  std::string before = Dump(path);
  // A run with no faults must succeed; its result is the state every successful faulted run must
  // match.
  ASSERT_EQ(Run(s, -1).first, 0);
  std::string after = Dump(path);
  int failures = 0;
  for (long calls = 0; calls < 2000; ++calls) {
    auto [st, injected] = Run(s, calls);
    // Whether a faulted run succeeded or failed, the file must still pass the consistency check.
    EXPECT_EQ(CheckFile(path), "") << "fault at I/O call " << calls;
    std::string state = Dump(path);
    if (st == 0) {
      EXPECT_EQ(state, after) << "fault at I/O call " << calls;
    } else {
      ++failures;
      EXPECT_EQ(state, before) << "status " << st << ", fault at I/O call " << calls;
    }
    // No fault was injected: the operation finished before reaching I/O call `calls`. Every later
    // starting point would also inject nothing, so the sweep ends here.
    if (injected == 0) {
      EXPECT_EQ(st, 0);
      break;
    }
    // A fault was injected, so the operation must report an error; a success here fails the test
    // even if the state matches.
    EXPECT_NE(st, 0) << "a fault went unreported, I/O call " << calls;
    // Stops at the first broken case instead of repeating the same failure up to 2000 times.
    if (HasFailure()) break;
  }
  EXPECT_GT(failures, 0) << "no I/O call was ever failed";
}

INSTANTIATE_TEST_SUITE_P(Engine, Faults, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace vel::engine::test
