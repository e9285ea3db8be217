// libFuzzer target of the library reader. The input is a library file (and
// optionally its journal) kept in memory; the target opens it read-only,
// reads every record, writes each payload in its text form and compiles
// that text again, which must give the same text; with the writable mode it
// also deletes and writes records and reopens the result.
//
// Input: byte 0 is the mode: bit 0 the input also holds a journal (bytes
// 1-2 are then the length of the library part, the journal follows it),
// bit 1 change the library, bit 2 open without loading the directory.
//
// With VEL_FUZZ_SEED_DIR set, LLVMFuzzerInitialize writes seed inputs there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "res/library.h"
#include "res/payload.h"
#include "res/res_text.h"

using namespace vel::res;

namespace {

const char* const kLibPath = "fuzz.lbr";
const char* const kJournalPath = "fuzz.ltr";

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz property broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

LibAccess Access(MemoryFs* fs) {
  LibAccess a;
  a.fs = fs;
  a.clock = [] { return std::time_t{1700000000}; };
  return a;
}

// A resource's text compiles again to the same text.
void CheckText(const ResourceData& r) {
  if (r.name.empty() || r.kind == 0) return;  // no text form names these
  std::string block = ResourceBlock(r);
  std::string text = ResTextHeader() + "\n" + block;
  std::vector<ResourceData> again;
  std::vector<ResTextError> errors;
  if (!CompileResourceText(text, &again, &errors))
    Fail("the text of a resource does not compile", text + "\n" + std::to_string(errors[0].line) + ": " + errors[0].message);
  if (again.size() != 1 || again[0].kind != r.kind || again[0].version != r.version)
    Fail("the text compiles to another resource", text);
  std::string second = ResourceBlock(again[0]);
  if (second != block) Fail("text, compile, text differs", block + "\n----\n" + second);
}

void ReadAll(MemoryFs* fs, int flags) {
  Library lib;
  if (ResLibOpen(&lib, kLibPath, flags, Access(fs)) != kLibOk) return;
  int n = LibEntryCount(&lib);
  for (int i = 0; i < n; ++i) {
    ResEntry e;
    ResourceData r;
    RecordHeader h;
    if (LibEntryAt(&lib, i, &e) != kLibOk || LibReadAt(&lib, i, &h, &r.payload) != kLibOk) continue;
    r.name = e.name;
    r.kind = e.kind;
    r.version = h.version;
    CheckText(r);
    LibFind(&lib, e.name, e.kind, &e);
  }
  LibClose(&lib);
}

void Change(MemoryFs* fs) {
  Library lib;
  if (ResLibOpen(&lib, kLibPath, kLibWritable | kLibWriteThrough | kLibJournal, Access(fs)) != kLibOk) return;
  ResEntry first;
  bool deleted = LibEntryAt(&lib, 0, &first) == kLibOk && LibDelete(&lib, first.name, first.kind) == kLibOk;
  (void)deleted;
  std::string a(40, 'a'), b(300, 'b');
  int wa = LibWrite(&lib, "FUZZA", kResPanel, a, 40);
  int wb = LibWrite(&lib, "FUZZB", kResMenu, b, -1);
  LibClose(&lib);
  if (wa != kLibOk || wb != kLibOk) return;
  if (ResLibOpen(&lib, kLibPath, kLibLoadDir, Access(fs)) != kLibOk) Fail("a changed library does not open", "");
  std::string got;
  if (LibRead(&lib, "FUZZA", kResPanel, nullptr, &got) != kLibOk || got != a) Fail("record A lost", "");
  if (LibRead(&lib, "FUZZB", kResMenu, nullptr, &got) != kLibOk || got != b) Fail("record B lost", "");
  LibClose(&lib);
}

void WriteSeed(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("VEL_FUZZ_SEED_DIR");
  if (!dir) return 0;
  const char* text =
      "resources 1 encoding=utf-8\n"
      "panel P\n  style SCOM frame=single\n  rect 1 1 40 10\n  status \"s\"\n  title \"t\"\n"
      "  box 1 1 5 4 frame=double\n  text 2 2 \"label\"\n  field edit 10 2 10 STRING size=11 skip \"Name\"\n"
      "  field button 10 4 8 STRING height=2 \" OK \"\n"
      "scrol S version=1\n  comment \"c\"\n  rect 0 0 60 20\n  rows 10 at=1,1 size=50,1\n  flags 0x8000\n"
      "  field row 0 0 50 STRING size=51 name=\"F\" attr=0x80000\n"
      "report R\n  width 80\n  page 60\n  section blank=1 centre\n    item STRING 0 0 40 param=1 \"Title\"\n"
      "    item LONG 50 0 10 skip \"n\"\n"
      "menu M\n  title \"m\"\n  submenu \"~F~ile\" help=1\n    item \"Open\" 1\n    separator\n  end\n"
      "  item \"Exit\" 27\n"
      "resource X kind=20\n  data 00010203\n";
  std::vector<ResourceData> resources;
  std::vector<ResTextError> errors;
  if (!CompileResourceText(text, &resources, &errors)) return 0;
  MemoryFs fs;
  if (WriteResourceLibrary(kLibPath, resources, Access(&fs)) != kLibOk) return 0;
  std::string lib = fs.Bytes(kLibPath);
  WriteSeed(dir, "plain", std::string(1, '\0') + lib);
  WriteSeed(dir, "change", std::string(1, '\2') + lib);
  WriteSeed(dir, "lazy", std::string(1, '\4') + lib);
  // A change cut off after its journal and flag were written: the journal
  // holds the header, the directory unscrambled and the free list.
  LibHeader h;
  DecodeLibHeader(reinterpret_cast<const uint8_t*>(lib.data()), &h);
  std::string journal = lib.substr(0, kLibHeaderSize);
  std::string tail = lib.substr(h.dirOffset);
  for (size_t i = 0; i < size_t{h.entryCount} * h.entrySize && i < tail.size(); ++i)
    tail[i] = static_cast<char>(tail[i] ^ kDirectoryKey);
  journal += tail;
  std::string flagged = lib;
  flagged[17] = 1;
  std::string input(1, '\1');
  input += static_cast<char>(flagged.size() & 0xFF);
  input += static_cast<char>(flagged.size() >> 8);
  WriteSeed(dir, "journal", input + flagged + journal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  MemoryFs fs;
  if (mode & 1) {
    if (rest.size() < 2) return 0;
    size_t n = static_cast<uint8_t>(rest[0]) | static_cast<uint8_t>(rest[1]) << 8;
    rest.erase(0, 2);
    if (n > rest.size()) n = rest.size();
    fs.Bytes(kJournalPath) = rest.substr(n);
    rest.resize(n);
  }
  fs.Bytes(kLibPath) = rest;
  ReadAll(&fs, (mode & 4) ? 0 : kLibLoadDir);
  if (mode & 2) Change(&fs);
  return 0;
}
