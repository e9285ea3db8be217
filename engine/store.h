// Storage of one record-manager file in one SQLite database.
//
// Schema:
//   meta(name PRIMARY KEY, value)   'format' = kFormatTag, 'spec' = creation
//                                   block, 'owner' = owner record (owner.h)
//   rec(addr INTEGER PRIMARY KEY, data BLOB, dseq BLOB)
//       addr is the record address callers see (Get Position); it never
//       changes while the record lives. dseq holds, 8 bytes per key, the
//       duplicate sequence of the record's entry in that key.
//   k<i>(key BLOB, seq INTEGER, addr INTEGER, PRIMARY KEY(key, seq)) WITHOUT ROWID
//       one per key, i = index of the key in the creation block; key is the
//       order-preserving encoding (keys.h), seq orders duplicates by
//       insertion (0 for unique keys, so a second equal key is refused by
//       the primary key). Null keys have no entry.
//
// Only this layer talks to SQLite. Every function returns a record-manager
// status (0 = success).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/keys.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vel::engine {

inline constexpr const char* kFormatTag = "velbtr 1";

// One index entry, with its record when a search fetched it.
struct Entry {
  std::string key;
  int64_t seq = 0;
  int64_t addr = 0;
  std::string data;
};

// Entries read by one search, their keys and records kept in one buffer.
class Batch {
 public:
  struct Item {
    int64_t seq;
    int64_t addr;
    uint32_t key_at, key_len, data_at, data_len;
  };
  void Clear() {
    bytes_.clear();
    items_.clear();
  }
  bool empty() const { return items_.empty(); }
  // Searches stop adding once a batch holds this much.
  static constexpr size_t kMaxBytes = 1 << 20;
  bool full() const { return bytes_.size() >= kMaxBytes; }
  size_t size() const { return items_.size(); }
  const Item& operator[](size_t i) const { return items_[i]; }
  std::string_view Key(size_t i) const { return {bytes_.data() + items_[i].key_at, items_[i].key_len}; }
  std::string_view Data(size_t i) const { return {bytes_.data() + items_[i].data_at, items_[i].data_len}; }
  void Add(int64_t seq, int64_t addr, const void* key, size_t key_len, const void* data, size_t data_len) {
    Item it{seq, addr, uint32_t(bytes_.size()), uint32_t(key_len), uint32_t(bytes_.size() + key_len),
            uint32_t(data_len)};
    if (key_len) bytes_.append(static_cast<const char*>(key), key_len);
    if (data_len) bytes_.append(static_cast<const char*>(data), data_len);
    items_.push_back(it);
  }

 private:
  std::string bytes_;
  std::vector<Item> items_;
};

// Identifies the committed state of a file plus the changes this process
// made to it: equal stamps mean nothing changed in between.
struct ChangeStamp {
  uint8_t header[48] = {};
  uint64_t local = 0;
  bool operator==(const ChangeStamp& o) const {
    return local == o.local && std::memcmp(header, o.header, sizeof header) == 0;
  }
};

// Duplicate sequence of key k in a record's dseq column (8 bytes a key, little-endian).
inline int64_t SeqOf(const std::string& dseq, size_t k) {
  if (dseq.size() < 8 * (k + 1)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | uint8_t(dseq[8 * k + size_t(i)]);
  return int64_t(v);
}
inline void SetSeq(std::string* dseq, size_t k, int64_t seq) {
  if (dseq->size() < 8 * (k + 1)) dseq->resize(8 * (k + 1), '\0');
  for (int i = 0; i < 8; ++i) (*dseq)[8 * k + size_t(i)] = char(uint64_t(seq) >> (8 * i));
}

// How an index or the record table is searched.
enum class Seek { kFirst, kLast, kEqual, kGreaterOrEqual, kGreater, kLess, kNext, kPrevious };

// Name of the SQLite VFS every file is opened with (nullptr = the default).
// Tests point this at a fault-injecting wrapper.
void SetStorageVfs(const char* name);

class Store {
 public:
  // Opens an existing file: 12 missing, 30 not one of ours, 2 unreadable.
  static int Open(const std::string& path, std::unique_ptr<Store>* out);
  // Creates (or replaces, unless fail_if_exists) a file: 59 exists, 25 cannot create.
  static int Create(const std::string& path, const FileDef& def, bool fail_if_exists);
  ~Store();

  const FileDef& def() const { return def_; }
  const std::string& path() const { return path_; }
  bool writable() const { return writable_; }

  // One operation's changes are atomic. Outside the caller's transaction
  // the operation is a transaction of its own. Inside it, operations check
  // everything that can refuse them before their first write, so only an
  // I/O failure can stop one halfway; that dooms the caller's transaction
  // (every later write and its end answer the error, and it rolls back).
  int BeginWrite();
  int CommitWrite();
  void RollbackWrite();

  // True when key i has an entry with this value.
  int Exists(int key, const std::string& enc, bool* found);

  // The caller's transaction on this file (deferred until the first write).
  int BeginTransaction();
  int EndTransaction();
  int AbortTransaction();
  bool in_transaction() const { return txn_; }

  // Record table. GetRecord answers 43 for an address without record.
  int GetRecord(int64_t addr, std::string* data, std::string* dseq);
  int InsertRecord(const std::string& data, const std::string& dseq, int64_t* addr);
  int UpdateRecord(int64_t addr, const std::string& data, const std::string& dseq);
  int DeleteRecord(int64_t addr);
  int CountRecords(uint32_t* count);

  // Physical order, up to `limit` records from kFirst, kLast, or after /
  // before `from` (kNext, kPrevious); 9 when there is none.
  int StepRecords(Seek how, int64_t from, int limit, Batch* out);

  // Index of key i, each entry with its record. Searches answer 9 when no
  // entry qualifies; kNext and kPrevious start from (key, seq) and fill up
  // to `limit` entries.
  int SeekIndex(int key, Seek how, const std::string& enc, int64_t seq, Entry* out);
  int ScanIndex(int key, Seek how, const std::string& enc, int64_t seq, int limit, Batch* out);
  int InsertEntry(int key, const std::string& enc, int64_t seq, int64_t addr);
  int DeleteEntry(int key, const std::string& enc, int64_t seq);
  // Largest duplicate sequence of a key value, 0 when the value is absent.
  int MaxSeq(int key, const std::string& enc, int64_t* seq);

  int ReadMeta(const char* name, std::string* value, bool* found);
  int WriteMeta(const char* name, const std::string& value);

  // The current change stamp, taken without a system call; false when the
  // file is not in WAL mode (no shared index to look at).
  bool Stamp(ChangeStamp* out);

  // Checks the file's structure and that every key of every record has
  // exactly its index entry; returns "" when consistent, else what is wrong.
  std::string Check();

 private:
  Store() = default;
  sqlite3_stmt* Prepare(sqlite3_stmt** slot, const std::string& sql);
  int Exec(const char* sql);
  int StatusOf(int rc) const;

  struct KeyStatements {
    sqlite3_stmt* seek[8] = {};
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* erase = nullptr;
    sqlite3_stmt* maxseq = nullptr;
    sqlite3_stmt* exists = nullptr;
  };

  sqlite3* db_ = nullptr;
  std::string path_;
  FileDef def_;
  bool writable_ = true;
  bool txn_ = false;
  bool txn_lost_ = false;
  uint64_t local_changes_ = 0;
  bool op_wrote_ = false;
  const volatile uint8_t* shm_ = nullptr;
  bool shm_tried_ = false;
  std::vector<KeyStatements> keys_;
  sqlite3_stmt* rec_get_ = nullptr;
  sqlite3_stmt* rec_insert_ = nullptr;
  sqlite3_stmt* rec_update_ = nullptr;
  sqlite3_stmt* rec_delete_ = nullptr;
  sqlite3_stmt* rec_step_[4] = {};
  sqlite3_stmt* rec_count_ = nullptr;
  sqlite3_stmt* meta_get_ = nullptr;
  sqlite3_stmt* meta_put_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;

};

}  // namespace vel::engine
