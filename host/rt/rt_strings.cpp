/*
 * Implements the string builtins as functions over CP866 byte texts. Each takes string_views and
 * returns a new std::string or a 1-based position, which the caller then stores. Results are kept
 * within kTextLimit, either through LimitText, by clamping, or by checks while building. Some
 * inputs are first cut at their first NUL by UpToNul. ChangeCase and the two CP866 case tables
 * serve strupr, strlwr and the upper-case retry in GetenvFolded, and StrSplit builds on WrapText,
 * ClampWidth and SkipBlanks. No function keeps state between calls.
 */
#include "host/rt/rt_strings.h"

#include <algorithm>

#include "base/codepage.h"

namespace vel::rt {

namespace {

// A NUL ends a text.
std::string_view UpToNul(std::string_view text) {
  size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// Copies at most kTextLimit characters and changes the first `count` of them, or all of them when
// count ≤ 0 or count exceeds the length. For example, count 3 on "abcdef" with the upper-case
// table gives "ABCdef".
std::string ChangeCase(std::string_view text, int32_t count, uint8_t (*change)(uint8_t)) {
  std::string s(LimitText(text));
  size_t n = s.size();
  if (count > 0) n = std::min(n, static_cast<size_t>(count));
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(change(static_cast<uint8_t>(s[i])));
  return s;
}

// Clamps in int32_t before the cast, so a negative width becomes 1 rather than a huge size_t; 5000
// becomes 1023.
size_t ClampWidth(int32_t w) { return static_cast<size_t>(std::clamp<int32_t>(w, 1, static_cast<int32_t>(kTextLimit))); }

// Skips only blanks, not tabs or line feeds; a rest made only of blanks becomes empty.
void SkipBlanks(std::string_view& rest) {
  size_t a = rest.find_first_not_of(' ');
  rest.remove_prefix(a == std::string_view::npos ? rest.size() : a);
}

}  // namespace

std::string_view LimitText(std::string_view text) { return text.substr(0, std::min(text.size(), kTextLimit)); }

int32_t Strlen(std::string_view text) { return static_cast<int32_t>(text.size()); }

int32_t Index(std::string_view text, std::string_view part) {
  size_t at = text.find(part);
  // find gives 0-based offsets, so 1 is added; an empty part is found at offset 0 and gives 1.
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

int32_t Strbrk(std::string_view text, std::string_view chars) {
  size_t at = text.find_first_of(chars);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

std::string Substr(std::string_view text, int32_t start, std::optional<int32_t> length) {
  // The start is checked against the whole text, not its 1023-character prefix. For example,
  // Substr("hello", 2, 3) takes the rest "ello" and then its first 3 characters, "ell".
  if (start < 1 || static_cast<size_t>(start) > text.size()) return "";
  std::string_view rest = text.substr(static_cast<size_t>(start) - 1);
  if (!length) return std::string(LimitText(rest));
  // A length of at most 1022 keeps the result within kTextLimit; substr clips a length past the
  // end to what remains.
  if (*length < 0 || *length > static_cast<int32_t>(kTextLimit) - 1) return "";
  return std::string(rest.substr(0, static_cast<size_t>(*length)));
}

std::string Trim(std::string_view text) {
  std::string_view s = LimitText(text);
  // Trailing trimming also removes \n and \r, but leading trimming below removes only blanks and
  // tabs, so a leading line feed stays.
  size_t end = s.find_last_not_of(" \t\n\r");
  if (end == std::string_view::npos) return "";
  s = s.substr(0, end + 1);
  // begin is never npos here, because the character at `end` is in neither set.
  size_t begin = s.find_first_not_of(" \t");
  return std::string(s.substr(begin));
}

uint8_t UpperCp866(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  // Each range is a fixed shift: 0xA0 … 0xAF go to 0x80 … 0x8F and 0xE0 … 0xEF go to 0x90 … 0x9F;
  // LowerCp866 applies the inverse shifts.
  if (c >= 0xA0 && c <= 0xAF) return static_cast<uint8_t>(c - 0x20);  // а … п
  if (c >= 0xE0 && c <= 0xEF) return static_cast<uint8_t>(c - 0x50);  // р … я
  return c;
}

uint8_t LowerCp866(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 0x20);
  if (c >= 0x80 && c <= 0x8F) return static_cast<uint8_t>(c + 0x20);  // А … П
  if (c >= 0x90 && c <= 0x9F) return static_cast<uint8_t>(c + 0x50);  // Р … Я
  return c;
}

std::string Strupr(std::string_view text, int32_t count) { return ChangeCase(text, count, UpperCp866); }

std::string Strlwr(std::string_view text, int32_t count) { return ChangeCase(text, count, LowerCp866); }

// Only the low byte is kept, so 0x141 gives 0x41 and 256 gives NUL, which Mkstr turns into "".
uint8_t MkstrCharOfInteger(int32_t code) { return static_cast<uint8_t>(code & 0xFF); }

uint8_t MkstrCharOfText(std::string_view text) { return text.empty() ? 0 : static_cast<uint8_t>(text[0]); }

std::string Mkstr(uint8_t c, int32_t count) {
  if (c == 0) return "";
  return std::string(static_cast<size_t>(std::clamp<int32_t>(count, 0, static_cast<int32_t>(kTextLimit))),
                     static_cast<char>(c));
}

std::optional<std::string> StrSetText(std::string_view text, int32_t position, std::string_view value) {
  std::string s(LimitText(text));
  // The position is checked against the 1023-character copy, so a position beyond it gives nullopt
  // even when the original text is longer.
  if (position < 1 || static_cast<size_t>(position) > s.size()) return std::nullopt;
  size_t at = static_cast<size_t>(position) - 1;
  value = UpToNul(value);
  // The number of characters replaced and the number inserted are both min(value length,
  // characters from `at` to the end), so the length never changes. For example, "abcdef" at
  // position 5 with "XYZ" gives "abcdXY"; an empty value changes nothing.
  s.replace(at, std::min(value.size(), s.size() - at), value.substr(0, s.size() - at));
  return s;
}

std::optional<std::string> StrSetChar(std::string_view text, int32_t position, int32_t code) {
  std::string s(LimitText(text));
  if (position < 1 || static_cast<size_t>(position) > s.size()) return std::nullopt;
  size_t at = static_cast<size_t>(position) - 1;
  uint8_t c = static_cast<uint8_t>(code & 0xFF);
  // A NUL code cuts the text before `position`: "abcdef" at position 3 with code 0 gives "ab".
  if (c == 0) s.resize(at);
  else s[at] = static_cast<char>(c);
  return s;
}

std::string StrSubst(std::string_view text, std::string_view find, std::string_view replacement) {
  // An empty find would match at every offset without advancing, so it returns early.
  if (find.empty()) return std::string(LimitText(text));
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(find, pos);
    std::string_view piece = text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    // Pieces are appended whole or not at all, and the first one that would pass kTextLimit ends
    // the result; this holds the cap even though `text` itself is not cut first.
    if (out.size() + piece.size() > kTextLimit) break;
    out.append(piece);
    if (at == std::string_view::npos) break;
    if (out.size() + replacement.size() > kTextLimit) break;
    out.append(replacement);
    // The search resumes after each match, so matches never overlap: "aaa" with find "aa" replaces
    // only the first two characters.
    pos = at + find.size();
  }
  return out;
}

std::vector<std::string> WrapText(std::string_view text, int32_t width, std::optional<int32_t> firstWidth) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  // Example with width 5 on "aaa bbb ccc": the head "aaa b" has its last blank at offset 3, giving
  // "aaa"; the rest "bbb ccc" gives "bbb"; the remaining "ccc" fits and becomes the last line.
  size_t w = ClampWidth(firstWidth.value_or(width));
  const size_t next = ClampWidth(width);
  while (rest.size() > w) {
    std::string_view head = rest.substr(0, w);
    size_t lf = head.find('\n');
    if (lf != std::string_view::npos) {
      lines.emplace_back(rest.substr(0, lf));
      rest.remove_prefix(lf + 1);
    } else {
      size_t blank = head.find_last_of(' ');
      // A blank at offset 0 would give an empty line, so the piece is cut at w instead.
      if (blank != std::string_view::npos && blank >= 1) {
        lines.emplace_back(rest.substr(0, blank));
        rest.remove_prefix(blank + 1);
      } else {
        lines.emplace_back(head);
        rest.remove_prefix(w);
      }
    }
    SkipBlanks(rest);
    // Only the first pass uses firstWidth.
    w = next;
  }
  // The first piece here has either had its blanks skipped by the loop above or is the start of
  // the text, whose leading blanks are kept.
  bool first = true;
  while (!rest.empty()) {
    if (!first) SkipBlanks(rest);
    first = false;
    if (rest.empty()) break;
    size_t lf = rest.find('\n');
    lines.emplace_back(rest.substr(0, lf));
    // A final line feed leaves an empty rest, so it adds no empty line.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  return lines;
}

std::vector<std::string> StrSplit(std::string_view text, int32_t width, std::optional<int32_t> firstWidth,
                                  std::optional<int32_t> minimum) {
  std::vector<std::string> lines = WrapText(text, width, firstWidth);
  // Padding only grows the list with empty strings; more lines than `minimum` are all kept.
  if (minimum && *minimum > 0 && lines.size() < static_cast<size_t>(*minimum)) lines.resize(static_cast<size_t>(*minimum));
  return lines;
}

// The cast through uint8_t gives 0 … 255 even where char is signed, so byte 0xE0 gives 224.
int32_t CodeFor(std::string_view text) { return text.empty() ? 0 : static_cast<uint8_t>(text[0]); }

std::string StrFor(int32_t code) {
  uint8_t c = static_cast<uint8_t>(code & 0xFF);
  return c == 0 ? std::string() : std::string(1, static_cast<char>(c));
}

std::string GetenvFolded(std::string_view name, const std::function<const char*(const char*)>& lookup) {
  // The name is cut at a NUL so that the c_str passed to lookup matches the text compared below.
  std::string key(UpToNul(name));
  if (const char* v = lookup(key.c_str())) return std::string(LimitText(v));
  std::string upper = Strupr(key);
  // The upper-case name is tried only when it differs, which avoids looking up the same name
  // twice.
  if (upper != key) {
    if (const char* v = lookup(upper.c_str())) return std::string(LimitText(v));
  }
  return "";
}

std::string AnsiToOem(std::string_view text) { return Cp1251ToCp866(LimitText(text)); }

std::string OemToAnsi(std::string_view text) { return Cp866ToCp1251(LimitText(text)); }

std::string DelimiterSet(std::string_view text) {
  text = UpToNul(text);
  return std::string(text.substr(0, std::min(text.size(), kDelimiterLimit)));
}

}  // namespace vel::rt
