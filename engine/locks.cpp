/*
 * Maps each lock kind to a one-byte fcntl range in the companion lock file, so other processes and
 * the kernel see them. Every public call goes through Set, which turns fcntl outcomes into 0, 1
 * (busy) or 2 (deadlock). Share and Unshare keep a count, shares_, and hold one read lock on the
 * file byte. LockFile upgrades that byte to a write lock, and UnlockFile falls back to the read
 * lock if shares remain.
 */
#include "engine/locks.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "engine/btrieve.h"

namespace vel::engine {

namespace {

constexpr uint64_t kPresenceByte = 0;
constexpr uint64_t kFileByte = 1;
// Record bytes start at 2^32, so no record address can land on bytes 0 or 1.
constexpr uint64_t kRecordBase = uint64_t(1) << 32;

struct flock Range(int type, uint64_t start) {
  struct flock fl = {};
  fl.l_type = short(type);
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(start);
  fl.l_len = 1;
  return fl;
}

}  // namespace

std::string LockFileName(const std::string& data_path) { return data_path + "-lck"; }

FileLocks::~FileLocks() {
  if (fd_ >= 0) ::close(fd_);
}

void FileLocks::Open(const std::string& data_path) {
  if (fd_ >= 0) return;
  fd_ = ::open(LockFileName(data_path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

// 0 when set; 1 when another process holds a conflicting lock; 2 on deadlock.
int FileLocks::Set(int type, uint64_t start, bool wait) {
  // With no lock file every request is granted.
  if (fd_ < 0) return 0;
  struct flock fl = Range(type, start);
  for (;;) {
    // Unlocking never blocks; F_SETLKW is used only for a real lock the caller waits for.
    if (::fcntl(fd_, wait && type != F_UNLCK ? F_SETLKW : F_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EDEADLK) return 2;
    if (errno == EAGAIN || errno == EACCES) return 1;
    return 0;  // a lock file that cannot hold locks (e.g. opened without write access)
  }
}

int FileLocks::Attach(bool exclusive) {
  if (Set(exclusive ? F_WRLCK : F_RDLCK, kPresenceByte, false) == 0) return kStatusOk;
  if (!exclusive) return kStatusFileLocked;
  // Exclusive asked: tell an exclusive holder (85) from ordinary users (88).
  struct flock fl = Range(F_WRLCK, kPresenceByte);
  // F_GETLK reports the conflicting lock. A write lock there means an exclusive open; otherwise
  // only shared users are present.
  if (::fcntl(fd_, F_GETLK, &fl) == 0 && fl.l_type == F_WRLCK) return kStatusFileLocked;
  return kStatusIncompatibleMode;
}

int FileLocks::Share(bool wait) {
  // While this process holds the write lock, that lock already covers the byte, so a share is only
  // counted.
  if (shares_ == 0 && !file_locked_) {
    int r = Set(F_RDLCK, kFileByte, wait);
    if (r) return r == 2 ? kStatusDeadlock : kStatusFileLocked;
  }
  ++shares_;
  return kStatusOk;
}

void FileLocks::Unshare() {
  if (shares_ > 0 && --shares_ == 0 && !file_locked_) Set(F_UNLCK, kFileByte, false);
}

int FileLocks::LockFile(bool wait) {
  if (file_locked_) return kStatusOk;
  int r = Set(F_WRLCK, kFileByte, wait);
  if (r) return r == 2 ? kStatusDeadlock : kStatusFileLocked;
  file_locked_ = true;
  return kStatusOk;
}

void FileLocks::UnlockFile() {
  if (!file_locked_) return;
  file_locked_ = false;
  // Our own shares stay as a shared lock.
  Set(shares_ > 0 ? F_RDLCK : F_UNLCK, kFileByte, false);
}

bool FileLocks::LockedWholeElsewhere() const {
  if (fd_ < 0) return false;
  struct flock fl = Range(F_RDLCK, kFileByte);
  // Probing with a read lock, only a write lock can conflict. F_GETLK ignores this process's own
  // locks.
  return ::fcntl(fd_, F_GETLK, &fl) == 0 && fl.l_type == F_WRLCK;
}

int FileLocks::LockRecord(int64_t addr, bool wait) {
  int r = Set(F_WRLCK, kRecordBase + uint64_t(addr), wait);
  return r == 0 ? kStatusOk : r == 2 ? kStatusDeadlock : kStatusRecordLocked;
}

void FileLocks::UnlockRecord(int64_t addr) { Set(F_UNLCK, kRecordBase + uint64_t(addr), false); }

bool FileInUse(const std::string& data_path) {
  int fd = ::open(LockFileName(data_path).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl = Range(F_WRLCK, kPresenceByte);
  // Probing with a write lock, any lock another process holds on the presence byte is reported. A
  // missing lock file counts as not in use.
  bool used = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return used;
}

}  // namespace vel::engine
