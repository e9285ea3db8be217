// The chunk stream of a handle's variable part.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "dict/btrv_file.h"
#include "dict/btrv_internal.h"

namespace vel::dict {

namespace {

// Random chunk descriptor with one chunk: subfunction, count, then offset,
// length and an unused pointer.
constexpr uint32_t kOneChunkDescriptor = 20;
// A truncate descriptor is two 32-bit words, the truncate subfunction and the record offset to cut
// at, as CutRecord fills them.
constexpr uint32_t kTruncateDescriptor = 8;
constexpr uint32_t kAddressSize = 4;

// Fills the kOneChunkDescriptor bytes as five little-endian words: the random-chunk subfunction, a
// chunk count of 1, the record offset, the length and a zero pointer word.
void PutOneChunk(uint8_t* p, uint32_t offset, uint32_t length) {
  Put32(p, engine::kChunkRandom);
  Put32(p + 4, 1);
  Put32(p + 8, offset);
  Put32(p + 12, length);
  Put32(p + 16, 0);
}

}  // namespace

// The window is all of the record buffer past the fixed part, so capacity must be at least the
// fixed length. For example, a capacity of 1100 with a fixed length of 76 gives a window of 1024
// bytes.
BtrvStream::BtrvStream(BtrvFile* file, uint8_t* record)
    : file_(file), window_(record + file->fixed_length_), window_size_(file->capacity_ - file->fixed_length_) {}

void BtrvStream::PutEmptyHeader(uint8_t* at) {
  std::memset(at, 0, kStreamHeaderSize);
  at[0] = kStreamComplete;
}

// Stream offsets are relative to the end of the header. With a fixed length of 76, stream byte 0
// is record byte 90.
uint32_t BtrvStream::data_start() const { return file_->fixed_length_ + kStreamHeaderSize; }

// ---- Chunk calls ------------------------------------------------------------------------

int BtrvStream::ReadChunk(uint32_t offset, uint32_t length, uint8_t* out, uint32_t* got) {
  *got = 0;
  // The same buffer carries the request (4-byte record address, then the descriptor) and the
  // returned chunk data, so it must hold the larger of the two: at least 24 bytes, even for a
  // short read.
  std::vector<uint8_t> buffer(std::max(length, kAddressSize + kOneChunkDescriptor));
  Put32(buffer.data(), file_->saved_position_);
  PutOneChunk(buffer.data() + kAddressSize, offset, length);
  uint32_t size = uint32_t(buffer.size());
  // The address is the position saved by Open's GetPosition; a handle read or move in between
  // would not change it.
  int st = file_->Issue(engine::kOpGetDirect, buffer.data(), &size, engine::kKeyChunk);
  // An offset past the record's end means there is no data there. The recorded status is reset to
  // 0, so the last-call record does not show a failure, and `*got` stays 0.
  if (st == engine::kStatusChunkOffsetTooBig) {  // nothing at that offset: the end of the data
    SetLastStatus(0);
    return 0;
  }
  if (st != 0) return st;
  *got = std::min(size, length);
  std::memcpy(out, buffer.data(), *got);
  return 0;
}

// The descriptor and the data go in one buffer: 20 bytes of descriptor followed by `length` bytes.
int BtrvStream::WriteChunk(uint32_t offset, const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> buffer(kOneChunkDescriptor + length);
  PutOneChunk(buffer.data(), offset, length);
  if (length) std::memcpy(buffer.data() + kOneChunkDescriptor, data, length);
  uint32_t size = uint32_t(buffer.size());
  return file_->Issue(engine::kOpUpdateChunk, buffer.data(), &size, 0);
}

// Truncates the record at the given record offset, dropping every byte behind it.
int BtrvStream::CutRecord(uint32_t offset) {
  uint8_t buffer[kTruncateDescriptor];
  Put32(buffer, engine::kChunkTruncate);
  Put32(buffer + 4, offset);
  uint32_t size = sizeof buffer;
  return file_->Issue(engine::kOpUpdateChunk, buffer, &size, 0);
}

// The length word is refreshed from length_ on every write, so the header on file always carries
// the current stream length with the given state.
int BtrvStream::WriteHeader(uint8_t state) {
  header_[0] = state;
  Put32(header_ + 1, length_);
  return WriteChunk(file_->fixed_length_, header_, kStreamHeaderSize);
}

// Writes only the fixed part as a chunk at offset 0, so the header and stream data behind it stay
// as they are on file.
int BtrvStream::UpdateFixed() { return WriteChunk(0, file_->record_, file_->fixed_length_); }

// ---- The window ------------------------------------------------------------------------------

bool BtrvStream::Covers(uint32_t at, bool writing) const {
  // A read needs a valid byte at `at`, but a write may also start right after the valid bytes
  // while still inside the window. With start 0, 100 valid bytes and size 1024, a write at 100 is
  // covered and a read at 100 is not.
  if (needs_reload_ || at < window_start_) return false;
  uint32_t rel = at - window_start_;
  return writing ? rel <= window_end_ && rel < window_size_ : rel < window_end_;
}

int BtrvStream::Flush() {
  if (!dirty_) return 0;
  // While a write is in progress, the header on file says "being written". If it is never
  // completed, the next Open finds a state other than complete and starts the stream empty.
  // header_changed_ makes Close write the complete state again.
  if (header_[0] == kStreamComplete) {  // the first flush marks the stream as being written
    if (int st = WriteHeader(kStreamBeingWritten)) return st;
    header_changed_ = true;
  }
  // The whole valid part of the window is written back, not just the bytes changed in it.
  if (int st = WriteChunk(data_start() + window_start_, window_, window_end_)) return st;
  dirty_ = false;
  return 0;
}

int BtrvStream::Load(uint32_t at) {
  // Fetches at most a window's worth, or what remains of the stream. At the end of the stream
  // nothing is read, and the window starts empty for appending.
  uint32_t want = at < length_ ? std::min(window_size_, length_ - at) : 0;
  uint32_t got = 0;
  if (want) {
    if (int st = ReadChunk(data_start() + at, want, window_, &got)) return st;
  }
  window_start_ = at;
  window_end_ = got;
  needs_reload_ = false;
  seek_pending_ = false;
  return 0;
}

// ---- Stream operations ---------------------------------------------------------------------------

int BtrvStream::Open(int mode) {
  // All state is reset first, so any failure below leaves the stream closed.
  mode_ = kStreamClosed;
  pos_ = window_start_ = window_end_ = 0;
  dirty_ = seek_pending_ = header_changed_ = false;
  needs_reload_ = true;
  // Fills the handle's saved position, which every chunk call of this stream addresses.
  if (int st = file_->GetPosition()) return st;
  // Write mode discards the old stream: a header in state "being written" with length 0 goes out,
  // then the record is cut just behind it.
  if (mode == kStreamWrite) {
    std::memset(header_, 0, sizeof header_);
    length_ = 0;
    int st = WriteHeader(kStreamBeingWritten);
    if (st == 0) st = CutRecord(data_start());
    if (st != 0) return st;
    header_changed_ = true;
  } else {
    uint8_t header[kStreamHeaderSize];
    uint32_t got = 0;
    if (int st = ReadChunk(file_->fixed_length_, kStreamHeaderSize, header, &got)) return st;
    // Only a full 14-byte header in the complete state is taken over. A short read or state 2
    // falls to the reset below.
    if (got == kStreamHeaderSize && header[0] == kStreamComplete) {
      std::memcpy(header_, header, sizeof header_);
      length_ = Get32(header_ + 1);
    } else {
      // No header, or a write that never finished: the stream starts empty
      // and complete. A read-only reader keeps it empty even when it may not
      // write that down.
      std::memset(header_, 0, sizeof header_);
      length_ = 0;
      int st = WriteHeader(kStreamComplete);
      if (st == 0) st = CutRecord(data_start());
      // For read mode the stream still opens, empty, even when the reset could not be written.
      if (st != 0 && mode != kStreamRead) return st;
    }
  }
  mode_ = mode;
  return 0;
}

int BtrvStream::Close() {
  if (mode_ == kStreamClosed) return 0;
  int st = Flush();
  if (st == 0 && header_changed_) {
    st = WriteHeader(kStreamComplete);
    if (st == 0) header_changed_ = false;
  }
  mode_ = kStreamClosed;
  return st;
}

uint32_t BtrvStream::Read(void* buffer, uint32_t count) {
  if (mode_ != kStreamRead && mode_ != kStreamReadWrite) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Never reads past the stream length; pos_ stays at or below length_ through Seek, Write and
  // Truncate.
  count = std::min(count, length_ - pos_);
  uint32_t done = 0;
  while (done < count) {
    if (seek_pending_ || !Covers(pos_, false)) {
      // Pending bytes are written before Load overwrites the window. An empty window after loading
      // means there is no more data, and the loop ends short.
      if (Flush() != 0 || Load(pos_) != 0 || window_end_ == 0) break;
    }
    uint32_t rel = pos_ - window_start_;
    uint32_t n = std::min(count - done, window_end_ - rel);
    std::memcpy(out + done, window_ + rel, n);
    done += n;
    pos_ += n;
  }
  return done;
}

uint32_t BtrvStream::Write(const void* buffer, uint32_t count) {
  if (mode_ != kStreamWrite && mode_ != kStreamReadWrite) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  // Clamps the count so that pos_ plus count cannot wrap around 32 bits.
  count = std::min(count, std::numeric_limits<uint32_t>::max() - pos_);
  uint32_t done = 0;
  while (done < count) {
    if (seek_pending_ || !Covers(pos_, true)) {
      if (Flush() != 0 || Load(pos_) != 0) break;
    }
    uint32_t rel = pos_ - window_start_;
    // Copies only as much as fits between the position and the window's end.
    uint32_t n = std::min(count - done, window_size_ - rel);
    std::memcpy(window_ + rel, in + done, n);
    done += n;
    pos_ += n;
    window_end_ = std::max(window_end_, rel + n);
    length_ = std::max(length_, pos_);
    dirty_ = true;
    // After a full window is flushed, the next pass finds rel equal to window_size_, so Covers
    // fails and Load starts a new window at pos_.
    if (rel + n == window_size_ && Flush() != 0) break;  // a full window goes out at once
  }
  return done;
}

int BtrvStream::Seek(uint32_t offset) {
  // Offsets past the current length are rejected, so a seek can never open a gap in the stream.
  if (mode_ == kStreamClosed || offset > length_) return kStatusBadParameter;
  pos_ = offset;
  // The reload is deferred: the next Read or Write flushes and loads at the new offset when it is
  // outside the window.
  seek_pending_ = !Covers(offset, true);
  return 0;
}

int BtrvStream::Truncate() {
  // Pending bytes go out first. The header is then rewritten with the shorter length in state
  // "being written", and the record is cut behind the new end.
  if (mode_ != kStreamWrite && mode_ != kStreamReadWrite) return kStatusBadParameter;
  if (int st = Flush()) return st;
  length_ = pos_;
  if (int st = WriteHeader(kStreamBeingWritten)) return st;
  header_changed_ = true;
  if (int st = CutRecord(data_start() + pos_)) return st;
  // A cut before the window makes its contents stale; otherwise only the valid bytes beyond the
  // new end are dropped.
  if (pos_ < window_start_) needs_reload_ = true;
  else window_end_ = std::min(window_end_, pos_ - window_start_);
  return 0;
}

// The kind reaches the file only through a later header write, which Close does because
// header_changed_ is set.
void BtrvStream::SetKind(uint8_t kind) {
  header_[5] = kind;
  header_changed_ = true;
}

}  // namespace vel::dict
