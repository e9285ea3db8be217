// What velbtr shows of a file: the creation block as Stat returns it, read
// into plain structures, its readable description, record bytes in
// printable and hex form, and the names of the engine's statuses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel::tools {

struct SegmentInfo {
  uint16_t position = 0;  // 1-based
  uint16_t length = 0;
  uint16_t flags = 0;
  uint8_t type = 0;  // extended type byte as stored
  uint8_t null_value = 0;
  uint8_t number = 0;  // key number byte as stored
  uint8_t acs = 0;     // collating sequence number as stored
};

struct KeyInfo {
  int number = 0;  // the key number callers pass
  std::vector<SegmentInfo> segments;
  uint32_t length = 0;  // sum of the segment lengths
  uint16_t flags() const { return segments.empty() ? 0 : segments[0].flags; }
  bool duplicates() const;
  // Records whose key is null get no entry in this key.
  bool null_key() const;
  // True when `record` (at least the fixed length) has no entry in this key.
  bool IsNull(std::string_view record) const;
};

struct AcsInfo {
  std::string name;  // 8 bytes as stored
  std::array<uint8_t, 256> table{};
};

struct FileInfo {
  uint16_t record_length = 0;
  uint16_t page_size = 0;
  uint16_t key_count = 0;
  uint32_t records = 0;
  uint16_t file_flags = 0;
  uint16_t preallocated = 0;
  std::vector<KeyInfo> keys;
  std::vector<AcsInfo> acs;
  bool variable() const;
  // Index into `keys` of a key number, -1 when there is none.
  int KeyIndex(int number) const;
};

// Reads a Stat answer. False (and why in *error) when it is cut short.
bool ParseStat(const uint8_t* data, size_t length, FileInfo* out, std::string* error);

// Effective type name of a segment: the extended type, or STRING / UNBIN
// for a plain segment (binary flag).
std::string TypeName(const SegmentInfo& segment);

// The readable description `velbtr stat` prints.
std::string DescribeFile(const FileInfo& info);

// How record bytes are shown by dump.
enum class Text { kAscii, kCp866, kCp1251 };

// Printable form: printable ASCII as is, '\' doubled, every other byte
// \xHH; with a code page its letters and signs are written in UTF-8.
std::string Printable(std::string_view bytes, Text text);

// Hex form: two upper-case digits per byte, separated by single blanks.
std::string Hex(std::string_view bytes);

// "status 5 (duplicate key)".
std::string StatusText(int status);

}  // namespace vel::tools
