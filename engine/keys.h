// File and key definitions of a record-manager file, parsed from the creation
// block, and the order-preserving encoding of key values.
//
// Creation block = file specification, one key specification per segment,
// then zero or more alternate collating sequences. All words little-endian.
//
// File specification (16 bytes):
//   OFFSET SIZE  MEANING
//   0      2     record length (fixed part)
//   2      2     page size
//   4      2     number of keys
//   6      4     record count (filled by Stat)
//   10     2     file flags (bit 0 variable length, 0x400 key numbers given)
//   12     2     reserved
//   14     2     preallocated pages
// Key specification (16 bytes per segment):
//   0      2     position of the segment in the record, 1-based
//   2      2     segment length
//   4      2     key flags (kKeyFlag*)
//   6      4     number of unique key values (filled by Stat)
//   10     1     extended key type (kType*)
//   11     1     null value
//   12     2     reserved
//   14     1     key number when the file flags carry 0x400
//   15     1     number of the alternate collating sequence
// Alternate collating sequence (265 bytes): 0xAC, 8-byte name, 256-byte table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vel::engine {

inline constexpr size_t kFileSpecSize = 16;
inline constexpr size_t kKeySpecSize = 16;
inline constexpr size_t kAcsSize = 265;
inline constexpr int kMaxKeys = 119;

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One key segment as the encoder uses it.
struct SegmentDef {
  uint16_t offset = 0;  // 0-based offset in the record
  uint16_t length = 0;
  uint16_t flags = 0;
  uint8_t type = 0;  // effective type: the extended type, or STRING / UNBIN for plain segments
  uint8_t null_value = 0;
  int acs = -1;  // index of the collating table, -1 = byte order
};

// One key (index) of a file.
struct KeyDef {
  int number = 0;  // the key number callers pass
  std::vector<SegmentDef> segments;
  uint16_t length = 0;  // sum of the segment lengths = key buffer form
  bool duplicates = false;
  bool modifiable = false;
  bool null_all = false;  // left out of the index when every segment is null
  bool null_any = false;  // left out of the index when any segment is null
  int autoinc = -1;       // segment index of an AUTOINC segment, -1 when none
};

// Everything the engine knows about a file's layout.
struct FileDef {
  uint16_t record_length = 0;
  uint16_t page_size = 0;
  uint16_t file_flags = 0;
  bool variable = false;
  std::vector<KeyDef> keys;
  std::vector<std::array<uint8_t, 256>> acs;
  std::string block;  // the creation block as stored, returned by Stat

  // Index into `keys` of a key number, -1 when the file has no such key.
  int KeyIndex(int number) const;
  // Longest key buffer form of all keys.
  uint16_t MaxKeyLength() const;
};

// Validates a creation block and builds the definition; returns 0 or the
// status Create answers (22, 24, 26, 27, 28, 29, 45, 48, 49, 6).
int ParseCreationBlock(const uint8_t* data, uint32_t length, FileDef* out);

// Copies the key's segments out of a record into key-buffer form.
void ExtractKey(const KeyDef& key, const uint8_t* record, std::string* raw);

// True when a key value in key-buffer form is left out of the index.
bool IsNullKey(const KeyDef& key, const uint8_t* raw);

// Encodes a key value (key-buffer form) so that memcmp order of the results
// is the record manager's order of the values.
void EncodeKey(const FileDef& file, const KeyDef& key, const uint8_t* raw, std::string* out);

// Reads back the integer value of an AUTOINC key from its encoded form.
int64_t DecodeAutoinc(const KeyDef& key, const std::string& encoded);

// The case-insensitive collating table: a-z to A-Z, CP866 а-п to А-П and р-я to Р-Я.
std::array<uint8_t, 256> CaseInsensitiveTable();

}  // namespace vel::engine
