// Reading the dictionary: one file's raw entry (dbkGetStruct), its shared
// in-memory description (StrucLoad_x), field lookups and the walk over all
// file records.
#include <algorithm>
#include <cstring>
#include <new>

#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "dict/dictionary_internal.h"
#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel::dict {
namespace {

using engine::Get32;
using engine::Put16;
using engine::Put32;

// Text that StrucFieldName answers for an index outside the fields, so its callers always get a
// printable name instead of a null pointer.
constexpr const char kBadField[] = "Bad field";
constexpr size_t kFileNameMax = 12;  // Name of a file record: 13 bytes with the terminator

// The dictionary handle of a context; reports status 3 (not open) for a context without one.
BtrvFile* Dictionary(DbkContext* c, int operation) {
  if (c->dictionary && c->dictionary->is_open()) return c->dictionary.get();
  // Callers turn the null into their own failure; the status set here is what they hand back, as
  // WalkFiles does with c->status.
  dbkReportStatus(c, engine::kStatusNotOpen, operation, c->dictionary_path);
  return nullptr;
}

// Status of ReadRecord after it reported a record of the wrong length.
constexpr int kDamaged = -1000;

// One read on the dictionary; a record of another length than 87 bytes is
// damage, reported here (kDamaged). Other statuses are the caller's to report.
int ReadRecord(DbkContext* c, BtrvFile* d, int code, DictRecord* out, std::string_view what) {
  int st = d->Read(code);
  if (st != 0) return st;
  // The length check comes before the copy, so `out` is never filled from a short or long record.
  // Callers recognise this case by kDamaged and do not report it a second time.
  if (d->data_length() != kDictRecordSize) {
    std::string name(what);
    dbkReportError(c, kDbkMismatch, {1, 0, name.c_str()});
    return kDamaged;
  }
  std::memcpy(out->data(), d->record(), kDictRecordSize);
  return 0;
}

// Appends the records of one group of one file, in key-2 order, to `list`.
// False after a failure, which is reported.
bool WalkGroup(DbkContext* c, BtrvFile* d, uint32_t file_code, uint8_t group, const std::string& name,
               std::vector<DictRecord>* list, int16_t from = 0) {
  // Key 2 is built from the file code (4 bytes), the group byte and the 16-bit Number. ClearKey
  // runs first so that no bytes of an earlier search remain; with `from` 0 the first get lands on
  // the file's first record of the group.
  d->ClearKey();
  Put32(d->key(), file_code);
  d->key()[4] = group;
  Put16(d->key() + 5, uint16_t(from));
  d->set_key_number(2);
  DictRecord r;
  // The first read positions with get-greater-or-equal and every later one continues with
  // get-next, which is why `code` changes once the first record is kept.
  int code = engine::kOpGetGreaterOrEqual;
  int st;
  for (;;) {
    st = ReadRecord(c, d, code, &r, name);
    if (st != 0) break;
    // Key 2 orders the groups of all files together, so the walk ends at the first record of
    // another group or another file. The file code is read at offset 5, where field and key
    // records keep it.
    if (RecordGroup(r) != group || Get32(r.data() + 5) != file_code) break;
    // A chain that never leaves the group is taken for damage after kMaxWalkRecords records,
    // instead of letting the list grow without end.
    if (list->size() >= kMaxWalkRecords) {
      dbkReportError(c, kDbkMismatch, {2, 0, name.c_str()});
      return false;
    }
    list->push_back(r);
    code = engine::kOpGetNext;
  }
  // ReadRecord already reported the damage, so nothing more is reported here.
  if (st == kDamaged) return false;
  // Running off the end, or finding no record at all, only means the group has no more records, so
  // the walk succeeds. Any other status is reported with the operation that failed.
  if (st == engine::kStatusEndOfFile || st == engine::kStatusKeyNotFound) st = 0;
  dbkReportStatus(c, st, code, c->dictionary_path);
  return st == 0;
}

// Rounds n up to a multiple of a, which must not be zero: AlignUp(13, 8) = 16 and AlignUp(16, 8) =
// 16.
size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

}  // namespace

// Reads the file record by name through key 1, then its field and key records through key 2, into
// a new entry owned by the caller. Every failure is reported on the context and answers null;
// success sets status 0.
std::unique_ptr<DbkEntry> dbkGetStruct(DbkContext* c, std::string_view name) {
  BtrvFile* d = Dictionary(c, engine::kOpGetEqual);
  if (!d) return nullptr;
  std::unique_ptr<DbkEntry> entry;
  // Allocations inside the try (the entry and the growing vectors) become a kDbkNoMemory report
  // instead of an exception for the caller.
  try {
    entry = std::make_unique<DbkEntry>();
    // A name longer than the key's text would be cut and could find another file.
    if (name.size() > kFileNameMax || name.find('\0') != std::string_view::npos) {
      dbkReportStatus(c, engine::kStatusKeyNotFound, engine::kOpGetEqual, c->dictionary_path);
      return nullptr;
    }
    // Key 1 is the group byte followed by the name. The cleared key leaves the bytes after a short
    // name zero, so "AB" matches a stored "AB" padded with zeros.
    d->ClearKey();
    d->key()[0] = kGroupFile;
    std::memcpy(d->key() + 1, name.data(), name.size());
    d->set_key_number(1);
    std::string text(name);
    int st = ReadRecord(c, d, engine::kOpGetEqual, &entry->file, text);
    if (st != 0) {
      if (st != kDamaged) dbkReportStatus(c, st, engine::kOpGetEqual, c->dictionary_path);
      return nullptr;
    }
    // The file code, the first four bytes of the file record, ties the field and key records to
    // this file.
    uint32_t code = Get32(entry->file.data());
    if (!WalkGroup(c, d, code, kGroupField, text, &entry->fields)) return nullptr;
    if (!WalkGroup(c, d, code, kGroupKey, text, &entry->keys)) return nullptr;
    c->status = 0;
    return entry;
  } catch (const std::bad_alloc&) {
    dbkReportError(c, kDbkNoMemory, {0, 0, "dbkGetStruct"});
    return nullptr;
  }
}

// Answers the context's shared, counted description of a file. A cached one gets one more
// reference; a new one is built from dbkGetStruct's records in one block from c->alloc and put at
// the head of c->structs. Each non-null answer needs its own StrucRelease, and errors are reported
// and answer null.
DbkStruct* StrucLoad_x(DbkContext* c, std::string_view name, bool with_comments) {
  for (DbkStruct* s = c->structs; s; s = s->next) {
    // The cache is matched by exact bytes, not by the case-folding DictNamesEqual, so names that
    // differ only in case load separate descriptions.
    if (name == s->name) {
      ++s->refs;
      c->status = 0;
      return s;
    }
  }
  std::unique_ptr<DbkEntry> entry = dbkGetStruct(c, name);
  if (!entry) return nullptr;
  std::string text(name);
  std::vector<FieldRecord> fields;
  std::vector<KeyRecord> keys;
  try {
    fields.reserve(entry->fields.size());
    for (const DictRecord& r : entry->fields) fields.push_back(FieldRecord::Read(r));
    keys.reserve(entry->keys.size());
    for (const DictRecord& r : entry->keys) keys.push_back(KeyRecord::Read(r));
  } catch (const std::bad_alloc&) {
    dbkReportError(c, kDbkNoMemory, {0, 0, "StrucLoad_x"});
    return nullptr;
  }
  FileRecord file = FileRecord::Read(entry->file);

  // Damage: sizes that are negative or add up beyond any record, more key
  // segments than key numbers can count.
  int64_t total = 0;
  size_t names_size = 0, comments_size = 0;
  // The running total is checked after each field: sizes 10 and 20 give 30. One negative size, or
  // a total above kMaxRecordLength, stops the load before any memory is taken.
  for (const FieldRecord& f : fields) {
    total += f.size;
    if (f.size < 0 || total > kMaxRecordLength) {
      dbkReportError(c, kDbkMismatch, {1, 0, text.c_str()});
      return nullptr;
    }
    // Each name and each comment takes its length plus one terminator, so the names "ID" and
    // "NAME" take 3 + 5 = 8 bytes.
    names_size += f.name.size() + 1;
    comments_size += f.comment.size() + 1;
  }
  // Segment and key numbers are stored as int16_t below, so more segments than INT16_MAX could not
  // be numbered.
  if (keys.size() > size_t(INT16_MAX)) {
    dbkReportError(c, kDbkMismatch, {2, INT16_MAX, text.c_str()});
    return nullptr;
  }
  if (!with_comments) comments_size = 0;

  // One block holds, in this order, the DbkStruct, the field array, the segment array, the names
  // and the comments, plus one final byte. Each array is aligned for its element type.
  size_t fields_at = AlignUp(sizeof(DbkStruct), alignof(DbkField));
  size_t segments_at = AlignUp(fields_at + fields.size() * sizeof(DbkField), alignof(DbkSegment));
  size_t names_at = segments_at + keys.size() * sizeof(DbkSegment);
  size_t comments_at = names_at + names_size;
  size_t size = comments_at + comments_size + 1;
  void* mem = c->alloc(size);
  if (!mem) {
    dbkReportError(c, kDbkNoMemory, {0, 0, "StrucLoad_x"});
    return nullptr;
  }
  // The block is zeroed before use, so the strncpy calls below, which copy at most size - 1 bytes,
  // always leave a terminated name and owner.
  std::memset(mem, 0, size);
  uint8_t* base = static_cast<uint8_t*>(mem);
  DbkStruct* s = new (mem) DbkStruct{};
  std::strncpy(s->name, file.name.c_str(), sizeof s->name - 1);
  std::strncpy(s->owner, file.owner.c_str(), sizeof s->owner - 1);
  s->field_count = int(fields.size());
  // These point into the same block, so releasing the block in FreeDescription releases the arrays
  // and texts with it.
  s->fields = reinterpret_cast<DbkField*>(base + fields_at);
  s->segment_count = int(keys.size());
  s->segments = reinterpret_cast<DbkSegment*>(base + segments_at);
  char* names = reinterpret_cast<char*>(base + names_at);
  // No space was reserved for comments in this case; StrucFieldComment then answers an empty text.
  char* comments = with_comments ? reinterpret_cast<char*>(base + comments_at) : nullptr;
  s->names = names;
  s->comments = comments;
  s->file_flags = file.file_flags;
  s->max_var_len = file.max_var_len;
  s->use_blob = file.use_blob;
  s->refs = 1;
  s->context = c;

  int32_t offset = 0;
  size_t name_pos = 0, comment_pos = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldRecord& f = fields[i];
    DbkField& out = s->fields[i];
    out.type = f.type;
    out.length = f.length;
    out.point = f.point;
    out.size = f.size;
    // Offsets are the running sum of the sizes in key-2 order: sizes 4, 10 and 2 give offsets 0, 4
    // and 14 and a record size of 16.
    out.offset = offset;
    offset += f.size;
    // Names and comments are kept as offsets into their buffers, not as pointers; the accessors
    // add them to s->names and s->comments.
    out.name = uint32_t(name_pos);
    std::memcpy(names + name_pos, f.name.c_str(), f.name.size() + 1);
    name_pos += f.name.size() + 1;
    if (comments) {
      out.comment = uint32_t(comment_pos);
      std::memcpy(comments + comment_pos, f.comment.c_str(), f.comment.size() + 1);
      comment_pos += f.comment.size() + 1;
    }
  }
  s->record_size = offset;

  int key = 0, segment = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const KeyRecord& k = keys[i];
    DbkSegment& out = s->segments[i];
    out.key = int16_t(key);
    out.segment = int16_t(segment);
    out.field = -1;
    // Field code 0 leaves the segment without a field, and so does a code that no loaded field
    // has; otherwise the first matching field is used.
    if (k.field_code != 0) {
      for (size_t j = 0; j < fields.size(); ++j) {
        if (fields[j].code == k.field_code) {
          out.field = int32_t(j);
          break;
        }
      }
    }
    out.flags = k.flags;
    out.length = k.length;
    out.offset = k.offset;
    out.type = k.type;
    out.null_value = k.null_value;
    out.acs = k.acs;
    // A segment with kSegContinued is followed by another segment of the same key, and a segment
    // without it ends its key. Flags continued, continued, none, none give key 0 with segments 0
    // to 2, then key 1 with segment 0, and key_count 2.
    if (k.flags & kSegContinued) {
      ++segment;
    } else {
      ++key;
      segment = 0;
    }
  }
  s->key_count = key;

  // The new description goes to the head of the list that the cache search above walks.
  s->next = c->structs;
  c->structs = s;
  c->status = 0;
  return s;
}

void FreeDescription(DbkStruct* s) {
  DbkContext* c = s->context;
  // Walking with a pointer to the link field unlinks the head and an inner node the same way; a
  // description that is not in the list is left as is.
  for (DbkStruct** p = &c->structs; *p; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      break;
    }
  }
  // StrucDetachFile removes the link from the head of s->files, so each pass meets a new head.
  // close is called only after the link is out of the list.
  while (DbkFileLink* link = s->files) {
    StrucDetachFile(link);
    if (link->close) link->close(link);
  }
  // The memory came from c->alloc in StrucLoad_x, so it goes back through c->release after the
  // destructor runs.
  s->~DbkStruct();
  c->release(s);
}

void StrucRelease(DbkStruct* s) {
  if (!s) return;
  // Only the last reference frees the description; a null description is ignored.
  if (--s->refs > 0) return;
  FreeDescription(s);
}

void StrucAttachFile(DbkStruct* s, DbkFileLink* link) {
  // A link sits in at most one description's list. A link that is still attached, even to `s`, is
  // taken out first and then pushed at the head.
  if (link->owner) StrucDetachFile(link);
  link->owner = s;
  link->prev = nullptr;
  link->next = s->files;
  if (s->files) s->files->prev = link;
  s->files = link;
}

void StrucDetachFile(DbkFileLink* link) {
  DbkStruct* s = link->owner;
  // A detached link has no owner, so detaching it twice does nothing; the cleared pointers keep it
  // that way.
  if (!s) return;
  if (link->prev) link->prev->next = link->next;
  else s->files = link->next;
  if (link->next) link->next->prev = link->prev;
  link->owner = nullptr;
  link->prev = link->next = nullptr;
}

int StrucFieldIndex(const DbkStruct* s, std::string_view name) {
  // Compares with case folded through DictNamesEqual and answers the first match, or -1 when none
  // matches.
  for (int i = 0; i < s->field_count; ++i)
    if (DictNamesEqual(s->names + s->fields[i].name, name)) return i;
  return -1;
}

const char* StrucFieldName(const DbkStruct* s, int index) {
  if (index < 0 || index >= s->field_count) return kBadField;
  return s->names + s->fields[index].name;
}

const char* StrucFieldComment(const DbkStruct* s, int index) {
  if (index < 0 || index >= s->field_count) return nullptr;
  if (!s->comments) return "";
  return s->comments + s->fields[index].comment;
}

int32_t StrucRecordSize(const DbkStruct* s) { return s->record_size; }

namespace {

// Walks the file records in name order; `visit` answers true to stop.
template <class Visit>
int WalkFiles(DbkContext* c, Visit visit) {
  // With no open dictionary, this answers the status that Dictionary reported.
  BtrvFile* d = Dictionary(c, engine::kOpGetGreaterOrEqual);
  if (!d) return c->status;
  // Key 1 holding only the file group byte, with the rest zero, sorts before every file name, so
  // get-greater-or-equal lands on the first file record in name order.
  d->ClearKey();
  d->key()[0] = kGroupFile;
  d->set_key_number(1);
  DictRecord r;
  int code = engine::kOpGetGreaterOrEqual;
  int st;
  for (;;) {
    st = ReadRecord(c, d, code, &r, c->dictionary_path);
    if (st != 0 || RecordGroup(r) != kGroupFile) break;
    // A visitor that stops the walk makes it a success, whatever the read position.
    if (visit(r)) {
      st = 0;
      break;
    }
    code = engine::kOpGetNext;
  }
  // The damage was already reported, and its status is passed on. kStatusInternalOverflow is used
  // when the report left status 0, so the caller never sees success.
  if (st == kDamaged) return c->status != 0 ? c->status : kStatusInternalOverflow;
  if (st == engine::kStatusEndOfFile || st == engine::kStatusKeyNotFound) st = 0;
  return dbkReportStatus(c, st, code, c->dictionary_path);
}

}  // namespace

bool ReadFileGroup(DbkContext* c, uint32_t file_code, uint8_t group, const std::string& name,
                   std::vector<DictRecord>* records, int16_t from) {
  BtrvFile* d = Dictionary(c, engine::kOpGetGreaterOrEqual);
  // Nothing is read when the dictionary is not open; Dictionary has already reported status 3.
  return d && WalkGroup(c, d, file_code, group, name, records, from);
}

int ReadFileRecords(DbkContext* c, std::vector<DictRecord>* records) {
  // Appends to `records` without clearing it first.
  return WalkFiles(c, [&](const DictRecord& r) {
    records->push_back(r);
    return false;
  });
}

int dbkEnumFiles(DbkContext* c, DbkEnumCallback callback, void* argument) {
  try {
    // The records are read first, so that a callback may use the context.
    std::vector<DictRecord> files;
    if (int st = ReadFileRecords(c, &files)) return st;
    for (const DictRecord& r : files) {
      FileRecord f = FileRecord::Read(r);
      DbkFileInfo info{f.name, f.code, f.file_flags, f.max_var_len, f.comment};
      // A nonzero answer from the callback stops the listing, and the result is still 0.
      if (callback(info, argument) != 0) break;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return dbkReportError(c, kDbkNoMemory, {0, 0, "dbkEnumFiles"});
  }
}

int dbkCountFiles(DbkContext* c) {
  int count = 0;
  int st = WalkFiles(c, [&](const DictRecord&) {
    ++count;
    return false;
  });
  // Answers -1 on any failure, with its status left in the context; an empty dictionary gives 0.
  return st == 0 ? count : -1;
}

}  // namespace vel::dict
