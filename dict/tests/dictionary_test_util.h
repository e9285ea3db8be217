// Dictionaries made by hand for the dictionary tests: the file is created
// through BtrvCall from a creation block written out byte by byte, and the
// records are laid out here from their offsets, so that the library's own
// record code is checked against an independent image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dict/btrv_call.h"
#include "dict/tests/dict_test_util.h"
#include "engine/btrieve.h"

namespace vel::dict::test {

// `text` zero-filled to `width` bytes (not terminated when it fills them).
inline std::string Txt(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// The dictionary's creation block: 87-byte records, page 2048, 3 keys,
// flags 8, then the six segments (position, length, flags, 4-byte count,
// type, null value, reserved word, key number, collating sequence).
inline std::string DictCreationBlock() {
  std::string b = Le(87, 2) + Le(2048, 2) + Le(3, 2) + Le(0, 4) + Le(8, 2) + Le(0, 2) + Le(0, 2);
  auto seg = [](int pos, int len, int flags, int type) {
    return Le(pos, 2) + Le(len, 2) + Le(flags, 2) + Le(0, 4) + std::string(1, char(type)) + std::string(5, '\0');
  };
  b += seg(1, 4, 0x100, 15) + seg(5, 1, 0x113, 0) + seg(6, 13, 0x103, 11);
  b += seg(6, 4, 0x113, 1) + seg(5, 1, 0x113, 0) + seg(10, 2, 0x103, 1);
  return b;
}

struct RawFile {
  std::string name = {};
  std::string owner = {};
  uint16_t owner_flags = 0;
  std::string comment = {};
  uint16_t record_length = 0;
  uint16_t page_size = 1024;
  uint16_t key_count = 0;
  uint16_t file_flags = 0;
  uint16_t prealloc = 0;
  int16_t max_var_len = 0;
  uint8_t use_blob = 0;
};
inline std::string FileBytes(const RawFile& f) {
  return Le(0, 4) + "f" + Txt(f.name, 13) + Txt(f.owner, 9) + Le(f.owner_flags, 2) + Txt(f.comment, 33) +
         Le(f.record_length, 2) + Le(f.page_size, 2) + Le(f.key_count, 2) + Le(0, 4) + Le(f.file_flags, 2) +
         Le(0, 2) + Le(f.prealloc, 2) + Le(f.max_var_len, 2) + std::string(1, char(f.use_blob)) +
         std::string(6, '\0');
}

struct RawField {
  uint32_t file;
  int16_t number;
  std::string name;
  uint8_t type;
  int16_t size;
  std::string comment = {};
  uint16_t point = 0;
  int16_t length = 0;
};
inline std::string FieldBytes(const RawField& f) {
  return Le(0, 4) + "d" + Le(f.file, 4) + Le(f.number, 2) + Txt(f.name, 24) + std::string(1, char(f.type)) +
         Le(f.point, 2) + Le(f.length, 2) + Le(f.size, 2) + Txt(f.comment, 37) + "X" + std::string(1, '\0') + "X" +
         std::string(1, '\0') + Le(1, 2) + Le(1, 2);
}

struct RawKey {
  uint32_t file;
  int16_t number;
  uint32_t field;  // CodeField
  uint16_t flags;
  uint8_t type = 0;
  uint16_t length = 0;
  uint16_t position = 0;
  std::string comment = {};
  uint8_t null_value = 0;
  uint8_t acs = 0;
};
inline std::string KeyBytes(const RawKey& k) {
  return Le(0, 4) + "k" + Le(k.file, 4) + Le(k.number, 2) + Le(k.field, 4) + Le(0, 2) + Txt(k.comment, 22) +
         Le(k.position, 2) + Le(k.length, 2) + Le(k.flags, 2) + Le(0, 4) + std::string(1, char(k.type)) +
         std::string(1, char(k.null_value)) + Le(0, 2) + std::string(1, '\0') + std::string(1, char(k.acs)) +
         std::string(32, '\0');
}

// A dictionary file written through BtrvCall alone.
class RawDict {
 public:
  explicit RawDict(std::string path, const std::string& block = DictCreationBlock()) : path_(std::move(path)) {
    std::string b = block;
    std::string key = path_ + '\0';
    uint32_t length = uint32_t(b.size());
    uint8_t pos[engine::kPositionBlockSize] = {};
    EXPECT_EQ(BtrvCall(engine::kOpCreate, pos, b.data(), &length, key.data(), uint8_t(key.size()), 0), 0);
    length = 0;
    EXPECT_EQ(BtrvCall(engine::kOpOpen, pos_, nullptr, &length, key.data(), uint8_t(key.size()), 0), 0);
  }
  ~RawDict() { Close(); }
  void Close() {
    if (!open_) return;
    uint32_t length = 0;
    BtrvCall(engine::kOpClose, pos_, nullptr, &length, nullptr, 0, 0);
    open_ = false;
  }
  // Inserts a record and answers the status.
  int TryInsert(std::string* record) {
    uint32_t length = uint32_t(record->size());
    uint8_t key[64] = {};
    return BtrvCall(engine::kOpInsert, pos_, record->data(), &length, key, sizeof key, 0);
  }
  // Inserts a record and answers the Code the record manager gave it.
  uint32_t Insert(std::string record) {
    EXPECT_EQ(TryInsert(&record), 0);
    return Le32At(reinterpret_cast<const uint8_t*>(record.data()));
  }
  uint32_t File(const RawFile& f) { return Insert(FileBytes(f)); }
  uint32_t Field(const RawField& f) { return Insert(FieldBytes(f)); }
  uint32_t Key(const RawKey& k) { return Insert(KeyBytes(k)); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  uint8_t pos_[engine::kPositionBlockSize] = {};
  bool open_ = true;
};

}  // namespace vel::dict::test
