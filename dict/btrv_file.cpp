/*
 * Wraps one open record-manager file per BtrvFile: its position block, record buffer, key buffer
 * and range bounds. Every call passes through Raw, which retries lock statuses and fills the
 * last-call record. Open issues the open call and links the handle into a process-wide list of
 * open handles, newest first; Close unlinks it, and CloseAll empties the list. OpenByStat opens
 * with tiny buffers, reads the file's statistics and calls Reshape to size the buffers to the real
 * record and longest key, adding a stream over the variable part when asked. Transactions use one
 * shared position block instead of a file's.
 */
#include "dict/btrv_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "dict/btrv_call.h"
#include "dict/btrv_internal.h"

namespace vel::dict {

namespace {

// The smallest record and key buffer size; Open and Reshape never allocate less.
constexpr uint32_t kMinBuffer = 4;
constexpr uint32_t kMaxKeyLength = 255;
constexpr uint32_t kOwnerMax = 8;
constexpr int kKeyPhysical = -10;  // handles without keys: physical order
constexpr uint16_t kSegmentFlag = engine::kKeySegmented;
// The dictionary's key buffers: group (1) + name (13), and file code (4) + group (1) + number (2).
constexpr uint32_t kGroupKeyLength = 14;
constexpr uint32_t kFileKeyLength = 7;
// The bytes OutOfRange compares for a file range: file code (4) plus group (1), leaving the number
// free.
constexpr uint32_t kFileKeyPrefix = 5;
// A variable part asked smaller than this gets kDefaultVariableSize.
constexpr uint32_t kSmallVariableSize = 512;
constexpr uint32_t kDefaultVariableSize = 1024;

// Doubly linked through prev_ and next_. Open links a handle only after success, and Close always
// unlinks, so only open handles are here.
BtrvFile* g_open = nullptr;                            // the open handles, newest first
// One position block shared by every begin, end and abort call, not tied to any file.
uint8_t g_txn_block[engine::kPositionBlockSize] = {};  // position block of transaction calls

// The operation without lock bias, concurrency and key-only offset.
int PlainOperation(int code) {
  int op = code % 100;
  if (op >= engine::kOpGetKeyBias + engine::kOpGetEqual && op <= engine::kOpGetKeyBias + engine::kOpGetLast)
    op -= engine::kOpGetKeyBias;
  return op;
}

// Longer keys are passed as 255, because the call takes the key length as one byte.
uint8_t KeyLengthArg(uint32_t length) { return uint8_t(std::min(length, kMaxKeyLength)); }

void Record(int status, int operation, BtrvFile* file) {
  SetLastStatus(status);
  SetLastOperation(operation);
  SetLastFile(file);
}

void RecordName(int status, int operation, std::string_view name) {
  SetLastStatus(status);
  SetLastOperation(operation);
  SetLastFileName(name);
}

// Value-initialized, so every byte starts at zero.
std::unique_ptr<uint8_t[]> Zeroed(uint32_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size]()); }

}  // namespace

// Reads the fixed length at offset 0, the key count at 4 and the variable bit of the flags at 10.
// It then walks 16-byte segment specifications from offset 16, summing segment lengths until a
// segment without the segmented flag ends a key. Every segment adds to segments. Example: two
// keys, one of segments 4 (flagged) and 2 and one of 8, give longest_key 8 and segments 3. A
// buffer under 16 bytes gives the defaults, and a short buffer stops the walk early.
StatInfo ParseStat(const uint8_t* b, uint32_t length) {
  StatInfo info;
  if (length < 16) return info;
  info.fixed = Get16(b);
  info.variable = Get16(b + 10) & engine::kFileVariable;
  uint32_t keys = Get16(b + 4), at = 16;
  for (uint32_t k = 0; k < keys && at + 16 <= length; ++k) {
    uint32_t key_length = 0;
    for (bool more = true; more && at + 16 <= length; at += 16) {
      key_length += Get16(b + at + 2);
      more = Get16(b + at + 4) & kSegmentFlag;
      ++info.segments;
    }
    info.longest_key = std::max(info.longest_key, key_length);
  }
  return info;
}

// ---- Opening and closing ---------------------------------------------------------------

int BtrvFile::Open(std::unique_ptr<BtrvFile>* out, std::string_view name, int open_mode, uint32_t record_capacity,
                   uint32_t key_length, int key_number, const char* owner, uint8_t* record_buffer) {
  // Cleared first, so *out is null after any failure.
  out->reset();
  std::unique_ptr<BtrvFile> f;
  try {
    f.reset(new BtrvFile);
    f->name_.assign(name);
    f->capacity_ = std::max(record_capacity, kMinBuffer);
    f->key_length_ = std::max(key_length, kMinBuffer);
    // A caller-supplied buffer is borrowed, not owned; Reshape later replaces it with an owned
    // one.
    if (record_buffer) {
      f->record_ = record_buffer;
    } else {
      f->own_record_ = Zeroed(f->capacity_);
      f->record_ = f->own_record_.get();
    }
    f->key_ = Zeroed(f->key_length_);
    f->low_ = Zeroed(f->key_length_);
    f->high_ = Zeroed(f->key_length_);
  } catch (const std::bad_alloc&) {
    // Recorded by name, since no opened handle exists yet.
    RecordName(kStatusNoMemory, engine::kOpOpen, name);
    return kStatusNoMemory;
  }
  // The owner name goes in the data buffer: at most 8 characters, zero-terminated, with the length
  // counting the terminator. Without an owner the length is 0.
  char owner_data[kOwnerMax + 1] = {};
  uint32_t owner_length = 0;
  if (owner && *owner) {
    std::strncpy(owner_data, owner, kOwnerMax);
    owner_length = uint32_t(std::strlen(owner_data) + 1);
  }
  // The file name travels in the key buffer with a trailing zero.
  std::string path(name);
  path.push_back('\0');
  // The open mode rides in the key-number argument.
  int st = f->Raw(engine::kOpOpen, owner_data, &owner_length, path.data(), uint32_t(path.size()), open_mode);
  // Replaces the handle record Raw made with a name record, so a failed open leaves no pointer to
  // the handle that is freed on return.
  RecordName(st, engine::kOpOpen, name);
  if (st != 0) return st;
  f->open_ = true;
  f->key_number_ = key_number;
  f->next_ = g_open;
  if (g_open) g_open->prev_ = f.get();
  g_open = f.get();
  *out = std::move(f);
  return 0;
}

// The asked variable size becomes the room for the variable part, and anything under 512 gets
// 1024. Example: fixed length 100, a variable file and variable_size 0 give capacity 100 + 1024 =
// 1124. Without variable records the capacity is the fixed length.
int BtrvFile::OpenByStat(std::unique_ptr<BtrvFile>* out, std::string_view name, int open_mode, int key_number,
                         bool with_stream, uint32_t variable_size, const char* owner) {
  std::unique_ptr<BtrvFile> f;
  int st = Open(&f, name, open_mode, kMinBuffer, kMinBuffer, key_number, owner);
  if (st != 0) return st;
  try {
    std::vector<uint8_t> stat(kOpenStatSize);
    uint32_t length = kOpenStatSize;
    st = f->Issue(engine::kOpStat, stat.data(), &length, 0);
    if (st == 0) {
      StatInfo info = ParseStat(stat.data(), length);
      uint32_t variable = variable_size < kSmallVariableSize ? kDefaultVariableSize : variable_size;
      st = f->Reshape(info.fixed, info.variable, info.fixed + (info.variable ? variable : 0), info.longest_key,
                      with_stream);
      // Reshape records nothing itself, so its failure is recorded here as the stat operation.
      if (st != 0) Record(st, engine::kOpStat, f.get());
    }
  } catch (const std::bad_alloc&) {
    st = kStatusNoMemory;
    Record(st, engine::kOpStat, f.get());
  }
  if (st != 0) {
    // The failure is saved before Close so the close's own status cannot replace it. Its file
    // pointer is dropped, because f is freed when this returns.
    LastCall failure = SaveLastCall();
    f->Close();
    failure.file = nullptr;  // the handle goes away; its name stays
    RestoreLastCall(failure);
    return st;
  }
  *out = std::move(f);
  return 0;
}

int BtrvFile::Create(std::string_view name, const void* block, uint32_t block_length, int flags) {
  // A writable copy of the caller's block for the call.
  std::vector<uint8_t> data(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + block_length);
  std::string path(name);
  path.push_back('\0');
  // A zeroed position block used only for this call; no handle is opened. The flags travel as the
  // key number.
  uint8_t pos[engine::kPositionBlockSize] = {};
  int st = BtrvCall(engine::kOpCreate, pos, data.data(), &block_length, path.data(),
                    KeyLengthArg(uint32_t(path.size())), int8_t(flags));
  RecordName(st, engine::kOpCreate, name);
  return st;
}

// Unlinks and marks the handle closed even when the close call fails, so it never stays in the
// list and is never closed twice.
int BtrvFile::Close() {
  if (!open_) {
    RecordName(engine::kStatusNotOpen, engine::kOpClose, name_);
    return engine::kStatusNotOpen;
  }
  uint32_t length = 0;
  int st = Raw(engine::kOpClose, nullptr, &length, nullptr, 0, 0);
  open_ = false;
  if (prev_) prev_->next_ = next_;
  else g_open = next_;
  if (next_) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
  // Recorded by name, replacing Raw's handle record, so the last call never points at a handle
  // that may be freed.
  RecordName(st, engine::kOpClose, name_);
  return st;
}

// Each Close unlinks the head, so the loop ends whatever the statuses are. The record of the first
// failure is restored at the end; with no failure the last close's record stays. Returns the first
// failing status, or 0.
int BtrvFile::CloseAll() {
  int first = 0;
  LastCall failure;
  while (g_open) {
    int st = g_open->Close();
    if (st != 0 && first == 0) {
      first = st;
      failure = SaveLastCall();
    }
  }
  if (first != 0) RestoreLastCall(failure);
  return first;
}

// Closes a still-open handle without disturbing the caller's last-call record. If that record
// still names this handle, the pointer is cleared and the name kept, copied first because
// SetLastFileName writes the string it reads.
BtrvFile::~BtrvFile() {
  if (open_) {
    LastCall saved = SaveLastCall();
    Close();
    RestoreLastCall(saved);
  }
  if (LastFile() == this) SetLastFileName(std::string(LastFileName()));
}

// Replaces every buffer with new zeroed owned ones, dropping any caller-supplied record buffer and
// the range bounds. With a stream over a variable file, the capacity grows to at least fixed +
// kStreamHeaderSize + 1, so a fixed length of 100 needs 101 + kStreamHeaderSize.
int BtrvFile::Reshape(uint32_t fixed_length, bool variable, uint32_t capacity, uint32_t key_length,
                      bool with_stream) {
  capacity = std::max(capacity, std::max(fixed_length, kMinBuffer));
  // A stream window holds at least the header an insert puts behind the fixed part.
  if (with_stream && variable) capacity = std::max(capacity, fixed_length + kStreamHeaderSize + 1);
  key_length = std::max(key_length, kMinBuffer);
  try {
    std::unique_ptr<uint8_t[]> record = Zeroed(capacity);
    std::unique_ptr<uint8_t[]> key = Zeroed(key_length), low = Zeroed(key_length), high = Zeroed(key_length);
    std::unique_ptr<BtrvStream> stream;
    fixed_length_ = fixed_length;
    variable_ = variable;
    capacity_ = capacity;
    key_length_ = key_length;
    // The stream is bound to the new record buffer; moving the unique_ptr afterwards keeps the
    // same address.
    if (with_stream && variable) stream = std::make_unique<BtrvStream>(this, record.get());
    own_record_ = std::move(record);
    record_ = own_record_.get();
    key_ = std::move(key);
    low_ = std::move(low);
    high_ = std::move(high);
    stream_ = std::move(stream);
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
  return 0;
}

// out must hold kStatResultSize bytes.
int BtrvFile::Stat(uint8_t* out) {
  uint32_t length = kStatResultSize;
  return Issue(engine::kOpStat, out, &length, 0);
}

// ---- Transactions ---------------------------------------------------------------------

int BtrvFile::BeginTransaction(int lock_bias, bool concurrent) {
  // The concurrent flag adds kOpConcurrentBias unless DSBLCNTRN is set, which makes the
  // transaction a plain one. The status is recorded without a file.
  int code = engine::kOpBeginTransaction + lock_bias;
  if (concurrent && !Requester().disable_concurrent) code += engine::kOpConcurrentBias;
  uint32_t length = 0;
  int st = BtrvCall(code, g_txn_block, nullptr, &length, nullptr, 0, 0);
  Record(st, code, nullptr);
  return st;
}

int BtrvFile::EndTransaction() {
  uint32_t length = 0;
  int st = BtrvCall(engine::kOpEndTransaction, g_txn_block, nullptr, &length, nullptr, 0, 0);
  Record(st, engine::kOpEndTransaction, nullptr);
  return st;
}

int BtrvFile::AbortTransaction() {
  uint32_t length = 0;
  int st = BtrvCall(engine::kOpAbortTransaction, g_txn_block, nullptr, &length, nullptr, 0, 0);
  Record(st, engine::kOpAbortTransaction, nullptr);
  return st;
}

// ---- The operation core -----------------------------------------------------------------

int BtrvFile::Raw(int code, void* data, uint32_t* length, void* key, uint32_t key_length, int key_number) {
  // Restores the caller's length before each attempt, since every call overwrites it. A retry hook
  // decides alone: it sees each non-zero status with the attempt number, and the loop repeats
  // without pausing while it returns true. Without a hook only lock statuses are retried, up to
  // OPREPCOUNT attempts (at least one) with OPSLEEPTIME between them, so 5 attempts mean at most 4
  // pauses.
  const RequesterSettings& settings = Requester();
  int attempts = std::max(settings.op_rep_count, 1);
  uint32_t length_in = *length;
  int st = 0;
  for (int attempt = 1;; ++attempt) {
    *length = length_in;
    st = BtrvCall(code, pos_, data, length, key, KeyLengthArg(key_length), int8_t(key_number), client_id_);
    if (retry_hook_) {
      if (st == 0 || !retry_hook_(retry_argument_, st, attempt)) break;
      continue;
    }
    if (!IsLockStatus(st) || attempt >= attempts) break;
    BtrvSleep(settings.op_sleep_time);
  }
  Record(st, code, this);
  return st;
}

// Uses the handle's own key buffer at its full length.
int BtrvFile::Issue(int code, void* data, uint32_t* length, int key_number) {
  return Raw(code, data, length, key_.get(), key_length_, key_number);
}

// A non-negative key number is used as is. For negative ones, insert and update use -1 for
// physical order and 0 otherwise; get direct and unlock use -1 for physical and keep the negative
// number otherwise; every other operation uses key 0.
int BtrvFile::Adjust(int code) const {
  int key = key_number_;
  if (key >= 0) return key;
  switch (PlainOperation(code)) {
    case engine::kOpInsert:
    case engine::kOpUpdate: return key == kKeyPhysical ? -1 : 0;
    case engine::kOpGetDirect:
    case engine::kOpUnlock: return key == kKeyPhysical ? -1 : key;
    default: return 0;
  }
}

int BtrvFile::Operation(int code) { return Operation(code, Adjust(code)); }

// With a stream, update goes to the stream's fixed-part update. Insert first writes an empty
// stream header behind the fixed part and sends only fixed + header bytes. After the call the
// stream forgets its state, as the buffer's contents may have changed.
int BtrvFile::Operation(int code, int key_number) {
  int op = PlainOperation(code);
  if (stream_ && op == engine::kOpUpdate) return stream_->UpdateFixed();
  if (stream_ && op == engine::kOpInsert) {
    BtrvStream::PutEmptyHeader(record_ + fixed_length_);
    data_length_ = fixed_length_ + kStreamHeaderSize;
  }
  int st = Issue(code, record_, &data_length_, key_number);
  if (stream_) stream_->Forget();
  return st;
}

// Asks for the whole buffer, or only the fixed part when there is a stream. A buffer-length status
// counts as success when at least the fixed part arrived, and the last status is set to 0 to
// match.
int BtrvFile::Read(int code) {
  data_length_ = stream_ ? fixed_length_ : capacity_;
  int st = Operation(code);
  if (st == engine::kStatusDataBufferLength && fixed_length_ > 0 && data_length_ >= fixed_length_) {
    st = 0;
    SetLastStatus(0);
  }
  return st;
}

// Keeps the 4-byte position in saved_position_ for GetDirect and RangeOperation.
int BtrvFile::GetPosition() {
  uint8_t position[4] = {};
  uint32_t length = sizeof position;
  int st = Issue(engine::kOpGetPosition, position, &length, Adjust(engine::kOpGetPosition));
  if (st == 0) saved_position_ = Get32(position);
  return st;
}

// Position 0 reuses the saved position, which goes in the first 4 record bytes for the get-direct
// call.
int BtrvFile::GetDirect(uint32_t position, int lock_bias) {
  if (position != 0) saved_position_ = position;
  Put32(record_, saved_position_);
  return Read(engine::kOpGetDirect + lock_bias);
}

void BtrvFile::ClearRecord() { std::memset(record_, 0, capacity_); }
void BtrvFile::ClearKey() { std::memset(key_.get(), 0, key_length_); }

// ---- Ranges ---------------------------------------------------------------------------------

int BtrvFile::SetRange(int kind, uint8_t group, int32_t file_code) {
  if (kind < kRangeNone || kind > kRangeGroupOfFile) return kStatusBadParameter;
  if ((kind == kRangeGroup && key_length_ < kGroupKeyLength) ||
      (kind == kRangeGroupOfFile && key_length_ < kFileKeyLength))
    return kStatusBadParameter;
  std::memset(low_.get(), 0, key_length_);
  std::memset(high_.get(), 0, key_length_);
  uint8_t* low = low_.get();
  uint8_t* high = high_.get();
  if (kind == kRangeGroup) {
    low[0] = high[0] = group;
    std::memset(high + 1, 0xFF, kGroupKeyLength - 2);
  } else if (kind == kRangeGroupOfFile) {
    Put32(low, uint32_t(file_code));
    Put32(high, uint32_t(file_code));
    low[4] = high[4] = group;
    Put16(low + 5, uint16_t(int16_t(-32768)));
    Put16(high + 5, uint16_t(32767));
  }
  range_kind_ = kind;
  key_number_ = kind;
  return 0;
}

bool BtrvFile::OutOfRange() const {
  switch (range_kind_) {
    case kRangeGroup: return key_[0] != low_[0];
    case kRangeGroupOfFile: return std::memcmp(key_.get(), low_.get(), kFileKeyPrefix) != 0;
    default: return false;
  }
}

// Without a range this is a plain Read. bias keeps only the hundreds digit, so 1412 gives bias 400
// and plain 12. Get first becomes greater-or-equal from the low key, and other operations read
// normally. A record outside the range turns into end of file, and a failure returns to the entry
// record when its position was known.
int BtrvFile::RangeOperation(int code) {
  if (range_kind_ == kRangeNone) return Read(code);
  uint32_t entry_position = saved_position_;
  int bias = code % 1000 / 100 * 100;
  int plain = code % 100;
  bool key_only = plain >= engine::kOpGetKeyBias;
  int st;
  if (plain == engine::kOpGetFirst || plain == engine::kOpGetKeyBias + engine::kOpGetFirst) {
    std::memcpy(key_.get(), low_.get(), key_length_);
    st = Read((key_only ? engine::kOpGetKeyBias : 0) + engine::kOpGetGreaterOrEqual + bias);
  } else if (plain == engine::kOpGetLast || plain == engine::kOpGetKeyBias + engine::kOpGetLast) {
    // Get Less or Equal from the high key, then forward over the records
    // still inside: the last one is where the walk stops.
    std::memcpy(key_.get(), high_.get(), key_length_);
    st = Read((key_only ? engine::kOpGetKeyBias : 0) + engine::kOpGetLessOrEqual + bias);
    saved_position_ = 0;
    bool inside = false;
    while (st == 0 && !OutOfRange()) {
      st = GetPosition();
      if (st != 0) break;
      inside = true;
      st = Read((key_only ? engine::kOpGetKeyBias : 0) + engine::kOpGetNext);
    }
    // The walk stops on the first record past the range or at end of file. GetDirect with no
    // argument goes back to the last record inside, whose position GetPosition saved; with nothing
    // inside the result is end of file.
    if (st == 0 || st == engine::kStatusEndOfFile) st = inside ? GetDirect() : engine::kStatusEndOfFile;
  } else {
    st = Read(code);
  }
  if (st == 0 && OutOfRange()) st = engine::kStatusEndOfFile;
  if (st != 0 && entry_position != 0) GetDirect(entry_position);
  Record(st, code, this);
  return st;
}

// ---- The stream, through its state ----------------------------------------------------------

int BtrvFile::StreamOpen(int mode) {
  // When the handle has no stream, each stream call gives bad parameter, or 0 for counts.
  if (!stream_ || mode < kStreamRead || mode > kStreamReadWrite) return kStatusBadParameter;
  return stream_->Open(mode);
}
int BtrvFile::StreamClose() { return stream_ ? stream_->Close() : kStatusBadParameter; }
uint32_t BtrvFile::StreamRead(void* buffer, uint32_t count) { return stream_ ? stream_->Read(buffer, count) : 0; }
uint32_t BtrvFile::StreamWrite(const void* buffer, uint32_t count) {
  return stream_ ? stream_->Write(buffer, count) : 0;
}
int BtrvFile::StreamSeek(uint32_t offset) { return stream_ ? stream_->Seek(offset) : kStatusBadParameter; }
uint32_t BtrvFile::StreamLength() const { return stream_ ? stream_->length() : 0; }
uint32_t BtrvFile::StreamPosition() const { return stream_ ? stream_->position() : 0; }
void BtrvFile::StreamSetKind(uint8_t kind) {
  if (stream_) stream_->SetKind(kind);
}
uint8_t BtrvFile::StreamKind() const { return stream_ ? stream_->kind() : 0; }
int BtrvFile::StreamTruncate() { return stream_ ? stream_->Truncate() : kStatusBadParameter; }
int BtrvFile::stream_mode() const { return stream_ ? stream_->mode() : kStreamClosed; }

}  // namespace vel::dict
