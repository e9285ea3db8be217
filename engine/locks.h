// Locks that other processes see: POSIX record locks on a companion file
// "<data file>-lck", one byte range per kind of lock. The kernel drops them
// when the descriptor is closed or the process ends (kill -9 included), and
// detects deadlocks between processes waiting for them.
//
// Lock file bytes:
//   0            presence: shared by every process that has the file open,
//                exclusive for an exclusive open
//   1            the file: exclusive for an exclusive transaction; shared
//                while a process writes, holds record locks or runs a
//                concurrent transaction on the file
//   2^32 + addr  one record
//
// POSIX locks belong to the process, not to a descriptor: a process keeps
// exactly one descriptor on each lock file (closing another would drop its
// locks), and locks between handles of one process are the caller's to
// arbitrate. Without a usable lock file (read-only folder) every call
// succeeds and only the caller's own arbitration remains. Files on a server
// take the same locks from the server instead (pg_storage.cpp overrides
// every call).
#pragma once

#include <cstdint>
#include <string>

namespace vel::engine {

class FileLocks {
 public:
  FileLocks() = default;
  FileLocks(const FileLocks&) = delete;
  FileLocks& operator=(const FileLocks&) = delete;
  virtual ~FileLocks();  // closes the lock file: every lock this process holds on it goes

  // Opens (creating when needed) the lock file of a data file.
  virtual void Open(const std::string& data_path);

  // Presence: 0; 85 when another process has the file open exclusively;
  // 88 when an exclusive open is asked while another process has it open.
  virtual int Attach(bool exclusive);

  // The file lock byte, shared (counted: the lock is taken on the first
  // share and dropped with the last) or exclusive. 0, 85 busy, 78 deadlock.
  virtual int Share(bool wait);
  virtual void Unshare();
  virtual int LockFile(bool wait);
  virtual void UnlockFile();
  bool file_locked() const { return file_locked_; }
  // True when another process holds the file byte exclusively.
  virtual bool LockedWholeElsewhere() const;

  // One record: 0, 84 locked by another process, 78 deadlock.
  virtual int LockRecord(int64_t addr, bool wait);
  virtual void UnlockRecord(int64_t addr);
  // One record held for the one write about to change it (no wait): 0 or 84.
  // A lock that comes with the write itself may answer 84 from the write.
  virtual int GuardRecord(int64_t addr) { return LockRecord(addr, false); }
  virtual void ReleaseGuard(int64_t addr) { UnlockRecord(addr); }

 protected:
  int shares_ = 0;
  bool file_locked_ = false;

 private:
  int Set(int type, uint64_t start, bool wait);

  int fd_ = -1;
};

// True when some process has the data file open (its presence byte is held).
bool FileInUse(const std::string& data_path);

// The name of a data file's lock file.
std::string LockFileName(const std::string& data_path);

}  // namespace vel::engine
