// Files on a PostgreSQL server (schema and locks in pg_storage.h).
//
// One connection per process carries every server file, so a transaction
// over several of them is one server transaction: they commit together,
// and no journals are needed.
//
// Isolation: read committed. Every read outside a transaction sees what was
// committed before it, as the embedded storage's reads do; a write takes the
// file's writer lock first (-fid, 2), so the checks an operation makes
// before writing (duplicates, the record it read still unchanged) hold
// until its commit - serialisable isolation would add retries for nothing.
// The writer lock is a transaction lock: a writing transaction keeps it to
// its end, and a client that dies releases it with its connection.
//
// Round trips: a write's statements that answer nothing are queued and go
// with its commit in one pipeline; reads are one statement each. Walks read
// ahead in batches; other clients' commits announce themselves with a
// notification on channel "vel" (payload: the file number), which a walk
// looks for before serving the next record from its read-ahead.
#include "engine/pg_storage.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/btrieve.h"
#include "engine/remote.h"

namespace vel::engine {

namespace {

constexpr const char* kSchema =
    "SELECT pg_advisory_xact_lock(1986, 1);"
    "CREATE TABLE IF NOT EXISTS vel_file(id serial PRIMARY KEY, name text UNIQUE NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vel_meta(fid int NOT NULL, name text NOT NULL, value bytea,"
    " PRIMARY KEY(fid, name));"
    "CREATE TABLE IF NOT EXISTS vel_rec(fid int NOT NULL, addr bigint NOT NULL, data bytea NOT NULL,"
    " dseq bytea NOT NULL, PRIMARY KEY(fid, addr));"
    "CREATE TABLE IF NOT EXISTS vel_idx(fid int NOT NULL, k int NOT NULL, key bytea NOT NULL,"
    " seq bigint NOT NULL, addr bigint NOT NULL, PRIMARY KEY(fid, k, key, seq));"
    // The writer lock of a file, refused at once (85) while another client
    // holds the file whole, else waited for up to wait_ms (then 85 too).
    // Answers the file's highest record address.
    "CREATE OR REPLACE FUNCTION vel_begin_write(f int, wait_ms int) RETURNS bigint LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF NOT pg_try_advisory_xact_lock_shared(-f, 1) THEN"
    "   RAISE EXCEPTION 'file locked' USING ERRCODE = '55P03';"
    "  END IF;"
    "  IF NOT pg_try_advisory_xact_lock(-f, 2) THEN"
    "   PERFORM set_config('lock_timeout', wait_ms::text, true);"
    "   PERFORM pg_advisory_xact_lock(-f, 2);"
    "   PERFORM set_config('lock_timeout', '0', true);"
    "  END IF;"
    "  RETURN coalesce((SELECT max(addr) FROM vel_rec WHERE fid = f), 0);"
    " END $$;";

// A statement parameter: text, or bytes sent as binary.
struct Param {
  std::string value;
  bool binary = false;
};
Param Int(int64_t v) { return {std::to_string(v), false}; }
Param Bytes(std::string v) { return {std::move(v), true}; }

int64_t BigEndian(const char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(p[i]);
  if (n == 4) return int32_t(uint32_t(v));
  return int64_t(v);
}

// One result, freed on scope exit. Results come in binary form: integers
// as big-endian bytes (every integer column is cast to bigint).
struct Result {
  PGresult* r = nullptr;
  int status = kStatusOk;
  Result() = default;
  Result(const Result&) = delete;
  Result(Result&& o) noexcept : r(o.r), status(o.status) { o.r = nullptr; }
  ~Result() {
    if (r) PQclear(r);
  }
  int rows() const { return r ? PQntuples(r) : 0; }
  int64_t Int(int row, int col) const { return BigEndian(PQgetvalue(r, row, col), PQgetlength(r, row, col)); }
  std::string_view Bytes(int row, int col) const {
    return {PQgetvalue(r, row, col), size_t(PQgetlength(r, row, col))};
  }
  bool Null(int row, int col) const { return PQgetisnull(r, row, col); }
};

// A prepared statement of the storage: name and text.
struct Statement {
  const char* name;
  const char* sql;
};

constexpr Statement kFileId = {"file_id", "SELECT id::bigint FROM vel_file WHERE name=$1"};
constexpr Statement kMetaGet = {"meta_get", "SELECT value FROM vel_meta WHERE fid=$1 AND name=$2"};
constexpr Statement kMetaPut = {"meta_put",
                                "INSERT INTO vel_meta VALUES($1, $2, $3) ON CONFLICT(fid, name) DO UPDATE SET"
                                " value=excluded.value"};
constexpr Statement kMetaDelete = {"meta_del", "DELETE FROM vel_meta WHERE fid=$1 AND left(name, length($2))=$2"};
constexpr Statement kRecGet = {"rec_get", "SELECT data, dseq FROM vel_rec WHERE fid=$1 AND addr=$2"};
constexpr Statement kRecInsert = {"rec_ins", "INSERT INTO vel_rec VALUES($1, $2, $3, $4)"};
constexpr Statement kRecUpdate = {"rec_upd", "UPDATE vel_rec SET data=$3, dseq=$4 WHERE fid=$1 AND addr=$2"};
constexpr Statement kRecDelete = {"rec_del", "DELETE FROM vel_rec WHERE fid=$1 AND addr=$2"};
constexpr Statement kRecCount = {"rec_count", "SELECT count(*)::bigint FROM vel_rec WHERE fid=$1"};
constexpr Statement kIdxInsert = {"idx_ins", "INSERT INTO vel_idx VALUES($1, $2, $3, $4, $5)"};
constexpr Statement kIdxDelete = {"idx_del", "DELETE FROM vel_idx WHERE fid=$1 AND k=$2 AND key=$3 AND seq=$4"};
constexpr Statement kIdxExists = {"idx_exists", "SELECT 1::bigint FROM vel_idx WHERE fid=$1 AND k=$2 AND key=$3 LIMIT 1"};
constexpr Statement kIdxMaxSeq = {"idx_maxseq",
                                  "SELECT seq FROM vel_idx WHERE fid=$1 AND k=$2 AND key=$3 ORDER BY seq DESC LIMIT 1"};
constexpr Statement kNotify = {"notify", "SELECT pg_notify('vel', $1)"};

#define VEL_SCAN(name, where) \
  {name, "SELECT i.key, i.seq, i.addr, r.data FROM vel_idx i JOIN vel_rec r ON r.fid=i.fid AND r.addr=i.addr" \
         " WHERE i.fid=$1 AND i.k=$2" where " LIMIT $5"}
// By Seek: first, last, equal, >=, >, <, next, previous ($3 key, $4 seq).
constexpr Statement kScan[8] = {
    VEL_SCAN("scan0", " AND $3::bytea IS NOT NULL AND $4::bigint IS NOT NULL ORDER BY i.key, i.seq"),
    VEL_SCAN("scan1", " AND $3::bytea IS NOT NULL AND $4::bigint IS NOT NULL ORDER BY i.key DESC, i.seq DESC"),
    VEL_SCAN("scan2", " AND i.key=$3 AND $4::bigint IS NOT NULL ORDER BY i.seq"),
    VEL_SCAN("scan3", " AND i.key>=$3 AND $4::bigint IS NOT NULL ORDER BY i.key, i.seq"),
    VEL_SCAN("scan4", " AND i.key>$3 AND $4::bigint IS NOT NULL ORDER BY i.key, i.seq"),
    VEL_SCAN("scan5", " AND i.key<$3 AND $4::bigint IS NOT NULL ORDER BY i.key DESC, i.seq DESC"),
    VEL_SCAN("scan6", " AND (i.key, i.seq)>($3, $4) ORDER BY i.key, i.seq"),
    VEL_SCAN("scan7", " AND (i.key, i.seq)<($3, $4) ORDER BY i.key DESC, i.seq DESC"),
};
#undef VEL_SCAN
constexpr Statement kStep[4] = {
    {"step0", "SELECT addr, data FROM vel_rec WHERE fid=$1 AND $2::bigint IS NOT NULL ORDER BY addr LIMIT $3"},
    {"step1", "SELECT addr, data FROM vel_rec WHERE fid=$1 AND $2::bigint IS NOT NULL ORDER BY addr DESC LIMIT $3"},
    {"step2", "SELECT addr, data FROM vel_rec WHERE fid=$1 AND addr>$2 ORDER BY addr LIMIT $3"},
    {"step3", "SELECT addr, data FROM vel_rec WHERE fid=$1 AND addr<$2 ORDER BY addr DESC LIMIT $3"},
};

// The connection of this process.
class Session {
 public:
  std::mutex mu;  // guards configuration against other threads (the engine's own lock covers the rest)

  void Configure(const std::string& conninfo) {
    Drop();
    conninfo_ = conninfo;
    configured_ = true;
  }
  void Unconfigure() {
    Drop();
    configured_ = false;
  }
  bool configured() const { return configured_; }
  const std::string& conninfo() const { return conninfo_; }
  ~Session() { Drop(); }
  uint64_t epoch() const { return epoch_; }
  bool in_transaction() const { return txn_files_ > 0 && txn_epoch_ == epoch_; }

  // The live connection, connecting when there is none.
  PGconn* Conn() {
    if (!configured_) return nullptr;
    if (conn_ && PQstatus(conn_) != CONNECTION_OK) Drop();
    if (conn_) return conn_;
    PGconn* c = PQconnectdb(conninfo_.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      PQfinish(c);
      return nullptr;
    }
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    conn_ = c;
    ++epoch_;
    prepared_.clear();
    txn_failed_ = false;  // a transaction of the old connection stays counted, and lost (txn_epoch_)
    Result r = Simple(std::string("BEGIN;") + kSchema + "COMMIT; LISTEN vel;");
    if (r.status) {
      Drop();
      return nullptr;
    }
    return conn_;
  }

  // After a failure: a connection that broke is dropped (the next call
  // reconnects) and answers kStatusServerLost.
  int Failed(PGresult* r) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      Drop();
      return kStatusServerLost;
    }
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string s = state ? state : "";
    if (s == "40P01") return kStatusDeadlock;
    if (s == "55P03") return kStatusFileLocked;
    if (s == "23505") return kStatusDuplicateKey;
    // No SQLSTATE: the failure is libpq's own (the server went away).
    if (s.empty() || s.rfind("08", 0) == 0 || s.rfind("57P", 0) == 0) {
      Drop();
      return kStatusServerLost;
    }
    if (in_transaction()) txn_failed_ = true;
    return kStatusIoError;
  }

  // A command string without parameters (several statements allowed).
  Result Simple(const std::string& sql) {
    Result out;
    if (!conn_ && !Conn()) {
      out.status = kStatusServerLost;
      return out;
    }
    out.r = PQexec(conn_, sql.c_str());
    ExecStatusType t = out.r ? PQresultStatus(out.r) : PGRES_FATAL_ERROR;
    if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) out.status = Failed(out.r);
    return out;
  }

  // One prepared statement, answered in binary.
  Result Run(const Statement& st, const std::vector<Param>& params) {
    Result out;
    if (!Conn()) {
      out.status = kStatusServerLost;
      return out;
    }
    if ((out.status = Prepare(st))) return out;
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    Fill(params, &values, &lengths, &formats);
    out.r = PQexecPrepared(conn_, st.name, int(params.size()), values.data(), lengths.data(), formats.data(), 1);
    ExecStatusType t = out.r ? PQresultStatus(out.r) : PGRES_FATAL_ERROR;
    if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) out.status = Failed(out.r);
    return out;
  }

  // Several statements in one pipeline (one round trip); the first failure
  // stops the rest and is answered.
  int Pipeline(const std::vector<std::pair<const Statement*, std::vector<Param>>>& batch) {
    if (batch.empty()) return kStatusOk;
    if (!Conn()) return kStatusServerLost;
    for (const auto& [st, params] : batch)
      if (int status = Prepare(*st)) return status;
    if (!PQenterPipelineMode(conn_)) return Failed(nullptr);
    for (const auto& [st, params] : batch) {
      std::vector<const char*> values;
      std::vector<int> lengths, formats;
      Fill(params, &values, &lengths, &formats);
      if (!PQsendQueryPrepared(conn_, st->name, int(params.size()), values.data(), lengths.data(),
                               formats.data(), 1)) {
        PQexitPipelineMode(conn_);
        return Failed(nullptr);
      }
    }
    if (!PQpipelineSync(conn_)) return Failed(nullptr);
    int status = kStatusOk;
    bool synced = false;
    while (!synced) {
      PGresult* r = PQgetResult(conn_);
      if (!r) {
        if (PQstatus(conn_) != CONNECTION_OK) break;
        continue;  // end of one statement's results
      }
      ExecStatusType t = PQresultStatus(r);
      if (t == PGRES_PIPELINE_SYNC) synced = true;
      else if (t == PGRES_FATAL_ERROR && status == kStatusOk) status = Failed(r);
      PQclear(r);
    }
    if (!synced) {
      Drop();
      return kStatusServerLost;
    }
    PQexitPipelineMode(conn_);
    return status;
  }

  // Reads what the server sent unasked: notifications of other clients'
  // commits, counted per file.
  void Poll() {
    if (!conn_) return;
    if (!PQconsumeInput(conn_)) return;
    int self = PQbackendPID(conn_);
    while (PGnotify* n = PQnotifies(conn_)) {
      if (n->be_pid != self) ++changes_[std::atoi(n->extra)];
      PQfreemem(n);
    }
  }
  uint64_t Changes(int fid) { return changes_[fid]; }

  // Transactions of the files: the server transaction begins with the
  // first file and ends with the last.
  int JoinTransaction() {
    if (txn_files_ == 0) {
      Result r = Simple("BEGIN");
      if (r.status) return r.status;
      txn_failed_ = false;
      txn_epoch_ = epoch_;
    }
    ++txn_files_;
    return kStatusOk;
  }
  int LeaveTransaction(bool commit) {
    if (txn_files_ == 0) return kStatusOk;
    if (--txn_files_ > 0) return kStatusOk;
    if (txn_epoch_ != epoch_ || !conn_) return kStatusServerLost;  // the connection went, and the transaction with it
    if (!commit || txn_failed_) {
      Result r = Simple("ROLLBACK");
      return commit ? kStatusIoError : r.status == kStatusServerLost ? r.status : kStatusOk;
    }
    Result r = Simple("COMMIT");
    if (r.status) return r.status;
    // A transaction the server had given up commits as a rollback.
    return std::strcmp(PQcmdStatus(r.r), "COMMIT") == 0 ? kStatusOk : kStatusIoError;
  }
  bool transaction_lost() const { return txn_files_ > 0 && txn_epoch_ != epoch_; }

  // A lock call: inside a server transaction it runs under a savepoint, so
  // that a refusal (deadlock) leaves the transaction usable.
  int Lock(const std::string& sql, bool* granted) {
    bool guarded = in_transaction() && conn_;
    Result r = Simple(guarded ? "SAVEPOINT vel_lock; " + sql : sql);
    if (r.status) {
      if (guarded && conn_) {
        txn_failed_ = false;
        Simple("ROLLBACK TO SAVEPOINT vel_lock; RELEASE SAVEPOINT vel_lock");
      }
      return r.status;
    }
    if (guarded) Simple("RELEASE SAVEPOINT vel_lock");
    *granted = r.rows() == 0 || std::strcmp(PQgetvalue(r.r, 0, 0), "f") != 0;
    return kStatusOk;
  }

  // Undoes one write: its savepoint inside a transaction (which stays
  // usable), else its own server transaction.
  void Undo(bool in_transaction) {
    if (!conn_) return;
    if (!in_transaction) {
      Simple("ROLLBACK");
      return;
    }
    Simple("ROLLBACK TO SAVEPOINT vel_op; RELEASE SAVEPOINT vel_op");
    txn_failed_ = false;
  }

  // A forked child must not speak on its parent's connection: it lets go of
  // the socket without a word and connects anew when it needs to.
  void ForgetAfterFork() {
    if (!conn_) return;
    int fd = PQsocket(conn_);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && null >= 0) ::dup2(null, fd);
    if (null >= 0) ::close(null);
    PQfinish(conn_);
    conn_ = nullptr;
    txn_files_ = 0;
  }

  void Drop() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
  }

 private:
  // 0, or the status of the failure.
  int Prepare(const Statement& st) {
    if (prepared_.count(st.name)) return kStatusOk;
    PGresult* r = PQprepare(conn_, st.name, st.sql, 0, nullptr);
    int status = r && PQresultStatus(r) == PGRES_COMMAND_OK ? kStatusOk : Failed(r);
    if (r) PQclear(r);
    if (status == kStatusOk) prepared_.insert(st.name);
    return status;
  }
  static void Fill(const std::vector<Param>& params, std::vector<const char*>* values, std::vector<int>* lengths,
                   std::vector<int>* formats) {
    for (const Param& p : params) {
      values->push_back(p.value.data());
      lengths->push_back(int(p.value.size()));
      formats->push_back(p.binary ? 1 : 0);
    }
  }

  std::string conninfo_;
  bool configured_ = false;
  PGconn* conn_ = nullptr;
  uint64_t epoch_ = 0;
  std::unordered_set<std::string> prepared_;
  int txn_files_ = 0;
  bool txn_failed_ = false;
  uint64_t txn_epoch_ = 0;
  std::unordered_map<int, uint64_t> changes_;
};

Session& TheSession() {
  static Session* s = [] {
    auto* session = new Session;
    pthread_atfork(nullptr, nullptr, [] { TheSession().ForgetAfterFork(); });
    return session;
  }();
  return *s;
}

constexpr int64_t kMaxAddress = 0xFFFFFFFFll;

class PgStorage : public Storage {
 public:
  PgStorage(int fid, const std::string& name, FileDef def) : fid_(fid) {
    path_ = "$" + name;
    def_ = std::move(def);
  }
  int fid() const { return fid_; }

  int BeginWrite() override {
    Session& s = TheSession();
    if (s.transaction_lost()) return kStatusServerLost;
    std::string call = "SELECT vel_begin_write(" + std::to_string(fid_) + ", " +
                       std::to_string(std::max(1, CurrentStorageSettings().write_wait_ms)) + ")";
    in_op_txn_ = in_txn_;
    Result r = s.Simple((in_txn_ ? "SAVEPOINT vel_op; " : "BEGIN; ") + call);
    if (r.status) {
      if (r.status != kStatusServerLost) s.Undo(in_txn_);
      return r.status;
    }
    next_addr_ = BigEndianText(PQgetvalue(r.r, 0, 0)) + 1;
    writing_ = true;
    op_wrote_ = false;
    pending_.clear();
    return kStatusOk;
  }
  void SetGiveUpWaiting(std::function<bool()>) override {}  // the server function refuses a file locked whole
  int CommitWrite() override {
    Session& s = TheSession();
    writing_ = false;
    if (op_wrote_) {
      if (in_txn_) txn_wrote_ = true;
      pending_.push_back({&kNotify, {Int(fid_)}});
    }
    int st = Flush();
    if (st == kStatusOk) {
      Result r = s.Simple(in_op_txn_ ? "RELEASE SAVEPOINT vel_op" : "COMMIT");
      st = r.status;
    }
    if (st && st != kStatusServerLost) s.Undo(in_op_txn_);
    if (op_wrote_) ++local_changes_;
    return st;
  }
  void RollbackWrite() override {
    writing_ = false;
    pending_.clear();
    TheSession().Undo(in_op_txn_);
  }

  int Exists(int key, const std::string& enc, bool* found) override {
    if (int st = Flush()) return st;
    Result r = TheSession().Run(kIdxExists, {Int(fid_), Int(key), Bytes(enc)});
    *found = r.rows() > 0;
    return r.status;
  }

  int BeginTransaction() override {
    if (int st = TheSession().JoinTransaction()) return st;
    in_txn_ = true;
    txn_wrote_ = false;
    return kStatusOk;
  }
  int EndTransaction() override { return Leave(true); }
  int AbortTransaction() override { return Leave(false); }
  bool in_transaction() const override { return in_txn_; }
  bool transaction_wrote() const override { return txn_wrote_; }

  int GetRecord(int64_t addr, std::string* data, std::string* dseq) override {
    if (int st = Flush()) return st;
    Result r = TheSession().Run(kRecGet, {Int(fid_), Int(addr)});
    if (r.status) return r.status;
    if (r.rows() == 0) return kStatusBadRecordAddress;
    std::string_view d = r.Bytes(0, 0);
    if (!LengthFits(d.size())) return kStatusIoError;
    data->assign(d);
    if (dseq) dseq->assign(r.Bytes(0, 1));
    return kStatusOk;
  }
  int InsertRecord(const std::string& data, const std::string& dseq, int64_t* addr) override {
    if (next_addr_ > kMaxAddress) return kStatusDiskFull;
    *addr = next_addr_++;
    return Queue(kRecInsert, {Int(fid_), Int(*addr), Bytes(data), Bytes(dseq)});
  }
  int UpdateRecord(int64_t addr, const std::string& data, const std::string& dseq) override {
    return Queue(kRecUpdate, {Int(fid_), Int(addr), Bytes(data), Bytes(dseq)});
  }
  int DeleteRecord(int64_t addr) override { return Queue(kRecDelete, {Int(fid_), Int(addr)}); }
  int CountRecords(uint32_t* count) override {
    if (int st = Flush()) return st;
    Result r = TheSession().Run(kRecCount, {Int(fid_)});
    if (r.status) return r.status;
    *count = uint32_t(r.Int(0, 0));
    return kStatusOk;
  }

  int StepRecords(Seek how, int64_t from, int limit, Batch* out) override {
    if (int st = Flush()) return st;
    int i = how == Seek::kFirst ? 0 : how == Seek::kLast ? 1 : how == Seek::kNext ? 2 : 3;
    Result r = TheSession().Run(kStep[i], {Int(fid_), Int(from), Int(limit)});
    out->Clear();
    if (r.status) return r.status;
    for (int row = 0; row < r.rows(); ++row) {
      std::string_view d = r.Bytes(row, 1);
      if (!LengthFits(d.size())) return out->empty() ? kStatusIoError : kStatusOk;
      out->Add(0, r.Int(row, 0), nullptr, 0, d.data(), d.size());
    }
    return out->empty() ? kStatusEndOfFile : kStatusOk;
  }
  int ScanIndex(int key, Seek how, const std::string& enc, int64_t seq, int limit, Batch* out) override {
    if (int st = Flush()) return st;
    Result r = TheSession().Run(kScan[int(how)], {Int(fid_), Int(key), Bytes(enc), Int(seq), Int(limit)});
    out->Clear();
    if (r.status) return r.status;
    for (int row = 0; row < r.rows(); ++row) {
      std::string_view k = r.Bytes(row, 0), d = r.Bytes(row, 3);
      if (!LengthFits(d.size())) return out->empty() ? kStatusIoError : kStatusOk;
      out->Add(r.Int(row, 1), r.Int(row, 2), k.data(), k.size(), d.data(), d.size());
    }
    return out->empty() ? kStatusEndOfFile : kStatusOk;
  }
  int InsertEntry(int key, const std::string& enc, int64_t seq, int64_t addr) override {
    return Queue(kIdxInsert, {Int(fid_), Int(key), Bytes(enc), Int(seq), Int(addr)});
  }
  int DeleteEntry(int key, const std::string& enc, int64_t seq) override {
    return Queue(kIdxDelete, {Int(fid_), Int(key), Bytes(enc), Int(seq)});
  }
  int MaxSeq(int key, const std::string& enc, int64_t* seq) override {
    if (int st = Flush()) return st;
    Result r = TheSession().Run(kIdxMaxSeq, {Int(fid_), Int(key), Bytes(enc)});
    if (r.status) return r.status;
    *seq = r.rows() ? r.Int(0, 0) : 0;
    return kStatusOk;
  }

  int ReadMeta(const std::string& name, std::string* value, bool* found) override {
    if (int st = Flush()) return st;
    Result r = TheSession().Run(kMetaGet, {Int(fid_), {name, false}});
    if (r.status) return r.status;
    *found = r.rows() > 0;
    if (*found) value->assign(r.Null(0, 0) ? std::string_view() : r.Bytes(0, 0));
    return kStatusOk;
  }
  int WriteMeta(const std::string& name, const std::string& value) override {
    return Queue(kMetaPut, {Int(fid_), {name, false}, Bytes(value)});
  }
  int DeleteMeta(const std::string& prefix) override { return Queue(kMetaDelete, {Int(fid_), {prefix, false}}); }

  // Outside a transaction, the count of other clients' commits to this file
  // that have been announced, with this client's own. Inside one the
  // server holds announcements back until its end, so only a transaction
  // that holds the file's writer lock (nobody else can write) reads ahead.
  bool Stamp(ChangeStamp* out) override {
    Session& s = TheSession();
    if (in_txn_ && !txn_wrote_) return false;
    if (!s.Conn()) return false;
    s.Poll();
    uint64_t epoch = s.epoch(), others = s.Changes(fid_);
    std::memset(out->header, 0, sizeof out->header);
    std::memcpy(out->header, &epoch, 8);
    std::memcpy(out->header + 8, &others, 8);
    out->local = local_changes_;
    return true;
  }

  std::string Check() override;

 private:
  static int64_t BigEndianText(const char* text) { return std::strtoll(text, nullptr, 10); }
  static bool LengthFits(size_t n) { return n <= kMaxRecordLength; }

  int Queue(const Statement& st, std::vector<Param> params) {
    op_wrote_ = true;
    pending_.push_back({&st, std::move(params)});
    return kStatusOk;
  }
  int Flush() {
    if (pending_.empty()) return kStatusOk;
    auto batch = std::move(pending_);
    pending_.clear();
    return TheSession().Pipeline(batch);
  }
  int Leave(bool commit) {
    if (!in_txn_) return kStatusNoTransaction;
    in_txn_ = false;
    txn_wrote_ = false;
    ++local_changes_;  // what was read ahead inside it may not stand after a rollback
    return TheSession().LeaveTransaction(commit);
  }

  int fid_;
  bool in_txn_ = false, txn_wrote_ = false;
  bool writing_ = false, op_wrote_ = false, in_op_txn_ = false;
  int64_t next_addr_ = 1;
  uint64_t local_changes_ = 0;
  std::vector<std::pair<const Statement*, std::vector<Param>>> pending_;
};

std::string PgStorage::Check() {
  Session& s = TheSession();
  Result recs = s.Run({"chk_rec", "SELECT addr, data, dseq FROM vel_rec WHERE fid=$1 ORDER BY addr"}, {Int(fid_)});
  Result idx = s.Run({"chk_idx", "SELECT k::bigint, key, seq, addr FROM vel_idx WHERE fid=$1"}, {Int(fid_)});
  if (recs.status || idx.status) return "cannot read the file from the server\n";
  std::set<std::tuple<int64_t, std::string, int64_t, int64_t>> entries;
  for (int row = 0; row < idx.rows(); ++row)
    entries.emplace(idx.Int(row, 0), std::string(idx.Bytes(row, 1)), idx.Int(row, 2), idx.Int(row, 3));
  std::string problems, raw, enc;
  size_t expected = 0;
  for (int row = 0; row < recs.rows(); ++row) {
    int64_t addr = recs.Int(row, 0);
    std::string data(recs.Bytes(row, 1)), dseq(recs.Bytes(row, 2));
    if (data.size() < def_.record_length || (!def_.variable && data.size() != def_.record_length)) {
      problems += "record " + std::to_string(addr) + " has a wrong length\n";
      continue;
    }
    for (size_t k = 0; k < def_.keys.size(); ++k) {
      const KeyDef& key = def_.keys[k];
      ExtractKey(key, reinterpret_cast<const uint8_t*>(data.data()), &raw);
      if (IsNullKey(key, reinterpret_cast<const uint8_t*>(raw.data()))) continue;
      EncodeKey(def_, key, reinterpret_cast<const uint8_t*>(raw.data()), &enc);
      ++expected;
      if (!entries.count({int64_t(k), enc, SeqOf(dseq, k), addr}))
        problems += "record " + std::to_string(addr) + " lacks its entry in key " + std::to_string(k) + "\n";
    }
  }
  if (entries.size() > expected) problems += "the keys have entries without records\n";
  return problems;
}

// Locks held by the server for this connection (see pg_storage.h).
class PgLocks : public FileLocks {
 public:
  explicit PgLocks(int fid) : fid_(fid), epoch_(TheSession().epoch()) {}
  ~PgLocks() override {
    if (Live()) {
      std::string sql;
      if (presence_) sql += Call(presence_ == 2 ? "pg_advisory_unlock" : "pg_advisory_unlock_shared", -fid_, 0) + ";";
      if (file_locked_) sql += Call("pg_advisory_unlock", -fid_, 1) + ";";
      if (shares_ > 0) sql += Call("pg_advisory_unlock_shared", -fid_, 1) + ";";
      if (!sql.empty()) TheSession().Simple(sql);
    }
  }
  void Open(const std::string&) override {}

  int Attach(bool exclusive) override {
    bool granted = false;
    if (!exclusive && presence_ == 2) {
      // Back to shared: take the shared lock, then let go of the exclusive one.
      if (int st = Try("pg_try_advisory_lock_shared", -fid_, 0, &granted)) return st;
      Unlock("pg_advisory_unlock", -fid_, 0);
      presence_ = 1;
      return kStatusOk;
    }
    if (presence_ == (exclusive ? 2 : 1)) return kStatusOk;
    if (int st = Try(exclusive ? "pg_try_advisory_lock" : "pg_try_advisory_lock_shared", -fid_, 0, &granted))
      return st;
    if (!granted) {
      if (!exclusive) return kStatusFileLocked;
      // Exclusive asked: an exclusive holder (85) or ordinary users (88).
      bool shared = false;
      if (int st = Try("pg_try_advisory_lock_shared", -fid_, 0, &shared)) return st;
      if (!shared) return kStatusFileLocked;
      Unlock("pg_advisory_unlock_shared", -fid_, 0);
      return kStatusIncompatibleMode;
    }
    if (presence_ == 1) Unlock("pg_advisory_unlock_shared", -fid_, 0);
    presence_ = exclusive ? 2 : 1;
    return kStatusOk;
  }
  int Share(bool wait) override {
    if (shares_ == 0 && !file_locked_) {
      if (int st = Take(wait ? "pg_advisory_lock_shared" : "pg_try_advisory_lock_shared", -fid_, 1, wait,
                        kStatusFileLocked))
        return st;
    }
    ++shares_;
    return kStatusOk;
  }
  void Unshare() override {
    if (shares_ > 0 && --shares_ == 0 && !file_locked_) Unlock("pg_advisory_unlock_shared", -fid_, 1);
  }
  int LockFile(bool wait) override {
    if (file_locked_) return kStatusOk;
    if (int st = Take(wait ? "pg_advisory_lock" : "pg_try_advisory_lock", -fid_, 1, wait, kStatusFileLocked))
      return st;
    if (shares_ > 0) Unlock("pg_advisory_unlock_shared", -fid_, 1);
    file_locked_ = true;
    return kStatusOk;
  }
  void UnlockFile() override {
    if (!file_locked_) return;
    file_locked_ = false;
    bool granted;
    if (shares_ > 0) Try("pg_try_advisory_lock_shared", -fid_, 1, &granted);  // our own shares stay
    Unlock("pg_advisory_unlock", -fid_, 1);
  }
  bool LockedWholeElsewhere() const override { return false; }
  int LockRecord(int64_t addr, bool wait) override {
    return Take(wait ? "pg_advisory_lock" : "pg_try_advisory_lock", fid_, Key(addr), wait, kStatusRecordLocked);
  }
  void UnlockRecord(int64_t addr) override { Unlock("pg_advisory_unlock", fid_, Key(addr)); }

 private:
  static int32_t Key(int64_t addr) { return int32_t(uint32_t(uint64_t(addr))); }
  static std::string Call(const char* fn, int64_t a, int64_t b) {
    return std::string("SELECT ") + fn + "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
  }
  // Locks taken on an older connection went with it.
  bool Live() const { return TheSession().epoch() == epoch_; }
  int Try(const char* fn, int64_t a, int64_t b, bool* granted) {
    if (!Live()) return kStatusServerLost;
    return TheSession().Lock(Call(fn, a, b), granted);
  }
  int Take(const char* fn, int64_t a, int64_t b, bool wait, int busy) {
    bool granted = false;
    int st = Try(fn, a, b, &granted);
    if (st == kStatusFileLocked && wait) st = busy;
    if (st) return st;
    return granted ? kStatusOk : busy;
  }
  void Unlock(const char* fn, int64_t a, int64_t b) {
    if (Live()) TheSession().Simple(Call(fn, a, b));
  }

  int fid_;
  uint64_t epoch_;
  int presence_ = 0;  // 1 shared, 2 exclusive
};

int FileId(Session& s, const std::string& name, int* fid) {
  Result r = s.Run(kFileId, {{name, false}});
  if (r.status) return r.status;
  if (r.rows() == 0) return kStatusFileNotFound;
  *fid = int(r.Int(0, 0));
  return kStatusOk;
}
int FileId(const std::string& name, int* fid) { return FileId(TheSession(), name, fid); }

}  // namespace

std::string ServerName(const std::string& path) {
  std::string name = path.size() && path[0] == '$' ? path.substr(1) : path;
  for (char& c : name) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return name;
}

int OpenServerStorage(const std::string& name, std::unique_ptr<Storage>* out, std::string* why) {
  int fid = 0;
  if (int st = FileId(name, &fid)) return st;
  Result r = TheSession().Run(kMetaGet, {Int(fid), {"spec", false}});
  if (r.status) return r.status;
  FileDef def;
  if (r.rows() == 0 || r.Null(0, 0)) {
    if (why) *why = "the file specification is missing";
    return kStatusIoError;
  }
  std::string spec(r.Bytes(0, 0));
  if (int st = ParseCreationBlock(reinterpret_cast<const uint8_t*>(spec.data()), uint32_t(spec.size()), &def)) {
    if (why) *why = "the stored file specification is damaged (it answers status " + std::to_string(st) + ")";
    return kStatusIoError;
  }
  *out = std::make_unique<PgStorage>(fid, name, std::move(def));
  return kStatusOk;
}

int CreateServerStorage(const std::string& name, const FileDef& def, bool fail_if_exists) {
  // A file created during a transaction is not part of it: then the create
  // goes through a connection of its own.
  std::unique_ptr<Session> aside;
  if (TheSession().in_transaction()) {
    aside = std::make_unique<Session>();
    aside->Configure(TheSession().conninfo());
  }
  Session& s = aside ? *aside : TheSession();
  if (Result r = s.Simple("BEGIN; SELECT pg_advisory_xact_lock(1986, 2)"); r.status) return r.status;
  int fid = 0;
  int st = FileId(s, name, &fid);
  if (st == kStatusOk && fail_if_exists) st = kStatusFileExists;
  std::vector<std::pair<const Statement*, std::vector<Param>>> batch;
  static constexpr Statement kNew = {"file_new", "INSERT INTO vel_file(name) VALUES($1) RETURNING id::bigint"};
  static constexpr Statement kClearIdx = {"clear_idx", "DELETE FROM vel_idx WHERE fid=$1"};
  static constexpr Statement kClearRec = {"clear_rec", "DELETE FROM vel_rec WHERE fid=$1"};
  static constexpr Statement kClearMeta = {"clear_meta", "DELETE FROM vel_meta WHERE fid=$1"};
  if (st == kStatusFileNotFound) {
    Result r = s.Run(kNew, {{name, false}});
    st = r.status;
    if (st == kStatusOk) fid = int(r.Int(0, 0));
  } else if (st == kStatusOk) {
    batch.push_back({&kClearIdx, {Int(fid)}});
    batch.push_back({&kClearRec, {Int(fid)}});
    batch.push_back({&kClearMeta, {Int(fid)}});
  }
  if (st == kStatusOk) {
    batch.push_back({&kMetaPut, {Int(fid), {"format", false}, Bytes(kFormatTag)}});
    batch.push_back({&kMetaPut, {Int(fid), {"spec", false}, Bytes(def.block)}});
    batch.push_back({&kNotify, {Int(fid)}});
    st = s.Pipeline(batch);
  }
  if (st == kStatusOk) st = s.Simple("COMMIT").status;
  else if (st != kStatusServerLost) s.Simple("ROLLBACK");
  return st == kStatusFileExists || st == kStatusServerLost || st == kStatusOk ? st : kStatusCreateIoError;
}

std::unique_ptr<FileLocks> MakeServerLocks(const Storage& storage) {
  return std::make_unique<PgLocks>(static_cast<const PgStorage&>(storage).fid());
}

bool ServerFileInUse(const std::string& name) {
  int fid = 0;
  if (FileId(name, &fid)) return false;
  bool free = false;
  std::string lock = "(" + std::to_string(-fid) + ", 0)";
  if (TheSession().Lock("SELECT pg_try_advisory_lock" + lock, &free)) return false;
  if (free) TheSession().Simple("SELECT pg_advisory_unlock" + lock);
  return !free;
}

uint64_t ServerEpoch() { return TheSession().epoch(); }

int ServerConnect(uint64_t* epoch) {
  Session& s = TheSession();
  if (!s.Conn()) return kStatusServerLost;
  *epoch = s.epoch();
  return kStatusOk;
}

std::string RemoteConnectionString(const RemoteSettings& s) {
  auto quoted = [](const std::string& v) {
    std::string out = "'";
    for (char c : v) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  };
  std::string out;
  auto add = [&](const char* key, const std::string& v) {
    if (v.empty()) return;
    if (!out.empty()) out += ' ';
    out += std::string(key) + "=" + quoted(v);
  };
  add("service", s.service);
  add("host", s.host);
  if (s.port > 0) add("port", std::to_string(s.port));
  add("dbname", s.database);
  add("user", s.user);
  add("application_name", "vel");
  add("connect_timeout", "10");
  return out;
}

int RemoteConnect(const std::string& conninfo) {
  Session& s = TheSession();
  s.Configure(conninfo);
  return s.Conn() ? kStatusOk : kStatusServerLost;
}

void RemoteDisconnect() { TheSession().Unconfigure(); }
bool RemoteConfigured() { return TheSession().configured(); }

bool IsServerPath(const std::string& path) { return !path.empty() && path[0] == '$' && RemoteConfigured(); }

int ServerFileExists(const std::string& path, bool* exists) {
  int fid = 0;
  int st = FileId(ServerName(path), &fid);
  *exists = st == kStatusOk;
  return st == kStatusFileNotFound ? kStatusOk : st;
}

void RemoteFromEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* conninfo = std::getenv("VELBTR_SERVER");
    if (conninfo && *conninfo) RemoteConnect(conninfo);
  });
}

}  // namespace vel::engine
