// The record manager beside raw SQLite on the same work: a file of N records
// with two keys (a unique integer and a duplicated string), bulk and single
// inserts, Get Next walks over each key, Step Next, random Get Equal and
// updates. Prints microseconds per operation and the ratio engine / raw.
//
//   engine_bench [records] [folder]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/engine/bench_file.h"
#include "engine/rawbench.h"

using namespace vel::engine;

using namespace vel::bench;

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string engine_path = dir + "/engine_bench.dbt", raw_path = dir + "/engine_bench_raw.db";
  // Counts scale with n but never drop below 1000: n = 1,000,000 gives 10,000 single inserts,
  // 200,000 lookups and 20,000 updates.
  long singles = std::max(1000L, n / 100), lookups = std::max(1000L, n / 5), updates = std::max(1000L, n / 50);

  // A fixed seed gives the same insert order and probes on every run.
  std::mt19937 rng(42);
  std::vector<int32_t> ids = ShuffledIds(n, rng);
  // Names always use the bulk count n, so the names written later by single inserts and updates
  // match those of the bulk records.
  auto name_of = [n](int32_t id) { return NameOf(id, n); };

  Check(CreateFile(engine_path) == 0, "create");
  EngineFile f;
  Check(f.Open(engine_path) == 0, "open");
  RawBench raw(raw_path);
  uint32_t none = 0;

  std::printf("%ld records of %d bytes, two keys; microseconds per operation\n", n, kRecordLen);
  std::printf("%-34s %9s %10s %10s %8s\n", "operation", "count", "engine", "raw", "ratio");

  double e = Seconds([&] {
    for (long i = 0; i < n; ++i) {
      // A transaction begins at every thousandth insert and ends at the 999th after it or at the
      // last record: n = 2500 begins at 0, 1000 and 2000 and ends at 999, 1999 and 2499.
      if (i % 1000 == 0) Check(BtrCall(kOpBeginTransaction, nullptr, nullptr, &none, nullptr, 0, 0) == 0, "begin");
      std::string r = Record(ids[size_t(i)], name_of(ids[size_t(i)]), 0);
      Check(f.Call(kOpInsert, 0, &r) == 0, "insert");
      if (i % 1000 == 999 || i == n - 1)
        Check(BtrCall(kOpEndTransaction, nullptr, nullptr, &none, nullptr, 0, 0) == 0, "end");
    }
  });
  double r = Seconds([&] {
    for (long i = 0; i < n; ++i) {
      if (i % 1000 == 0) raw.Begin();
      int32_t id = ids[size_t(i)];
      raw.Insert(id, name_of(id), Record(id, name_of(id), 0));
      if (i % 1000 == 999 || i == n - 1) raw.Commit();
    }
  });
  Row("insert, 1000 per transaction", n, e, r);

  // Ids from n + 1 on never collide with the bulk ids 1..n, and no transaction is open, so each
  // insert commits alone.
  e = Seconds([&] {
    for (long i = 0; i < singles; ++i) {
      int32_t id = int32_t(n + 1 + i);
      std::string rec = Record(id, name_of(id), 0);
      Check(f.Call(kOpInsert, 0, &rec) == 0, "insert");
    }
  });
  r = Seconds([&] {
    for (long i = 0; i < singles; ++i) {
      int32_t id = int32_t(n + 1 + i);
      raw.Insert(id, name_of(id), Record(id, name_of(id), 0));
    }
  });
  Row("insert, each its own commit", singles, e, r);
  long total = n + singles;

  // Both walks must meet every record, bulk and single alike, or the benchmark stops.
  for (int8_t key : {0, 1}) {
    long count = 0;
    e = Seconds([&] { count = WalkKey(f, key); });
    Check(count == total, "walk");
    r = Seconds([&] { count = key == 0 ? raw.WalkId() : raw.WalkName(); });
    Check(count == total, "raw walk");
    Row(key == 0 ? "Get Next walk, key 0 (integer)" : "Get Next walk, key 1 (string, dups)", total, e, r);
  }

  long count = 0;
  e = Seconds([&] {
    for (int16_t st = f.Call(kOpStepFirst, 0); st == 0; st = f.Call(kOpStepNext, 0)) ++count;
  });
  Check(count == total, "step walk");
  r = Seconds([&] { count = raw.WalkRowid(); });
  Row("Step Next walk", total, e, r);

  std::vector<int32_t> probe(static_cast<size_t>(lookups));
  // Probes cover 1..total, so they can hit single-insert ids as well.
  std::uniform_int_distribution<int32_t> any(1, int32_t(total));
  for (auto& p : probe) p = any(rng);
  e = Seconds([&] { GetEqualEach(f, probe); });
  std::string out;
  r = Seconds([&] {
    for (int32_t id : probe) Check(raw.Get(id, &out), "raw get");
  });
  Row("random Get Equal, key 0", lookups, e, r);

  // Updates reuse the first probes and keep each record's name, so key 1 is unchanged and only the
  // filler differs.
  e = Seconds([&] { UpdateEach(f, probe, updates, n); });
  r = Seconds([&] {
    for (long i = 0; i < updates; ++i) {
      int32_t id = probe[size_t(i)];
      raw.Update(id, Record(id, name_of(id), 1));
    }
  });
  Row("Get Equal + Update, own commit", updates, e, r);

  uint32_t len = 0;
  // The close status is not checked.
  BtrCall(kOpClose, f.pos, nullptr, &len, nullptr, 0, 0);
  return 0;
}
