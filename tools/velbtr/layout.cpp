/*
 * Turns the raw answer of a Stat call into FileInfo, made of keys, their segments and the
 * collating sequences, and then into the text `velbtr stat` prints. ParseStat walks the buffer
 * once: the fixed file part, then one or more segment blocks per key, then any trailing
 * collating-sequence blocks. Key-level properties come from the first segment's flags. Printable,
 * Hex and StatusText are the shared formatting used for records and engine statuses.
 */
#include "tools/velbtr/layout.h"

#include <cstdio>

#include "base/codepage.h"
#include "engine/btrieve.h"
#include "engine/keys.h"
#include "engine/remote.h"

namespace vel::tools {

namespace eng = vel::engine;

bool KeyInfo::duplicates() const { return flags() & eng::kKeyDuplicates; }

// Either null flag makes the key one that leaves out null records.
bool KeyInfo::null_key() const { return flags() & (eng::kKeyNullAll | eng::kKeyNullAny); }

// A segment is null when every one of its bytes equals its null value; a byte past the end of
// `record` makes it not null. A key flagged null-any is null when any segment is; otherwise all
// segments must be. For example, with two segments where only the first is all null bytes, a
// null-any key gives true and a null-all key false. Positions are 1-based, hence the minus one.
bool KeyInfo::IsNull(std::string_view record) const {
  if (!null_key()) return false;
  bool all = true, any = false;
  for (const SegmentInfo& s : segments) {
    bool null = true;
    for (uint32_t i = 0; i < s.length && null; ++i) {
      size_t at = size_t(s.position) - 1 + i;
      null = at < record.size() && uint8_t(record[at]) == s.null_value;
    }
    all = all && null;
    any = any || null;
  }
  return (flags() & eng::kKeyNullAny) ? any : all;
}

bool FileInfo::variable() const { return file_flags & eng::kFileVariable; }

// Index and key number differ when the file stores its own key numbers, so callers must map
// through this.
int FileInfo::KeyIndex(int number) const {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].number == number) return int(i);
  return -1;
}

// The fixed part holds record length, page size, key count, record count, file flags and
// preallocated pages at byte offsets 0, 2, 4, 6, 10 and 14. Each key is a run of kKeySpecSize
// blocks, continued while the segmented flag is set. *out is assigned only on success, so a failed
// parse leaves it as it was.
bool ParseStat(const uint8_t* d, size_t length, FileInfo* out, std::string* error) {
  if (length < eng::kFileSpecSize) {
    *error = "file specification cut short (" + std::to_string(length) + " bytes)";
    return false;
  }
  FileInfo f;
  f.record_length = eng::Get16(d);
  f.page_size = eng::Get16(d + 2);
  f.key_count = eng::Get16(d + 4);
  f.records = eng::Get32(d + 6);
  f.file_flags = eng::Get16(d + 10);
  f.preallocated = eng::Get16(d + 14);
  size_t off = eng::kFileSpecSize;
  for (int k = 0; k < f.key_count; ++k) {
    KeyInfo key;
    for (;;) {
      // The key count comes from the data, so a count larger than the buffer holds is caught here
      // instead of reading past `length`.
      if (off + eng::kKeySpecSize > length) {
        *error = "key specification " + std::to_string(k) + " cut short";
        return false;
      }
      const uint8_t* s = d + off;
      off += eng::kKeySpecSize;
      SegmentInfo seg;
      seg.position = eng::Get16(s);
      seg.length = eng::Get16(s + 2);
      seg.flags = eng::Get16(s + 4);
      seg.type = s[10];
      seg.null_value = s[11];
      seg.number = s[14];
      seg.acs = s[15];
      // The key number is taken from the first segment's stored byte only when the file flag says
      // numbers are stored; otherwise it is the key's position in the list.
      if (key.segments.empty()) key.number = (f.file_flags & eng::kFileKeyNumbers) ? seg.number : k;
      key.length += seg.length;
      key.segments.push_back(seg);
      if (!(seg.flags & eng::kKeySegmented)) break;
    }
    f.keys.push_back(std::move(key));
  }
  // A collating-sequence block is taken only while a whole block remains and it starts with the
  // 0xAC byte; any other trailing bytes are ignored. Its 8-byte name starts one byte in, and its
  // 256-byte table starts nine bytes in.
  while (off + eng::kAcsSize <= length && d[off] == 0xAC) {
    AcsInfo acs;
    acs.name.assign(reinterpret_cast<const char*>(d + off + 1), 8);
    for (size_t i = 0; i < 256; ++i) acs.table[i] = d[off + 9 + i];
    f.acs.push_back(std::move(acs));
    off += eng::kAcsSize;
  }
  *out = std::move(f);
  return true;
}

// Without the extended flag the type byte is not consulted at all; an extended type this list does
// not know is shown as "type N".
std::string TypeName(const SegmentInfo& segment) {
  if (!(segment.flags & eng::kKeyExtended)) return (segment.flags & eng::kKeyBinary) ? "UNBIN" : "STRING";
  switch (segment.type) {
    case eng::kTypeString: return "STRING";
    case eng::kTypeInteger: return "INTEGER";
    case eng::kTypeFloat: return "FLOAT";
    case eng::kTypeDate: return "DATE";
    case eng::kTypeTime: return "TIME";
    case eng::kTypeDecimal: return "DECIMAL";
    case eng::kTypeMoney: return "MONEY";
    case eng::kTypeLogical: return "LOGICAL";
    case eng::kTypeNumeric: return "NUMERIC";
    case eng::kTypeBfloat: return "BFLOAT";
    case eng::kTypeLstring: return "LSTRING";
    case eng::kTypeZstring: return "ZSTRING";
    case eng::kTypeUnbin: return "UNBIN";
    case eng::kTypeAutoinc: return "AUTOINC";
    default: return "type " + std::to_string(segment.type);
  }
}

namespace {

std::string HexWord(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::string HexByte(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

// Short names of the key flag bits, in bit order.
std::string FlagNames(uint16_t flags) {
  static const struct {
    uint16_t bit;
    const char* name;
  } kNames[] = {
      {eng::kKeyDuplicates, "dup"},  {eng::kKeyModifiable, "mod"},     {eng::kKeyBinary, "bin"},
      {eng::kKeyNullAll, "null"},    {eng::kKeySegmented, "seg"},      {eng::kKeyAlternate, "alt"},
      {eng::kKeyDescending, "desc"}, {eng::kKeySupplemental, "sup"},   {eng::kKeyExtended, "ext"},
      {eng::kKeyNullAny, "null-any"},
  };
  std::string out;
  // Every named bit is collected, so whatever is set outside them is shown as "other 0x...." and
  // never silently dropped; no bits at all give "none".
  uint16_t known = 0;
  for (const auto& n : kNames) {
    known |= n.bit;
    if (!(flags & n.bit)) continue;
    if (!out.empty()) out += ' ';
    out += n.name;
  }
  if (flags & ~known) {
    if (!out.empty()) out += ' ';
    out += "other " + HexWord(flags & ~known);
  }
  return out.empty() ? "none" : out;
}

// 1 gives "1 segment", 0 and 2 give "0 segments" and "2 segments".
std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The header lines come first, then one paragraph per key with a line per segment, then a count of
// changed bytes for each collating sequence.
std::string DescribeFile(const FileInfo& f) {
  std::string out;
  auto line = [&out](const char* name, const std::string& value) {
    std::string label = std::string(name) + ":";
    // Labels are padded with blanks to 18 columns so values line up; "page size:" is 10 characters
    // and gets 8 blanks.
    label.resize(18, ' ');
    out += label + value + "\n";
  };
  line("record length", std::to_string(f.record_length));
  line("page size", std::to_string(f.page_size));
  line("variable length", f.variable() ? "yes" : "no");
  std::string flags = HexWord(f.file_flags);
  std::string names;
  if (f.file_flags & eng::kFileVariable) names += "variable";
  if (f.file_flags & eng::kFileKeyNumbers) names += std::string(names.empty() ? "" : ", ") + "key numbers";
  if (!names.empty()) flags += " (" + names + ")";
  line("file flags", flags);
  line("preallocated", std::to_string(f.preallocated));
  line("records", std::to_string(f.records));
  line("keys", std::to_string(f.keys.size()));
  for (const KeyInfo& k : f.keys) {
    out += "\nkey " + std::to_string(k.number) + ": " + Plural(k.segments.size(), "segment", "segments") +
           ", length " + std::to_string(k.length);
    out += k.duplicates() ? ", duplicates" : ", unique";
    out += (k.flags() & eng::kKeyModifiable) ? ", modifiable" : ", not modifiable";
    if (k.flags() & eng::kKeyNullAny)
      out += ", no entry when any segment is null";
    else if (k.flags() & eng::kKeyNullAll)
      out += ", no entry when all segments are null";
    out += "\n";
    for (size_t i = 0; i < k.segments.size(); ++i) {
      const SegmentInfo& s = k.segments[i];
      out += "  segment " + std::to_string(i + 1) + ": position " + std::to_string(s.position) + ", length " +
             std::to_string(s.length) + ", " + TypeName(s) + ", flags " + HexWord(s.flags) + " " +
             FlagNames(s.flags);
      if (s.flags & (eng::kKeyNullAll | eng::kKeyNullAny)) out += ", null value " + HexByte(s.null_value);
      if (s.flags & eng::kKeyAlternate) {
        out += ", collating sequence " + std::to_string(s.acs);
        // A sequence number beyond the stored ones is described as falling back to sequence 0 only
        // when the file has some sequences; with none, nothing is added.
        if (s.acs < f.acs.size()) {
          out += " (" + Printable(f.acs[s.acs].name, Text::kAscii) + ")";
        } else if (!f.acs.empty()) {
          out += " (none such: sequence 0 applies)";
        }
      }
      out += "\n";
    }
  }
  out += "\ncollating sequences: " + std::to_string(f.acs.size()) + "\n";
  for (size_t i = 0; i < f.acs.size(); ++i) {
    size_t changed = 0;
    // A byte counts as changed when its table entry is not the byte itself, so an identity table
    // gives 0.
    for (size_t c = 0; c < 256; ++c) changed += f.acs[i].table[c] != c;
    out += "  " + std::to_string(i) + ": " + Printable(f.acs[i].name, Text::kAscii) + ", " +
           Plural(changed, "byte sorts", "bytes sort") + " as another\n";
  }
  return out;
}

// The backslash is doubled so that a literal "\x41" in the data cannot be mistaken for an escaped
// byte. DEL and control bytes are always escaped, and so are high bytes when no code page is
// given.
std::string Printable(std::string_view bytes, Text text) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      if (c == '\\') out += '\\';
      out += char(c);
      continue;
    }
    if (c >= 0x80 && text != Text::kAscii) {
      char32_t cp = text == Text::kCp866 ? Cp866ToUnicode(c) : Cp1251ToUnicode(c);
      // Letters, signs and box drawing; the no-break space and unused bytes stay escaped.
      if (cp > 0xA0) {
        AppendUtf8(out, cp);
        continue;
      }
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
  }
  return out;
}

// For example, the bytes 0xAB and 0x0C give "AB 0C", with no blank at either end.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Unknown codes still show their number, e.g. "status 9999 (unknown status)".
std::string StatusText(int status) {
  const char* name;
  switch (status) {
    case eng::kStatusOk: name = "success"; break;
    case eng::kStatusBadOperation: name = "invalid operation"; break;
    case eng::kStatusIoError: name = "I/O error"; break;
    case eng::kStatusNotOpen: name = "file not open"; break;
    case eng::kStatusKeyNotFound: name = "key value not found"; break;
    case eng::kStatusDuplicateKey: name = "duplicate key"; break;
    case eng::kStatusBadKeyNumber: name = "invalid key number"; break;
    case eng::kStatusKeyNumberChanged: name = "different key number"; break;
    case eng::kStatusBadPositioning: name = "invalid positioning"; break;
    case eng::kStatusEndOfFile: name = "end of file"; break;
    case eng::kStatusKeyNotModifiable: name = "key not modifiable"; break;
    case eng::kStatusBadFileName: name = "invalid file name"; break;
    case eng::kStatusFileNotFound: name = "file not found"; break;
    case eng::kStatusDiskFull: name = "disk full"; break;
    case eng::kStatusKeyBufferShort: name = "key buffer too short"; break;
    case eng::kStatusDataBufferLength: name = "data buffer length or record length"; break;
    case eng::kStatusBadPositionBlock: name = "invalid position block"; break;
    case eng::kStatusBadPageSize: name = "invalid page size"; break;
    case eng::kStatusCreateIoError: name = "create I/O error"; break;
    case eng::kStatusBadKeyCount: name = "invalid number of keys"; break;
    case eng::kStatusBadKeyPosition: name = "invalid key position"; break;
    case eng::kStatusBadRecordLength: name = "invalid record length"; break;
    case eng::kStatusBadKeyLength: name = "invalid key length"; break;
    case eng::kStatusNotRecordManagerFile: name = "not a record-manager file"; break;
    case eng::kStatusTransactionActive: name = "transaction already active"; break;
    case eng::kStatusNoTransaction: name = "no transaction active"; break;
    case eng::kStatusNotAllowed: name = "operation not allowed"; break;
    case eng::kStatusBadRecordAddress: name = "invalid record address"; break;
    case eng::kStatusBadKeyFlags: name = "invalid key flags"; break;
    case eng::kStatusAccessDenied: name = "access denied"; break;
    case eng::kStatusBadAcs: name = "invalid collating sequence"; break;
    case eng::kStatusBadKeyType: name = "invalid key type"; break;
    case eng::kStatusOwnerAlreadySet: name = "owner already set"; break;
    case eng::kStatusBadOwner: name = "wrong or missing owner name"; break;
    case eng::kStatusFileExists: name = "file already exists"; break;
    case eng::kStatusBadDescriptor: name = "invalid descriptor"; break;
    case eng::kStatusFileLocked: name = "file locked"; break;
    case eng::kStatusIncompatibleMode: name = "incompatible open mode"; break;
    case eng::kStatusChunkOffsetTooBig: name = "chunk offset too big"; break;
    case eng::kStatusDeadlock: name = "deadlock"; break;
    case eng::kStatusConflict: name = "record changed by another client"; break;
    case eng::kStatusRecordLocked: name = "record locked"; break;
    case eng::kStatusServerLost: name = "server not reachable"; break;
    default: name = "unknown status"; break;
  }
  std::string text = "status " + std::to_string(status) + " (" + name + ")";
  // For a lost server, the remote layer's last error text is appended when there is one.
  if (status == eng::kStatusServerLost && !eng::RemoteLastError().empty()) text += ": " + eng::RemoteLastError();
  return text;
}

}  // namespace vel::tools
