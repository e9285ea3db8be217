// Files on a PostgreSQL server (schema and locks in pg_storage.h).
//
// One connection per process carries every server file, so a transaction
// over several of them is one server transaction: they commit together,
// and no journals are needed.
//
// Isolation: read committed. Every read outside a transaction sees what was
// committed before it, as the embedded storage's reads do. Writers on one
// file run at once: each write is a call of one of the file's own server
// functions (FileFunctions), which gives a new record its address (the
// highest alive + 1, taken again when a concurrent insert got it first)
// and a new duplicate entry the next value of the file's sequence; the
// unique indexes refuse a duplicate key (5), and a change of a record
// happens only while it is still what its client read (else 80). Locks:
//   - the shared file lock (-fid, 1), tried by every write's opening, only
//     refuses (85) a file another client holds whole (an exclusive
//     transaction or a client that locked it);
//   - the record guard (fid, addr), a lock of the write's server
//     transaction, refuses (84) a record another client locked, and keeps
//     the record as read for an update that must read it first;
//   - the writer lock (-fid, 2) only where a value read from the file
//     decides what an insert writes: a file with an AUTOINC key (Opening).
// A wait for another client's uncommitted record (same address or key
// value) lasts up to the write wait, then answers 85; crossed waits of two
// transactions answer 78 (the server's deadlock detection).
//
// Round trips: an insert, a Delete and an update that changes no key are
// one call of a function, alone in autocommit outside a transaction (under
// a savepoint, in the same round trip, inside one). A write that reads
// first (a key-changing update, Update Chunk, an AUTOINC insert) opens a
// server transaction with its read (BEGIN, the file lock check, its
// guards) and sends its call with the COMMIT. Walks read ahead in batches;
// other clients' commits announce themselves with a notification on
// channel "vel" (payload: the file number), which a walk looks for before
// serving the next record from its read-ahead.
#include "engine/pg_storage.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/btrieve.h"
#include "engine/pq_api.h"
#include "engine/remote.h"

namespace vel::engine {

namespace {

// libpq's functions (pq_api.h), set by the first connection: every other
// call of them comes after one.
const PqApi* pq = nullptr;

constexpr const char* kSchema =
    "SELECT pg_advisory_xact_lock(1986, 1);"
    "CREATE TABLE IF NOT EXISTS vel_file(id serial PRIMARY KEY, name text UNIQUE NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vel_meta(fid int NOT NULL, name text NOT NULL, value bytea,"
    " PRIMARY KEY(fid, name));"
    // The opening of every write: refused at once (85) while another client
    // holds the file whole; with `writer`, the file's writer lock too,
    // waited for up to wait_ms (then 85 as well).
    "CREATE OR REPLACE FUNCTION vel_write_open(f int, wait_ms int, writer boolean) RETURNS int LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF NOT pg_try_advisory_xact_lock_shared(-f, 1) THEN"
    "   RAISE EXCEPTION 'file locked' USING ERRCODE = '55P03';"
    "  END IF;"
    "  IF writer AND NOT pg_try_advisory_xact_lock(-f, 2) THEN"
    "   PERFORM set_config('lock_timeout', wait_ms::text, true);"
    "   PERFORM pg_advisory_xact_lock(-f, 2);"
    "   PERFORM set_config('lock_timeout', '0', true);"
    "  END IF;"
    "  RETURN 0;"
    " END $$;"
    // A duplicate sequence as the dseq column keeps it: 8 bytes, little-endian.
    // One expression, so that the planner inlines it into its callers.
    "CREATE OR REPLACE FUNCTION vel_le8(v bigint) RETURNS bytea LANGUAGE sql IMMUTABLE AS $$"
    " SELECT substr(int8send(v), 8, 1) || substr(int8send(v), 7, 1) || substr(int8send(v), 6, 1) ||"
    " substr(int8send(v), 5, 1) || substr(int8send(v), 4, 1) || substr(int8send(v), 3, 1) ||"
    " substr(int8send(v), 2, 1) || substr(int8send(v), 1, 1) $$;"
    // A record held for the write that changes it (a lock of the server
    // transaction): 'VL084' (84) while another client holds it.
    "CREATE OR REPLACE FUNCTION vel_guard(f int, a int) RETURNS int LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF NOT pg_try_advisory_xact_lock(f, a) THEN"
    "   RAISE EXCEPTION 'record locked' USING ERRCODE = 'VL084';"
    "  END IF;"
    "  RETURN 0;"
    " END $$;"
    // The connections that listen for commit notices (Session::Listen). A
    // commit notifies only while another one is listed: the notice is a
    // commit's own cost, and it serialises the commits of all clients that
    // notify (one lock of the server's notification queue). A write that
    // finds none holds the listing lock shared to its end, so a connection
    // that lists itself then reads ahead only once every such write ended.
    "CREATE TABLE IF NOT EXISTS vel_listener(pid int PRIMARY KEY);"
    "CREATE OR REPLACE FUNCTION vel_notify(f int) RETURNS int LANGUAGE plpgsql AS $$"
    " BEGIN"
    "  IF NOT EXISTS(SELECT 1 FROM vel_listener WHERE pid <> pg_backend_pid()) THEN"
    "   PERFORM pg_advisory_xact_lock_shared(1986, 3);"
    "   IF NOT EXISTS(SELECT 1 FROM vel_listener WHERE pid <> pg_backend_pid()) THEN RETURN 0; END IF;"
    "  END IF;"
    "  PERFORM pg_notify('vel', f::text);"
    "  RETURN 1;"
    " END $$;"
    "";

// As vel_notify in one expression, for a single statement: false when no
// other connection listens, the listing lock then held shared to the end of
// the server transaction; NULL when one does (the notice is due). Listening
// connections also hold the session lock (1986, 4) shared, which this tries
// (and at once gives back): unlike a read of vel_listener it sees a
// connection that began listening after the statement began. Two writers
// trying it at the same moment see each other as listeners, and notify in
// vain.
constexpr const char* kNoListener =
    "CASE WHEN pg_try_advisory_lock(1986, 4) THEN CASE WHEN pg_advisory_unlock(1986, 4) THEN"
    " CASE WHEN pg_advisory_xact_lock_shared(1986, 3)::text = '' THEN"
    " CASE WHEN pg_try_advisory_lock(1986, 4) THEN NOT pg_advisory_unlock(1986, 4) END END END END";

// A statement parameter: text, or bytes sent as binary.
struct Param {
  std::string value;
  bool binary = false;
  bool null = false;
};
Param Int(int64_t v) { return {std::to_string(v), false}; }
Param Bytes(std::string v) { return {std::move(v), true}; }
// SQL NULL.
Param Null() { return {{}, false, true}; }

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
  Result& operator=(Result&& o) noexcept {
    std::swap(r, o.r);
    status = o.status;
    return *this;
  }
  ~Result() {
    if (r) pq->PQclear(r);
  }
  int rows() const { return r ? pq->PQntuples(r) : 0; }
  int64_t Int(int row, int col) const { return BigEndian(pq->PQgetvalue(r, row, col), pq->PQgetlength(r, row, col)); }
  std::string_view Bytes(int row, int col) const {
    return {pq->PQgetvalue(r, row, col), size_t(pq->PQgetlength(r, row, col))};
  }
  bool Null(int row, int col) const { return pq->PQgetisnull(r, row, col); }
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
constexpr Statement kNotify = {"notify", "SELECT vel_notify($1::int)"};
constexpr Statement kBeginWrite = {"write_open", "SELECT vel_write_open($1::int, $2::int, $3::boolean)"};
constexpr Statement kGuard = {"guard", "SELECT vel_guard($1::int, $2::int)"};
constexpr Statement kBegin = {nullptr, "BEGIN"};
constexpr Statement kCommit = {nullptr, "COMMIT"};
constexpr Statement kSavepoint = {nullptr, "SAVEPOINT vel_op"};
constexpr Statement kRelease = {nullptr, "RELEASE SAVEPOINT vel_op"};

int64_t FromLe64(std::string_view s) {
  uint64_t v = 0;
  for (size_t i = s.size() < 8 ? s.size() : 8; i-- > 0;) v = v << 8 | uint8_t(s[i]);
  return int64_t(v);
}

// The table of a file's records.
std::string TableOf(int fid) { return "vel_f" + std::to_string(fid); }

// Version of a file's own server functions (below), kept as its meta entry
// 'code': a file of an older version gets them anew when opened.
constexpr const char* kFileCode = "9";
// Inserts of one transaction into one file that claim their address.
constexpr int kClaims = 32;

// A file's own server functions, one per write, each one statement that
// makes the whole write: its opening (vel_write_open), the change, the
// file's notice to the walks of other clients. Outside a transaction the
// client calls one alone (autocommit), so a write is one server call; a
// failure raises the SQLSTATE the client maps to a status. They set
// lock_timeout to the client's write wait for their own waits (another
// client's uncommitted record on the same address or key value), so such a
// wait ends in 85 as a wait for the embedded storage's writer does.
//   _ins(data, dseq, k0.., writer, claim, wait) -> (addr, dseq)
//       gives the record the address after the highest alive one and every
//       duplicate entry the next value of the file's sequence; a unique
//       index refuses a duplicate key (23505, status 5). The address is
//       claimed with an advisory lock of the server transaction on
//       fid << 32 | addr (one bigint: apart from the two-number keys of
//       record and file locks): an address another client's insert claimed
//       and has not committed yet is passed over (its transaction may go
//       on for long), one it committed meanwhile is taken again from the
//       new top. Claims last to the end of the server transaction, and the
//       server's lock table is small (max_locks_per_transaction per
//       connection): a transaction claims the addresses of its first
//       kClaims inserts into a file only; later ones are not claimed, and
//       other clients' inserts wait for the transaction's end (up to the
//       write wait, then 85) as they would for the embedded storage's
//       writer.
//   _upd(addr, expected, data, dseq, set0, k0.., guard, wait) -> (old dseq, dseq)
//       replaces a record and the entries flagged set (k NULL: none),
//       the moved duplicate entries getting new sequences; with `expected`
//       only while the record is still that ('VL080', status 80), its own
//       dseq then standing for the one given.
//   _updif(addr, expected, data, guard, wait), _delif(addr, expected, guard, wait)
//       change or delete a record only while it is still `expected`
//       ('VL080', status 80), the record guarded first when asked.
std::string FileFunctions(int fid, const FileDef& def) {
  std::string t = TableOf(fid), f = std::to_string(fid), seq = "'" + t + "_seq'";
  size_t n = def.keys.size();
  auto fn = [&](const std::string& name, const std::string& args, const std::string& out, const std::string& decl,
                const std::string& body) {
    return "DROP FUNCTION IF EXISTS " + t + "_" + name + ";CREATE FUNCTION " + t + "_" + name + "(" + args + out +
           (out.empty() ? ") RETURNS void" : ")") + " LANGUAGE plpgsql AS $$" + (decl.empty() ? "" : " DECLARE" + decl) +
           " BEGIN " + body + " END $$;";
  };
  // As vel_write_open without the writer lock, in expressions plpgsql
  // evaluates without running a statement.
  std::string open = "IF NOT pg_try_advisory_xact_lock_shared(-" + f +
                     ", 1) THEN RAISE EXCEPTION 'file locked' USING ERRCODE = '55P03'; END IF;",
              wait = "g := set_config('lock_timeout', p_wait::text, true);";
  // The notice only while another connection listens (kNoListener).
  std::string done = "IF (" + std::string(kNoListener) + ") IS NULL THEN g := pg_notify('vel', '" + f +
                     "')::text; END IF; g := set_config('lock_timeout', '0', true);";
  std::string guard = "IF p_guard IS NOT NULL AND NOT pg_try_advisory_xact_lock(" + f +
                      ", p_guard) THEN RAISE EXCEPTION 'record locked' USING ERRCODE = 'VL084'; END IF;";
  std::string changed = "IF NOT FOUND THEN RAISE EXCEPTION 'changed' USING ERRCODE = 'VL080'; END IF;";
  // The sequence of key i's entry once its value is known: 0 for a unique
  // key, the file's next for a duplicate one (and into dseq).
  auto seq_of = [&](size_t k) {
    std::string i = std::to_string(k);
    if (!def.keys[k].duplicates) return "v_s" + i + " := CASE WHEN p_k" + i + " IS NULL THEN NULL ELSE 0 END;";
    return "v_s" + i + " := CASE WHEN p_k" + i + " IS NULL THEN NULL ELSE nextval(" + seq +
           ") END; d := overlay(d placing vel_le8(coalesce(v_s" + i + ", 0)) from " + std::to_string(8 * k + 1) +
           " for 8);";
  };
  std::string keys, vars, ins_vals, seqs, sets;
  for (size_t k = 0; k < n; ++k) {
    std::string i = std::to_string(k);
    keys += ", p_k" + i + " bytea";
    vars += " v_s" + i + " bigint;";
    ins_vals += ", p_k" + i + ", v_s" + i;
    seqs += seq_of(k);
  }
  std::string out = fn("ins", "p_data bytea, p_dseq bytea" + keys + ", p_writer boolean, p_claim boolean, p_wait int",
                       ", OUT r_addr bigint, OUT r_dseq bytea", " g text; d bytea := p_dseq;" + vars,
                       open + "IF p_writer THEN PERFORM vel_write_open(" + f + ", p_wait, true); END IF;" + wait + seqs +
                           " LOOP r_addr := coalesce((SELECT max(addr) FROM " + t + "), 0) + 1;"
                           " WHILE p_claim AND NOT pg_try_advisory_xact_lock(" + f + "::bigint << 32 | r_addr) LOOP"
                           " r_addr := r_addr + 1; END LOOP;"
                           " IF r_addr > 4294967295 THEN RAISE EXCEPTION 'file full' USING ERRCODE = 'VL018'; END IF;"
                           " INSERT INTO " + t + " VALUES(r_addr, p_data, d" + ins_vals +
                           ") ON CONFLICT (addr) DO NOTHING; EXIT WHEN FOUND; END LOOP; r_dseq := d;" + done);
  std::string upd_keys, upd_seqs;
  for (size_t k = 0; k < n; ++k) {
    std::string i = std::to_string(k);
    upd_keys += ", p_set" + i + " boolean, p_k" + i + " bytea";
    // A new value of an AUTOINC key takes turns with the inserts (Opening).
    if (def.keys[k].autoinc >= 0)
      upd_seqs += "IF p_set" + i + " THEN PERFORM vel_write_open(" + f + ", p_wait, true); END IF;";
    upd_seqs += "IF p_set" + i + " THEN " + seq_of(k) + " END IF;";
    sets += ", k" + i + "=CASE WHEN p_set" + i + " THEN p_k" + i + " ELSE k" + i + " END, s" + i + "=CASE WHEN p_set" +
            i + " THEN v_s" + i + " ELSE s" + i + " END";
  }
  out += fn("upd", "p_addr bigint, p_expected bytea, p_data bytea, p_dseq bytea" + upd_keys + ", p_guard int, p_wait int",
            ", OUT r_old bytea, OUT r_dseq bytea", " g text; d bytea := p_dseq;" + vars,
            open + guard + wait + " IF p_expected IS NOT NULL THEN SELECT dseq INTO d FROM " + t +
                " WHERE addr=p_addr AND data=p_expected FOR UPDATE; " + changed + " END IF; r_old := d;" + upd_seqs +
                " UPDATE " + t + " SET data=p_data, dseq=d" + sets + " WHERE addr=p_addr; " + changed + " r_dseq := d;" +
                done);
  out += fn("updif", "p_addr bigint, p_expected bytea, p_data bytea, p_guard int, p_wait int", "", " g text;",
            open + guard + wait + " UPDATE " + t + " SET data=p_data WHERE addr=p_addr AND data=p_expected; " + changed +
                done);
  out += fn("delif", "p_addr bigint, p_expected bytea, p_guard int, p_wait int", "", " g text;",
            open + guard + wait + " DELETE FROM " + t + " WHERE addr=p_addr AND data=p_expected; " + changed + done);
  return out;
}

// The connection of this process.
class Session {
 public:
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
  const std::string& last_error() const { return last_error_; }
  const std::string& conninfo() const { return conninfo_; }
  ~Session() { Drop(); }
  uint64_t epoch() const { return epoch_; }
  bool in_transaction() const { return txn_files_ > 0 && txn_epoch_ == epoch_; }

  // The live connection, connecting when there is none.
  PGconn* Conn() {
    if (!configured_) return nullptr;
    if (!pq && !(pq = Pq(&last_error_))) return nullptr;
    if (conn_ && pq->PQstatus(conn_) != CONNECTION_OK) Drop();
    if (conn_) return conn_;
    PGconn* c = pq->PQconnectdb(conninfo_.c_str());
    if (pq->PQstatus(c) != CONNECTION_OK) {
      last_error_ = c ? pq->PQerrorMessage(c) : "out of memory";
      while (!last_error_.empty() && (last_error_.back() == '\n' || last_error_.back() == ' ')) last_error_.pop_back();
      pq->PQfinish(c);
      return nullptr;
    }
    last_error_.clear();
    pq->PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    conn_ = c;
    ++epoch_;
    prepared_.clear();
    listening_ = false;
    txn_failed_ = false;  // a transaction of the old connection stays counted, and lost (txn_epoch_)
    // The storage's statements are prepared once and run with every kind of
    // value: one generic plan each (all of them index scans) saves planning
    // every call anew. Commits reach the disk as VELBTR_SYNC says: grouped
    // (the server flushes them a moment later; a crash of the server's
    // machine may lose the last ones, never corrupts) or each one before it
    // is answered.
    std::string sync = CurrentStorageSettings().sync_every_commit ? "on" : "off";
    Result r = Simple(std::string("BEGIN;") + kSchema +
                      "COMMIT; SET plan_cache_mode = force_generic_plan; SET jit = off;"
                      "SET synchronous_commit = " + sync + ";");
    if (r.status) {
      Drop();
      return nullptr;
    }
    return conn_;
  }

  // After a failure: a connection that broke is dropped (the next call
  // reconnects) and answers kStatusServerLost.
  int Failed(PGresult* r) {
    if (!conn_ || pq->PQstatus(conn_) != CONNECTION_OK) {
      Drop();
      return kStatusServerLost;
    }
    const char* state = r ? pq->PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    std::string s = state ? state : "";
    if (s == "40P01") return kStatusDeadlock;
    if (s == "55P03") return kStatusFileLocked;
    if (s == "23505") return kStatusDuplicateKey;
    if (s == "VL084") return kStatusRecordLocked;
    if (s == "VL018") return kStatusDiskFull;
    if (s == "VL080") return kStatusConflict;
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
    out.r = pq->PQexec(conn_, sql.c_str());
    ExecStatusType t = out.r ? pq->PQresultStatus(out.r) : PGRES_FATAL_ERROR;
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
    out.r = pq->PQexecPrepared(conn_, st.name, int(params.size()), values.data(), lengths.data(), formats.data(), 1);
    ExecStatusType t = out.r ? pq->PQresultStatus(out.r) : PGRES_FATAL_ERROR;
    if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) out.status = Failed(out.r);
    return out;
  }

  // Several statements in one pipeline (one round trip); the first failure
  // stops the rest and is answered. A statement without a name is sent as
  // it is (BEGIN, COMMIT, ...); `results`, when given, gets each one's result.
  using Batch = std::vector<std::pair<const Statement*, std::vector<Param>>>;
  int Pipeline(const Batch& batch, std::vector<Result>* results = nullptr) {
    if (batch.empty()) return kStatusOk;
    if (!Conn()) return kStatusServerLost;
    for (const auto& [st, params] : batch)
      if (st->name)
        if (int status = Prepare(*st)) return status;
    if (!pq->PQenterPipelineMode(conn_)) return Failed(nullptr);
    for (const auto& [st, params] : batch) {
      std::vector<const char*> values;
      std::vector<int> lengths, formats;
      Fill(params, &values, &lengths, &formats);
      int n = int(params.size());
      bool sent = st->name ? pq->PQsendQueryPrepared(conn_, st->name, n, values.data(), lengths.data(), formats.data(), 1)
                           : pq->PQsendQueryParams(conn_, st->sql, n, nullptr, values.data(), lengths.data(),
                                               formats.data(), 1);
      if (!sent) {
        Drop();
        return kStatusServerLost;
      }
    }
    if (!pq->PQpipelineSync(conn_)) {
      Drop();
      return kStatusServerLost;
    }
    std::vector<Result> got(batch.size());
    PGresult* failed = nullptr;
    bool lost = false;
    for (size_t i = 0; i < batch.size() && !lost; ++i) {
      PGresult* first = nullptr;
      while (PGresult* r = pq->PQgetResult(conn_)) {
        if (!first) first = r;
        else pq->PQclear(r);
      }
      if (!first) {
        lost = true;
        break;
      }
      got[i].r = first;
      if (pq->PQresultStatus(first) == PGRES_FATAL_ERROR && !failed) failed = first;
    }
    bool synced = false;
    while (!lost && !synced) {
      PGresult* r = pq->PQgetResult(conn_);
      if (!r) {
        lost = pq->PQstatus(conn_) != CONNECTION_OK;
        if (lost) break;
        continue;
      }
      synced = pq->PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      pq->PQclear(r);
    }
    if (lost) {
      Drop();
      return kStatusServerLost;
    }
    pq->PQexitPipelineMode(conn_);
    int status = failed ? Failed(failed) : kStatusOk;
    if (results) *results = std::move(got);
    return status;
  }

  // Asks for the notices of other clients' commits, from the first walk
  // on: a client that never walks is never woken by them (each commit of
  // another client would wake every listening connection).
  // The connection lists itself (vel_listener; rows of connections gone
  // are dropped then; and the session lock (1986, 4) held shared) and reads ahead once no write that found no listener
  // is still open: the listing lock, tried until it is free.
  bool Listen() {
    if (!conn_) return false;
    if (!listening_) {
      if (Simple("BEGIN; LISTEN vel; SELECT pg_advisory_lock_shared(1986, 4); DELETE FROM vel_listener l WHERE NOT EXISTS(SELECT 1 FROM pg_stat_activity a"
                 " WHERE a.pid = l.pid); INSERT INTO vel_listener VALUES(pg_backend_pid()) ON CONFLICT DO NOTHING;"
                 " COMMIT")
              .status) {
        if (conn_) Simple("ROLLBACK");
        return false;
      }
      listening_ = true;
      listed_ = false;
    }
    if (!listed_) {
      Result r = Simple("SELECT CASE WHEN pg_try_advisory_lock(1986, 3) THEN pg_advisory_unlock(1986, 3) ELSE false END");
      if (r.status || !r.rows()) return false;
      listed_ = pq->PQgetvalue(r.r, 0, 0)[0] == 't';
    }
    return listed_;
  }
  // Reads what the server sent unasked: notifications of other clients'
  // commits, counted per file. Notices that came in with replies count at
  // once; the connection itself is read at most every kPollInterval, as a
  // read is a system call that costs a walk step several times over.
  void Poll() {
    if (!conn_) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_read_ >= kPollInterval) {
      last_read_ = now;
      if (!pq->PQconsumeInput(conn_)) return;
    }
    int self = pq->PQbackendPID(conn_);
    while (PGnotify* n = pq->PQnotifies(conn_)) {
      if (n->be_pid != self) ++changes_[std::atoi(n->extra)];
      pq->PQfreemem(n);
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
    return std::strcmp(pq->PQcmdStatus(r.r), "COMMIT") == 0 ? kStatusOk : kStatusIoError;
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
    *granted = r.rows() == 0 || std::strcmp(pq->PQgetvalue(r.r, 0, 0), "f") != 0;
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
    int fd = pq->PQsocket(conn_);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && null >= 0) ::dup2(null, fd);
    if (null >= 0) ::close(null);
    pq->PQfinish(conn_);
    conn_ = nullptr;
    txn_files_ = 0;
  }

  void Drop() {
    // A connection that leaves takes itself off the listeners' list (one
    // that broke or was killed is dropped by the next one that lists itself).
    if (conn_ && listening_ && pq->PQstatus(conn_) == CONNECTION_OK && pq->PQtransactionStatus(conn_) == PQTRANS_IDLE)
      pq->PQclear(pq->PQexec(conn_, "DELETE FROM vel_listener WHERE pid = pg_backend_pid()"));
    listening_ = false;
    if (conn_) pq->PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
  }

 private:
  // 0, or the status of the failure.
  int Prepare(const Statement& st) {
    if (prepared_.count(st.name)) return kStatusOk;
    PGresult* r = pq->PQprepare(conn_, st.name, st.sql, 0, nullptr);
    int status = r && pq->PQresultStatus(r) == PGRES_COMMAND_OK ? kStatusOk : Failed(r);
    if (r) pq->PQclear(r);
    if (status == kStatusOk) prepared_.insert(st.name);
    return status;
  }
  static void Fill(const std::vector<Param>& params, std::vector<const char*>* values, std::vector<int>* lengths,
                   std::vector<int>* formats) {
    for (const Param& p : params) {
      values->push_back(p.null ? nullptr : p.value.data());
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
  std::string last_error_;  // RemoteLastError
  static constexpr std::chrono::microseconds kPollInterval{200};
  std::chrono::steady_clock::time_point last_read_{};
  bool listening_ = false;
  bool listed_ = false;  // listening, and no write that found no listener is open (Listen)
};

Session& TheSession() {
  static Session* s = [] {
    auto* session = new Session;
    pthread_atfork(nullptr, nullptr, [] { TheSession().ForgetAfterFork(); });
    return session;
  }();
  return *s;
}

// A statement of one file: its name and text kept with it.
struct FileStatement {
  std::string name, sql;
  Statement st;
  FileStatement(std::string n, std::string q) : name(std::move(n)), sql(std::move(q)), st{nullptr, nullptr} {}
  const Statement& get() {
    st = {name.c_str(), sql.c_str()};
    return st;
  }
};

// One file's records: table vel_f<fid>(addr, data, dseq, k0, s0, k1, s1, ...)
// whose k<i>, s<i> hold the record's entry in key i (both NULL when the
// key is null), with a unique index on (k<i>, s<i>) per key. A search of
// key i is one index scan of the table.
class PgStorage : public Storage {
 public:
  PgStorage(int fid, const std::string& name, FileDef def) : fid_(fid) {
    path_ = "$" + name;
    def_ = std::move(def);
    std::string t = TableOf(fid), p = "f" + std::to_string(fid) + "_";
    size_t n = def_.keys.size();
    for (const KeyDef& k : def_.keys) autoinc_ = autoinc_ || k.autoinc >= 0;
    std::string cols = "addr, data, dseq", sets = "data=CASE WHEN $2 THEN $3 ELSE data END,"
                                                                     " dseq=CASE WHEN $2 THEN $4 ELSE dseq END";
    for (size_t k = 0; k < n; ++k) {
      std::string i = std::to_string(k);
      cols += ", k" + i + ", s" + i;
      std::string f = "$" + std::to_string(5 + 3 * k), e = "$" + std::to_string(6 + 3 * k),
                  q = "$" + std::to_string(7 + 3 * k);
      sets += ", k" + i + "=CASE WHEN " + f + " THEN " + e + " ELSE k" + i + " END, s" + i + "=CASE WHEN " + f +
              " THEN " + q + " ELSE s" + i + " END";
    }
    statements_.reserve(18 + 11 * n);
    auto add = [&](const std::string& name, const std::string& sql) {
      statements_.emplace_back(p + name, sql);
      return statements_.size() - 1;
    };
    // The file's own functions (FileFunctions), their parameters numbered.
    auto numbered = [](size_t count) {
      std::string out;
      for (size_t i = 1; i <= count; ++i) out += (i > 1 ? ", $" : "$") + std::to_string(i);
      return out;
    };
    ins_ = add("ins", "SELECT r_addr, r_dseq FROM " + t + "_ins(" + numbered(5 + n) + ")");
    // The common insert as one statement: no AUTOINC key, outside a
    // transaction (autocommit), so the claim always applies: of the eight
    // addresses after the highest, the first no other insert claimed. It
    // answers no row where the file's function must decide (the file locked
    // whole, those addresses claimed or one taken meanwhile, the file full);
    // CommitWrite then calls the function.
    if (!autoinc_) {
      std::string fs = std::to_string(fid), seq = "'" + t + "_seq'", svals, ivals, dseq = "$2::bytea";
      for (size_t k = 0; k < n; ++k) {
        std::string i = std::to_string(k), kp = "$" + std::to_string(3 + k) + "::bytea";
        svals += ", CASE WHEN " + kp + " IS NULL THEN NULL ELSE " +
                 (def_.keys[k].duplicates ? "nextval(" + seq + ")" : std::string("0")) + " END AS s" + i;
        ivals += ", " + kp + ", s" + i;
        if (def_.keys[k].duplicates)
          dseq = "overlay(" + dseq + " placing vel_le8(coalesce(s" + i + ", 0)) from " + std::to_string(8 * k + 1) +
                 " for 8)";
      }
      std::string wait = "$" + std::to_string(3 + n) + "::int";
      ins_plain_ = add(
          "insp", "WITH o AS MATERIALIZED (SELECT CASE WHEN pg_try_advisory_xact_lock_shared(-" + fs +
                      ", 1) THEN CASE WHEN set_config('lock_timeout', " + wait +
                      "::text, true) IS NOT NULL THEN coalesce((SELECT max(addr) FROM " + t +
                      "), 0) + 1 END END AS a), c AS MATERIALIZED (SELECT a + g AS a" + svals +
                      " FROM o, generate_series(0, 7) g WHERE CASE WHEN a + g <= 4294967295 THEN"
                      " pg_try_advisory_xact_lock(" + fs + "::bigint << 32 | (a + g)) ELSE false END LIMIT 1), i AS (INSERT INTO " + t + " SELECT a, $1::bytea, " + dseq +
                      ivals + " FROM c ON CONFLICT (addr) DO NOTHING RETURNING addr, dseq)"
                      " SELECT addr::bigint, dseq, CASE WHEN " + kNoListener + " IS NULL THEN pg_notify('vel', '" + fs +
                      "')::text = '' END FROM i");
    }
    upd_fn_ = add("updfn", "SELECT r_old, r_dseq FROM " + t + "_upd(" + numbered(6 + 2 * n) + ")");
    upd_if_ = add("updif", "SELECT " + t + "_updif(" + numbered(5) + ")");
    del_if_ = add("delif", "SELECT " + t + "_delif(" + numbered(4) + ")");
    // The common update and delete (no key changes) as one statement each,
    // their parameters as the functions': the file lock check, the record
    // guard and the lock timeout first (a materialised part runs once,
    // before the change waits for another client's row), the change only
    // while the record is still the image its client read, the notice only
    // while someone listens. No row where the function must say why (the
    // file locked, the guard held, the record changed or gone).
    {
      std::string fs = std::to_string(fid);
      auto opening = [&](int guard, int wait) {
        std::string g = "$" + std::to_string(guard) + "::int", w = "$" + std::to_string(wait) + "::int";
        return "WITH o AS MATERIALIZED (SELECT CASE WHEN pg_try_advisory_xact_lock_shared(-" + fs +
               ", 1) THEN CASE WHEN " + g + " IS NULL OR pg_try_advisory_xact_lock(" + fs + ", " + g +
               ") THEN set_config('lock_timeout', " + w + "::text, true) IS NOT NULL END END AS ok), ";
      };
      std::string notice =
          " SELECT CASE WHEN " + std::string(kNoListener) + " IS NULL THEN pg_notify('vel', '" + fs + "')::text = '' END FROM c";
      upd_if_plain_ = add("updifp", opening(4, 5) + "c AS (UPDATE " + t +
                                        " SET data=$3::bytea FROM o WHERE o.ok AND addr=$1::bigint AND data=$2::bytea"
                                        " RETURNING 1)" + notice);
      del_if_plain_ = add("delifp", opening(3, 4) + "c AS (DELETE FROM " + t +
                                        " USING o WHERE o.ok AND addr=$1::bigint AND data=$2::bytea RETURNING 1)" +
                                        notice);
    }
    upd_ = add("upd", "UPDATE " + t + " SET " + sets + " WHERE addr=$1");
    del_ = add("del", "DELETE FROM " + t + " WHERE addr=$1");
    get_ = add("get", "SELECT " + cols + " FROM " + t + " WHERE addr=$1");
    count_ = add("count", "SELECT count(*)::bigint FROM " + t);
    all_ = add("all", "SELECT " + cols + " FROM " + t + " ORDER BY addr");
    static const char* const kStepSql[4] = {
        " WHERE $1::bigint IS NOT NULL ORDER BY addr LIMIT $2", " WHERE $1::bigint IS NOT NULL ORDER BY addr DESC LIMIT $2",
        " WHERE addr>$1 ORDER BY addr LIMIT $2", " WHERE addr<$1 ORDER BY addr DESC LIMIT $2"};
    for (int i = 0; i < 4; ++i) step_[i] = add("step" + std::to_string(i), "SELECT addr, data FROM " + t + kStepSql[i]);
    for (size_t k = 0; k < n; ++k) {
      std::string i = std::to_string(k), key = "k" + i, seq = "s" + i;
      std::string asc = " ORDER BY " + key + ", " + seq + " LIMIT $3", desc = " ORDER BY " + key + " DESC, " + seq + " DESC LIMIT $3";
      std::string any = " AND $1::bytea IS NOT NULL AND $2::bigint IS NOT NULL";
      std::string where[8] = {
          key + " IS NOT NULL" + any + asc,
          key + " IS NOT NULL" + any + desc,
          key + "=$1 AND $2::bigint IS NOT NULL ORDER BY " + seq + " LIMIT $3",
          key + ">=$1 AND $2::bigint IS NOT NULL" + asc,
          key + ">$1 AND $2::bigint IS NOT NULL" + asc,
          key + "<$1 AND $2::bigint IS NOT NULL" + desc,
          "(" + key + ", " + seq + ")>($1, $2)" + asc,
          "(" + key + ", " + seq + ")<($1, $2)" + desc,
      };
      Keyed ks;
      for (int w = 0; w < 8; ++w)
        ks.scan[w] = add("scan" + i + "_" + std::to_string(w),
                         "SELECT " + key + ", " + seq + ", addr, data FROM " + t + " WHERE " + where[w]);
      ks.exists = add("exists" + i, "SELECT 1::bigint FROM " + t + " WHERE " + key + "=$1 LIMIT 1");
      ks.maxseq = add("maxseq" + i, "SELECT " + seq + " FROM " + t + " WHERE " + key + "=$1 ORDER BY " + seq + " DESC LIMIT 1");
      ks.clear = add("clear" + i, "UPDATE " + t + " SET " + key + "=NULL, " + seq + "=NULL WHERE " + key + "=$1 AND " + seq + "=$2");
      keyed_.push_back(ks);
    }
  }
  int fid() const { return fid_; }

  // Holds a record for the next write, with the write's opening.
  void AddGuard(int64_t addr) { guards_.push_back(addr); }

  // A write begins on the client only: what opens it on the server goes
  // with its first read, or is part of the one call that makes it.
  int BeginWrite() override {
    Session& s = TheSession();
    if (s.transaction_lost()) return kStatusServerLost;
    in_op_txn_ = in_txn_;
    writing_ = true;
    begun_ = false;
    op_wrote_ = false;
    placed_ = false;
    pending_.clear();
    rows_.clear();
    read_keys_.clear();
    return kStatusOk;
  }
  void SetGiveUpWaiting(std::function<bool()>) override {}  // the server function refuses a file locked whole
  int CommitWrite() override {
    if (!begun_ && !op_wrote_) {
      writing_ = false;
      return kStatusOk;  // nothing was asked of the server
    }
    Session::Batch batch;
    if (op_wrote_) {
      if (in_txn_) txn_wrote_ = true;
      batch = TakePending();
    }
    // A write that read nothing and is one call of the file's functions is
    // that call alone: in autocommit, or under the savepoint that keeps a
    // failure from spoiling the caller's transaction.
    bool alone = !begun_ && batch.size() == 1 && OneCall(*batch[0].first);
    if (alone && in_op_txn_) {
      batch.insert(batch.begin(), {&kSavepoint, {}});
      batch.push_back({&kRelease, {}});
    } else if (!alone) {
      if (op_wrote_) batch.push_back({&kNotify, {Int(fid_)}});
      batch.push_back({in_op_txn_ ? &kRelease : &kCommit, {}});
    }
    int st;
    size_t plain_of = PlainOf(*batch[0].first);
    if (alone && !in_op_txn_ && !TheSession().in_transaction() && plain_of) {
      // The common insert, update or delete: its one statement, the file's
      // function only where the statement gave no answer. Never inside
      // another file's server transaction, whose later waits the
      // statement's lock timeout would cut short.
      std::vector<Param> params = batch[0].second;
      if (plain_of == ins_plain_) params.erase(params.end() - 3, params.end() - 1);  // less writer and claim
      Session::Batch plain;
      plain.push_back({&statements_[plain_of].get(), std::move(params)});
      Result r;
      st = Send(std::move(plain), &r, false);
      if (st == kStatusOk && r.rows() == 0) st = Send(std::move(batch), nullptr, false);
    } else {
      st = Send(std::move(batch), nullptr, !alone);  // with the opening when nothing was sent yet
    }
    writing_ = false;
    if (st && st != kStatusServerLost && (begun_ || in_op_txn_)) TheSession().Undo(in_op_txn_);
    if (op_wrote_) ++local_changes_;
    begun_ = false;
    guards_.clear();
    return st;
  }
  void RollbackWrite() override {
    writing_ = false;
    pending_.clear();
    rows_.clear();
    guards_.clear();
    if (begun_) TheSession().Undo(in_op_txn_);
    begun_ = false;
  }
  void Placed(int64_t* addr, std::string* dseq, std::string* old_dseq) override {
    if (!placed_) return;
    if (addr && placed_addr_ > 0) *addr = placed_addr_;
    if (dseq) *dseq = placed_dseq_;
    if (old_dseq && placed_addr_ == 0) *old_dseq = placed_old_;
  }

  // Inside a write the key's unique index refuses the duplicate (5) when
  // the write reaches the server, in the write's one call: exact however
  // many clients write at once, as a search before it would not be.
  int Exists(int key, const std::string& enc, bool* found) override {
    if (writing_) {
      *found = false;
      return kStatusOk;
    }
    Result r = Read(keyed_[size_t(key)].exists, {Bytes(enc)});
    *found = r.rows() > 0;
    return r.status;
  }

  int BeginTransaction() override {
    if (int st = TheSession().JoinTransaction()) return st;
    in_txn_ = true;
    txn_wrote_ = false;
    txn_claims_ = 0;
    return kStatusOk;
  }
  int EndTransaction() override { return Leave(true); }
  int AbortTransaction() override { return Leave(false); }
  bool in_transaction() const override { return in_txn_; }
  bool transaction_wrote() const override { return txn_wrote_; }

  int GetRecord(int64_t addr, std::string* data, std::string* dseq) override {
    Result r = Read(get_, {Int(addr)});
    if (r.status) return r.status;
    if (r.rows() == 0) return kStatusBadRecordAddress;
    std::string_view d = r.Bytes(0, 1);
    if (!LengthFits(d.size())) return kStatusIoError;
    data->assign(d);
    if (dseq) dseq->assign(r.Bytes(0, 2));
    if (writing_) {
      // The record's entries, so that deleting one of them becomes part of
      // the record's own update.
      std::vector<std::pair<std::string, int64_t>> keys;
      for (size_t k = 0; k < def_.keys.size(); ++k)
        keys.emplace_back(r.Null(0, int(3 + 2 * k)) ? std::string() : std::string(r.Bytes(0, int(3 + 2 * k))),
                          r.Null(0, int(4 + 2 * k)) ? -1 : r.Int(0, int(4 + 2 * k)));
      read_keys_[addr] = std::move(keys);
    }
    return kStatusOk;
  }
  // The server gives the address (Placed); until then the record goes by a
  // stand-in below zero.
  int InsertRecord(const std::string& data, const std::string& dseq, int64_t* addr) override {
    *addr = --stand_in_;
    Row& row = RowOf(*addr, true);
    row.data = data;
    row.dseq = dseq;
    row.has_data = true;
    return kStatusOk;
  }
  int UpdateRecord(int64_t addr, const std::string& data, const std::string& dseq) override {
    Row& row = RowOf(addr, false);
    row.data = data;
    row.dseq = dseq;
    row.has_data = true;
    return kStatusOk;
  }
  // One round trip: the check goes with the write's call.
  bool ChecksAtWrite() const override { return true; }
  // The record's entries from the image its client read, their sequences
  // left to the server (kAnySeq): deleting one becomes part of the
  // record's own update, which the server makes only while the record is
  // still that image.
  int ExpectRecord(int64_t addr, const std::string& expected) override {
    std::vector<std::pair<std::string, int64_t>> keys;
    std::string raw, enc;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(expected.data());
    if (expected.size() < def_.record_length) return kStatusConflict;
    for (const KeyDef& key : def_.keys) {
      ExtractKey(key, data, &raw);
      bool null = IsNullKey(key, reinterpret_cast<const uint8_t*>(raw.data()));
      if (!null) EncodeKey(def_, key, reinterpret_cast<const uint8_t*>(raw.data()), &enc);
      keys.emplace_back(null ? std::string() : enc, null ? -1 : kAnySeq);
    }
    read_keys_[addr] = std::move(keys);
    Row& row = RowOf(addr, false);
    row.expects = true;
    row.expected = expected;
    return kStatusOk;
  }
  int UpdateIfUnchanged(int64_t addr, const std::string& expected, const std::string& data) override {
    if (!rows_.empty()) FlushRowsInto(&pending_);
    op_wrote_ = true;
    pending_.push_back({&statements_[upd_if_].get(), {Int(addr), Bytes(expected), Bytes(data), GuardOf(addr), Wait()}});
    return kStatusOk;
  }
  int DeleteIfUnchanged(int64_t addr, const std::string& expected) override {
    if (!rows_.empty()) FlushRowsInto(&pending_);
    op_wrote_ = true;
    pending_.push_back({&statements_[del_if_].get(), {Int(addr), Bytes(expected), GuardOf(addr), Wait()}});
    return kStatusOk;
  }
  int DeleteRecord(int64_t addr) override {
    Row& row = RowOf(addr, false);
    row.deleted = true;
    return kStatusOk;
  }
  int CountRecords(uint32_t* count) override {
    Result r = Read(count_, {});
    if (r.status) return r.status;
    *count = uint32_t(r.Int(0, 0));
    return kStatusOk;
  }

  int StepRecords(Seek how, int64_t from, int limit, Batch* out) override {
    int i = how == Seek::kFirst ? 0 : how == Seek::kLast ? 1 : how == Seek::kNext ? 2 : 3;
    Result r = Read(step_[i], {Int(from), Int(limit)});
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
    Result r = Read(keyed_[size_t(key)].scan[int(how)], {Bytes(enc), Int(seq), Int(limit)});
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
    Row& row = RowOf(addr, false);
    row.keys[size_t(key)] = {1, enc, seq};
    return kStatusOk;
  }
  int DeleteEntry(int key, const std::string& enc, int64_t seq) override {
    // Normally an entry of a record this write read: part of its update.
    for (auto& [addr, keys] : read_keys_) {
      int64_t known = keys[size_t(key)].second;
      if (keys[size_t(key)].first == enc && (known == seq || known == kAnySeq)) {
        Row& row = RowOf(addr, false);
        if (row.keys[size_t(key)].state == 0) row.keys[size_t(key)] = {2, {}, 0};
        keys[size_t(key)] = {{}, -1};
        return kStatusOk;
      }
    }
    op_wrote_ = true;
    pending_.push_back({&statements_[keyed_[size_t(key)].clear].get(), {Bytes(enc), Int(seq)}});
    return kStatusOk;
  }
  // Inside a write: 0, as the server gives a duplicate entry its sequence
  // in the write's call, the next of the file's own (above every sequence
  // of every value, so it orders duplicates by insertion as the largest of
  // one value would, without a search, across clients as well); Placed
  // hands it back.
  int MaxSeq(int key, const std::string& enc, int64_t* seq) override {
    if (writing_) {
      *seq = 0;
      return kStatusOk;
    }
    Result r = Read(keyed_[size_t(key)].maxseq, {Bytes(enc)});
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
    op_wrote_ = true;
    pending_.push_back({&kMetaPut, {Int(fid_), {name, false}, Bytes(value)}});
    return kStatusOk;
  }
  int DeleteMeta(const std::string& prefix) override {
    op_wrote_ = true;
    pending_.push_back({&kMetaDelete, {Int(fid_), {prefix, false}}});
    return kStatusOk;
  }

  // Outside a transaction, the count of other clients' commits to this file
  // that have been announced, with this client's own. Inside one the
  // server holds announcements back until its end while other clients may
  // write to the file (and a LISTEN would wait for its commit), so a
  // transaction never reads ahead.
  bool Stamp(ChangeStamp* out) override {
    Session& s = TheSession();
    if (in_txn_ || s.in_transaction()) return false;
    if (!s.Conn() || !s.Listen()) return false;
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
  struct Keyed {
    size_t scan[8], exists, maxseq, clear;
  };
  struct KeyChange {
    int state = 0;  // 0 untouched, 1 set to enc/seq, 2 cleared (null key)
    std::string enc;
    int64_t seq = 0;
  };
  // The changes of one record in this write, sent as one statement.
  struct Row {
    bool inserted = false, deleted = false, has_data = false, expects = false;
    std::string data, dseq, expected;
    std::vector<KeyChange> keys;
  };

  static bool LengthFits(size_t n) { return n <= kMaxRecordLength; }
  // An entry's sequence the server knows and this client does not.
  static constexpr int64_t kAnySeq = -2;

  Param Wait() const { return Int(std::max(1, CurrentStorageSettings().write_wait_ms)); }
  static int32_t GuardKey(int64_t addr) { return int32_t(uint32_t(uint64_t(addr))); }
  // The record guard a write of one record takes in its own call, when the
  // record is to be guarded and the write's opening has not taken it.
  Param GuardOf(int64_t addr) {
    if (begun_ || guards_.size() != 1 || guards_[0] != addr) return Null();
    guards_.clear();
    return Int(GuardKey(addr));
  }
  // A statement that is a whole write by itself (FileFunctions).
  bool OneCall(const Statement& st) const {
    return &st == &statements_[ins_].st || &st == &statements_[upd_fn_].st || &st == &statements_[upd_if_].st ||
           &st == &statements_[del_if_].st;
  }

  // The one-statement form of a file function's call, 0 when it has none.
  size_t PlainOf(const Statement& st) const {
    if (ins_plain_ && &st == &statements_[ins_].st) return ins_plain_;
    if (&st == &statements_[upd_if_].st) return upd_if_plain_;
    if (&st == &statements_[del_if_].st) return del_if_plain_;
    return 0;
  }

  Row& RowOf(int64_t addr, bool inserted) {
    op_wrote_ = true;
    auto it = rows_.find(addr);
    if (it == rows_.end()) {
      // Statements queued before stay before this record's own.
      if (!rows_.empty() || !pending_.empty()) FlushRowsInto(&pending_);
      it = rows_.emplace(addr, Row{}).first;
      it->second.inserted = inserted;
      it->second.keys.resize(def_.keys.size());
    }
    return it->second;
  }

  // The queued records as statements, after what is queued already.
  void FlushRowsInto(Session::Batch* batch) {
    for (auto& [addr, row] : rows_) {
      if (row.deleted) {
        if (!row.inserted) batch->push_back({&statements_[del_].get(), {Int(addr)}});
        continue;
      }
      if (row.inserted) {
        std::vector<Param> params{Bytes(row.data), Bytes(row.dseq)};
        for (const KeyChange& k : row.keys) params.push_back(k.state == 1 ? Bytes(k.enc) : Null());
        // A file with an AUTOINC key: inserts one at a time (see Opening).
        params.push_back({autoinc_ ? "t" : "f", false});
        bool claim = !in_txn_ || txn_claims_ < kClaims;
        if (claim && in_txn_) ++txn_claims_;
        params.push_back({claim ? "t" : "f", false});
        params.push_back(Wait());
        batch->push_back({&statements_[ins_].get(), std::move(params)});
        continue;
      }
      std::vector<Param> params{Int(addr)};
      if (row.has_data) {
        params.push_back(row.expects ? Bytes(row.expected) : Null());
        params.push_back(Bytes(row.data));
        params.push_back(Bytes(row.dseq));
        for (const KeyChange& k : row.keys) {
          params.push_back({k.state ? "t" : "f", false});
          params.push_back(k.state == 1 ? Bytes(k.enc) : Null());
        }
        params.push_back(GuardOf(addr));
        params.push_back(Wait());
        batch->push_back({&statements_[upd_fn_].get(), std::move(params)});
        continue;
      }
      // Entries of a record cleared without a new image of it.
      params.push_back({row.has_data ? "t" : "f", false});
      params.push_back(Bytes(row.data));
      params.push_back(Bytes(row.dseq));
      for (const KeyChange& k : row.keys) {
        params.push_back({k.state ? "t" : "f", false});
        if (k.state == 1) {
          params.push_back(Bytes(k.enc));
          params.push_back(Int(k.seq));
        } else {
          params.push_back(Null());
          params.push_back(Null());
        }
      }
      batch->push_back({&statements_[upd_].get(), std::move(params)});
    }
    rows_.clear();
  }
  Session::Batch TakePending() {
    Session::Batch batch = std::move(pending_);
    pending_.clear();
    FlushRowsInto(&batch);
    return batch;
  }

  // The write's opening statements, while they have not been sent: a write
  // that reads before it writes is a server transaction of its own (or a
  // savepoint in the caller's), which the file lock check opens.
  //
  // The writer lock (-fid, 2) is taken only on a file with an AUTOINC key,
  // here, by every insert's call and by an update that changes such a key:
  // the next value of the key is read from the index before the insert,
  // and nobody may put a value there between the read and the insert (else
  // both would take the same value and one would be refused). Everything else is exact without it: addresses
  // and duplicate sequences are given by the server in the write's call,
  // the unique indexes refuse duplicates, the record guard (fid, addr) or
  // lock keeps a record from changing between the read of a key-changing
  // update and its write, and the other writes change a record only while
  // it is as its client read it.
  void Opening(Session::Batch* batch) {
    if (!writing_ || begun_) return;
    batch->push_back({in_op_txn_ ? &kSavepoint : &kBegin, {}});
    batch->push_back({&kBeginWrite, {Int(fid_), Wait(), {autoinc_ ? "t" : "f", false}}});
    for (int64_t addr : guards_) batch->push_back({&kGuard, {Int(fid_), Int(GuardKey(addr))}});
    guards_.clear();
  }
  // Sends a batch behind the write's opening (unless `open` is false) and
  // queued statements; the last statement's result goes to *last. What the
  // server gave an inserted or updated record is kept for Placed.
  int Send(Session::Batch batch, Result* last, bool open = true) {
    Session::Batch all;
    bool opening = open && writing_ && !begun_;
    if (opening) Opening(&all);
    if (!pending_.empty() || !rows_.empty()) {
      Session::Batch queued = TakePending();
      all.insert(all.end(), std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end()));
    }
    size_t first = all.size();
    all.insert(all.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    std::vector<Result> results;
    int st;
    if (all.size() == 1 && all[0].first->name) {  // one call: no pipeline needed
      results.push_back(TheSession().Run(*all[0].first, all[0].second));
      st = results[0].status;
    } else {
      st = TheSession().Pipeline(all, &results);
    }
    if (opening) begun_ = true;  // a failed opening is undone by RollbackWrite
    for (size_t i = 0; st == kStatusOk && i < all.size() && i < results.size(); ++i) {
      const Result& r = results[i];
      if (r.rows() == 0) continue;
      if (all[i].first == &statements_[ins_].st || (ins_plain_ && all[i].first == &statements_[ins_plain_].st)) {
        placed_ = true;
        placed_addr_ = r.Int(0, 0);
        placed_dseq_.assign(r.Bytes(0, 1));
      } else if (all[i].first == &statements_[upd_fn_].st) {
        placed_ = true;
        placed_addr_ = 0;
        placed_old_.assign(r.Bytes(0, 0));
        placed_dseq_.assign(r.Bytes(0, 1));
      }
    }
    if (last && !results.empty() && all.size() > first) {
      *last = std::move(results.back());
      last->status = st;
    } else if (last) {
      last->status = st;
    }
    return st;
  }
  int Flush() { return !pending_.empty() || !rows_.empty() || (writing_ && !begun_ && op_wrote_) ? Send({}, nullptr) : kStatusOk; }

  // A read: alone, or inside the write behind its opening and what it queued.
  Result Read(size_t statement, std::vector<Param> params) {
    Result r;
    if (!writing_ || (begun_ && pending_.empty() && rows_.empty())) {
      return TheSession().Run(statements_[statement].get(), params);
    }
    Session::Batch one;
    one.push_back({&statements_[statement].get(), std::move(params)});
    Send(std::move(one), &r);
    return r;
  }

  int Leave(bool commit) {
    if (!in_txn_) return kStatusNoTransaction;
    in_txn_ = false;
    txn_wrote_ = false;
    ++local_changes_;  // what was read ahead inside it may not stand after a rollback
    return TheSession().LeaveTransaction(commit);
  }

  int fid_;
  std::vector<FileStatement> statements_;
  size_t ins_, ins_plain_ = 0, upd_fn_, upd_, upd_if_, upd_if_plain_, del_, del_if_, del_if_plain_, get_, count_, all_, step_[4];
  std::vector<Keyed> keyed_;
  bool in_txn_ = false, txn_wrote_ = false;
  bool writing_ = false, begun_ = false, op_wrote_ = false, in_op_txn_ = false;
  bool autoinc_ = false;  // the file has an AUTOINC key
  int txn_claims_ = 0;    // addresses the caller's transaction claimed (FileFunctions)
  int64_t stand_in_ = 0;
  // The address and duplicate sequences the server gave the last inserted
  // or updated record of this write.
  bool placed_ = false;
  int64_t placed_addr_ = 0;
  std::string placed_dseq_, placed_old_;
  std::vector<int64_t> guards_;
  uint64_t local_changes_ = 0;
  Session::Batch pending_;
  std::map<int64_t, Row> rows_;
  std::map<int64_t, std::vector<std::pair<std::string, int64_t>>> read_keys_;
};

std::string PgStorage::Check() {
  Result full = TheSession().Run(statements_[all_].get(), {});
  if (full.status) return "cannot read the file from the server\n";
  std::string problems, raw, enc;
  for (int row = 0; row < full.rows(); ++row) {
    int64_t addr = full.Int(row, 0);
    std::string data(full.Bytes(row, 1)), dseq(full.Bytes(row, 2));
    if (data.size() < def_.record_length || (!def_.variable && data.size() != def_.record_length)) {
      problems += "record " + std::to_string(addr) + " has a wrong length\n";
      continue;
    }
    for (size_t k = 0; k < def_.keys.size(); ++k) {
      const KeyDef& key = def_.keys[k];
      ExtractKey(key, reinterpret_cast<const uint8_t*>(data.data()), &raw);
      bool null = IsNullKey(key, reinterpret_cast<const uint8_t*>(raw.data()));
      if (!null) EncodeKey(def_, key, reinterpret_cast<const uint8_t*>(raw.data()), &enc);
      int col = int(3 + 2 * k);
      bool has = !full.Null(row, col);
      if (null == has || (has && (full.Bytes(row, col) != enc || full.Int(row, col + 1) != SeqOf(dseq, k))))
        problems += "record " + std::to_string(addr) + " has a wrong entry in key " + std::to_string(k) + "\n";
    }
  }
  return problems;
}

// Locks held by the server for this connection (see pg_storage.h).
class PgLocks : public FileLocks {
 public:
  explicit PgLocks(PgStorage& storage) : storage_(storage), fid_(storage.fid()), epoch_(TheSession().epoch()) {}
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
  // Taken with the write's opening, as a lock of its server transaction:
  // released by its end, no round trip of its own.
  int GuardRecord(int64_t addr) override {
    if (!Live()) return kStatusServerLost;
    storage_.AddGuard(addr);
    return kStatusOk;
  }
  void ReleaseGuard(int64_t) override {}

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

  PgStorage& storage_;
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

// The session that makes or changes a file's tables and functions: this
// process's own, or, while it is inside a transaction, a connection of its
// own kept in *aside, so that the change is not part of the transaction.
Session& SchemaSession(std::unique_ptr<Session>* aside) {
  if (!TheSession().in_transaction()) return TheSession();
  *aside = std::make_unique<Session>();
  (*aside)->Configure(TheSession().conninfo());
  return **aside;
}

// The sequence and functions of a file (FileFunctions) of the current
// version, made when the file was made by an older one. Runs on a
// connection of its own when this one is inside a transaction.
int UpgradeFile(int fid, const FileDef& def) {
  std::unique_ptr<Session> aside;
  Session& s = SchemaSession(&aside);
  if (Result r = s.Simple("BEGIN; SELECT pg_advisory_xact_lock(1986, 2)"); r.status) return r.status;
  std::vector<Result> got;
  int st = s.Pipeline({{&kMetaGet, {Int(fid), {"code", false}}}, {&kMetaGet, {Int(fid), {"seq", false}}}}, &got);
  bool current = st == kStatusOk && got[0].rows() && got[0].Bytes(0, 0) == kFileCode;
  if (st == kStatusOk && !current) {
    // Older files gave duplicate sequences from ranges ending at 'seq'; the
    // file's sequence goes on above those and above every sequence given.
    int64_t reserved = got[1].rows() && !got[1].Null(0, 0) ? FromLe64(got[1].Bytes(0, 0)) : 0;
    std::string t = TableOf(fid), top = std::to_string(std::max<int64_t>(reserved, 0));
    for (size_t k = 0; k < def.keys.size(); ++k) top += ", (SELECT max(s" + std::to_string(k) + ") FROM " + t + ")";
    st = s.Simple("CREATE SEQUENCE IF NOT EXISTS " + t + "_seq; SELECT setval('" + t + "_seq', greatest(1, " + top +
                  "));" + FileFunctions(fid, def))
             .status;
    if (st == kStatusOk) st = s.Pipeline({{&kMetaPut, {Int(fid), {"code", false}, Bytes(kFileCode)}}});
  }
  if (st == kStatusOk) st = s.Simple("COMMIT").status;
  else if (st != kStatusServerLost) s.Simple("ROLLBACK");
  return st;
}

int OpenServerStorage(const std::string& name, std::unique_ptr<Storage>* out, std::string* why) {
  int fid = 0;
  if (int st = FileId(name, &fid)) return st;
  std::vector<Result> got;
  if (int st = TheSession().Pipeline({{&kMetaGet, {Int(fid), {"spec", false}}}, {&kMetaGet, {Int(fid), {"code", false}}}},
                                     &got))
    return st;
  Result& r = got[0];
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
  if (!got[1].rows() || got[1].Bytes(0, 0) != kFileCode) {
    if (int st = UpgradeFile(fid, def)) return st;
  }
  *out = std::make_unique<PgStorage>(fid, name, std::move(def));
  return kStatusOk;
}

int CreateServerStorage(const std::string& name, const FileDef& def, bool fail_if_exists) {
  // A file created during a transaction is not part of it: then the create
  // goes through a connection of its own.
  std::unique_ptr<Session> aside;
  Session& s = SchemaSession(&aside);
  if (Result r = s.Simple("BEGIN; SELECT pg_advisory_xact_lock(1986, 2)"); r.status) return r.status;
  int fid = 0;
  int st = FileId(s, name, &fid);
  if (st == kStatusOk && fail_if_exists) st = kStatusFileExists;
  Session::Batch batch;
  static constexpr Statement kNew = {"file_new", "INSERT INTO vel_file(name) VALUES($1) RETURNING id::bigint"};
  static constexpr Statement kClearMeta = {"clear_meta", "DELETE FROM vel_meta WHERE fid=$1"};
  if (st == kStatusFileNotFound) {
    Result r = s.Run(kNew, {{name, false}});
    st = r.status;
    if (st == kStatusOk) fid = int(r.Int(0, 0));
  } else if (st == kStatusOk) {
    batch.push_back({&kClearMeta, {Int(fid)}});
  }
  if (st == kStatusOk) {
    std::string t = TableOf(fid);
    std::string ddl = "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
                      "(addr bigint PRIMARY KEY, data bytea NOT NULL, dseq bytea NOT NULL";
    for (size_t k = 0; k < def.keys.size(); ++k) ddl += ", k" + std::to_string(k) + " bytea, s" + std::to_string(k) + " bigint";
    ddl += ");";
    for (size_t k = 0; k < def.keys.size(); ++k) {
      std::string i = std::to_string(k);
      ddl += "CREATE UNIQUE INDEX " + t + "_k" + i + " ON " + t + "(k" + i + ", s" + i + ");";
    }
    ddl += "DROP SEQUENCE IF EXISTS " + t + "_seq; CREATE SEQUENCE " + t + "_seq;" + FileFunctions(fid, def);
    st = s.Simple(ddl).status;
  }
  if (st == kStatusOk) {
    batch.push_back({&kMetaPut, {Int(fid), {"format", false}, Bytes(kFormatTag)}});
    batch.push_back({&kMetaPut, {Int(fid), {"spec", false}, Bytes(def.block)}});
    batch.push_back({&kMetaPut, {Int(fid), {"code", false}, Bytes(kFileCode)}});
    batch.push_back({&kNotify, {Int(fid)}});
    st = s.Pipeline(batch);
  }
  if (st == kStatusOk) st = s.Simple("COMMIT").status;
  else if (st != kStatusServerLost) s.Simple("ROLLBACK");
  return st == kStatusFileExists || st == kStatusServerLost || st == kStatusOk ? st : kStatusCreateIoError;
}

std::unique_ptr<FileLocks> MakeServerLocks(Storage& storage) {
  return std::make_unique<PgLocks>(static_cast<PgStorage&>(storage));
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
std::string RemoteLastError() { return TheSession().last_error(); }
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
