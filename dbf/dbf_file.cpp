/*
 * Converts between dBASE field bytes and plain C++ values, and drives a DbfTable through one
 * current record. DbfFile owns the table, a record buffer without the deletion byte, the current
 * record number and a saved one. Navigation methods read into a temporary string and replace the
 * buffer and position only after the engine's read succeeds. GetField and SetField decode and
 * encode inside that buffer, and Insert or Update hand the whole buffer back to the table.
 * Opening, navigation and writes leave the engine's result, or the object's own failure code, in
 * status_, and FindDataFile resolves a data file's name against a directory list before Open.
 */
#include "dbf/dbf_file.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/codepage.h"
#include "base/path.h"

namespace vel {
namespace {

// Source of serial numbers: each DbfFile constructed takes the current value and advances it, so
// the first object gets 1.
int g_next_serial = 1;

// Integer of a text as atoi reads it: leading blanks, a sign, digits.
int LeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long v = 0;
  // The value is clamped at 100000000 after each digit so a long run of digits cannot overflow.
  // For example, "  -12ab" skips two blanks, takes the sign and gives -12, while a text without
  // digits gives 0.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min(v * 10 + (s[i] - '0'), 100000000L);
  return int(negative ? -v : v);
}

// Double at the start of a text after blanks and tabs, 0.0 when none can be read. The '+' is
// skipped by hand because std::from_chars accepts a leading '-' but not '+', and trailing
// characters are ignored, so "3.5kg" gives 3.5.
double LeadingDouble(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && s[i] == '+') ++i;
  double v = 0;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  return r.ec == std::errc() ? v : 0.0;
}

// Fills exactly `length` bytes at `out` with the text cut to that length or padded with blanks, so
// "AB" in 5 bytes gives "AB   "; no terminator is written.
void PutText(std::string_view text, int length, char* out) {
  const size_t n = std::min(text.size(), size_t(length));
  std::memcpy(out, text.data(), n);
  std::memset(out + n, ' ', size_t(length) - n);
}

// Byte-wise comparison after Cp866ToUpper on both sides, so names that differ only in case match;
// names of different lengths never do.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Cp866ToUpper(uint8_t(a[i])) != Cp866ToUpper(uint8_t(b[i]))) return false;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Two paths name the same file when device and inode agree, which also catches different spellings
// of one path. A path that cannot be stat'ed, such as one not yet created, never matches.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

DbfKind DbfKindOf(char type) {
  switch (type) {
    case 'D': return DbfKind::kDate;
    case 'L': return DbfKind::kBool;
    case 'N': return DbfKind::kNumber;
    default: return DbfKind::kText;
  }
}

DbfValue DbfDecode(const DbfField& field, std::string_view text) {
  switch (DbfKindOf(field.type)) {
    case DbfKind::kDate: {
      // Each date part reads at most n characters, and a part starting past the end of the text
      // reads as 0. A 5-byte text therefore gives a year from 4 characters, a month from one, and
      // day 0.
      auto part = [&](size_t from, size_t n) { return from < text.size() ? LeadingInt(text.substr(from, n)) : 0; };
      return DbfDate{part(0, 4), part(4, 2), part(6, 2)};
    }
    // Only an upper-case 'T' or 'Y' in the first byte counts as true; an empty field is false.
    case DbfKind::kBool: return !text.empty() && (text[0] == 'T' || text[0] == 'Y');
    case DbfKind::kNumber: return LeadingDouble(text);
    case DbfKind::kText: break;
  }
  return std::string(text);
}

bool DbfEncode(const DbfField& field, const DbfValue& value, char* out) {
  const int length = field.length;
  switch (DbfKindOf(field.type)) {
    case DbfKind::kDate: {
      const DbfDate* d = std::get_if<DbfDate>(&value);
      if (!d) return false;
      char text[48];
      // The buffer has room for three ints of any size, so snprintf never cuts them; a text longer
      // than the field is cut by PutText instead.
      std::snprintf(text, sizeof text, "%04d%02d%02d", d->year, d->month, d->day);
      PutText(text, length, out);
      return true;
    }
    case DbfKind::kBool: {
      const bool* b = std::get_if<bool>(&value);
      if (!b) return false;
      PutText(*b ? "T" : "F", length, out);
      return true;
    }
    case DbfKind::kNumber: {
      const double* v = std::get_if<double>(&value);
      if (!v) return false;
      // Fixed notation of the largest double with 255 decimals fits in 600 bytes.
      char text[640];
      int n;
      if (std::isfinite(*v)) {
        auto r = std::to_chars(text, text + sizeof text, *v, std::chars_format::fixed, field.decimals);
        // to_chars fails only when the text does not fit the buffer; length + 1 then forces the
        // star branch below.
        n = r.ec == std::errc() ? int(r.ptr - text) : length + 1;
      } else {
        // Infinities and NaN are printed by snprintf, giving text such as "inf" that is placed
        // like any other number text.
        n = std::snprintf(text, sizeof text, "%.*f", field.decimals, *v);
      }
      // With length 8, decimals 2 and value 3.5, the text is "3.50" and n = 4, so the field
      // becomes four blanks followed by "3.50". With length 3 the same value gives "***".
      if (n > length) {
        std::memset(out, '*', size_t(length));
      } else {
        std::memset(out, ' ', size_t(length - n));
        std::memcpy(out + (length - n), text, size_t(n));
      }
      return true;
    }
    case DbfKind::kText: break;
  }
  const std::string* s = std::get_if<std::string>(&value);
  if (!s) return false;
  PutText(*s, length, out);
  return true;
}

std::optional<DbfFieldSpec> DbfFieldFromDictionary(int type, int size, int point, std::string_view name) {
  DbfFieldSpec f;
  for (char c : name.substr(0, 10)) f.name += char(Cp866ToUpper(uint8_t(c)));
  // Numeric is the default; only the string, date and character cases switch the type letter.
  f.type = 'N';
  switch (type) {
    case 0: f.length = 5; break;                       // INT
    case 1: f.length = 9; break;                       // LONG
    case 2: case 3: f.length = 15; f.decimals = point; break;   // FLOAT, FLOATG
    case 4: case 5: case 6: case 16: f.length = 20; f.decimals = point; break;  // DOUBLE, DOUBLEG, DOUBLEM, DOUBLER
    // The dBASE length is one less than the dictionary size, so a size of 1 or less gives a length
    // that DbfCreate refuses.
    case 7: case 8: case 18: f.type = 'C'; f.length = size - 1; break;  // STRING, SNR, NUMSTR
    case 9: f.type = 'D'; f.length = 8; break;          // DATE
    case 10: case 11: f.length = 6; break;              // TIME, SHTM
    case 12: f.type = 'C'; f.length = 1; break;         // CHR
    case 13: f.length = 3; break;                       // UCHR
    default: return std::nullopt;                       // LDMON, LDMONR, LDOUBLE
  }
  return f;
}

// Serial numbers are taken at construction, so they follow creation order, not opening order.
DbfFile::DbfFile() : serial_(g_next_serial++) {}
DbfFile::~DbfFile() { Close(); }

int DbfFile::Open(const std::string& path, bool writable) {
  // Closing first drops the old table even when the new one then fails to open, which leaves the
  // object closed.
  Close();
  status_ = DbfTable::Open(path, writable, &table_);
  if (status_ != kDbfOk) {
    table_.reset();
    return status_;
  }
  path_ = path;
  // The buffer starts all blanks, and those blanks are what Insert writes for fields never set.
  record_.assign(size_t(table_->data_length()), ' ');
  position_ = saved_ = 0;
  deleted_ = false;
  return status_;
}

int DbfFile::Close() {
  // Having nothing open counts as success. Resetting table_ runs the table's destructor, whose own
  // Close finds the descriptor already closed. The status, record buffer and deleted flag are left
  // as they were.
  if (!table_) return kDbfOk;
  int r = table_->Close();
  table_.reset();
  path_.clear();
  position_ = saved_ = 0;
  return r;
}

bool DbfFile::Load(uint32_t n) {
  bool deleted = false;
  // Reading into a temporary keeps the buffer, position and deleted flag unchanged when the engine
  // fails; only the status records the failure.
  std::string data(record_.size(), ' ');
  status_ = table_->Read(n, data.data(), &deleted);
  if (status_ != kDbfOk) return false;
  record_ = std::move(data);
  deleted_ = deleted;
  position_ = n;
  return true;
}

bool DbfFile::Next() {
  if (!table_) return Fail(kDbfIoError);
  // The counter is 64-bit so the loop ends even when record_count is UINT32_MAX. Deleted records
  // are skipped, and a read error stops the walk with the position unchanged.
  for (uint64_t n = uint64_t(position_) + 1; n <= table_->record_count(); ++n) {
    bool deleted = false;
    std::string data(record_.size(), ' ');
    status_ = table_->Read(uint32_t(n), data.data(), &deleted);
    if (status_ != kDbfOk) return false;
    if (deleted) continue;
    record_ = std::move(data);
    deleted_ = false;
    position_ = uint32_t(n);
    return true;
  }
  position_ = 0;
  return Fail(kDbfOutOfRange);
}

bool DbfFile::Prev() {
  if (!table_) return Fail(kDbfIoError);
  // From position 0 the walk starts at the last record; with an empty table n is 0 and the loop
  // does not run. The unsigned counter stops after record 1 because --n then gives 0.
  uint32_t n = position_ == 0 ? table_->record_count() : position_ - 1;
  for (; n >= 1; --n) {
    bool deleted = false;
    std::string data(record_.size(), ' ');
    status_ = table_->Read(n, data.data(), &deleted);
    if (status_ != kDbfOk) return false;
    if (deleted) continue;
    record_ = std::move(data);
    deleted_ = false;
    position_ = n;
    return true;
  }
  position_ = 0;
  return Fail(kDbfOutOfRange);
}

uint32_t DbfFile::GetPos() {
  saved_ = position_;
  return position_;
}

bool DbfFile::GetDirect(int64_t n) {
  if (!table_) return Fail(kDbfIoError);
  // A zero n means the position saved by the last GetPos; if that is also 0, the range check below
  // fails. Deleted records are read too, and deleted_ tells which.
  if (n == 0) n = saved_;
  if (n < 1 || n > int64_t(table_->record_count())) return Fail(kDbfOutOfRange);
  return Load(uint32_t(n));
}

bool DbfFile::Insert() {
  if (!table_) return Fail(kDbfIoError);
  // The buffer is appended as it is, so fields not set since the last read or ClearRecord keep the
  // values they had then.
  status_ = table_->Append(record_.data());
  if (status_ != kDbfOk) return false;
  position_ = table_->record_count();
  deleted_ = false;
  return true;
}

bool DbfFile::Update() {
  if (!table_) return Fail(kDbfIoError);
  if (position_ == 0) return Fail(kDbfOutOfRange);
  // The table writes the record with a blank mark, so updating a deleted record revives it.
  status_ = table_->Update(position_, record_.data());
  if (status_ != kDbfOk) return false;
  deleted_ = false;
  return true;
}

bool DbfFile::Delete() {
  if (!table_) return Fail(kDbfIoError);
  if (position_ == 0) return Fail(kDbfOutOfRange);
  // Only the mark in the file changes; the buffer keeps the record's data.
  status_ = table_->MarkDeleted(position_);
  if (status_ != kDbfOk) return false;
  deleted_ = true;
  return true;
}

void DbfFile::ClearRecord() { record_.assign(record_.size(), ' '); }

uint32_t DbfFile::NRecords() const { return table_ ? table_->record_count() : 0; }
int DbfFile::FieldCount() const { return table_ ? int(table_->fields().size()) : 0; }

int DbfFile::FieldIndex(std::string_view name) const {
  // Linear search that returns the first match; with no table, FieldCount is 0 and the result is
  // -1.
  for (int i = 0; i < FieldCount(); ++i)
    if (EqualNoCase(table_->fields()[size_t(i)].name, name)) return i;
  return -1;
}

std::string DbfFile::FieldName(int index) const {
  if (FieldCount() == 0) return {};
  if (index < 0 || index >= FieldCount()) index = 0;
  return table_->fields()[size_t(index)].name;
}

const DbfField* DbfFile::Field(int index) const {
  if (index < 0 || index >= FieldCount()) return nullptr;
  return &table_->fields()[size_t(index)];
}

std::string_view DbfFile::FieldText(int index) const {
  const DbfField* f = Field(index);
  if (!f) return {};
  // The view points into record_, so it is invalidated when a later Next, Prev or GetDirect moves
  // a new string into the buffer.
  return std::string_view(record_).substr(size_t(f->offset), size_t(f->length));
}

std::optional<DbfValue> DbfFile::GetField(int index) const {
  const DbfField* f = Field(index);
  if (!f) return std::nullopt;
  return DbfDecode(*f, FieldText(index));
}

bool DbfFile::SetField(int index, const DbfValue& value) {
  const DbfField* f = Field(index);
  // Only the buffer changes, and the file sees the value on the next Insert or Update. A value of
  // the wrong kind leaves the field bytes untouched.
  return f && DbfEncode(*f, value, record_.data() + f->offset);
}

std::vector<DbfFieldSpec> DbfFile::Specs() const {
  std::vector<DbfFieldSpec> specs;
  if (!table_) return specs;
  for (const DbfField& f : table_->fields()) specs.push_back({f.name, f.type, f.length, f.decimals});
  return specs;
}

int DbfFile::Clone(const std::string& path) {
  if (!table_) return status_ = kDbfIoError;
  // The mode is captured before Close, since table_ is gone afterwards.
  const bool writable = table_->writable();
  if (SameFile(path, path_)) return status_ = kDbfIoError;  // would wipe the table under the object
  // DbfCreate truncates an existing file, which is why the same-file check has to come first. If
  // creation fails the object stays on its table; once Close has run, a failed Open leaves it
  // closed.
  status_ = DbfCreate(path, Specs());
  if (status_ != kDbfOk) return status_;
  Close();
  return Open(path, writable);
}

std::string FindDataFile(std::string_view name, std::string_view dirs, std::string_view ext) {
  std::string file(name);
  // A name ending in '.' never gets `ext`, so "X." stays as it is while "X" gets the extension.
  if (SplitPath(file).ext.empty() && (file.empty() || file.back() != '.')) file += ext;
  const bool rooted = (file.size() >= 2 && file[1] == ':') ||
                      (!file.empty() && (file[0] == '$' || file[0] == '\\' || file[0] == '/'));
  if (rooted) return ResolvePath(file);
  std::string last;
  size_t pos = 0;
  // Using <= lets the segment after the last ';' run, and an empty list gives one empty segment,
  // which is skipped. With dirs "a; b", name "x" and ext ".dbf", " b" is trimmed to "b", and the
  // JoinPath results for a and b are tried. If neither exists, the resolved path in b is returned.
  while (pos <= dirs.size()) {
    size_t end = dirs.find(';', pos);
    if (end == std::string_view::npos) end = dirs.size();
    std::string_view dir = dirs.substr(pos, end - pos);
    pos = end + 1;
    while (!dir.empty() && dir.front() == ' ') dir.remove_prefix(1);
    while (!dir.empty() && dir.back() == ' ') dir.remove_suffix(1);
    if (dir.empty()) continue;
    std::string candidate = ResolvePath(JoinPath(dir, file));
    if (Exists(candidate)) return candidate;
    last = std::move(candidate);
  }
  return last.empty() ? ResolvePath(file) : last;
}

}  // namespace vel
