// The storage of one file in one SQLite database (schema in storage.h).
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/btrieve.h"
#include "engine/storage.h"

namespace vel::engine {

namespace {

// The VFS name handed to every later sqlite3_open_v2; null means SQLite's default VFS.
const char* g_vfs = nullptr;

// Resets a statement when the scope ends, which also ends the read
// transaction a statement holds while it is stepping.
struct Using {
  sqlite3_stmt* s;
  ~Using() {
    if (s) sqlite3_reset(s);
  }
};

// SQLITE_STATIC makes SQLite read `v` in place, so it must stay unchanged until the statement is
// reset (each caller's Using does that at the end of its scope).
void BindBlob(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_blob(s, i, v.data(), int(v.size()), SQLITE_STATIC);
}

// A NULL column and a zero-length blob both come back as the empty string.
std::string ColumnBlob(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  int n = sqlite3_column_bytes(s, i);
  return p ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
}

// A SQLite database starts with the 16 bytes "SQLite format 3" and its terminating NUL; a shorter
// file or any other start is refused.
bool HasDatabaseHeader(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[16] = {};
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head && std::memcmp(head, "SQLite format 3", 16) == 0;
}

// Also removes the rollback journal, WAL and shared-memory files, so nothing left from an earlier
// attempt is replayed into the file.
void RemoveWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}


// One open file: a SQLite connection with a meta table, a rec table of records by address and one
// table k<i> per key holding (key, seq, addr). Each operation runs between BeginWrite and
// CommitWrite or RollbackWrite; inside the caller's transaction the SQLite transaction stays open
// across operations until EndTransaction or AbortTransaction.
class SqliteStorage final : public Storage {
 public:
  static int Open(const std::string& path, std::unique_ptr<Storage>* out, std::string* why);
  static int Create(const std::string& path, const FileDef& def, bool fail_if_exists);
  ~SqliteStorage() override;

  int BeginWrite() override;
  // Checked by the busy handler on each wait; when it answers true the wait ends at once with a
  // busy status.
  void SetGiveUpWaiting(std::function<bool()> give_up) override { give_up_ = std::move(give_up); }
  int CommitWrite() override;
  void RollbackWrite() override;
  int Exists(int key, const std::string& enc, bool* found) override;
  int BeginTransaction() override;
  int EndTransaction() override;
  int AbortTransaction() override;
  bool in_transaction() const override { return txn_; }
  bool transaction_wrote() const override { return txn_ && txn_dirty_; }
  int GetRecord(int64_t addr, std::string* data, std::string* dseq) override;
  int InsertRecord(const std::string& data, const std::string& dseq, int64_t* addr) override;
  int UpdateRecord(int64_t addr, const std::string& data, const std::string& dseq) override;
  int DeleteRecord(int64_t addr) override;
  int CountRecords(uint32_t* count) override;
  int StepRecords(Seek how, int64_t from, int limit, Batch* out) override;
  int ScanIndex(int key, Seek how, const std::string& enc, int64_t seq, int limit, Batch* out) override;
  int InsertEntry(int key, const std::string& enc, int64_t seq, int64_t addr) override;
  int DeleteEntry(int key, const std::string& enc, int64_t seq) override;
  int MaxSeq(int key, const std::string& enc, int64_t* seq) override;
  int ReadMeta(const std::string& name, std::string* value, bool* found) override;
  int WriteMeta(const std::string& name, const std::string& value) override;
  int DeleteMeta(const std::string& prefix) override;
  bool Stamp(ChangeStamp* out) override;
  std::string Check() override;

 private:
  SqliteStorage() = default;
  sqlite3_stmt* Prepare(sqlite3_stmt** slot, const std::string& sql);
  int Exec(const char* sql);
  int StatusOf(int rc) const;
  int Step(sqlite3_stmt* s);
  // Fixed-length files take exactly record_length bytes; variable ones take at least that. With
  // record_length 100, a fixed file accepts only 100, a variable one 100 or more.
  bool LengthFits(size_t length) const {
    return length >= def_.record_length && (def_.variable || length == def_.record_length);
  }
  // Record addresses callers see are four bytes wide (see InsertRecord).
  static bool AddressFits(int64_t addr) { return addr > 0 && addr <= int64_t(0xFFFFFFFF); }

  // Statements of one key, prepared on first use; seek has one slot per Seek value, as ScanIndex
  // indexes it by int(how).
  struct KeyStatements {
    sqlite3_stmt* seek[8] = {};
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* erase = nullptr;
    sqlite3_stmt* maxseq = nullptr;
    sqlite3_stmt* exists = nullptr;
  };

  sqlite3* db_ = nullptr;
  // The caller's transaction is open; the SQLite transaction behind it begins only with its first
  // write.
  bool txn_ = false;
  bool txn_begun_ = false;  // the SQLite write transaction of the caller's transaction is open
  // An operation inside the caller's transaction failed after writing, or SQLite rolled back on
  // its own; every later write fails and EndTransaction rolls back.
  bool txn_lost_ = false;
  bool txn_dirty_ = false;  // the caller's transaction changed something
  // Raised by this connection's writes, rollbacks and transaction ends; Stamp reports it beside
  // the shared header.
  uint64_t local_changes_ = 0;
  std::function<bool()> give_up_;
  std::chrono::steady_clock::time_point wait_started_;
  int checkpoint_at_ = 0;  // log size (pages) at which this connection checkpoints next
  friend int WaitForWriter(void* arg, int attempt);
  friend int CheckpointWhenGrown(void* arg, sqlite3* db, const char* name, int pages);
  // The current operation has written something; RollbackWrite uses it to tell a harmless failure
  // from one that dooms the caller's transaction.
  bool op_wrote_ = false;
  // The mapped start of the WAL index shared memory, or null when it cannot be mapped; Stamp maps
  // it on its first call only.
  const volatile uint8_t* shm_ = nullptr;
  bool shm_tried_ = false;
  // Sized to the file's keys in Open, so every key number of the file has its statement slots.
  std::vector<KeyStatements> keys_;
  sqlite3_stmt* rec_get_ = nullptr;
  sqlite3_stmt* rec_insert_ = nullptr;
  sqlite3_stmt* rec_update_ = nullptr;
  sqlite3_stmt* rec_delete_ = nullptr;
  // One statement per StepRecords direction, indexed as StepRecords maps its Seek.
  sqlite3_stmt* rec_step_[4] = {};
  sqlite3_stmt* rec_count_ = nullptr;
  sqlite3_stmt* meta_get_ = nullptr;
  sqlite3_stmt* meta_put_ = nullptr;
  sqlite3_stmt* meta_delete_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
};

// VELBTR_SYNC turns on a sync per commit only for the value "full"; any other value turns it off.
// VELBTR_WRITE_WAIT is taken only as a whole decimal from 0 to 3600000 ms, else the default stays.
StorageSettings ReadSettings() {
  StorageSettings st;
  if (const char* v = std::getenv("VELBTR_SYNC")) st.sync_every_commit = std::strcmp(v, "full") == 0;
  if (const char* v = std::getenv("VELBTR_WRITE_WAIT")) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && ms >= 0 && ms <= 3600 * 1000) st.write_wait_ms = int(ms);
  }
  return st;
}

// Read from the environment once, on first use; SetStorageSettings replaces it later.
StorageSettings& Settings() {
  static StorageSettings settings = ReadSettings();
  return settings;
}

// Waits for another connection's write lock: short sleeps first, so that a
// lock held for one operation is taken over within microseconds of its
// release, growing to 2 ms; SQLITE_BUSY (status 85) after the configured time.
int WaitForWriter(void* arg, int attempt) {
  auto* self = static_cast<SqliteStorage*>(arg);
  // Returning 0 makes SQLite give up and answer SQLITE_BUSY.
  if (self->give_up_ && self->give_up_()) return 0;
  auto now = std::chrono::steady_clock::now();
  // SQLite counts attempts from 0 for each new wait, so attempt 0 marks its start.
  if (attempt == 0) self->wait_started_ = now;
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - self->wait_started_).count();
  if (waited >= Settings().write_wait_ms) return 0;
  // The sleep doubles every second attempt: attempts 0 and 1 sleep 20 µs, 2 and 3 sleep 40 µs, 12
  // and 13 sleep 1280 µs, and from 14 on it stays at 2000 µs.
  long us = attempt < 14 ? std::min(20L << (attempt / 2), 2000L) : 2000L;
  struct timespec ts = {0, us * 1000};
  nanosleep(&ts, nullptr);
  return 1;
}

// SQLite's own automatic checkpoint runs after every commit once the log
// holds 1000 pages. With several processes at work some reader nearly always
// keeps the log from being emptied, and that becomes two flushes to disk on
// every commit. This one does the same while its checkpoints empty the log;
// after one that could not, it waits until the log has grown by as much
// again (or was started afresh meanwhile).
constexpr int kCheckpointPages = 1000;

int CheckpointWhenGrown(void* arg, sqlite3* db, const char* name, int pages) {
  auto* self = static_cast<SqliteStorage*>(arg);
  // A log below the threshold was started afresh, so the raised threshold of a blocked checkpoint
  // no longer applies.
  if (pages < kCheckpointPages) self->checkpoint_at_ = kCheckpointPages;
  if (pages < self->checkpoint_at_) return SQLITE_OK;
  int log = 0, copied = 0;
  int rc = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  // A checkpoint that copied the whole log goes back to 1000 pages; one held back by a reader at
  // 1000 pages waits until 2000. The hook answers SQLITE_OK either way: the commit itself
  // succeeded.
  self->checkpoint_at_ = rc == SQLITE_OK && copied >= log ? kCheckpointPages : pages + kCheckpointPages;
  return SQLITE_OK;
}

}  // namespace

// Affects only files opened or created after the call.
void SetStorageVfs(const char* name) { g_vfs = name; }

const StorageSettings& CurrentStorageSettings() { return Settings(); }
void SetStorageSettings(const StorageSettings& settings) { Settings() = settings; }

int OpenStorage(const std::string& path, std::unique_ptr<Storage>* out, std::string* why) {
  return SqliteStorage::Open(path, out, why);
}
int CreateStorage(const std::string& path, const FileDef& def, bool fail_if_exists) {
  return SqliteStorage::Create(path, def, fail_if_exists);
}

// Ends one operation: commits on success, else rolls back and passes the operation's status on.
int FinishWrite(Storage& s, int status) {
  if (status == kStatusOk) return s.CommitWrite();
  s.RollbackWrite();
  return status;
}

// A batch of one; key and data are copied out, as they live in the batch.
int Storage::SeekIndex(int key, Seek how, const std::string& enc, int64_t seq, Entry* out) {
  Batch b;
  int status = ScanIndex(key, how, enc, seq, 1, &b);
  if (status == kStatusOk) {
    out->key = std::string(b.Key(0));
    out->seq = b[0].seq;
    out->addr = b[0].addr;
    out->data = std::string(b.Data(0));
  }
  return status;
}

// The low byte is the primary result code, so an extended code maps like its primary one. For
// example, any constraint failure is a duplicate key.
int SqliteStorage::StatusOf(int rc) const {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return kStatusOk;
    case SQLITE_CONSTRAINT: return kStatusDuplicateKey;
    case SQLITE_FULL: return kStatusDiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kStatusFileLocked;
    case SQLITE_READONLY: return kStatusAccessDenied;
    default: return kStatusIoError;
  }
}

// Prepares once and caches in `slot`; a failed prepare leaves the slot null, so the next call
// tries again, and sqlite3_errcode tells why.
sqlite3_stmt* SqliteStorage::Prepare(sqlite3_stmt** slot, const std::string& sql) {
  if (!*slot) sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr);
  return *slot;
}

int SqliteStorage::Exec(const char* sql) { return StatusOf(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

SqliteStorage::~SqliteStorage() {
  for (KeyStatements& k : keys_) {
    for (sqlite3_stmt* s : k.seek) sqlite3_finalize(s);
    sqlite3_finalize(k.insert);
    sqlite3_finalize(k.erase);
    sqlite3_finalize(k.maxseq);
    sqlite3_finalize(k.exists);
  }
  for (sqlite3_stmt* s : rec_step_) sqlite3_finalize(s);
  for (sqlite3_stmt* s : {rec_get_, rec_insert_, rec_update_, rec_delete_, rec_count_, meta_get_, meta_put_,
                          meta_delete_, begin_, commit_, rollback_})
    sqlite3_finalize(s);
  // A SQLite transaction still open (a caller's transaction never ended) is rolled back before the
  // connection closes.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

// Journal and sync settings, chosen for a record manager that commits every
// operation on its own:
//   journal_mode=WAL (set once at creation, kept in the file): readers and
//     the writer do not block each other, and a commit appends to the log
//     instead of rewriting pages.
//   synchronous=NORMAL (default): a commit is not flushed to the disk; the
//     log is flushed at checkpoints. A crash of the program never loses a
//     committed operation; a crash of the machine may lose the last ones,
//     but the file always comes back consistent (each operation whole or
//     absent). synchronous=FULL (VELBTR_SYNC=full) flushes every commit.
//   A busy handler lets a write wait for another process's write.
int SqliteStorage::Open(const std::string& path, std::unique_ptr<Storage>* out, std::string* why) {
  struct stat st;
  // Anything but an existing regular file counts as not found.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kStatusFileNotFound;
  // Checked before opening, so a file that is not a SQLite database is reported as foreign, not as
  // a read error.
  if (!HasDatabaseHeader(path)) return kStatusNotRecordManagerFile;
  std::unique_ptr<SqliteStorage> s(new SqliteStorage);
  s->path_ = path;
  // A file the process cannot write is opened read-only; BeginWrite then refuses every write.
  s->writable_ = ::access(path.c_str(), W_OK) == 0;
  int flags = (s->writable_ ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &s->db_, flags, g_vfs) != SQLITE_OK) return kStatusIoError;
  // Primary result codes only, as StatusOf expects.
  sqlite3_extended_result_codes(s->db_, 0);
  // Lets a write wait for another connection's write lock (WaitForWriter) instead of failing at
  // once.
  sqlite3_busy_handler(s->db_, WaitForWriter, s.get());
  s->checkpoint_at_ = kCheckpointPages;
  // Setting a WAL hook replaces SQLite's automatic checkpoint with CheckpointWhenGrown.
  sqlite3_wal_hook(s->db_, CheckpointWhenGrown, s.get());
  s->Exec(Settings().sync_every_commit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  s->Exec("PRAGMA cache_size=-8192; PRAGMA temp_store=MEMORY");
  std::string format, spec;
  bool found = false;
  // Preparing against a database without the meta table fails with SQLITE_ERROR: a SQLite database
  // that is not one of ours.
  if (!s->Prepare(&s->meta_get_, "SELECT value FROM meta WHERE name=?1")) {
    int rc = sqlite3_errcode(s->db_);
    return rc == SQLITE_ERROR || rc == SQLITE_NOTADB ? kStatusNotRecordManagerFile : s->StatusOf(rc);
  }
  auto failed = [&](int status, const std::string& what) {
    if (why) *why = what;
    return status;
  };
  if (int st2 = s->ReadMeta("format", &format, &found)) return failed(st2, sqlite3_errmsg(s->db_));
  // A missing or different format tag means a foreign database, not damage.
  if (!found || format != kFormatTag) return kStatusNotRecordManagerFile;
  if (int st2 = s->ReadMeta("spec", &spec, &found)) return failed(st2, sqlite3_errmsg(s->db_));
  // The format tag makes it one of ours: a specification that is missing or
  // does not parse is damage, not a foreign file.
  if (!found) return failed(kStatusIoError, "the file specification is missing");
  if (int st2 = ParseCreationBlock(reinterpret_cast<const uint8_t*>(spec.data()), uint32_t(spec.size()), &s->def_))
    return failed(kStatusIoError, "the stored file specification is damaged (it answers status " +
                                      std::to_string(st2) + ")");
  // The key count comes from the parsed specification, so the statement slots follow the file's
  // keys.
  s->keys_.resize(s->def_.keys.size());
  *out = std::move(s);
  return kStatusOk;
}

// Builds the whole file under path + ".velnew" and renames it over `path` only when complete, so a
// failed create leaves any old file untouched and no half-built file at the path.
int SqliteStorage::Create(const std::string& path, const FileDef& def, bool fail_if_exists) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (fail_if_exists) return kStatusFileExists;
    // An existing path that is not a regular file cannot be replaced.
    if (!S_ISREG(st.st_mode)) return kStatusCreateIoError;
  }
  std::string tmp = path + ".velnew";
  // Clears what a failed earlier create may have left under the temporary name.
  RemoveWithCompanions(tmp);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, g_vfs);
  // The new file is built unjournalled and unsynced under a temporary name,
  // flushed once, and only then renamed into place.
  std::string sql =
      "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
      "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB) WITHOUT ROWID;"
      "CREATE TABLE rec(addr INTEGER PRIMARY KEY, data BLOB NOT NULL, dseq BLOB);";
  for (size_t i = 0; i < def.keys.size(); ++i) {
    sql += "CREATE TABLE k" + std::to_string(i) +
           "(key BLOB NOT NULL, seq INTEGER NOT NULL, addr INTEGER NOT NULL, PRIMARY KEY(key, seq)) WITHOUT ROWID;";
  }
  // The schema and the meta rows go in one transaction; each step runs only if all before it
  // succeeded.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* put = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "INSERT INTO meta VALUES(?1, ?2)", -1, &put, nullptr);
  for (auto [name, value] : {std::pair<const char*, std::string>{"format", kFormatTag}, {"spec", def.block}}) {
    if (rc != SQLITE_OK) break;
    sqlite3_bind_text(put, 1, name, -1, SQLITE_STATIC);
    BindBlob(put, 2, value);
    rc = sqlite3_step(put);
    rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    sqlite3_reset(put);
  }
  sqlite3_finalize(put);
  // After the commit the file switches to WAL mode, which is stored in the file, so every later
  // open uses WAL.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT; PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  int close_rc = sqlite3_close(db);
  if (rc == SQLITE_OK) rc = close_rc;
  struct stat wal;
  // Closing the only connection should leave the log empty; a log with content means the new file
  // is not complete on its own.
  if (rc == SQLITE_OK && ::stat((tmp + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) rc = SQLITE_IOERR;
  if (rc != SQLITE_OK) {
    RemoveWithCompanions(tmp);
    return (rc & 0xFF) == SQLITE_FULL ? kStatusDiskFull : kStatusCreateIoError;
  }
  ::unlink((tmp + "-wal").c_str());
  ::unlink((tmp + "-shm").c_str());
  // One fsync of the finished file before the rename, as it was built with synchronous=OFF.
  int fd = ::open(tmp.c_str(), O_RDWR);
  bool flushed = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!flushed) {
    RemoveWithCompanions(tmp);
    return kStatusCreateIoError;
  }
  // Logs of a file being replaced must not be replayed into the new one.
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  // rename replaces an existing file at `path` in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    RemoveWithCompanions(tmp);
    return kStatusCreateIoError;
  }
  return kStatusOk;
}

// Starts the write of one operation: outside the caller's transaction a SQLite write transaction
// of its own; inside, the transaction's one SQLite transaction, begun with the first write.
int SqliteStorage::BeginWrite() {
  if (!writable_) return kStatusAccessDenied;
  // Every write attempt changes the local count, successful or not.
  ++local_changes_;
  op_wrote_ = false;
  // Once the caller's transaction is lost, its writes fail until it ends.
  if (txn_ && txn_lost_) return kStatusIoError;
  // The SQLite transaction of the caller's transaction is already open; the operation writes into
  // it.
  if (txn_ && txn_begun_) return kStatusOk;
  // IMMEDIATE takes the write lock now, waiting in the busy handler; a
  // deferred transaction could only fail at its first write.
  sqlite3_stmt* s = Prepare(&begin_, "BEGIN IMMEDIATE");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  int status = StatusOf(sqlite3_step(s));
  // Only the first write inside the caller's transaction marks it begun; later ones take the path
  // above.
  if (status == kStatusOk && txn_) txn_begun_ = true;
  return status;
}

int SqliteStorage::CommitWrite() {
  // Inside the caller's transaction the operation's writes stay uncommitted until EndTransaction.
  if (txn_) return kStatusOk;
  sqlite3_stmt* s = Prepare(&commit_, "COMMIT");
  int status = s ? StatusOf(sqlite3_step(s)) : StatusOf(sqlite3_errcode(db_));
  if (s) sqlite3_reset(s);
  // A failed commit leaves a SQLite transaction open; it is rolled back so the connection is
  // usable again.
  if (status != kStatusOk) RollbackWrite();
  return status;
}

void SqliteStorage::RollbackWrite() {
  ++local_changes_;
  if (txn_) {
    // A write that failed halfway, or an error that made SQLite roll back
    // on its own, dooms the caller's transaction.
    if (op_wrote_ || (txn_begun_ && sqlite3_get_autocommit(db_))) txn_lost_ = true;
    return;
  }
  // Nothing to roll back when SQLite is already in autocommit (no BEGIN succeeded, or SQLite
  // rolled back itself).
  if (sqlite3_get_autocommit(db_)) return;
  if (sqlite3_stmt* s = Prepare(&rollback_, "ROLLBACK")) {
    sqlite3_step(s);
    sqlite3_reset(s);
  }
}

// A nested call keeps the open transaction and its flags; nothing is sent to SQLite until the
// first write.
int SqliteStorage::BeginTransaction() {
  if (!txn_) {
    txn_ = true;
    txn_begun_ = false;
    txn_lost_ = false;
    txn_dirty_ = false;
  }
  return kStatusOk;
}

int SqliteStorage::EndTransaction() {
  if (!txn_) return kStatusOk;
  ++local_changes_;
  bool begun = txn_begun_;
  txn_ = txn_begun_ = false;
  // No write ever began the SQLite transaction, so there is nothing to commit.
  if (!begun) return kStatusOk;
  // A lost transaction is rolled back whole and reported as an I/O error.
  if (txn_lost_) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return kStatusIoError;
  }
  int status = Exec("COMMIT");
  // A commit that fails, busy for example, would otherwise leave the transaction open.
  if (status != kStatusOk && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return status;
}

int SqliteStorage::AbortTransaction() {
  if (!txn_) return kStatusOk;
  ++local_changes_;
  txn_ = txn_begun_ = false;
  // Only a SQLite transaction that is still open is rolled back; one SQLite already ended needs
  // nothing.
  if (!sqlite3_get_autocommit(db_)) return Exec("ROLLBACK");
  return kStatusOk;
}

int SqliteStorage::GetRecord(int64_t addr, std::string* data, std::string* dseq) {
  sqlite3_stmt* s = Prepare(&rec_get_, "SELECT data, dseq FROM rec WHERE addr=?1");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  sqlite3_bind_int64(s, 1, addr);
  int rc = sqlite3_step(s);
  // No row at the address: a bad record address, not end of file.
  if (rc == SQLITE_DONE) return kStatusBadRecordAddress;
  if (rc != SQLITE_ROW) return StatusOf(rc);
  // A stored record whose length the file cannot have is reported as an I/O error.
  if (!LengthFits(size_t(sqlite3_column_bytes(s, 0)))) return kStatusIoError;
  *data = ColumnBlob(s, 0);
  if (dseq) *dseq = ColumnBlob(s, 1);
  return kStatusOk;
}

// A rowid beyond four bytes is answered as a full disk; the row is already in the open write, and
// FinishWrite's rollback on that status removes it.
int SqliteStorage::InsertRecord(const std::string& data, const std::string& dseq, int64_t* addr) {
  op_wrote_ = txn_dirty_ = true;
  sqlite3_stmt* s = Prepare(&rec_insert_, "INSERT INTO rec(data, dseq) VALUES(?1, ?2)");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  BindBlob(s, 1, data);
  BindBlob(s, 2, dseq);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_DONE) return StatusOf(rc);
  *addr = sqlite3_last_insert_rowid(db_);
  // Record addresses are four bytes wide.
  if (*addr <= 0 || *addr > int64_t(0xFFFFFFFF)) return kStatusDiskFull;
  return kStatusOk;
}

// An address with no row updates nothing and still answers success.
int SqliteStorage::UpdateRecord(int64_t addr, const std::string& data, const std::string& dseq) {
  op_wrote_ = txn_dirty_ = true;
  sqlite3_stmt* s = Prepare(&rec_update_, "UPDATE rec SET data=?2, dseq=?3 WHERE addr=?1");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  sqlite3_bind_int64(s, 1, addr);
  BindBlob(s, 2, data);
  BindBlob(s, 3, dseq);
  return StatusOf(sqlite3_step(s));
}

// An address with no row deletes nothing and still answers success.
int SqliteStorage::DeleteRecord(int64_t addr) {
  op_wrote_ = txn_dirty_ = true;
  sqlite3_stmt* s = Prepare(&rec_delete_, "DELETE FROM rec WHERE addr=?1");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  sqlite3_bind_int64(s, 1, addr);
  return StatusOf(sqlite3_step(s));
}

int SqliteStorage::StepRecords(Seek how, int64_t from, int limit, Batch* out) {
  static const char* const kSql[4] = {
      "SELECT addr, data FROM rec ORDER BY addr LIMIT ?2",
      "SELECT addr, data FROM rec ORDER BY addr DESC LIMIT ?2",
      "SELECT addr, data FROM rec WHERE addr>?1 ORDER BY addr LIMIT ?2",
      "SELECT addr, data FROM rec WHERE addr<?1 ORDER BY addr DESC LIMIT ?2",
  };
  // Any Seek other than first, last or next is taken as previous.
  int i = how == Seek::kFirst ? 0 : how == Seek::kLast ? 1 : how == Seek::kNext ? 2 : 3;
  sqlite3_stmt* s = Prepare(&rec_step_[i], kSql[i]);
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  sqlite3_bind_int64(s, 1, from);
  sqlite3_bind_int(s, 2, limit);
  out->Clear();
  int rc;
  // A damaged file may answer rows out of order or of impossible length:
  // refused, so that a walk can neither repeat itself nor hand out garbage.
  // The rows before a bad one are still answered; the walk meets the bad
  // one on its next step, whatever the batch size.
  bool ascending = how == Seek::kFirst || how == Seek::kNext;
  bool bounded = how == Seek::kNext || how == Seek::kPrevious;
  // For next and previous the bound `from` acts as the previous address; first and last bind it
  // too, but their statements do not use it.
  int64_t last = from;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    int64_t addr = sqlite3_column_int64(s, 0);
    size_t length = size_t(sqlite3_column_bytes(s, 1));
    // The first row of first or last is taken as it comes; every later row must move strictly on.
    // With kNext from 10 and rows 11, 12, 12, the batch answers 11 and 12, and the next step, from
    // 12, meets the repeat at once and answers an I/O error.
    bool ordered = (!bounded && out->empty()) || (ascending ? addr > last : addr < last);
    if (!ordered || !AddressFits(addr) || !LengthFits(length)) return out->empty() ? kStatusIoError : kStatusOk;
    last = addr;
    out->Add(0, addr, nullptr, 0, sqlite3_column_blob(s, 1), length);
    if (out->full()) break;
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return StatusOf(rc);
  return out->empty() ? kStatusEndOfFile : kStatusOk;
}

int SqliteStorage::CountRecords(uint32_t* count) {
  sqlite3_stmt* s = Prepare(&rec_count_, "SELECT count(*) FROM rec");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return StatusOf(rc);
  *count = uint32_t(sqlite3_column_int64(s, 0));
  return kStatusOk;
}

// One statement per key and Seek, each joining the key's entries to their records, so each row
// carries the key, seq, address and record data.
int SqliteStorage::ScanIndex(int key, Seek how, const std::string& enc, int64_t seq, int limit, Batch* out) {
  static const char* const kWhere[8] = {
      " ORDER BY key, seq",
      " ORDER BY key DESC, seq DESC",
      " WHERE key=?1 ORDER BY seq",
      " WHERE key>=?1 ORDER BY key, seq",
      " WHERE key>?1 ORDER BY key, seq",
      " WHERE key<?1 ORDER BY key DESC, seq DESC",
      " WHERE (key, seq)>(?1, ?2) ORDER BY key, seq",
      " WHERE (key, seq)<(?1, ?2) ORDER BY key DESC, seq DESC",
  };
  // kWhere is indexed by the Seek value, so its rows must stay in the order of Seek's enumerators;
  // rows from 2 on bind the key, rows 6 and 7 also the sequence.
  int i = int(how);
  // CROSS JOIN makes SQLite keep the key table as the outer loop, so rows come in index order and
  // each record is found by its address.
  std::string sql = "SELECT key, seq, k.addr, data FROM k" + std::to_string(key) +
                    " AS k CROSS JOIN rec ON rec.addr=k.addr" + kWhere[i] + " LIMIT ?3";
  sqlite3_stmt* s = Prepare(&keys_[size_t(key)].seek[i], sql);
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  if (i >= 2) BindBlob(s, 1, enc);
  if (i >= 6) sqlite3_bind_int64(s, 2, seq);
  sqlite3_bind_int(s, 3, limit);
  out->Clear();
  int rc;
  // Rows must come in the order asked for and inside its bound, and every
  // record must have a length the file allows (see StepRecords).
  bool ascending = how != Seek::kLast && how != Seek::kLess && how != Seek::kPrevious;
  // The caller's key and seq are the bound the first row must pass.
  std::string_view prev_key = enc;
  int64_t prev_seq = seq;
  // First and last have no bound: their first row is taken as it comes.
  bool have_prev = how != Seek::kFirst && how != Seek::kLast;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    const char* k = static_cast<const char*>(sqlite3_column_blob(s, 0));
    std::string_view kv(k ? k : "", size_t(sqlite3_column_bytes(s, 0)));
    int64_t row_seq = sqlite3_column_int64(s, 1);
    size_t length = size_t(sqlite3_column_bytes(s, 3));
    if (have_prev) {
      int c = kv.compare(prev_key);
      bool ok;
      // An equal search must stay on the key; after the first row the sequences must rise
      // strictly.
      if (how == Seek::kEqual) ok = c == 0 && (out->empty() || row_seq > prev_seq);
      else if (how == Seek::kGreaterOrEqual && out->empty()) ok = c >= 0;
      else if ((how == Seek::kGreater || how == Seek::kLess) && out->empty()) ok = ascending ? c > 0 : c < 0;
      else ok = ascending ? (c > 0 || (c == 0 && row_seq > prev_seq)) : (c < 0 || (c == 0 && row_seq < prev_seq));
      if (!ok) return out->empty() ? kStatusIoError : kStatusOk;
    }
    int64_t addr = sqlite3_column_int64(s, 2);
    if (!AddressFits(addr) || !LengthFits(length)) return out->empty() ? kStatusIoError : kStatusOk;
    out->Add(row_seq, addr, kv.data(), kv.size(), sqlite3_column_blob(s, 3), length);
    // Points into the batch's own copy, as the statement's memory for this row is gone after the
    // next step.
    prev_key = out->Key(out->size() - 1);
    prev_seq = row_seq;
    have_prev = true;
    if (out->full()) break;
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return StatusOf(rc);
  return out->empty() ? kStatusEndOfFile : kStatusOk;
}

// A (key, seq) pair already in the key table breaks its primary key and answers a duplicate-key
// status.
int SqliteStorage::InsertEntry(int key, const std::string& enc, int64_t seq, int64_t addr) {
  op_wrote_ = txn_dirty_ = true;
  std::string sql = "INSERT INTO k" + std::to_string(key) + "(key, seq, addr) VALUES(?1, ?2, ?3)";
  sqlite3_stmt* s = Prepare(&keys_[size_t(key)].insert, sql);
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  BindBlob(s, 1, enc);
  sqlite3_bind_int64(s, 2, seq);
  sqlite3_bind_int64(s, 3, addr);
  return StatusOf(sqlite3_step(s));
}

// An absent pair deletes nothing and answers success.
int SqliteStorage::DeleteEntry(int key, const std::string& enc, int64_t seq) {
  op_wrote_ = txn_dirty_ = true;
  std::string sql = "DELETE FROM k" + std::to_string(key) + " WHERE key=?1 AND seq=?2";
  sqlite3_stmt* s = Prepare(&keys_[size_t(key)].erase, sql);
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  BindBlob(s, 1, enc);
  sqlite3_bind_int64(s, 2, seq);
  return StatusOf(sqlite3_step(s));
}

// Any sequence of the key counts; LIMIT 1 stops at the first.
int SqliteStorage::Exists(int key, const std::string& enc, bool* found) {
  std::string sql = "SELECT 1 FROM k" + std::to_string(key) + " WHERE key=?1 LIMIT 1";
  sqlite3_stmt* s = Prepare(&keys_[size_t(key)].exists, sql);
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  BindBlob(s, 1, enc);
  int rc = sqlite3_step(s);
  *found = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? kStatusOk : StatusOf(rc);
}

// Answers 0 when the key has no entry, else its highest sequence.
int SqliteStorage::MaxSeq(int key, const std::string& enc, int64_t* seq) {
  std::string sql = "SELECT seq FROM k" + std::to_string(key) + " WHERE key=?1 ORDER BY seq DESC LIMIT 1";
  sqlite3_stmt* s = Prepare(&keys_[size_t(key)].maxseq, sql);
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  BindBlob(s, 1, enc);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) {
    *seq = 0;
    return kStatusOk;
  }
  if (rc != SQLITE_ROW) return StatusOf(rc);
  *seq = sqlite3_column_int64(s, 0);
  return kStatusOk;
}

// A value written empty is stored as NULL (WriteMeta) and reads back as the empty string.
int SqliteStorage::ReadMeta(const std::string& name, std::string* value, bool* found) {
  sqlite3_stmt* s = Prepare(&meta_get_, "SELECT value FROM meta WHERE name=?1");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  sqlite3_bind_text(s, 1, name.data(), int(name.size()), SQLITE_STATIC);
  int rc = sqlite3_step(s);
  *found = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW) *value = ColumnBlob(s, 0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? kStatusOk : StatusOf(rc);
}

int SqliteStorage::WriteMeta(const std::string& name, const std::string& value) {
  op_wrote_ = txn_dirty_ = true;
  sqlite3_stmt* s = Prepare(&meta_put_, "INSERT OR REPLACE INTO meta(name, value) VALUES(?1, ?2)");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  sqlite3_bind_text(s, 1, name.data(), int(name.size()), SQLITE_STATIC);
  // An empty value is stored as NULL; ReadMeta turns it back into the empty string.
  if (value.empty())
    sqlite3_bind_null(s, 2);
  else
    BindBlob(s, 2, value);
  return StatusOf(sqlite3_step(s));
}

// Deletes every name that starts with `prefix`: "mark" deletes "mark1" and "marks". An empty
// prefix matches every name, as substr of length 0 is the empty string.
int SqliteStorage::DeleteMeta(const std::string& prefix) {
  op_wrote_ = txn_dirty_ = true;
  sqlite3_stmt* s = Prepare(&meta_delete_, "DELETE FROM meta WHERE substr(name, 1, length(?1))=?1");
  if (!s) return StatusOf(sqlite3_errcode(db_));
  Using u{s};
  sqlite3_bind_text(s, 1, prefix.data(), int(prefix.size()), SQLITE_STATIC);
  return StatusOf(sqlite3_step(s));
}

// In WAL mode every commit, by any process, rewrites the header of the
// shared-memory WAL index (its change counter, last frame and checksums;
// two copies, equal when no writer is between them). Comparing the header
// therefore tells whether anything was committed, without a system call.
bool SqliteStorage::Stamp(ChangeStamp* out) {
  // The probe runs once per connection, whether or not it succeeds.
  if (!shm_tried_) {
    shm_tried_ = true;
    sqlite3_file* file = nullptr;
    sqlite3_stmt* s = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      const char* mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      wal = mode && std::strcmp(mode, "wal") == 0;
    }
    sqlite3_finalize(s);
    if (wal && sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods && file->pMethods->iVersion >= 2) {
      void volatile* p = nullptr;
      // Maps region 0 of the WAL index without creating it (bExtend 0); a file not in WAL mode or
      // a VFS without shared memory leaves shm_ null.
      if (file->pMethods->xShmMap(file, 0, 32768, 0, &p) == SQLITE_OK && p)
        shm_ = static_cast<const volatile uint8_t*>(p);
    }
  }
  if (!shm_) return false;
  uint8_t second[48];
  // The fences keep the two copies from being read across other memory accesses, as another
  // process writes them.
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  std::memcpy(out->header, const_cast<const uint8_t*>(shm_), 48);
  std::memcpy(second, const_cast<const uint8_t*>(shm_) + 48, 48);
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  // Unequal copies mean a commit is rewriting the header; no stamp is answered rather than a torn
  // one.
  if (std::memcmp(out->header, second, 48) != 0) return false;
  // Adds this connection's own count, which its rollbacks and transaction ends also raise.
  out->local = local_changes_;
  return true;
}

// Answers one line per problem found, empty when none: first SQLite's own integrity check, and
// only when that passes, the records against their key entries.
std::string SqliteStorage::Check() {
  std::string problems;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &s, nullptr) != SQLITE_OK) return "cannot check";
  while (sqlite3_step(s) == SQLITE_ROW) {
    const char* line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (line && std::strcmp(line, "ok") != 0) problems += std::string(line) + "\n";
  }
  sqlite3_finalize(s);
  if (!problems.empty()) return problems;

  // The number of entries each key should hold, counted from the records.
  std::vector<int64_t> expected(def_.keys.size(), 0);
  sqlite3_prepare_v2(db_, "SELECT addr, data, dseq FROM rec", -1, &s, nullptr);
  std::string raw, enc;
  while (sqlite3_step(s) == SQLITE_ROW) {
    int64_t addr = sqlite3_column_int64(s, 0);
    std::string data = ColumnBlob(s, 1), dseq = ColumnBlob(s, 2);
    // A record of wrong length gets no entry checks and is not counted in `expected`.
    if (data.size() < def_.record_length || (!def_.variable && data.size() != def_.record_length)) {
      problems += "record " + std::to_string(addr) + " has a wrong length\n";
      continue;
    }
    for (size_t k = 0; k < def_.keys.size(); ++k) {
      const KeyDef& key = def_.keys[k];
      ExtractKey(key, reinterpret_cast<const uint8_t*>(data.data()), &raw);
      // A null key has no entry in its index, so it is neither sought nor counted.
      if (IsNullKey(key, reinterpret_cast<const uint8_t*>(raw.data()))) continue;
      EncodeKey(def_, key, reinterpret_cast<const uint8_t*>(raw.data()), &enc);
      int64_t seq = SeqOf(dseq, k);
      ++expected[k];
      Entry e;
      // Seeking the next entry after (enc, seq - 1) lands exactly on (enc, seq) when that entry
      // exists; anything else found there means the record lacks its entry.
      if (SeekIndex(int(k), Seek::kNext, enc, seq - 1, &e) != kStatusOk || e.key != enc || e.seq != seq ||
          e.addr != addr)
        problems += "record " + std::to_string(addr) + " lacks its entry in key " + std::to_string(k) + "\n";
    }
  }
  sqlite3_finalize(s);
  for (size_t k = 0; k < def_.keys.size(); ++k) {
    std::string sql = "SELECT count(*) FROM k" + std::to_string(k);
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    // A key table holding more rows than its records call for has entries pointing at no record.
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) != expected[k])
      problems += "key " + std::to_string(k) + " has entries without records\n";
    sqlite3_finalize(s);
  }
  return problems;
}

}  // namespace vel::engine
