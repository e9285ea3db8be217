// Transactions over several files: each file commits on its own, so a crash
// between two commits would leave some files with the transaction and some
// without. A journal beside every file names the transaction and all its
// files while they commit; each file's commit carries the transaction's
// mark. A journal left behind by a dead process is looked at on the next
// open: when every file or no file has the mark, it is removed silently;
// otherwise the transaction is torn and the files answer 19 on Open until
// someone resolves it (velbtr check / velbtr resolve).
//
// Journal "<data file>-mtx": "velbtr commit 1", the transaction id and the
// canonical path of every file, each followed by a zero byte. The
// committing process holds a write lock on it, so a live commit is never
// taken for an interrupted one.
#pragma once

#include <string>
#include <vector>

namespace vel::engine {

// Name of the mark a file's commit carries (a meta entry).
std::string CommitMarkName(const std::string& id);
inline constexpr const char* kCommitMarkPrefix = "mtx:";

// The journals of one commit over several files, held while they commit.
class MultiCommit {
 public:
  MultiCommit() = default;
  MultiCommit(const MultiCommit&) = delete;
  MultiCommit& operator=(const MultiCommit&) = delete;
  ~MultiCommit();  // releases the journals; they stay on disk unless Done ran

  // Writes a locked journal beside every file; `flush` syncs them to disk.
  // 0, or 18/2 when a journal cannot be written (nothing was committed).
  int Prepare(const std::string& id, const std::vector<std::string>& files, bool flush);
  // Every file committed: the journals go.
  void Done();
  const std::string& id() const { return id_; }

 private:
  std::string id_;
  std::vector<std::string> paths_;
  std::vector<int> fds_;
};

// A fresh transaction id.
std::string NewCommitId();

struct InterruptedCommitInfo {
  bool found = false;  // a journal of a dead commit lies beside the file
  bool torn = false;   // some of its files have the transaction, some not
  std::string id;
  std::vector<std::string> files;
  std::vector<int> committed;  // per file: 1 has the mark, 0 not, -1 cannot be read
  std::string Describe() const;
};

// Looks at the journal beside a data file. A commit that is all or nothing
// has its journals removed here and is reported as not found.
InterruptedCommitInfo InterruptedCommit(const std::string& data_path);

// Removes the journals of an interrupted commit after a person has looked at
// it; the files stay as they are. 0, or 12 when there is nothing to resolve.
int ResolveInterruptedCommit(const std::string& data_path);

}  // namespace vel::engine
