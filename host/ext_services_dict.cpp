// Services table: the dictionary library (29-78, 110, 189-195) for
// extension libraries written in C: contexts, descriptions, open record
// files with their fields, bindings and variable-part streams, and
// transactions.
//
// The handles a library gets are the dictionary library's own objects;
// every one it hands back is looked up among the live ones first, so that a
// handle used after its release (or after its context's logout) is refused
// instead of reaching freed memory. Files opened through the services belong
// to their context's logout as well as to bfile_close, and a library can
// only drop the description references it took itself.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dict/bfile.h"
#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "dict/field_convert.h"
#include "dict/transaction.h"
#include "host/ext_services_internal.h"
#include "lang/interp.h"

namespace vel::ext {
namespace {

using dict::Bfile;
using dict::DbkContext;
using dict::DbkStruct;

// Error blocks are copied with memcpy in CopyError, so the public and dictionary layouts must
// match in size and in the offset of text.
static_assert(sizeof(VelDbkError) == sizeof(dict::DbkErrorBlock));
static_assert(offsetof(VelDbkError, text) == offsetof(dict::DbkErrorBlock, text));
// Entries returned by SvcGetStruct are built from dictionary records of this size.
static_assert(VEL_DBK_RECORD_SIZE == dict::kDictRecordSize);
static_assert(VEL_DBK_ACS_SIZE == dict::kAcsBlockSize);
// Field types and statuses pass between the library and the dictionary library unchanged, so their
// numbers must agree.
static_assert(int(VEL_FIELD_NUMSTR) == int(dict::kFieldNumstr) && int(VEL_FIELD_LDOUBLE) == int(dict::kFieldLdouble));
static_assert(VEL_DBK_BAD_PARAMETER == dict::kStatusBadParameter);
static_assert(int(VEL_STREAM_CLOSED) == int(dict::kStreamClosed));

// The status returned for null or stale handles.
constexpr int kBad = dict::kStatusBadParameter;

// What the services keep of a context a library logged in.
struct ContextState {
  // Chosen by ForwardError; a null here means dbkDefaultHandler.
  VelDbkErrorHandler handler = nullptr;     // the library's handler; null: the built-in one
  // Deleted at logout when the library has not closed them first.
  std::vector<Bfile*> files;                // opened through the services
  // Counts per description, raised by SvcStrucLoad; SvcStrucRelease refuses any description that
  // has no count here.
  std::unordered_map<DbkStruct*, int> held; // description references the library took
};

// The live handles, process-wide like the libraries that hold them.
std::unordered_map<DbkContext*, ContextState>& Contexts() {
  // Allocated once and never deleted, so the maps stay usable during static destruction.
  static auto* contexts = new std::unordered_map<DbkContext*, ContextState>;
  return *contexts;
}
// Maps each open file to its context, so SvcClose can find the list to remove it from.
std::unordered_map<Bfile*, DbkContext*>& Files() {
  static auto* files = new std::unordered_map<Bfile*, DbkContext*>;
  return *files;
}
// Blocks made by SvcGetStruct; SvcFreeEntry frees only these.
std::unordered_set<VelDbkEntry*>& Entries() {
  static auto* entries = new std::unordered_set<VelDbkEntry*>;
  return *entries;
}

// The handler of a login under way (its context is not registered yet).
thread_local VelDbkErrorHandler login_handler = nullptr;

// Only the handle's value is compared, so a freed or foreign pointer is never dereferenced here
// and comes back null.
DbkContext* Ctx(VelDbkContext* handle) {
  auto* c = reinterpret_cast<DbkContext*>(handle);
  return c && Contexts().count(c) ? c : nullptr;
}

Bfile* File(VelBfile* handle) {
  auto* f = reinterpret_cast<Bfile*>(handle);
  return f && Files().count(f) ? f : nullptr;
}

// A description loaded in one of the live contexts.
DbkStruct* Desc(const VelDbkStruct* handle) {
  // Walks the description list of every live context, so the cost grows with all descriptions
  // loaded, and one whose context has logged out is never found.
  if (!handle) return nullptr;
  for (auto& entry : Contexts())
    for (DbkStruct* d = entry.first->structs; d; d = d->next)
      if (reinterpret_cast<const VelDbkStruct*>(d) == handle) return d;
  return nullptr;
}

VelDbkContext* Handle(DbkContext* c) { return reinterpret_cast<VelDbkContext*>(c); }
VelDbkStruct* Handle(DbkStruct* d) { return reinterpret_cast<VelDbkStruct*>(d); }
VelBfile* Handle(Bfile* f) { return reinterpret_cast<VelBfile*>(f); }

void CopyError(const dict::DbkErrorBlock& block, VelDbkError* out) {
  if (out) std::memcpy(out, &block, sizeof *out);
}

// The operation's name goes into the text, cut to leave its last byte.
void NoMemory(VelDbkError* out, const char* operation) {
  dict::DbkErrorBlock block;
  block.status = dict::kBlockNoMemory;
  std::strncpy(block.text, operation, sizeof block.text - 1);
  CopyError(block, out);
}

// The handler every context of the services runs: the library's, else the built-in one.
int ForwardError(DbkContext* c, int kind, const dict::DbkErrorDetail& d) {
  // During a login the context is not registered yet, so login_handler is used. Once it is
  // registered, the stored handler wins, and if that is null the built-in one runs.
  VelDbkErrorHandler handler = login_handler;
  if (auto it = Contexts().find(c); it != Contexts().end()) handler = it->second.handler;
  if (!handler) return dict::dbkDefaultHandler(c, kind, d);
  // A null name becomes "", so library handlers never receive null.
  VelDbkErrorDetail detail{d.value, d.key, d.name ? d.name : ""};
  return handler(Handle(c), kind, &detail);
}

// ---- contexts -----------------------------------------------------------------------------

VelDbkContext* Login(const char* path, VelDbkErrorHandler handler, VelDbkAlloc alloc, VelDbkRelease release,
                     const char* owner, int report, int read_only, VelDbkError* error, const char* data_dirs) {
  dict::DbkErrorBlock block;
  // Set before dbkLoginEx2 because errors raised during the login reach ForwardError before the
  // context is registered; it is cleared afterwards.
  login_handler = handler;
  DbkContext* c = dict::dbkLoginEx2(path, ForwardError, alloc, release, owner, report != 0, read_only != 0, &block,
                                    data_dirs);
  login_handler = nullptr;
  if (!c) {
    CopyError(block, error);
    return nullptr;
  }
  // If registering throws, the context is logged out again and the caller gets a no-memory error
  // block instead of an unregistered handle.
  try {
    Contexts()[c].handler = handler;
  } catch (const std::bad_alloc&) {
    dict::dbkLogout(c);
    NoMemory(error, "dbkLoginEx2");
    return nullptr;
  }
  return Handle(c);
}

// The login for modules: always read-only, with no allocator or release function. A null path or
// null data_dirs falls back to the interpreter's dictionary or data dirs, or to "" when there is
// no interpreter.
VelDbkContext* SvcLoginModule(const char* path, VelDbkErrorHandler handler, const char* owner, int report,
                              const char* data_dirs, int use_blob, VelDbkError* error) {
  Interp* st = ServiceInterp();
  std::string dictionary = path ? path : st ? InterpDictionary(st) : "";
  std::string dirs = data_dirs ? data_dirs : st ? InterpDataDirs(st) : "";
  VelDbkContext* handle =
      Login(dictionary.c_str(), handler, nullptr, nullptr, owner, report, 1, error, dirs.c_str());
  // The blob flag can only be set on a context that already exists, so it follows the login.
  if (handle) dict::dbkSetUseBlob(Ctx(handle), use_blob != 0);
  return handle;
}

VelDbkContext* SvcLogin(const char* path, VelDbkErrorHandler handler, VelDbkAlloc alloc, VelDbkRelease release,
                        const char* owner, int report, int read_only, VelDbkError* error, const char* data_dirs) {
  return Login(path, handler, alloc, release, owner, report, read_only, error, data_dirs);
}

// Stale handles are ignored.
void SvcLogout(VelDbkContext* handle) {
  DbkContext* c = Ctx(handle);
  if (!c) return;
  // The files first, while their descriptions are there to let go.
  std::vector<Bfile*> files = std::move(Contexts()[c].files);
  for (Bfile* f : files) {
    // Each file leaves Files() before it is deleted, so its handle turns stale.
    Files().erase(f);
    delete f;
  }
  dict::dbkLogout(c);
  // The entry is erased after dbkLogout, so errors raised during the logout still reach the
  // library's handler.
  Contexts().erase(c);
}

int SvcSetUseBlob(VelDbkContext* handle, int use_blob) {
  DbkContext* c = Ctx(handle);
  // -1 for a stale handle; otherwise dbkSetUseBlob's result.
  return c ? dict::dbkSetUseBlob(c, use_blob != 0) : -1;
}

int SvcSetLockBias(VelDbkContext* handle, int bias) {
  DbkContext* c = Ctx(handle);
  return c ? dict::dbkSetLockBias(c, bias) : -1;
}

int SvcSetStatusMark(VelDbkContext* handle, int status, int silent) {
  DbkContext* c = Ctx(handle);
  // Returns -1 for a stale handle or a status outside 0 to kSilentStatuses - 1; otherwise the
  // previous mark as 0 or 1.
  if (!c || status < 0 || status >= dict::kSilentStatuses) return -1;
  int previous = dict::dbkStatusSilent(c, status) ? 1 : 0;
  dict::dbkSetStatusMark(c, status, silent != 0);
  return previous;
}

VelDbkAcsBuilder SvcSetAcsBuilder(VelDbkContext* handle, VelDbkAcsBuilder builder, void* argument) {
  DbkContext* c = Ctx(handle);
  return c ? dict::dbkSetAcsBuilder(c, builder, argument) : nullptr;
}

// kBad for a stale handle; otherwise copies the context's error block and returns its status.
int SvcStatus(VelDbkContext* handle, VelDbkError* error) {
  DbkContext* c = Ctx(handle);
  if (!c) return kBad;
  CopyError(c->error, error);
  return c->status;
}

// ---- the dictionary -----------------------------------------------------------------------

VelDbkEntry* SvcGetStruct(VelDbkContext* handle, const char* name) {
  // The entry is one allocation: the header, then the field records, then the key records, each
  // VEL_DBK_RECORD_SIZE bytes. Example: 3 fields and 2 keys take the header plus 5 records, with
  // keys starting 3 records after fields.
  DbkContext* c = Ctx(handle);
  if (!c || !name) return nullptr;
  std::unique_ptr<dict::DbkEntry> e = dict::dbkGetStruct(c, name);
  if (!e) return nullptr;
  size_t records = e->fields.size() + e->keys.size();
  void* block = ::operator new(sizeof(VelDbkEntry) + records * VEL_DBK_RECORD_SIZE, std::nothrow);
  if (!block) {
    // The failure goes through the context's error path, so the library's handler sees it.
    dict::dbkReportError(c, dict::kDbkNoMemory, {0, 0, "dbkGetStruct"});
    return nullptr;
  }
  auto* entry = static_cast<VelDbkEntry*>(block);
  auto* records_at = static_cast<uint8_t*>(block) + sizeof(VelDbkEntry);
  entry->field_count = int32_t(e->fields.size());
  entry->key_count = int32_t(e->keys.size());
  entry->fields = records_at;
  entry->keys = records_at + e->fields.size() * VEL_DBK_RECORD_SIZE;
  std::memcpy(entry->file, e->file.data(), VEL_DBK_RECORD_SIZE);
  for (const dict::DictRecord& r : e->fields) records_at = std::copy(r.begin(), r.end(), records_at);
  for (const dict::DictRecord& r : e->keys) records_at = std::copy(r.begin(), r.end(), records_at);
  // If registering fails, the block is freed; an unregistered entry could never be passed to
  // SvcFreeEntry.
  try {
    Entries().insert(entry);
  } catch (const std::bad_alloc&) {
    ::operator delete(block);
    dict::dbkReportError(c, dict::kDbkNoMemory, {0, 0, "dbkGetStruct"});
    return nullptr;
  }
  return entry;
}

// Frees only registered entries, so a second free or a foreign pointer does nothing.
void SvcFreeEntry(VelDbkEntry* entry) {
  if (!entry || !Entries().erase(entry)) return;
  ::operator delete(entry);
}

// Each successful load adds one to this context's count for the description it returns.
VelDbkStruct* SvcStrucLoad(VelDbkContext* handle, const char* name, int with_comments) {
  DbkContext* c = Ctx(handle);
  if (!c || !name) return nullptr;
  DbkStruct* d = dict::StrucLoad_x(c, name, with_comments != 0);
  if (!d) return nullptr;
  try {
    ++Contexts()[c].held[d];
  } catch (const std::bad_alloc&) {
    dict::StrucRelease(d);
    dict::dbkReportError(c, dict::kDbkNoMemory, {0, 0, "StrucLoad_x"});
    return nullptr;
  }
  return Handle(d);
}

// Returns 0 for a description not loaded through the services or already released as often as
// loaded. Otherwise it lowers the count, dropping the entry at zero, releases the description and
// returns 1.
int SvcStrucRelease(VelDbkStruct* handle) {
  DbkStruct* d = Desc(handle);
  if (!d) return 0;
  auto& held = Contexts()[d->context].held;
  auto it = held.find(d);
  if (it == held.end()) return 0;
  if (--it->second == 0) held.erase(it);
  dict::StrucRelease(d);
  return 1;
}

// Returns the field count, or -1 for an unknown description. info is optional; name and owner are
// copied at full size and their last byte set to 0, so both always end within their arrays.
int SvcStrucInfo(const VelDbkStruct* handle, VelDbkStructInfo* info) {
  DbkStruct* d = Desc(handle);
  if (!d) return -1;
  if (info) {
    *info = VelDbkStructInfo{};
    std::memcpy(info->name, d->name, sizeof info->name);
    std::memcpy(info->owner, d->owner, sizeof info->owner);
    info->name[sizeof info->name - 1] = 0;
    info->owner[sizeof info->owner - 1] = 0;
    info->file_flags = d->file_flags;
    info->max_var_len = d->max_var_len;
    info->use_blob = d->use_blob;
    info->has_comments = d->comments ? 1 : 0;
    info->field_count = d->field_count;
    info->segment_count = d->segment_count;
    info->key_count = d->key_count;
    info->record_size = d->record_size;
  }
  return d->field_count;
}

int SvcFieldIndex(const VelDbkStruct* handle, const char* name) {
  DbkStruct* d = Desc(handle);
  return d && name ? dict::StrucFieldIndex(d, name) : -1;
}

const char* SvcFieldName(const VelDbkStruct* handle, int index) {
  DbkStruct* d = Desc(handle);
  return d ? dict::StrucFieldName(d, index) : nullptr;
}

const char* SvcFieldComment(const VelDbkStruct* handle, int index) {
  DbkStruct* d = Desc(handle);
  return d ? dict::StrucFieldComment(d, index) : nullptr;
}

int32_t SvcRecordSize(const VelDbkStruct* handle) {
  DbkStruct* d = Desc(handle);
  return d ? dict::StrucRecordSize(d) : -1;
}

// The index is checked here against field_count. Returns the field's type, or -1.
int SvcStrucField(const VelDbkStruct* handle, int index, VelDbkField* field) {
  DbkStruct* d = Desc(handle);
  if (!d || index < 0 || index >= d->field_count) return -1;
  const dict::DbkField& f = d->fields[index];
  if (field) *field = VelDbkField{f.type, f.size, f.offset, f.length, f.point};
  return f.type;
}

// Carries the library's C callback and its argument through dbkEnumFiles, which passes on a single
// pointer.
struct EnumCall {
  VelDbkEnumFn callback;
  void* argument;
};

// Builds the public info on the stack for this one call; the callback's result is passed back to
// dbkEnumFiles.
int EnumThunk(const dict::DbkFileInfo& file, void* argument) {
  auto* call = static_cast<EnumCall*>(argument);
  VelDbkFileInfo info{file.name.c_str(), file.comment.c_str(), file.code, file.file_flags, file.max_var_len};
  return call->callback(&info, call->argument);
}

int SvcEnumFiles(VelDbkContext* handle, VelDbkEnumFn callback, void* argument) {
  DbkContext* c = Ctx(handle);
  if (!c || !callback) return kBad;
  EnumCall call{callback, argument};
  return dict::dbkEnumFiles(c, EnumThunk, &call);
}

int SvcCountFiles(VelDbkContext* handle) {
  DbkContext* c = Ctx(handle);
  return c ? dict::dbkCountFiles(c) : -1;
}

int SvcCreateFile(VelDbkContext* handle, const char* name, const char* path) {
  DbkContext* c = Ctx(handle);
  return c && name ? dict::dbkCreateFile(c, name, path) : kBad;
}

// On a lookup failure out becomes an empty string and the lookup's status is returned; kBad when
// CopyOut refuses the path.
int SvcFindFile(VelDbkContext* handle, const char* name, char* out, size_t size) {
  DbkContext* c = Ctx(handle);
  if (!c || !name || !out || size == 0) return kBad;
  std::string path;
  int st = dict::dbkFindFile(c, name, &path);
  if (st != 0) {
    out[0] = 0;
    return st;
  }
  return CopyOut(out, size, path) ? 0 : kBad;
}

// ---- open files ---------------------------------------------------------------------------

// Registers a file the services opened; null when it did not open.
VelBfile* Adopt(DbkContext* c, std::unique_ptr<Bfile> file) {
  // Capacity is reserved before the Files() insert, so the push_back cannot throw once the file is
  // in Files(). On failure the unique_ptr still owns the file and deletes it. Ownership passes to
  // the services only after both registrations.
  if (!file) return nullptr;
  Bfile* f = file.get();
  try {
    std::vector<Bfile*>& files = Contexts()[c].files;
    files.reserve(files.size() + 1);
    Files()[f] = c;
    files.push_back(f);  // room reserved: does not throw
  } catch (const std::bad_alloc&) {
    dict::dbkReportError(c, dict::kDbkNoMemory, {0, 0, "BtOpenFileEx"});
    return nullptr;
  }
  file.release();
  return Handle(f);
}

VelBfile* SvcOpen(VelDbkContext* handle, const char* name, const char* path, int open_mode, int key_number) {
  DbkContext* c = Ctx(handle);
  if (!c || !name) return nullptr;
  return Adopt(c, Bfile::Open(c, name, open_mode, key_number, path));
}

VelBfile* SvcOpenPath(VelDbkContext* handle, const char* path, const char* owner, int open_mode, int use_stream) {
  DbkContext* c = Ctx(handle);
  if (!c || !path) return nullptr;
  return Adopt(c, Bfile::BtOpenFileEx(c, path, owner, open_mode, use_stream != 0));
}

// The file is unregistered before Close, so its handle is stale even if Close fails. Returns
// Close's status.
int SvcClose(VelBfile* handle) {
  Bfile* f = File(handle);
  if (!f) return kBad;
  DbkContext* c = Files()[f];
  std::vector<Bfile*>& files = Contexts()[c].files;
  std::erase(files, f);
  Files().erase(f);
  int st = f->Close();
  delete f;
  return st;
}

// A record operation on a live file, -3 for a stale handle.
template <class Fn>
int OnFile(VelBfile* handle, Fn&& fn) {
  Bfile* f = File(handle);
  return f ? fn(f) : kBad;
}

int SvcNext(VelBfile* h) { return OnFile(h, [](Bfile* f) { return f->Next(); }); }
int SvcPrev(VelBfile* h) { return OnFile(h, [](Bfile* f) { return f->Previous(); }); }

// Maps the VEL_FIND_ codes onto the keyed reads; any other code gives kBad.
int SvcFind(VelBfile* h, int how) {
  return OnFile(h, [how](Bfile* f) {
    switch (how) {
      case VEL_FIND_EQUAL: return f->GetEqual();
      case VEL_FIND_GREATER: return f->GetGreater();
      case VEL_FIND_GREATER_EQUAL: return f->GetGreaterOrEqual();
      case VEL_FIND_LESS: return f->GetLess();
      case VEL_FIND_LESS_EQUAL: return f->GetLessOrEqual();
      default: return kBad;
    }
  });
}

int SvcOperation(VelBfile* h, int operation) {
  return OnFile(h, [operation](Bfile* f) { return f->Operation(operation); });
}
int SvcInsert(VelBfile* h, int var_length) {
  // Any negative length is passed on as -1.
  return OnFile(h, [var_length](Bfile* f) { return f->Insert(var_length < 0 ? -1 : var_length); });
}
int SvcUpdate(VelBfile* h, int var_length) {
  return OnFile(h, [var_length](Bfile* f) { return f->Update(var_length < 0 ? -1 : var_length); });
}
int SvcDelete(VelBfile* h) { return OnFile(h, [](Bfile* f) { return f->Delete(); }); }

// position gets 0 when the read fails.
int SvcGetPosition(VelBfile* h, uint32_t* position) {
  return OnFile(h, [position](Bfile* f) {
    int st = f->GetPosition();
    if (position) *position = st == 0 ? f->saved_position() : 0;
    return st;
  });
}

int SvcGetDirect(VelBfile* h, uint32_t position) {
  return OnFile(h, [position](Bfile* f) { return f->GetDirect(position); });
}

int SvcRewind(VelBfile* h) {
  return OnFile(h, [](Bfile* f) {
    f->Rewind();
    return 0;
  });
}

int SvcUnlock(VelBfile* h, int key_number, uint32_t position) {
  return OnFile(h, [=](Bfile* f) { return f->Unlock(key_number, position); });
}

int SvcSetOwner(VelBfile* h, const char* owner, int mode) {
  return OnFile(h, [=](Bfile* f) { return f->SetOwner(owner, mode); });
}

int SvcClearRecord(VelBfile* h) {
  return OnFile(h, [](Bfile* f) {
    f->ClearRecord();
    return 0;
  });
}

int SvcSetKeyNumber(VelBfile* h, int key_number) {
  return OnFile(h, [key_number](Bfile* f) { return f->SetKeyNumber(key_number); });
}

uint8_t* SvcRecord(VelBfile* h, VelBfileInfo* info) {
  Bfile* f = File(h);
  if (!f) return nullptr;
  if (info) {
    *info = VelBfileInfo{};
    info->path = f->path().c_str();
    info->description = f->description() ? Handle(f->description()) : nullptr;
    info->key = f->key();
    info->key_length = f->key_length();
    info->record_capacity = f->record_capacity();
    info->fixed_length = f->fixed_length();
    info->data_length = f->data_length();
    info->var_length = f->var_length();
    info->saved_position = f->saved_position();
    info->key_number = f->key_number();
    info->positioned = f->positioned() ? 1 : 0;
    info->variable = f->variable() ? 1 : 0;
    info->has_stream = f->has_stream() ? 1 : 0;
    info->stream_mode = uint8_t(f->stream_mode());
  }
  return f->record();
}

// A negative set_length leaves the length unchanged. Returns the variable part and, through the
// optional length, its current size; null for a stale handle.
uint8_t* SvcVarPart(VelBfile* h, int32_t set_length, uint32_t* length) {
  Bfile* f = File(h);
  if (!f) return nullptr;
  if (set_length >= 0) f->SetVarLength(uint32_t(set_length));
  if (length) *length = f->var_length();
  return f->var_part();
}

// ---- fields -------------------------------------------------------------------------------

int SvcGetField(VelBfile* h, int index, const char* name, void* out, int type, uint32_t length) {
  Bfile* f = File(h);
  if (!f || !out) return -1;
  // A name, when given, takes precedence over the index. -1 for a stale handle or null out.
  return name ? f->GetField(std::string_view(name), out, type, length) : f->GetField(index, out, type, length);
}

int SvcPutField(VelBfile* h, int index, const char* name, const void* value, int type, uint32_t length) {
  Bfile* f = File(h);
  if (!f || !value) return -1;
  return name ? f->PutField(std::string_view(name), value, type, length) : f->PutField(index, value, type, length);
}

// 1 when the field was bound, 0 otherwise.
int SvcBind(VelBfile* h, const char* name, void* variable, int type, uint32_t length) {
  Bfile* f = File(h);
  if (!f || !name || !variable) return 0;
  return f->BindField(name, variable, type, length) ? 1 : 0;
}

// Returns how many bindings were dropped, or -1 for a stale handle.
int SvcUnbind(VelBfile* h) {
  Bfile* f = File(h);
  if (!f) return -1;
  int count = int(f->binding_count());
  f->UnbindAll();
  return count;
}

// ---- the variable part ---------------------------------------------------------------------

int SvcStreamOpen(VelBfile* h, int mode) { return OnFile(h, [mode](Bfile* f) { return f->StreamOpen(mode); }); }
int SvcStreamClose(VelBfile* h) { return OnFile(h, [](Bfile* f) { return f->StreamClose(); }); }

// A stale handle or null buffer gives 0, the same as reading nothing.
uint32_t SvcStreamRead(VelBfile* h, void* buffer, uint32_t count) {
  Bfile* f = File(h);
  return f && buffer ? f->StreamRead(buffer, count) : 0;
}

uint32_t SvcStreamWrite(VelBfile* h, const void* buffer, uint32_t count) {
  Bfile* f = File(h);
  return f && buffer ? f->StreamWrite(buffer, count) : 0;
}

int SvcStreamSeek(VelBfile* h, uint32_t offset) {
  return OnFile(h, [offset](Bfile* f) { return f->StreamSeek(offset); });
}

uint32_t SvcStreamLength(VelBfile* h) {
  Bfile* f = File(h);
  return f ? f->StreamLength() : 0;
}

uint32_t SvcStreamOffset(VelBfile* h) {
  Bfile* f = File(h);
  return f ? f->StreamPosition() : 0;
}

// kind -1 only queries; 0 to 255 sets the kind. Returns the previous kind, or kBad without a
// stream or for an out-of-range kind.
int SvcStreamKind(VelBfile* h, int kind) {
  return OnFile(h, [kind](Bfile* f) {
    if (!f->has_stream() || kind < -1 || kind > 255) return kBad;
    int previous = f->StreamKind();
    if (kind >= 0) f->StreamSetKind(uint8_t(kind));
    return previous;
  });
}

int SvcStreamTruncate(VelBfile* h) { return OnFile(h, [](Bfile* f) { return f->StreamTruncate(); }); }

int SvcPackVar(VelBfile* h, int unpack) {
  Bfile* f = File(h);
  if (!f) return -1;
  return unpack ? f->UnpackVarPart() : f->PackVarPart();
}

// ---- transactions ----------------------------------------------------------------------------

// The context of a transaction service: none, or a live one (else `bad`).
DbkContext* TrnContext(VelDbkContext* handle, bool* bad) {
  // A null handle is allowed and means no context; only a non-null handle that is not live counts
  // as bad.
  DbkContext* c = Ctx(handle);
  *bad = handle && !c;
  return c;
}

int SvcTrnBegin(VelDbkContext* handle, int lock_bias, int concurrent) {
  bool bad;
  DbkContext* c = TrnContext(handle, &bad);
  if (bad) return kBad;
  // A lock bias of 0 takes the requester's.
  return dict::TrnBegin(c, lock_bias ? lock_bias : dict::Requester().lock_bias, concurrent != 0);
}

int SvcTrnEnd(VelDbkContext* handle) {
  bool bad;
  DbkContext* c = TrnContext(handle, &bad);
  return bad ? kBad : dict::TrnEnd(c);
}

int SvcTrnAbort(VelDbkContext* handle) {
  bool bad;
  DbkContext* c = TrnContext(handle, &bad);
  return bad ? kBad : dict::TrnAbort(c);
}

}  // namespace

// Sets only the dictionary slots of the table; s must not be null.
void FillDictServices(VelServices* s) {
  s->dbk_login_module = SvcLoginModule;
  s->dbk_login = SvcLogin;
  s->dbk_logout = SvcLogout;
  s->dbk_set_use_blob = SvcSetUseBlob;
  s->dbk_set_lock_bias = SvcSetLockBias;
  s->dbk_set_status_mark = SvcSetStatusMark;
  s->dbk_set_acs_builder = SvcSetAcsBuilder;
  s->dbk_status = SvcStatus;
  s->dbk_get_struct = SvcGetStruct;
  s->dbk_free_entry = SvcFreeEntry;
  s->struc_load = SvcStrucLoad;
  s->struc_release = SvcStrucRelease;
  s->struc_info = SvcStrucInfo;
  s->struc_field_index = SvcFieldIndex;
  s->struc_field_name = SvcFieldName;
  s->struc_field_comment = SvcFieldComment;
  s->struc_record_size = SvcRecordSize;
  s->struc_field = SvcStrucField;
  s->dbk_enum_files = SvcEnumFiles;
  s->dbk_count_files = SvcCountFiles;
  s->dbk_create_file = SvcCreateFile;
  s->dbk_find_file = SvcFindFile;
  s->bfile_open = SvcOpen;
  s->bfile_open_path = SvcOpenPath;
  s->bfile_close = SvcClose;
  s->bfile_next = SvcNext;
  s->bfile_prev = SvcPrev;
  s->bfile_find = SvcFind;
  s->bfile_operation = SvcOperation;
  s->bfile_insert = SvcInsert;
  s->bfile_update = SvcUpdate;
  s->bfile_delete = SvcDelete;
  s->bfile_get_position = SvcGetPosition;
  s->bfile_get_direct = SvcGetDirect;
  s->bfile_rewind = SvcRewind;
  s->bfile_unlock = SvcUnlock;
  s->bfile_set_owner = SvcSetOwner;
  s->bfile_clear_record = SvcClearRecord;
  s->bfile_set_key_number = SvcSetKeyNumber;
  s->bfile_record = SvcRecord;
  s->bfile_var_part = SvcVarPart;
  s->bfile_get_field = SvcGetField;
  s->bfile_put_field = SvcPutField;
  s->bfile_bind = SvcBind;
  s->bfile_unbind = SvcUnbind;
  s->stream_open = SvcStreamOpen;
  s->stream_close = SvcStreamClose;
  s->stream_read = SvcStreamRead;
  s->stream_write = SvcStreamWrite;
  s->stream_seek = SvcStreamSeek;
  s->stream_length = SvcStreamLength;
  s->stream_offset = SvcStreamOffset;
  s->stream_kind = SvcStreamKind;
  s->stream_truncate = SvcStreamTruncate;
  s->bfile_pack_var = SvcPackVar;
  s->trn_begin = SvcTrnBegin;
  s->trn_end = SvcTrnEnd;
  s->trn_abort = SvcTrnAbort;
}

}  // namespace vel::ext
