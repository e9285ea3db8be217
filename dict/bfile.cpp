// Bound record files: opening, closing, record operations and lock retries.
#include "dict/bfile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dict/btrv_call.h"
#include "dict/btrv_internal.h"

namespace vel::dict {

namespace {

constexpr uint32_t kOwnerKeyLength = 9;  // owner name (8) and terminator

// Get operations and the Step operations that replace them in physical order.
int PhysicalForm(int code) {
  // The hundreds are kept as a bias and only the remainder is swapped, so a code of 100 plus Get
  // Next becomes 100 plus Step Next; codes whose remainder is not one of the four Get walks come
  // back unchanged.
  int bias = code - code % 100;
  switch (code % 100) {
    case engine::kOpGetNext: return bias + engine::kOpStepNext;
    case engine::kOpGetPrevious: return bias + engine::kOpStepPrevious;
    case engine::kOpGetFirst: return bias + engine::kOpStepFirst;
    case engine::kOpGetLast: return bias + engine::kOpStepLast;
    default: return code;
  }
}

// Operations that fill the record buffer.
bool IsRead(int code) {
  // The hundreds bias is dropped first, and a remainder above kOpGetKeyBias loses that bias too,
  // so the get-key form of Get Equal is checked as Get Equal.
  int op = code % 100;
  if (op > engine::kOpGetKeyBias) op -= engine::kOpGetKeyBias;
  switch (op) {
    case engine::kOpGetEqual: case engine::kOpGetNext: case engine::kOpGetPrevious: case engine::kOpGetGreater:
    case engine::kOpGetGreaterOrEqual: case engine::kOpGetLess: case engine::kOpGetLessOrEqual:
    case engine::kOpGetFirst: case engine::kOpGetLast: case engine::kOpGetDirect: case engine::kOpStepNext:
    case engine::kOpStepPrevious: case engine::kOpStepFirst: case engine::kOpStepLast: return true;
    default: return false;
  }
}

}  // namespace

// ---- Opening and closing -------------------------------------------------------------------

std::unique_ptr<Bfile> Bfile::OpenPath(DbkContext* context, std::string_view name, const char* owner, int open_mode,
                                       bool use_stream, int var_length, std::vector<uint8_t>* stat) {
  std::string path;
  // A name that cannot be resolved ends the open before anything is allocated.
  if (dbkFindFile(context, name, &path) != 0) return nullptr;
  std::unique_ptr<Bfile> f;
  std::vector<uint8_t> buffer;
  try {
    f.reset(new Bfile);
    f->context_ = context;
    f->path_ = path;
    // The link points back at this file so that the description can shut it through CloseLinked.
    f->link_.file = f.get();
    f->link_.close = &Bfile::CloseLinked;
  } catch (const std::bad_alloc&) {
    dbkReportError(context, kDbkNoMemory, {0, 0, "BtOpenFileEx"});
    return nullptr;
  }
  // An empty owner string is passed as null, which opens the file without an owner name.
  int st = BtrvFile::Open(&f->handle_, path, open_mode, 0, 0, 0, owner && *owner ? owner : nullptr);
  // A record manager out-of-memory status is reported like a failed allocation, not as an
  // operation status.
  if (st == kStatusNoMemory) {
    dbkReportError(context, kDbkNoMemory, {0, 0, "BtOpenFileEx"});
    return nullptr;
  }
  if (st != 0) {
    dbkReportStatus(context, st, engine::kOpOpen, path);
    return nullptr;
  }
  // The retry hook is installed before the Stat call, so lock conflicts during Stat are retried as
  // well.
  f->handle_->SetRetryHook(&Bfile::RetryLock, f.get());
  uint32_t length = kOpenStatSize;
  try {
    buffer.resize(kOpenStatSize);
  } catch (const std::bad_alloc&) {
    dbkReportError(context, kDbkNoMemory, {0, 0, "BtStatus"});
    return nullptr;
  }
  // operation_ is set before the call so that RetryLock and Report name Stat as the operation.
  f->operation_ = engine::kOpStat;
  st = f->handle_->Call(engine::kOpStat, buffer.data(), &length, 0);
  if (st != 0) {
    // Returning null destroys f, and its destructor closes the handle that was opened above.
    f->Report(st);
    return nullptr;
  }
  StatInfo info = ParseStat(buffer.data(), length);
  // The variable room comes from the argument if positive, else from the context's max_var_len if
  // positive, else kDefaultVarLength; with 0 and 0 it is 1024.
  uint32_t var = var_length > 0 ? uint32_t(var_length)
                 : context->max_var_len > 0 ? uint32_t(context->max_var_len)
                                            : kDefaultVarLength;
  // The record buffer gets variable room only when Stat reports a variable part: fixed 100 gives
  // capacity 1124 with the default room, or 100 for a fixed-length file.
  st = f->handle_->Reshape(info.fixed, info.variable, info.fixed + (info.variable ? var : 0), info.longest_key,
                           use_stream);
  // Every Reshape failure is reported as a memory shortage.
  if (st != 0) {
    dbkReportError(context, kDbkNoMemory, {0, 0, "BtOpenFileEx"});
    return nullptr;
  }
  // Only the bytes Stat returned are copied, and never more than kOpenStatSize.
  if (stat) stat->assign(buffer.begin(), buffer.begin() + std::min<uint32_t>(length, kOpenStatSize));
  // A successful open is also reported, with status 0.
  dbkReportStatus(context, 0, engine::kOpOpen, path);
  return f;
}

std::unique_ptr<Bfile> Bfile::BtOpenFileEx(DbkContext* context, std::string_view name, const char* owner,
                                           int open_mode, bool use_stream, std::vector<uint8_t>* stat) {
  // A var_length of 0 leaves the variable room to the context or the default.
  return OpenPath(context, name, owner, open_mode, use_stream, 0, stat);
}

std::unique_ptr<Bfile> Bfile::Open(DbkContext* context, std::string_view name, int open_mode, int key_number,
                                   const char* path) {
  if (!context->dictionary) {
    // Without a dictionary there is no description, so BuildKey does nothing and every field call
    // answers -1.
    std::unique_ptr<Bfile> f = OpenPath(context, path ? std::string_view(path) : name, "", open_mode,
                                        context->use_blob, 0, nullptr);
    if (f) f->SetKeyNumber(key_number);
    return f;
  }
  DbkStruct* desc = StrucLoad_x(context, name, false);
  if (!desc) return nullptr;
  const char* owner = desc->owner[0] ? desc->owner : context->owner;
  bool stream = desc->use_blob || context->use_blob;
  std::unique_ptr<Bfile> f =
      OpenPath(context, path ? std::string_view(path) : std::string_view(desc->name), owner, open_mode, stream,
               desc->max_var_len, nullptr);
  if (!f) {
    StrucRelease(desc);
    return nullptr;
  }
  // The file now owns the description, and Shut releases it.
  f->desc_ = desc;
  StrucAttachFile(desc, &f->link_);
  f->SetKeyNumber(key_number);
  f->bindings_.clear();
  f->ClearRecord();
  return f;
}

// The last-call state saved before Close is put back only when Close succeeds, so a successful
// close leaves it as it was and a failing close keeps its own.
int Bfile::Shut(bool release) {
  int st = 0;
  if (handle_ && handle_->is_open()) {
    LastCall before = SaveLastCall();
    st = handle_->Close();
    if (st == 0) RestoreLastCall(before);
  }
  bindings_.clear();
  positioned_ = false;
  if (desc_) {
    // The file is detached before any release, and the description is released only when `release`
    // is set; CloseLinked passes false.
    StrucDetachFile(&link_);
    if (release) StrucRelease(desc_);
    desc_ = nullptr;
  }
  return st;
}

int Bfile::Close() {
  // A file that is not open is still cleaned up, and the function answers kStatusNotOpen without
  // reporting it.
  if (!is_open()) {
    Shut(true);
    return engine::kStatusNotOpen;
  }
  int st = Shut(true);
  if (st != 0) return dbkReportStatus(context_, st, engine::kOpClose, path_);
  return 0;
}

// The cast is valid because the only link registered is link_, which is a Link.
void Bfile::CloseLinked(DbkFileLink* link) { static_cast<Link*>(link)->file->Shut(false); }

Bfile::~Bfile() {
  // The context may be gone already: the close is not reported.
  Shut(true);
}

// ---- Retries and reports ----------------------------------------------------------------------

bool Bfile::RetryLock(void* self, int status, int attempts) {
  // Only the two lock-conflict statuses are retried; for any other status the hook answers false
  // and no retry happens.
  if (status != kStatusRecordLocked && status != kStatusFileBusy) return false;
  Bfile* f = static_cast<Bfile*>(self);
  DbkContext* c = f->context_;
  const RequesterSettings& settings = Requester();
  // A count below 1 counts as 1, so then every attempt asks the busy question.
  int count = std::max(settings.rep_count, 1);
  // The handler sees the file and operation that are waiting on the lock.
  c->last_operation = f->operation_;
  c->last_file = f->path_;
  // With rep_count 3, attempts 1 and 2 ask for a pause and attempt 3 asks the busy question; a
  // handler answer of 0 means try again.
  if (attempts % count != 0) return dbkReportError(c, kDbkSleep, {settings.sleep_time, 0, f->path_.c_str()}) == 0;
  return dbkReportError(c, kDbkBusy, {status, 0, f->path_.c_str()}) == 0;
}

int Bfile::Report(int status) { return dbkReportStatus(context_, status, LastOperation(), path_); }

// ---- Record operations -----------------------------------------------------------------------

int Bfile::Read(int code) {
  // With key number -1, the Get walks become their Step forms.
  if (key_number_ < 0) code = PhysicalForm(code);
  operation_ = code;
  // A stream file asks only for the fixed part; any other file asks for the whole buffer.
  handle_->set_data_length(has_stream() ? fixed_length() : record_capacity());
  handle_->set_key_number(KeyArg());
  int st = handle_->Operation(code, KeyArg());
  // For a stream file, a buffer-length status is accepted once the fixed part has arrived, and the
  // handle's last status is cleared to match.
  if (st == engine::kStatusDataBufferLength && has_stream() && data_length() >= fixed_length()) {
    st = 0;
    SetLastStatus(0);
  }
  if (st == 0) {
    // Position and bound variables change only on success.
    positioned_ = true;
    ReadBindings();
  }
  return Report(st);
}

int Bfile::Next() {
  int st = Read(positioned_ ? engine::kOpGetNext : engine::kOpGetFirst);
  // Both the reported answer and the handle's own status are checked, because the handler's answer
  // can differ from the engine's end-of-file status.
  if (st == engine::kStatusEndOfFile || LastStatus() == engine::kStatusEndOfFile) positioned_ = false;
  return st;
}

int Bfile::Previous() {
  int st = Read(positioned_ ? engine::kOpGetPrevious : engine::kOpGetLast);
  if (st == engine::kStatusEndOfFile || LastStatus() == engine::kStatusEndOfFile) positioned_ = false;
  return st;
}

int Bfile::Search(int code) {
  // Bindings go into the record first, so the key is built from the bound variables.
  WriteBindings();
  BuildKey();
  return Read(code);
}

int Bfile::GetEqual() { return Search(engine::kOpGetEqual); }
int Bfile::GetGreaterOrEqual() { return Search(engine::kOpGetGreaterOrEqual); }
int Bfile::GetLessOrEqual() { return Search(engine::kOpGetLessOrEqual); }
int Bfile::GetGreater() { return Search(engine::kOpGetGreater); }
int Bfile::GetLess() { return Search(engine::kOpGetLess); }

int Bfile::Operation(int code) {
  // Reads go through Read for the physical-order swap and data length; other codes pass
  // key_number_ as it stands, -1 included.
  if (IsRead(code)) return Read(code);
  operation_ = code;
  int st = handle_->Operation(code, key_number_);
  if (st == 0) {
    positioned_ = true;
    ReadBindings();
  }
  return Report(st);
}

int Bfile::Write(int code, int var_length) {
  WriteBindings();
  // With capacity 1124 and fixed 100, a var_length of 2000 is cut to 1024, which gives data length
  // 1124.
  uint32_t room = record_capacity() - fixed_length();
  uint32_t var = var_length < 0 ? this->var_length() : std::min(uint32_t(var_length), room);
  handle_->set_data_length(fixed_length() + var);
  operation_ = code;
  // With keep_currency, -1 is passed in place of the key number.
  int key = context_->keep_currency ? -1 : key_number_;
  int st = handle_->Operation(code, key);
  // A write does not read the bindings back.
  if (st == 0) positioned_ = true;
  return Report(st);
}

int Bfile::Insert(int var_length) { return Write(engine::kOpInsert, var_length); }
int Bfile::Update(int var_length) { return Write(engine::kOpUpdate, var_length); }

int Bfile::Delete() {
  operation_ = engine::kOpDelete;
  uint32_t length = 0;
  // Delete sends no data and a zero length.
  return Report(handle_->Call(engine::kOpDelete, nullptr, &length, KeyArg()));
}

int Bfile::GetPosition() {
  operation_ = engine::kOpGetPosition;
  handle_->set_key_number(KeyArg());
  return Report(handle_->GetPosition());
}

int Bfile::GetDirect(uint32_t position) {
  // A non-zero position also becomes the saved one, and 0 reuses the saved position.
  if (position != 0) handle_->set_saved_position(position);
  uint32_t at = handle_->saved_position();
  // The position is written over the first four bytes of the record buffer as the Get Direct data.
  std::memcpy(record(), &at, sizeof at);
  return Read(engine::kOpGetDirect);
}

void Bfile::Rewind() {
  // No engine call is made; only local position and the context's status are reset.
  positioned_ = false;
  context_->status = 0;
}

int Bfile::Unlock(int key_number, uint32_t position) {
  operation_ = engine::kOpUnlock;
  uint8_t data[4];
  uint32_t length = 0;
  // Only kUnlockOneOfMultiple sends the position; any other key number sends no data.
  if (key_number == engine::kUnlockOneOfMultiple) {
    Put32(data, position);
    length = sizeof data;
  }
  return Report(handle_->Call(engine::kOpUnlock, length ? data : nullptr, &length, key_number));
}

int Bfile::SetOwner(const char* name, int mode) {
  operation_ = engine::kOpSetOwner;
  char data[kOwnerKeyLength] = {};
  char key[kOwnerKeyLength] = {};
  // At most 8 characters are copied into zeroed buffers, so the terminator stays; a null name
  // gives an all-zero owner.
  if (name) std::strncpy(data, name, kOwnerKeyLength - 1);
  std::memcpy(key, data, sizeof key);
  uint32_t length = kOwnerKeyLength;
  return Report(handle_->Call(engine::kOpSetOwner, data, &length, key, kOwnerKeyLength, mode));
}

void Bfile::ClearRecord() { handle_->ClearRecord(); }

int Bfile::SetKeyNumber(int key_number) {
  // An out-of-range number changes nothing and answers kStatusBadParameter instead of the previous
  // number.
  if (key_number < -1 || key_number > 255) return kStatusBadParameter;
  int previous = key_number_;
  key_number_ = key_number;
  if (handle_) handle_->set_key_number(KeyArg());
  return previous;
}

uint32_t Bfile::var_length() const {
  uint32_t length = data_length(), fixed = fixed_length();
  // With fixed 100, capacity 1124 and data length 1500, the answer is 1024; a data length of 100
  // or less gives 0.
  return length > fixed ? std::min(length, record_capacity()) - fixed : 0;
}

void Bfile::SetVarLength(uint32_t length) {
  handle_->set_data_length(fixed_length() + std::min(length, record_capacity() - fixed_length()));
}

void Bfile::BuildKey() {
  // Physical order (-1) or no description leaves the key buffer untouched.
  if (!desc_ || key_number_ < 0) return;
  uint8_t* key = handle_->key();
  uint32_t room = key_length(), at = 0, capacity = record_capacity();
  // The segments of the current key are joined in segment order until the key buffer is full.
  for (int i = 0; i < desc_->segment_count && at < room; ++i) {
    const DbkSegment& seg = desc_->segments[i];
    // Segments of other keys and segments with an invalid field index are skipped.
    if (seg.key != key_number_ || seg.field < 0 || seg.field >= desc_->field_count) continue;
    uint32_t offset = uint32_t(std::max(desc_->fields[seg.field].offset, 0));
    if (offset >= capacity) continue;
    // With room 10, 6 bytes filled and a segment length of 8, only 4 bytes are copied, and the
    // loop then stops.
    uint32_t n = std::min({uint32_t(seg.length), room - at, capacity - offset});
    std::memcpy(key + at, record() + offset, n);
    at += n;
  }
}

}  // namespace vel::dict
