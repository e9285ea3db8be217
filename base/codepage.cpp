/*
 * Converts text between CP866, CP1251, Unicode code points and UTF-8, and changes the case of
 * CP866 letters. Each code page keeps a 128-entry table for bytes 0x80 and up; bytes below 0x80
 * pass through as ASCII. Reverse lookups use a table built on first use and searched linearly. Any
 * character the target cannot hold becomes '?', and byte-to-byte recoding goes through Unicode.
 */
#include "base/codepage.h"

#include <array>

namespace vel {
namespace {

// Indexed by byte - 0x80.
const char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

const char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Pictures of the control bytes on a DOS screen (index 0..31).
const char16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Reverse table for one 128-entry high half, built once.
struct ReverseTable {
  // Holds (code point, byte) pairs in table order, so the first match is the lowest byte.
  std::array<std::pair<char16_t, uint8_t>, 128> pairs{};
  explicit ReverseTable(const char16_t* high) {
    for (int i = 0; i < 128; ++i) pairs[i] = {high[i], static_cast<uint8_t>(128 + i)};
  }
  // ASCII maps to itself without a search; otherwise a 128-entry scan returns the byte, or -1 when
  // no byte has that code point.
  int Find(char32_t cp) const {
    if (cp < 0x80) return static_cast<int>(cp);
    for (const auto& p : pairs)
      if (p.first == cp && cp != 0) return p.second;
    return -1;
  }
};

// A function-local static, so each table is built once on first call, with initialisation that C++
// makes thread-safe.
const ReverseTable& Reverse866() {
  static const ReverseTable table(kCp866High);
  return table;
}
const ReverseTable& Reverse1251() {
  static const ReverseTable table(kCp1251High);
  return table;
}

// One output byte per input byte; anything the target lacks becomes '?', so the length never
// changes.
std::string Recode(std::string_view text, char32_t (*from)(uint8_t), int (*to)(char32_t)) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    int b = to(from(c));
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

}  // namespace

char32_t Cp866ToUnicode(uint8_t byte) { return byte < 0x80 ? byte : kCp866High[byte - 0x80]; }

// Control bytes 0..31 and 127 return their screen pictures instead of their control meaning; byte
// 0 shows as a space.
char32_t Cp866Glyph(uint8_t byte) {
  if (byte < 32) return kControlGlyphs[byte];
  if (byte == 127) return 0x2302;
  return Cp866ToUnicode(byte);
}

int UnicodeToCp866(char32_t cp) { return Reverse866().Find(cp); }

char32_t Cp1251ToUnicode(uint8_t byte) { return byte < 0x80 ? byte : kCp1251High[byte - 0x80]; }

int UnicodeToCp1251(char32_t cp) { return Reverse1251().Find(cp); }

// Chooses 1 to 4 bytes by range; U+0410 is below 0x800, so it becomes 0xC0|0x10 = 0xD0, then
// 0x80|0x10 = 0x90.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns the number of bytes used and stores the code point; returns 0 for empty or cut-off input
// and -1 for a bad lead or continuation byte.
int DecodeUtf8(std::string_view bytes, char32_t* cp) {
  if (bytes.empty()) return 0;
  unsigned char lead = static_cast<unsigned char>(bytes[0]);
  int len;
  char32_t value;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    value = lead & 0x07;
  } else {
    return -1;
  }
  for (int i = 1; i < len; ++i) {
    // A sequence cut off at the end returns 0, not -1.
    if (static_cast<size_t>(i) >= bytes.size()) return 0;
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if ((c & 0xC0) != 0x80) return -1;
    value = (value << 6) | (c & 0x3F);
  }
  *cp = value;
  return len;
}

std::string Cp866ToUtf8(std::string_view text) {
  std::string out;
  // Only a size hint; box-drawing characters take three UTF-8 bytes.
  out.reserve(text.size() * 2);
  for (unsigned char c : text) AppendUtf8(out, Cp866ToUnicode(c));
  return out;
}

std::string Utf8ToCp866(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    int n = DecodeUtf8(text, &cp);
    // Both 0 and -1 emit '?' and drop one byte, so decoding restarts at the next byte.
    if (n <= 0) {
      out.push_back('?');
      text.remove_prefix(1);
      continue;
    }
    int b = UnicodeToCp866(cp);
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return out;
}

std::string Cp866ToCp1251(std::string_view text) { return Recode(text, Cp866ToUnicode, UnicodeToCp1251); }
std::string Cp1251ToCp866(std::string_view text) { return Recode(text, Cp1251ToUnicode, UnicodeToCp866); }

// Uses fixed offsets per letter range: 0xE0 - 0x50 = 0x90; all other bytes come back unchanged.
uint8_t Cp866ToUpper(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);  // а..п
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);  // р..я
  if (c == 0xF1) return 0xF0;                                         // ё
  return c;
}

// The inverse of Cp866ToUpper: 0x90 + 0x50 = 0xE0.
uint8_t Cp866ToLower(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 32);
  if (c >= 0x80 && c <= 0x8F) return static_cast<uint8_t>(c + 0x20);  // А..П
  if (c >= 0x90 && c <= 0x9F) return static_cast<uint8_t>(c + 0x50);  // Р..Я
  if (c == 0xF0) return 0xF1;                                         // Ё
  return c;
}

}  // namespace vel
