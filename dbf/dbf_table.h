// The dBASE III file engine: one open table with its header, field table and
// a record buffer that reads ahead and writes behind.
//
// File layout (all numbers little-endian):
//   0   version byte: 0x03, 0x83 (with memo fields) or 0xF5
//   1   date of last update: year - 1900, month, day (one byte each)
//   4   u32 record count
//   8   u16 header length (offset of record 1)
//   10  u16 record length (deletion byte + the field lengths)
//   12  20 zero bytes
//   32  field descriptors of 32 bytes: name (11 bytes, NUL-padded, at most
//       10 characters), type letter, 4 zero bytes, length, decimals, 14 zero
//       bytes; ended by 0x0D (files written here add a zero byte, counted in
//       the header length)
//   header length: the records, each a deletion byte (' ' live, '*' deleted)
//       and the field texts; the file ends with 0x1A.
//
// Results of every operation: kDbfOk, or one of the failure codes below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vel {

enum DbfResult : int {
  kDbfOk = 0,
  kDbfIoError = 1,    // input/output or resource failure, also a read-only table written to
  kDbfNotDbf = 2,     // not a dBASE file of an accepted kind, or a header that contradicts itself
  kDbfOutOfRange = 3, // record number outside 1 .. count
  kDbfWriteFailed = 4,
};

// At most this many tables are open at a time; one more open fails with kDbfIoError.
inline constexpr int kDbfMaxOpen = 10;
// Longest record a new table may have (deletion byte included).
inline constexpr int kDbfMaxCreateRecord = 16380;
// Bytes of header read at open.
inline constexpr int kDbfHeaderReadSize = 8200;

struct DbfDate {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const DbfDate&) const = default;
};

// A field as the table holds it.
struct DbfField {
  std::string name;  // as stored, at most 10 characters
  char type = 'C';   // as stored
  int length = 0;
  int decimals = 0;
  int offset = 0;  // in the record data, which starts after the deletion byte
};

// A field asked for by DbfCreate.
struct DbfFieldSpec {
  std::string name;
  char type = 'C';  // C, D, L, M or N in either case
  int length = 0;   // taken for C and N; D, L and M have fixed lengths
  int decimals = 0; // N only
};

// Today's date for headers; replaceable (null restores the system clock).
using DbfClock = DbfDate (*)();
void DbfSetClock(DbfClock clock);
DbfDate DbfToday();

// Makes an empty table at `path` (replacing a file there). kDbfIoError for no
// field, a name longer than 10 characters, a bad type letter, a length outside
// 1..254, decimals outside 0..255, a record longer than kDbfMaxCreateRecord or
// a failed create; kDbfWriteFailed when the header cannot be written.
int DbfCreate(const std::string& path, const std::vector<DbfFieldSpec>& fields);

// Number of tables open now.
int DbfOpenCount();

class DbfTable {
 public:
  // Opens `path`: read-only without restriction on others, or read-write with
  // writing by other writers refused. kDbfIoError when no slot is free, the
  // open fails or fewer than 67 header bytes exist; kDbfNotDbf for another
  // version byte, no descriptor, no 0x0D behind the descriptors, a record
  // length other than 1 + the field lengths, or a header length that does not
  // reach past the descriptors.
  static int Open(const std::string& path, bool writable, std::unique_ptr<DbfTable>* out);

  ~DbfTable();  // closes, dropping any failure; call Close to see it
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // Writes what is buffered and, when anything was written since the open,
  // the header's date and record count. The table is closed whatever the result.
  int Close();

  bool writable() const { return writable_; }
  uint8_t version() const { return version_; }
  DbfDate last_update() const { return last_update_; }
  uint32_t record_count() const { return count_; }
  int record_length() const { return record_length_; }  // deletion byte included
  int data_length() const { return record_length_ - 1; }
  int header_length() const { return header_length_; }
  const std::vector<DbfField>& fields() const { return fields_; }
  int buffer_records() const { return capacity_; }

  // Record n (1-based): its data_length() bytes into `data`, its deletion mark into `deleted`.
  int Read(uint32_t n, char* data, bool* deleted);
  // A new live record behind the last one; data_length() bytes.
  int Append(const char* data);
  // Rewrites record n as a live record.
  int Update(uint32_t n, const char* data);
  // Marks record n deleted.
  int MarkDeleted(uint32_t n);
  // Writes the buffered records.
  int Flush();

 private:
  DbfTable() = default;
  bool InWindow(uint32_t n) const { return n >= first_ && n < first_ + filled_; }
  int WriteAt(uint64_t offset, const void* bytes, size_t size);
  int Store(uint32_t n, char mark, const char* data);  // update or mark in place

  int fd_ = -1;
  bool writable_ = false;
  bool written_ = false;
  uint8_t version_ = 0;
  DbfDate last_update_;
  uint32_t count_ = 0;
  int header_length_ = 0;
  int record_length_ = 0;
  std::vector<DbfField> fields_;

  // Record buffer: records first_ .. first_ + filled_ - 1; [dirty_lo_, dirty_hi_)
  // of them (indexes into the buffer) still to be written; appended_ when that
  // range reaches new records, so the end-of-file byte follows them.
  std::vector<char> buffer_;
  int capacity_ = 1;
  uint32_t first_ = 0;
  int filled_ = 0;
  int dirty_lo_ = 0;
  int dirty_hi_ = 0;
  bool appended_ = false;
};

}  // namespace vel
