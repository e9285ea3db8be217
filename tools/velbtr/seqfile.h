// The unformatted sequential form of a file's records, as save writes and
// load reads it: for each record its length in decimal ASCII digits, a
// comma, the record bytes and CR LF; after the last record one Ctrl-Z (0x1A)
// and nothing else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vel::tools {

inline constexpr char kSeqEnd = '\x1A';

// Appends one record to `out`; false on a write error.
bool WriteSeqRecord(std::FILE* out, const void* data, size_t length);
// Writes the end mark; false on a write error.
bool WriteSeqEnd(std::FILE* out);

// Where reading stopped and why.
struct SeqError {
  uint64_t record = 0;  // 1-based number of the record being read
  uint64_t line = 0;    // 1-based; every LF byte read so far counts, those inside records too
  uint64_t offset = 0;  // 0-based byte offset of the failure
  std::string message;
  // "record 3, line 3, byte offset 57: <message>"
  std::string Where() const;
};

// Reads records one at a time from a file descriptor, holding only the
// current one. Records are taken as soon as their bytes arrive (a pipe need
// not fill the buffer first).
class SeqReader {
 public:
  explicit SeqReader(int fd);

  enum class Result { kRecord, kEnd, kError };

  // Checks a record length before its bytes are read: "" accepts it, any
  // other text is the reason it is refused.
  using LengthCheck = std::function<std::string(uint64_t length)>;

  // Reads the next record into *record. kEnd once the end mark was read
  // and nothing follows it; kError with error() set otherwise.
  Result Next(std::string* record, const LengthCheck& check);

  const SeqError& error() const { return error_; }
  // Records read so far.
  uint64_t records() const { return records_; }
  // Line and offset where the last record read (or being read) starts.
  uint64_t record_line() const { return record_line_; }
  uint64_t record_offset() const { return record_offset_; }
  uint64_t offset() const { return offset_; }

 private:
  int Peek();
  int Get();
  bool Fill();
  Result Fail(const std::string& message);
  Result FailAt(uint64_t offset, uint64_t line, const std::string& message);
  Result FailInput();
  // "'x' (0x78)" or "0x0D" or "the end of the input" for what stands at the current offset.
  std::string Found();

  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  int read_errno_ = 0;
  uint64_t offset_ = 0;
  uint64_t line_ = 1;
  uint64_t records_ = 0;
  uint64_t record_line_ = 1;
  uint64_t record_offset_ = 0;
  SeqError error_;
};

}  // namespace vel::tools
