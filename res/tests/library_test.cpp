// The library engine: writing, reading, replacing and deleting records,
// the reuse of free blocks, reopening, names, damaged and foreign files,
// sharing, the help variant and the library appended to a program.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/codepage.h"
#include "res/linked.h"
#include "res/tests/test_util.h"

namespace vel::res::test {
namespace {

// Opening with kLibCreate alone is enough to change records. The free-space tests run with both
// this and the journaled editor flags and expect the same offsets from each.
constexpr int kWritable = kLibCreate;
constexpr int kEditor = kLibCreate | kLibWriteThrough | kLibJournal;  // 0x68

// The fixed clock makes the record date and time predictable. The replace test checks them against
// DosDate and DosTime of the same instant.
LibAccess InMemory(MemoryFs* fs) {
  LibAccess a;
  a.fs = fs;
  a.clock = [] { return std::time_t{1700000000}; };
  return a;
}

// ---- Free space ------------------------------------------------------------------------

struct Step {
  // A step either writes a panel and checks where it landed, or deletes one. After every step the
  // free list and the directory offset are compared in full.
  const char* what;
  char op;  // 'w' write, 'd' delete
  const char* name;
  size_t size;   // payload bytes
  // -1 makes the write append even when a free block would fit. In these tables any other hint
  // equals the payload size, and the write may then take a free block that holds payload plus the
  // 8-byte record header.
  long hint;
  long offset;   // expected record offset of a write
  std::vector<FreeBlock> freeList;
  // The directory follows the data, so this is also where the data ends.
  uint32_t end;  // expected directory offset
};

// Each payload is filled with the first letter of its name. A record placed over another, or moved
// wrongly, then shows up as a payload mismatch in the final loop.
void RunSteps(const std::vector<Step>& steps, int flags) {
  MemoryFs fs;
  Library lib;
  ASSERT_EQ(ResLibOpen(&lib, "free.lbr", flags, InMemory(&fs)), 0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.op == 'w') {
      ASSERT_EQ(LibWrite(&lib, s.name, kResPanel, Payload(s.name[0], s.size), s.hint), 0);
      // The record's offset is only known by looking it up, since LibWrite answers just a code.
      ResEntry e;
      ASSERT_EQ(LibFind(&lib, s.name, kResPanel, &e), 0);
      EXPECT_EQ(long(e.offset), s.offset);
    } else {
      ASSERT_EQ(LibDelete(&lib, s.name, kResPanel), 0);
      EXPECT_EQ(LibFind(&lib, s.name, kResPanel, nullptr), kLibNotFound);
    }
    // Block order matters: the tables list blocks by ascending offset.
    EXPECT_EQ(lib.freeList, s.freeList);
    EXPECT_EQ(lib.header.dirOffset, s.end);
  }
  // Whatever is left reads back whole, also after reopening.
  Contents before = ContentsOf(&lib);
  ASSERT_EQ(LibClose(&lib), 0);
  // Reopening with kLibLoadDir reads the directory and free list back from the file. This proves
  // they were written, not only kept in memory.
  ASSERT_EQ(ResLibOpen(&lib, "free.lbr", kLibLoadDir, InMemory(&fs)), 0);
  EXPECT_EQ(ContentsOf(&lib), before) << Describe(ContentsOf(&lib)) << "\n" << Describe(before);
  for (const auto& item : before.items) EXPECT_EQ(item.payload, Payload(item.name[0], item.payload.size()));
}

// Records are 8 bytes of header and the payload; the data starts at 25.
const std::vector<Step> kReuse = {
    {"A appended", 'w', "A", 92, -1, 25, {}, 125},
    {"B appended", 'w', "B", 42, -1, 125, {}, 175},
    {"C with a hint and no free block: appended", 'w', "C", 22, 22, 175, {}, 205},
    {"D appended", 'w', "D", 12, -1, 205, {}, 225},
    {"deleting B frees its block", 'd', "B", 0, 0, 0, {{125, 50}}, 225},
    {"deleting C merges with the block before", 'd', "C", 0, 0, 0, {{125, 80}}, 225},
    {"a hint equal to the block reuses it exactly", 'w', "E", 72, 72, 125, {}, 225},
    {"deleting E", 'd', "E", 0, 0, 0, {{125, 80}}, 225},
    {"a smaller record takes the end of the block", 'w', "F", 22, 22, 175, {{125, 50}}, 225},
    {"hint -1 appends even with free space", 'w', "G", 10, -1, 225, {{125, 50}}, 243},
    {"deleting D inserts a block in order", 'd', "D", 0, 0, 0, {{125, 50}, {205, 20}}, 243},
    {"deleting the last record shortens the data, merged blocks too", 'd', "G", 0, 0, 0, {{125, 50}}, 205},
    {"deleting F merges and shortens again", 'd', "F", 0, 0, 0, {}, 125},
    {"deleting the only record empties the data", 'd', "A", 0, 0, 0, {}, 25},
};

// Each record here is 12 + 8 = 20 bytes: A 25, B 45, C 65, D 85, E 105. Deleting B, D and then C
// leaves one block 45..105 of 60 bytes. F needs 68 and so goes to 125, ending at 193. G needs 61,
// one more than the block, so it is appended at 193 and ends at 254.
const std::vector<Step> kMergeBoth = {
    {"A", 'w', "A", 12, -1, 25, {}, 45},
    {"B", 'w', "B", 12, -1, 45, {}, 65},
    {"C", 'w', "C", 12, -1, 65, {}, 85},
    {"D", 'w', "D", 12, -1, 85, {}, 105},
    {"E", 'w', "E", 12, -1, 105, {}, 125},
    {"delete B", 'd', "B", 0, 0, 0, {{45, 20}}, 125},
    {"delete D", 'd', "D", 0, 0, 0, {{45, 20}, {85, 20}}, 125},
    {"delete C merges on both sides", 'd', "C", 0, 0, 0, {{45, 60}}, 125},
    {"a record too big for the block is appended", 'w', "F", 60, 60, 125, {{45, 60}}, 193},
    {"a block one byte too small is passed over", 'w', "G", 53, 53, 193, {{45, 60}}, 254},
};

TEST(Library, FreeBlocksAreReusedAndMerged) {
  // Both tables must give identical offsets with and without the journal.
  for (int flags : {kWritable, kEditor}) {
    SCOPED_TRACE(flags);
    RunSteps(kReuse, flags);
    RunSteps(kMergeBoth, flags);
  }
}

// Names are compared without regard to case. A write of "setparm" into an existing SETPARM panel
// is therefore a duplicate, and replacing means deleting first.
TEST(Library, ReplaceIsDeleteAndWrite) {
  MemoryFs fs;
  Library lib;
  ASSERT_EQ(ResLibOpen(&lib, "r.lbr", kEditor, InMemory(&fs)), 0);
  ASSERT_EQ(LibWrite(&lib, "SETPARM", kResPanel, "old contents", -1), 0);
  ASSERT_EQ(LibWrite(&lib, "OTHER", kResMenu, "menu", -1), 0);
  EXPECT_EQ(LibWrite(&lib, "setparm", kResPanel, "new", -1), kLibDuplicate);
  ASSERT_EQ(LibDelete(&lib, "SETPARM", kResPanel), 0);
  // The 12-byte payload plus its 8-byte header is exactly the 20 bytes SETPARM left at 25, so the
  // block is used whole and the free list becomes empty.
  ASSERT_EQ(LibWrite(&lib, "SETPARM", kResPanel, "new contents", 12), 0);
  RecordHeader h;
  std::string payload;
  ASSERT_EQ(LibRead(&lib, "setparm", kResPanel, &h, &payload), 0);
  EXPECT_EQ(payload, "new contents");
  // The length in the record header counts the payload only.
  EXPECT_EQ(h.length, 12);
  EXPECT_EQ(h.version, 0);
  EXPECT_EQ(h.date, DosDate(1700000000));
  EXPECT_EQ(h.time, DosTime(1700000000));
  // The same number of bytes went back into the block the old record left.
  ResEntry e;
  ASSERT_EQ(LibFind(&lib, "SETPARM", kResPanel, &e), 0);
  EXPECT_EQ(e.offset, 25u);
  EXPECT_TRUE(lib.freeList.empty());
}

// Real files are used here, so the round trip goes through the disk file system rather than
// memory.
TEST(Library, WrittenClosedAndReopenedGivesTheSameDirectory) {
  TempDir dir;
  for (int flags : {kWritable, kEditor}) {
    SCOPED_TRACE(flags);
    std::string path = dir.File("same" + std::to_string(flags) + ".lbr");
    Library lib;
    ASSERT_EQ(ResLibOpen(&lib, path, flags), 0);
    const int kinds[] = {kResPanel, kResScrol, kResReport, kResBscrol, kResLscrol, kResMenu};
    // Sizes use (37 * i) % 300, e.g. i = 9 gives 10 + 33 = 43. The six kinds cycle.
    for (int i = 0; i < 30; ++i)
      ASSERT_EQ(LibWrite(&lib, "R" + std::to_string(i), kinds[i % 6], Payload(char('a' + i % 26), 10 + 37 * i % 300), -1), 0);
    // This deletes records 0, 4, …, 28, eight in all, so 22 remain before LATE is added. kResAny
    // matches whatever kind each one has.
    for (int i = 0; i < 30; i += 4) ASSERT_EQ(LibDelete(&lib, "R" + std::to_string(i), kResAny), 0);
    // With hint 20, LATE may fill a freed block instead of being appended.
    ASSERT_EQ(LibWrite(&lib, "LATE", kResPanel, Payload('z', 20), 20), 0);
    Contents written = ContentsOf(&lib);
    ASSERT_FALSE(written.freeList.empty());
    ASSERT_EQ(LibClose(&lib), 0);
    for (int reopen : {kLibLoadDir, 0, kLibWritable}) {
      SCOPED_TRACE(reopen);
      ASSERT_EQ(ResLibOpen(&lib, path, reopen), 0);
      Contents read = ContentsOf(&lib);
      // An open without kLibLoadDir does not read the free list, so only the other fields are
      // compared.
      if (reopen == 0) read.freeList = written.freeList;  // not kept without the directory
      EXPECT_EQ(read, written) << Describe(read) << "\n" << Describe(written);
      LibClose(&lib);
    }
    // The file ends with the directory and the free list.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // With 23 entries the directory takes 23 × 14 = 322 bytes after dirOffset, and each free block
    // adds 8 more.
    EXPECT_EQ(uint64_t(in.tellg()), written.dirOffset + 14u * written.items.size() + 8u * written.freeList.size());
  }
}

TEST(Library, NamesKindsAndRefusedChanges) {
  MemoryFs fs;
  Library lib;
  // Same name in two kinds, a name over eight characters and a CP866 name all live side by side.
  ASSERT_EQ(ResLibOpen(&lib, "n.lbr", kWritable, InMemory(&fs)), 0);
  ASSERT_EQ(LibWrite(&lib, "panel1", kResPanel, "p", -1), 0);
  ASSERT_EQ(LibWrite(&lib, "PANEL1", kResMenu, "m", -1), 0);  // same name, other kind
  ASSERT_EQ(LibWrite(&lib, "LONGNAME9", kResReport, "r", -1), 0);
  ASSERT_EQ(LibWrite(&lib, Utf8ToCp866("панель"), kResPanel, "c", -1), 0);
  struct Case {
    std::string name;
    int kind;
    int code;
    std::string payload;
  } cases[] = {
      {"PANEL1", kResPanel, 0, "p"},
      {"Panel1", kResMenu, 0, "m"},
      {"panel1", kResAny, 0, "p"},  // kind 0: the first of any kind
      {"PANEL1", kResReport, kLibNotFound, ""},
      {"LONGNAME", kResReport, 0, "r"},
      {"longname9999", kResReport, 0, "r"},  // cut to 8
      {Utf8ToCp866("ПАНЕЛЬ"), kResPanel, 0, "c"},
      {"PANEL", kResPanel, kLibNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string payload;
    EXPECT_EQ(LibRead(&lib, c.name, c.kind, nullptr, &payload), c.code);
    EXPECT_EQ(payload, c.payload);
  }
  ResEntry e;
  // Entries are indexed from 0 in write order, so index 2 is the third record written, stored
  // under its cut name.
  ASSERT_EQ(LibEntryAt(&lib, 2, &e), 0);
  EXPECT_EQ(e.name, "LONGNAME");
  // A hint smaller than the payload is refused. 70000 bytes is refused too, since the damage cases
  // show the record length held in two bytes.
  EXPECT_EQ(LibWrite(&lib, "BIG", kResPanel, std::string(30, 'x'), 29), kLibSize);
  EXPECT_EQ(LibWrite(&lib, "HUGE", kResPanel, std::string(70000, 'x'), -1), kLibSize);
  EXPECT_EQ(LibDelete(&lib, "NONE", kResPanel), kLibNotFound);
  ASSERT_EQ(LibClose(&lib), 0);

  // Without kLibWritable every change is refused.
  ASSERT_EQ(ResLibOpen(&lib, "n.lbr", kLibLoadDir, InMemory(&fs)), 0);
  EXPECT_EQ(LibWrite(&lib, "NEW", kResPanel, "x", -1), kLibWrite);
  EXPECT_EQ(LibDelete(&lib, "PANEL1", kResPanel), kLibWrite);
  EXPECT_EQ(LibFlush(&lib), kLibWrite);
  // The refused changes left all four records in place.
  EXPECT_EQ(LibEntryCount(&lib), 4);
}

TEST(Library, OpenFlagsAndMissingFiles) {
  MemoryFs fs;
  Library lib;
  // None of these flag sets includes kLibCreate, so a missing file is not created.
  EXPECT_EQ(ResLibOpen(&lib, "none.lbr", kLibLoadDir, InMemory(&fs)), kLibOpen);
  EXPECT_EQ(ResLibOpen(&lib, "none.lbr", kLibWritable, InMemory(&fs)), kLibOpen);
  EXPECT_EQ(ResLibOpen(&lib, "none.lbr", kLibRecreate, InMemory(&fs)), kLibOpen);  // 16 needs 8
  EXPECT_FALSE(fs.Exists("none.lbr"));
  ASSERT_EQ(ResLibOpen(&lib, "new.lbr", kLibCreate, InMemory(&fs)), 0);
  // A new library: the header alone, directory at 25, 14-byte entries.
  const std::string& b = fs.Bytes("new.lbr");
  // A fresh library is only its 25-byte header, with an empty directory at its end.
  ASSERT_EQ(b.size(), 25u);
  EXPECT_EQ(b.substr(0, 7), std::string("RESLIB\0", 7));
  EXPECT_EQ(b.substr(7, 11), std::string("\x19\0\0\0\0\0\x0e\0\0\0\0", 11));
  ASSERT_EQ(LibWrite(&lib, "A", kResPanel, "abc", -1), 0);
  ASSERT_EQ(LibClose(&lib), 0);
  // Created anew with 16, kept otherwise.
  ASSERT_EQ(ResLibOpen(&lib, "new.lbr", kLibCreate, InMemory(&fs)), 0);
  EXPECT_EQ(LibEntryCount(&lib), 1);
  LibClose(&lib);
  ASSERT_EQ(ResLibOpen(&lib, "new.lbr", kLibCreate | kLibRecreate, InMemory(&fs)), 0);
  EXPECT_EQ(LibEntryCount(&lib), 0);
  LibClose(&lib);
  // Operations on a closed handle.
  EXPECT_EQ(LibFind(&lib, "A", kResAny, nullptr), kLibDirNotOpen);
  EXPECT_EQ(LibWrite(&lib, "A", kResPanel, "x", -1), kLibDirNotOpen);
}

TEST(Library, WithoutWriteThroughTheDirectoryIsWrittenAtClose) {
  MemoryFs fs;
  Library lib;
  ASSERT_EQ(ResLibOpen(&lib, "w.lbr", kLibCreate, InMemory(&fs)), 0);
  ASSERT_EQ(LibWrite(&lib, "A", kResPanel, "abc", -1), 0);
  // Without kLibWriteThrough the new entry exists only in memory, marked by kLibDirChanged.
  EXPECT_TRUE(lib.state & kLibDirChanged);
  {
    Library reader;
    ASSERT_EQ(ResLibOpen(&reader, "w.lbr", 0, InMemory(&fs)), 0);
    // The record bytes may already be in the file, but the header and directory on disk are
    // unchanged until close.
    EXPECT_EQ(LibEntryCount(&reader), 0);  // the header on the file still says none
  }
  ASSERT_EQ(LibClose(&lib), 0);
  ASSERT_EQ(ResLibOpen(&lib, "w.lbr", 0, InMemory(&fs)), 0);
  EXPECT_EQ(LibEntryCount(&lib), 1);
  std::string payload;
  EXPECT_EQ(LibRead(&lib, "A", kResPanel, nullptr, &payload), 0);
  EXPECT_EQ(payload, "abc");
}

// ---- Damaged and foreign files -----------------------------------------------------------

// A library of A, C (20 bytes each) and the free block B left:
//   25..53 A, 53..81 free, 81..109 C; directory 109..137, free list 137..145.
std::string DamageBase() {
  MemoryFs fs;
  Library lib;
  EXPECT_EQ(ResLibOpen(&lib, "base.lbr", kEditor, InMemory(&fs)), 0);
  for (const char* name : {"A", "B", "C"}) EXPECT_EQ(LibWrite(&lib, name, kResPanel, Payload(name[0], 20), -1), 0);
  EXPECT_EQ(LibDelete(&lib, "B", kResPanel), 0);
  EXPECT_EQ(LibClose(&lib), 0);
  std::string bytes = fs.Bytes("base.lbr");
  // 145 = 109 + 2 entries × 14 + 1 free block × 8.
  EXPECT_EQ(bytes.size(), 145u);
  return bytes;
}

// These write little-endian values straight into a file image. The offsets used below are header
// fields: 7 directory offset, 11 entry count, 13 entry size, 17 journal flag.
void Set16(std::string& b, size_t at, unsigned v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
void Set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
// Directory entries are stored with every byte XORed with kDirectoryKey. A value patched into an
// entry must be scrambled the same way to be read as intended.
void SetScrambled32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) ^ kDirectoryKey);
}

// In each case, 109 and 123 are the starts of the two 14-byte entries, whose first four bytes give
// the record offset. 137 and 141 are the free block's offset and size, and 81 is C's record, whose
// first two bytes are its payload length.
TEST(Library, DamagedAndForeignFilesGiveTheirCodes) {
  const std::string base = DamageBase();
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    int code;  // the first failure of: open, then reading A and C
  } cases[] = {
      {"intact", [](std::string&) {}, 0},
      {"another signature", [](std::string& b) { b[0] = 'X'; }, kLibFormat},
      {"a help library", [](std::string& b) { b.replace(0, 3, "HLP"); }, kLibFormat},
      {"the second signature", [](std::string& b) { b.replace(0, 7, "\x52\x85\x53\x4C\x49\x82\x00", 7); }, 0},
      {"shorter than a header", [](std::string& b) { b.resize(20); }, kLibFormat},
      {"an empty file", [](std::string& b) { b.clear(); }, kLibFormat},
      {"help entry size", [](std::string& b) { Set16(b, 13, 6); }, kLibFormat},
      {"directory offset inside the header", [](std::string& b) { Set32(b, 7, 10); }, kLibFormat},
      {"directory offset past the end", [](std::string& b) { Set32(b, 7, 1000); }, kLibDirRead},
      {"directory offset near 4 GiB", [](std::string& b) { Set32(b, 7, 0xFFFFFFF0u); }, kLibDirRead},
      {"more entries than the file holds", [](std::string& b) { Set16(b, 11, 50); }, kLibDirRead},
      {"65535 entries", [](std::string& b) { Set16(b, 11, 0xFFFF); }, kLibDirRead},
      {"free list cut short", [](std::string& b) { b.resize(140); }, kLibDirRead},
      {"an entry past the data", [](std::string& b) { SetScrambled32(b, 109, 500); }, kLibDirRead},
      {"an entry inside the header", [](std::string& b) { SetScrambled32(b, 123, 3); }, kLibDirRead},
      {"a free block past the data", [](std::string& b) { Set32(b, 137, 200); }, kLibDirRead},
      {"an empty free block", [](std::string& b) { Set32(b, 141, 0); }, kLibDirRead},
      {"a change cut off without its journal", [](std::string& b) { b[17] = 1; }, kLibChangeFailed},
      {"a record longer than the data", [](std::string& b) { Set16(b, 81, 60000); }, kLibRead},
      {"a record reaching into the directory", [](std::string& b) { Set16(b, 81, 21); }, kLibRead},
  };
  // Each damaged image is opened three ways. A failure may come from the open or only from reading
  // A or C: a bad record length is noticed only when that record is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int flags : {kLibLoadDir, 0, kLibWritable}) {
      SCOPED_TRACE(flags);
      MemoryFs fs;
      std::string bytes = base;
      c.damage(bytes);
      fs.Bytes("d.lbr") = bytes;
      Library lib;
      int code = ResLibOpen(&lib, "d.lbr", flags, InMemory(&fs));
      bool opened = code == 0;
      std::string payload;
      if (code == 0) code = LibRead(&lib, "A", kResPanel, nullptr, &payload);
      if (code == 0) code = LibRead(&lib, "C", kResPanel, nullptr, &payload);
      EXPECT_EQ(code, c.code) << LibErrorText(code);
      // A failed open must leave the handle closed. A failure while reading must leave it open.
      EXPECT_EQ(LibIsOpen(&lib), opened);
      LibClose(&lib);
      // A writable open may repair the file, for example by finishing a journal, so only the
      // read-only opens are checked byte for byte.
      if (flags != kLibWritable) {
        EXPECT_EQ(fs.Bytes("d.lbr"), bytes);  // readers never write
      }
    }
  }
}

TEST(Library, ADeleteThatWouldOverlapFreeSpaceIsRefused) {
  MemoryFs fs;
  std::string bytes = DamageBase();
  // A's 40-byte payload plus its header makes it end at 73, inside the free block 53..81. Merging
  // would make the free list overlap itself.
  Set16(bytes, 25, 40);  // A claims 25..73, over the free block at 53
  fs.Bytes("d.lbr") = bytes;
  Library lib;
  ASSERT_EQ(ResLibOpen(&lib, "d.lbr", kEditor, InMemory(&fs)), 0);
  EXPECT_EQ(LibDelete(&lib, "A", kResPanel), kLibRead);
  // The refused delete removed nothing, and the handle still serves the delete of C.
  EXPECT_EQ(LibEntryCount(&lib), 2);
  EXPECT_EQ(LibDelete(&lib, "C", kResPanel), 0);
}

TEST(Library, ErrorTexts) {
  EXPECT_EQ(LibErrorText(0), "");
  EXPECT_EQ(LibErrorText(20), "");
  EXPECT_EQ(LibErrorText(-1), "");
  // Codes 1 to 19 each have a message, and anything outside that range has none.
  for (int code = 1; code <= 19; ++code) EXPECT_NE(LibErrorText(code), "") << code;
  // The messages are CP866 bytes, converted here only for comparison.
  EXPECT_EQ(Cp866ToUtf8(LibErrorText(3)), "Неверен формат файла");
  EXPECT_EQ(Cp866ToUtf8(LibErrorText(12)), "Невозможно добавить элемент , нет памяти");
  EXPECT_EQ(Cp866ToUtf8(LibErrorText(19)), "Ошибка разделения файла на запись");
}

TEST(Library, JournalPaths) {
  struct Case {
    const char* path;
    const char* journal;
  } cases[] = {{"vel.lbr", "vel.ltr"},
               {"/a/b/MY.LIB", "/a/b/MY.ltr"},
               {"lib", "lib.ltr"},
               {"/dir.d/lib", "/dir.d/lib.ltr"},
               {"C:\\X.Y\\RES", "C:\\X.Y\\RES.ltr"},
               {"a.b.c", "a.b.ltr"}};
  // Only an extension in the last path component is replaced by .ltr. A dot in a directory name is
  // left alone, and a name without an extension gets .ltr appended.
  for (const Case& c : cases) EXPECT_EQ(LibJournalPath(c.path), c.journal) << c.path;
}

TEST(Library, OneWriterAtATime) {
  TempDir dir;
  std::string path = dir.File("shared.lbr");
  Library writer, second, reader;
  ASSERT_EQ(ResLibOpen(&writer, path, kEditor), 0);
  // While one handle writes, no other writable open is allowed, and asking for recreation does not
  // get round it.
  EXPECT_EQ(ResLibOpen(&second, path, kLibWritable), kLibShared);
  EXPECT_EQ(ResLibOpen(&second, path, kLibCreate | kLibRecreate), kLibShared);
  ASSERT_EQ(LibWrite(&writer, "A", kResPanel, "abc", -1), 0);
  ASSERT_EQ(ResLibOpen(&reader, path, kLibLoadDir), 0);
  // The reader sees A at once, because the writer's kLibWriteThrough put the directory on the
  // file.
  EXPECT_EQ(LibEntryCount(&reader), 1);
  LibClose(&writer);
  EXPECT_EQ(ResLibOpen(&second, path, kLibWritable), 0);
}

TEST(Library, HelpLibraries) {
  MemoryFs fs;
  Library lib;
  // Help libraries key records by a topic number instead of a name and kind, and topic 0 is a
  // valid topic.
  ASSERT_EQ(HelpLibOpen(&lib, "menu.hlp", kEditor, InMemory(&fs)), 0);
  ASSERT_EQ(HelpWrite(&lib, 0, "contents", -1), 0);
  ASSERT_EQ(HelpWrite(&lib, 305, "page 305", -1), 0);
  EXPECT_EQ(HelpWrite(&lib, 305, "again", -1), kLibDuplicate);
  ASSERT_EQ(LibClose(&lib), 0);
  const std::string& b = fs.Bytes("menu.hlp");
  EXPECT_EQ(b.substr(0, 7), std::string("HLPLIB\0", 7));
  // The 6-byte help entry is the same value the damage cases reject in a resource library.
  EXPECT_EQ(b[13], 6);
  ASSERT_EQ(HelpLibOpen(&lib, "menu.hlp", kLibLoadDir, InMemory(&fs)), 0);
  std::string payload;
  EXPECT_EQ(HelpRead(&lib, 305, nullptr, &payload), 0);
  EXPECT_EQ(payload, "page 305");
  EXPECT_EQ(HelpRead(&lib, 0, nullptr, &payload), 0);
  EXPECT_EQ(payload, "contents");
  EXPECT_EQ(HelpRead(&lib, 306, nullptr, &payload), kLibNotFound);
  LibClose(&lib);
  // Each kind opens only its own files.
  EXPECT_EQ(ResLibOpen(&lib, "menu.hlp", kLibLoadDir, InMemory(&fs)), kLibFormat);
  ASSERT_EQ(ResLibOpen(&lib, "r.lbr", kLibCreate, InMemory(&fs)), 0);
  LibClose(&lib);
  EXPECT_EQ(HelpLibOpen(&lib, "r.lbr", kLibLoadDir, InMemory(&fs)), kLibFormat);
}

// ---- The library appended to a program -------------------------------------------------

std::string MarkerBytes() {
  // The marker is this text followed by five zero bytes. In a program not yet linked,
  // FindLinkedMarker reads offset 0 from it.
  std::string text = std::string("Linked ") + "resource system";
  return text + std::string(5, '\0');
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The library gets one panel whose name and payload are the same text, and it is recreated on each
// call.
int MakeLibrary(const std::string& path, const std::string& name) {
  Library lib;
  int code = ResLibOpen(&lib, path, kLibCreate | kLibRecreate);
  if (code == 0) code = LibWrite(&lib, name, kResPanel, name, -1);
  LibClose(&lib);
  return code;
}

TEST(Library, AProgramCarriesItsLibraryBehindTheMarker) {
  TempDir dir;
  std::string program = dir.File("prog");
  std::string body = "\x7f" "ELF program text " + MarkerBytes() + " more program bytes";
  WriteFile(program, body);
  uint64_t at = 0;
  // Starting at 99 shows that FindLinkedMarker really stored the 0 checked below.
  uint32_t offset = 99;
  ASSERT_TRUE(FindLinkedMarker(program, &at, &offset));
  EXPECT_EQ(at, body.find("Linked"));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(OwnLinkedOffset(), 0u);  // the test program has none

  for (const char* name : {"FIRST", "SECOND"}) {
    std::string lib = dir.File(std::string(name) + ".lbr");
    ASSERT_EQ(MakeLibrary(lib, name), 0);
    std::string error;
    ASSERT_TRUE(LinkLibrary(program, lib, &error)) << error;
    ASSERT_TRUE(FindLinkedMarker(program, &at, &offset));
    // The library is placed on a 16-byte boundary after the program's own bytes.
    EXPECT_EQ(offset % 16, 0u);
    EXPECT_GE(offset, body.size());
    // The program grows only to the new library's end. The second link overwrites the first
    // library in place instead of appending after it.
    EXPECT_EQ(ReadFile(program).size(), offset + ReadFile(lib).size());  // a second link replaces the first
    Library l;
    LibAccess access;
    access.program = program;
    access.linkedOffset = offset;
    // With kLibLinked and a nonzero linkedOffset, the library is read from the program at that
    // offset.
    ASSERT_EQ(ResLibOpen(&l, "/no/such/path.lbr", kLibLinked | kLibLoadDir, access), 0);  // the path is ignored
    EXPECT_EQ(l.base, offset);
    ResEntry e;
    ASSERT_EQ(LibFind(&l, name, kResPanel, &e), 0);
    // Entry offsets are reported as positions in the program file, i.e. the library offset 25 plus
    // the base.
    EXPECT_EQ(e.offset, offset + 25);  // with the base added
    std::string payload;
    EXPECT_EQ(LibRead(&l, name, kResPanel, nullptr, &payload), 0);
    EXPECT_EQ(payload, name);
    // A library inside a program is never writable here.
    EXPECT_EQ(LibWrite(&l, "NEW", kResPanel, "x", -1), kLibWrite);
  }
  // Flag 1 with no library linked uses the path; a program that cannot be
  // read gives 1.
  Library l;
  LibAccess none;
  // A linkedOffset of 0 means nothing is linked, so the open falls back to the given path.
  none.linkedOffset = 0;
  EXPECT_EQ(ResLibOpen(&l, dir.File("FIRST.lbr"), kLibLinked | kLibLoadDir, none), 0);
  LibClose(&l);
  LibAccess gone;
  gone.program = dir.File("missing");
  gone.linkedOffset = 64;
  // A nonzero offset with an unreadable program gives kLibLinkedOpen without trying the path.
  EXPECT_EQ(ResLibOpen(&l, dir.File("FIRST.lbr"), kLibLinked, gone), kLibLinkedOpen);

  std::string error;
  WriteFile(dir.File("plain"), "no marker here");
  // Linking needs the marker in the program and a valid library as the source. Each failure is
  // reported in the error text.
  EXPECT_FALSE(LinkLibrary(dir.File("plain"), dir.File("FIRST.lbr"), &error));
  EXPECT_NE(error.find("no resource marker"), std::string::npos) << error;
  EXPECT_FALSE(LinkLibrary(program, dir.File("plain"), &error));
  EXPECT_NE(error.find("not a resource library"), std::string::npos) << error;
}

}  // namespace
}  // namespace vel::res::test
