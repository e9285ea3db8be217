/*
 * Reads and writes dBASE tables through one file descriptor and a window of whole records cached
 * in memory. DbfCreate writes an empty table's header, and DbfTable::Open parses the header and
 * field descriptors and sizes the window from the record length. Read refills the window when the
 * record is not already there; Append and Store change records inside the window and widen a dirty
 * slot range. Flush writes that range back before the window moves and on Close, which also stamps
 * the date and record count into the header once anything was written. A process-wide counter
 * limits how many tables are open at once.
 */
#include "dbf/dbf_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vel {
namespace {

// Number of tables holding an open descriptor: raised once Open has the descriptor, lowered by
// Close, and checked against kDbfMaxOpen.
int g_open_tables = 0;
// When set, DbfToday returns this clock's date instead of the local system date for header stamps.
DbfClock g_clock = nullptr;

// Marker written after the header of a new table and after the last record when records were
// appended.
constexpr uint8_t kEndOfFile = 0x1A;
// Byte that ends the list of field descriptors in the header.
constexpr uint8_t kDescriptorsEnd = 0x0D;
constexpr int kDescriptorSize = 32;
constexpr int kMaxDescriptors = 255;

// Little-endian helpers: Get16 of bytes 0x34 0x12 gives 0x1234, and Put32 writes two Put16 halves,
// low half first.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

DbfDate SystemToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// The year is stored as years since 1900 in one byte, so only 256 years from 1900 fit and others
// wrap modulo 256.
void PutDate(uint8_t* p, const DbfDate& d) {
  p[0] = uint8_t(d.year - 1900);
  p[1] = uint8_t(d.month);
  p[2] = uint8_t(d.day);
}

// Buffer bytes for records of `length` bytes.
int BufferSize(int length) {
  // For example, 100-byte records get 1024 bytes, which Open turns into (1024 - 1) / 100 = 10
  // records per window. Records over 16384 bytes still get one slot.
  if (length <= 64) return 512;
  if (length <= 128) return 1024;
  if (length <= 256) return 2048;
  if (length <= 512) return 4096;
  if (length <= 1024) return 8192;
  return 16384;
}

// Repeats pread until `size` bytes arrive, retrying on EINTR. End of file stops early and still
// returns true, so callers must check `got`; on an error, `got` holds what was read before it.
bool ReadFully(int fd, uint64_t offset, void* bytes, size_t size, size_t* got) {
  size_t done = 0;
  while (done < size) {
    ssize_t r = ::pread(fd, static_cast<char*>(bytes) + done, size - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return false;
    }
    if (r == 0) break;
    done += size_t(r);
  }
  *got = done;
  return true;
}

// Repeats pwrite until every byte is written, retrying on EINTR and failing on any other error.
bool WriteFully(int fd, uint64_t offset, const void* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t r = ::pwrite(fd, static_cast<const char*>(bytes) + done, size - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(r);
  }
  return true;
}

}  // namespace

void DbfSetClock(DbfClock clock) { g_clock = clock; }
DbfDate DbfToday() { return g_clock ? g_clock() : SystemToday(); }
int DbfOpenCount() { return g_open_tables; }

int DbfCreate(const std::string& path, const std::vector<DbfFieldSpec>& fields) {
  if (fields.empty() || fields.size() > size_t(kMaxDescriptors)) return kDbfIoError;
  // The header is a 32-byte file header, one descriptor per field, the 0x0D terminator and one
  // zero byte. The vector has one extra byte for the end marker at header_length, where the first
  // record would start, so two fields give 98 header bytes and a 99-byte file.
  const size_t header_length = 32 + kDescriptorSize * fields.size() + 2;
  std::vector<uint8_t> header(header_length + 1, 0);
  // Starts at 1 for the deletion flag that begins every record.
  long record_length = 1;
  bool memo = false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const DbfFieldSpec& f = fields[i];
    // Names over 10 bytes are refused. Shorter names are copied without a terminator into a zeroed
    // 11-byte slot, so byte 10 always ends the name.
    if (f.name.size() > 10) return kDbfIoError;
    char type = char(std::toupper(static_cast<unsigned char>(f.type)));
    int length = f.length;
    int decimals = 0;
    // Logical, memo and date fields get fixed lengths whatever the spec says, and only numeric
    // fields keep their decimals.
    switch (type) {
      case 'L': length = 1; break;
      case 'M': length = 10; memo = true; break;
      case 'D': length = 8; break;
      case 'N': decimals = f.decimals; break;
      case 'C': break;
      default: return kDbfIoError;
    }
    if (length < 1 || length > 254 || decimals < 0 || decimals > 255) return kDbfIoError;
    record_length += length;
    uint8_t* d = &header[32 + kDescriptorSize * i];
    std::memcpy(d, f.name.data(), f.name.size());
    d[11] = uint8_t(type);
    d[16] = uint8_t(length);
    d[17] = uint8_t(decimals);
  }
  if (record_length > kDbfMaxCreateRecord) return kDbfIoError;
  // A memo field makes the version byte 0x83; the record count starts at 0.
  header[0] = memo ? 0x83 : 0x03;
  PutDate(&header[1], DbfToday());
  Put32(&header[4], 0);
  Put16(&header[8], uint32_t(header_length));
  Put16(&header[10], uint32_t(record_length));
  header[header_length - 2] = kDescriptorsEnd;
  header[header_length] = kEndOfFile;

  // O_TRUNC replaces any existing file at the path, and a failing close also counts as a failed
  // write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return kDbfIoError;
  bool ok = WriteFully(fd, 0, header.data(), header.size());
  if (::close(fd) != 0) ok = false;
  return ok ? kDbfOk : kDbfWriteFailed;
}

int DbfTable::Open(const std::string& path, bool writable, std::unique_ptr<DbfTable>* out) {
  // The output is cleared first so that every failure leaves it null.
  out->reset();
  if (g_open_tables >= kDbfMaxOpen) return kDbfIoError;
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return kDbfIoError;
  // A writer keeps other writers out; readers take no lock.
  if (writable && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return kDbfIoError;
  }
  std::unique_ptr<DbfTable> table(new DbfTable);
  table->fd_ = fd;  // closed by the destructor from here on
  // From here on, every early return drops `table`, whose destructor runs Close; that closes the
  // descriptor and lowers the counter again.
  ++g_open_tables;
  table->writable_ = writable;

  std::vector<uint8_t> head(kDbfHeaderReadSize);
  size_t got = 0;
  if (!ReadFully(fd, 0, head.data(), head.size(), &got) || got < 67) return kDbfIoError;
  const uint8_t* h = head.data();
  if (h[0] != 0x03 && h[0] != 0x83 && h[0] != 0xF5) return kDbfNotDbf;
  table->version_ = h[0];
  table->last_update_ = {1900 + h[1], h[2], h[3]};
  table->count_ = Get32(h + 4);
  table->header_length_ = Get16(h + 8);
  table->record_length_ = Get16(h + 10);

  // Descriptors follow the 32-byte header until a 0x0D byte. Each must lie wholly inside the bytes
  // read, and more than 255 are refused. Offsets count from the byte after the deletion flag, so
  // lengths 10 and 8 give offsets 0 and 10 and a sum of 19, which must equal the header's record
  // length.
  int n = 0;
  long sum = 1;
  for (;; ++n) {
    size_t at = 32 + size_t(kDescriptorSize) * n;
    if (at >= got) return kDbfNotDbf;
    if (h[at] == kDescriptorsEnd) break;
    if (n == kMaxDescriptors || at + kDescriptorSize > got) return kDbfNotDbf;
    const uint8_t* d = h + at;
    DbfField f;
    // The name ends at the first zero byte or after 11 bytes.
    f.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
    f.type = char(d[11]);
    f.length = d[16];
    f.decimals = d[17];
    f.offset = int(sum - 1);
    sum += f.length;
    table->fields_.push_back(std::move(f));
  }
  if (n == 0 || sum != table->record_length_) return kDbfNotDbf;
  // Records must start behind the descriptors, or writing one would destroy them.
  if (table->header_length_ < 32 + kDescriptorSize * n + 1) return kDbfNotDbf;

  int size = BufferSize(table->record_length_);
  // Window capacity is counted in whole records and is at least one, so for long records the
  // buffer can exceed BufferSize.
  table->capacity_ = std::max(1, (size - 1) / table->record_length_);
  table->buffer_.resize(size_t(table->capacity_) * table->record_length_);
  *out = std::move(table);
  return kDbfOk;
}

DbfTable::~DbfTable() { Close(); }

int DbfTable::Close() {
  // A closed table returns success, so the destructor's call after an explicit Close does nothing.
  if (fd_ < 0) return kDbfOk;
  int result = Flush();
  // Bytes 1 to 7 of the header get today's date and the record count, which Append keeps only in
  // memory. The first error from flush, stamp or close is returned; a failing close counts only
  // when something was written.
  if (written_) {
    uint8_t stamp[7];
    PutDate(stamp, DbfToday());
    Put32(stamp + 3, count_);
    int r = WriteAt(1, stamp, sizeof stamp);
    if (result == kDbfOk) result = r;
  }
  if (::close(fd_) != 0 && result == kDbfOk && written_) result = kDbfWriteFailed;
  fd_ = -1;
  --g_open_tables;
  return result;
}

// Sets written_ only on success; Close uses that flag to decide on the header stamp.
int DbfTable::WriteAt(uint64_t offset, const void* bytes, size_t size) {
  if (!WriteFully(fd_, offset, bytes, size)) return kDbfWriteFailed;
  written_ = true;
  return kDbfOk;
}

int DbfTable::Flush() {
  if (fd_ < 0) return kDbfIoError;
  // Slots [dirty_lo_, dirty_hi_) of the window are dirty; hi <= lo means none are.
  if (dirty_hi_ <= dirty_lo_) return kDbfOk;
  // With a 98-byte header, 19-byte records, a window starting at record 5 and dirty slots from 2,
  // the write starts at 98 + (5 - 1 + 2) * 19 = 212.
  const uint64_t at = uint64_t(header_length_) + uint64_t(first_ - 1 + dirty_lo_) * record_length_;
  std::vector<char> out(buffer_.begin() + ptrdiff_t(dirty_lo_) * record_length_,
                        buffer_.begin() + ptrdiff_t(dirty_hi_) * record_length_);
  // After appends, the dirty range ends with the last record, so the end marker lands right behind
  // it.
  if (appended_) out.push_back(char(kEndOfFile));
  int r = WriteAt(at, out.data(), out.size());
  if (r != kDbfOk) return r;  // kept dirty: a later flush tries again
  dirty_lo_ = dirty_hi_ = 0;
  appended_ = false;
  return kDbfOk;
}

int DbfTable::Read(uint32_t n, char* data, bool* deleted) {
  if (fd_ < 0) return kDbfIoError;
  if (n < 1 || n > count_) return kDbfOutOfRange;
  if (!InWindow(n)) {
    // Flushing before the refill keeps changed records from being overwritten in the window.
    // filled_ is zeroed first, so a failed read leaves an empty window.
    int r = Flush();
    if (r != kDbfOk) return r;
    filled_ = 0;
    // The window is filled from n forward and never past the last record.
    const uint32_t want = std::min<uint32_t>(uint32_t(capacity_), count_ - n + 1);
    size_t got = 0;
    bool ok = ReadFully(fd_, uint64_t(header_length_) + uint64_t(n - 1) * record_length_, buffer_.data(),
                        size_t(want) * record_length_, &got);
    if (!ok || got < size_t(record_length_)) return kDbfIoError;
    first_ = n;
    // A short read keeps only whole records.
    filled_ = int(got / size_t(record_length_));
  }
  // A '*' in the flag byte marks deletion; the caller gets the record without that byte.
  const char* rec = &buffer_[size_t(n - first_) * record_length_];
  *deleted = rec[0] == '*';
  std::memcpy(data, rec + 1, size_t(record_length_ - 1));
  return kDbfOk;
}

int DbfTable::Append(const char* data) {
  if (fd_ < 0 || !writable_) return kDbfIoError;
  if (count_ == UINT32_MAX) return kDbfIoError;
  const uint32_t n = count_ + 1;
  // The window is reused only when it holds records up to the current end and has a free slot;
  // otherwise it is flushed and restarted at the new record. With capacity 10, ten appends in a
  // row fill one window, and the eleventh flushes all ten in one write.
  if (!(filled_ > 0 && first_ + filled_ == n && filled_ < capacity_)) {
    int r = Flush();
    if (r != kDbfOk) return r;
    first_ = n;
    filled_ = 0;
  }
  const int index = filled_++;
  char* rec = &buffer_[size_t(index) * record_length_];
  rec[0] = ' ';
  std::memcpy(rec + 1, data, size_t(record_length_ - 1));
  // dirty_lo_ is set only when the range was empty; after an append the range always ends at the
  // new record.
  if (dirty_hi_ <= dirty_lo_) dirty_lo_ = index;
  dirty_hi_ = index + 1;
  appended_ = true;
  written_ = true;
  // The count in the file header is updated only by Close.
  count_ = n;
  return kDbfOk;
}

int DbfTable::Store(uint32_t n, char mark, const char* data) {
  if (fd_ < 0 || !writable_) return kDbfIoError;
  if (n < 1 || n > count_) return kDbfOutOfRange;
  written_ = true;
  // Inside the window, only the buffer changes and the dirty range widens to cover the slot.
  // Outside it, pending changes are flushed and the record goes straight to the file.
  if (InWindow(n)) {
    const int index = int(n - first_);
    char* rec = &buffer_[size_t(index) * record_length_];
    rec[0] = mark;
    if (data) std::memcpy(rec + 1, data, size_t(record_length_ - 1));
    if (dirty_hi_ <= dirty_lo_) {
      dirty_lo_ = index;
      dirty_hi_ = index + 1;
    } else {
      dirty_lo_ = std::min(dirty_lo_, index);
      dirty_hi_ = std::max(dirty_hi_, index + 1);
    }
    return kDbfOk;
  }
  int r = Flush();
  if (r != kDbfOk) return r;
  const uint64_t at = uint64_t(header_length_) + uint64_t(n - 1) * record_length_;
  // Without data, only the flag byte is written, which is how MarkDeleted uses it.
  if (!data) return WriteAt(at, &mark, 1);
  std::vector<char> rec(static_cast<size_t>(record_length_));
  rec[0] = mark;
  std::memcpy(rec.data() + 1, data, rec.size() - 1);
  return WriteAt(at, rec.data(), rec.size());
}

// A blank mark writes the record as live, reviving a deleted one.
int DbfTable::Update(uint32_t n, const char* data) { return Store(n, ' ', data); }
int DbfTable::MarkDeleted(uint32_t n) { return Store(n, '*', nullptr); }

}  // namespace vel
