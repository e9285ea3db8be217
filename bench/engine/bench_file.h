// What the record-manager benchmarks share: the file they build (100-byte
// records, key 0 a unique INTEGER id at offset 0, key 1 a duplicated,
// modifiable 16-byte STRING name at offset 4), its records, one open file,
// the timed work done on it alike by every benchmark, a stopwatch and the
// report rows.
#pragma once

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel::bench {

inline constexpr int kNameLen = 16;
inline constexpr int kRecordLen = 100;

// The creation block of the file described above.
inline std::string CreationBlock() {
  using namespace vel::engine;
  std::string block(kFileSpecSize + 2 * kKeySpecSize, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(block.data());
  Put16(b, kRecordLen);
  Put16(b + 2, 4096);
  Put16(b + 4, 2);
  uint8_t* k = b + kFileSpecSize;
  Put16(k, 1), Put16(k + 2, 4), Put16(k + 4, kKeyExtended), k[10] = kTypeInteger;
  k += kKeySpecSize;
  Put16(k, 5), Put16(k + 2, kNameLen), Put16(k + 4, kKeyDuplicates | kKeyModifiable);
  return block;
}

// Creates (replacing) the file at `path`; returns the status.
inline int16_t CreateFile(const std::string& path) {
  std::string block = CreationBlock(), key = path + '\0';
  uint32_t len = uint32_t(block.size());
  return engine::BtrCall(engine::kOpCreate, nullptr, block.data(), &len, key.data(), uint8_t(key.size()), 0);
}

// A name padded to the key length.
inline std::string Name(uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "N%07u", v);
  std::string s = buf;
  s.resize(kNameLen, ' ');
  return s;
}

// The name of `id` in a file of `records` records: about four records a name.
inline std::string NameOf(int32_t id, long records) {
  long names = records / 4 > 0 ? records / 4 : 1;
  return Name(uint32_t((uint64_t(uint32_t(id)) * 2654435761u) % uint64_t(names)));
}

// The record of `id`; `salt` changes the filler, so an update is visible.
inline std::string Record(int32_t id, const std::string& name, int salt) {
  std::string r(4, '\0');
  for (int i = 0; i < 4; ++i) r[size_t(i)] = char(uint32_t(id) >> (8 * i));
  r += name;
  while (r.size() < kRecordLen) r.push_back(char('a' + (id + salt + int(r.size())) % 26));
  return r;
}

// One open file: its position block, key and data buffers.
struct EngineFile {
  uint8_t pos[engine::kPositionBlockSize] = {};
  uint8_t key[64] = {};
  char data[4096];
  uint32_t len = 0;
  int16_t Open(const std::string& path, int8_t mode = engine::kOpenNormal) {
    std::string k = path + '\0';
    len = 0;
    return engine::BtrCall(engine::kOpOpen, pos, nullptr, &len, k.data(), uint8_t(k.size()), mode);
  }
  int16_t Call(uint16_t op, int8_t key_number, const std::string* in = nullptr) {
    if (in) std::memcpy(data, in->data(), in->size());
    len = in ? uint32_t(in->size()) : sizeof data;
    return engine::BtrCall(op, pos, data, &len, key, sizeof key, key_number);
  }
};

template <typename Work>
double Seconds(Work&& work) {
  auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ends the benchmark with a message when a step fails.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s failed\n", program_invocation_short_name, what);
    std::exit(1);
  }
}

// One report row: microseconds per operation of both sides and their ratio.
inline void Row(const char* what, long ops, double engine_s, double raw_s) {
  double e = engine_s * 1e6 / double(ops), r = raw_s * 1e6 / double(ops);
  std::printf("%-34s %9ld %10.2f %10.2f %7.2fx\n", what, ops, e, r, e / r);
  std::fflush(stdout);
}

// The ids 1..n in a random order of `rng`.
inline std::vector<int32_t> ShuffledIds(long n, std::mt19937& rng) {
  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) ids[size_t(i)] = int32_t(i + 1);
  std::shuffle(ids.begin(), ids.end(), rng);
  return ids;
}

// Get Next over key `key` from the first record on; answers the records read.
inline long WalkKey(EngineFile& f, int8_t key) {
  long count = 0;
  for (int16_t st = f.Call(engine::kOpGetFirst, key); st == 0; st = f.Call(engine::kOpGetNext, key)) ++count;
  return count;
}

// Get Equal on key 0 for every id of `probe`.
inline void GetEqualEach(EngineFile& f, const std::vector<int32_t>& probe) {
  for (int32_t id : probe) {
    std::memcpy(f.key, &id, 4);
    Check(f.Call(engine::kOpGetEqual, 0) == 0, "get equal");
  }
}

// Get Equal on key 0, then Update with another filler, for the first `count`
// ids of `probe` in a file of `records` records.
inline void UpdateEach(EngineFile& f, const std::vector<int32_t>& probe, long count, long records) {
  for (long i = 0; i < count; ++i) {
    int32_t id = probe[size_t(i)];
    std::memcpy(f.key, &id, 4);
    Check(f.Call(engine::kOpGetEqual, 0) == 0, "get equal");
    std::string rec = Record(id, NameOf(id, records), 1);
    Check(f.Call(engine::kOpUpdate, 0, &rec) == 0, "update");
  }
}

}  // namespace vel::bench
