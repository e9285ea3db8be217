/*
 * Provides the two file systems the library engine runs on: the disk, over POSIX descriptors, and
 * a set of in-memory files kept by path. A disk open turns the mode into open flags, refuses
 * anything but a regular file, and makes every writer take a non-blocking exclusive flock, so a
 * busy file answers kShared at once. Each DiskFile owns its descriptor and closes it when
 * destroyed. A MemoryFile keeps no bytes of its own: each call looks its path up in the MemoryFs
 * that made it, which must therefore outlive it.
 */
#include "res/lib_fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vel::res {
namespace {

class DiskFile : public LibFile {
 public:
  explicit DiskFile(int fd) : fd_(fd) {}
  ~DiskFile() override { ::close(fd_); }

  // Calls pread until all bytes are read or pread returns 0 at the end of the file, and retries on
  // EINTR. A short read still returns true with *got below size, so callers must compare *got
  // themselves.
  bool ReadAt(uint64_t pos, void* data, size_t size, size_t* got) override {
    *got = 0;
    auto* p = static_cast<char*>(data);
    while (*got < size) {
      ssize_t n = ::pread(fd_, p + *got, size - *got, static_cast<off_t>(pos + *got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      *got += static_cast<size_t>(n);
    }
    return true;
  }

  // Unlike ReadAt, a pwrite that writes nothing counts as a failure, so the call either writes
  // every byte or returns false, possibly after writing some of them.
  bool WriteAt(uint64_t pos, const void* data, size_t size) override {
    const auto* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(pos + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool Truncate(uint64_t size) override { return ::ftruncate(fd_, static_cast<off_t>(size)) == 0; }

  bool Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool Sync() override { return ::fdatasync(fd_) == 0; }

 private:
  int fd_;
};

class Disk : public LibFs {
 public:
  // kRead opens O_RDONLY and every other mode O_RDWR. Only kCreate and kReplace add O_CREAT, so
  // kWrite on a missing file gives kMissing.
  LibOpenResult Open(const std::string& path, LibOpenMode mode, std::unique_ptr<LibFile>* out) override {
    int flags = O_CLOEXEC;
    if (mode == LibOpenMode::kRead) flags |= O_RDONLY;
    else flags |= O_RDWR;
    if (mode == LibOpenMode::kCreate || mode == LibOpenMode::kReplace) flags |= O_CREAT;
    int fd = ::open(path.c_str(), flags, 0644);
    // Permission refusals and ETXTBSY report kShared, the same result a held lock gives.
    if (fd < 0) return errno == ENOENT ? LibOpenResult::kMissing
                       : (errno == EACCES || errno == EPERM || errno == ETXTBSY) ? LibOpenResult::kShared
                                                                                  : LibOpenResult::kFailed;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return LibOpenResult::kFailed;
    }
    // Only writers lock, so readers still open while a writer holds the file. LOCK_NB makes a held
    // lock fail at once with EWOULDBLOCK instead of waiting for it.
    if (mode != LibOpenMode::kRead && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool busy = errno == EWOULDBLOCK;
      ::close(fd);
      return busy ? LibOpenResult::kShared : LibOpenResult::kFailed;
    }
    // The file is emptied only after the lock is taken, so kReplace never empties a file that
    // another writer holds.
    if (mode == LibOpenMode::kReplace && ::ftruncate(fd, 0) != 0) {
      ::close(fd);
      return LibOpenResult::kFailed;
    }
    *out = std::make_unique<DiskFile>(fd);
    return LibOpenResult::kOk;
  }

  bool Exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }

  // A file that is already missing counts as removed.
  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }
};

class MemoryFile : public LibFile {
 public:
  MemoryFile(MemoryFs* fs, std::string path, bool writable) : fs_(fs), path_(std::move(path)), writable_(writable) {}

  // A read at or past the end succeeds with *got = 0. For example, on a 10-byte file a read of 5
  // bytes at position 8 gives 2.
  bool ReadAt(uint64_t pos, void* data, size_t size, size_t* got) override {
    const std::string& b = Current();
    *got = pos >= b.size() ? 0 : std::min<uint64_t>(size, b.size() - pos);
    if (*got) std::memcpy(data, b.data() + pos, *got);
    return true;
  }

  // A write past the end fills the gap with zero bytes. The write fails on a read-only handle or
  // when it would end past kLimit (1 GiB).
  bool WriteAt(uint64_t pos, const void* data, size_t size) override {
    if (!writable_ || pos + size > kLimit) return false;
    std::string& b = Bytes();
    if (b.size() < pos + size) b.resize(pos + size, '\0');
    std::memcpy(b.data() + pos, data, size);
    return true;
  }

  bool Truncate(uint64_t size) override {
    if (!writable_ || size > kLimit) return false;
    Bytes().resize(size, '\0');
    return true;
  }

  bool Size(uint64_t* size) override {
    *size = Current().size();
    return true;
  }

  bool Sync() override { return true; }

 private:
  static constexpr uint64_t kLimit = uint64_t{1} << 30;
  // Looked up on every call: the file may have been removed and made anew.
  std::string& Bytes() { return fs_->Bytes(path_); }
  // Unlike Bytes, this never creates the file. A path that has been removed reads as empty,
  // through one static empty string.
  const std::string& Current() const {
    static const std::string kNone;
    auto it = fs_->Files().find(path_);
    return it == fs_->Files().end() ? kNone : it->second;
  }
  MemoryFs* fs_;
  std::string path_;
  bool writable_;
};

}  // namespace

LibFs& DiskFs() {
  // One Disk object, made on first use, is shared by every caller.
  static Disk disk;
  return disk;
}

// Only kCreate and kReplace create a missing file (files_[path] inserts an empty one). kReplace
// empties an existing file, and kWrite leaves it as it is. Nothing is locked.
LibOpenResult MemoryFs::Open(const std::string& path, LibOpenMode mode, std::unique_ptr<LibFile>* out) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    if (mode != LibOpenMode::kCreate && mode != LibOpenMode::kReplace) return LibOpenResult::kMissing;
    files_[path];
  } else if (mode == LibOpenMode::kReplace) {
    it->second.clear();
  }
  *out = std::make_unique<MemoryFile>(this, path, mode != LibOpenMode::kRead);
  return LibOpenResult::kOk;
}

bool MemoryFs::Exists(const std::string& path) { return files_.count(path) != 0; }

bool MemoryFs::Remove(const std::string& path) {
  files_.erase(path);
  return true;
}

}  // namespace vel::res
