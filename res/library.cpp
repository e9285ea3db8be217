/*
 * Implements the resource and help library engine. A library file has a fixed header, then the
 * record data, each record with its own header, and at dirOffset a directory of fixed-size entries
 * (XOR-scrambled) followed by a free list. OpenLibrary checks the header, repairs an interrupted
 * change from the journal, and may load the directory. Lookups run through WithDirectory. Writes
 * and deletions run inside a Change, which snapshots the header, directory and free list and then
 * either commits or restores them. Every position inside the library is relative to lib->base,
 * which is nonzero only for a library linked into a program file.
 */
#include "res/library.h"

#include <algorithm>
#include <cstring>

#include "base/codepage.h"
#include "base/path.h"
#include "res/linked.h"

namespace vel::res {
namespace {

const uint8_t kResSignature[7] = {'R', 'E', 'S', 'L', 'I', 'B', 0};
// ResLibOpen accepts this signature as well as kResSignature. A newly created library is always
// stamped with the first signature in its list.
const uint8_t kResSignature2[7] = {0x52, 0x85, 0x53, 0x4C, 0x49, 0x82, 0x00};
const uint8_t kHelpSignature[7] = {'H', 'L', 'P', 'L', 'I', 'B', 0};
// Offsets are stored in 32-bit fields, so WriteWith refuses any growth that could take the end of
// the file past this limit.
constexpr uint64_t kOffsetLimit = 0xFFFFFFFFull;

// All multi-byte fields are little-endian. Put16 keeps only the low 16 bits of its argument.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- Entries ----------------------------------------------------------------

struct ResKey {
  // The name is held after ResName, so matching ignores case and anything past kResNameMax bytes.
  std::string name;  // ResName form
  int kind;
};

// In an entry, bytes 0-3 hold the record offset, the name starts at byte 4 and ends at its first
// zero or after kResNameMax bytes, and byte 13 holds the kind.
std::string EntryName(const uint8_t* entry) {
  std::string name;
  for (int i = 0; i < kResNameMax && entry[4 + i]; ++i) name.push_back(static_cast<char>(entry[4 + i]));
  return name;
}

bool CompareResource(const uint8_t* entry, const void* key) {
  const auto* k = static_cast<const ResKey*>(key);
  // kResAny matches an entry of any kind. The stored name passes through ResName too, so an entry
  // stored in lower case still matches.
  return (k->kind == kResAny || entry[13] == k->kind) && ResName(EntryName(entry)) == k->name;
}

// The exact kind, for the duplicate check of a write.
bool CompareResourceExact(const uint8_t* entry, const void* key) {
  const auto* k = static_cast<const ResKey*>(key);
  return entry[13] == k->kind && ResName(EntryName(entry)) == k->name;
}

// A help entry is keyed by the 16-bit page number at byte 4.
bool ComparePage(const uint8_t* entry, const void* key) { return Get16(entry + 4) == *static_cast<const uint16_t*>(key); }

// ---- Reading and writing the file ---------------------------------------------

bool ReadExact(Library* lib, uint64_t pos, void* data, size_t size) {
  size_t got = 0;
  // Reads at base + pos. A short read counts as a failure here, unlike LibFile::ReadAt.
  if (!lib->file->ReadAt(lib->base + pos, data, size, &got) || got != size) return false;
  // Bytes an interrupted change overwrote, as the journal kept them.
  for (const auto& [at, bytes] : lib->overlay) {
    // Only the overlapping range is copied. For example, a read of 50 bytes at 100 with saved
    // bytes at 120 gives from 120 and to 150, so 30 bytes are copied to data+20 from the start of
    // the saved bytes.
    uint64_t from = std::max<uint64_t>(pos, at), to = std::min<uint64_t>(pos + size, at + bytes.size());
    if (from < to) std::memcpy(static_cast<uint8_t*>(data) + (from - pos), bytes.data() + (from - at), to - from);
  }
  return true;
}

bool WriteExact(Library* lib, uint64_t pos, const void* data, size_t size) {
  // Writes do not touch the overlay. The overlay is filled only for read-only handles, and those
  // never write.
  return lib->file->WriteAt(lib->base + pos, data, size);
}

uint64_t DirectoryBytes(const LibHeader& h) {
  // Computed in 64 bits, so a count of 0xFFFF times the entry size cannot wrap.
  return uint64_t{h.entryCount} * h.entrySize + uint64_t{h.freeCount} * kFreeEntrySize;
}

// The image of the directory and free list as stored: entries transformed
// and scrambled.
std::vector<uint8_t> StoredDirectory(const Library* lib) {
  std::vector<uint8_t> out(lib->directory);
  // The transform is applied before the XOR. Only the entries are scrambled; the free list is
  // appended in plain form.
  if (lib->transform)
    for (size_t i = 0; i + lib->entrySize <= out.size(); i += lib->entrySize) lib->transform(out.data() + i);
  for (uint8_t& b : out) b ^= kDirectoryKey;
  size_t at = out.size();
  out.resize(at + lib->freeList.size() * kFreeEntrySize);
  for (const FreeBlock& f : lib->freeList) {
    Put32(out.data() + at, f.offset);
    Put32(out.data() + at + 4, f.length);
    at += kFreeEntrySize;
  }
  return out;
}

// Checks a directory and free list against the header: every record header
// and free block lies inside the data, free blocks in order and apart.
bool DirectoryIsSound(const LibHeader& h, const std::vector<uint8_t>& dir, const std::vector<FreeBlock>& free) {
  // Each entry's offset must leave room for a record header below dirOffset. Free blocks must be
  // nonempty, ascending and not overlapping, though they may touch: {30,10} followed by {40,5}
  // passes, because end is 40 and 40 < 40 is false.
  for (size_t i = 0; i + h.entrySize <= dir.size(); i += h.entrySize) {
    uint32_t off = Get32(dir.data() + i);
    if (off < kLibHeaderSize || uint64_t{off} + kRecordHeaderSize > h.dirOffset) return false;
  }
  uint64_t end = kLibHeaderSize;
  for (const FreeBlock& f : free) {
    if (f.offset < end || f.length == 0 || uint64_t{f.offset} + f.length > h.dirOffset) return false;
    end = uint64_t{f.offset} + f.length;
  }
  return true;
}

// Parses the directory and free list stored after `header` in `bytes`
// (scrambled or not). False when they are cut short or damaged.
bool ParseDirectory(const Library* lib, const LibHeader& h, const uint8_t* bytes, size_t size, bool scrambled,
                    std::vector<uint8_t>* dir, std::vector<FreeBlock>* free) {
  size_t dirSize = size_t{h.entryCount} * h.entrySize;
  // Bytes past the directory and free list are allowed, so the journal can keep its saved blocks
  // after them.
  if (DirectoryBytes(h) > size) return false;
  dir->assign(bytes, bytes + dirSize);
  // The library file holds the directory scrambled; the journal holds it plain.
  if (scrambled)
    for (uint8_t& b : *dir) b ^= kDirectoryKey;
  if (lib->transform)
    for (size_t i = 0; i < dir->size(); i += h.entrySize) lib->transform(dir->data() + i);
  free->clear();
  for (size_t i = 0; i < h.freeCount; ++i) {
    const uint8_t* p = bytes + dirSize + i * kFreeEntrySize;
    free->push_back({Get32(p), Get32(p + 4)});
  }
  return DirectoryIsSound(h, *dir, *free);
}

// Reads exactly DirectoryBytes at dirOffset. On any failure lib->directory and lib->freeList are
// left as they were and the loaded flags stay unset.
int LoadDirectory(Library* lib) {
  if (!lib->file) return kLibDirNotOpen;
  const LibHeader& h = lib->header;
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(DirectoryBytes(h));
  } catch (const std::bad_alloc&) {
    return kLibDirNoMemory;
  }
  if (!bytes.empty() && !ReadExact(lib, h.dirOffset, bytes.data(), bytes.size())) return kLibDirRead;
  std::vector<uint8_t> dir;
  std::vector<FreeBlock> free;
  if (!ParseDirectory(lib, h, bytes.data(), bytes.size(), true, &dir, &free)) return kLibDirRead;
  lib->directory = std::move(dir);
  lib->freeList = std::move(free);
  lib->state |= kLibDirLoaded | kLibFreeLoaded;
  return kLibOk;
}

int ReadHeader(Library* lib, LibHeader* h) {
  uint8_t bytes[kLibHeaderSize];
  // A file shorter than a header is reported as a format error.
  if (!ReadExact(lib, 0, bytes, sizeof bytes)) return kLibFormat;
  DecodeLibHeader(bytes, h);
  return kLibOk;
}

bool SignatureAccepted(const Library* lib, const LibHeader& h) {
  // Only the first 7 bytes of the header, the signature, are compared against each accepted
  // signature.
  for (const auto& s : lib->signatures)
    if (std::memcmp(s.data(), h.signature, 7) == 0) return true;
  return false;
}

int WriteHeader(Library* lib) {
  uint8_t bytes[kLibHeaderSize];
  EncodeLibHeader(lib->header, bytes);
  return WriteExact(lib, 0, bytes, sizeof bytes) ? kLibOk : kLibDirWrite;
}

// Writes the directory and free list at the directory offset, cuts the file
// after them and writes the header.
int WriteDirectory(Library* lib) {
  LibHeader& h = lib->header;
  // The counts are taken from memory first. The order is image, then the cut, then the header
  // last; the cut drops space that FreeRecord freed at the end of the data.
  h.entryCount = static_cast<uint16_t>(lib->directory.size() / lib->entrySize);
  h.freeCount = static_cast<uint16_t>(lib->freeList.size());
  std::vector<uint8_t> image = StoredDirectory(lib);
  if (!image.empty() && !WriteExact(lib, h.dirOffset, image.data(), image.size())) return kLibDirWrite;
  if (!lib->file->Truncate(lib->base + h.dirOffset + image.size())) return kLibDirWrite;
  return WriteHeader(lib);
}

// ---- The journal ----------------------------------------------------------------

struct Snapshot {
  LibHeader header;
  std::vector<uint8_t> directory;
  std::vector<FreeBlock> freeList;
  // Saved is left empty here and filled by Change::Begin.
  std::vector<std::pair<uint32_t, std::string>> saved;  // live bytes the change overwrites
};

Snapshot TakeSnapshot(const Library* lib) { return {lib->header, lib->directory, lib->freeList, {}}; }

void RestoreSnapshot(Library* lib, const Snapshot& s) {
  lib->header = s.header;
  // The flag is cleared because the snapshot describes the state the file should have after a
  // repair.
  lib->header.journal = 0;
  lib->directory = s.directory;
  lib->freeList = s.freeList;
}

std::string JournalImage(const Library* lib, const Snapshot& s) {
  // Journal layout: a header whose counts come from the snapshot and whose flag is clear, then the
  // directory in its in-memory form, then 8-byte free blocks, then each saved block as offset,
  // length and bytes.
  uint8_t head[kLibHeaderSize];
  LibHeader h = s.header;
  h.entryCount = static_cast<uint16_t>(s.directory.size() / lib->entrySize);
  h.freeCount = static_cast<uint16_t>(s.freeList.size());
  h.journal = 0;
  EncodeLibHeader(h, head);
  std::string out(reinterpret_cast<const char*>(head), sizeof head);
  out.append(s.directory.begin(), s.directory.end());
  for (const FreeBlock& f : s.freeList) {
    uint8_t e[8];
    Put32(e, f.offset);
    Put32(e + 4, f.length);
    out.append(reinterpret_cast<const char*>(e), 8);
  }
  for (const auto& [at, bytes] : s.saved) {
    uint8_t e[8];
    Put32(e, at);
    Put32(e + 4, static_cast<uint32_t>(bytes.size()));
    out.append(reinterpret_cast<const char*>(e), 8);
    out += bytes;
  }
  return out;
}

bool WriteJournal(Library* lib, const Snapshot& s) {
  std::unique_ptr<LibFile> j;
  // kReplace and Truncate leave no bytes of an older journal. Sync makes the journal durable
  // before Begin sets the flag.
  if (lib->fs->Open(LibJournalPath(lib->path), LibOpenMode::kReplace, &j) != LibOpenResult::kOk) return false;
  std::string image = JournalImage(lib, s);
  return j->WriteAt(0, image.data(), image.size()) && j->Truncate(image.size()) && j->Sync();
}

// Reads a journal into a snapshot; false when it is missing, short or damaged.
bool ReadJournal(Library* lib, Snapshot* s) {
  std::unique_ptr<LibFile> j;
  if (lib->fs->Open(LibJournalPath(lib->path), LibOpenMode::kRead, &j) != LibOpenResult::kOk) return false;
  uint64_t size = 0;
  // A journal must hold at least a header and at most 2 GiB.
  if (!j->Size(&size) || size < kLibHeaderSize || size > (uint64_t{1} << 31)) return false;
  std::vector<uint8_t> bytes(size);
  size_t got = 0;
  if (!j->ReadAt(0, bytes.data(), bytes.size(), &got) || got != size) return false;
  DecodeLibHeader(bytes.data(), &s->header);
  const LibHeader& h = s->header;
  // The journal must belong to a library of the same format as the open file.
  if (!SignatureAccepted(lib, h) || h.entrySize != lib->entrySize || h.dirOffset < kLibHeaderSize) return false;
  if (!ParseDirectory(lib, h, bytes.data() + kLibHeaderSize, size - kLibHeaderSize, false, &s->directory,
                      &s->freeList))
    return false;
  uint64_t at = kLibHeaderSize + DirectoryBytes(h);
  s->saved.clear();
  while (at < size) {
    // Fewer than 8 bytes left over cannot hold a saved block's offset and length, so the journal
    // counts as damaged.
    if (size - at < 8) return false;
    uint32_t off = Get32(&bytes[at]), len = Get32(&bytes[at + 4]);
    at += 8;
    // Each saved block must lie in the record area below the snapshot's dirOffset, and its length
    // is checked against the bytes that remain before it is read.
    if (len > size - at || off < kLibHeaderSize || uint64_t{off} + len > h.dirOffset) return false;
    s->saved.emplace_back(off, std::string(reinterpret_cast<const char*>(&bytes[at]), len));
    at += len;
  }
  // The state before a change lies within the file as the change left it:
  // a change only adds at the end of the data, and the bytes a deletion
  // cut off are in the journal. Anything else would write far past the end.
  uint64_t fileSize = 0;
  if (!lib->file->Size(&fileSize)) return false;
  // reach starts at the current data size. A saved block may end past it but must start at or
  // before it. For example, with data ending at 500, a saved block of 100 bytes at 480 gives reach
  // 580, so a snapshot dirOffset of 560 is accepted.
  uint64_t reach = fileSize > lib->base ? fileSize - lib->base : 0;
  uint64_t sizeNow = reach;
  for (const auto& [off, data] : s->saved) {
    if (off > sizeNow) return false;
    reach = std::max<uint64_t>(reach, off + data.size());
  }
  return h.dirOffset <= reach;
}

// Puts the library back into the state of a snapshot on the file: the saved
// bytes, the directory, the header with the journal flag cleared.
int WriteBack(Library* lib, const Snapshot& s) {
  // The saved bytes are written first. WriteDirectory then cuts the file and writes the header
  // with the flag clear, and the final Sync makes all of it durable.
  RestoreSnapshot(lib, s);
  for (const auto& [at, bytes] : s.saved)
    if (!WriteExact(lib, at, bytes.data(), bytes.size())) return kLibChangeFailed;
  if (WriteDirectory(lib) != kLibOk || !lib->file->Sync()) return kLibChangeFailed;
  return kLibOk;
}

// Repairs a library whose journal flag is set. A writable handle writes the
// journal's state back and deletes the journal; a read-only one takes that
// state in memory only.
int RollBack(Library* lib) {
  Snapshot s;
  if (!ReadJournal(lib, &s)) return kLibChangeFailed;
  // A read-only handle cannot write. The overlay makes ReadExact return the saved bytes in place
  // of the file's, and setting the loaded flags keeps LoadDirectory from ever reading the file's
  // directory.
  if (lib->state & kLibReadOnly) {
    RestoreSnapshot(lib, s);
    lib->overlay = s.saved;
    lib->state |= kLibDirLoaded | kLibFreeLoaded;
    return kLibOk;
  }
  if (WriteBack(lib, s) != kLibOk) return kLibChangeFailed;
  lib->state |= kLibDirLoaded | kLibFreeLoaded;
  // The journal is removed only after the write-back succeeded.
  return lib->fs->Remove(LibJournalPath(lib->path)) ? kLibOk : kLibChangeFailed;
}

// A change: Begin takes a snapshot (and with the journal writes it and sets
// the flag); Finish commits or undoes it.
class Change {
 public:
  // Used for one change: WriteWith and DeleteWith call Begin, make their changes in memory and on
  // the file, then pass their result to Finish.
  explicit Change(Library* lib) : lib_(lib) {}

  // `saved`: live bytes the change will overwrite, kept for the rollback.
  int Begin(std::vector<std::pair<uint32_t, std::string>> saved = {}) {
    // Begin refuses a closed handle, a read-only handle, and a change started while another is
    // still running.
    if (!lib_->file) return kLibDirNotOpen;
    if (lib_->state & kLibReadOnly) return kLibWrite;
    if (lib_->changing) return kLibChangeActive;
    snapshot_ = TakeSnapshot(lib_);
    snapshot_.saved = std::move(saved);
    // Order: write and sync the journal, then set the flag in the header and sync. The flag is set
    // only once a complete journal is on the file.
    if (lib_->state & kLibStateJournal) {
      if (!WriteJournal(lib_, snapshot_)) {
        lib_->fs->Remove(LibJournalPath(lib_->path));
        return kLibChangeFailed;
      }
      lib_->header.journal = 1;
      if (WriteHeader(lib_) != kLibOk || !lib_->file->Sync()) {
        // The flag may or may not be on the file: with the journal left in
        // place the next open repairs either way.
        lib_->header.journal = 0;
        // The journal is removed only when the cleared flag is known to be written. Otherwise both
        // stay, and the next open repairs.
        if (WriteHeader(lib_) == kLibOk) lib_->fs->Remove(LibJournalPath(lib_->path));
        return kLibChangeFailed;
      }
    }
    // The change counts as active only after Begin succeeded; Finish clears it first of all.
    lib_->changing = true;
    return kLibOk;
  }

  // Ends the change with the result of its steps.
  int Finish(int code) {
    lib_->changing = false;
    if (code == kLibOk) code = Commit();
    if (code == kLibOk) return kLibOk;
    return Undo(code);
  }

 private:
  int Commit() {
    // With write-through the directory goes to the file now. Otherwise it is only marked changed
    // and written later by LibFlush or LibClose. OpenLibrary turns on write-through whenever the
    // journal is on.
    if (lib_->state & kLibStateWriteThrough) {
      int code = WriteDirectory(lib_);
      if (code != kLibOk) return code;
    } else {
      lib_->state |= kLibDirChanged;
    }
    if (!(lib_->state & kLibStateJournal)) return kLibOk;
    // The data and directory are synced before the flag is cleared, so a clear flag on the file
    // means the change is durable.
    if (!lib_->file->Sync()) return kLibChangeFailed;
    lib_->header.journal = 0;
    if (WriteHeader(lib_) != kLibOk || !lib_->file->Sync()) return kLibChangeFailed;
    lib_->fs->Remove(LibJournalPath(lib_->path));  // a journal left behind is ignored: the flag is clear
    return kLibOk;
  }

  int Undo(int code) {
    if (lib_->state & kLibStateJournal) {
      // The undo reads the journal back from the file rather than using snapshot_, and writes that
      // state back, saved bytes included.
      Snapshot s;
      if (!ReadJournal(lib_, &s) || WriteBack(lib_, s) != kLibOk) {
        RestoreSnapshot(lib_, snapshot_);
        // When the undo itself fails, memory returns to the snapshot but the flag is still treated
        // as set, and the caller gets kLibChangeFailed instead of the original code.
        lib_->header.journal = 1;  // still set on the file, as far as we know
        return kLibChangeFailed;
      }
      lib_->fs->Remove(LibJournalPath(lib_->path));
      return code;
    }
    RestoreSnapshot(lib_, snapshot_);
    // Without a journal, a write-through undo rewrites the snapshot's directory. Its result is
    // ignored and the step's original code is returned.
    if (lib_->state & kLibStateWriteThrough) WriteBack(lib_, snapshot_);
    return code;
  }

  Library* lib_;
  // Holds the state from before the change, taken by Begin and used by Undo.
  Snapshot snapshot_;
};

// ---- Lookup ------------------------------------------------------------------------

// Runs `body` with the directory loaded: a handle without kLibLoadDir loads
// it for the call and drops it afterwards.
template <class F>
int WithDirectory(Library* lib, F&& body) {
  if (!lib->file) return kLibDirNotOpen;
  // A loaded directory is used as it is. Otherwise it is read for this one call and dropped, so a
  // handle opened without kLibLoadDir reads its directory on every lookup.
  if (lib->state & kLibDirLoaded) return body();
  int code = LoadDirectory(lib);
  if (code != kLibOk) return code;
  code = body();
  lib->directory.clear();
  lib->freeList.clear();
  lib->state &= ~(kLibDirLoaded | kLibFreeLoaded);
  return code;
}

int FindIndex(const Library* lib, LibCompare compare, const void* key) {
  // A linear scan that returns the first matching entry, or -1 when none matches.
  size_t n = lib->directory.size() / lib->entrySize;
  for (size_t i = 0; i < n; ++i)
    if (compare(lib->directory.data() + i * lib->entrySize, key)) return static_cast<int>(i);
  return -1;
}

int ReadRecordAt(Library* lib, uint32_t offset, RecordHeader* header, std::string* payload) {
  uint8_t head[kRecordHeaderSize];
  // Reads the record header and refuses a payload that would reach dirOffset. The payload is read
  // only when asked for, and lastRecord changes only on success.
  if (!ReadExact(lib, offset, head, sizeof head)) return kLibRead;
  RecordHeader h;
  DecodeRecordHeader(head, &h);
  if (uint64_t{offset} + kRecordHeaderSize + h.length > lib->header.dirOffset) return kLibRead;
  if (payload) {
    payload->assign(h.length, '\0');
    if (h.length && !ReadExact(lib, offset + kRecordHeaderSize, payload->data(), h.length)) return kLibRead;
  }
  lib->lastRecord = h;
  if (header) *header = h;
  return kLibOk;
}

// ---- Free space -------------------------------------------------------------------

// Chooses the place of a record of `size` bytes (header included).
uint32_t PlaceRecord(Library* lib, uint32_t size, bool append) {
  // append is true for a negative size hint: the free list is then skipped and the record goes at
  // the end.
  if (!append) {
    for (size_t i = 0; i < lib->freeList.size(); ++i) {
      FreeBlock& f = lib->freeList[i];
      if (f.length < size) continue;
      // First fit. An exact fit removes the block.
      if (f.length == size) {
        uint32_t at = f.offset;
        lib->freeList.erase(lib->freeList.begin() + static_cast<long>(i));
        return at;
      }
      // A larger block gives up its tail. For example, a block {100,50} taking 20 bytes becomes
      // {100,30}, and the record goes at 130.
      f.length -= size;
      return f.offset + f.length;
    }
  }
  // At the end, the record takes the old directory offset and dirOffset moves past it, so the
  // directory will be written after the new record.
  uint32_t at = lib->header.dirOffset;
  lib->header.dirOffset += size;
  return at;
}

// Frees the block of a deleted record; answers false when it overlaps free space.
bool FreeRecord(Library* lib, uint32_t offset, uint32_t size) {
  auto& list = lib->freeList;
  // next is the first free block at or after the record. The record must not overlap it or the
  // block before it.
  auto next = std::lower_bound(list.begin(), list.end(), offset,
                               [](const FreeBlock& f, uint32_t at) { return f.offset < at; });
  if (next != list.end() && next->offset < offset + size) return false;
  if (next != list.begin() && uint64_t{std::prev(next)->offset} + std::prev(next)->length > offset) return false;
  FreeBlock block{offset, size};
  // The record merges with a free block that ends exactly where it starts and with one that starts
  // exactly where it ends.
  if (next != list.begin() && std::prev(next)->offset + std::prev(next)->length == offset) {
    --next;
    block.offset = next->offset;
    block.length += next->length;
    next = list.erase(next);
  }
  if (next != list.end() && next->offset == block.offset + block.length) {
    block.length += next->length;
    next = list.erase(next);
  }
  // A block reaching dirOffset is not listed; the end of the data moves back instead. For example,
  // with free {100,20}, dirOffset 150 and a record of 30 bytes at 120 deleted, the merged block
  // {100,50} ends at 150, so dirOffset becomes 100 and the list loses the block.
  if (block.offset + block.length == lib->header.dirOffset) {
    lib->header.dirOffset = block.offset;
    return true;
  }
  if (list.size() < 0xFFFF) list.insert(next, block);  // a full list leaves the block unused
  return true;
}

// A clock in LibAccess replaces the system time for record times.
std::time_t Now(const Library* lib) { return lib->clock ? lib->clock() : std::time(nullptr); }

int OpenLibrary(Library* lib, const std::string& path, std::vector<std::vector<uint8_t>> signatures, LibCompare compare,
                LibTransform transform, int flags, int entry_size, const LibAccess& access) {
  // Implied flags: create implies writable, writable implies loading the directory, and the
  // journal implies write-through.
  if (flags & kLibCreate) flags |= kLibWritable;
  if (flags & kLibWritable) flags |= kLibLoadDir;
  if (flags & kLibJournal) flags |= kLibWriteThrough;

  // Everything is built in fresh and moved into *lib only on success, so *lib is left untouched on
  // any error, and the file fresh opened closes on return.
  Library fresh;
  fresh.fs = access.fs ? access.fs : &DiskFs();
  fresh.compare = compare;
  fresh.transform = transform;
  fresh.signatures = std::move(signatures);
  fresh.entrySize = static_cast<uint16_t>(entry_size);
  fresh.base = access.base;
  fresh.clock = access.clock;
  fresh.path = path;

  bool linked = false;
  if (flags & kLibLinked) {
    int64_t offset = access.linkedOffset >= 0 ? access.linkedOffset : OwnLinkedOffset();
    // A linked offset of zero or less means no library is linked, and the path is opened instead.
    // A linked library is always opened read-only.
    if (offset > 0) {
      std::string program = access.program.empty() ? ProgramFileName() : access.program;
      if (program.empty() || fresh.fs->Open(program, LibOpenMode::kRead, &fresh.file) != LibOpenResult::kOk)
        return kLibLinkedOpen;
      fresh.base = static_cast<uint64_t>(offset);
      fresh.path = program;
      linked = true;
      flags &= ~(kLibWritable | kLibCreate | kLibRecreate);
    }
  }
  if (!linked) {
    // A file is created when kLibRecreate is given or the file is missing. Without kLibCreate, a
    // missing file gives kLibOpen.
    bool create = (flags & kLibRecreate) || !fresh.fs->Exists(path);
    if (create && !(flags & kLibCreate)) return kLibOpen;
    LibOpenMode mode = !create ? ((flags & kLibWritable) ? LibOpenMode::kWrite : LibOpenMode::kRead)
                               : ((flags & kLibRecreate) ? LibOpenMode::kReplace : LibOpenMode::kCreate);
    LibOpenResult r = fresh.fs->Open(path, mode, &fresh.file);
    if (r == LibOpenResult::kShared) return kLibShared;
    if (r != LibOpenResult::kOk) return kLibOpen;
    uint64_t size = 0;
    // A new header and empty directory are written only when the file holds nothing past base, so
    // a file created meanwhile by someone else is read as it is.
    if (create && fresh.file->Size(&size) && size <= fresh.base) {
      LibHeader& h = fresh.header;
      std::memcpy(h.signature, fresh.signatures.front().data(), 7);
      h.entrySize = fresh.entrySize;
      if (WriteDirectory(&fresh) != kLibOk) return kLibWrite;
    }
  }
  if (!(flags & kLibWritable)) fresh.state |= kLibReadOnly;

  LibHeader h;
  int code = ReadHeader(&fresh, &h);
  if (code != kLibOk) return code;
  // The header must carry an accepted signature and this library's entry size, and its directory
  // must start after the header.
  if (!SignatureAccepted(&fresh, h) || h.entrySize != fresh.entrySize || h.dirOffset < kLibHeaderSize) return kLibFormat;
  uint64_t size = 0;
  if (!fresh.file->Size(&size)) return kLibDirRead;
  fresh.header = h;

  // When the flag is set, the open first repairs from the journal. If that fails, the header is
  // read once more, and the open goes on only when the flag has been cleared in the meantime.
  if (h.journal) {
    code = RollBack(&fresh);
    if (code != kLibOk) {
      // A writer may have finished meanwhile: look at the flag once more.
      if (ReadHeader(&fresh, &h) != kLibOk || h.journal) return code;
      fresh.header = h;
    } else {
      // The size is read again because the write-back cuts the file.
      fresh.file->Size(&size);
    }
  } else if (!(fresh.state & kLibReadOnly)) {
    fresh.fs->Remove(LibJournalPath(fresh.path));  // left over after a committed change
  }
  // After a rollback in memory the journal's directory stays loaded: the
  // file does not hold it.
  if (!(fresh.state & kLibDirLoaded)) {
    // The directory must fit in the file even when it is not loaded now, so later on-demand loads
    // can rely on it.
    if (fresh.base + fresh.header.dirOffset + DirectoryBytes(fresh.header) > size) return kLibDirRead;
    if (flags & kLibLoadDir) {
      code = LoadDirectory(&fresh);
      if (code != kLibOk) return code;
    }
  }
  // The write-through and journal states are set last, so the repair and the creation steps above
  // never journal themselves.
  if (flags & kLibWriteThrough) fresh.state |= kLibStateWriteThrough;
  if (flags & kLibJournal) fresh.state |= kLibStateJournal;
  *lib = std::move(fresh);
  return kLibOk;
}

}  // namespace

// ---- Formats ----------------------------------------------------------------------

void DecodeLibHeader(const uint8_t* b, LibHeader* h) {
  // Header layout: signature at 0-6, dirOffset at 7, entryCount at 11, entrySize at 13, freeCount
  // at 15, journal flag at 17, and reserved bytes at 18-24.
  std::memcpy(h->signature, b, 7);
  h->dirOffset = Get32(b + 7);
  h->entryCount = Get16(b + 11);
  h->entrySize = Get16(b + 13);
  h->freeCount = Get16(b + 15);
  h->journal = b[17];
  std::memcpy(h->reserved, b + 18, 7);
}

void EncodeLibHeader(const LibHeader& h, uint8_t* b) {
  std::memcpy(b, h.signature, 7);
  Put32(b + 7, h.dirOffset);
  Put16(b + 11, h.entryCount);
  Put16(b + 13, h.entrySize);
  Put16(b + 15, h.freeCount);
  b[17] = h.journal;
  std::memcpy(b + 18, h.reserved, 7);
}

void DecodeRecordHeader(const uint8_t* b, RecordHeader* h) {
  // Record header layout: 16-bit length, then a reserved byte, the version byte, and 16-bit time
  // and date fields.
  h->length = Get16(b);
  h->reserved = b[2];
  h->version = b[3];
  h->time = Get16(b + 4);
  h->date = Get16(b + 6);
}

void EncodeRecordHeader(const RecordHeader& h, uint8_t* b) {
  Put16(b, h.length);
  b[2] = h.reserved;
  b[3] = h.version;
  Put16(b + 4, h.time);
  Put16(b + 6, h.date);
}

uint16_t DosTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // Halved seconds go in bits 0-4, minutes in bits 5-10 and hours in bits 11-15. For example,
  // 13:45:30 gives 15 | 45<<5 | 13<<11 = 28079.
  return static_cast<uint16_t>(tm.tm_sec / 2 | tm.tm_min << 5 | tm.tm_hour << 11);
}

uint16_t DosDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The day goes in bits 0-4, the month (1-12) in bits 5-8, and years since 1980 in bits 9-15,
  // clamped to 0-127.
  int year = std::clamp(tm.tm_year + 1900 - 1980, 0, 127);
  return static_cast<uint16_t>(tm.tm_mday | (tm.tm_mon + 1) << 5 | year << 9);
}

std::string LibJournalPath(const std::string& path) {
  // Replaces the extension with .ltr, or appends .ltr when there is none. A dot in a directory
  // name does not count: "fuzz.lbr" gives "fuzz.ltr" and "a.b/lib" gives "a.b/lib.ltr".
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".ltr";
  return path.substr(0, dot) + ".ltr";
}

std::string ResName(std::string_view name) {
  std::string out;
  // Keeps at most kResNameMax bytes, stops at the first zero byte, and uppercases each byte by
  // code page 866.
  for (char c : name.substr(0, std::min<size_t>(name.size(), kResNameMax))) {
    if (c == '\0') break;
    out.push_back(static_cast<char>(Cp866ToUpper(static_cast<uint8_t>(c))));
  }
  return out;
}

const char* ResKindName(int kind) {
  switch (kind) {
    case kResPanel: return "PANEL";
    case kResScrol: return "SCROL";
    case kResReport: return "REPRT";
    case kResBscrol: return "BSCROL";
    case kResLscrol: return "LSCROL";
    case kResMenu: return "MENU";
    // Any other kind, kResAny included, has no name and gives an empty string.
    default: return "";
  }
}

const std::string& LibErrorText(int code) {
  // The messages are converted to code page 866 once, on first use. Index 0 is the empty text.
  static const std::vector<std::string> kTexts = [] {
    const char* utf8[] = {"Невозможно открыть прилинкованый ресурс",
                          "Невозможно открыть библиотеку ресурсов",
                          "Неверен формат файла",
                          "Невозможно прочитать каталог, файл не открыт",
                          "Невозможно прочитать каталог, нет памяти",
                          "Ошибка чтения каталога",
                          "Ошибка записи каталога",
                          "Каталог пуст",
                          "Элемент каталога отсутствует",
                          "Дублирование элемента каталога",
                          "Невозможно спозиционироваться в библиотеке",
                          "Невозможно добавить элемент , нет памяти",
                          "Невозможно прочитать ресурс",
                          "Невозможно записать ресурс",
                          "Неверный размер записанного ресурса",
                          "Неверная версия ресурса",
                          "Транзакция уже активна",
                          "Ошибка в транзакции",
                          "Ошибка разделения файла на запись"};
    std::vector<std::string> out{""};
    for (const char* t : utf8) out.push_back(Utf8ToCp866(t));
    return out;
  }();
  // Codes 1 to 19 index the messages in the order listed. Zero and any other code give the empty
  // text.
  return code >= 1 && code <= 19 ? kTexts[static_cast<size_t>(code)] : kTexts[0];
}

// ---- Opening and closing -------------------------------------------------------------

int LibOpen(Library* lib, const std::string& path, const uint8_t* signature, LibCompare compare,
            LibTransform transform, int flags, int entry_size, const LibAccess& access) {
  return OpenLibrary(lib, path, {std::vector<uint8_t>(signature, signature + 7)}, compare, transform, flags,
                     entry_size, access);
}

int ResLibOpen(Library* lib, const std::string& path, int flags, const LibAccess& access) {
  // Accepts both resource signatures and matches entries by name and kind, with no entry
  // transform.
  return OpenLibrary(lib, path,
                     {std::vector<uint8_t>(kResSignature, kResSignature + 7),
                      std::vector<uint8_t>(kResSignature2, kResSignature2 + 7)},
                     CompareResource, nullptr, flags, kResEntrySize, access);
}

int HelpLibOpen(Library* lib, const std::string& path, int flags, const LibAccess& access) {
  return OpenLibrary(lib, path, {std::vector<uint8_t>(kHelpSignature, kHelpSignature + 7)}, ComparePage, nullptr,
                     flags, kHelpEntrySize, access);
}

bool LibIsOpen(const Library* lib) { return lib->file != nullptr; }

int LibFlush(Library* lib) {
  if (!lib->file) return kLibDirNotOpen;
  if (lib->state & kLibReadOnly) return kLibWrite;
  // A handle without a loaded directory has nothing to write. The changed mark is cleared only
  // after a successful write.
  if (!(lib->state & kLibDirLoaded)) return kLibOk;
  int code = WriteDirectory(lib);
  if (code == kLibOk) lib->state &= ~kLibDirChanged;
  return code;
}

int LibClose(Library* lib) {
  int code = kLibOk;
  // The handle is reset, which closes its file, even when the flush fails; the flush's code is
  // still returned.
  if (lib->file && (lib->state & kLibDirChanged)) code = LibFlush(lib);
  *lib = Library{};
  return code;
}

// ---- Generic operations ------------------------------------------------------------

int LibFindKey(Library* lib, const void* key, std::vector<uint8_t>* entry) {
  return WithDirectory(lib, [&] {
    int i = FindIndex(lib, lib->compare, key);
    if (i < 0) return static_cast<int>(kLibNotFound);
    const uint8_t* e = lib->directory.data() + size_t(i) * lib->entrySize;
    entry->assign(e, e + lib->entrySize);
    // The caller gets a copy of the entry whose offset is an absolute file position, base
    // included.
    Put32(entry->data(), static_cast<uint32_t>(Get32(e) + lib->base));
    return static_cast<int>(kLibOk);
  });
}

int LibReadKey(Library* lib, const void* key, RecordHeader* header, std::string* payload) {
  return WithDirectory(lib, [&] {
    int i = FindIndex(lib, lib->compare, key);
    if (i < 0) return static_cast<int>(kLibNotFound);
    return ReadRecordAt(lib, Get32(lib->directory.data() + size_t(i) * lib->entrySize), header, payload);
  });
}

namespace {

int WriteWith(Library* lib, LibCompare duplicate, const void* key, const uint8_t* entry, std::string_view payload,
              long size_hint, uint8_t version) {
  if (!lib->file) return kLibDirNotOpen;
  if (lib->state & kLibReadOnly) return kLibWrite;
  // Checks run on lib->directory directly: a writable handle always has it loaded, because
  // OpenLibrary adds kLibLoadDir. The duplicate test uses its own comparison, which is exact for
  // resources.
  if (FindIndex(lib, duplicate, key) >= 0) return kLibDuplicate;
  // The payload must fit the 16-bit length field and, when a size hint is given, must not exceed
  // it.
  if (payload.size() > 0xFFFF || (size_hint >= 0 && payload.size() > static_cast<unsigned long>(size_hint)))
    return kLibSize;
  if (lib->directory.size() / lib->entrySize >= 0xFFFF) return kLibAddNoMemory;
  uint32_t size = static_cast<uint32_t>(payload.size()) + kRecordHeaderSize;
  // Checks the worst case: the record, the directory and free list, one more entry and one more
  // free block must all stay below the 32-bit offset limit.
  if (uint64_t{lib->header.dirOffset} + size + DirectoryBytes(lib->header) + lib->entrySize + kFreeEntrySize >
      kOffsetLimit - lib->base)
    return kLibWrite;

  Change change(lib);
  int code = change.Begin();
  if (code != kLibOk) return code;
  // A hint of zero or more lets the record reuse free space. A negative hint always appends.
  uint32_t at = PlaceRecord(lib, size, size_hint < 0);
  RecordHeader h;
  h.length = static_cast<uint16_t>(payload.size());
  h.version = version;
  std::time_t now = Now(lib);
  h.time = DosTime(now);
  h.date = DosDate(now);
  std::string record(kRecordHeaderSize, '\0');
  EncodeRecordHeader(h, reinterpret_cast<uint8_t*>(record.data()));
  record += payload;
  // On a failed write, Finish undoes the change, including the dirOffset and free-list changes
  // PlaceRecord made.
  if (!WriteExact(lib, at, record.data(), record.size())) return change.Finish(kLibWrite);
  lib->lastRecord = h;
  size_t pos = lib->directory.size();
  lib->directory.insert(lib->directory.end(), entry, entry + lib->entrySize);
  // The caller's entry bytes are copied, and their first 4 bytes are replaced by the record's
  // offset relative to base.
  Put32(lib->directory.data() + pos, at);
  lib->header.entryCount = static_cast<uint16_t>(lib->directory.size() / lib->entrySize);
  lib->header.freeCount = static_cast<uint16_t>(lib->freeList.size());
  return change.Finish(kLibOk);
}

int DeleteWith(Library* lib, const void* key) {
  if (!lib->file) return kLibDirNotOpen;
  if (lib->state & kLibReadOnly) return kLibWrite;
  int i = FindIndex(lib, lib->compare, key);
  if (i < 0) return kLibNotFound;
  uint32_t at = Get32(lib->directory.data() + size_t(i) * lib->entrySize);
  RecordHeader h;
  int code = ReadRecordAt(lib, at, &h, nullptr);
  if (code != kLibOk) return code;
  // The record size includes its header, matching the size PlaceRecord used when the record was
  // written.
  uint32_t size = h.length + uint32_t{kRecordHeaderSize};

  // Work out the new state first: when the end of the data moves back, the
  // directory will be written over records that are still live until the
  // change commits, and the journal must keep them.
  Library trial;
  // A bare Library carrying only the header and free list, so FreeRecord can work out the result
  // without changing lib.
  trial.header = lib->header;
  trial.freeList = lib->freeList;
  // An overlap with free space means the directory is damaged, and the deletion stops with
  // kLibRead.
  if (!FreeRecord(&trial, at, size)) return kLibRead;
  std::vector<std::pair<uint32_t, std::string>> saved;
  uint32_t newEnd = trial.header.dirOffset;
  // The bytes are saved only with write-through, because only then is the directory written over
  // them before the change commits.
  if (newEnd < lib->header.dirOffset && (lib->state & kLibStateWriteThrough)) {
    std::string bytes(lib->header.dirOffset - newEnd, '\0');
    if (!ReadExact(lib, newEnd, bytes.data(), bytes.size())) return kLibRead;
    saved.emplace_back(newEnd, std::move(bytes));
  }

  Change change(lib);
  code = change.Begin(std::move(saved));
  if (code != kLibOk) return code;
  lib->directory.erase(lib->directory.begin() + long(i) * lib->entrySize,
                       lib->directory.begin() + long(i + 1) * lib->entrySize);
  lib->header.dirOffset = trial.header.dirOffset;
  lib->freeList = std::move(trial.freeList);
  lib->header.entryCount = static_cast<uint16_t>(lib->directory.size() / lib->entrySize);
  lib->header.freeCount = static_cast<uint16_t>(lib->freeList.size());
  return change.Finish(kLibOk);
}

}  // namespace

int LibWriteKey(Library* lib, const void* key, const uint8_t* entry, std::string_view payload, long size_hint,
                uint8_t version) {
  return WriteWith(lib, lib->compare, key, entry, payload, size_hint, version);
}

int LibDeleteKey(Library* lib, const void* key) { return DeleteWith(lib, key); }

// ---- Resource libraries ---------------------------------------------------------------

int LibFind(Library* lib, std::string_view name, int kind, ResEntry* entry) {
  // The offset copied into entry is absolute, as returned by LibFindKey.
  ResKey key{ResName(name), kind};
  std::vector<uint8_t> e;
  int code = LibFindKey(lib, &key, &e);
  if (code != kLibOk || !entry) return code;
  entry->offset = Get32(e.data());
  entry->name = EntryName(e.data());
  entry->kind = e[13];
  return kLibOk;
}

int LibRead(Library* lib, std::string_view name, int kind, RecordHeader* header, std::string* payload) {
  ResKey key{ResName(name), kind};
  return LibReadKey(lib, &key, header, payload);
}

int LibWrite(Library* lib, std::string_view name, int kind, std::string_view payload, long size_hint,
             uint8_t version) {
  ResKey key{ResName(name), kind};
  // The name must not be empty after ResName, and the kind must fit its one-byte field (1-255).
  if (key.name.empty() || kind <= 0 || kind > 255) return kLibWrite;
  uint8_t entry[kResEntrySize] = {};
  std::memcpy(entry + 4, key.name.data(), key.name.size());
  entry[13] = static_cast<uint8_t>(kind);
  // Duplicates are checked with the exact kind, so one name may be stored under several kinds.
  return WriteWith(lib, CompareResourceExact, &key, entry, payload, size_hint, version);
}

int LibDelete(Library* lib, std::string_view name, int kind) {
  ResKey key{ResName(name), kind};
  return LibDeleteKey(lib, &key);
}

// ---- Help libraries --------------------------------------------------------------------

int HelpFind(Library* lib, int page, uint32_t* offset) {
  // The page number is cut to 16 bits, the width of the key in a help entry.
  uint16_t key = static_cast<uint16_t>(page);
  std::vector<uint8_t> e;
  int code = LibFindKey(lib, &key, &e);
  if (code == kLibOk) *offset = Get32(e.data());
  return code;
}

int HelpRead(Library* lib, int page, RecordHeader* header, std::string* payload) {
  uint16_t key = static_cast<uint16_t>(page);
  return LibReadKey(lib, &key, header, payload);
}

int HelpWrite(Library* lib, int page, std::string_view payload, long size_hint) {
  uint16_t key = static_cast<uint16_t>(page);
  uint8_t entry[kHelpEntrySize] = {};
  // The page goes at byte 4, where ComparePage looks for it; help records always get version 0.
  Put16(entry + 4, key);
  return LibWriteKey(lib, &key, entry, payload, size_hint, 0);
}

int HelpDelete(Library* lib, int page) {
  uint16_t key = static_cast<uint16_t>(page);
  return LibDeleteKey(lib, &key);
}

// ---- The directory -------------------------------------------------------------------------

int LibEntryCount(Library* lib) {
  if (!lib->file) return 0;
  // With the directory loaded the count comes from memory; otherwise it comes from the header.
  if (lib->state & kLibDirLoaded) return static_cast<int>(lib->directory.size() / lib->entrySize);
  return lib->header.entryCount;
}

int LibEntryBytes(Library* lib, int index, std::vector<uint8_t>* entry) {
  return WithDirectory(lib, [&] {
    if (index < 0 || size_t(index) >= lib->directory.size() / lib->entrySize) return static_cast<int>(kLibNotFound);
    const uint8_t* e = lib->directory.data() + size_t(index) * lib->entrySize;
    entry->assign(e, e + lib->entrySize);
    return static_cast<int>(kLibOk);
  });
}

int LibEntryAt(Library* lib, int index, ResEntry* entry) {
  std::vector<uint8_t> e;
  int code = LibEntryBytes(lib, index, &e);
  if (code != kLibOk) return code;
  if (e.size() != kResEntrySize) return kLibFormat;
  // Like LibFind, this adds base to give an absolute file position.
  entry->offset = static_cast<uint32_t>(Get32(e.data()) + lib->base);
  entry->name = EntryName(e.data());
  entry->kind = e[13];
  return kLibOk;
}

int LibReadAt(Library* lib, int index, RecordHeader* header, std::string* payload) {
  return WithDirectory(lib, [&] {
    if (index < 0 || size_t(index) >= lib->directory.size() / lib->entrySize) return static_cast<int>(kLibNotFound);
    return ReadRecordAt(lib, Get32(lib->directory.data() + size_t(index) * lib->entrySize), header, payload);
  });
}

// Passes no payload, so only the record header is read.
int LibRecordHeaderAt(Library* lib, int index, RecordHeader* header) { return LibReadAt(lib, index, header, nullptr); }

}  // namespace vel::res
