// Storage of one record-manager file: the interface the operation layer
// uses, and the layout of the SQLite implementation behind it.
//
// SQLite schema:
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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/btrieve.h"
#include "engine/keys.h"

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

// Where the records of one file live. The operation layer talks only to
// this interface; the SQLite implementation (sqlite_storage.cpp) is the one
// that knows SQL, journals and the WAL index. Every function returns a
// record-manager status (0 = success).
class Storage {
 public:
  virtual ~Storage() = default;

  const FileDef& def() const { return def_; }
  const std::string& path() const { return path_; }
  bool writable() const { return writable_; }

  // One operation's changes are atomic. Outside the caller's transaction
  // the operation is a transaction of its own. Inside it, operations check
  // everything that can refuse them before their first write, so only an
  // I/O failure can stop one halfway; that dooms the caller's transaction
  // (every later write and its end answer the error, and it rolls back).
  // A write waits up to the configured time for another writer (process)
  // to finish before it answers 85.
  virtual int BeginWrite() = 0;
  // Asked while a write waits for another writer: true stops the wait at
  // once with 85 (the file is locked whole by another process).
  virtual void SetGiveUpWaiting(std::function<bool()> give_up) = 0;
  virtual int CommitWrite() = 0;
  virtual void RollbackWrite() = 0;

  // True when key i has an entry with this value.
  virtual int Exists(int key, const std::string& enc, bool* found) = 0;

  // The caller's transaction on this file. Reads before its first write see
  // what others committed; from the first write on, the file's writes are
  // this transaction's until it ends.
  virtual int BeginTransaction() = 0;
  virtual int EndTransaction() = 0;
  virtual int AbortTransaction() = 0;
  virtual bool in_transaction() const = 0;
  // True once the transaction has written to this file.
  virtual bool transaction_wrote() const = 0;

  // Record table. GetRecord answers 43 for an address without record, and
  // 2 for a record whose length the file's layout does not allow.
  virtual int GetRecord(int64_t addr, std::string* data, std::string* dseq) = 0;
  virtual int InsertRecord(const std::string& data, const std::string& dseq, int64_t* addr) = 0;
  virtual int UpdateRecord(int64_t addr, const std::string& data, const std::string& dseq) = 0;
  virtual int DeleteRecord(int64_t addr) = 0;
  // Inside a write: replaces a record's data, its keys unchanged, or
  // deletes it with its entries, on the condition that it is still
  // `expected` (80 when it is not or is gone, from the write's commit).
  // Only where ChecksAtWrite(); the others read the record first.
  virtual bool ChecksAtWrite() const { return false; }
  virtual int UpdateIfUnchanged(int64_t, const std::string&, const std::string&) { return kStatusBadOperation; }
  virtual int DeleteIfUnchanged(int64_t, const std::string&) { return kStatusBadOperation; }
  virtual int CountRecords(uint32_t* count) = 0;
  // Inside a write, where ChecksAtWrite(), in place of GetRecord before a
  // replacement (UpdateRecord with its entries): the record is replaced only
  // while it is still `expected` (80 from the commit when it is not), and
  // its entries are those of `expected`'s keys, whatever their sequences.
  virtual int ExpectRecord(int64_t, const std::string&) { return kStatusBadOperation; }
  // After a write's commit: where the storage gave an inserted record its
  // address, or a new entry its duplicate sequence, only at the commit (the
  // server does), sets *addr (when given) and *dseq to what it gave the
  // write's last inserted or updated record, and *old_dseq (when given) to
  // that record's sequences before; else leaves them.
  virtual void Placed(int64_t*, std::string*, std::string* = nullptr) {}

  // Physical order, up to `limit` records from kFirst, kLast, or after /
  // before `from` (kNext, kPrevious); 9 when there is none.
  virtual int StepRecords(Seek how, int64_t from, int limit, Batch* out) = 0;

  // Index of key i, each entry with its record. Searches answer 9 when no
  // entry qualifies; kNext and kPrevious start from (key, seq) and fill up
  // to `limit` entries.
  virtual int ScanIndex(int key, Seek how, const std::string& enc, int64_t seq, int limit, Batch* out) = 0;
  int SeekIndex(int key, Seek how, const std::string& enc, int64_t seq, Entry* out);
  virtual int InsertEntry(int key, const std::string& enc, int64_t seq, int64_t addr) = 0;
  virtual int DeleteEntry(int key, const std::string& enc, int64_t seq) = 0;
  // Largest duplicate sequence of a key value, 0 when the value is absent.
  virtual int MaxSeq(int key, const std::string& enc, int64_t* seq) = 0;

  virtual int ReadMeta(const std::string& name, std::string* value, bool* found) = 0;
  // An empty value is kept as an entry without value.
  virtual int WriteMeta(const std::string& name, const std::string& value) = 0;
  // Removes every entry whose name starts with `prefix`.
  virtual int DeleteMeta(const std::string& prefix) = 0;

  // The current change stamp, taken without a system call; false when the
  // storage cannot tell (then nothing may be read ahead).
  virtual bool Stamp(ChangeStamp* out) = 0;

  // Checks the file's structure and that every key of every record has
  // exactly its index entry; returns "" when consistent, else what is wrong.
  virtual std::string Check() = 0;

 protected:
  std::string path_;
  FileDef def_;
  bool writable_ = true;
};

// Opens an existing file: 12 missing, 30 not one of ours, 2 unreadable or
// damaged beyond use; `why`, when given, then says what is wrong.
int OpenStorage(const std::string& path, std::unique_ptr<Storage>* out, std::string* why = nullptr);
// Creates (or replaces, unless fail_if_exists) a file: 59 exists, 25 cannot create.
int CreateStorage(const std::string& path, const FileDef& def, bool fail_if_exists);

// Ends one write begun with BeginWrite: commits when `status` is 0 (and
// answers the commit's status), rolls back otherwise (and answers `status`).
int FinishWrite(Storage& s, int status);

// How commits reach the disk, and how long a write waits for another writer.
struct StorageSettings {
  // false: grouped flushing (a machine crash may lose the last commits,
  // never corrupts); true: every commit is flushed before it is answered.
  bool sync_every_commit = false;
  int write_wait_ms = 10000;
};
// Read once from VELBTR_SYNC (normal | full) and VELBTR_WRITE_WAIT (ms).
const StorageSettings& CurrentStorageSettings();
void SetStorageSettings(const StorageSettings& settings);  // tests

}  // namespace vel::engine
