/*
 * Parses a creation block into FileDef, KeyDef and SegmentDef values and encodes key values so
 * that comparing the encoded bytes with memcmp gives the record manager's order.
 * ParseCreationBlock reads the file specification first, then the segment specifications, which
 * are grouped into keys by the segmented flag, then any trailing collating tables; it keeps a copy
 * of the block with its Stat counters zeroed. ExtractKey copies a record's segments into
 * key-buffer form. IsNullKey decides whether that form is left out of the index. EncodeKey turns
 * it into comparable bytes one segment at a time: a per-type encoding, then a complement for
 * descending segments. DecodeAutoinc reverses the integer encoding for the single AUTOINC segment.
 */
#include "engine/keys.h"

#include <cstring>
#include <set>

#include "engine/btrieve.h"

namespace vel::engine {

// Returns the position in `keys`, not the number. These differ when the file flags give explicit
// key numbers, e.g. keys numbered 3 and 7 sit at indexes 0 and 1.
int FileDef::KeyIndex(int number) const {
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].number == number) return int(i);
  return -1;
}

uint16_t FileDef::MaxKeyLength() const {
  uint16_t n = 0;
  for (const KeyDef& k : keys) n = std::max(n, k.length);
  return n;
}

std::array<uint8_t, 256> CaseInsensitiveTable() {
  std::array<uint8_t, 256> t{};
  // Starts from identity, so every byte outside the remapped ranges collates as itself.
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = uint8_t(c - 'a' + 'A');
  for (int c = 0xA0; c <= 0xAF; ++c) t[c] = uint8_t(c - 0x20);
  for (int c = 0xE0; c <= 0xEF; ++c) t[c] = uint8_t(c - 0x50);
  return t;
}

namespace {

bool IsStringType(uint8_t type) {
  return type == kTypeString || type == kTypeLstring || type == kTypeZstring;
}

// Checks the segment length against its type; false = status 29.
bool LengthFits(uint8_t type, uint16_t len) {
  switch (type) {
    case kTypeInteger: return len == 1 || len == 2 || len == 4 || len == 8;
    // FLOAT also takes the 10-byte extended real: the dictionary gives its
    // long money and long double fields FLOAT keys, and the sign and
    // magnitude layout orders as the shorter reals do (AppendFloat).
    case kTypeFloat: return len == 4 || len == 8 || len == 10;
    case kTypeBfloat: return len == 4 || len == 8;
    case kTypeDate:
    case kTypeTime: return len == 4;
    case kTypeLogical: return len == 1 || len == 2;
    case kTypeAutoinc: return len == 2 || len == 4;
    // An LSTRING needs its length byte plus at least one character.
    case kTypeLstring: return len >= 2;
    default: return true;
  }
}

bool KnownType(uint8_t type) { return type <= kTypeZstring || type == kTypeUnbin || type == kTypeAutoinc; }

constexpr uint16_t kKeyWideFlags = kKeyDuplicates | kKeyModifiable | kKeyNullAll | kKeyNullAny;

}  // namespace

int ParseCreationBlock(const uint8_t* d, uint32_t length, FileDef* out) {
  if (length < kFileSpecSize) return kStatusDataBufferLength;
  FileDef f;
  f.record_length = Get16(d);
  f.page_size = Get16(d + 2);
  uint16_t nkeys = Get16(d + 4);
  f.file_flags = Get16(d + 10);
  f.variable = (f.file_flags & kFileVariable) != 0;
  uint16_t ps = f.page_size;
  // Accepts multiples of 512 up to 4096, plus 8192 and 16384. 1536 passes; 6144 is a multiple of
  // 512 above 4096 and not one of the two large sizes, so it fails.
  if (ps == 0 || ps % 512 != 0 || (ps > 4096 && ps != 8192 && ps != 16384)) return kStatusBadPageSize;
  if (f.record_length == 0) return kStatusBadRecordLength;
  if (nkeys > kMaxKeys) return kStatusBadKeyCount;

  std::vector<int> acs_numbers;  // per segment that wants a collating sequence
  size_t off = kFileSpecSize;
  for (int k = 0; k < nkeys; ++k) {
    KeyDef key;
    // Reads segment specifications until one lacks the segmented flag; that segment ends the key.
    for (;;) {
      if (off + kKeySpecSize > length) return kStatusDataBufferLength;
      const uint8_t* s = d + off;
      off += kKeySpecSize;
      SegmentDef seg;
      uint16_t pos = Get16(s);
      seg.length = Get16(s + 2);
      seg.flags = Get16(s + 4);
      seg.null_value = s[11];
      if (seg.length == 0) return kStatusBadKeyLength;
      // The position is 1-based and the last byte must lie inside the fixed record part. With
      // record length 12, pos 10 and length 4 give 10+4-1 = 13 > 12, so the block is rejected.
      if (pos == 0 || uint32_t(pos) + seg.length - 1 > f.record_length) return kStatusBadKeyPosition;
      seg.offset = uint16_t(pos - 1);
      if (seg.flags & kKeyExtended) {
        seg.type = s[10];
        if (!KnownType(seg.type)) return kStatusBadKeyType;
      } else {
        seg.type = (seg.flags & kKeyBinary) ? kTypeUnbin : kTypeString;
      }
      if (!LengthFits(seg.type, seg.length)) return kStatusBadKeyLength;
      // The first segment supplies the key-wide flags and number. Later segments must carry the
      // same wide flags or the block is rejected.
      if (key.segments.empty()) {
        key.duplicates = seg.flags & kKeyDuplicates;
        key.modifiable = seg.flags & kKeyModifiable;
        key.null_all = seg.flags & kKeyNullAll;
        key.null_any = seg.flags & kKeyNullAny;
        // Without explicit numbers a key is numbered by its ordinal. Since nkeys is at most
        // kMaxKeys, only explicit numbers can fail the check below.
        key.number = (f.file_flags & kFileKeyNumbers) ? s[14] : k;
      } else if ((seg.flags & kKeyWideFlags) != (key.segments[0].flags & kKeyWideFlags)) {
        return kStatusBadKeyFlags;
      }
      if (seg.type == kTypeAutoinc) key.autoinc = int(key.segments.size());
      if ((seg.flags & kKeyAlternate) && IsStringType(seg.type)) {
        // The collating tables follow the key specifications, so for now seg.acs holds an index
        // into acs_numbers. The loop after the tables replaces it with a table index.
        seg.acs = int(acs_numbers.size());  // resolved below
        acs_numbers.push_back(s[15]);
      }
      if (uint32_t(key.length) + seg.length > 255) return kStatusBadKeyLength;
      key.length = uint16_t(key.length + seg.length);
      key.segments.push_back(seg);
      if (!(seg.flags & kKeySegmented)) break;
    }
    // An AUTOINC key must be unique and single-segment; DecodeAutoinc relies on the segment
    // starting the encoded key.
    if (key.autoinc >= 0 && (key.duplicates || key.segments.size() != 1)) return kStatusBadKeyFlags;
    f.keys.push_back(std::move(key));
  }

  size_t acs_off = off;
  // Each table is the 0xAC marker, an 8-byte name, then 256 bytes, so the table starts 9 bytes in.
  // Scanning stops at the first block that is short or lacks the marker.
  while (acs_off + kAcsSize <= length && d[acs_off] == 0xAC) {
    std::array<uint8_t, 256> table;
    std::memcpy(table.data(), d + acs_off + 9, 256);
    f.acs.push_back(table);
    acs_off += kAcsSize;
  }
  for (KeyDef& key : f.keys) {
    for (SegmentDef& seg : key.segments) {
      if (seg.acs < 0) continue;
      if (f.acs.empty()) return kStatusBadAcs;
      int number = acs_numbers[size_t(seg.acs)];
      // A collating sequence number beyond the tables supplied falls back to table 0.
      seg.acs = number < int(f.acs.size()) ? number : 0;
    }
  }

  std::set<int> numbers;
  for (const KeyDef& key : f.keys) {
    if (key.number >= kMaxKeys || !numbers.insert(key.number).second) return kStatusBadKeyNumber;
  }

  // The stored copy ends after the last collating table; any bytes past it are dropped.
  f.block.assign(reinterpret_cast<const char*>(d), acs_off);
  uint8_t* b = reinterpret_cast<uint8_t*>(f.block.data());
  // Zeroes the record count and each segment's unique-value count, which Stat fills in later.
  Put32(b + 6, 0);
  for (size_t p = kFileSpecSize; p < off; p += kKeySpecSize) Put32(b + p + 6, 0);
  *out = std::move(f);
  return kStatusOk;
}

void ExtractKey(const KeyDef& key, const uint8_t* record, std::string* raw) {
  // Segments are concatenated in key order, so the key-buffer form does not depend on where the
  // segments sit in the record.
  raw->clear();
  for (const SegmentDef& s : key.segments)
    raw->append(reinterpret_cast<const char*>(record + s.offset), s.length);
}

bool IsNullKey(const KeyDef& key, const uint8_t* raw) {
  if (!key.null_all && !key.null_any) return false;
  bool all = true, any = false;
  for (const SegmentDef& s : key.segments) {
    bool null = true;
    for (uint16_t i = 0; i < s.length; ++i) {
      if (raw[i] != s.null_value) {
        null = false;
        break;
      }
    }
    raw += s.length;
    all = all && null;
    any = any || null;
  }
  // With null_any, a key whose first segment is all null_value bytes is left out even if the
  // others are not. With null_all, every segment must be null.
  return key.null_any ? any : all;
}

namespace {

// Appends a string body so that a shorter string sorts before its extensions:
// 0x00 becomes 00 01 and the end is 00 00.
void AppendEscaped(std::string* out, const uint8_t* p, size_t n, const uint8_t* table) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = table ? table[p[i]] : p[i];
    out->push_back(char(c));
    if (c == 0) out->push_back('\x01');
  }
  // "AB" encodes as 41 42 00 00 and "AB\0" as 41 42 00 01 00 00. At the third byte 00 < 01, so the
  // shorter string sorts first.
  out->push_back('\0');
  out->push_back('\0');
}

// Little-endian bytes appended most significant first.
void AppendReversed(std::string* out, const uint8_t* p, size_t n) {
  for (size_t i = n; i-- > 0;) out->push_back(char(p[i]));
}

// An IEEE real of 4 or 8 bytes, or the 10-byte extended real: little-endian
// sign and magnitude with the sign in the top bit of the last byte.
// Positive values get the sign bit set, negative ones are complemented, so
// that the bytes compare as the numbers do.
void AppendFloat(std::string* out, const uint8_t* p, size_t n) {
  bool negative = (p[n - 1] & 0x80) != 0;
  // A sign bit with zero in the top magnitude bits is treated as negative only if some lower byte
  // is nonzero, so -0 encodes exactly like +0.
  if (negative && (p[n - 1] & 0x7F) == 0) {
    negative = false;  // -0 equals +0
    for (size_t i = 0; i + 1 < n; ++i)
      if (p[i] != 0) negative = true;
  }
  for (size_t i = n; i-- > 0;) {
    uint8_t b = p[i];
    // Example with the 4-byte 1.0, stored little-endian as 00 00 80 3F: it encodes as BF 80 00 00.
    // The value -1.0 (00 00 80 BF) encodes as the complement 40 7F FF FF, which sorts lower.
    if (i == n - 1 && !negative) b = uint8_t((b & 0x7F) | 0x80);
    out->push_back(char(negative ? uint8_t(~b) : b));
  }
}

// Microsoft binary format: exponent in the last byte, sign in the top bit of
// the byte before it; exponent 0 is zero.
void AppendBfloat(std::string* out, const uint8_t* p, size_t n) {
  uint8_t exp = p[n - 1];
  if (exp == 0) {
    // The prefix byte orders negatives (00), zero (01) and positives (02) before any magnitude
    // byte is compared.
    out->push_back('\x01');
    out->append(n, '\0');
    return;
  }
  bool negative = p[n - 2] & 0x80;
  uint8_t mag[8];
  mag[0] = exp;
  mag[1] = p[n - 2] & 0x7F;
  // The magnitude is laid out exponent first, then the high mantissa byte without its sign, then
  // the remaining bytes from most to least significant.
  for (size_t i = 2; i < n; ++i) mag[i] = p[n - 1 - i];
  out->push_back(negative ? '\0' : '\x02');
  for (size_t i = 0; i < n; ++i) out->push_back(char(negative ? uint8_t(~mag[i]) : mag[i]));
}

// Packed decimal: two digits a byte, the low nibble of the last byte is the
// sign (0xD or 0xB negative).
void AppendDecimal(std::string* out, const uint8_t* p, size_t n) {
  uint8_t sign = p[n - 1] & 0x0F;
  bool negative = sign == 0x0D || sign == 0x0B;
  bool zero = true;
  for (size_t i = 0; i < n; ++i) {
    // The sign nibble is masked out of the last byte so that only the digits are compared.
    uint8_t b = i + 1 == n ? uint8_t(p[i] & 0xF0) : p[i];
    if (b) zero = false;
  }
  // A negative sign on an all-zero value is dropped so that -0 and +0 encode alike.
  if (zero) negative = false;
  out->push_back(negative ? '\0' : '\x01');
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = i + 1 == n ? uint8_t(p[i] & 0xF0) : p[i];
    out->push_back(char(negative ? uint8_t(~b) : b));
  }
}

// Zoned decimal text: digits, the last one carrying the sign ('{' 'A'-'I'
// positive, '}' 'J'-'R' 'p'-'y' negative); blanks count as zeros.
void AppendNumeric(std::string* out, const uint8_t* p, size_t n) {
  std::string digits(n, '\0');
  bool negative = false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (i + 1 == n) {
      if (c == '{') d = 0;
      else if (c >= 'A' && c <= 'I') d = c - 'A' + 1;
      else if (c == '}') negative = true;
      else if (c >= 'J' && c <= 'R') d = c - 'J' + 1, negative = true;
      else if (c >= 'p' && c <= 'y') d = c - 'p', negative = true;
    }
    digits[i] = char(d);
  }
  if (digits.find_first_not_of('\0') == std::string::npos) negative = false;
  out->push_back(negative ? '\0' : '\x01');
  for (char d : digits) out->push_back(negative ? char(9 - d) : d);
}

void EncodeSegment(const FileDef& file, const SegmentDef& s, const uint8_t* v, std::string* out) {
  size_t start = out->size();
  const uint8_t* table = s.acs >= 0 ? file.acs[size_t(s.acs)].data() : nullptr;
  size_t n = s.length;
  switch (s.type) {
    case kTypeString:
      for (size_t i = 0; i < n; ++i) out->push_back(char(table ? table[v[i]] : v[i]));
      break;
    case kTypeLstring:
      // The length byte is clamped to the n-1 bytes that follow it.
      AppendEscaped(out, v + 1, std::min<size_t>(v[0], n - 1), table);
      break;
    case kTypeZstring:
      AppendEscaped(out, v, strnlen(reinterpret_cast<const char*>(v), n), table);
      break;
    case kTypeInteger:
    case kTypeAutoinc:
      AppendReversed(out, v, n);
      (*out)[start] = char((*out)[start] ^ 0x80);
      break;
    case kTypeUnbin:
    case kTypeLogical:
      AppendReversed(out, v, n);
      break;
    case kTypeFloat: AppendFloat(out, v, n); break;
    case kTypeBfloat: AppendBfloat(out, v, n); break;
    case kTypeDate:  // day, month, year (little-endian word)
      // The result is the year word most significant byte first, then month, then day.
      out->push_back(char(v[3]));
      out->push_back(char(v[2]));
      out->push_back(char(v[1]));
      out->push_back(char(v[0]));
      break;
    case kTypeTime:  // hundredths, second, minute, hour
      AppendReversed(out, v, 4);
      break;
    case kTypeDecimal:
    case kTypeMoney: AppendDecimal(out, v, n); break;
    case kTypeNumeric: AppendNumeric(out, v, n); break;
    default: out->append(reinterpret_cast<const char*>(v), n); break;
  }
  if (s.flags & kKeyDescending) {
    // Only this segment's bytes are complemented, escape terminators included. "AB" gives ... FF
    // FF and "ABC" gives ... BC FF FF, so the shorter string now sorts after its extensions.
    for (size_t i = start; i < out->size(); ++i) (*out)[i] = char(~uint8_t((*out)[i]));
  }
}

}  // namespace

void EncodeKey(const FileDef& file, const KeyDef& key, const uint8_t* raw, std::string* out) {
  out->clear();
  for (const SegmentDef& s : key.segments) {
    EncodeSegment(file, s, raw, out);
    raw += s.length;
  }
}

int64_t DecodeAutoinc(const KeyDef& key, const std::string& encoded) {
  // The key must have an AUTOINC segment. Because such keys have exactly one segment, its bytes
  // start at encoded[0].
  const SegmentDef& s = key.segments[size_t(key.autoinc)];
  uint64_t v = 0;
  for (size_t i = 0; i < s.length && i < encoded.size(); ++i) {
    uint8_t b = uint8_t(encoded[i]);
    if (s.flags & kKeyDescending) b = uint8_t(~b);
    // Undoes the descending complement and then the sign-bit flip, in the reverse order of
    // EncodeSegment.
    if (i == 0) b ^= 0x80;
    v = v << 8 | b;
  }
  int shift = 64 - 8 * s.length;
  // The shift sign-extends the value. For a 4-byte segment encoded 7F FF FF FF, v becomes FF FF FF
  // FF; shifting left by 32 and arithmetically right by 32 gives -1.
  return int64_t(v << shift) >> shift;
}

}  // namespace vel::engine
