// The dictionary context: logins and logout, setters, the built-in error
// handler and the one reporting path every failure of the library takes.
#include <cstdio>
#include <cstring>
#include <new>

#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "dict/dictionary_internal.h"
#include "engine/btrieve.h"

namespace vel::dict {
namespace {

// Default allocator when the caller passes none. The nothrow form returns null on failure, and
// NewContext checks for that null rather than catching an exception.
void* HeapAlloc(size_t size) { return ::operator new(size, std::nothrow); }
void HeapRelease(void* block) { ::operator delete(block); }

// Clears the whole buffer, then copies at most sizeof text - 1 bytes, so the text always ends in a
// zero byte and longer text is cut short.
void SetText(DbkErrorBlock* block, std::string_view text) {
  std::memset(block->text, 0, sizeof block->text);
  std::memcpy(block->text, text.data(), std::min(text.size(), sizeof block->text - 1));
}

// The status a kind stands for before the handler answers.
int KindStatus(DbkContext* c, int kind, const DbkErrorDetail& d) {
  // Maps a kind to the status the context holds before the handler answers. A sleep maps to 0, so
  // it never counts as a failure. A busy report keeps a nonzero status already in the context and
  // otherwise falls back to file-locked. Unknown kinds fall to bad parameter.
  switch (kind) {
    case kDbkBtrieve: return d.value;
    case kDbkBusy: return c->status != 0 ? c->status : engine::kStatusFileLocked;
    case kDbkSleep: return 0;
    case kDbkNoMemory: return kStatusNoMemory;
    case kDbkMismatch: return kStatusInternalOverflow;
    case kDbkFileName: return engine::kStatusFileNotFound;
    case kDbkConversion:
    case kDbkFieldName: return kStatusBadParameter;
    default: return kStatusBadParameter;
  }
}

// A null alloc or release takes the heap pair. The object is built in place in the block that
// alloc returns. If construction throws, the block goes back through the same release before null
// is returned.
DbkContext* NewContext(DbkAlloc alloc, DbkRelease release) {
  if (!alloc) alloc = HeapAlloc;
  if (!release) release = HeapRelease;
  void* mem = alloc(sizeof(DbkContext));
  if (!mem) return nullptr;
  DbkContext* c;
  try {
    c = new (mem) DbkContext;
  } catch (const std::bad_alloc&) {
    release(mem);
    return nullptr;
  }
  c->alloc = alloc;
  c->release = release;
  // The new context starts with three silent statuses: key-not-found, duplicate key and
  // end-of-file. dbkReportStatus records these in the error block but never passes them to the
  // handler.
  c->handler = dbkDefaultHandler;
  c->acs_builder = BuildCaseAcs;
  c->silent.set(engine::kStatusKeyNotFound);
  c->silent.set(engine::kStatusDuplicateKey);
  c->silent.set(engine::kStatusEndOfFile);
  return c;
}

void FreeContext(DbkContext* c) {
  // The release pointer is read before the destructor runs, because the member cannot be read once
  // the object's lifetime has ended.
  DbkRelease release = c->release;
  c->~DbkContext();
  release(c);
}

}  // namespace

DbkContext* dbkLoginEx2(const char* path, DbkErrorHandler handler, DbkAlloc alloc, DbkRelease release,
                        const char* owner, bool report, bool read_only, DbkErrorBlock* error_out,
                        const char* data_dirs) {
  // If the context cannot be allocated, there is nothing to report through. The no-memory block is
  // then written straight into error_out, if one was given.
  DbkContext* c = NewContext(alloc, release);
  if (!c) {
    if (error_out) {
      *error_out = DbkErrorBlock{};
      error_out->status = kBlockNoMemory;
      SetText(error_out, "dbkLoginEx2");
    }
    return nullptr;
  }
  if (handler) c->handler = handler;
  c->report = report;
  if (owner) std::strncpy(c->owner, owner, sizeof c->owner - 1);
  try {
    if (data_dirs) c->data_dirs = data_dirs;
    // A null or empty path logs in without a dictionary file, and c->dictionary stays empty;
    // dbkLogout checks for that case.
    if (path && *path) {
      c->dictionary_path = path;
      int mode = read_only ? engine::kOpenReadOnly : engine::kOpenNormal;
      int st = BtrvFile::Open(&c->dictionary, path, mode, kDictRecordSize, kDictKeySize, 0, c->owner);
      // A no-memory open goes through dbkReportError, so the block gets the no-memory kind; any
      // other status is reported as a failed open of path. The error block is copied out before
      // FreeContext, because it lives inside the context.
      if (st != 0) {
        if (st == kStatusNoMemory) {
          dbkReportError(c, kDbkNoMemory, {0, 0, "dbkLoginEx2"});
        } else {
          dbkReportStatus(c, st, engine::kOpOpen, path);
        }
        if (error_out) *error_out = c->error;
        FreeContext(c);
        return nullptr;
      }
    }
  } catch (const std::bad_alloc&) {
    if (error_out) {
      *error_out = DbkErrorBlock{};
      error_out->status = kBlockNoMemory;
      SetText(error_out, "dbkLoginEx2");
    }
    FreeContext(c);
    return nullptr;
  }
  return c;
}

DbkContext* dbkLogin(const char* path, DbkErrorBlock* error_out) {
  // Opens read-only with the default handler and the heap allocator. Reporting is off, so failed
  // engine statuses never reach the handler.
  return dbkLoginEx2(path, nullptr, nullptr, nullptr, nullptr, false, true, error_out, nullptr);
}

DbkContext* dbkLoginEx(const char* path, DbkErrorHandler handler, DbkAlloc alloc, DbkRelease release,
                       const char* owner, bool report, bool read_only) {
  return dbkLoginEx2(path, handler, alloc, release, owner, report, read_only, nullptr, nullptr);
}

DbkContext* dbkLoginRO(const char* path, DbkErrorHandler handler, const char* owner, bool report) {
  return dbkLoginEx2(path, handler, nullptr, nullptr, owner, report, true, nullptr, nullptr);
}

DbkContext* dbkLoginDirs(const char* path, DbkErrorHandler handler, const char* owner, bool report,
                         const char* data_dirs, bool use_blob) {
  DbkContext* c = dbkLoginEx2(path, handler, nullptr, nullptr, owner, report, true, nullptr, data_dirs);
  // use_blob is applied only after a successful login; a failed login ignores it.
  if (c) c->use_blob = use_blob;
  return c;
}

void dbkLogout(DbkContext* c) {
  // Null is a no-op. The loop ends only if each FreeDescription call removes the head from
  // c->structs.
  if (!c) return;
  while (c->structs) FreeDescription(c->structs);
  if (c->dictionary && c->dictionary->is_open()) {
    // The last-call state is saved before Close and restored after it, so closing the dictionary
    // leaves that state as it was before logout.
    LastCall saved = SaveLastCall();
    c->dictionary->Close();
    RestoreLastCall(saved);
  }
  c->dictionary.reset();
  FreeContext(c);
}

bool dbkSetUseBlob(DbkContext* c, bool use_blob) {
  // Each setter returns the previous value, so a caller can put it back later.
  bool previous = c->use_blob;
  c->use_blob = use_blob;
  return previous;
}

int dbkSetLockBias(DbkContext* c, int bias) {
  int previous = c->lock_bias;
  c->lock_bias = bias;
  return previous;
}

DbkAcsBuilder dbkSetAcsBuilder(DbkContext* c, DbkAcsBuilder builder, void* argument) {
  DbkAcsBuilder previous = c->acs_builder;
  // Passing a null builder restores BuildCaseAcs. The argument is replaced in every case.
  c->acs_builder = builder ? builder : BuildCaseAcs;
  c->acs_argument = argument;
  return previous;
}

void dbkSetStatusMark(DbkContext* c, int status, bool silent) {
  // Statuses outside 0 to kSilentStatuses - 1 are ignored. Passing silent as false lets a status
  // reach the handler again.
  if (status < 0 || status >= kSilentStatuses) return;
  c->silent.set(size_t(status), silent);
}

void dbkSetDataDirs(DbkContext* c, std::string_view data_dirs) { c->data_dirs.assign(data_dirs); }

bool dbkStatusSilent(const DbkContext* c, int status) {
  // A status outside the range is never silent.
  return status >= 0 && status < kSilentStatuses && c->silent.test(size_t(status));
}

int dbkDefaultHandler(DbkContext* c, int kind, const DbkErrorDetail& d) {
  // Waits d.value, or 500 when d.value is zero or negative. It returns 0 so the caller goes on.
  // Every other kind keeps its KindStatus mapping unchanged.
  if (kind == kDbkSleep) {
    BtrvSleep(d.value > 0 ? d.value : 500);
    return 0;
  }
  return KindStatus(c, kind, d);
}

int dbkReportStatus(DbkContext* c, int status, int operation, std::string_view file) {
  std::string name(file);  // `file` may be the context's own last file
  // The operation, file and status are recorded even on success; a later busy report rebuilds its
  // block from them. A zero status returns before the error block is touched, so the last failure
  // survives successful calls.
  c->last_operation = operation;
  c->last_file = name;
  c->status = status;
  if (status == 0) return 0;
  c->error = DbkErrorBlock{};
  c->error.btrieve = 1;
  c->error.status = status;
  c->error.operation = operation;
  SetText(&c->error, name);
  // The error block is filled even when reporting is off or the status is silent; only the handler
  // call is skipped. For example, with reporting on, key-not-found fills the block and returns its
  // status with no handler call. The handler's answer becomes the context status, so a handler can
  // turn a failure into 0.
  if (!c->report || dbkStatusSilent(c, status)) return status;
  c->status = c->handler(c, kDbkBtrieve, {status, 0, name.c_str()});
  return c->status;
}

int dbkReportError(DbkContext* c, int kind, const DbkErrorDetail& d) {
  const char* name = d.name ? d.name : "";
  // snprintf cuts any message longer than 159 characters.
  char text[160];
  switch (kind) {
    case kDbkMismatch:
      // A detail value of 1 selects the buffer-length message; any other value names d.key.
      if (d.value == 1) std::snprintf(text, sizeof text, "Bad buffer length in %s", name);
      else std::snprintf(text, sizeof text, "Bad key %d in %s", d.key, name);
      break;
    case kDbkConversion:
      // A nonnegative value is shown as a field ID; a negative value falls back to the name.
      if (d.value >= 0) std::snprintf(text, sizeof text, "Field ID: %d", d.value);
      else std::snprintf(text, sizeof text, "%s", name);
      break;
    default: std::snprintf(text, sizeof text, "%s", name); break;
  }
  // A block_kind left at 0 means the error block is not rewritten. This applies to the Btrieve and
  // sleep kinds and to unknown kinds; a busy report rebuilds the block separately below.
  int block_kind = 0;
  switch (kind) {
    case kDbkNoMemory: block_kind = kBlockNoMemory; break;
    case kDbkMismatch: block_kind = kBlockMismatch; break;
    case kDbkFileName: block_kind = kBlockOther; break;
    case kDbkConversion: block_kind = kBlockConversion; break;
    case kDbkFieldName: block_kind = kBlockFieldName; break;
    default: break;
  }
  // The mapped status is stored before the handler runs, so the handler can read it from
  // c->status. A sleep leaves the status alone.
  if (kind != kDbkSleep) c->status = KindStatus(c, kind, d);
  // A busy report rebuilds an engine-style block from the last recorded operation and file. It
  // uses d.value as the status when that is nonzero, and otherwise the status just mapped.
  if (kind == kDbkBusy) {
    c->error = DbkErrorBlock{};
    c->error.btrieve = 1;
    c->error.status = d.value != 0 ? d.value : c->status;
    c->error.operation = c->last_operation;
    SetText(&c->error, c->last_file);
  } else if (block_kind != 0) {
    c->error = DbkErrorBlock{};
    c->error.status = block_kind;
    SetText(&c->error, text);
  }
  // The handler runs for every kind, whatever the report flag and the silent marks say.
  c->status = c->handler(c, kind, d);
  return c->status;
}

}  // namespace vel::dict
