// Raw libpq doing the server benchmark's work with prepared statements, so
// the benchmark can set the server files' figures beside it. One table
// raw_bench(id int PRIMARY KEY, name bytea, data bytea) with an index on name,
// in the same database; every statement is one round trip.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vel::engine {

class PgRawBench {
 public:
  // Connects and creates (replacing) the table; ok() tells whether it worked.
  // `flush_each_commit` false: commits are grouped (synchronous_commit off),
  // as the server files' own with VELBTR_SYNC=normal.
  explicit PgRawBench(const std::string& conninfo, bool create = true, bool flush_each_commit = true);
  ~PgRawBench();
  bool ok() const;

  void Begin();
  void Commit();
  void Insert(int32_t id, const std::string& name, const std::string& data);
  // Walks the id order in one query, copying every record out; the count.
  long WalkId();
  bool Get(int32_t id, std::string* out);
  void Update(int32_t id, const std::string& data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vel::engine
