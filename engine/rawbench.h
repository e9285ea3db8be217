// Raw SQLite doing the record-manager benchmark's work with prepared
// statements, so the benchmark can set the engine's figures beside it.
// One table t(id, name, data) with an index on id (unique) and one on name;
// the same journal and sync settings as the engine's files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vel::engine {

class RawBench {
 public:
  // Creates (replacing) the database at `path`.
  explicit RawBench(const std::string& path);
  ~RawBench();

  void Begin();
  void Commit();
  void Insert(int32_t id, const std::string& name, const std::string& data);
  // Walks an index (or the table in rowid order), copying every record out;
  // returns the number of records.
  long WalkId();
  long WalkName();
  long WalkRowid();
  // Reads the record with this id into `out`; false when there is none.
  bool Get(int32_t id, std::string* out);
  // Finds the record by id and replaces its data.
  void Update(int32_t id, const std::string& data);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vel::engine
