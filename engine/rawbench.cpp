/*
 * Runs the benchmark's operations straight on SQLite for comparison with the engine. The
 * constructor recreates the database, sets it up and prepares every statement once; each method
 * then binds, steps and resets one of those statements, so none is compiled again during a run.
 * Begin and Commit bracket the caller's inserts and updates; the walks and Get only read. Impl
 * holds the connection, the statements and a scratch buffer the walks copy into.
 */
#include "engine/rawbench.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vel::engine {

struct RawBench::Impl {
  sqlite3* db = nullptr;
  // One persistent statement per operation, prepared in the constructor and finalized in the
  // destructor.
  sqlite3_stmt *begin, *commit, *insert, *walk_id, *walk_name, *walk_rowid, *get, *find, *update;
  // Scratch space the walks copy each row's data into, so a walk reads every record's bytes as a
  // copy out of the engine would.
  char buffer[8192];

  // Prepares with SQLITE_PREPARE_PERSISTENT, as the statements live for the whole bench; a failure
  // throws with SQLite's message.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    return s;
  }
  // Resets before checking the result, so the statement is reusable even when this throws; a row
  // answer counts as success.
  void Run(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  }
  // Steps until the rows run out; any ending other than a row, an error included, just stops the
  // count.
  long Walk(sqlite3_stmt* s) {
    long n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::memcpy(buffer, sqlite3_column_blob(s, 0), size_t(sqlite3_column_bytes(s, 0)));
      ++n;
    }
    sqlite3_reset(s);
    return n;
  }
};

RawBench::RawBench(const std::string& path) : impl_(new Impl) {
  // Removes the database and its WAL and shared-memory companions first, so no earlier run's log
  // is replayed into the new file.
  for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
  if (sqlite3_open_v2(path.c_str(), &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot create " + path);
  // WAL, synchronous=NORMAL and a cache of 8192 KiB (a negative cache_size counts KiB) match the
  // engine's settings; the unique index on id and the plain one on name give the two walk orders.
  sqlite3_exec(impl_->db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-8192;"
               "CREATE TABLE t(id INTEGER NOT NULL, name BLOB NOT NULL, data BLOB NOT NULL);"
               "CREATE UNIQUE INDEX t_id ON t(id); CREATE INDEX t_name ON t(name);",
               nullptr, nullptr, nullptr);
  Impl& i = *impl_;
  // IMMEDIATE takes the write lock at the start of the transaction rather than at its first write.
  i.begin = i.Prepare("BEGIN IMMEDIATE");
  i.commit = i.Prepare("COMMIT");
  i.insert = i.Prepare("INSERT INTO t(id, name, data) VALUES(?1, ?2, ?3)");
  // INDEXED BY makes SQLite walk that index, so the walk measures the index order and not a sort.
  i.walk_id = i.Prepare("SELECT data FROM t INDEXED BY t_id ORDER BY id");
  i.walk_name = i.Prepare("SELECT data FROM t INDEXED BY t_name ORDER BY name");
  i.walk_rowid = i.Prepare("SELECT data FROM t ORDER BY rowid");
  i.get = i.Prepare("SELECT data FROM t WHERE id=?1");
  i.find = i.Prepare("SELECT rowid FROM t WHERE id=?1");
  i.update = i.Prepare("UPDATE t SET data=?2 WHERE rowid=?1");
}

// Every statement is finalized before the connection is closed.
RawBench::~RawBench() {
  Impl& i = *impl_;
  for (sqlite3_stmt* s : {i.begin, i.commit, i.insert, i.walk_id, i.walk_name, i.walk_rowid, i.get, i.find, i.update})
    sqlite3_finalize(s);
  sqlite3_close(i.db);
}

void RawBench::Begin() { impl_->Run(impl_->begin); }
void RawBench::Commit() { impl_->Run(impl_->commit); }

void RawBench::Insert(int32_t id, const std::string& name, const std::string& data) {
  sqlite3_stmt* s = impl_->insert;
  sqlite3_bind_int(s, 1, id);
  // SQLITE_STATIC makes SQLite read the caller's strings in place; they stay alive until Run has
  // stepped and reset the statement.
  sqlite3_bind_blob(s, 2, name.data(), int(name.size()), SQLITE_STATIC);
  sqlite3_bind_blob(s, 3, data.data(), int(data.size()), SQLITE_STATIC);
  impl_->Run(s);
}

long RawBench::WalkId() { return impl_->Walk(impl_->walk_id); }
long RawBench::WalkName() { return impl_->Walk(impl_->walk_name); }
long RawBench::WalkRowid() { return impl_->Walk(impl_->walk_rowid); }

// Copies the blob out before the reset, which would release the row's memory.
bool RawBench::Get(int32_t id, std::string* out) {
  sqlite3_stmt* s = impl_->get;
  sqlite3_bind_int(s, 1, id);
  bool found = sqlite3_step(s) == SQLITE_ROW;
  if (found) out->assign(static_cast<const char*>(sqlite3_column_blob(s, 0)), size_t(sqlite3_column_bytes(s, 0)));
  sqlite3_reset(s);
  return found;
}

// Two steps, as the engine takes them: find the rowid by id, then update by rowid. An id with no
// record changes nothing and reports nothing.
void RawBench::Update(int32_t id, const std::string& data) {
  Impl& i = *impl_;
  sqlite3_bind_int(i.find, 1, id);
  if (sqlite3_step(i.find) != SQLITE_ROW) {
    sqlite3_reset(i.find);
    return;
  }
  int64_t rowid = sqlite3_column_int64(i.find, 0);
  sqlite3_reset(i.find);
  sqlite3_bind_int64(i.update, 1, rowid);
  sqlite3_bind_blob(i.update, 2, data.data(), int(data.size()), SQLITE_STATIC);
  i.Run(i.update);
}

}  // namespace vel::engine
