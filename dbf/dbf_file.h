// The dBASE file object a macro variable holds: a table of the engine, the
// current record number, one record buffer (without the deletion byte), the
// status of the last operation and the position saved by GetPos. Its methods
// are the procedures of the "btrieve" module for dBASE files, one to one;
// field values are plain C++ types the macro side converts to its values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dbf/dbf_table.h"

namespace vel {

// The value type a field reads as and takes on writing:
// D -> kDate, L -> kBool, N -> kNumber, any other letter -> kText.
enum class DbfKind { kText, kNumber, kDate, kBool };
DbfKind DbfKindOf(char type);

// std::string for kText, double for kNumber, DbfDate for kDate, bool for kBool.
using DbfValue = std::variant<std::string, double, DbfDate, bool>;

// Field text <-> value, as the object reads and writes fields. `text` is the
// field's bytes. Numbers: leading blanks skipped, decimal text up to the
// first other character (none: 0). Dates: year from the first 4 characters,
// month and day from the next two pairs. Bools: true for 'T' or 'Y' only.
DbfValue DbfDecode(const DbfField& field, std::string_view text);
// Writes `value` into the field's `field.length` bytes at `out`: numbers with
// the field's decimals right-aligned (all '*' when too long), dates
// "YYYYMMDD", bools 'T'/'F', texts cut or padded with blanks. False (and
// nothing written) when the value is not of the field's kind.
bool DbfEncode(const DbfField& field, const DbfValue& value, char* out);

// dBASE field for a dictionary field of type code `type` (INT 0 ... NUMSTR 18)
// with Fsize `size` and Fpoint `point`; the name is cut to 10 characters and
// upper-cased. nullopt for LDMON, LDMONR, LDOUBLE and unknown codes.
std::optional<DbfFieldSpec> DbfFieldFromDictionary(int type, int size, int point, std::string_view name);

class DbfFile {
 public:
  DbfFile();
  ~DbfFile();
  DbfFile(const DbfFile&) = delete;
  DbfFile& operator=(const DbfFile&) = delete;

  // Opens the table at `path` (already found, see FindDataFile): read-only, or
  // read-write when `writable`. Closes what was open first. Not positioned
  // afterwards, record buffer blank. Returns the engine's result.
  int Open(const std::string& path, bool writable);
  // Writes what is buffered and closes; the engine's result.
  int Close();
  bool is_open() const { return table_ != nullptr; }

  // Next/previous live record (from not positioned: record 1 / the last);
  // past the end the object is not positioned and the result false.
  bool Next();
  bool Prev();
  // The current record number (0 = not positioned), also saved for GetDirect(0).
  uint32_t GetPos();
  // Reads record n, deleted or not; 0 = the saved position.
  bool GetDirect(int64_t n);
  // New live record from the record buffer; it becomes the current one.
  bool Insert();
  // Rewrites the current record from the record buffer (as a live record).
  bool Update();
  // Marks the current record deleted; it stays current.
  bool Delete();
  void Rewind() { position_ = 0; }
  // Blanks the record buffer.
  void ClearRecord();

  // Records including deleted ones; 0 when not open.
  uint32_t NRecords() const;
  int FieldCount() const;
  // Index of a field by name without regard to case, -1 when absent.
  int FieldIndex(std::string_view name) const;
  // Name of field i; an index out of range gives the first field's name.
  std::string FieldName(int index) const;
  const DbfField* Field(int index) const;
  // Path of the open table ("" when none).
  const std::string& FileName() const { return path_; }

  // Reads and writes fields of the record buffer; nullopt/false for an index out of range.
  std::optional<DbfValue> GetField(int index) const;
  bool SetField(int index, const DbfValue& value);
  // The field's stored bytes.
  std::string_view FieldText(int index) const;
  // The whole record buffer (data_length bytes).
  std::string_view Record() const { return record_; }

  // Makes an empty table with the same fields at `path` and reopens the
  // object on it in the same mode; the engine's result (the object stays on
  // its table when the new one cannot be made).
  int Clone(const std::string& path);
  // The fields of the open table, as DbfCreate takes them.
  std::vector<DbfFieldSpec> Specs() const;

  uint32_t position() const { return position_; }
  bool deleted() const { return deleted_; }  // of the record last read
  int status() const { return status_; }     // result of the last operation
  int serial() const { return serial_; }     // running number of the object
  bool writable() const { return table_ && table_->writable(); }
  const DbfTable* table() const { return table_.get(); }

 private:
  bool Load(uint32_t n);
  bool Fail(int status) {
    status_ = status;
    return false;
  }

  std::unique_ptr<DbfTable> table_;
  std::string path_;
  std::string record_;
  uint32_t position_ = 0;
  uint32_t saved_ = 0;
  bool deleted_ = false;
  int status_ = kDbfOk;
  int serial_;
};

// A data file's path from its name and a ';'-separated directory list:
// `ext` (".dbf", ".txt") is added when the name has no extension; a name
// with a drive letter or starting with '$', '\' or '/' is taken as it is;
// otherwise each non-empty directory is tried in order and the first that
// holds the file (names matched without regard to case) wins; when none does,
// the path in the last directory is taken (the name itself with no directory).
std::string FindDataFile(std::string_view name, std::string_view dirs, std::string_view ext);

}  // namespace vel
