// Dictionary records as packed little-endian images, the field and key type
// tables, the flag letter rows and the case-insensitive collating sequence.
#include <cstring>

#include "dict/dictionary.h"
#include "engine/keys.h"

namespace vel::dict {
namespace {

using engine::Get16;
using engine::Get32;
using engine::Put16;
using engine::Put32;

// A text of `width` bytes: up to its terminator, or the whole width when it has none.
std::string GetText(const uint8_t* at, size_t width) {
  // A width of 13 with no zero byte gives all 13 bytes; a zero at byte 3 gives 3 bytes.
  size_t n = 0;
  while (n < width && at[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(at), n);
}
// Writes `text` zero-filled into `width` bytes, cut to width - 1 so that it stays terminated.
void PutText(uint8_t* at, size_t width, const std::string& text) {
  // `width` must be at least 1. A 16-character name written into 13 bytes keeps its first 12
  // characters, and byte 12 stays zero.
  std::memset(at, 0, width);
  std::memcpy(at, text.data(), std::min(text.size(), width - 1));
}

void PutHeader(DictRecord& r, uint32_t code, uint8_t group) {
  // Every record image starts with the 4-byte code and the group byte at offset 4. The rest is
  // zeroed first, so bytes that no member covers are written as zero.
  r.fill(0);
  Put32(r.data(), code);
  r[4] = group;
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------

FileRecord FileRecord::Read(const DictRecord& r) {
  // The offsets here and in Write mirror each other, so moving a member means moving it in both;
  // the last member ends at the 87-byte record size.
  FileRecord f;
  const uint8_t* p = r.data();
  f.code = Get32(p);
  f.name = GetText(p + 5, 13);
  f.owner = GetText(p + 18, 9);
  f.owner_flags = Get16(p + 27);
  f.comment = GetText(p + 29, 33);
  f.record_length = Get16(p + 62);
  f.page_size = Get16(p + 64);
  f.key_count = Get16(p + 66);
  f.record_count = Get32(p + 68);
  f.file_flags = Get16(p + 72);
  f.reserved = Get16(p + 74);
  f.prealloc = Get16(p + 76);
  // The 16-bit value is taken as signed, so 0xFFFF reads as -1 and Write stores it back unchanged.
  f.max_var_len = int16_t(Get16(p + 78));
  f.use_blob = p[80];
  std::memcpy(f.extra.data(), p + 81, f.extra.size());
  return f;
}

DictRecord FileRecord::Write() const {
  DictRecord r;
  PutHeader(r, code, kGroupFile);
  uint8_t* p = r.data();
  PutText(p + 5, 13, name);
  PutText(p + 18, 9, owner);
  Put16(p + 27, owner_flags);
  PutText(p + 29, 33, comment);
  Put16(p + 62, record_length);
  Put16(p + 64, page_size);
  Put16(p + 66, key_count);
  Put32(p + 68, record_count);
  Put16(p + 72, file_flags);
  Put16(p + 74, reserved);
  Put16(p + 76, prealloc);
  Put16(p + 78, uint16_t(max_var_len));
  p[80] = use_blob;
  std::memcpy(p + 81, extra.data(), extra.size());
  return r;
}

FieldRecord FieldRecord::Read(const DictRecord& r) {
  FieldRecord f;
  const uint8_t* p = r.data();
  f.code = Get32(p);
  f.file_code = Get32(p + 5);
  f.number = int16_t(Get16(p + 9));
  f.name = GetText(p + 11, 24);
  f.type = p[35];
  f.point = Get16(p + 36);
  f.length = int16_t(Get16(p + 38));
  // This is the field's byte count that StrucLoad_x sums into offsets. It is read as signed, so a
  // damaged value shows up there as negative.
  f.size = int16_t(Get16(p + 40));
  f.comment = GetText(p + 42, 37);
  f.view_list = Get16(p + 79);
  f.view_panel = Get16(p + 81);
  f.export_order = Get16(p + 83);
  f.import_order = Get16(p + 85);
  return f;
}

DictRecord FieldRecord::Write() const {
  DictRecord r;
  PutHeader(r, code, kGroupField);
  uint8_t* p = r.data();
  Put32(p + 5, file_code);
  Put16(p + 9, uint16_t(number));
  PutText(p + 11, 24, name);
  p[35] = type;
  Put16(p + 36, point);
  Put16(p + 38, uint16_t(length));
  Put16(p + 40, uint16_t(size));
  PutText(p + 42, 37, comment);
  Put16(p + 79, view_list);
  Put16(p + 81, view_panel);
  Put16(p + 83, export_order);
  Put16(p + 85, import_order);
  return r;
}

KeyRecord KeyRecord::Read(const DictRecord& r) {
  KeyRecord k;
  const uint8_t* p = r.data();
  k.code = Get32(p);
  k.file_code = Get32(p + 5);
  k.number = int16_t(Get16(p + 9));
  // StrucLoad_x matches this code against FieldRecord::code to find the segment's field, and the
  // flags at offset 43 carry kSegContinued.
  k.field_code = Get32(p + 11);
  k.offset = Get16(p + 15);
  k.comment = GetText(p + 17, 22);
  k.position = Get16(p + 39);
  k.length = Get16(p + 41);
  k.flags = Get16(p + 43);
  k.count = Get32(p + 45);
  k.type = p[49];
  k.null_value = p[50];
  k.reserved = Get16(p + 51);
  k.key_number = p[53];
  k.acs = p[54];
  std::memcpy(k.extra.data(), p + 55, k.extra.size());
  return k;
}

DictRecord KeyRecord::Write() const {
  DictRecord r;
  PutHeader(r, code, kGroupKey);
  uint8_t* p = r.data();
  Put32(p + 5, file_code);
  Put16(p + 9, uint16_t(number));
  Put32(p + 11, field_code);
  Put16(p + 15, offset);
  PutText(p + 17, 22, comment);
  Put16(p + 39, position);
  Put16(p + 41, length);
  Put16(p + 43, flags);
  Put32(p + 45, count);
  p[49] = type;
  p[50] = null_value;
  Put16(p + 51, reserved);
  p[53] = key_number;
  p[54] = acs;
  std::memcpy(p + 55, extra.data(), extra.size());
  return r;
}

// ---- Field types ------------------------------------------------------------------------------

namespace {

const char kDescInt[] = "\x96\xA5\xAB\xAE\xA5 \xE7\xA8\xE1\xAB\xAE ";  // Целое число
// Целое число двойной длины
const char kDescLong[] = "\x96\xA5\xAB\xAE\xA5 \xE7\xA8\xE1\xAB\xAE \xA4\xA2\xAE\xA9\xAD\xAE\xA9 \xA4\xAB\xA8\xAD\xEB";
// Действительное число
const char kDescFloat[] = "\x84\xA5\xA9\xE1\xE2\xA2\xA8\xE2\xA5\xAB\xEC\xAD\xAE\xA5 \xE7\xA8\xE1\xAB\xAE";
// Действительное число двойной длины
const char kDescDouble[] =
    "\x84\xA5\xA9\xE1\xE2\xA2\xA8\xE2\xA5\xAB\xEC\xAD\xAE\xA5 \xE7\xA8\xE1\xAB\xAE \xA4\xA2\xAE\xA9\xAD\xAE\xA9 "
    "\xA4\xAB\xA8\xAD\xEB";
// Действительное число двойной длины для обозначения денег
const char kDescDoubleM[] =
    "\x84\xA5\xA9\xE1\xE2\xA2\xA8\xE2\xA5\xAB\xEC\xAD\xAE\xA5 \xE7\xA8\xE1\xAB\xAE \xA4\xA2\xAE\xA9\xAD\xAE\xA9 "
    "\xA4\xAB\xA8\xAD\xEB \xA4\xAB\xEF \xAE\xA1\xAE\xA7\xAD\xA0\xE7\xA5\xAD\xA8\xEF \xA4\xA5\xAD\xA5\xA3";
const char kDescString[] = "\x91\xE2\xE0\xAE\xAA\xA0 \xE1\xA8\xAC\xA2\xAE\xAB\xAE\xA2";  // Строка символов
// Дата в формате ДД.ММ.ГГГГ
const char kDescDate[] = "\x84\xA0\xE2\xA0 \xA2 \xE4\xAE\xE0\xAC\xA0\xE2\xA5 \x84\x84.\x8C\x8C.\x83\x83\x83\x83";
const char kDescTime[] = "\x82\xE0\xA5\xAC\xEF";              // Время
const char kDescChr[] = "\x91\xA8\xAC\xA2\xAE\xAB";           // Символ
// Символ беззнаковый
const char kDescUchr[] = "\x91\xA8\xAC\xA2\xAE\xAB \xA1\xA5\xA7\xA7\xAD\xA0\xAA\xAE\xA2\xEB\xA9";
// Действительное число двойной длины длинное для обозначения денег
const char kDescLdmon[] =
    "\x84\xA5\xA9\xE1\xE2\xA2\xA8\xE2\xA5\xAB\xEC\xAD\xAE\xA5 \xE7\xA8\xE1\xAB\xAE \xA4\xA2\xAE\xA9\xAD\xAE\xA9 "
    "\xA4\xAB\xA8\xAD\xEB \xA4\xAB\xA8\xAD\xAD\xAE\xA5 \xA4\xAB\xEF \xAE\xA1\xAE\xA7\xAD\xA0\xE7\xA5\xAD\xA8\xEF "
    "\xA4\xA5\xAD\xA5\xA3";
// Действительное число двойной длины длинное
const char kDescLdouble[] =
    "\x84\xA5\xA9\xE1\xE2\xA2\xA8\xE2\xA5\xAB\xEC\xAD\xAE\xA5 \xE7\xA8\xE1\xAB\xAE \xA4\xA2\xAE\xA9\xAD\xAE\xA9 "
    "\xA4\xAB\xA8\xAD\xEB \xA4\xAB\xA8\xAD\xAD\xAE\xA5";
// Строка символов - чисел
const char kDescNumstr[] = "\x91\xE2\xE0\xAE\xAA\xA0 \xE1\xA8\xAC\xA2\xAE\xAB\xAE\xA2 - \xE7\xA8\xE1\xA5\xAB";

// Key type for a field type that gets no key segment of its own.
constexpr int kNone = -1;

// The key type is the extended type a key segment over a field of the type
// gets. The 10-byte reals (LDMON, LDMONR, LDOUBLE) get FLOAT like the other
// reals: the record manager's FLOAT takes 10-byte segments as well as 4 and
// 8, ordered as numbers (sign and magnitude, as the shorter reals). No other
// type would order them: as a string or unsigned binary the negative values
// would sort after the positive ones, and refusing keys over the long money
// fields would leave a whole field type without keys.
//  name       class size length point key type  editor description
const FieldTypeInfo kFieldTypes[kFieldTypeCount] = {
    {"INT", 'd', 2, 6, 0, 1, true, kDescInt},
    {"LONG", 'd', 4, 11, 0, 1, true, kDescLong},
    {"FLOAT", 'f', 4, 10, 1, 2, true, kDescFloat},
    {"FLOATG", 'f', 4, 10, 1, 2, false, nullptr},
    {"DOUBLE", 'f', 8, 19, 1, 2, true, kDescDouble},
    {"DOUBLEG", 'f', 8, 19, 1, 2, false, nullptr},
    {"DOUBLEM", 'm', 8, 19, 2, 2, true, kDescDoubleM},
    {"STRING", 's', 0, -1, 0, 11, true, kDescString},
    {"SNR", 's', 0, -1, 0, 11, true, kDescString},
    {"DATE", 'a', 4, 10, 0, 3, true, kDescDate},
    {"TIME", 't', 4, 8, 0, 4, true, kDescTime},
    {"SHTM", 't', 4, 5, 0, 4, false, nullptr},
    {"CHR", 'c', 1, 1, 0, 0, true, kDescChr},
    {"UCHR", 'u', 1, 3, 0, kNone, true, kDescUchr},
    {"LDMON", 'm', 10, 21, 2, 2, true, kDescLdmon},
    {"LDMONR", 'm', 10, 21, 2, 2, false, nullptr},
    {"DOUBLER", 'm', 8, 19, 2, 2, false, nullptr},
    {"LDOUBLE", 'f', 10, 21, 1, 2, true, kDescLdouble},
    {"NUMSTR", 's', 0, -1, 0, 11, true, kDescNumstr},
};

// Only `a` is folded to upper case and `b` is compared as given, so `b` must be upper case, as
// every table name is. "float" and "Float" both match "FLOAT".
bool AsciiEqualNoCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

const FieldTypeInfo* FieldTypeOf(int type) {
  // The type code is the index into the table, so the rows must stay in the order of the kField
  // constants.
  return type >= 0 && type < kFieldTypeCount ? &kFieldTypes[type] : nullptr;
}

// Answers the row index, which is the type code, or -1 for an unknown name.
int FieldTypeByName(std::string_view name) {
  for (int i = 0; i < kFieldTypeCount; ++i)
    if (AsciiEqualNoCase(name, kFieldTypes[i].name)) return i;
  return -1;
}

bool IsStringField(int type) { return type == kFieldString || type == kFieldSnr || type == kFieldNumstr; }

// String fields take their output length and point from the field size: size 21 gives length 20
// and point 21. Other known types take the table's values, and an unknown type gets zeros.
void FieldOutputDefaults(int type, int size, int16_t* length, uint16_t* point) {
  const FieldTypeInfo* info = FieldTypeOf(type);
  if (!info) {
    *length = 0;
    *point = 0;
  } else if (IsStringField(type)) {
    *length = int16_t(size - 1);
    *point = uint16_t(size);
  } else {
    *length = info->length;
    *point = uint16_t(info->point);
  }
}

// ---- Key types ----------------------------------------------------------------------------------

namespace {

// Rows are looked up by code, not by position. Codes 12 and 13 are absent, so code 14 sits at
// index 12.
const KeyTypeInfo kKeyTypes[] = {
    {0, "STRING", "STRING", "Sequence of char from left to right"},
    {1, "INTEGER", "INTEGER", "Even number of bytes"},
    {2, "FLOAT", "FLOAT", "IEEE standard 4 & 8 bytes"},
    {3, "DATE", "DATE", "Int year, char month, char day"},
    {4, "TIME", "TIME", "Char hour,minute,second,hundredths"},
    {5, "DECIMAL", "DECIMAL", "ANSI standard packed decimal"},
    {6, "MONEY", "MONEY", "Same decimal"},
    {7, "LOGICAL", "LOGICAL", "1 or 2 byte string"},
    {8, "NUMERIC", "NUMERIC", "Zoned format"},
    {9, "BFLOAT", "BFLOAT", "Microsoft basic standard"},
    {10, "LSTRING", "~P~STRING", "Pascal compatible string"},
    {11, "ZSTRING", "ZSTRING", "C compatible string"},
    {14, "UNBIN", "UNBIN", "Unsigned integers"},
    {15, "AUTOINC", "AUTOINC", "Autoincrement"},
};
constexpr size_t kKeyTypeCount = sizeof kKeyTypes / sizeof kKeyTypes[0];

}  // namespace

const KeyTypeInfo* KeyTypeOf(int code) {
  for (const KeyTypeInfo& k : kKeyTypes)
    if (k.code == code) return &k;
  return nullptr;
}

const KeyTypeInfo* KeyTypes(size_t* count) {
  *count = kKeyTypeCount;
  return kKeyTypes;
}

// Answers the code of the matching row, not its index, or -1 when no row matches.
int KeyTypeByName(std::string_view name) {
  for (const KeyTypeInfo& k : kKeyTypes)
    if (AsciiEqualNoCase(name, k.name)) return k.code;
  return -1;
}

bool KeyTypeSuits(int field_type, int key_type) {
  using engine::KeyType;
  // The rules here are separate from the key type column of kFieldTypes. For example, UCHR has no
  // key type there, yet it accepts UNBIN or STRING here.
  switch (field_type) {
    case kFieldInt:
    case kFieldLong:
      return key_type == engine::kTypeInteger || key_type == engine::kTypeUnbin || key_type == engine::kTypeAutoinc;
    case kFieldFloat:
    case kFieldFloatG:
    case kFieldDouble:
    case kFieldDoubleG:
    case kFieldDoubleM:
    case kFieldLdmon:
    case kFieldLdmonr:
    case kFieldDoubler:
    case kFieldLdouble:
      return key_type == engine::kTypeFloat;
    case kFieldString:
    case kFieldSnr:
      return key_type == engine::kTypeZstring || key_type == engine::kTypeString;
    case kFieldDate: return key_type == engine::kTypeDate;
    case kFieldTime:
    case kFieldShtm: return key_type == engine::kTypeTime;
    case kFieldChr: return key_type == engine::kTypeString;
    case kFieldUchr: return key_type == engine::kTypeUnbin || key_type == engine::kTypeString;
    default: return false;  // NUMSTR and unknown types suit no key type
  }
}

// ---- Flag letters ---------------------------------------------------------------------------

namespace {

// The texts are padded to one width per row: 15 for file and owner flags, 16 for key flags. In
// each key text, the upper-case letter is that flag's letter in kKeyFlagRow.
const char* const kFileFlagTexts[] = {"Variable length", "Truncate blanks", "Preallocate    ",
                                      "Compress date  ", "Key-only file  ", "10% free space ",
                                      "20% free space ", "30% free space "};
const char* const kOwnerFlagTexts[] = {"Read-Only mode ", "Encryption     "};
const char* const kKeyFlagTexts[] = {"Duplicates      ", "Modifiable      ", "Binary          ", "Null value      ",
                                     "Segment         ", "Alternate order ", "descending Order", "sUpplemental    ",
                                     "Extended type   ", "manuaL          "};

}  // namespace

// Letter i and text i belong to bit i of the flag word, and the count is the number of letters.
const FlagRow kFileFlagRow = {"VTPCK123", 8, kFileFlagTexts};
const FlagRow kOwnerFlagRow = {"RE", 2, kOwnerFlagTexts};
const FlagRow kKeyFlagRow = {"DMBNSAOUEL", 10, kKeyFlagTexts};

std::string FlagLetters(const FlagRow& row, uint16_t word) {
  // Bits beyond the row's count are not shown. On the key row, word 0x0011 shows "D   S     ",
  // which is bits 0 and 4.
  std::string shown(size_t(row.count), ' ');
  for (int i = 0; i < row.count; ++i)
    if (word & (1u << i)) shown[size_t(i)] = row.letters[i];
  return shown;
}

uint16_t FlagWord(const FlagRow& row, std::string_view shown) {
  uint16_t word = 0;
  // Any non-space character sets its bit, whatever the letter. A text shorter than the row leaves
  // the remaining bits clear, so "D S" gives 0x0005.
  for (size_t i = 0; i < shown.size() && i < size_t(row.count); ++i)
    if (shown[i] != ' ') word = uint16_t(word | (1u << i));
  return word;
}

// ---- Collating sequence ---------------------------------------------------------------------

uint8_t DictUpper(uint8_t c) {
  // Folds ASCII letters and two further ranges by plain arithmetic: 0xA0 to 0xAF move down by 0x20
  // to 0x80 to 0x8F, and 0xE0 to 0xEF move down by 0x50 to 0x90 to 0x9F. Every other byte stays as
  // it is.
  if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 'A');
  if (c >= 0xA0 && c <= 0xAF) return uint8_t(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return uint8_t(c - 0x50);
  return c;
}

bool DictNamesEqual(std::string_view a, std::string_view b) {
  // Names of different lengths never match; otherwise each byte is compared after DictUpper on
  // both sides.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (DictUpper(uint8_t(a[i])) != DictUpper(uint8_t(b[i]))) return false;
  return true;
}

void BuildCaseAcs(uint8_t* block, void*) {
  // Fills 265 bytes: one leading byte, the 8-byte name, then 256 bytes in which entry i is
  // DictUpper(i). The second argument is unused.
  block[0] = 0xAC;
  std::memcpy(block + 1, "CASENSEN", 8);
  for (int i = 0; i < 256; ++i) block[9 + i] = DictUpper(uint8_t(i));
}

}  // namespace vel::dict
