// Helpers for the engine tests: creation blocks, a temporary folder and a
// small wrapper that drives one position block through BtrCall.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel::engine::test {

// One key segment as a creation block holds it.
struct Seg {
  uint16_t pos;  // 1-based
  uint16_t len;
  uint16_t flags;
  uint8_t type = 0;
  uint8_t null_value = 0;
  uint8_t acs = 0;
  uint8_t number = 0;
};

// Builds a creation block; segments of one key get the segment flag
// automatically except the last. `acs` appends the case-insensitive sequence.
inline std::string Block(uint16_t record_length, uint16_t file_flags, const std::vector<std::vector<Seg>>& keys,
                         bool acs = false, uint16_t page_size = 1024) {
  std::string b(16, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(b.data());
  Put16(p, record_length);
  Put16(p + 2, page_size);
  Put16(p + 4, uint16_t(keys.size()));
  Put16(p + 10, file_flags);
  for (const auto& key : keys) {
    for (size_t i = 0; i < key.size(); ++i) {
      uint8_t s[16] = {};
      const Seg& g = key[i];
      Put16(s, g.pos);
      Put16(s + 2, g.len);
      Put16(s + 4, uint16_t(g.flags | (i + 1 < key.size() ? kKeySegmented : 0)));
      s[10] = g.type;
      s[11] = g.null_value;
      s[14] = g.number;
      s[15] = g.acs;
      b.append(reinterpret_cast<char*>(s), 16);
    }
  }
  if (acs) {
    b.push_back(char(0xAC));
    b += "CASENSEN";
    auto t = CaseInsensitiveTable();
    b.append(reinterpret_cast<const char*>(t.data()), 256);
  }
  return b;
}

// Little-endian bytes of an integer.
inline std::string Le(int64_t v, int n) {
  std::string s(size_t(n), '\0');
  for (int i = 0; i < n; ++i) s[size_t(i)] = char(uint64_t(v) >> (8 * i));
  return s;
}

// Where a test's files live: the embedded storage, or the server (remote.h).
enum class Backend { kLocal, kServer };
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kLocal ? "Local" : "Server";
}

// A fresh folder per test, removed afterwards; after UseServer, a fresh
// folder of '$' names on the server instead.
class TempDir {
 public:
  // Named after the local folder, unique while it lives: tests running at
  // once in other processes share the server.
  void UseServer() { server_ = "$" + std::filesystem::path(path_).filename().string() + "/"; }
  TempDir() {
    // Memory-backed when the machine has it: the tests sync often.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/velengineXXXXXX";
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return server_.empty() ? path_ + "/" + name : server_ + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_, server_;
};

inline int16_t CreateFile(const std::string& path, const std::string& block, int8_t mode = 0) {
  std::string data = block;
  uint32_t len = uint32_t(data.size());
  std::string key = path;
  key.push_back('\0');
  return BtrCall(kOpCreate, nullptr, data.data(), &len, key.data(), uint8_t(std::min<size_t>(key.size(), 255)),
                 mode);
}

// One open file: its position block, a data buffer and a key buffer.
class File {
 public:
  uint8_t pos[kPositionBlockSize] = {};
  std::vector<uint8_t> data = std::vector<uint8_t>(8192);
  uint32_t length = 0;
  uint8_t key[256] = {};
  uint8_t key_length = 255;

  ~File() {
    if (open_) Close();
  }

  int16_t Open(const std::string& path, int8_t mode = kOpenNormal, const std::string& owner = "") {
    std::string k = path + '\0';
    std::memcpy(data.data(), owner.c_str(), owner.size() + 1);
    length = owner.empty() ? 0 : uint32_t(owner.size() + 1);
    int16_t st = BtrCall(kOpOpen, pos, data.data(), &length, k.data(), uint8_t(k.size()), mode);
    open_ = st == 0;
    return st;
  }
  int16_t Close() {
    open_ = false;
    return Call(kOpClose, 0);
  }
  // Operation with the data buffer holding `in` (its whole capacity offered
  // when `in` is empty) and the key buffer holding `key_in` when given.
  int16_t Call(uint16_t op, int8_t key_number, const std::string& in = "", const std::string* key_in = nullptr,
               uint32_t capacity = 0) {
    if (!in.empty()) std::memcpy(data.data(), in.data(), in.size());
    length = capacity ? capacity : !in.empty() ? uint32_t(in.size()) : uint32_t(data.size());
    if (key_in) std::memcpy(key, key_in->data(), key_in->size());
    return BtrCall(op, pos, data.data(), &length, key, key_length, key_number);
  }
  int16_t Insert(const std::string& record, int8_t key_number = 0) { return Call(kOpInsert, key_number, record); }
  int16_t Update(const std::string& record, int8_t key_number = 0) { return Call(kOpUpdate, key_number, record); }
  int16_t Delete() { return Call(kOpDelete, 0, std::string(1, '\0')); }
  int16_t Get(uint16_t op, int8_t key_number, const std::string& key_value = "") {
    return Call(op, key_number, "", key_value.empty() ? nullptr : &key_value);
  }
  std::string Record() const { return std::string(reinterpret_cast<const char*>(data.data()), length); }
  std::string Key(size_t n) const { return std::string(reinterpret_cast<const char*>(key), n); }
  uint32_t Position() {
    Call(kOpGetPosition, 0);
    return Get32(data.data());
  }

 private:
  bool open_ = false;
};

}  // namespace vel::engine::test
