// Helpers for the call-layer tests: a temporary folder, settings files,
// creation blocks, and stand-ins for the transport, the pause, the message
// sink and the program exit that record what reaches them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "dict/btrv_call.h"
#include "dict/btrv_file.h"
#include "engine/btrieve.h"

namespace vel::dict::test {

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/veldictXXXXXX";
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs in another current directory and comes back.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ChangeDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// CP866 form of a UTF-8 test text.
inline std::string Oem(const std::string& utf8) { return Utf8ToCp866(utf8); }

inline std::string Le(int64_t v, int n) {
  std::string s(size_t(n), '\0');
  for (int i = 0; i < n; ++i) s[size_t(i)] = char(uint64_t(v) >> (8 * i));
  return s;
}
inline uint32_t Le32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One key segment of a creation block.
struct Seg {
  uint16_t pos;  // 1-based
  uint16_t len;
  uint16_t flags;
  uint8_t type = 0;
};

// A creation block: file specification, then the segments key by key (the
// segment flag is added to every segment but a key's last).
inline std::string Block(uint16_t record_length, uint16_t page_size, uint16_t file_flags,
                         const std::vector<std::vector<Seg>>& keys) {
  std::string b =
      Le(record_length, 2) + Le(page_size, 2) + Le(int64_t(keys.size()), 2) + Le(0, 4) + Le(file_flags, 2) + Le(0, 4);
  for (const auto& key : keys) {
    for (size_t i = 0; i < key.size(); ++i) {
      uint16_t flags = uint16_t(key[i].flags | (i + 1 < key.size() ? engine::kKeySegmented : 0));
      b += Le(key[i].pos, 2) + Le(key[i].len, 2) + Le(flags, 2) + Le(0, 4) + std::string(1, char(key[i].type)) +
           std::string(5, '\0');
    }
  }
  return b;
}

// What the stand-ins saw.
struct Seen {
  struct Call {
    int operation;
    int key_number;
    uint32_t data_length;
    bool position_block;
  };
  std::vector<int> script;  // statuses the fake transport answers in turn, then 0
  size_t next = 0;
  std::vector<Call> calls;
  std::vector<int> sleeps;
  std::vector<std::pair<MessageKind, std::string>> messages;
  std::vector<int> exits;
};
inline Seen& Observed() {
  static Seen seen;
  return seen;
}

inline int16_t FakeTransport(uint16_t operation, void* position_block, void*, uint32_t* data_length, void*, uint8_t,
                             int8_t key_number) {
  Seen& s = Observed();
  s.calls.push_back({operation, key_number, data_length ? *data_length : 0, position_block != nullptr});
  return int16_t(s.next < s.script.size() ? s.script[s.next++] : 0);
}
// The embedded record manager, with every call noted.
inline int16_t RecordingEngine(uint16_t operation, void* position_block, void* data, uint32_t* data_length, void* key,
                               uint8_t key_length, int8_t key_number) {
  Observed().calls.push_back({operation, key_number, data_length ? *data_length : 0, position_block != nullptr});
  return engine::BtrCall(operation, position_block, data, data_length, key, key_length, key_number);
}
inline std::vector<int> Operations() {
  std::vector<int> ops;
  for (const auto& c : Observed().calls) ops.push_back(c.operation);
  return ops;
}
inline void RecordSleep(int ms) { Observed().sleeps.push_back(ms); }
inline void RecordMessage(MessageKind kind, const std::string& text) { Observed().messages.push_back({kind, text}); }
inline void RecordExit(int code) { Observed().exits.push_back(code); }

// Loads the requester from a settings file and catches messages, exits and
// pauses; every test starts from a clean record and ends with the built-in pieces.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Observed() = Seen{};
    SetMessageSink(&RecordMessage);
    SetExitHook(&RecordExit);
    SetSleepHook(&RecordSleep);
    LoadSettings("");
    RestoreLastCall(LastCall{});
  }
  void TearDown() override {
    SetLocalTransport(nullptr);
    SetMessageSink(nullptr);
    SetExitHook(nullptr);
    SetSleepHook(nullptr);
    RequesterLoad(dir.File("none.ini").c_str());
  }
  int LoadSettings(const std::string& text) { return RequesterLoad(dir.Write("zqreq.ini", text).c_str()); }
  void UseFakeTransport(std::vector<int> script = {}) {
    SetLocalTransport(&FakeTransport);
    Script(std::move(script));
  }
  // Statuses for the next calls of the fake transport; clears what it saw.
  void Script(std::vector<int> script) {
    Observed().script = std::move(script);
    Observed().next = 0;
    Observed().calls.clear();
    Observed().sleeps.clear();
  }

  TempDir dir;
};

}  // namespace vel::dict::test
