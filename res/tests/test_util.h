// Helpers of the library tests: a file system that fails on demand, a
// snapshot of what a library holds, and temporary directories.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "res/lib_fs.h"
#include "res/library.h"

namespace vel::res::test {

// Wraps another file system and counts the calls that change files: writes,
// cuts, removals and opens that create. After `writes_left` such calls the
// next one fails; with `crash` every later one fails too (the process is
// taken to have died there), otherwise only that one.
class FaultFs : public LibFs {
 public:
  explicit FaultFs(LibFs* inner) : inner_(inner) {}

  void Arm(long writes_left, bool crash) {
    left_ = writes_left;
    crash_ = crash;
    failed_ = false;
    count_ = 0;
  }
  void Disarm() { left_ = -1; }
  bool Failed() const { return failed_; }
  long Count() const { return count_; }

  // True when the call may go on.
  bool Write() {
    ++count_;
    if (left_ < 0) return true;
    if (failed_ && crash_) return false;
    if (left_ == 0) {
      failed_ = true;
      left_ = crash_ ? 0 : -1;
      return false;
    }
    --left_;
    return true;
  }

  LibOpenResult Open(const std::string& path, LibOpenMode mode, std::unique_ptr<LibFile>* out) override;
  bool Exists(const std::string& path) override { return inner_->Exists(path); }
  bool Remove(const std::string& path) override { return Write() && inner_->Remove(path); }

 private:
  LibFs* inner_;
  long left_ = -1;
  bool crash_ = false;
  bool failed_ = false;
  long count_ = 0;
};

class FaultFile : public LibFile {
 public:
  FaultFile(FaultFs* fs, std::unique_ptr<LibFile> inner) : fs_(fs), inner_(std::move(inner)) {}
  bool ReadAt(uint64_t pos, void* data, size_t size, size_t* got) override { return inner_->ReadAt(pos, data, size, got); }
  bool WriteAt(uint64_t pos, const void* data, size_t size) override {
    return fs_->Write() && inner_->WriteAt(pos, data, size);
  }
  bool Truncate(uint64_t size) override { return fs_->Write() && inner_->Truncate(size); }
  bool Size(uint64_t* size) override { return inner_->Size(size); }
  bool Sync() override { return inner_->Sync(); }

 private:
  FaultFs* fs_;
  std::unique_ptr<LibFile> inner_;
};

inline LibOpenResult FaultFs::Open(const std::string& path, LibOpenMode mode, std::unique_ptr<LibFile>* out) {
  if ((mode == LibOpenMode::kCreate || mode == LibOpenMode::kReplace) && !Write()) return LibOpenResult::kFailed;
  std::unique_ptr<LibFile> inner;
  LibOpenResult r = inner_->Open(path, mode, &inner);
  if (r == LibOpenResult::kOk) *out = std::make_unique<FaultFile>(this, std::move(inner));
  return r;
}

// What a resource library holds, in directory order.
struct Contents {
  struct Item {
    std::string name;
    int kind;
    std::string payload;
    bool operator==(const Item&) const = default;
  };
  std::vector<Item> items;
  std::vector<FreeBlock> freeList;
  uint32_t dirOffset = 0;
  bool operator==(const Contents&) const = default;
};

inline std::string Describe(const Contents& c) {
  std::string out = "end " + std::to_string(c.dirOffset) + "; entries:";
  for (const auto& i : c.items) out += " " + i.name + "/" + std::to_string(i.kind) + "(" + std::to_string(i.payload.size()) + ")";
  out += "; free:";
  for (const auto& f : c.freeList) out += " " + std::to_string(f.offset) + "+" + std::to_string(f.length);
  return out;
}

inline Contents ContentsOf(Library* lib) {
  Contents c;
  int n = LibEntryCount(lib);
  for (int i = 0; i < n; ++i) {
    ResEntry e;
    Contents::Item item;
    EXPECT_EQ(LibEntryAt(lib, i, &e), 0);
    EXPECT_EQ(LibReadAt(lib, i, nullptr, &item.payload), 0);
    item.name = e.name;
    item.kind = e.kind;
    c.items.push_back(item);
  }
  c.freeList = lib->freeList;
  c.dirOffset = lib->header.dirOffset;
  return c;
}

// A payload of `size` bytes that tells its owner.
inline std::string Payload(char tag, size_t size) {
  std::string s(size, tag);
  for (size_t i = 0; i < size; i += 7) s[i] = static_cast<char>('0' + i % 10);
  return s;
}

class TempDir {
 public:
  TempDir() {
    char path[] = "/tmp/vel-res-XXXXXX";
    if (!mkdtemp(path)) ADD_FAILURE() << "mkdtemp";
    path_ = path;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vel::res::test
