/*
 * Writes, reads and clears the "-mtx" journals of commits that span several files. A MultiCommit's
 * Prepare writes a write-locked journal beside every file before they commit. Done unlinks them
 * once all files have committed. InterruptedCommit reads a journal left unlocked, opens each
 * listed file's storage and looks for the commit mark meta entry. All-or-nothing outcomes have
 * their journals removed there. ResolveInterruptedCommit clears a torn one on request.
 */
#include "engine/multi_commit.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "engine/btrieve.h"
#include "engine/storage.h"

namespace vel::engine {

namespace {

constexpr char kJournalTag[] = "velbtr commit 1";

std::string JournalName(const std::string& data_path) { return data_path + "-mtx"; }

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool LockWhole(int fd, int type, int cmd) {
  struct flock fl = {};
  fl.l_type = short(type);
  fl.l_whence = SEEK_SET;
  // A zero l_len locks from the start to any length.
  return ::fcntl(fd, cmd, &fl) == 0;
}

// Reads a journal: false when absent, unreadable or not a journal.
bool ReadJournal(const std::string& path, std::string* id, std::vector<std::string>* files, bool* live) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A commit in progress holds a write lock on its journals.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  *live = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  std::string bytes;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() < (1 << 20)) bytes.append(buf, size_t(n));
  ::close(fd);
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    parts.push_back(bytes.substr(start, i - start));
    start = i + 1;
  }
  // A journal needs the tag, an id and at least one file. Bytes after the last zero byte are
  // ignored.
  if (parts.size() < 3 || parts[0] != kJournalTag) return false;
  *id = parts[1];
  files->assign(parts.begin() + 2, parts.end());
  return true;
}

// Removes the journal beside `file` when it belongs to commit `id`.
void RemoveJournal(const std::string& file, const std::string& id) {
  std::string other_id;
  std::vector<std::string> files;
  bool live = false;
  std::string journal = JournalName(file);
  // A journal left by a different commit, or still locked, stays in place.
  if (ReadJournal(journal, &other_id, &files, &live) && other_id == id && !live) ::unlink(journal.c_str());
}

}  // namespace

std::string CommitMarkName(const std::string& id) { return kCommitMarkPrefix + id; }

// Fresh randomness each time: a generator's state would be shared by every
// process forked after its first use, and so would their ids.
std::string NewCommitId() {
  uint64_t r[2] = {0, 0};
  if (::getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    static uint64_t counter = 0;
    // Without getrandom, the time, the pid and a per-process counter are mixed instead.
    r[0] = uint64_t(ts.tv_sec) << 32 ^ uint64_t(ts.tv_nsec);
    r[1] = uint64_t(::getpid()) << 32 ^ ++counter;
  }
  char buf[40];
  // Gives 32 hex digits: two 16-digit halves.
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(r[0]),
                static_cast<unsigned long long>(r[1]));
  return buf;
}

MultiCommit::~MultiCommit() {
  for (int fd : fds_) ::close(fd);
}

int MultiCommit::Prepare(const std::string& id, const std::vector<std::string>& files, bool flush) {
  id_ = id;
  std::string body = std::string(kJournalTag) + '\0' + id + '\0';
  for (const std::string& f : files) body += f + '\0';
  for (const std::string& f : files) {
    // Written under a temporary name and locked before it appears, so that
    // nobody sees an unlocked journal of a live commit.
    std::string journal = JournalName(f), tmp = journal + "." + id;
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The lock is taken before the rename, so the journal never appears under its real name
    // unlocked.
    bool ok = fd >= 0 && LockWhole(fd, F_WRLCK, F_SETLK) && WriteAll(fd, body) && (!flush || ::fsync(fd) == 0) &&
              ::rename(tmp.c_str(), journal.c_str()) == 0;
    if (!ok) {
      // errno is saved before close and unlink can change it.
      int err = errno;
      if (fd >= 0) ::close(fd);
      ::unlink(tmp.c_str());
      // Journals already written for earlier files are removed too, so a failed Prepare leaves
      // none behind.
      Done();
      return err == ENOSPC ? kStatusDiskFull : kStatusIoError;
    }
    fds_.push_back(fd);
    paths_.push_back(journal);
  }
  return kStatusOk;
}

void MultiCommit::Done() {
  for (const std::string& p : paths_) ::unlink(p.c_str());
  for (int fd : fds_) ::close(fd);
  paths_.clear();
  fds_.clear();
}

std::string InterruptedCommitInfo::Describe() const {
  if (!found) return "";
  std::string out = std::string("transaction ") + id + (torn ? " over several files was cut off by a crash: " : ": ");
  for (size_t i = 0; i < files.size(); ++i) {
    out += "\n  " + files[i] + ": " +
           (committed[i] > 0 ? "committed" : committed[i] == 0 ? "NOT committed" : "cannot be read");
  }
  return out;
}

InterruptedCommitInfo InterruptedCommit(const std::string& data_path) {
  InterruptedCommitInfo info;
  struct stat st;
  std::string journal = JournalName(data_path);
  if (::stat(journal.c_str(), &st) != 0) return info;
  bool live = false;
  // A journal still locked belongs to a live commit and is reported as not found.
  if (!ReadJournal(journal, &info.id, &info.files, &live) || live) return InterruptedCommitInfo{};
  info.found = true;
  int with = 0, without = 0;
  for (const std::string& f : info.files) {
    std::unique_ptr<Storage> s;
    std::string value;
    bool has = false;
    int mark = -1;
    if (OpenStorage(f, &s) == kStatusOk && s->ReadMeta(CommitMarkName(info.id), &value, &has) == kStatusOk)
      mark = has ? 1 : 0;
    info.committed.push_back(mark);
    if (mark > 0) ++with;
    else ++without;
  }
  // Example: marks 1 and -1 make the commit torn. Marks -1 and -1 do not, and their journals are
  // removed.
  info.torn = with > 0 && without > 0;
  if (!info.torn) {
    // Journals are removed beside every listed file, not only beside data_path.
    for (const std::string& f : info.files) RemoveJournal(f, info.id);
    return InterruptedCommitInfo{};
  }
  return info;
}

int ResolveInterruptedCommit(const std::string& data_path) {
  InterruptedCommitInfo info = InterruptedCommit(data_path);
  if (!info.found) return kStatusFileNotFound;
  // A found commit here is always torn, since InterruptedCommit clears the others. data_path's own
  // journal is then unlinked without an id check.
  for (const std::string& f : info.files) RemoveJournal(f, info.id);
  ::unlink(JournalName(data_path).c_str());
  return kStatusOk;
}

}  // namespace vel::engine
