/*
 * Implements the velbtr command-line tool: ParseArgs turns argv into Options, Run connects to a
 * server when one is given, and Command dispatches to stat, dump, check, save, load or resolve.
 * Every command reaches a data file through BtrFile, which wraps engine BtrCall operations around
 * one position block, one key buffer and a record buffer that grows on demand. Save and load
 * install InterruptGuard so SIGINT and SIGTERM only set g_interrupted, which their loops poll to
 * stop at a record boundary. Progress draws a throttled count on standard error. Load inserts in
 * bounded transactions and reports how many records were committed.
 */
#include "tools/velbtr/velbtr.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/path.h"
#include "engine/btrieve.h"
#include "engine/remote.h"
#include "engine/inspect.h"
#include "engine/multi_commit.h"
#include "engine/keys.h"
#include "tools/velbtr/seqfile.h"

namespace vel::tools {

namespace eng = vel::engine;

namespace {

// Records longer than this are neither read nor written: no file of ours
// holds such records, and a hostile length must not make the tool allocate
// whatever it says.
constexpr uint32_t kMaxRecord = 1u << 30;
// First size of the record buffer for variable-length files, 64 KiB; Fetch doubles it when a
// record does not fit.
constexpr uint32_t kVariableStart = 1u << 16;
// Load commits after this many records or bytes.
constexpr uint64_t kBatchRecords = 1000;
// 8 MiB. With small records the 1000-record limit commits first; with 20 KiB records the byte
// limit does, at the 410th record (410 × 20480 ≥ 8388608).
constexpr uint64_t kBatchBytes = 8u << 20;

// Shared between OnInterrupt and the loops of save and load; volatile sig_atomic_t keeps the
// handler's write visible to the polling loop.
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// SIGINT and SIGTERM only raise the flag while a long command runs, so it
// can finish its transaction or remove a partial output.
class InterruptGuard {
 public:
  // Clears any flag left by an earlier command before the handlers go in; sa_flags stays zero and
  // the mask empty.
  InterruptGuard() {
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  // Puts back the handlers saved by the constructor, so once the command returns the signals act
  // as before.
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }

 private:
  struct sigaction old_int_ {}, old_term_ {};
};

// The singular is used only for exactly one: Count(1, "record", "records") gives "1 record",
// Count(0, ...) gives "0 records".
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A count on the terminal every half second while long work goes on;
// nothing at all when the stream is not a terminal.
class Progress {
 public:
  // The caller decides enabled; a disabled Progress prints nothing, Finish included.
  Progress(std::FILE* err, const char* label, bool enabled)
      : err_(err), label_(label), enabled_(enabled), last_(Clock::now()) {}
  ~Progress() { Clear(); }

  // At most one update per 500 ms: calls in between return at once, so calling it for every record
  // stays cheap. With what set, the count reads as entries under that label (the key walks of
  // check); otherwise it reads as records.
  void Tick(uint64_t count, const char* what = nullptr) {
    if (!enabled_) return;
    Clock::time_point now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    std::string text = what ? std::string(what) + ": " + Count(count, "entry", "entries") : Count(count, "record", "records");
    // The carriage return and trailing escape rewrite the same terminal line in place instead of
    // scrolling.
    std::fprintf(err_, "\r%s: %s\x1b[K", label_, text.c_str());
    std::fflush(err_);
    shown_ = true;
  }
  // Shows a phase that gives no count.
  void Note(const std::string& text) {
    if (!enabled_) return;
    std::fprintf(err_, "\r%s: %s\x1b[K", label_, text.c_str());
    std::fflush(err_);
    shown_ = true;
  }
  // Erases the progress line only if one was drawn, so a command that never ticked leaves the
  // terminal untouched; the destructor calls it too.
  void Clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    shown_ = false;
  }
  // The closing count, on the terminal only.
  void Finish(const std::string& text) {
    // The progress line is erased first so the closing line does not run into it.
    Clear();
    if (enabled_) std::fprintf(err_, "%s: %s\n", label_, text.c_str());
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* err_;
  const char* label_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point last_;
};

bool IsTerminal(std::FILE* f) { return ::isatty(fileno(f)) == 1; }

// One open file, driven through BtrCall.
class BtrFile {
 public:
  // Closing in the destructor lets every early return in the commands leave the file closed.
  ~BtrFile() { Close(); }

  // The engine takes the path as a NUL-terminated key of at most 255 bytes, so 254 bytes is the
  // longest name accepted. The owner goes NUL-terminated in the data buffer, with length 0 when
  // none was given. open_ is set only on success, so Close never closes a file that did not open.
  int Open(const std::string& path, int8_t mode, const std::string& owner) {
    std::string key = path;
    key.push_back('\0');
    if (key.size() > 255) return eng::kStatusBadFileName;
    std::vector<uint8_t> data(owner.begin(), owner.end());
    data.push_back(0);
    uint32_t length = owner.empty() ? 0 : uint32_t(data.size());
    int st = eng::BtrCall(eng::kOpOpen, pos_, data.data(), &length, key.data(), uint8_t(key.size()), mode);
    open_ = st == eng::kStatusOk;
    return st;
  }

  void Close() {
    if (!open_) return;
    uint32_t length = 0;
    // The close status is not examined; open_ is cleared either way.
    eng::BtrCall(eng::kOpClose, pos_, nullptr, &length, nullptr, 0, 0);
    open_ = false;
  }

  int Stat(FileInfo* info, std::string* error) {
    std::vector<uint8_t> buf(1 << 16);
    // Starts at 64 KiB and doubles while the engine answers that the buffer is short: 64 KiB, 128
    // KiB, ... up to 16 MiB, after which the short-buffer status is returned as an error. After
    // ParseStat succeeds, the record buffer is sized for the walks that follow.
    for (;;) {
      uint32_t length = uint32_t(buf.size());
      int st = eng::BtrCall(eng::kOpStat, pos_, buf.data(), &length, key_, sizeof key_, 0);
      if (st == eng::kStatusDataBufferLength && buf.size() < (16u << 20)) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (st) {
        *error = "cannot read the file specification: " + StatusText(st);
        return st;
      }
      // A specification ParseStat cannot read is reported as kStatusNotRecordManagerFile, so
      // callers treat it as a file of the wrong kind.
      if (!ParseStat(buf.data(), length, info, error)) {
        *error = "unreadable file specification: " + *error;
        return eng::kStatusNotRecordManagerFile;
      }
      // Fixed-length records fit exactly; variable ones grow the buffer on demand.
      record_.resize(info->variable() ? std::max<uint32_t>(info->record_length, kVariableStart)
                                      : std::max<uint32_t>(info->record_length, 4));
      return eng::kStatusOk;
    }
  }

  // First and next record of a walk along key number `key`, -1 = physical order.
  int First(int key, std::string* record) {
    // A negative key selects the step operations, which follow physical order; otherwise the get
    // operations follow the index of that key.
    return Fetch(key < 0 ? eng::kOpStepFirst : eng::kOpGetFirst, key, record);
  }
  int Next(int key, std::string* record) {
    return Fetch(key < 0 ? eng::kOpStepNext : eng::kOpGetNext, key, record);
  }
  // The same walk, keys only (the records are not copied out).
  int FirstKey(int key) { return KeyOnly(eng::kOpGetFirst + eng::kOpGetKeyBias, key); }
  // kOpGetKeyBias is added to the get operation codes; WalkCheck counts each index's entries with
  // these two.
  int NextKey(int key) { return KeyOnly(eng::kOpGetNext + eng::kOpGetKeyBias, key); }

  // The creation block as Stat answers it, the record count cleared.
  int Spec(std::string* block) {
    // One 64 KiB try with no growth, unlike Stat; the answer is kept as raw bytes so Load can hand
    // it unchanged to create.
    std::vector<uint8_t> buf(1 << 16);
    uint32_t length = uint32_t(buf.size());
    if (int st = eng::BtrCall(eng::kOpStat, pos_, buf.data(), &length, key_, sizeof key_, 0)) return st;
    block->assign(reinterpret_cast<const char*>(buf.data()), length);
    // Bytes 6 to 9 are zeroed only when the block holds them, so a file created from it starts
    // with no records counted.
    if (block->size() >= 10) eng::Put32(reinterpret_cast<uint8_t*>(block->data()) + 6, 0);
    return eng::kStatusOk;
  }

  int Insert(const std::string& record) {
    // The engine call needs a writable buffer, so the record is copied into record_, which only
    // grows; an empty record copies nothing and goes with length 0.
    if (record_.size() < record.size()) record_.resize(record.size());
    if (!record.empty()) std::memcpy(record_.data(), record.data(), record.size());
    uint32_t length = uint32_t(record.size());
    return eng::BtrCall(eng::kOpInsert, pos_, record_.data(), &length, key_, sizeof key_, -1);
  }

 private:
  int Fetch(uint16_t op, int key, std::string* record) {
    uint32_t length = uint32_t(record_.size());
    int8_t number = int8_t(key < 0 ? 0 : key);
    int st = eng::BtrCall(op, pos_, record_.data(), &length, key_, sizeof key_, number);
    // The record is current but longer than the buffer: read it again by
    // its address into a larger one; the walk goes on from there.
    while (st == eng::kStatusDataBufferLength && record_.size() < kMaxRecord) {
      // Example: a 100 KiB record with a 64 KiB buffer: the position goes into addr, the buffer
      // doubles to 128 KiB, the 4-byte address is placed at its start and the direct get reads the
      // whole record. A 300 KiB record takes three doublings. Growth stops at kMaxRecord, and a
      // failed position read ends the loop with the short-buffer status.
      uint32_t four = 4;
      uint8_t addr[4];
      if (eng::BtrCall(eng::kOpGetPosition, pos_, addr, &four, key_, sizeof key_, 0) != eng::kStatusOk) break;
      record_.resize(record_.size() * 2);
      std::memcpy(record_.data(), addr, 4);
      length = uint32_t(record_.size());
      st = eng::BtrCall(eng::kOpGetDirect, pos_, record_.data(), &length, key_, sizeof key_, int8_t(key));
    }
    // record changes only on success; length is what the engine reports, which may be less than
    // the buffer size.
    if (st == eng::kStatusOk) record->assign(reinterpret_cast<const char*>(record_.data()), length);
    return st;
  }

  int KeyOnly(uint16_t op, int key) {
    uint32_t length = uint32_t(record_.size());
    return eng::BtrCall(op, pos_, record_.data(), &length, key_, sizeof key_, int8_t(key));
  }

  // The engine's position block for this open file; every call on the file passes it.
  uint8_t pos_[eng::kPositionBlockSize] = {};
  // 255 bytes, the most the uint8_t key-length argument can describe.
  uint8_t key_[255] = {};
  // 4 bytes until Stat sizes it, room for the address Fetch copies in.
  std::vector<uint8_t> record_ = std::vector<uint8_t>(4);
  bool open_ = false;
};

class Command {
 public:
  Command(const Options& o, std::FILE* out, std::FILE* err) : o_(o), out_(out), err_(err) {}

  // Each branch returns the command's own exit status.
  int Run() {
    if (o_.command == "stat") return Stat();
    if (o_.command == "dump") return Dump();
    if (o_.command == "check") return Check();
    if (o_.command == "save") return Save();
    if (o_.command == "load") return Load();
    if (o_.command == "resolve") return Resolve();
    return Fail("unknown command '" + o_.command + "'");
  }

 private:
  // "velbtr: NAME: message", exit status 2.
  int Fail(const std::string& message, const std::string& name = "") {
    // With no name the ": " separator is dropped, giving "velbtr: message".
    std::fprintf(err_, "velbtr: %s%s%s\n", name.c_str(), name.empty() ? "" : ": ", message.c_str());
    return kExitError;
  }

  // Opens the data file and reads its specification; false after reporting why not.
  bool OpenFile(BtrFile* f, int8_t mode, FileInfo* info, int* status) {
    // status receives the engine status; the reason is printed here, so callers only return
    // kExitError.
    int st = f->Open(o_.file, mode, o_.owner);
    if (st) {
      *status = st;
      ReportOpenError(st);
      return false;
    }
    std::string error;
    if ((st = f->Stat(info, &error))) {
      *status = st;
      Fail(error, o_.file);
      return false;
    }
    return true;
  }

  void ReportOpenError(int st) {
    std::string what = "cannot open: " + StatusText(st);
    switch (st) {
      case eng::kStatusFileNotFound: what += ": no such file"; break;
      case eng::kStatusBadFileName:
        // The limit follows from Open's 255-byte key with its NUL, so only names of 255 bytes or
        // more get this explanation.
        what += o_.file.size() >= 255 ? ": the name is longer than 254 bytes" : "";
        break;
      case eng::kStatusNotRecordManagerFile: {
        // The engine answers 30 as well for a file it may not read.
        std::string real = ResolvePath(o_.file);
        // When the resolved path is not readable the system's reason is appended; otherwise the
        // status text stands alone.
        if (::access(real.c_str(), R_OK) != 0) what += std::string(": ") + std::strerror(errno);
        break;
      }
      case eng::kStatusBadOwner: what += o_.owner.empty() ? ": the file has an owner name, give it with --owner" : ""; break;
      // The status alone gives no reason, so the system text for EACCES is added.
      case eng::kStatusAccessDenied: what += ": " + std::string(std::strerror(EACCES)); break;
      default: break;
    }
    Fail(what, o_.file);
  }

  // The key a walk follows: --key, else the lowest key number, else physical order.
  bool ChooseKey(const FileInfo& info, bool whole_file, int* key) {
    // An explicit --key is checked against the file's keys; the error lists those present, such as
    // "(keys: 0, 2)", or points to -1 when there are none.
    if (o_.key) {
      *key = *o_.key;
      if (*key < 0) return true;
      int index = info.KeyIndex(*key);
      if (index < 0) {
        std::string numbers;
        for (const KeyInfo& k : info.keys) numbers += (numbers.empty() ? "" : ", ") + std::to_string(k.number);
        Fail("the file has no key " + std::to_string(*key) +
                 (numbers.empty() ? " (it has no keys; use --key -1)" : " (keys: " + numbers + ")"),
             o_.file);
        return false;
      }
      // For a save (whole_file) a key that leaves out null values would drop records without
      // notice, so it is refused rather than walked.
      if (whole_file && info.keys[size_t(index)].null_key()) {
        Fail("key " + std::to_string(*key) +
                 " leaves out records with null values, a save along it could miss some; use another key or --key -1",
             o_.file);
        return false;
      }
      return true;
    }
    *key = -1;
    // The lowest key number wins; a save skips null keys. Example: keys 0 (null key) and 2: dump
    // walks key 0, save walks key 2; a file whose keys are all null keys, or that has none, is
    // walked in physical order.
    for (const KeyInfo& k : info.keys) {
      if (whole_file && k.null_key()) continue;
      if (*key < 0 || k.number < *key) *key = k.number;
    }
    return true;
  }

  int Stat() {
    BtrFile f;
    FileInfo info;
    int st = 0;
    if (!OpenFile(&f, eng::kOpenReadOnly, &info, &st)) return kExitError;
    // DescribeFile supplies everything after the file line.
    std::fprintf(out_, "file:             %s\n%s", o_.file.c_str(), DescribeFile(info).c_str());
    return Flush(out_, "standard output");
  }

  // Flushing before reporting success catches a full disk or closed pipe that buffered fwrite
  // calls hid; errno is whatever the failing call left.
  int Flush(std::FILE* f, const std::string& name) {
    if (std::fflush(f) != 0 || std::ferror(f)) return Fail(std::string("write error: ") + std::strerror(errno), name);
    return kExitOk;
  }

  int Dump() {
    BtrFile f;
    FileInfo info;
    int st = 0, key = -1;
    if (!OpenFile(&f, eng::kOpenReadOnly, &info, &st)) return kExitError;
    if (!ChooseKey(info, false, &key)) return kExitError;
    // Progress shows only when standard error is a terminal and the records go elsewhere, so the
    // count line never mixes with dumped records on screen.
    Progress progress(err_, "dump", IsTerminal(err_) && !IsTerminal(out_));
    std::string record, line;
    uint64_t n = 0;
    for (st = f.First(key, &record); st == eng::kStatusOk; st = f.Next(key, &record)) {
      line = o_.hex ? Hex(record) : Printable(record, o_.text);
      line += '\n';
      // A short write ends the walk; Flush below then reports the write error ahead of any read
      // error.
      if (std::fwrite(line.data(), 1, line.size(), out_) != line.size()) break;
      progress.Tick(++n);
    }
    progress.Clear();
    if (int w = Flush(out_, "standard output")) return w;
    // n counts records written, so n + 1 names the record whose read failed, counting from 1.
    if (st != eng::kStatusEndOfFile)
      return Fail("reading record " + std::to_string(n + 1) + " failed: " + StatusText(st), o_.file);
    return kExitOk;
  }

  int Check() {
    std::vector<std::string> problems;
    uint64_t records = 0;
    size_t keys = 0;
    {
      BtrFile f;
      int st = f.Open(o_.file, eng::kOpenReadOnly, o_.owner);
      if (st == eng::kStatusIoError || st == eng::kStatusUnrecoverable) {
        problems.push_back("the file cannot be opened: " + StatusText(st));
      } else if (st) {
        ReportOpenError(st);
        return kExitError;
      } else {
        FileInfo info;
        std::string error;
        if (f.Stat(&info, &error)) {
          problems.push_back(error);
        } else {
          keys = info.keys.size();
          WalkCheck(f, info, &problems, &records);
        }
      }
    }
    Progress progress(err_, "check", IsTerminal(err_));
    progress.Note("structure and index entries");
    std::string deep = eng::CheckFile(o_.file);
    progress.Clear();
    // Each non-empty line of CheckFile's text becomes one problem; blank lines and a trailing
    // newline add nothing.
    for (size_t at = 0; at < deep.size();) {
      size_t end = deep.find('\n', at);
      if (end == std::string::npos) end = deep.size();
      if (end > at) problems.push_back(deep.substr(at, end - at));
      at = end + 1;
    }
    // Reports ok only when neither the walks nor CheckFile found anything; records and keys stay 0
    // when the file could not be walked.
    if (problems.empty()) {
      std::fprintf(out_, "ok: %s, %s\n", Count(records, "record", "records").c_str(),
                   Count(keys, "key", "keys").c_str());
      return Flush(out_, "standard output");
    }
    std::fprintf(out_, "damaged:\n");
    for (const std::string& p : problems) std::fprintf(out_, "  %s\n", p.c_str());
    if (int w = Flush(out_, "standard output")) return w;
    return kExitDamaged;
  }

  // Forgets a transaction over several files that a crash cut off, after
  // its report (check) has been read: the files stay as they are.
  int Resolve() {
    // The engine is asked with the canonical data path; nothing is removed when no cut-off
    // transaction is found.
    eng::InterruptedCommitInfo info = eng::InterruptedCommit(eng::CanonicalDataPath(o_.file));
    if (!info.found) {
      std::fprintf(out_, "nothing to resolve: no transaction was cut off in %s\n", o_.file.c_str());
      return Flush(out_, "standard output");
    }
    // The description is printed before the journals are removed, so it stays on screen even if
    // removal fails.
    std::fprintf(out_, "%s\n", info.Describe().c_str());
    if (eng::ResolveInterruptedCommit(eng::CanonicalDataPath(o_.file)) != eng::kStatusOk)
      return Fail("the journals of the transaction cannot be removed", o_.file);
    std::fprintf(out_, "resolved: the files open again as they are; check the records the transaction wrote\n");
    return Flush(out_, "standard output");
  }

  // Walks the records in physical order and then every key, comparing what
  // each walk finds with what the records call for.
  void WalkCheck(BtrFile& f, const FileInfo& info, std::vector<std::string>* problems, uint64_t* records) {
    Progress progress(err_, "check", IsTerminal(err_));
    // expected[k] counts the records that should appear in key k's index: those whose value in
    // that key is not null.
    std::vector<uint64_t> expected(info.keys.size(), 0);
    std::string record;
    uint64_t n = 0, bad_lengths = 0;
    int st;
    for (st = f.First(-1, &record); st == eng::kStatusOk; st = f.Next(-1, &record)) {
      ++n;
      // Fixed-length records must match record_length exactly; variable ones need at least the
      // fixed part. Example: with record_length 40, a 39-byte record fails in both kinds, a
      // 60-byte one only in a fixed-length file.
      bool fits = info.variable() ? record.size() >= info.record_length : record.size() == info.record_length;
      if (!fits) {
        // Only the first ten are described one by one, and a total follows beyond that; records of
        // a wrong length are left out of expected.
        if (++bad_lengths <= 10)
          problems->push_back("record " + std::to_string(n) + " (physical order) has length " +
                              std::to_string(record.size()) + ", the file's record length is " +
                              std::to_string(info.record_length));
        continue;
      }
      for (size_t k = 0; k < info.keys.size(); ++k) expected[k] += !info.keys[k].IsNull(record);
      progress.Tick(n);
    }
    if (bad_lengths > 10) problems->push_back(std::to_string(bad_lengths) + " records have a wrong length in all");
    // A walk cut short is reported in place of the count comparison, since its n is incomplete.
    if (st != eng::kStatusEndOfFile)
      problems->push_back("reading in physical order stops after " + Count(n, "record", "records") + ": " +
                          StatusText(st));
    else if (n != info.records)
      problems->push_back("the file counts " + Count(info.records, "record", "records") +
                          ", a walk through them finds " + std::to_string(n));
    *records = n;
    for (size_t k = 0; k < info.keys.size(); ++k) {
      int number = info.keys[k].number;
      std::string label = "key " + std::to_string(number);
      uint64_t found = 0;
      // Each key is walked keys-only, and its entry count must equal expected[k]. Example: 500
      // records, 20 of them null in key 1, expect 480 entries in key 1.
      for (st = f.FirstKey(number); st == eng::kStatusOk; st = f.NextKey(number)) progress.Tick(++found, label.c_str());
      if (st != eng::kStatusEndOfFile)
        problems->push_back("reading in the order of " + label + " stops after " +
                            Count(found, "entry", "entries") + ": " + StatusText(st));
      else if (found != expected[k])
        problems->push_back(label + " leads to " + Count(found, "record", "records") + ", " +
                            std::to_string(expected[k]) + " should have an entry in it");
    }
  }

  // True when both names are the same file on disk.
  static bool SameFile(const std::string& a, const std::string& b) {
    // a is resolved as a data file name, b is used as given; both must exist, so an OUT that does
    // not exist yet never matches.
    struct stat sa, sb;
    return ::stat(ResolvePath(a).c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }

  int Save() {
    BtrFile f;
    FileInfo info;
    int st = 0, key = -1;
    if (!OpenFile(&f, eng::kOpenReadOnly, &info, &st)) return kExitError;
    if (!ChooseKey(info, true, &key)) return kExitError;
    bool to_stdout = o_.other == "-";
    // The sequential format carries raw record bytes, so standard output must be redirected.
    if (to_stdout && IsTerminal(out_)) return Fail("will not write records to a terminal; redirect the output");
    if (!to_stdout && SameFile(o_.file, o_.other)) return Fail("is the data file itself", o_.other);
    std::FILE* out = to_stdout ? out_ : std::fopen(o_.other.c_str(), "wb");
    if (!out) return Fail(std::string("cannot create: ") + std::strerror(errno), o_.other);
    // A 1 MiB stdio buffer for file output; it lives until Save returns, past the fclose that
    // releases it.
    std::vector<char> buffer(1 << 20);
    if (!to_stdout) std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());

    // Installed only after the checks that fail at once, so those early returns leave signal
    // handling untouched.
    InterruptGuard guard;
    Progress progress(err_, "save", IsTerminal(err_));
    std::string record, error;
    uint64_t n = 0;
    // The flag is tested before each further record, so an interrupt stops the walk at a record
    // boundary.
    for (st = f.First(key, &record); st == eng::kStatusOk && !g_interrupted; st = f.Next(key, &record)) {
      if (!WriteSeqRecord(out, record.data(), record.size())) break;
      progress.Tick(++n);
    }
    progress.Clear();
    int result = kExitOk;
    std::string error_name = o_.file;
    if (g_interrupted) {
      error = "interrupted after " + Count(n, "record", "records");
      result = kExitInterrupted;
    } else if (st != eng::kStatusEndOfFile && st != eng::kStatusOk) {
      error = "reading record " + std::to_string(n + 1) + " failed: " + StatusText(st);
    }
    const std::string out_name = to_stdout ? "standard output" : o_.other;
    // The end mark goes out only when all went well, so a failed save never ends like a complete
    // one.
    if (error.empty() && (!WriteSeqEnd(out) || std::fflush(out) != 0 || std::ferror(out))) {
      error = std::string("write error: ") + std::strerror(errno);
      error_name = out_name;
    }
    // fclose can still fail on data flushed late; only the first error is kept.
    if (!to_stdout && std::fclose(out) != 0 && error.empty()) {
      error = std::string("write error: ") + std::strerror(errno);
      error_name = out_name;
    }
    if (!error.empty()) {
      if (!to_stdout) ::unlink(o_.other.c_str());  // a partial save is worse than none
      Fail(error, error_name);
      // An interrupt keeps kExitInterrupted; every other failure is kExitError.
      return result ? result : kExitError;
    }
    progress.Finish(Count(n, "record", "records") + " saved");
    // The output stays in place; a count mismatch only warns and returns kExitDamaged.
    if (n != info.records) {
      std::fprintf(err_,
                   "velbtr: %s: warning: %s saved, but the file counts %u; it changed meanwhile or is damaged "
                   "(see velbtr check)\n",
                   o_.file.c_str(), Count(n, "record", "records").c_str(), info.records);
      return kExitDamaged;
    }
    return kExitOk;
  }

  int Load() {
    BtrFile f;
    FileInfo info;
    int st = 0;
    bool from_stdin = o_.other == "-";
    // The inode test needs both names to exist on disk; the canonical data path comparison below
    // also covers names the engine maps to the same data file.
    if (!from_stdin && SameFile(o_.file, o_.other)) return Fail("is the data file itself", o_.other);
    if (!from_stdin && eng::CanonicalDataPath(o_.file) == eng::CanonicalDataPath(o_.other))
      return Fail("is the data file itself", o_.other);
    // IN may be a data file itself (a local one copied to the server, say):
    // then its records are copied in physical order, and FILE is created
    // with IN's specification when it does not exist.
    BtrFile source;
    // IN counts as a data file when the engine opens it read-only with no owner name; otherwise it
    // is read as a sequential file.
    bool from_data = !from_stdin && source.Open(o_.other, eng::kOpenReadOnly, "") == eng::kStatusOk;
    if (from_data) {
      std::string block, key = o_.file + '\0';
      if ((st = source.Spec(&block))) return Fail("cannot read the file specification: " + StatusText(st), o_.other);
      uint32_t length = uint32_t(block.size());
      // Create gets the source's block and no position block; an existing FILE is kept as it is
      // (kStatusFileExists), and the name is cut to the 255 bytes the length argument can carry.
      st = eng::BtrCall(eng::kOpCreate, nullptr, block.data(), &length, key.data(), uint8_t(std::min<size_t>(key.size(), 255)), -1);
      if (st && st != eng::kStatusFileExists) return Fail("cannot create: " + StatusText(st), o_.file);
    }
    // FILE is opened for writing only after any create, so a FILE created just now opens here.
    if (!OpenFile(&f, eng::kOpenNormal, &info, &st)) return kExitError;
    // -2 marks the data-file source, which needs no descriptor; Closer owns the descriptor only
    // when it was opened here, never standard input.
    int in = from_stdin ? STDIN_FILENO : from_data ? -2 : ::open(o_.other.c_str(), O_RDONLY | O_CLOEXEC);
    if (in == -1) return Fail(std::string("cannot open: ") + std::strerror(errno), o_.other);
    struct Closer {
      int fd;
      bool own;
      ~Closer() {
        if (own) ::close(fd);
      }
    } closer{in, !from_stdin && !from_data};
    const std::string in_name = from_stdin ? "standard input" : o_.other;

    // Fixed-length files need the exact length; variable ones need at least the fixed part and at
    // most kMaxRecord. Example: with record_length 100, 80 is refused in both kinds, 5000 only in
    // a fixed-length file.
    SeqReader::LengthCheck check = [&info](uint64_t length) -> std::string {
      if (!info.variable() && length != info.record_length)
        return "record length " + std::to_string(length) + " does not fit the file: its records are " +
               std::to_string(info.record_length) + " bytes long";
      if (length < info.record_length)
        return "record length " + std::to_string(length) + " is shorter than the file's fixed part of " +
               std::to_string(info.record_length) + " bytes";
      if (length > kMaxRecord)
        return "record length " + std::to_string(length) + " is over the limit of " + std::to_string(kMaxRecord) +
               " bytes";
      return "";
    };

    InterruptGuard guard;
    Progress progress(err_, "load", IsTerminal(err_));
    // For a data-file source the reader is built on standard input, but next never calls it then.
    SeqReader reader(from_data ? STDIN_FILENO : in);
    std::string record, error;
    uint64_t committed = 0, inserted = 0, batch_bytes = 0;
    bool first = true;
    // Gives records from either source as SeqReader results, so the loop treats both alike; a
    // failed read from a data file fills error itself.
    auto next = [&]() -> SeqReader::Result {
      if (!from_data) return reader.Next(&record, check);
      int s = first ? source.First(-1, &record) : source.Next(-1, &record);
      first = false;
      if (s == eng::kStatusOk) return SeqReader::Result::kRecord;
      if (s == eng::kStatusEndOfFile) return SeqReader::Result::kEnd;
      error = o_.other + ": cannot read record " + std::to_string(inserted + 1) + ": " + StatusText(s);
      return SeqReader::Result::kError;
    };
    int result = kExitOk;
    bool in_txn = false;
    // Ends the open transaction, if any, and on success moves committed up to inserted; in_txn is
    // cleared even on failure so the same transaction is not ended twice, and batch_bytes restarts
    // either way.
    auto commit = [&]() -> int {
      if (!in_txn) return eng::kStatusOk;
      in_txn = false;
      uint32_t zero = 0;
      int s = eng::BtrCall(eng::kOpEndTransaction, nullptr, nullptr, &zero, nullptr, 0, 0);
      if (s == eng::kStatusOk) committed = inserted;
      batch_bytes = 0;
      return s;
    };
    for (;;) {
      // Checked before each record so an interrupt ends the load between records.
      if (g_interrupted) {
        error = "interrupted";
        result = kExitInterrupted;
        break;
      }
      SeqReader::Result r = next();
      if (r == SeqReader::Result::kEnd) break;
      if (r == SeqReader::Result::kError) {
        // An error while the flag is set is taken as the interrupt, which the next turn reports.
        if (g_interrupted) continue;
        if (from_data) {
          result = kExitError;
          break;
        }
        // A fault in the sequential input counts as damage; Where gives its position in IN.
        error = in_name + ": " + reader.error().Where();
        result = kExitDamaged;
        break;
      }
      // A transaction begins with the first record of each batch, so an empty input never begins
      // one.
      if (!in_txn) {
        uint32_t zero = 0;
        if ((st = eng::BtrCall(eng::kOpBeginTransaction, nullptr, nullptr, &zero, nullptr, 0, 0))) {
          error = "cannot begin a transaction: " + StatusText(st);
          result = kExitError;
          break;
        }
        in_txn = true;
      }
      if ((st = f.Insert(record))) {
        // The position of the refused record comes from the reader's counters.
        SeqError at{reader.records(), reader.record_line(), reader.record_offset(),
                    o_.file + " refuses the record: " + StatusText(st)};
        error = in_name + ": " + at.Where();
        // A duplicate key or an over-long record is a fault of the input, so it exits as damage;
        // any other refusal is an error.
        bool input_fault = st == eng::kStatusDuplicateKey || st == eng::kStatusDataBufferLength;
        result = input_fault ? kExitDamaged : kExitError;
        break;
      }
      ++inserted;
      batch_bytes += record.size();
      progress.Tick(inserted);
      // Example with small records: commits happen at 1000 and 2000 inserted; a stop at 2500
      // leaves 2001 to 2500 in the open transaction.
      if (inserted - committed >= kBatchRecords || batch_bytes >= kBatchBytes) {
        if ((st = commit())) {
          error = "committing records " + std::to_string(committed + 1) + " to " + std::to_string(inserted) +
                  " failed: " + StatusText(st);
          result = kExitError;
          break;
        }
      }
    }
    // Runs after any stop too, so records inserted before an error in the current batch are
    // committed and counted; a failed commit is reported only when nothing else was.
    if (int s = commit(); s && error.empty()) {
      error = "committing records " + std::to_string(committed + 1) + " to " + std::to_string(inserted) +
              " failed: " + StatusText(s);
      result = kExitError;
    }
    progress.Clear();
    if (!error.empty()) {
      std::fprintf(err_, "velbtr: %s\n", error.c_str());
      // committed, not inserted, is reported, since only committed records are in FILE.
      std::fprintf(err_, "velbtr: load stopped; %s loaded into %s before it\n",
                   Count(committed, "record was", "records were").c_str(), o_.file.c_str());
      return result;
    }
    progress.Finish(Count(committed, "record", "records") + " loaded");
    return kExitOk;
  }

  const Options& o_;
  std::FILE* out_;
  std::FILE* err_;
};

// Accepts -1 and 0 up to eng::kMaxKeys - 1, in at most four characters. Examples: "-1" gives -1,
// "007" gives 7, while "-2", "12a" and a lone "-" are rejected.
bool ParseKey(const std::string& text, int* key) {
  if (text.empty() || text.size() > 4) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  int v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  if (v < -1 || v >= eng::kMaxKeys) return false;
  *key = v;
  return true;
}

}  // namespace

// Printed by --help to standard output, and to standard error when no command is given.
const char* Usage() {
  return "usage: velbtr COMMAND FILE [ARGUMENT] [OPTIONS]\n"
         "       velbtr dict export DICT [OUT] | dict build TEXT OUT [--data DIR]\n"
         "\n"
         "Looks after the record files of the workbench.\n"
         "\n"
         "commands:\n"
         "  stat FILE             file and key specifications, record count\n"
         "  dump FILE             records, one a line, in key order (--key N;\n"
         "                        -1 = physical order; default the lowest key)\n"
         "  check FILE            checks that every index agrees with the records\n"
         "  save FILE OUT         writes the records to OUT in the unformatted\n"
         "                        sequential format ('-' = standard output)\n"
         "  load FILE IN          inserts the records of IN, in that format, into\n"
         "                        FILE ('-' = standard input); an IN that is a data\n"
         "                        file is copied record by record (FILE is created\n"
         "                        like it when missing)\n"
         "  resolve FILE          forgets a transaction over several files that a\n"
         "                        crash cut off (reported by check and by status\n"
         "                        19 on open), leaving the files as they are\n"
         "  dict ...              text form of a dictionary ('velbtr dict --help')\n"
         "\n"
         "options:\n"
         "  --key N, -k N         key to walk (dump, save); -1 = physical order\n"
         "  --hex                 dump: records in hex\n"
         "  --cp866, --cp1251     dump: show letters of that code page in UTF-8\n"
         "  --owner NAME          owner name of the file\n"
         "  --server CONNINFO     the server of '$' files (a libpq connection string;\n"
         "                        default: the environment variable VELBTR_SERVER)\n"
         "  -h, --help            this help\n"
         "\n"
         "Format: each record is its length in decimal digits, a comma, the record\n"
         "bytes and CR LF; the last record is followed by Ctrl-Z (0x1A).\n"
         "\n"
         "Exit status: 0 success; 1 check found damage, load met damaged or refused\n"
         "input, or save wrote fewer records than the file counts; 2 bad arguments\n"
         "or other errors; 130 interrupted.\n";
}

// Returns -1 when the options are complete and the command should run; any other value is an exit
// status to return at once: kExitOk after help, kExitError after a message on err.
int ParseArgs(int argc, char** argv, Options* o, std::FILE* out, std::FILE* err) {
  auto usage_error = [err](const std::string& message) {
    std::fprintf(err, "velbtr: %s\nTry 'velbtr --help'.\n", message.c_str());
    return int(kExitError);
  };
  if (argc < 2) {
    std::fputs(Usage(), err);
    return kExitError;
  }
  std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(Usage(), out);
    return kExitOk;
  }
  size_t wanted;
  // wanted counts the positional arguments: FILE alone, or FILE with OUT or IN.
  if (command == "stat" || command == "dump" || command == "check" || command == "resolve") wanted = 1;
  else if (command == "save" || command == "load") wanted = 2;
  else return usage_error("unknown command '" + command + "'");
  o->command = command;

  std::vector<std::string> positional;
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" is positional, so it can name standard input or output; after "--" every argument
    // is positional.
    if (options_done || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      std::fputs(Usage(), out);
      return kExitOk;
    }
    // Options with a value: "--key N", "--key=N", "-k N".
    std::string name = a, value;
    bool has_value = false;
    // The = form is split only for long options, so "-k=3" stays one unknown option.
    if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    // Without an = value the next argv element is the value, and i moves past it so it is not
    // taken as positional.
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    if (name == "--key" || name == "-k") {
      if (command != "dump" && command != "save") return usage_error(name + " applies to dump and save only");
      int key = 0;
      if (!take_value()) return usage_error(name + " needs a key number");
      if (!ParseKey(value, &key)) return usage_error("bad key number '" + value + "' (0 to 118, or -1)");
      o->key = key;
    } else if (name == "--server") {
      if (!take_value() || value.empty()) return usage_error("--server needs a connection string");
      o->server = value;
    } else if (name == "--owner") {
      if (!take_value()) return usage_error("--owner needs a name");
      if (value.empty() || value.size() > 8 || value.find('\0') != std::string::npos)
        return usage_error("an owner name has 1 to 8 characters");
      o->owner = value;
    } else if (has_value) {
      return usage_error("option " + name + " takes no value");
    } else if (name == "--hex" || name == "--cp866" || name == "--cp1251") {
      if (command != "dump") return usage_error(name + " applies to dump only");
      if (name == "--hex") o->hex = true;
      else o->text = name == "--cp866" ? Text::kCp866 : Text::kCp1251;
    } else {
      return usage_error("unknown option '" + a + "'");
    }
  }
  if (positional.size() != wanted)
    return usage_error(command + " takes " + (wanted == 1 ? "FILE" : command == "save" ? "FILE OUT" : "FILE IN") +
                       ", got " + Count(positional.size(), "argument", "arguments"));
  o->file = positional[0];
  // "-" is refused as FILE because only IN and OUT may stand for a standard stream.
  if (o->file.empty() || o->file == "-") return usage_error("FILE must name a data file");
  if (wanted == 2) {
    o->other = positional[1];
    if (o->other.empty()) return usage_error("empty file name");
  }
  // --hex and a code page both choose how dump shows bytes, so they cannot be combined.
  if (o->hex && o->text != Text::kAscii) return usage_error("--hex shows no code page");
  return -1;
}

int Run(const Options& options, std::FILE* out, std::FILE* err) {
  // '$' files live on the server given by --server, else by VELBTR_SERVER.
  if (!options.server.empty()) {
    // An explicit --server is connected before any command runs; without one,
    // RemoteFromEnvironment is called and its result is not checked here.
    if (eng::RemoteConnect(options.server) != eng::kStatusOk) {
      // Not the connection string itself: it may hold a password.
      std::fprintf(err, "velbtr: cannot reach the server: %s\n", eng::RemoteLastError().c_str());
      return kExitError;
    }
  } else {
    eng::RemoteFromEnvironment();
  }
  return Command(options, out, err).Run();
}

}  // namespace vel::tools
