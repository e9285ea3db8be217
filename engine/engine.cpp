// The operation layer: position blocks, currency, transactions, and every
// operation code, on top of the storage of store.h.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "base/path.h"
#include "engine/btrieve.h"
#include "engine/chunk.h"
#include "engine/inspect.h"
#include "engine/keys.h"
#include "engine/owner.h"
#include "engine/store.h"

namespace vel::engine {

namespace {

// Position block as the engine fills it:
//   OFFSET SIZE  MEANING
//   0      4     "VBTR"
//   4      4     handle number
//   8      4     serial of the handle (a stale block does not match)
//   12     116   zero
constexpr char kMagic[4] = {'V', 'B', 'T', 'R'};

// One file open in this process, shared by all its handles.
struct SharedFile {
  std::string canonical;
  std::unique_ptr<Store> store;
  int handles = 0;
  bool exclusive = false;
};

// Where a handle stands in an order: on (or, after a delete, between
// neighbours of) an entry, before the first, after the last, or nowhere.
enum class Where { kNone, kOn, kBefore, kAfter };

// How far read-ahead of a walk may go in one query.
constexpr int kAheadMin = 4;
constexpr int kAheadMax = 256;

struct Handle {
  uint32_t number = 0;
  uint32_t serial = 0;
  SharedFile* file = nullptr;
  bool read_only = false;
  bool owner_ok = true;
  // Logical currency: the key path and the entry.
  int key = -1;
  Where where = Where::kNone;
  std::string cur_key;
  int64_t cur_seq = 0;
  // Physical currency.
  Where pwhere = Where::kNone;
  int64_t addr = 0;
  bool has_record = false;
  uint32_t chunk_end = 0;
  // Entries (with their records) fetched ahead of a walk: Get Next / Get
  // Previous on key `ahead_key`, or Step Next / Step Previous when it is -1.
  // They stand for the file while its change stamp stays the one taken
  // before they were read.
  Batch ahead;
  size_t ahead_pos = 0;
  int ahead_key = -1;
  bool ahead_forward = true;
  ChangeStamp ahead_stamp;
  int ahead_size = kAheadMin;

  const FileDef& def() const { return file->store->def(); }
  Store& store() const { return *file->store; }
  void DropAhead() {
    ahead.Clear();
    ahead_pos = 0;
    ahead_size = kAheadMin;
  }
};

struct Engine {
  std::mutex mu;
  std::vector<std::unique_ptr<Handle>> handles;  // handle number = index + 1
  uint32_t serial = 0;
  std::map<std::string, std::unique_ptr<SharedFile>> files;  // by canonical path
  bool txn = false;
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// Caller buffers, made safe against null pointers.
struct Call {
  uint8_t* data;
  uint32_t* length;
  uint32_t dummy_length = 0;
  uint8_t* key;
  uint8_t key_length;
  int8_t key_number;
  Call(void* d, uint32_t* l, void* k, uint8_t kl, int8_t kn)
      : data(static_cast<uint8_t*>(d)), length(l), key(static_cast<uint8_t*>(k)), key_length(kl), key_number(kn) {
    if (!length) length = &dummy_length;
    if (!data) *length = 0;
    if (!key) key_length = 0;
  }
};

Handle* HandleOf(void* pos) {
  if (!pos) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(pos);
  if (std::memcmp(p, kMagic, 4) != 0) return nullptr;
  uint32_t number = Get32(p + 4), serial = Get32(p + 8);
  Engine& e = TheEngine();
  if (number == 0 || number > e.handles.size()) return nullptr;
  Handle* h = e.handles[number - 1].get();
  return h && h->serial == serial ? h : nullptr;
}

std::string PathFromKey(const Call& c) {
  if (!c.key) return {};
  size_t limit = c.key_length ? c.key_length : 255;
  std::string path(reinterpret_cast<const char*>(c.key), strnlen(reinterpret_cast<const char*>(c.key), limit));
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

void ReleaseFile(SharedFile* f) {
  if (f->handles > 0 || f->store->in_transaction()) return;
  TheEngine().files.erase(f->canonical);
}

// Joins the file to the caller's transaction on first use.
int Touch(Handle& h) {
  if (TheEngine().txn && !h.store().in_transaction()) return h.store().BeginTransaction();
  return kStatusOk;
}

int ReturnData(std::string_view record, Call& c) {
  uint32_t cap = *c.length;
  if (cap < record.size()) {
    if (cap) std::memcpy(c.data, record.data(), cap);
    return kStatusDataBufferLength;
  }
  if (!record.empty()) std::memcpy(c.data, record.data(), record.size());
  *c.length = uint32_t(record.size());
  return kStatusOk;
}

void ReturnKey(const KeyDef& key, std::string_view record, Call& c) {
  uint8_t* out = c.key;
  for (const SegmentDef& s : key.segments) {
    std::memcpy(out, record.data() + s.offset, s.length);
    out += s.length;
  }
}

// The index entries a record has, key by key.
struct KeyImage {
  std::vector<std::string> enc;
  std::vector<bool> null;
};

KeyImage ImageOf(const FileDef& def, const std::string& record) {
  KeyImage img;
  std::string raw;
  for (const KeyDef& key : def.keys) {
    ExtractKey(key, reinterpret_cast<const uint8_t*>(record.data()), &raw);
    bool null = IsNullKey(key, reinterpret_cast<const uint8_t*>(raw.data()));
    img.null.push_back(null);
    img.enc.emplace_back();
    if (!null) EncodeKey(def, key, reinterpret_cast<const uint8_t*>(raw.data()), &img.enc.back());
  }
  return img;
}

int CheckKeyNumberForWrite(const Handle& h, const Call& c, int* index) {
  *index = -1;
  if (c.key_number == -1 || h.def().keys.empty()) return kStatusOk;
  if (c.key_number < 0) return kStatusBadKeyNumber;
  *index = h.def().KeyIndex(c.key_number);
  if (*index < 0) return kStatusBadKeyNumber;
  if (c.key_length < h.def().keys[size_t(*index)].length) return kStatusKeyBufferShort;
  return kStatusOk;
}

int CheckRecordLength(const FileDef& def, uint32_t length) {
  if (length < def.record_length || (!def.variable && length != def.record_length)) return kStatusDataBufferLength;
  return kStatusOk;
}

void SetLogical(Handle& h, int key, const KeyImage& img, const std::string& dseq) {
  h.key = key;
  if (key < 0) {
    h.where = Where::kNone;
    return;
  }
  if (img.null[size_t(key)]) {
    h.where = Where::kNone;
    return;
  }
  h.where = Where::kOn;
  h.cur_key = img.enc[size_t(key)];
  h.cur_seq = SeqOf(dseq, size_t(key));
}

// ---- Open, Close, Create, Stat -------------------------------------------------

int OpenFile(void* pos, Call& c) {
  if (!pos) return kStatusBadPositionBlock;
  int mode = c.key_number;
  if (mode > 0 || mode < kOpenExclusive) return kStatusBadOperation;
  std::string path = PathFromKey(c);
  if (path.empty()) return kStatusBadFileName;
  std::string resolved = ResolvePath(path);
  std::string canonical = Canonical(resolved);
  Engine& e = TheEngine();
  SharedFile* f;
  bool fresh = false;
  auto it = e.files.find(canonical);
  if (it != e.files.end()) {
    f = it->second.get();
    if (f->exclusive || (mode == kOpenExclusive && f->handles > 0)) return kStatusIncompatibleMode;
  } else {
    std::unique_ptr<Store> store;
    if (int st = Store::Open(resolved, &store)) return st;
    auto sf = std::make_unique<SharedFile>();
    sf->canonical = canonical;
    sf->store = std::move(store);
    f = sf.get();
    e.files[canonical] = std::move(sf);
    fresh = true;
  }
  auto h = std::make_unique<Handle>();
  h->file = f;
  std::string owner;
  bool has_owner = false;
  int st = f->store->ReadMeta("owner", &owner, &has_owner);
  if (st == kStatusOk && has_owner && !owner.empty()) {
    std::string name = OwnerName(c.data, *c.length);
    int omode = OwnerMode(owner);
    if (name.empty() && (omode == kOwnerReadOnly || omode == kOwnerReadOnlyEncrypted)) {
      h->read_only = true;
      h->owner_ok = false;
    } else if (!OwnerMatches(owner, name)) {
      st = kStatusBadOwner;
    }
  }
  if (st != kStatusOk) {
    if (fresh) ReleaseFile(f);
    return st;
  }
  if (mode == kOpenReadOnly || !f->store->writable()) h->read_only = true;
  if (mode == kOpenExclusive) f->exclusive = true;
  f->handles++;
  size_t slot = 0;
  while (slot < e.handles.size() && e.handles[slot]) ++slot;
  if (slot == e.handles.size()) e.handles.emplace_back();
  h->number = uint32_t(slot + 1);
  h->serial = ++e.serial;
  uint8_t* p = static_cast<uint8_t*>(pos);
  std::memset(p, 0, kPositionBlockSize);
  std::memcpy(p, kMagic, 4);
  Put32(p + 4, h->number);
  Put32(p + 8, h->serial);
  e.handles[slot] = std::move(h);
  return kStatusOk;
}

void CloseHandle(Handle* h, void* pos) {
  Engine& e = TheEngine();
  SharedFile* f = h->file;
  f->handles--;
  if (f->handles == 0) f->exclusive = false;
  e.handles[h->number - 1].reset();
  if (pos) std::memset(pos, 0, 12);
  ReleaseFile(f);
}

int CreateFile(Call& c) {
  std::string path = PathFromKey(c);
  if (path.empty()) return kStatusBadFileName;
  FileDef def;
  if (int st = ParseCreationBlock(c.data, *c.length, &def)) return st;
  std::string resolved = ResolvePath(path);
  if (c.key_number == -1 && ::access(resolved.c_str(), F_OK) == 0) return kStatusFileExists;
  if (TheEngine().files.count(Canonical(resolved))) return kStatusFileLocked;
  return Store::Create(resolved, def, c.key_number == -1);
}

int StatFile(Handle& h, Call& c) {
  std::string block = h.def().block;
  uint32_t count = 0;
  if (int st = h.store().CountRecords(&count)) return st;
  Put32(reinterpret_cast<uint8_t*>(block.data()) + 6, count);
  if (*c.length < block.size()) return kStatusDataBufferLength;
  std::memcpy(c.data, block.data(), block.size());
  *c.length = uint32_t(block.size());
  if (c.key_length > 0) c.key[0] = 0;
  return kStatusOk;
}

// ---- Reads ----------------------------------------------------------------------

// Makes the record of an index entry current and hands it to the caller.
int PositionOn(Handle& h, int key, std::string_view enc, int64_t seq, int64_t addr, std::string_view record,
               bool key_only, Call& c) {
  h.key = key;
  h.where = Where::kOn;
  h.cur_key.assign(enc);
  h.cur_seq = seq;
  h.pwhere = Where::kOn;
  h.addr = addr;
  h.has_record = true;
  h.chunk_end = 0;
  ReturnKey(h.def().keys[size_t(key)], record, c);
  return key_only ? kStatusOk : ReturnData(record, c);
}

// Next entry of a walk in key `key` (-1 = physical order) from the current
// position, left in h.ahead at *index. Served from the read-ahead while the
// file is unchanged; else one query reads ahead, more each time while the
// walk goes on.
int WalkStep(Handle& h, int key, bool forward, size_t* index) {
  Store& s = h.store();
  ChangeStamp now;
  bool stamped = s.Stamp(&now);
  bool same_walk = stamped && !h.ahead.empty() && h.ahead_key == key && h.ahead_forward == forward &&
                   h.ahead_stamp == now;
  if (same_walk && h.ahead_pos < h.ahead.size()) {
    *index = h.ahead_pos++;
    return kStatusOk;
  }
  int size = !stamped ? 1 : same_walk ? std::min(h.ahead_size * 4, kAheadMax) : kAheadMin;
  h.DropAhead();
  Seek how = forward ? Seek::kNext : Seek::kPrevious;
  int st = key >= 0 ? s.ScanIndex(key, how, h.cur_key, h.cur_seq, size, &h.ahead)
                    : s.StepRecords(how, h.addr, size, &h.ahead);
  if (st) {
    h.DropAhead();
    return st;
  }
  h.ahead_key = key;
  h.ahead_forward = forward;
  h.ahead_stamp = now;
  h.ahead_size = size;
  if (!stamped) h.ahead_stamp.local = ~uint64_t(0);  // never matches: no read-ahead
  *index = 0;
  h.ahead_pos = 1;
  return kStatusOk;
}

int GetByKey(Handle& h, int op, bool key_only, Call& c) {
  int key = h.def().KeyIndex(c.key_number);
  if (c.key_number < 0 || key < 0) return kStatusBadKeyNumber;
  const KeyDef& kd = h.def().keys[size_t(key)];
  if (c.key_length < kd.length) return kStatusKeyBufferShort;
  Store& s = h.store();
  Batch& b = h.ahead;
  size_t i = 0;
  int st;
  if (op == kOpGetNext || op == kOpGetPrevious) {
    if (h.key < 0 || h.where == Where::kNone) return kStatusBadPositioning;
    if (h.key != key) return kStatusKeyNumberChanged;
    bool forward = op == kOpGetNext;
    if (h.where == (forward ? Where::kAfter : Where::kBefore)) {
      st = kStatusEndOfFile;
    } else if (h.where == (forward ? Where::kBefore : Where::kAfter)) {
      h.DropAhead();
      st = s.ScanIndex(key, forward ? Seek::kFirst : Seek::kLast, {}, 0, 1, &b);
    } else {
      st = WalkStep(h, key, forward, &i);
    }
    if (st == kStatusEndOfFile) {
      h.where = forward ? Where::kAfter : Where::kBefore;
      h.has_record = false;
    }
  } else {
    // A single search; its result sits in the read-ahead buffer but starts no walk.
    h.DropAhead();
    h.ahead_key = -2;
    std::string enc;
    if (op != kOpGetFirst && op != kOpGetLast) EncodeKey(h.def(), kd, c.key, &enc);
    switch (op) {
      case kOpGetEqual:
        st = s.ScanIndex(key, Seek::kEqual, enc, 0, 1, &b);
        if (st == kStatusEndOfFile) st = kStatusKeyNotFound;
        break;
      case kOpGetGreater: st = s.ScanIndex(key, Seek::kGreater, enc, 0, 1, &b); break;
      case kOpGetGreaterOrEqual: st = s.ScanIndex(key, Seek::kGreaterOrEqual, enc, 0, 1, &b); break;
      case kOpGetLess: st = s.ScanIndex(key, Seek::kLess, enc, 0, 1, &b); break;
      case kOpGetLessOrEqual:
        st = s.ScanIndex(key, Seek::kEqual, enc, 0, 1, &b);
        if (st == kStatusEndOfFile) st = s.ScanIndex(key, Seek::kLess, enc, 0, 1, &b);
        break;
      case kOpGetFirst: st = s.ScanIndex(key, Seek::kFirst, enc, 0, 1, &b); break;
      default: st = s.ScanIndex(key, Seek::kLast, enc, 0, 1, &b); break;
    }
  }
  if (st) {
    h.DropAhead();
    return st;
  }
  return PositionOn(h, key, b.Key(i), b[i].seq, b[i].addr, b.Data(i), key_only, c);
}

int Step(Handle& h, int op, Call& c) {
  bool forward = op == kOpStepNext || op == kOpStepFirst;
  bool restart = op == kOpStepFirst || op == kOpStepLast;
  if (!restart) {
    if (h.pwhere == Where::kNone) return kStatusBadPositioning;
    if (h.pwhere == (forward ? Where::kAfter : Where::kBefore)) return kStatusEndOfFile;
    restart = h.pwhere == (forward ? Where::kBefore : Where::kAfter);
  }
  size_t i = 0;
  int st;
  if (restart) {
    h.DropAhead();
    st = h.store().StepRecords(forward ? Seek::kFirst : Seek::kLast, 0, 1, &h.ahead);
    h.ahead_key = -2;  // not a walk to continue
  } else {
    st = WalkStep(h, -1, forward, &i);
  }
  if (st == kStatusEndOfFile && (op == kOpStepNext || op == kOpStepPrevious)) {
    h.pwhere = forward ? Where::kAfter : Where::kBefore;
    h.has_record = false;
  }
  if (st) {
    h.DropAhead();
    return st;
  }
  h.key = -1;
  h.where = Where::kNone;
  h.pwhere = Where::kOn;
  h.addr = h.ahead[i].addr;
  h.has_record = true;
  h.chunk_end = 0;
  return ReturnData(h.ahead.Data(i), c);
}

int GetPosition(Handle& h, Call& c) {
  if (!h.has_record) return kStatusBadPositioning;
  if (*c.length < 4) return kStatusDataBufferLength;
  Put32(c.data, uint32_t(h.addr));
  *c.length = 4;
  return kStatusOk;
}

int GetDirect(Handle& h, Call& c) {
  if (*c.length < 4) return kStatusDataBufferLength;
  int64_t addr = Get32(c.data);
  int key = -1;
  if (c.key_number >= 0) {
    key = h.def().KeyIndex(c.key_number);
    if (key < 0) return kStatusBadKeyNumber;
    if (c.key_length < h.def().keys[size_t(key)].length) return kStatusKeyBufferShort;
  }
  if (addr == 0) return kStatusBadRecordAddress;
  std::string record, dseq;
  if (int st = h.store().GetRecord(addr, &record, &dseq)) return st;
  h.DropAhead();
  SetLogical(h, key, ImageOf(h.def(), record), dseq);
  h.pwhere = Where::kOn;
  h.addr = addr;
  h.has_record = true;
  h.chunk_end = 0;
  if (key >= 0) ReturnKey(h.def().keys[size_t(key)], record, c);
  return ReturnData(record, c);
}

int GetDirectChunk(Handle& h, Call& c) {
  if (*c.length < 4) return kStatusDataBufferLength;
  int64_t addr = Get32(c.data);
  ChunkRequest req;
  if (int st = ParseChunkDescriptor(c.data + 4, *c.length - 4, &req)) return st;
  if (req.truncate) return kStatusBadDescriptor;
  if (addr == 0) return kStatusBadRecordAddress;
  std::string record, out;
  if (int st = h.store().GetRecord(addr, &record, nullptr)) return st;
  if (addr != h.addr || !h.has_record) {
    h.DropAhead();
    h.where = Where::kNone;
    h.chunk_end = 0;
  }
  h.pwhere = Where::kOn;
  h.addr = addr;
  h.has_record = true;
  uint32_t end = h.chunk_end;
  int st = ReadChunks(req, record, h.chunk_end, &out, &end);
  uint64_t total = 0;
  for (const auto& piece : req.pieces) total += piece.length;
  if (total > *c.length) return kStatusDataBufferLength;
  if (!out.empty()) std::memcpy(c.data, out.data(), out.size());
  *c.length = uint32_t(out.size());
  h.chunk_end = end;
  return st;
}

// ---- Writes ---------------------------------------------------------------------

// Fills AUTOINC segments holding zero with the next value of their key.
int AssignAutoinc(Handle& h, std::string* record) {
  const FileDef& def = h.def();
  for (size_t k = 0; k < def.keys.size(); ++k) {
    const KeyDef& key = def.keys[k];
    if (key.autoinc < 0) continue;
    const SegmentDef& seg = key.segments[size_t(key.autoinc)];
    uint8_t* p = reinterpret_cast<uint8_t*>(record->data()) + seg.offset;
    bool zero = true;
    for (int i = 0; i < seg.length; ++i) zero = zero && p[i] == 0;
    if (!zero) continue;
    Entry last;
    bool descending = seg.flags & kKeyDescending;
    int st = h.store().SeekIndex(int(k), descending ? Seek::kFirst : Seek::kLast, {}, 0, &last);
    if (st && st != kStatusEndOfFile) return st;
    int64_t top = st == kStatusEndOfFile ? 0 : DecodeAutoinc(key, last.key);
    int64_t next = std::max<int64_t>(top, 0) + 1;
    int64_t limit = seg.length == 2 ? 0x7FFF : 0x7FFFFFFF;
    if (next > limit) return kStatusDuplicateKey;  // the counter cannot go further
    for (int i = 0; i < seg.length; ++i) p[i] = uint8_t(uint64_t(next) >> (8 * i));
  }
  return kStatusOk;
}

bool AnyDuplicates(const FileDef& def) {
  for (const KeyDef& k : def.keys)
    if (k.duplicates) return true;
  return false;
}

int InsertRecord(Handle& h, Call& c) {
  if (h.read_only) return kStatusAccessDenied;
  const FileDef& def = h.def();
  if (int st = CheckRecordLength(def, *c.length)) return st;
  int key;
  if (int st = CheckKeyNumberForWrite(h, c, &key)) return st;
  Store& s = h.store();
  std::string record(reinterpret_cast<const char*>(c.data), *c.length);
  if (int st = s.BeginWrite()) return st;
  std::string dseq;
  KeyImage img;
  int64_t addr = 0;
  int st = AssignAutoinc(h, &record);
  if (st == kStatusOk) {
    img = ImageOf(def, record);
    if (AnyDuplicates(def)) dseq.assign(8 * def.keys.size(), '\0');
    for (size_t k = 0; k < def.keys.size() && st == kStatusOk; ++k) {
      if (img.null[k]) continue;
      if (def.keys[k].duplicates) {
        int64_t seq = 0;
        st = s.MaxSeq(int(k), img.enc[k], &seq);
        SetSeq(&dseq, k, seq + 1);
      } else {
        bool taken = false;
        st = s.Exists(int(k), img.enc[k], &taken);
        if (st == kStatusOk && taken) st = kStatusDuplicateKey;
      }
    }
  }
  if (st == kStatusOk) st = s.InsertRecord(record, dseq, &addr);
  for (size_t k = 0; k < def.keys.size() && st == kStatusOk; ++k) {
    if (!img.null[k]) st = s.InsertEntry(int(k), img.enc[k], SeqOf(dseq, k), addr);
  }
  if (st == kStatusOk) st = s.CommitWrite();
  else s.RollbackWrite();
  if (st) return st;
  std::memcpy(c.data, record.data(), record.size());  // hands back assigned AUTOINC values
  if (c.key_number == -1) return kStatusOk;
  h.DropAhead();
  SetLogical(h, key, img, dseq);
  h.pwhere = Where::kOn;
  h.addr = addr;
  h.has_record = true;
  h.chunk_end = 0;
  if (key >= 0) ReturnKey(def.keys[size_t(key)], record, c);
  return kStatusOk;
}

// Replaces the current record inside an open write: moves the index entries
// of changed keys (a moved duplicate goes to the end of its new group).
int ReplaceRecord(Handle& h, const std::string& old, const std::string& old_dseq, const std::string& record,
                  KeyImage* before, KeyImage* after, std::string* dseq) {
  const FileDef& def = h.def();
  Store& s = h.store();
  *before = ImageOf(def, old);
  *after = ImageOf(def, record);
  *dseq = old_dseq;
  for (size_t k = 0; k < def.keys.size(); ++k) {
    bool same = before->null[k] == after->null[k] && before->enc[k] == after->enc[k];
    if (same) continue;
    if (!def.keys[k].modifiable) return kStatusKeyNotModifiable;
    if (!def.keys[k].duplicates && !after->null[k]) {
      bool taken = false;
      if (int st = s.Exists(int(k), after->enc[k], &taken)) return st;
      if (taken) return kStatusDuplicateKey;
    }
  }
  for (size_t k = 0; k < def.keys.size(); ++k) {
    if (before->null[k] == after->null[k] && before->enc[k] == after->enc[k]) continue;
    int st = kStatusOk;
    if (!before->null[k]) st = s.DeleteEntry(int(k), before->enc[k], SeqOf(old_dseq, k));
    if (st) return st;
    int64_t seq = 0;
    if (!after->null[k] && def.keys[k].duplicates) {
      if ((st = s.MaxSeq(int(k), after->enc[k], &seq))) return st;
      ++seq;
    }
    if (def.keys[k].duplicates) SetSeq(dseq, k, seq);
    if (!after->null[k] && (st = s.InsertEntry(int(k), after->enc[k], seq, h.addr))) return st;
  }
  return s.UpdateRecord(h.addr, record, *dseq);
}

// Keeps the logical position on the current record when its entry moved.
void FollowEntry(Handle& h, const KeyImage& before, const KeyImage& after, const std::string& old_dseq,
                 const std::string& dseq) {
  if (h.key < 0 || h.where != Where::kOn) return;
  size_t k = size_t(h.key);
  if (before.null[k] || h.cur_key != before.enc[k] || h.cur_seq != SeqOf(old_dseq, k)) return;
  SetLogical(h, h.key, after, dseq);
}

int UpdateRecord(Handle& h, Call& c) {
  if (h.read_only) return kStatusAccessDenied;
  const FileDef& def = h.def();
  if (int st = CheckRecordLength(def, *c.length)) return st;
  if (!h.has_record) return kStatusBadPositioning;
  int key;
  if (int st = CheckKeyNumberForWrite(h, c, &key)) return st;
  if (key >= 0 && h.key >= 0 && h.key != key) return kStatusKeyNumberChanged;
  Store& s = h.store();
  std::string record(reinterpret_cast<const char*>(c.data), *c.length), old, old_dseq, dseq;
  if (int st = s.BeginWrite()) return st;
  KeyImage before, after;
  int st = s.GetRecord(h.addr, &old, &old_dseq);
  if (st == kStatusBadRecordAddress) st = kStatusBadPositioning;
  if (st == kStatusOk) st = ReplaceRecord(h, old, old_dseq, record, &before, &after, &dseq);
  if (st == kStatusOk) st = s.CommitWrite();
  else s.RollbackWrite();
  if (st) return st;
  h.DropAhead();
  if (key >= 0) {
    SetLogical(h, key, after, dseq);
    ReturnKey(def.keys[size_t(key)], record, c);
  } else if (c.key_number != -1) {
    FollowEntry(h, before, after, old_dseq, dseq);
  }
  return kStatusOk;
}

int UpdateChunk(Handle& h, Call& c) {
  if (h.read_only) return kStatusAccessDenied;
  if (!h.has_record) return kStatusBadPositioning;
  ChunkRequest req;
  if (int st = ParseChunkDescriptor(c.data, *c.length, &req)) return st;
  Store& s = h.store();
  const FileDef& def = h.def();
  std::string old, old_dseq, dseq;
  if (int st = s.BeginWrite()) return st;
  KeyImage before, after;
  uint32_t end = h.chunk_end;
  int st = s.GetRecord(h.addr, &old, &old_dseq);
  if (st == kStatusBadRecordAddress) st = kStatusBadPositioning;
  std::string record = old;
  if (st == kStatusOk)
    st = WriteChunks(req, c.data + req.descriptor_size, *c.length - req.descriptor_size, def.variable,
                     def.record_length, h.chunk_end, &record, &end);
  if (st == kStatusOk) st = ReplaceRecord(h, old, old_dseq, record, &before, &after, &dseq);
  if (st == kStatusOk) st = s.CommitWrite();
  else s.RollbackWrite();
  if (st) return st;
  h.DropAhead();
  h.chunk_end = end;
  FollowEntry(h, before, after, old_dseq, dseq);
  return kStatusOk;
}

int DeleteRecord(Handle& h) {
  if (h.read_only) return kStatusAccessDenied;
  if (!h.has_record) return kStatusBadPositioning;
  Store& s = h.store();
  const FileDef& def = h.def();
  std::string old, dseq;
  if (int st = s.BeginWrite()) return st;
  int st = s.GetRecord(h.addr, &old, &dseq);
  if (st == kStatusBadRecordAddress) st = kStatusBadPositioning;
  if (st == kStatusOk) {
    KeyImage img = ImageOf(def, old);
    for (size_t k = 0; k < def.keys.size() && st == kStatusOk; ++k)
      if (!img.null[k]) st = s.DeleteEntry(int(k), img.enc[k], SeqOf(dseq, k));
  }
  if (st == kStatusOk) st = s.DeleteRecord(h.addr);
  if (st == kStatusOk) st = s.CommitWrite();
  else s.RollbackWrite();
  if (st) return st;
  // Logical and physical positions stay between the neighbours of the record.
  h.DropAhead();
  h.has_record = false;
  return kStatusOk;
}

// ---- Owner ----------------------------------------------------------------------

int SetOwner(Handle& h, Call& c) {
  if (h.read_only) return kStatusAccessDenied;
  int mode = c.key_number;
  if (mode < kOwnerAll || mode > kOwnerReadOnlyEncrypted) return kStatusBadOperation;
  // Encryption with the owner name is not offered: refused, never pretended.
  if (mode == kOwnerAllEncrypted || mode == kOwnerReadOnlyEncrypted) return kStatusNotAllowed;
  std::string name = OwnerName(c.data, *c.length);
  std::string again = OwnerName(c.key, c.key_length ? c.key_length : 0);
  if (name.empty() || name != again) return kStatusBadOwner;
  Store& s = h.store();
  std::string owner;
  bool found = false;
  if (int st = s.ReadMeta("owner", &owner, &found)) return st;
  if (found && !owner.empty()) return kStatusOwnerAlreadySet;
  if (int st = s.BeginWrite()) return st;
  int st = s.WriteMeta("owner", MakeOwnerRecord(name, mode));
  if (st == kStatusOk) st = s.CommitWrite();
  else s.RollbackWrite();
  if (st == kStatusOk) h.owner_ok = true;
  return st;
}

int ClearOwner(Handle& h) {
  if (!h.owner_ok) return kStatusBadOwner;
  if (h.read_only) return kStatusAccessDenied;
  Store& s = h.store();
  std::string owner;
  bool found = false;
  if (int st = s.ReadMeta("owner", &owner, &found)) return st;
  if (!found || owner.empty()) return kStatusOk;
  if (int st = s.BeginWrite()) return st;
  int st = s.WriteMeta("owner", {});
  if (st == kStatusOk) st = s.CommitWrite();
  else s.RollbackWrite();
  return st;
}

// ---- Transactions and sessions ------------------------------------------------------

int FinishTransaction(bool commit) {
  Engine& e = TheEngine();
  if (!e.txn) return kStatusNoTransaction;
  e.txn = false;
  int result = kStatusOk;
  std::vector<SharedFile*> files;
  for (auto& [name, f] : e.files) files.push_back(f.get());
  for (SharedFile* f : files) {
    if (!f->store->in_transaction()) continue;
    int st = commit ? f->store->EndTransaction() : f->store->AbortTransaction();
    if (st && !result) result = st;
    ReleaseFile(f);
  }
  for (auto& h : e.handles)
    if (h) h->DropAhead();
  return result;
}

void ResetSession() {
  Engine& e = TheEngine();
  if (e.txn) FinishTransaction(false);
  for (auto& h : e.handles)
    if (h) CloseHandle(h.get(), nullptr);
}

int Version(Call& c) {
  if (*c.length < 5) return kStatusDataBufferLength;
  Put16(c.data, 6);
  Put16(c.data + 2, 15);
  c.data[4] = 'L';
  *c.length = 5;
  return kStatusOk;
}

int Dispatch(uint16_t operation, void* pos, Call& c) {
  unsigned code = operation;
  bool concurrent = code >= kOpConcurrentBias;
  code %= kOpConcurrentBias;
  code %= 100;  // lock biases: locking comes with several users
  bool key_only = false;
  if (code >= kOpGetKeyBias + kOpGetEqual && code <= kOpGetKeyBias + kOpGetLast) {
    key_only = true;
    code -= kOpGetKeyBias;
  }
  Engine& e = TheEngine();
  switch (code) {
    case kOpOpen: return OpenFile(pos, c);
    case kOpCreate: return CreateFile(c);
    case kOpBeginTransaction:
      (void)concurrent;
      if (e.txn) return kStatusTransactionActive;
      e.txn = true;
      return kStatusOk;
    case kOpEndTransaction: return FinishTransaction(true);
    case kOpAbortTransaction: return FinishTransaction(false);
    case kOpStop:
    case kOpReset: ResetSession(); return kStatusOk;
    case kOpVersion: return Version(c);
    default: break;
  }
  Handle* h = HandleOf(pos);
  if (!h) return kStatusNotOpen;
  if (code == kOpClose) {
    CloseHandle(h, pos);
    return kStatusOk;
  }
  if (int st = Touch(*h)) return st;
  switch (code) {
    case kOpInsert: return InsertRecord(*h, c);
    case kOpUpdate: return UpdateRecord(*h, c);
    case kOpDelete: return DeleteRecord(*h);
    case kOpGetEqual:
    case kOpGetNext:
    case kOpGetPrevious:
    case kOpGetGreater:
    case kOpGetGreaterOrEqual:
    case kOpGetLess:
    case kOpGetLessOrEqual:
    case kOpGetFirst:
    case kOpGetLast: return GetByKey(*h, int(code), key_only, c);
    case kOpStat: return StatFile(*h, c);
    case kOpGetPosition: return GetPosition(*h, c);
    case kOpGetDirect: return c.key_number == kKeyChunk ? GetDirectChunk(*h, c) : GetDirect(*h, c);
    case kOpStepNext:
    case kOpStepPrevious:
    case kOpStepFirst:
    case kOpStepLast: return Step(*h, int(code), c);
    case kOpUnlock: return kStatusOk;
    case kOpSetOwner: return SetOwner(*h, c);
    case kOpClearOwner: return ClearOwner(*h);
    case kOpUpdateChunk: return UpdateChunk(*h, c);
    default: return kStatusBadOperation;
  }
}

}  // namespace

int16_t BtrCall(uint16_t operation, void* position_block, void* data, uint32_t* data_length, void* key,
                uint8_t key_length, int8_t key_number) {
  std::lock_guard<std::mutex> lock(TheEngine().mu);
  Call c(data, data_length, key, key_length, key_number);
  try {
    return int16_t(Dispatch(operation, position_block, c));
  } catch (const std::bad_alloc&) {
    return kStatusIoError;
  }
}

std::string CheckFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(TheEngine().mu);
  std::unique_ptr<Store> store;
  if (int st = Store::Open(ResolvePath(path), &store)) return "cannot open: status " + std::to_string(st);
  return store->Check();
}

size_t OpenFileCount() {
  std::lock_guard<std::mutex> lock(TheEngine().mu);
  return TheEngine().files.size();
}

}  // namespace vel::engine
