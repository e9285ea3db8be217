// The operation layer: position blocks, currency, transactions, and every
// operation code, on top of the storage of store.h.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "base/path.h"
#include "engine/btrieve.h"
#include "engine/chunk.h"
#include "engine/inspect.h"
#include "engine/keys.h"
#include "engine/locks.h"
#include "engine/multi_commit.h"
#include "engine/owner.h"
#include "engine/pg_storage.h"
#include "engine/remote.h"
#include "engine/storage.h"

namespace vel::engine {

namespace {

// Position block as the engine fills it:
//   OFFSET SIZE  MEANING
//   0      4     "VBTR"
//   4      4     handle number
//   8      4     serial of the handle (a stale block does not match)
//   12     116   zero
constexpr char kMagic[4] = {'V', 'B', 'T', 'R'};

// A record lock held in this process: by a handle (explicit), or by the
// session's transaction for a record it wrote (handle 0).
struct RecordLock {
  uint32_t handle = 0;
  bool in_transaction = false;  // released when the transaction ends
};

// One file open in this process, shared by all its handles.
struct SharedFile {
  std::string canonical;
  std::unique_ptr<Storage> store;
  int handles = 0;
  bool exclusive = false;
  bool in_transaction = false;  // joined the session's transaction
  std::unique_ptr<FileLocks> locks = std::make_unique<FileLocks>();
  std::unordered_map<int64_t, RecordLock> record_locks;
  // A file on the server: the connection it was opened on (ServerEpoch).
  bool server = false;
  uint64_t epoch = 0;
};

// Where a handle stands in an order: on (or, after a delete, between
// neighbours of) an entry, before the first, after the last, or nowhere.
enum class Where { kNone, kOn, kBefore, kAfter };

// How far read-ahead of a walk may go in one query: it grows from
// kAheadMin fourfold per query while the walk goes on, up to kAheadMax
// records, or more of short records while they take at most kAheadBytes
// (a query costs a round trip to a server, which a long walk of short
// records would otherwise pay every few hundred of them).
constexpr int kAheadMin = 4;
constexpr int kAheadMax = 256;
constexpr int kAheadMaxShort = 2048;
constexpr size_t kAheadBytes = 256 * 1024;

int AheadLimit(const FileDef& def) {
  // A variable-length record may be far longer than its fixed part.
  if (def.variable) return kAheadMax;
  size_t fit = kAheadBytes / std::max<size_t>(def.record_length, 1);
  return int(std::clamp<size_t>(fit, kAheadMax, kAheadMaxShort));
}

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
  // The current record as this handle read or wrote it: an Update or Delete
  // finding anything else answers 80 (changed by someone else meanwhile).
  // During a walk it stays in the read-ahead (image_in_ahead, at image_at)
  // and is copied out only when the read-ahead is dropped.
  std::string image;
  bool image_in_ahead = false;
  size_t image_at = 0;
  // Explicit record locks: one single lock, or several.
  int64_t single_lock = 0;
  std::vector<int64_t> multiple_locks;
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
  Storage& store() const { return *file->store; }
  void SetImage(std::string_view record) {
    image.assign(record);
    image_in_ahead = false;
  }
  void SetImageInAhead(size_t at) {
    image_in_ahead = true;
    image_at = at;
  }
  std::string_view Image() const { return image_in_ahead ? ahead.Data(image_at) : std::string_view(image); }
  void DropAhead() {
    if (image_in_ahead) SetImage(ahead.Data(image_at));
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
  bool txn_concurrent = false;  // else exclusive: each file it touches is locked whole
  bool txn_wait = true;         // its locks wait for their holders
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

// The file name of Open and Create: up to the first zero byte (or space
// padding) of the key buffer. A name that runs to the end of the buffer
// without either may have been cut (a longer name, or a key length that
// wrapped): refused (empty) rather than opened under a shorter name.
std::string PathFromKey(const Call& c) {
  if (!c.key) return {};
  size_t limit = c.key_length ? c.key_length : 255;
  size_t n = strnlen(reinterpret_cast<const char*>(c.key), limit);
  if (n == limit && c.key[limit - 1] != ' ') return {};
  std::string path(reinterpret_cast<const char*>(c.key), n);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  return path;
}

std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

void ReleaseFile(SharedFile* f) {
  if (f->handles > 0 || f->in_transaction) return;
  TheEngine().files.erase(f->canonical);
}

// Joins the file to the session's transaction on first use. A concurrent
// transaction shares the file, so that no other process can lock it whole
// before the transaction ends. An exclusive one locks it whole and takes the
// storage's write lock at once: other processes' writes then stop (85) at
// the first sight of the file lock, and a write of theirs in flight is over
// before the transaction reads anything.
int Touch(Handle& h) {
  Engine& e = TheEngine();
  SharedFile& f = *h.file;
  if (!e.txn || f.in_transaction) return kStatusOk;
  Storage& s = h.store();
  if (e.txn_concurrent) {
    if (int st = f.locks->Share(e.txn_wait)) return st;
    f.in_transaction = true;
    return s.BeginTransaction();
  }
  if (int st = f.locks->LockFile(e.txn_wait)) return st;
  int st = s.BeginTransaction();
  if (st == kStatusOk && s.writable()) st = s.BeginWrite();  // nobody writes a read-only one
  if (st) {
    s.AbortTransaction();
    f.locks->UnlockFile();
    return st;
  }
  f.in_transaction = true;
  return kStatusOk;
}

// ---- Record locks ----------------------------------------------------------------

struct LockRequest {
  bool lock = false;
  bool multiple = false;
  bool wait = false;
};

LockRequest LockOf(unsigned bias) {
  switch (bias) {
    case kLockSingleWait: return {true, false, true};
    case kLockSingleNoWait: return {true, false, false};
    case kLockMultipleWait: return {true, true, true};
    case kLockMultipleNoWait: return {true, true, false};
    default: return {};
  }
}

void DropRecordLock(SharedFile& f, int64_t addr) {
  f.record_locks.erase(addr);
  f.locks->UnlockRecord(addr);
  f.locks->Unshare();
}

// Takes the lock of one record in the other processes' sight: the file
// shared, the record's byte exclusive.
int TakeRecordLock(SharedFile& f, int64_t addr, bool wait) {
  if (int st = f.locks->Share(wait)) return st;
  if (int st = f.locks->LockRecord(addr, wait)) {
    f.locks->Unshare();
    return st;
  }
  return kStatusOk;
}

void ForgetHandleLock(Handle& h, int64_t addr) {
  if (h.single_lock == addr) h.single_lock = 0;
  auto it = std::find(h.multiple_locks.begin(), h.multiple_locks.end(), addr);
  if (it != h.multiple_locks.end()) h.multiple_locks.erase(it);
}

void ReleaseHandleLock(Handle& h, int64_t addr) {
  ForgetHandleLock(h, addr);
  auto it = h.file->record_locks.find(addr);
  if (it != h.file->record_locks.end() && it->second.handle == h.number) DropRecordLock(*h.file, addr);
}

void ReleaseHandleLocks(Handle& h) {
  if (h.single_lock) ReleaseHandleLock(h, h.single_lock);
  while (!h.multiple_locks.empty()) ReleaseHandleLock(h, h.multiple_locks.back());
}

// Locks a record for a handle as a read with a lock bias asks. A single
// lock replaces the handle's previous one; single and multiple locks do not
// mix on one handle (93). Another handle of this process holding the record
// answers 84 (78 for a wait lock: waiting for ourselves never ends).
int LockRecordFor(Handle& h, int64_t addr, const LockRequest& r) {
  SharedFile& f = *h.file;
  Engine& e = TheEngine();
  if (r.multiple ? h.single_lock != 0 : !h.multiple_locks.empty()) return kStatusIncompatibleLock;
  auto it = f.record_locks.find(addr);
  if (it != f.record_locks.end() && it->second.handle == h.number) return kStatusOk;
  if (it != f.record_locks.end() && it->second.handle != 0) return r.wait ? kStatusDeadlock : kStatusRecordLocked;
  if (it != f.record_locks.end()) {
    it->second.handle = h.number;  // the transaction's own lock becomes the handle's
  } else {
    if (int st = TakeRecordLock(f, addr, r.wait)) return st;
    f.record_locks[addr] = RecordLock{h.number, e.txn};
  }
  if (r.multiple) {
    h.multiple_locks.push_back(addr);
  } else {
    int64_t previous = h.single_lock;
    h.single_lock = addr;
    if (previous && previous != addr) ReleaseHandleLock(h, previous);
  }
  return kStatusOk;
}

// Before an Update or Delete: no other handle or process may hold the
// record. Outside a transaction the record is held for the operation only
// (*temporary; the storage's write lock keeps exclusive transactions out
// meanwhile); inside one it stays locked by the transaction until its end.
int GuardRecord(Handle& h, int64_t addr, bool* temporary) {
  SharedFile& f = *h.file;
  Engine& e = TheEngine();
  *temporary = false;
  auto it = f.record_locks.find(addr);
  if (it != f.record_locks.end())
    return it->second.handle == h.number || it->second.handle == 0 ? kStatusOk : kStatusRecordLocked;
  if (!e.txn) {
    if (int st = f.locks->GuardRecord(addr)) return st;
    *temporary = true;
    return kStatusOk;
  }
  if (int st = TakeRecordLock(f, addr, e.txn_wait)) return st;
  f.record_locks[addr] = RecordLock{0, true};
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
  if (length > kMaxRecordLength) return kStatusDataBufferLength;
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
  bool server = IsServerPath(path);
  std::string resolved = server ? ServerName(path) : ResolvePath(path);
  std::string canonical = server ? "$" + resolved : Canonical(resolved);
  Engine& e = TheEngine();
  SharedFile* f;
  bool fresh = false;
  auto it = e.files.find(canonical);
  if (it != e.files.end()) {
    f = it->second.get();
    if (f->exclusive) return kStatusFileLocked;
    if (mode == kOpenExclusive && f->handles > 0) return kStatusIncompatibleMode;
    if (mode == kOpenExclusive) {
      if (int st = f->locks->Attach(true)) return st;
    }
  } else {
    std::unique_ptr<Storage> store;
    if (int st = server ? OpenServerStorage(resolved, &store) : OpenStorage(resolved, &store)) return st;
    auto sf = std::make_unique<SharedFile>();
    sf->canonical = canonical;
    if (server) {
      sf->server = true;
      sf->epoch = ServerEpoch();
      sf->locks = MakeServerLocks(*store);
    }
    sf->locks->Open(resolved);
    if (int st = sf->locks->Attach(mode == kOpenExclusive)) return st;
    // A transaction over several files that a crash cut off between two
    // commits is reported until someone has looked at it (the server's
    // files commit in one server transaction: never torn).
    if (!server && InterruptedCommit(canonical).torn) return kStatusUnrecoverable;
    sf->store = std::move(store);
    SharedFile* self = sf.get();
    sf->store->SetGiveUpWaiting([self] { return self->locks->LockedWholeElsewhere(); });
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
  ReleaseHandleLocks(*h);
  f->handles--;
  if (f->handles == 0 && f->exclusive) {
    f->exclusive = false;
    f->locks->Attach(false);  // back to a shared presence while the file stays (transaction)
  }
  e.handles[h->number - 1].reset();
  if (pos) std::memset(pos, 0, 12);
  ReleaseFile(f);
}

int CreateFile(Call& c) {
  std::string path = PathFromKey(c);
  if (path.empty()) return kStatusBadFileName;
  FileDef def;
  if (int st = ParseCreationBlock(c.data, *c.length, &def)) return st;
  if (IsServerPath(path)) {
    std::string name = ServerName(path);
    if (c.key_number == -1) {
      bool exists = false;
      if (int st = ServerFileExists(path, &exists)) return st;
      if (exists) return kStatusFileExists;
    }
    if (TheEngine().files.count("$" + name) || ServerFileInUse(name)) return kStatusFileLocked;
    return CreateServerStorage(name, def, c.key_number == -1);
  }
  std::string resolved = ResolvePath(path);
  if (c.key_number == -1 && ::access(resolved.c_str(), F_OK) == 0) return kStatusFileExists;
  if (TheEngine().files.count(Canonical(resolved)) || FileInUse(resolved)) return kStatusFileLocked;
  return CreateStorage(resolved, def, c.key_number == -1);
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
// `ahead_at` >= 0: the record is that entry of the read-ahead.
int PositionOn(Handle& h, int key, std::string_view enc, int64_t seq, int64_t addr, std::string_view record,
               long ahead_at, bool key_only, Call& c) {
  h.key = key;
  h.where = Where::kOn;
  h.cur_key.assign(enc);
  h.cur_seq = seq;
  h.pwhere = Where::kOn;
  h.addr = addr;
  h.has_record = true;
  h.chunk_end = 0;
  if (ahead_at >= 0) h.SetImageInAhead(size_t(ahead_at));
  else h.SetImage(record);
  ReturnKey(h.def().keys[size_t(key)], record, c);
  return key_only ? kStatusOk : ReturnData(record, c);
}

// Locks the record a read found, then reads it again under the lock:
// another process may have changed it before the lock was granted.
int LockFound(Handle& h, int64_t addr, const LockRequest& r, std::string* record, std::string* dseq) {
  bool held = h.single_lock == addr ||
              std::find(h.multiple_locks.begin(), h.multiple_locks.end(), addr) != h.multiple_locks.end();
  if (int st = LockRecordFor(h, addr, r)) return st;
  int st = h.store().GetRecord(addr, record, dseq);
  if (st == kStatusBadRecordAddress) st = kStatusConflict;  // deleted meanwhile
  if (st && !held) ReleaseHandleLock(h, addr);
  return st;
}

// Next entry of a walk in key `key` (-1 = physical order) from the current
// position, left in h.ahead at *index. Served from the read-ahead while the
// file is unchanged; else one query reads ahead, more each time while the
// walk goes on.
int WalkStep(Handle& h, int key, bool forward, size_t* index) {
  Storage& s = h.store();
  ChangeStamp now;
  bool stamped = s.Stamp(&now);
  bool same_walk = stamped && !h.ahead.empty() && h.ahead_key == key && h.ahead_forward == forward &&
                   h.ahead_stamp == now;
  if (same_walk && h.ahead_pos < h.ahead.size()) {
    *index = h.ahead_pos++;
    return kStatusOk;
  }
  int size = !stamped ? 1 : same_walk ? std::min(h.ahead_size * 4, AheadLimit(h.def())) : kAheadMin;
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

int GetByKey(Handle& h, int op, bool key_only, const LockRequest& lock, Call& c) {
  int key = h.def().KeyIndex(c.key_number);
  if (c.key_number < 0 || key < 0) return kStatusBadKeyNumber;
  const KeyDef& kd = h.def().keys[size_t(key)];
  if (c.key_length < kd.length) return kStatusKeyBufferShort;
  Storage& s = h.store();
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
  if (lock.lock) {
    // A failed lock leaves the position where it was, so that the same read
    // can be tried again.
    std::string record, enc(b.Key(i));
    int64_t seq = b[i].seq, addr = b[i].addr;
    h.DropAhead();
    if ((st = LockFound(h, addr, lock, &record, nullptr))) return st;
    return PositionOn(h, key, enc, seq, addr, record, -1, key_only, c);
  }
  return PositionOn(h, key, b.Key(i), b[i].seq, b[i].addr, b.Data(i), long(i), key_only, c);
}

int Step(Handle& h, int op, const LockRequest& lock, Call& c) {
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
  int64_t addr = h.ahead[i].addr;
  std::string locked;
  if (lock.lock) {
    h.DropAhead();
    if ((st = LockFound(h, addr, lock, &locked, nullptr))) return st;
    h.SetImage(locked);
  } else {
    h.SetImageInAhead(i);
  }
  h.key = -1;
  h.where = Where::kNone;
  h.pwhere = Where::kOn;
  h.addr = addr;
  h.has_record = true;
  h.chunk_end = 0;
  return ReturnData(h.Image(), c);
}

int GetPosition(Handle& h, Call& c) {
  if (!h.has_record) return kStatusBadPositioning;
  if (*c.length < 4) return kStatusDataBufferLength;
  Put32(c.data, uint32_t(h.addr));
  *c.length = 4;
  return kStatusOk;
}

// Key number -1: the record becomes current without a key path; other
// negative numbers (but -2, the chunk form) are refused.
int GetDirect(Handle& h, const LockRequest& lock, Call& c) {
  if (*c.length < 4) return kStatusDataBufferLength;
  int64_t addr = Get32(c.data);
  int key = -1;
  if (c.key_number >= 0) {
    key = h.def().KeyIndex(c.key_number);
    if (key < 0) return kStatusBadKeyNumber;
    if (c.key_length < h.def().keys[size_t(key)].length) return kStatusKeyBufferShort;
  } else if (c.key_number != -1) {
    return kStatusBadKeyNumber;
  }
  if (addr == 0) return kStatusBadRecordAddress;
  std::string record, dseq;
  if (int st = h.store().GetRecord(addr, &record, &dseq)) return st;
  if (lock.lock) {
    if (int st = LockFound(h, addr, lock, &record, &dseq)) return st;
  }
  h.DropAhead();
  SetLogical(h, key, ImageOf(h.def(), record), dseq);
  h.pwhere = Where::kOn;
  h.addr = addr;
  h.has_record = true;
  h.chunk_end = 0;
  h.SetImage(record);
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
    h.SetImage(record);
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
  Storage& s = h.store();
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
  if ((st = FinishWrite(s, st))) return st;
  s.Placed(&addr, &dseq);
  std::memcpy(c.data, record.data(), record.size());  // hands back assigned AUTOINC values
  if (c.key_number == -1) return kStatusOk;
  h.DropAhead();
  SetLogical(h, key, img, dseq);
  h.pwhere = Where::kOn;
  h.addr = addr;
  h.has_record = true;
  h.chunk_end = 0;
  h.SetImage(record);
  if (key >= 0) ReturnKey(def.keys[size_t(key)], record, c);
  return kStatusOk;
}

// Replaces the current record inside an open write: moves the index entries
// of changed keys (a moved duplicate goes to the end of its new group).
int ReplaceRecord(Handle& h, const std::string& old, const std::string& old_dseq, const std::string& record,
                  KeyImage* before, KeyImage* after, std::string* dseq) {
  const FileDef& def = h.def();
  Storage& s = h.store();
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

// The write of an Update, Update Chunk or Delete of the current record: the
// record guarded against other lockers, the write begun and
// the record read back, which must still be what this handle read (else 80:
// someone else changed or deleted it meanwhile).
class CurrentRecordWrite {
 public:
  explicit CurrentRecordWrite(Handle& h) : h_(h) {}
  ~CurrentRecordWrite() {
    if (temporary_) h_.file->locks->ReleaseGuard(addr_);
  }
  int Begin(std::string* old, std::string* old_dseq) {
    addr_ = h_.addr;
    if (int st = GuardRecord(h_, addr_, &temporary_)) return st;
    Storage& s = h_.store();
    if (int st = s.BeginWrite()) return st;
    int st = s.GetRecord(addr_, old, old_dseq);
    if (st == kStatusBadRecordAddress || (st == kStatusOk && *old != h_.Image())) st = kStatusConflict;
    if (st) s.RollbackWrite();
    return st;
  }
  // The same without reading the record: the storage checks at the write
  // that it is still what this handle read.
  int BeginUnread() {
    addr_ = h_.addr;
    if (int st = GuardRecord(h_, addr_, &temporary_)) return st;
    return h_.store().BeginWrite();
  }
  // Before a replacement that may move entries: where the storage checks at
  // the write, the handle's image stands for the record (*old_dseq stays
  // empty: the storage keeps the sequences and hands them back with
  // Placed); else the record is read back.
  int BeginReplace(std::string* old, std::string* old_dseq) {
    Storage& s = h_.store();
    if (!s.ChecksAtWrite()) return Begin(old, old_dseq);
    if (int st = BeginUnread()) return st;
    old->assign(h_.Image());
    old_dseq->clear();
    int st = s.ExpectRecord(addr_, *old);
    if (st) s.RollbackWrite();
    return st;
  }

 private:
  Handle& h_;
  int64_t addr_ = 0;
  bool temporary_ = false;
};

int UpdateRecord(Handle& h, Call& c) {
  if (h.read_only) return kStatusAccessDenied;
  const FileDef& def = h.def();
  if (int st = CheckRecordLength(def, *c.length)) return st;
  if (!h.has_record) return kStatusBadPositioning;
  int key;
  if (int st = CheckKeyNumberForWrite(h, c, &key)) return st;
  if (key >= 0 && h.key >= 0 && h.key != key) return kStatusKeyNumberChanged;
  Storage& s = h.store();
  std::string record(reinterpret_cast<const char*>(c.data), *c.length), old, old_dseq, dseq;
  CurrentRecordWrite write(h);
  // No key changes and the position stays where it is: a storage that
  // checks at the write needs nothing read first.
  if (s.ChecksAtWrite() && (key < 0 || (key == h.key && h.where == Where::kOn))) {
    std::string read(h.Image());
    KeyImage now = ImageOf(def, read), next = ImageOf(def, record);
    if (now.null == next.null && now.enc == next.enc) {
      if (int st = write.BeginUnread()) return st;
      if (int st = FinishWrite(s, s.UpdateIfUnchanged(h.addr, read, record))) return st;
      h.DropAhead();
      h.SetImage(record);
      if (!TheEngine().txn && h.single_lock == h.addr) ReleaseHandleLock(h, h.addr);
      if (key >= 0) ReturnKey(def.keys[size_t(key)], record, c);
      return kStatusOk;
    }
  }
  if (int st = write.BeginReplace(&old, &old_dseq)) return st;
  KeyImage before, after;
  int st = ReplaceRecord(h, old, old_dseq, record, &before, &after, &dseq);
  if ((st = FinishWrite(s, st))) return st;
  s.Placed(nullptr, &dseq, &old_dseq);
  h.DropAhead();
  h.SetImage(record);
  if (!TheEngine().txn && h.single_lock == h.addr) ReleaseHandleLock(h, h.addr);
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
  Storage& s = h.store();
  const FileDef& def = h.def();
  std::string old, old_dseq, dseq;
  CurrentRecordWrite write(h);
  if (int st = write.BeginReplace(&old, &old_dseq)) return st;
  KeyImage before, after;
  uint32_t end = h.chunk_end;
  std::string record = old;
  int st = WriteChunks(req, c.data + req.descriptor_size, *c.length - req.descriptor_size, def.variable,
                       def.record_length, h.chunk_end, &record, &end);
  if (st == kStatusOk && record.size() > kMaxRecordLength) st = kStatusDataBufferLength;
  if (st == kStatusOk) st = ReplaceRecord(h, old, old_dseq, record, &before, &after, &dseq);
  if ((st = FinishWrite(s, st))) return st;
  s.Placed(nullptr, &dseq, &old_dseq);
  h.DropAhead();
  h.SetImage(record);
  h.chunk_end = end;
  FollowEntry(h, before, after, old_dseq, dseq);
  return kStatusOk;
}

int DeleteRecord(Handle& h) {
  if (h.read_only) return kStatusAccessDenied;
  if (!h.has_record) return kStatusBadPositioning;
  Storage& s = h.store();
  const FileDef& def = h.def();
  std::string old, dseq;
  CurrentRecordWrite write(h);
  if (s.ChecksAtWrite()) {
    if (int st = write.BeginUnread()) return st;
    if (int st = FinishWrite(s, s.DeleteIfUnchanged(h.addr, std::string(h.Image())))) return st;
  } else {
    if (int st = write.Begin(&old, &dseq)) return st;
    int st = kStatusOk;
    KeyImage img = ImageOf(def, old);
    for (size_t k = 0; k < def.keys.size() && st == kStatusOk; ++k)
      if (!img.null[k]) st = s.DeleteEntry(int(k), img.enc[k], SeqOf(dseq, k));
    if (st == kStatusOk) st = s.DeleteRecord(h.addr);
    if ((st = FinishWrite(s, st))) return st;
  }
  // Logical and physical positions stay between the neighbours of the record.
  h.DropAhead();
  h.has_record = false;
  h.SetImage({});
  if (!TheEngine().txn) ReleaseHandleLock(h, h.addr);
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
  Storage& s = h.store();
  std::string owner;
  bool found = false;
  if (int st = s.ReadMeta("owner", &owner, &found)) return st;
  if (found && !owner.empty()) return kStatusOwnerAlreadySet;
  if (int st = s.BeginWrite()) return st;
  int st = FinishWrite(s, s.WriteMeta("owner", MakeOwnerRecord(name, mode)));
  if (st == kStatusOk) h.owner_ok = true;
  return st;
}

int ClearOwner(Handle& h) {
  if (!h.owner_ok) return kStatusBadOwner;
  if (h.read_only) return kStatusAccessDenied;
  Storage& s = h.store();
  std::string owner;
  bool found = false;
  if (int st = s.ReadMeta("owner", &owner, &found)) return st;
  if (!found || owner.empty()) return kStatusOk;
  if (int st = s.BeginWrite()) return st;
  return FinishWrite(s, s.WriteMeta("owner", {}));
}

// ---- Transactions and sessions ------------------------------------------------------

// Marks every written file of a commit over several files and writes the
// journals that let a crash between their commits be found (multi_commit.h).
int PrepareMultiCommit(const std::vector<SharedFile*>& written, MultiCommit* journals) {
  std::vector<std::string> paths;
  for (SharedFile* f : written) paths.push_back(f->canonical);
  std::string id = NewCommitId();
  for (SharedFile* f : written) {
    Storage& s = *f->store;
    int st = s.BeginWrite();
    if (st == kStatusOk) st = s.DeleteMeta(kCommitMarkPrefix);
    if (st == kStatusOk) st = s.WriteMeta(CommitMarkName(id), "1");
    if ((st = FinishWrite(s, st))) return st;
  }
  return journals->Prepare(id, paths, CurrentStorageSettings().sync_every_commit);
}

// Releases what the transaction held on a file: the locks of the records it
// wrote or locked, and its share or lock of the whole file.
void LeaveTransaction(SharedFile* f) {
  Engine& e = TheEngine();
  std::vector<int64_t> ended;
  for (auto& [addr, lock] : f->record_locks)
    if (lock.in_transaction) ended.push_back(addr);
  for (int64_t addr : ended) {
    uint32_t owner = f->record_locks[addr].handle;
    if (owner && owner <= e.handles.size() && e.handles[owner - 1]) ForgetHandleLock(*e.handles[owner - 1], addr);
    DropRecordLock(*f, addr);
  }
  if (f->locks->file_locked()) f->locks->UnlockFile();
  else f->locks->Unshare();
  f->in_transaction = false;
}

int FinishTransaction(bool commit) {
  Engine& e = TheEngine();
  if (!e.txn) return kStatusNoTransaction;
  e.txn = false;
  int result = kStatusOk;
  std::vector<SharedFile*> files, written;
  for (auto& [name, f] : e.files) {
    if (!f->in_transaction) continue;
    files.push_back(f.get());
    // The server's files commit together in one server transaction.
    if (f->store->transaction_wrote() && !f->server) written.push_back(f.get());
  }
  MultiCommit journals;
  if (commit && written.size() > 1) {
    result = PrepareMultiCommit(written, &journals);
    if (result) commit = false;
  }
  bool all_committed = true;
  for (SharedFile* f : files) {
    int st = commit ? f->store->EndTransaction() : f->store->AbortTransaction();
    if (st) all_committed = false;
    if (st && !result) result = st;
  }
  // A commit that failed after another file committed leaves its journals
  // behind, to be found like a crash.
  if (all_committed) journals.Done();
  for (SharedFile* f : files) {
    LeaveTransaction(f);
    ReleaseFile(f);
  }
  for (auto& h : e.handles)
    if (h) h->DropAhead();
  return result;
}

int BeginTransaction(unsigned bias, bool concurrent) {
  Engine& e = TheEngine();
  if (e.txn) return kStatusTransactionActive;
  e.txn = true;
  e.txn_concurrent = concurrent;
  e.txn_wait = bias != kLockSingleNoWait && bias != kLockMultipleNoWait;
  return kStatusOk;
}

// Unlock: a key number >= 0 releases the single lock, -1 the one of several
// whose address is in the data buffer, -2 all of several.
int Unlock(Handle& h, Call& c) {
  if (c.key_number >= 0) {
    if (h.single_lock) ReleaseHandleLock(h, h.single_lock);
    return kStatusOk;
  }
  if (c.key_number == kUnlockAllMultiple) {
    while (!h.multiple_locks.empty()) ReleaseHandleLock(h, h.multiple_locks.back());
    return kStatusOk;
  }
  if (c.key_number != kUnlockOneOfMultiple) return kStatusBadKeyNumber;
  if (*c.length < 4) return kStatusDataBufferLength;
  int64_t addr = Get32(c.data);
  if (std::find(h.multiple_locks.begin(), h.multiple_locks.end(), addr) == h.multiple_locks.end())
    return kStatusOk;
  ReleaseHandleLock(h, addr);
  return kStatusOk;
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

// A server file whose connection was lost (and made again): the server
// dropped what the file held there. A file that held nothing beyond its
// presence takes that again and goes on; one that held locks, was open
// exclusively or took part in a transaction closes the handle (3), since
// what it relied on is gone. 91 while the server cannot be reached.
int Reattach(Handle& h, void* pos) {
  SharedFile& f = *h.file;
  uint64_t epoch = 0;
  if (int st = ServerConnect(&epoch)) return st;
  if (f.epoch == epoch) return kStatusOk;
  bool held = f.exclusive || f.in_transaction || !f.record_locks.empty() || TheEngine().txn;
  if (!held) {
    auto locks = MakeServerLocks(*f.store);
    if (locks->Attach(false) == kStatusOk) {
      f.locks = std::move(locks);
      f.epoch = epoch;
      return kStatusOk;
    }
  }
  CloseHandle(&h, pos);
  return kStatusNotOpen;
}

int Dispatch(uint16_t operation, void* pos, Call& c) {
  unsigned code = operation;
  bool concurrent = code >= kOpConcurrentBias;
  code %= kOpConcurrentBias;
  unsigned bias = code / 100 * 100;
  code %= 100;
  LockRequest lock = LockOf(bias);
  bool key_only = false;
  if (code >= kOpGetKeyBias + kOpGetEqual && code <= kOpGetKeyBias + kOpGetLast) {
    key_only = true;
    code -= kOpGetKeyBias;
  }
  switch (code) {
    case kOpOpen: return OpenFile(pos, c);
    case kOpCreate: return CreateFile(c);
    case kOpBeginTransaction: return BeginTransaction(bias, concurrent);
    case kOpEndTransaction: return FinishTransaction(true);
    case kOpAbortTransaction: return FinishTransaction(false);
    case kOpStop:
    case kOpReset: ResetSession(); return kStatusOk;
    case kOpVersion: return Version(c);
    default: break;
  }
  Handle* h = HandleOf(pos);
  if (!h) return kStatusNotOpen;
  if (h->file->server) {
    if (int st = Reattach(*h, pos)) return st;
  }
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
    case kOpGetLast: return GetByKey(*h, int(code), key_only, lock, c);
    case kOpStat: return StatFile(*h, c);
    case kOpGetPosition: return GetPosition(*h, c);
    case kOpGetDirect: return c.key_number == kKeyChunk ? GetDirectChunk(*h, c) : GetDirect(*h, lock, c);
    case kOpStepNext:
    case kOpStepPrevious:
    case kOpStepFirst:
    case kOpStepLast: return Step(*h, int(code), lock, c);
    case kOpUnlock: return Unlock(*h, c);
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
  std::unique_ptr<Storage> store;
  bool server = IsServerPath(path);
  std::string resolved = server ? ServerName(path) : ResolvePath(path);
  std::string why;
  if (int st = server ? OpenServerStorage(resolved, &store, &why) : OpenStorage(resolved, &store, &why))
    return "cannot open: status " + std::to_string(st) + (why.empty() ? "" : ": " + why) + "\n";
  std::string problems = store->Check();
  if (server) return problems;
  InterruptedCommitInfo commit = InterruptedCommit(Canonical(resolved));
  if (commit.torn) problems += commit.Describe() + "\n";
  return problems;
}

std::string CanonicalDataPath(const std::string& path) {
  if (!IsServerPath(path)) return Canonical(ResolvePath(path));
  std::string name = "$";
  return name.append(ServerName(path));
}

size_t OpenFileCount() {
  std::lock_guard<std::mutex> lock(TheEngine().mu);
  return TheEngine().files.size();
}

}  // namespace vel::engine
