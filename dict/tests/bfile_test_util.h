// A dictionary with a few data files for the tests of bound files and
// transactions, an error handler that notes every call, and a second
// process that locks records.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dict/bfile.h"
#include "dict/dictionary.h"
#include "dict/tests/dictionary_test_util.h"
#include "engine/tests/peer.h"

namespace vel::dict::test {

// What the handler saw, and how it answers.
struct HandlerLog {
  struct Call {
    int kind;
    int value;
    std::string name;
  };
  std::vector<Call> calls;
  // Answers by kind; without one the built-in handler answers.
  std::function<int(int kind, const DbkErrorDetail& detail)> answer;

  std::vector<int> Kinds() const {
    std::vector<int> kinds;
    for (const Call& c : calls) kinds.push_back(c.kind);
    return kinds;
  }
  int Count(int kind) const {
    int n = 0;
    for (const Call& c : calls) n += c.kind == kind;
    return n;
  }
};
inline HandlerLog& Handled() {
  static HandlerLog log;
  return log;
}
inline int NotingHandler(DbkContext* context, int kind, const DbkErrorDetail& detail) {
  Handled().calls.push_back({kind, detail.value, detail.name ? detail.name : ""});
  if (Handled().answer) return Handled().answer(kind, detail);
  return dbkDefaultHandler(context, kind, detail);
}

// Record layout of ACCT: CODE LONG 4, NAME STRING 21, SUMMA DOUBLEM 8, DAY DATE 4, MARK CHR 1.
// Key 0 CODE; key 1 NAME (duplicates).
inline constexpr uint32_t kAcctLength = 38;
// VAR: variable length, ID LONG 4, TXT STRING 12; key 0 ID. BLOB: the same with UseBLOB.
inline constexpr uint32_t kVarFixed = 16;

// The dictionary app.def in the test folder, its files created in data/.
class BoundFiles : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    Handled() = HandlerLog{};
    std::filesystem::create_directories(dir.File("data"));
    data_path = dir.File("data/ACCT.dbt");
    BeforeFiles();
    MakeDictionary();
  }
  void TearDown() override {
    dbkLogout(ctx);
    ctx = nullptr;
    LayerTest::TearDown();
  }
  // Runs before anything is opened (a second process is forked here).
  virtual void BeforeFiles() {}

  void MakeDictionary(int16_t var_max = 0) {
    {
      RawDict d(dir.File("app.def"));
      uint32_t acct = d.File({.name = "ACCT", .page_size = 1024});
      uint32_t code = d.Field({acct, 1, "CODE", kFieldLong, 4});
      uint32_t name = d.Field({acct, 2, "NAME", kFieldString, 21});
      d.Field({acct, 3, "SUMMA", kFieldDoubleM, 8});
      d.Field({acct, 4, "DAY", kFieldDate, 4});
      d.Field({acct, 5, "MARK", kFieldChr, 1});
      d.Key({acct, 1, code, 0x102, engine::kTypeInteger, 4});
      d.Key({acct, 2, name, 0x103, engine::kTypeZstring, 21});
      for (const char* file : {"VAR", "BLOB"}) {
        uint32_t f = d.File({.name = file, .page_size = 1024, .file_flags = 1, .max_var_len = var_max,
                             .use_blob = uint8_t(std::string(file) == "BLOB")});
        uint32_t id = d.Field({f, 1, "ID", kFieldLong, 4});
        d.Field({f, 2, "TXT", kFieldString, 12});
        d.Key({f, 1, id, 0x102, engine::kTypeInteger, 4});
      }
    }
    if (ctx) dbkLogout(ctx);
    ctx = dbkLoginEx2(dir.File("app.def").c_str(), &NotingHandler, nullptr, nullptr, nullptr, true, false, &block,
                      dir.File("data").c_str());
    ASSERT_NE(ctx, nullptr);
    for (const char* file : {"ACCT", "VAR", "BLOB"}) ASSERT_EQ(dbkCreateFile(ctx, file, nullptr), 0) << file;
    Handled().calls.clear();
  }

  std::unique_ptr<Bfile> OpenAcct(int key = 0) {
    std::unique_ptr<Bfile> f = Bfile::Open(ctx, "ACCT", 0, key);
    EXPECT_NE(f, nullptr);
    return f;
  }
  // Inserts ACCT records with these codes, NAME "n<code>".
  void Fill(Bfile* f, const std::vector<int32_t>& codes) {
    for (int32_t code : codes) {
      f->ClearRecord();
      std::string name = "n" + std::to_string(code);
      ASSERT_EQ(f->PutField("CODE", &code, kFieldLong), kFieldLong);
      ASSERT_EQ(f->PutField("NAME", name.c_str(), kFieldString), kFieldString);
      ASSERT_EQ(f->Insert(), 0);
    }
  }
  static int32_t Code(Bfile* f) {
    int32_t code = 0;
    f->GetField(0, &code, kFieldLong, 4);
    return code;
  }

  DbkContext* ctx = nullptr;
  DbkErrorBlock block;
  std::string data_path;
};

// The engine's steps for a second process: 0 opens a data file, 1 locks
// the record with key 0 `id` with a single no-wait lock, 2 releases it.
inline std::vector<engine::test::Peer::Step> LockSteps(std::string path, int32_t id) {
  auto pos = std::make_shared<std::array<uint8_t, engine::kPositionBlockSize>>();
  auto call = [pos](int op, void* data, uint32_t length, void* key, uint8_t key_length, int key_number) {
    return int(engine::BtrCall(uint16_t(op), pos->data(), data, &length, key, key_length, int8_t(key_number)));
  };
  return {
      [=] {
        std::string name = path + '\0';
        return call(engine::kOpOpen, nullptr, 0, name.data(), uint8_t(name.size()), 0);
      },
      [=] {
        uint8_t record[256];
        int32_t key = id;
        return call(engine::kOpGetEqual + engine::kLockSingleNoWait, record, sizeof record, &key, 4, 0);
      },
      [=] { return call(engine::kOpUnlock, nullptr, 0, nullptr, 0, 0); },
  };
}

// BoundFiles with a second process that holds a lock on ACCT record 1 once
// Lock() is called. The process is forked before anything is opened.
class LockedFiles : public BoundFiles {
 protected:
  void BeforeFiles() override { peer = std::make_unique<engine::test::Peer>(LockSteps(data_path, 1)); }
  void TearDown() override {
    peer.reset();
    BoundFiles::TearDown();
  }
  void Lock() {
    if (!opened_) {
      ASSERT_EQ(peer->Run(0), 0);
    }
    opened_ = true;
    ASSERT_EQ(peer->Run(1), 0);
  }
  void Unlock() { ASSERT_EQ(peer->Run(2), 0); }

  std::unique_ptr<engine::test::Peer> peer;

 private:
  bool opened_ = false;
};

}  // namespace vel::dict::test
