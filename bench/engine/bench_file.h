// What the record-manager benchmarks share: the file they build (100-byte
// records, key 0 a unique INTEGER id at offset 0, key 1 a duplicated,
// modifiable 16-byte STRING name at offset 4), its records, one open file
// and a stopwatch.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace vel::bench
