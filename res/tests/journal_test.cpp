// The journal: every change of a journaled library is cut off after each of
// its writes in turn, once as a crash (nothing written after that point) and
// once as a single failed write; the library must come back, at the next
// open or at once, exactly as it was before the change, or as after it when
// the change answered success.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "res/tests/test_util.h"

namespace vel::res::test {
namespace {

constexpr int kEditor = kLibCreate | kLibWriteThrough | kLibJournal;
const char* const kLib = "j.lbr";

struct Op {
  const char* what;
  std::function<int(Library*)> change;
};

const Op kOps[] = {
    {"append", [](Library* l) { return LibWrite(l, "E", kResPanel, Payload('E', 50), -1); }},
    {"write into the end of a free block", [](Library* l) { return LibWrite(l, "F", kResMenu, Payload('F', 20), 20); }},
    {"write into a whole free block", [](Library* l) { return LibWrite(l, "G", kResPanel, Payload('G', 30), 30); }},
    {"delete in the middle (merging free space)", [](Library* l) { return LibDelete(l, "C", kResPanel); }},
    {"delete the last record (the data shrinks under the directory)",
     [](Library* l) { return LibDelete(l, "D", kResPanel); }},
    {"delete the first record", [](Library* l) { return LibDelete(l, "A", kResPanel); }},
};

// A(40) B(30) C(20) D(10), then B deleted: one free block of 38 bytes.
void MakeBase(LibFs* fs) {
  Library lib;
  LibAccess a;
  a.fs = fs;
  ASSERT_EQ(ResLibOpen(&lib, kLib, kEditor, a), 0);
  for (auto [name, size] : {std::pair{"A", 40}, {"B", 30}, {"C", 20}, {"D", 10}})
    ASSERT_EQ(LibWrite(&lib, name, kResPanel, Payload(name[0], size_t(size)), -1), 0);
  ASSERT_EQ(LibDelete(&lib, "B", kResPanel), 0);
  ASSERT_EQ(LibClose(&lib), 0);
}

Contents Read(LibFs* fs, int flags) {
  Library lib;
  LibAccess a;
  a.fs = fs;
  int code = ResLibOpen(&lib, kLib, flags, a);
  EXPECT_EQ(code, 0) << LibErrorText(code);
  Contents c = ContentsOf(&lib);
  LibClose(&lib);
  return c;
}

// The files of a library on a file system, to copy it from one run to the next.
struct Files {
  std::map<std::string, std::string> bytes;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual LibFs* Fs() = 0;
  virtual void Load(const Files& f) = 0;
  virtual Files Save() = 0;
};

class MemoryStore : public Store {
 public:
  LibFs* Fs() override { return &fs_; }
  void Load(const Files& f) override {
    fs_ = MemoryFs();
    for (const auto& [path, bytes] : f.bytes) fs_.Bytes(path) = bytes;
  }
  Files Save() override { return {fs_.Files()}; }

 private:
  MemoryFs fs_;
};

// Real files in a directory; the library is reached by a relative name
// through a file system that puts the directory in front.
class DiskStore : public Store, public LibFs {
 public:
  LibFs* Fs() override { return this; }
  void Load(const Files& f) override {
    std::system(("rm -f '" + dir_.Path() + "'/*").c_str());
    for (const auto& [path, bytes] : f.bytes) std::ofstream(dir_.File(path), std::ios::binary) << bytes;
  }
  Files Save() override {
    Files f;
    for (const char* name : {"j.lbr", "j.ltr"}) {
      std::ifstream in(dir_.File(name), std::ios::binary);
      if (!in) continue;
      std::stringstream s;
      s << in.rdbuf();
      f.bytes[name] = s.str();
    }
    return f;
  }
  LibOpenResult Open(const std::string& path, LibOpenMode mode, std::unique_ptr<LibFile>* out) override {
    return DiskFs().Open(dir_.File(path), mode, out);
  }
  bool Exists(const std::string& path) override { return DiskFs().Exists(dir_.File(path)); }
  bool Remove(const std::string& path) override { return DiskFs().Remove(dir_.File(path)); }

 private:
  TempDir dir_;
};

void RunInterrupted(Store& store, const Op& op, bool crash) {
  SCOPED_TRACE(std::string(op.what) + (crash ? ", crash" : ", one failed write"));
  store.Load({});
  MakeBase(store.Fs());
  Files base = store.Save();
  Contents before = Read(store.Fs(), kLibLoadDir);
  {
    Library lib;
    LibAccess a;
    a.fs = store.Fs();
    ASSERT_EQ(ResLibOpen(&lib, kLib, kEditor, a), 0);
    ASSERT_EQ(op.change(&lib), 0);
    LibClose(&lib);
  }
  Contents after = Read(store.Fs(), kLibLoadDir);
  ASSERT_NE(before, after);

  long writes = 0;
  for (long k = 0;; ++k) {
    SCOPED_TRACE("cut after " + std::to_string(k) + " writes");
    store.Load(base);
    FaultFs fault(store.Fs());
    Library lib;
    LibAccess a;
    a.fs = &fault;
    ASSERT_EQ(ResLibOpen(&lib, kLib, kEditor, a), 0);
    fault.Arm(k, crash);
    int code = op.change(&lib);
    bool injected = fault.Failed();
    writes = fault.Count();
    if (crash) {
      lib = Library{};  // the process is gone: nothing more is written
    } else {
      // The handle itself is back where the change started, and usable.
      EXPECT_EQ(ContentsOf(&lib), code == 0 ? after : before) << LibErrorText(code);
      EXPECT_EQ(lib.header.journal, 0);
      LibClose(&lib);
    }
    const Contents& expected = code == 0 ? after : before;
    // A reader sees the state without touching the files ...
    Files left = store.Save();
    Contents seen = Read(store.Fs(), kLibLoadDir);
    EXPECT_EQ(seen, expected) << Describe(seen) << "\nexpected " << Describe(expected);
    EXPECT_EQ(store.Save().bytes, left.bytes);
    // ... and the next writer repairs them.
    Contents repaired = Read(store.Fs(), kEditor);
    EXPECT_EQ(repaired, expected) << Describe(repaired) << "\nexpected " << Describe(expected);
    Files now = store.Save();
    EXPECT_EQ(now.bytes.count("j.ltr"), 0u) << "journal left";
    EXPECT_EQ(now.bytes[kLib][17], 0) << "journal flag left";
    Contents unloaded = Read(store.Fs(), 0);
    unloaded.freeList = expected.freeList;  // not read without the directory
    EXPECT_EQ(unloaded, expected);
    if (!injected) {
      EXPECT_EQ(code, 0);
      break;
    }
    ASSERT_LT(k, 100);
  }
  EXPECT_GE(writes, 6);  // journal, flag, record, directory, cut, header, ...
}

TEST(Journal, AChangeCutOffAtEveryWriteIsUndone) {
  MemoryStore store;
  for (const Op& op : kOps)
    for (bool crash : {true, false}) RunInterrupted(store, op, crash);
}

TEST(Journal, OnDisk) {
  DiskStore store;
  for (const Op& op : {kOps[0], kOps[4]})
    for (bool crash : {true, false}) RunInterrupted(store, op, crash);
}

TEST(Journal, OneChangeAtATimeAndTheJournalFileItself) {
  MemoryFs fs;
  MakeBase(&fs);
  Library lib;
  LibAccess a;
  a.fs = &fs;
  ASSERT_EQ(ResLibOpen(&lib, kLib, kEditor, a), 0);
  lib.changing = true;
  EXPECT_EQ(LibWrite(&lib, "X", kResPanel, "x", -1), kLibChangeActive);
  EXPECT_EQ(LibDelete(&lib, "A", kResPanel), kLibChangeActive);
  lib.changing = false;
  // A journal that cannot be created fails the change with 18 and changes nothing.
  FaultFs fault(&fs);
  lib.fs = &fault;
  fault.Arm(0, false);
  EXPECT_EQ(LibWrite(&lib, "X", kResPanel, "x", -1), kLibChangeFailed);
  fault.Disarm();
  EXPECT_FALSE(fs.Exists("j.ltr"));
  EXPECT_EQ(LibWrite(&lib, "X", kResPanel, "x", -1), 0);
  LibClose(&lib);

  // A journal made by hand from the library's bytes (header, directory
  // unscrambled, free list) brings that state back after a later change.
  MemoryFs hand;
  MakeBase(&hand);
  Contents base = Read(&hand, kLibLoadDir);
  std::string image = hand.Bytes(kLib);
  LibHeader h;
  DecodeLibHeader(reinterpret_cast<const uint8_t*>(image.data()), &h);
  std::string journal = image.substr(0, kLibHeaderSize) + image.substr(h.dirOffset);
  for (size_t i = 0; i < size_t{h.entryCount} * h.entrySize; ++i)
    journal[kLibHeaderSize + i] = static_cast<char>(journal[kLibHeaderSize + i] ^ kDirectoryKey);
  a.fs = &hand;
  ASSERT_EQ(ResLibOpen(&lib, kLib, kEditor, a), 0);
  ASSERT_EQ(LibWrite(&lib, "LATER", kResPanel, Payload('L', 100), -1), 0);
  LibClose(&lib);
  std::string changed = hand.Bytes(kLib);
  changed[17] = 1;
  hand.Bytes(kLib) = changed;
  hand.Bytes("j.ltr") = journal;
  EXPECT_EQ(Read(&hand, kEditor), base);
  // One whose directory lies far past the end of the file is refused, and
  // the file is not grown to reach it.
  std::string far = journal;
  for (int i = 0; i < 4; ++i) far[7 + i] = static_cast<char>(0x01000000u >> (8 * i));
  hand.Bytes(kLib) = changed;
  hand.Bytes("j.ltr") = far;
  EXPECT_EQ(ResLibOpen(&lib, kLib, kEditor, a), kLibChangeFailed);
  EXPECT_EQ(hand.Bytes(kLib), changed);

  // A damaged journal with the flag set: 18, and the files stay as they are.
  for (size_t cut : {0, 10, 30}) {
    MemoryFs damaged;
    MakeBase(&damaged);
    damaged.Bytes(kLib)[17] = 1;
    damaged.Bytes("j.ltr") = fs.Bytes(kLib).substr(0, cut);
    a.fs = &damaged;
    EXPECT_EQ(ResLibOpen(&lib, kLib, kEditor, a), kLibChangeFailed) << cut;
    EXPECT_EQ(ResLibOpen(&lib, kLib, kLibLoadDir, a), kLibChangeFailed) << cut;
  }
}

}  // namespace
}  // namespace vel::res::test
