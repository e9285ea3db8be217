// The text form of a dictionary: the exporter walks the dictionary file
// record by record; the builder checks the whole text first, then writes
// a new dictionary file under a temporary name and renames it into place.
#include "dict/dict_text.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/codepage.h"
#include "base/text_form.h"
#include "base/path.h"
#include "dict/btrv_call.h"
#include "dict/dictionary_internal.h"
#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel::dict {
namespace {

// Page size used when a file block has no `page` statement, and the value the exporter leaves out.
constexpr uint16_t kDefaultPage = 2048;
constexpr uint16_t kViewShown = 'X';  // "X" with its terminator as a little-endian word

// Text widths in CP866 bytes, terminator excluded.
constexpr size_t kFileNameMax = 12;
constexpr size_t kOwnerMax = 8;
constexpr size_t kFileCommentMax = 32;
constexpr size_t kFieldNameMax = 23;
constexpr size_t kFieldCommentMax = 36;
constexpr size_t kKeyCommentMax = 21;

// ---- Writing ------------------------------------------------------------------------------

// "-" alone stands for an empty value, so it is never a bare word.
bool BareSafe(const std::string& text) { return text != "-" && textform::BareSafe(text); }

using textform::Quote;

// A name as a bare word when it can be one, else quoted.
std::string Word(const std::string& text) { return BareSafe(text) ? Cp866ToUtf8(text) : Quote(text); }

// A word with bits at or above the row's letter count cannot be spelled in letters, so it goes out
// as hex. For example, with 8 letters, 0x0100 gives "0x0100". Otherwise the letters follow bit
// order, and 0 gives an empty string.
std::string Flags(const FlagRow& row, uint16_t word) {
  if (word >> row.count) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", word);
    return hex;
  }
  std::string letters;
  for (int i = 0; i < row.count; ++i)
    if (word & (1u << i)) letters += row.letters[i];
  return letters;
}

// Trailing zero bytes are dropped, so an all-zero array gives an empty string, which callers leave
// out. For example, {0x12,0,0x34,0,0,0} gives "120034". ParseHex zero-fills the rest, so the round
// trip holds.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  size_t n = N;
  while (n > 0 && bytes[n - 1] == 0) --n;
  std::string out;
  char pair[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

// Types without a name are written as their number, which FieldLine accepts in place of a name.
std::string FieldTypeName(int type) {
  const FieldTypeInfo* info = FieldTypeOf(type);
  return info ? info->name : std::to_string(type);
}

std::string KeyTypeName(int type) {
  const KeyTypeInfo* info = KeyTypeOf(type);
  return info ? info->name : std::to_string(type);
}

void Attr(std::string& line, const char* name, const std::string& value) {
  line += ' ';
  line += name;
  line += '=';
  line += value;
}
// Writes the attribute only when it differs from the value the parser assumes when it is absent.
void AttrIf(std::string& line, const char* name, long value, long default_value = 0) {
  if (value != default_value) Attr(line, name, std::to_string(value));
}

void WriteFile(const FileRecord& f, const std::vector<FieldRecord>& fields, const std::vector<KeyRecord>& keys,
               std::string* out) {
  std::string& o = *out;
  // Every statement below is written only when it differs from what Parser fills in by itself, so
  // reading the text back gives the same records.
  o += "file " + Word(f.name) + "\n";
  if (!f.comment.empty()) o += "  comment " + Quote(f.comment) + "\n";
  if (!f.owner.empty() || f.owner_flags) {
    o += "  owner " + Word(f.owner);
    if (f.owner_flags) o += " flags=" + Flags(kOwnerFlagRow, f.owner_flags);
    o += "\n";
  }
  if (f.page_size != kDefaultPage) o += "  page " + std::to_string(f.page_size) + "\n";
  if (f.file_flags) o += "  flags " + Flags(kFileFlagRow, f.file_flags) + "\n";
  if (f.prealloc) o += "  prealloc " + std::to_string(f.prealloc) + "\n";
  if (f.max_var_len) o += "  maxvarlen " + std::to_string(f.max_var_len) + "\n";
  if (f.use_blob) o += f.use_blob == 1 ? std::string("  useblob\n") : "  useblob " + std::to_string(f.use_blob) + "\n";
  // reclen and keys are written only when they differ from what Parser::Finish computes: the sum
  // of the field sizes, and the number of segments without the continued flag.
  uint32_t total = 0;
  for (const FieldRecord& d : fields) total += uint32_t(d.size);
  uint16_t ended = 0;
  for (const KeyRecord& k : keys)
    if (!(k.flags & kSegContinued)) ++ended;
  // The sum is compared in 16 bits, as Finish stores it.
  if (f.record_length != uint16_t(total)) o += "  reclen " + std::to_string(f.record_length) + "\n";
  if (f.key_count != ended) o += "  keys " + std::to_string(f.key_count) + "\n";
  if (f.record_count) o += "  records " + std::to_string(f.record_count) + "\n";
  if (f.reserved) o += "  reserved " + std::to_string(f.reserved) + "\n";
  if (std::string extra = Hex(f.extra); !extra.empty()) o += "  extra " + extra + "\n";

  int previous = 0;
  for (const FieldRecord& d : fields) {
    std::string line = "  field " + Word(d.name) + " " + FieldTypeName(d.type);
    const FieldTypeInfo* info = FieldTypeOf(d.type);
    // The size is written for string types, unknown types and non-standard sizes; FieldLine
    // requires it for string types and unknown type numbers.
    if (!info || IsStringField(d.type) || d.size != info->size) line += " " + std::to_string(d.size);
    int16_t length;
    uint16_t point;
    // Defaults come from the same function FieldLine calls once type and size are known.
    FieldOutputDefaults(d.type, d.size, &length, &point);
    AttrIf(line, "length", d.length, length);
    AttrIf(line, "point", d.point, point);
    // Only 0 and kViewShown can be written as letters; any other word goes out as raw viewl/viewp
    // numbers. "LP" is the default and is omitted, and neither shown gives "view=-".
    auto canonical = [](uint16_t w) { return w == kViewShown || w == 0; };
    if (canonical(d.view_list) && canonical(d.view_panel)) {
      std::string view = std::string(d.view_list ? "L" : "") + (d.view_panel ? "P" : "");
      if (view != "LP") Attr(line, "view", view.empty() ? "-" : view);
    } else {
      Attr(line, "viewl", std::to_string(d.view_list));
      Attr(line, "viewp", std::to_string(d.view_panel));
    }
    AttrIf(line, "export", d.export_order, 1);
    AttrIf(line, "import", d.import_order, 1);
    // A number is written only where it breaks the previous+1 sequence the parser counts. For
    // example, numbers 1, 2, 5 write number=5 on the third field only.
    AttrIf(line, "number", d.number, previous + 1);
    previous = d.number;
    if (!d.comment.empty()) line += " " + Quote(d.comment);
    o += line + "\n";
  }

  previous = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const KeyRecord& k = keys[i];
    // A line begins a new key unless the previous segment carries the continued flag.
    bool starts = i == 0 || !(keys[i - 1].flags & kSegContinued);
    const FieldRecord* field = nullptr;
    for (const FieldRecord& d : fields) {
      // A field code of 0 names no field and is written as "-".
      if (k.field_code != 0 && d.code == k.field_code) {
        field = &d;
        break;
      }
    }
    std::string line = std::string(starts ? "  key " : "  segment ") + (field ? Word(field->name) : "-");
    uint16_t flags = k.flags;
    // Except on the last segment, the continued flag is dropped here, because Finish sets it again
    // whenever the next line is a `segment`.
    if (i + 1 < keys.size()) flags = uint16_t(flags & ~kSegContinued);  // implied by the next line
    if (flags) Attr(line, "flags", Flags(kKeyFlagRow, flags));
    if (k.type) Attr(line, "type", KeyTypeName(k.type));
    // The length default is the field's size, or 0 without a field, matching what Finish fills in
    // when no length= is given.
    AttrIf(line, "length", k.length, field ? uint16_t(field->size) : 0);
    AttrIf(line, "null", k.null_value);
    AttrIf(line, "acs", k.acs);
    AttrIf(line, "offset", k.offset);
    AttrIf(line, "position", k.position);
    AttrIf(line, "count", long(k.count));
    AttrIf(line, "reserved", k.reserved);
    AttrIf(line, "keynum", k.key_number);
    AttrIf(line, "number", k.number, previous + 1);
    previous = k.number;
    if (std::string extra = Hex(k.extra); !extra.empty()) Attr(line, "extra", extra);
    if (!k.comment.empty()) line += " " + Quote(k.comment);
    o += line + "\n";
  }
}

// ---- Reading ---------------------------------------------------------------------------

using textform::Token;

// Collects (line, message) pairs; parsing goes on after each error, so one pass reports them all.
struct Errors {
  std::vector<DictTextError>* list;
  void Add(int line, std::string message) { list->push_back({line, std::move(message)}); }
};

using textform::HexDigit;
using textform::Tokenize;

using textform::ParseNumber;

// Flag letters of `row` (any case, "-" for none) or a number.
bool ParseFlags(const FlagRow& row, const std::string& text, uint16_t* out) {
  // Accepts "-" for zero, a number when the text starts with a digit, or letters in any case, each
  // giving the bit of its index in the row. With row "RE", "er" gives bits 1 and 0, so 3.
  long number;
  if (text == "-") {
    *out = 0;
    return true;
  }
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    if (!ParseNumber(text, 0, 0xFFFF, &number)) return false;
    *out = uint16_t(number);
    return true;
  }
  uint16_t word = 0;
  for (char c : text) {
    char up = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    const char* at = std::strchr(row.letters, up);
    // strchr would find the row's terminator for a NUL byte, so that case is rejected explicitly.
    if (!at || up == '\0') return false;
    word = uint16_t(word | (1u << (at - row.letters)));
  }
  *out = word;
  return true;
}

template <size_t N>
bool ParseHex(const std::string& text, std::array<uint8_t, N>* out) {
  // Needs an even number of digits and at most N bytes; bytes not given stay zero.
  if (text.size() % 2 != 0 || text.size() > 2 * N) return false;
  out->fill(0);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i / 2] = uint8_t(hi * 16 + lo);
  }
  return true;
}

struct TextField {
  FieldRecord rec;
  int line = 0;
};

// The field name is resolved to field_index only in Finish, once the whole file block is known.
struct TextSegment {
  KeyRecord rec;
  std::string field;  // CP866 name; empty with `none`
  bool none = false;
  bool starts_key = false;
  bool length_given = false;
  int field_index = -1;
  int line = 0;
};

struct TextFile {
  FileRecord rec;
  bool reclen_given = false;
  bool keys_given = false;
  std::vector<TextField> fields;
  std::vector<TextSegment> segments;
  int line = 0;
};

class Parser {
 public:
  explicit Parser(std::vector<DictTextError>* errors) : err_{errors} {}

  void Parse(std::string_view text) {
    // A UTF-8 byte order mark at the start is skipped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    size_t start = 0;
    // `<=` lets an empty text or a final empty line still go through Line once; a last line
    // without a newline is handled too.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++number;
      Line(number, line);
      if (end == text.size()) break;
      start = end + 1;
    }
    // With no other errors, a missing header means the text held no statements at all.
    if (!header_ && err_.list->empty()) err_.Add(1, "missing 'dictionary 1 encoding=utf-8' line");
    // Closes the last file block, which no later `file` line closes.
    Finish();
  }

  std::vector<TextFile>& files() { return files_; }

 private:
  void Line(int n, std::string_view line) {
    std::vector<Token> t;
    std::string error;
    if (!Tokenize(line, &t, &error)) return err_.Add(n, error);
    if (t.empty()) return;
    if (t[0].hasKey || t[0].quoted) return err_.Add(n, "a statement starts with a keyword");
    const std::string& word = t[0].value;
    // The first statement must be the dictionary line; everything else is refused until it is
    // seen.
    if (!header_) {
      if (word != "dictionary") return err_.Add(n, "the text must start with 'dictionary 1 encoding=utf-8'");
      header_ = true;
      return Header(n, t);
    }
    if (word == "dictionary") return err_.Add(n, "a second 'dictionary' line");
    if (word == "file") return FileLine(n, t);
    // Until the first `file` line there is no block for field, key or file statements to join.
    if (files_.empty() || !in_file_) return err_.Add(n, "'" + Cp866ToUtf8(word) + "' outside a file block");
    if (word == "field") return FieldLine(n, t);
    if (word == "key" || word == "segment") return SegmentLine(n, t, word == "key");
    FileStatement(n, word, t);
  }

  void Header(int n, const std::vector<Token>& t) {
    bool version = false, encoding = false;
    for (size_t i = 1; i < t.size(); ++i) {
      // The first plain token starting with a digit is the version; a second one falls through as
      // unexpected.
      if (!t[i].hasKey && !t[i].quoted && !version && !t[i].value.empty() && std::isdigit(uint8_t(t[i].value[0]))) {
        version = true;
        if (t[i].value != "1") err_.Add(n, "only version 1 of the text form is read");
      } else if (t[i].hasKey && t[i].key == "encoding") {
        std::string e = t[i].value;
        for (char& c : e) c = char(std::tolower(uint8_t(c)));
        if (e != "utf-8" && e != "utf8") err_.Add(n, "only encoding=utf-8 is read");
        encoding = true;
      } else {
        err_.Add(n, "unexpected '" + Cp866ToUtf8(t[i].value) + "' in the dictionary line");
      }
    }
    if (!version) err_.Add(n, "the dictionary line needs the version 1");
    if (!encoding) err_.Add(n, "the dictionary line needs encoding=utf-8");
  }

  // Takes a plain or quoted value up to `max` bytes and refuses key=value tokens; on failure
  // `*out` is left unchanged.
  bool Text(int n, const Token& t, size_t max, const char* what, std::string* out) {
    if (t.hasKey) {
      err_.Add(n, std::string("expected ") + what + ", got " + t.key + "=");
      return false;
    }
    if (t.value.size() > max) {
      err_.Add(n, std::string(what) + " longer than " + std::to_string(max) + " characters");
      return false;
    }
    *out = t.value;
    return true;
  }

  // The previous block is finished first. The new record is kept even when the line is bad, so the
  // statements that follow still have a block to join.
  void FileLine(int n, const std::vector<Token>& t) {
    Finish();
    in_file_ = true;
    files_.emplace_back();
    TextFile& f = files_.back();
    f.line = n;
    f.rec.page_size = kDefaultPage;
    if (t.size() != 2) return err_.Add(n, "expected: file NAME");
    if (Text(n, t[1], kFileNameMax, "file name", &f.rec.name) && f.rec.name.empty())
      err_.Add(n, "empty file name");
    // File names are compared byte for byte, unlike field names, which use DictNamesEqual.
    for (size_t i = 0; i + 1 < files_.size(); ++i)
      if (files_[i].rec.name == f.rec.name) err_.Add(n, "file " + Cp866ToUtf8(f.rec.name) + " is already described");
  }

  // One number statement of a file: `word N`.
  bool Number(int n, const std::vector<Token>& t, long min, long max, long* out) {
    // Needs exactly one plain, unquoted number within [min, max].
    if (t.size() != 2 || t[1].hasKey || t[1].quoted || !ParseNumber(t[1].value, min, max, out)) {
      err_.Add(n, "expected: " + t[0].value + " N (" + std::to_string(min) + ".." + std::to_string(max) + ")");
      return false;
    }
    return true;
  }

  void FileStatement(int n, const std::string& word, const std::vector<Token>& t) {
    FileRecord& f = files_.back().rec;
    long v;
    if (word == "comment") {
      if (t.size() != 2 || !t[1].quoted) return err_.Add(n, "expected: comment \"TEXT\"");
      Text(n, t[1], kFileCommentMax, "comment", &f.comment);
    } else if (word == "owner") {
      if (t.size() < 2 || t.size() > 3) return err_.Add(n, "expected: owner NAME [flags=RE]");
      Text(n, t[1], kOwnerMax, "owner name", &f.owner);
      if (t.size() == 3 && (!t[2].hasKey || t[2].key != "flags" || !ParseFlags(kOwnerFlagRow, t[2].value, &f.owner_flags)))
        err_.Add(n, "owner flags are flags=RE or a number");
    } else if (word == "page") {
      if (Number(n, t, 0, 0xFFFF, &v)) f.page_size = uint16_t(v);
    } else if (word == "flags") {
      if (t.size() != 2 || t[1].hasKey || !ParseFlags(kFileFlagRow, t[1].value, &f.file_flags))
        err_.Add(n, "file flags are letters of VTPCK123 or a number");
    } else if (word == "prealloc") {
      if (Number(n, t, 0, 0xFFFF, &v)) f.prealloc = uint16_t(v);
    } else if (word == "maxvarlen") {
      if (Number(n, t, INT16_MIN, INT16_MAX, &v)) f.max_var_len = int16_t(v);
    } else if (word == "useblob") {
      if (t.size() == 1) f.use_blob = 1;
      else if (Number(n, t, 0, 255, &v)) f.use_blob = uint8_t(v);
    } else if (word == "reclen") {
      if (Number(n, t, 0, 0xFFFF, &v)) f.record_length = uint16_t(v);
      // Marking it given stops Finish from replacing it with the sum of the field sizes.
      files_.back().reclen_given = true;
    } else if (word == "keys") {
      if (Number(n, t, 0, 0xFFFF, &v)) f.key_count = uint16_t(v);
      files_.back().keys_given = true;
    } else if (word == "records") {
      if (Number(n, t, 0, UINT32_MAX, &v)) f.record_count = uint32_t(v);
    } else if (word == "reserved") {
      if (Number(n, t, 0, 0xFFFF, &v)) f.reserved = uint16_t(v);
    } else if (word == "extra") {
      if (t.size() != 2 || t[1].hasKey || !ParseHex(t[1].value, &f.extra))
        err_.Add(n, "expected: extra HEX (up to 6 bytes)");
    } else {
      err_.Add(n, "unknown statement '" + Cp866ToUtf8(word) + "'");
    }
  }

  void FieldLine(int n, const std::vector<Token>& t) {
    TextFile& file = files_.back();
    TextField tf;
    tf.line = n;
    FieldRecord& f = tf.rec;
    if (t.size() < 3 || t[1].hasKey || t[2].hasKey) return err_.Add(n, "expected: field NAME TYPE [SIZE] ...");
    if (Text(n, t[1], kFieldNameMax, "field name", &f.name) && f.name.empty()) err_.Add(n, "empty field name");
    long v;
    int type = FieldTypeByName(t[2].value);
    // A type name is looked up first; an unquoted number from 0 to 255 is taken as a raw type.
    if (type < 0 && !t[2].quoted && ParseNumber(t[2].value, 0, 255, &v)) type = int(v);
    if (type < 0 || t[2].quoted) err_.Add(n, "unknown field type '" + Cp866ToUtf8(t[2].value) + "'");
    // A bad type is stored as kFieldUnset so the rest of the line is still checked.
    f.type = uint8_t(type < 0 ? kFieldUnset : type);
    const FieldTypeInfo* info = FieldTypeOf(type);
    size_t i = 3;
    bool size_given = false;
    // The optional size is the first plain, unquoted token after the type.
    if (i < t.size() && !t[i].hasKey && !t[i].quoted) {
      if (!ParseNumber(t[i].value, 0, INT16_MAX, &v)) err_.Add(n, "bad field size '" + t[i].value + "'");
      else f.size = int16_t(v);
      size_given = true;
      ++i;
    }
    if (!size_given) {
      // Known non-string types take their standard size. The `type >= 0` test avoids a second
      // error for a type already reported unknown.
      if (info && !IsStringField(type)) f.size = info->size;
      else if (type >= 0) err_.Add(n, "field " + Cp866ToUtf8(f.name) + " needs its size");
    }
    // Defaults are set before the attributes, so length= and point= override them.
    FieldOutputDefaults(f.type, f.size, &f.length, &f.point);
    bool comment = false;
    for (; i < t.size(); ++i) {
      const Token& a = t[i];
      if (!a.hasKey) {
        // A comment is accepted only once, quoted, as the last token.
        if (a.quoted && !comment && i + 1 == t.size()) {
          Text(n, a, kFieldCommentMax, "field comment", &f.comment);
          comment = true;
        } else {
          err_.Add(n, "unexpected '" + Cp866ToUtf8(a.value) + "' (a comment is quoted and comes last)");
        }
        continue;
      }
      if (a.key == "length") {
        if (ParseNumber(a.value, INT16_MIN, INT16_MAX, &v)) f.length = int16_t(v);
        else err_.Add(n, "bad length=");
      } else if (a.key == "point") {
        if (ParseNumber(a.value, 0, 0xFFFF, &v)) f.point = uint16_t(v);
        else err_.Add(n, "bad point=");
      } else if (a.key == "view") {
        // view= replaces both words: listed letters get kViewShown, the rest stay 0.
        f.view_list = f.view_panel = 0;
        if (a.value != "-") {
          for (char c : a.value) {
            if (c == 'L' || c == 'l') f.view_list = kViewShown;
            else if (c == 'P' || c == 'p') f.view_panel = kViewShown;
            else err_.Add(n, "view= takes L, P, LP or -");
          }
        }
      } else if (a.key == "viewl" || a.key == "viewp") {
        if (!ParseNumber(a.value, 0, 0xFFFF, &v)) err_.Add(n, "bad " + a.key + "=");
        else (a.key == "viewl" ? f.view_list : f.view_panel) = uint16_t(v);
      } else if (a.key == "export" || a.key == "import") {
        if (!ParseNumber(a.value, 0, 0xFFFF, &v)) err_.Add(n, "bad " + a.key + "=");
        else (a.key == "export" ? f.export_order : f.import_order) = uint16_t(v);
      } else if (a.key == "number") {
        // Setting the counter to N-1 makes the increment below give N; later fields go on from
        // N+1.
        if (ParseNumber(a.value, INT16_MIN, INT16_MAX, &v)) field_number_ = int(v) - 1;
        else err_.Add(n, "bad number=");
      } else {
        err_.Add(n, "unknown field attribute '" + Cp866ToUtf8(a.key) + "='");
      }
    }
    ++field_number_;
    // Checked after the increment, so number=32767 followed by one more field reports the second
    // one.
    if (field_number_ > INT16_MAX) err_.Add(n, "field number beyond 32767");
    f.number = int16_t(field_number_);
    // Duplicate field names are caught with DictNamesEqual, not only exact equality.
    for (const TextField& other : file.fields)
      if (!f.name.empty() && DictNamesEqual(other.rec.name, f.name))
        err_.Add(n, "field " + Cp866ToUtf8(f.name) + " is already in file " + Cp866ToUtf8(file.rec.name));
    file.fields.push_back(std::move(tf));
  }

  void SegmentLine(int n, const std::vector<Token>& t, bool starts) {
    TextFile& file = files_.back();
    // A `segment` continues the previous key, so the file block must already have one.
    if (!starts && (file.segments.empty())) return err_.Add(n, "'segment' before any 'key'");
    TextSegment s;
    s.line = n;
    s.starts_key = starts;
    KeyRecord& k = s.rec;
    if (t.size() < 2 || t[1].hasKey) return err_.Add(n, std::string("expected: ") + t[0].value + " FIELD ...");
    // Only an unquoted "-" means no field; the exporter quotes a field really named "-".
    if (!t[1].quoted && t[1].value == "-") s.none = true;
    else s.field = t[1].value;
    long v;
    bool comment = false;
    for (size_t i = 2; i < t.size(); ++i) {
      const Token& a = t[i];
      if (!a.hasKey) {
        if (a.quoted && !comment && i + 1 == t.size()) {
          Text(n, a, kKeyCommentMax, "segment comment", &k.comment);
          comment = true;
        } else {
          err_.Add(n, "unexpected '" + Cp866ToUtf8(a.value) + "' (a comment is quoted and comes last)");
        }
        continue;
      }
      auto number = [&](long min, long max) {
        if (ParseNumber(a.value, min, max, &v)) return true;
        err_.Add(n, "bad " + a.key + "=");
        return false;
      };
      if (a.key == "flags") {
        if (!ParseFlags(kKeyFlagRow, a.value, &k.flags)) err_.Add(n, "key flags are letters of DMBNSAOUEL or a number");
      } else if (a.key == "type") {
        int type = KeyTypeByName(a.value);
        if (type < 0 && ParseNumber(a.value, 0, 255, &v)) type = int(v);
        if (type < 0) err_.Add(n, "unknown key type '" + Cp866ToUtf8(a.value) + "'");
        else k.type = uint8_t(type);
      } else if (a.key == "length") {
        // The comma sets both the length and the mark that stops Finish defaulting it.
        if (number(0, 0xFFFF)) k.length = uint16_t(v), s.length_given = true;
      } else if (a.key == "null") {
        if (number(0, 255)) k.null_value = uint8_t(v);
      } else if (a.key == "acs") {
        if (number(0, 255)) k.acs = uint8_t(v);
      } else if (a.key == "offset") {
        if (number(0, 0xFFFF)) k.offset = uint16_t(v);
      } else if (a.key == "position") {
        if (number(0, 0xFFFF)) k.position = uint16_t(v);
      } else if (a.key == "count") {
        if (number(0, UINT32_MAX)) k.count = uint32_t(v);
      } else if (a.key == "reserved") {
        if (number(0, 0xFFFF)) k.reserved = uint16_t(v);
      } else if (a.key == "keynum") {
        if (number(0, 255)) k.key_number = uint8_t(v);
      } else if (a.key == "number") {
        if (number(INT16_MIN, INT16_MAX)) segment_number_ = int(v) - 1;
      } else if (a.key == "extra") {
        if (!ParseHex(a.value, &k.extra)) err_.Add(n, "extra= takes up to 32 bytes in hex");
      } else {
        err_.Add(n, "unknown key attribute '" + Cp866ToUtf8(a.key) + "='");
      }
    }
    ++segment_number_;
    if (segment_number_ > INT16_MAX) err_.Add(n, "segment number beyond 32767");
    k.number = int16_t(segment_number_);
    file.segments.push_back(std::move(s));
  }

  // Closes the current file block: field references, segment flags, computed words.
  void Finish() {
    // Does nothing outside a block; the counters reset so numbering restarts in each file.
    if (!in_file_) return;
    in_file_ = false;
    field_number_ = segment_number_ = 0;
    TextFile& file = files_.back();
    int64_t total = 0;
    for (const TextField& f : file.fields) total += f.rec.size;
    // Summed in 64 bits, so even many large fields cannot wrap before the check.
    if (total > kMaxRecordLength)
      err_.Add(file.line, "the fields of " + Cp866ToUtf8(file.rec.name) + " add up to more than 65535 bytes");
    uint16_t keys = 0;
    for (size_t i = 0; i < file.segments.size(); ++i) {
      TextSegment& s = file.segments[i];
      if (!s.none) {
        // An exact name match wins; a DictNamesEqual match is tried only when none is found.
        for (size_t j = 0; j < file.fields.size() && s.field_index < 0; ++j)
          if (file.fields[j].rec.name == s.field) s.field_index = int(j);
        for (size_t j = 0; j < file.fields.size() && s.field_index < 0; ++j)
          if (DictNamesEqual(file.fields[j].rec.name, s.field)) s.field_index = int(j);
        if (s.field_index < 0)
          err_.Add(s.line, "no field " + Cp866ToUtf8(s.field) + " in file " + Cp866ToUtf8(file.rec.name));
        else if (!s.length_given)
          s.rec.length = uint16_t(file.fields[size_t(s.field_index)].rec.size);
      }
      // The continued flag is set when the next line is a `segment`. For example, key a, segment
      // b, key c flags a only and counts 2 keys.
      bool continued = i + 1 < file.segments.size() && !file.segments[i + 1].starts_key;
      if (continued) {
        s.rec.flags = uint16_t(s.rec.flags | kSegContinued);
      } else if ((s.rec.flags & kSegContinued) && i + 1 < file.segments.size()) {
        err_.Add(s.line, "only the last segment of a file may leave its key unended (flag S)");
      }
      if (!(s.rec.flags & kSegContinued)) ++keys;
    }
    // Computed words apply only when the text did not give them.
    if (!file.reclen_given) file.rec.record_length = uint16_t(total);
    if (!file.keys_given) file.rec.key_count = keys;
  }

  Errors err_;
  std::vector<TextFile> files_;
  bool header_ = false;
  bool in_file_ = false;
  int field_number_ = 0;
  int segment_number_ = 0;
};

// Inserts one record through the handle; answers the status and the Code given.
int Insert(BtrvFile* d, const DictRecord& record, uint32_t* code) {
  // The whole dictionary record goes in under key 0; after the insert, the first word of the
  // record buffer is read back as the code.
  std::memcpy(d->record(), record.data(), kDictRecordSize);
  d->set_data_length(kDictRecordSize);
  d->set_key_number(0);
  int st = d->Operation(engine::kOpInsert);
  if (st == 0) *code = engine::Get32(d->record());
  return st;
}

// Per file, the file record goes first to get its code, then the fields, whose codes are collected
// in order, then the segments. The first failing insert stops everything.
int WriteRecords(BtrvFile* d, std::vector<TextFile>& files) {
  for (TextFile& f : files) {
    uint32_t file_code;
    if (int st = Insert(d, f.rec.Write(), &file_code)) return st;
    std::vector<uint32_t> codes;
    for (TextField& field : f.fields) {
      field.rec.file_code = file_code;
      uint32_t code;
      if (int st = Insert(d, field.rec.Write(), &code)) return st;
      codes.push_back(code);
    }
    for (TextSegment& s : f.segments) {
      s.rec.file_code = file_code;
      // field_index comes from Finish; a segment without a field gets code 0, which the exporter
      // writes as "-".
      s.rec.field_code = s.field_index >= 0 ? codes[size_t(s.field_index)] : 0;
      uint32_t code;
      if (int st = Insert(d, s.rec.Write(), &code)) return st;
    }
  }
  return 0;
}

void RemoveFile(const std::string& path) {
  // Removes the file and its side files; unlink failures, such as a missing file, are ignored.
  for (const char* suffix : {"", "-wal", "-shm", "-lck"}) ::unlink((path + suffix).c_str());
}

}  // namespace

int ExportDictionaryText(DbkContext* c, std::string* out) {
  try {
    std::vector<DictRecord> files;
    if (int st = ReadFileRecords(c, &files)) return st;
    out->clear();
    *out += "# Dictionary of record files, text form; '#' starts a comment.\n";
    *out += "dictionary 1 encoding=utf-8\n";
    for (const DictRecord& r : files) {
      FileRecord f = FileRecord::Read(r);
      std::vector<DictRecord> field_records, key_records;
      // Records numbered below 0, which descriptions never see, are kept too.
      if (!ReadFileGroup(c, f.code, kGroupField, f.name, &field_records, INT16_MIN) ||
          !ReadFileGroup(c, f.code, kGroupKey, f.name, &key_records, INT16_MIN))
        return c->status != 0 ? c->status : kStatusInternalOverflow;
      std::vector<FieldRecord> fields;
      std::vector<KeyRecord> keys;
      for (const DictRecord& d : field_records) fields.push_back(FieldRecord::Read(d));
      for (const DictRecord& k : key_records) keys.push_back(KeyRecord::Read(k));
      *out += "\n";
      WriteFile(f, fields, keys, out);
    }
    // On success the context status is cleared.
    c->status = 0;
    return 0;
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported through dbkReportError instead of escaping.
    return dbkReportError(c, kDbkNoMemory, {0, 0, "ExportDictionaryText"});
  }
}

int BuildDictionaryFromText(std::string_view text, const std::string& path, std::vector<DictTextError>* errors) {
  errors->clear();
  Parser parser(errors);
  parser.Parse(text);
  if (!errors->empty()) {
    // Finish reports errors only when a block closes, so sorting by line puts them in place; the
    // stable sort keeps the order within a line.
    std::stable_sort(errors->begin(), errors->end(),
                     [](const DictTextError& a, const DictTextError& b) { return a.line < b.line; });
    // 1 means the text had errors; nothing was written.
    return 1;
  }
  std::string target = ResolvePath(path);
  // Building under a separate name leaves the target untouched until the final rename; leftovers
  // of an earlier build are removed first.
  std::string temp = target + ".building";
  RemoveFile(temp);
  int st = dbkCreateDictionary(temp);
  std::unique_ptr<BtrvFile> d;
  if (st == 0) st = BtrvFile::Open(&d, temp, engine::kOpenNormal, kDictRecordSize, kDictKeySize, 0);
  if (st == 0) {
    // All inserts run in one transaction. On failure it is aborted, its own result is discarded,
    // and the insert's status is kept.
    st = BtrvFile::BeginTransaction(Requester().lock_bias);
    if (st == 0) {
      st = WriteRecords(d.get(), parser.files());
      st = st == 0 ? BtrvFile::EndTransaction() : (BtrvFile::AbortTransaction(), st);
    }
    // Close runs whenever the open succeeded; its failure counts only when everything before it
    // succeeded.
    int closed = d->Close();
    if (st == 0) st = closed;
  }
  d.reset();
  if (st == 0) {
    // Logs of a file being replaced must not be replayed into the new one.
    ::unlink((target + "-wal").c_str());
    ::unlink((target + "-shm").c_str());
    // A failed rename is reported as the create I/O error status.
    if (std::rename(temp.c_str(), target.c_str()) != 0) st = engine::kStatusCreateIoError;
  }
  if (st != 0) {
    // A record-manager failure becomes a line-0 error carrying the status and its text.
    errors->push_back({0, "writing " + path + " failed: status " + std::to_string(st) + " (" +
                              Cp866ToUtf8(BtrvStatusText(st)) + ")"});
  }
  // Runs in every case: after a failed build it removes the partial file; after the rename only
  // side files of the temporary name can remain.
  RemoveFile(temp);
  return st;
}

}  // namespace vel::dict
