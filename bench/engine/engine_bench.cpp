// The record manager beside raw SQLite on the same work: a file of N records
// with two keys (a unique integer and a duplicated string), bulk and single
// inserts, Get Next walks over each key, Step Next, random Get Equal and
// updates. Prints microseconds per operation and the ratio engine / raw.
//
//   engine_bench [records] [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/btrieve.h"
#include "engine/keys.h"
#include "engine/rawbench.h"

using namespace vel::engine;

namespace {

constexpr int kNameLen = 16;
constexpr int kRecordLen = 100;

struct EngineFile {
  uint8_t pos[kPositionBlockSize] = {};
  uint8_t key[64] = {};
  char data[4096];
  uint32_t len = 0;
  int16_t Call(uint16_t op, int8_t key_number, const std::string* in = nullptr) {
    if (in) std::memcpy(data, in->data(), in->size());
    len = in ? uint32_t(in->size()) : sizeof data;
    return BtrCall(op, pos, data, &len, key, sizeof key, key_number);
  }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engine_bench: %s failed\n", what);
    std::exit(1);
  }
}

std::string Name(uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "N%07u", v);
  std::string s = buf;
  s.resize(kNameLen, ' ');
  return s;
}

std::string Record(int32_t id, const std::string& name, int salt) {
  std::string r(4, '\0');
  for (int i = 0; i < 4; ++i) r[size_t(i)] = char(uint32_t(id) >> (8 * i));
  r += name;
  while (r.size() < kRecordLen) r.push_back(char('a' + (id + salt + int(r.size())) % 26));
  return r;
}

double Seconds(const std::function<void()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Row(const char* what, long ops, double engine_s, double raw_s) {
  double e = engine_s * 1e6 / double(ops), r = raw_s * 1e6 / double(ops);
  std::printf("%-34s %9ld %10.2f %10.2f %7.2fx\n", what, ops, e, r, e / r);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  std::string dir = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string engine_path = dir + "/engine_bench.dbt", raw_path = dir + "/engine_bench_raw.db";
  long singles = std::max(1000L, n / 100), lookups = std::max(1000L, n / 5), updates = std::max(1000L, n / 50);

  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) ids[size_t(i)] = int32_t(i + 1);
  std::mt19937 rng(42);
  std::shuffle(ids.begin(), ids.end(), rng);
  auto name_of = [n](int32_t id) { return Name(uint32_t((uint64_t(id) * 2654435761u) % uint64_t(std::max(1L, n / 4)))); };

  // Key 0: id, INTEGER 4, unique. Key 1: name, STRING 16, duplicates, modifiable.
  std::string block(16 + 32, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(block.data());
  Put16(b, kRecordLen);
  Put16(b + 2, 4096);
  Put16(b + 4, 2);
  Put16(b + 16, 1), Put16(b + 18, 4), Put16(b + 20, kKeyExtended), b[26] = kTypeInteger;
  Put16(b + 32, 5), Put16(b + 34, kNameLen), Put16(b + 36, kKeyDuplicates | kKeyModifiable);
  uint32_t len = uint32_t(block.size());
  std::string path_key = engine_path + '\0';
  Check(BtrCall(kOpCreate, nullptr, block.data(), &len, path_key.data(), uint8_t(path_key.size()), 0) == 0, "create");
  EngineFile f;
  len = 0;
  Check(BtrCall(kOpOpen, f.pos, nullptr, &len, path_key.data(), uint8_t(path_key.size()), 0) == 0, "open");
  RawBench raw(raw_path);
  uint32_t none = 0;

  std::printf("%ld records of %d bytes, two keys; microseconds per operation\n", n, kRecordLen);
  std::printf("%-34s %9s %10s %10s %8s\n", "operation", "count", "engine", "raw", "ratio");

  double e = Seconds([&] {
    for (long i = 0; i < n; ++i) {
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

  for (int8_t key : {0, 1}) {
    long count = 0;
    e = Seconds([&] {
      for (int16_t st = f.Call(kOpGetFirst, key); st == 0; st = f.Call(kOpGetNext, key)) ++count;
    });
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
  std::uniform_int_distribution<int32_t> any(1, int32_t(total));
  for (auto& p : probe) p = any(rng);
  e = Seconds([&] {
    for (int32_t id : probe) {
      std::memcpy(f.key, &id, 4);
      Check(f.Call(kOpGetEqual, 0) == 0, "get equal");
    }
  });
  std::string out;
  r = Seconds([&] {
    for (int32_t id : probe) Check(raw.Get(id, &out), "raw get");
  });
  Row("random Get Equal, key 0", lookups, e, r);

  e = Seconds([&] {
    for (long i = 0; i < updates; ++i) {
      int32_t id = probe[size_t(i)];
      std::memcpy(f.key, &id, 4);
      Check(f.Call(kOpGetEqual, 0) == 0, "get equal");
      std::string rec = Record(id, name_of(id), 1);
      Check(f.Call(kOpUpdate, 0, &rec) == 0, "update");
    }
  });
  r = Seconds([&] {
    for (long i = 0; i < updates; ++i) {
      int32_t id = probe[size_t(i)];
      raw.Update(id, Record(id, name_of(id), 1));
    }
  });
  Row("Get Equal + Update, own commit", updates, e, r);

  len = 0;
  BtrCall(kOpClose, f.pos, nullptr, &len, nullptr, 0, 0);
  return 0;
}
