// File access of the library engine. Every read, write, cut, sync and
// removal the engine makes goes through these two small interfaces, so that
// tests and the fuzz target can put an in-memory or a failing file system in
// place of the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace vel::res {

// One open file. Positions are absolute byte offsets.
class LibFile {
 public:
  virtual ~LibFile() = default;
  // Reads up to `size` bytes at `pos`; `*got` is what was read (short at the
  // end of the file). False on an I/O error.
  virtual bool ReadAt(uint64_t pos, void* data, size_t size, size_t* got) = 0;
  // Writes all `size` bytes at `pos`; false when that fails.
  virtual bool WriteAt(uint64_t pos, const void* data, size_t size) = 0;
  // Cuts (or extends) the file to `size` bytes.
  virtual bool Truncate(uint64_t size) = 0;
  virtual bool Size(uint64_t* size) = 0;
  // Makes what was written durable before later writes.
  virtual bool Sync() = 0;
};

// How a file is opened.
enum class LibOpenMode {
  kRead,    // read-only; others may write
  kWrite,   // read-write; others may not write at the same time
  kCreate,  // as kWrite, created when missing
  kReplace  // as kCreate, emptied when it exists (after the lock is taken)
};

// Results of LibFs::Open.
enum class LibOpenResult { kOk, kMissing, kShared, kFailed };

class LibFs {
 public:
  virtual ~LibFs() = default;
  virtual LibOpenResult Open(const std::string& path, LibOpenMode mode, std::unique_ptr<LibFile>* out) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Removes a file; true also when there was none.
  virtual bool Remove(const std::string& path) = 0;
};

// The disk. Writers take an exclusive lock on the file (flock), so a second
// writer of the same library, in this process or another, gets kShared.
LibFs& DiskFs();

// Files kept in memory by name: for tests and the fuzz target. Writers are
// not locked against each other.
class MemoryFs : public LibFs {
 public:
  LibOpenResult Open(const std::string& path, LibOpenMode mode, std::unique_ptr<LibFile>* out) override;
  bool Exists(const std::string& path) override;
  bool Remove(const std::string& path) override;

  // The bytes of a file; created empty when missing.
  std::string& Bytes(const std::string& path) { return files_[path]; }
  const std::map<std::string, std::string>& Files() const { return files_; }

 private:
  std::map<std::string, std::string> files_;
};

}  // namespace vel::res
