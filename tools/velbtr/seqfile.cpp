/*
 * Reads and writes the sequential record format: each record is its decimal length, a comma,
 * exactly that many raw bytes and CR LF, and one kSeqEnd byte ends the file. SeqReader pulls 64
 * KiB at a time from a descriptor and keeps the byte offset, line and count of records read. Next
 * returns kRecord, kEnd or kError; on error, the record number, line, offset and message it filled
 * go into SeqError::Where. Input with no end mark is reported as truncated, not taken as a normal
 * end.
 */
#include "tools/velbtr/seqfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vel::tools {

namespace {

constexpr size_t kBufferSize = 1 << 16;
// Any length up to 0xFFFFFFFF has at most 10 digits; refusing an eleventh also keeps the uint64_t
// sum from overflowing.
constexpr int kMaxDigits = 10;  // 4294967295 and below

}  // namespace

// For example, the bytes "abc" are written as "3,abc\r\n".
bool WriteSeqRecord(std::FILE* out, const void* data, size_t length) {
  if (std::fprintf(out, "%zu,", length) < 0) return false;
  if (length && std::fwrite(data, 1, length, out) != length) return false;
  return std::fwrite("\r\n", 1, 2, out) == 2;
}

bool WriteSeqEnd(std::FILE* out) { return std::fputc(kSeqEnd, out) != EOF; }

std::string SeqError::Where() const {
  return "record " + std::to_string(record) + ", line " + std::to_string(line) + ", byte offset " +
         std::to_string(offset) + ": " + message;
}

SeqReader::SeqReader(int fd) : fd_(fd), buf_(kBufferSize) {}

// It reads only once the buffer is used up; after end of input or a read error it never reads
// again, and the errno is kept for FailInput.
bool SeqReader::Fill() {
  if (pos_ < end_) return true;
  if (eof_) return false;
  pos_ = 0;
  end_ = 0;
  // An interrupted read ends the input as a read error: the caller decides
  // whether it was asked to stop.
  ssize_t n = ::read(fd_, buf_.data(), buf_.size());
  if (n <= 0) {
    eof_ = true;
    if (n < 0) read_errno_ = errno;
    return false;
  }
  end_ = size_t(n);
  return true;
}

int SeqReader::Peek() { return Fill() ? static_cast<unsigned char>(buf_[pos_]) : -1; }

// Every byte taken through here moves the offset, and a newline moves the line count, so error
// positions follow what was consumed.
int SeqReader::Get() {
  int c = Peek();
  if (c < 0) return c;
  ++pos_;
  ++offset_;
  if (c == '\n') ++line_;
  return c;
}

SeqReader::Result SeqReader::Fail(const std::string& message) { return FailAt(offset_, line_, message); }

SeqReader::Result SeqReader::FailAt(uint64_t offset, uint64_t line, const std::string& message) {
  // records_ counts only completed records, so the one being read is reported as records_ + 1.
  error_.record = records_ + 1;
  error_.line = line;
  error_.offset = offset;
  error_.message = message;
  return Result::kError;
}

SeqReader::Result SeqReader::FailInput() {
  if (read_errno_) return Fail(std::string("read error: ") + std::strerror(read_errno_));
  return Fail("the input ends here without the end mark (Ctrl-Z): it is truncated");
}

// Peek leaves the byte in place, so describing it does not change the position that the error
// reports.
std::string SeqReader::Found() {
  int c = Peek();
  if (c < 0) return "the end of the input";
  char buf[32];
  if (c >= 0x21 && c < 0x7F)
    std::snprintf(buf, sizeof buf, "'%c' (0x%02X)", c, c);
  else
    std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
  return buf;
}

SeqReader::Result SeqReader::Next(std::string* record, const LengthCheck& check) {
  record->clear();
  // The start of the record is saved, so a length refused by the caller points at the length
  // digits instead of at the comma.
  record_line_ = line_;
  record_offset_ = offset_;
  int c = Peek();
  if (c < 0) return FailInput();
  if (c == kSeqEnd) {
    Get();
    if (Peek() >= 0) {
      // Counted as the record that would have followed.
      return Fail("data after the end mark (Ctrl-Z): found " + Found());
    }
    if (read_errno_) return FailInput();
    return Result::kEnd;
  }
  if (c < '0' || c > '9') return Fail("expected the record length (decimal digits), found " + Found());

  uint64_t length = 0;
  int digits = 0;
  while ((c = Peek()) >= '0' && c <= '9') {
    if (++digits > kMaxDigits) return Fail("the record length has more than 10 digits");
    length = length * 10 + uint64_t(c - '0');
    Get();
  }
  // Ten digits can still reach 9999999999, which is above the 32-bit limit.
  if (length > 0xFFFFFFFFu) return Fail("record length " + std::to_string(length) + " is too large");
  if (c < 0) return FailInput();
  if (c != ',') return Fail("expected ',' after the record length " + std::to_string(length) + ", found " + Found());
  if (check) {
    // The check runs before the comma and the bytes are consumed, so an unacceptable length costs
    // no reading and nothing is appended.
    std::string refused = check(length);
    if (!refused.empty()) return FailAt(record_offset_, record_line_, refused);  // at the length itself
  }
  Get();  // the comma

  // The bytes go in as they arrive, so a length the input cannot back
  // never makes the buffer grow beyond what was really read.
  uint64_t left = length;
  while (left > 0) {
    if (!Fill()) {
      if (read_errno_) return FailInput();
      return Fail("the record is shorter than its length: " + std::to_string(length) + " bytes said, " +
                  std::to_string(length - left) + " found before the end of the input");
    }
    size_t n = size_t(std::min<uint64_t>(left, end_ - pos_));
    const char* p = buf_.data() + pos_;
    record->append(p, n);
    // Newlines inside the record bytes are still counted, so line numbers later in the input stay
    // right.
    line_ += uint64_t(std::count(p, p + n, '\n'));
    pos_ += n;
    offset_ += n;
    left -= n;
  }
  if ((c = Peek()) != '\r') {
    if (c < 0) return FailInput();
    return Fail("expected CR LF after the " + std::to_string(length) + " record bytes, found " + Found());
  }
  Get();
  if ((c = Peek()) != '\n') {
    if (c < 0) return FailInput();
    return Fail("expected LF after CR at the end of the record, found " + Found());
  }
  Get();
  // Only a record that ends with both CR and LF is counted.
  ++records_;
  return Result::kRecord;
}

}  // namespace vel::tools
