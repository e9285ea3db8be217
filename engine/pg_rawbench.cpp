// Raw libpq doing the server benchmark's work (pg_rawbench.h).
#include "engine/pg_rawbench.h"

#include <libpq-fe.h>

#include <string>

namespace vel::engine {

// Holds the connection and whether setup fully succeeded; each helper runs one statement and frees
// its result before returning, so callers only see true or false.
struct PgRawBench::Impl {
  PGconn* conn = nullptr;
  bool ok = false;

  bool Exec(const char* sql) {
    PGresult* r = PQexec(conn, sql);
    bool good = r && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
    PQclear(r);
    return good;
  }
  bool Prepare(const char* name, const char* sql) {
    PGresult* r = PQprepare(conn, name, sql, 0, nullptr);
    bool good = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return good;
  }
  // A prepared statement; parameters in text form but for `binary_at` (>= 0).
  PGresult* Run(const char* name, int n, const char* const* values, const int* lengths, int binary_at) {
    // Three slots cover the widest caller here (Update passes two parameters, Get one), so
    // binary_at must be below 3.
    int formats[3] = {0, 0, 0};
    if (binary_at >= 0) formats[binary_at] = 1;
    // The final 1 asks for binary results, so Get copies the bytea value as raw bytes by its
    // length, zero bytes included.
    return PQexecPrepared(conn, name, n, values, lengths, formats, 1);
  }
};

// Each setup step returns early on failure and leaves ok false; the destructor still closes the
// connection.
PgRawBench::PgRawBench(const std::string& conninfo, bool create, bool flush_each_commit) : impl_(new Impl) {
  impl_->conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(impl_->conn) != CONNECTION_OK) return;
  // With synchronous_commit off, the server answers COMMIT before the commit reaches disk.
  if (!flush_each_commit && !impl_->Exec("SET synchronous_commit = off")) return;
  // Only with create: the existing table is dropped, so a run starts from an empty table.
  if (create && !impl_->Exec("DROP TABLE IF EXISTS raw_bench;"
                             "CREATE TABLE raw_bench(id int PRIMARY KEY, name bytea NOT NULL, data bytea NOT NULL);"
                             "CREATE INDEX raw_bench_name ON raw_bench(name)"))
    return;
  // The && chain stops at the first failed prepare; Insert, Get, Update and WalkId rely on all
  // four names existing.
  impl_->ok = impl_->Prepare("ins", "INSERT INTO raw_bench VALUES($1, $2, $3)") &&
              impl_->Prepare("get", "SELECT data FROM raw_bench WHERE id=$1") &&
              impl_->Prepare("upd", "UPDATE raw_bench SET data=$2 WHERE id=$1") &&
              impl_->Prepare("walk", "SELECT data FROM raw_bench ORDER BY id");
}

PgRawBench::~PgRawBench() { PQfinish(impl_->conn); }
bool PgRawBench::ok() const { return impl_->ok; }
void PgRawBench::Begin() { impl_->Exec("BEGIN"); }
void PgRawBench::Commit() { impl_->Exec("COMMIT"); }

void PgRawBench::Insert(int32_t id, const std::string& name, const std::string& data) {
  std::string i = std::to_string(id);
  const char* values[3] = {i.c_str(), name.data(), data.data()};
  // The id goes as text, whose length entry libpq ignores; name and data go as binary bytea, so
  // their bytes need no escaping.
  int lengths[3] = {0, int(name.size()), int(data.size())};
  int formats[3] = {0, 1, 1};
  PQclear(PQexecPrepared(impl_->conn, "ins", 3, values, lengths, formats, 1));
}

long PgRawBench::WalkId() {
  PGresult* r = PQexecPrepared(impl_->conn, "walk", 0, nullptr, nullptr, nullptr, 1);
  long n = PQntuples(r);
  std::string out;
  // Every row overwrites out: the copy gives each record the cost of being read, and only the row
  // count is returned.
  for (long row = 0; row < n; ++row) out.assign(PQgetvalue(r, int(row), 0), size_t(PQgetlength(r, int(row), 0)));
  PQclear(r);
  return n;
}

bool PgRawBench::Get(int32_t id, std::string* out) {
  std::string i = std::to_string(id);
  const char* values[1] = {i.c_str()};
  PGresult* r = impl_->Run("get", 1, values, nullptr, -1);
  // Any count other than one, including the zero rows of a failed query, reads as not found.
  bool found = PQntuples(r) == 1;
  if (found) out->assign(PQgetvalue(r, 0, 0), size_t(PQgetlength(r, 0, 0)));
  PQclear(r);
  return found;
}

void PgRawBench::Update(int32_t id, const std::string& data) {
  std::string i = std::to_string(id);
  const char* values[2] = {i.c_str(), data.data()};
  int lengths[2] = {0, int(data.size())};
  PQclear(impl_->Run("upd", 2, values, lengths, 1));
}

}  // namespace vel::engine
