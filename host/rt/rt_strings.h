// Texts for the string builtins: `strlen`, `index`, `strbrk`, `substr`,
// `trim`, `strupr`, `strlwr`, `mkstr`, `StrSet`, `StrSubst`, `StrSplit`,
// `CodeFor`, `StrFor`, `getenv`, `ansi_to_oem`/`ToOEM`, `oem_to_ansi`/
// `ToANSI` and `SetDelim`.
//
// Texts are CP866 bytes; positions count from 1. Every text a builtin
// returns holds at most kTextLimit characters (the interpreter's text
// buffer), and a text never holds a NUL: a NUL character ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel::rt {

// Longest text a builtin returns.
inline constexpr size_t kTextLimit = 1023;

// The first kTextLimit characters.
std::string_view LimitText(std::string_view text);

// strlen: the length.
int32_t Strlen(std::string_view text);

// index: position of the first occurrence of `part`, 0 when none; an empty
// `part` occurs at position 1.
int32_t Index(std::string_view text, std::string_view part);

// strbrk: position of the first character of `text` that is one of
// `chars`, 0 when none (always 0 for empty `chars`).
int32_t Strbrk(std::string_view text, std::string_view chars);

// substr: with 1 ≤ start ≤ length of text, the rest from `start` when
// `length` is absent, else at most `length` characters for a length of
// 0 … 1022; "" for any other start or length.
std::string Substr(std::string_view text, int32_t start, std::optional<int32_t> length = std::nullopt);

// trim: without trailing blanks, tabs, line feeds and carriage returns and
// then without leading blanks and tabs (trim(" \n") is "").
std::string Trim(std::string_view text);

// strupr / strlwr in code page 866: Latin a–z, Cyrillic а–я change case,
// Ё/ё and every other character stay. A positive `count` changes only the
// first `count` characters; 0 or below (and an absent or non-Integer
// argument, which the builtin passes as 0) changes them all.
std::string Strupr(std::string_view text, int32_t count = 0);
std::string Strlwr(std::string_view text, int32_t count = 0);
uint8_t UpperCp866(uint8_t c);
uint8_t LowerCp866(uint8_t c);

// The character `mkstr` repeats: an Integer's low byte, the first
// character of a Text (Text "" gives NUL), a blank for anything else.
uint8_t MkstrCharOfInteger(int32_t code);
uint8_t MkstrCharOfText(std::string_view text);
inline constexpr uint8_t kMkstrDefaultChar = ' ';

// mkstr: `count` (clipped to 0 … 1023) copies of `c`; "" for NUL.
std::string Mkstr(uint8_t c, int32_t count);

// StrSet with a Text value: overwrites from `position` on with at most as
// many characters of `value` as remain in the text (it never grows). With
// an Integer value: sets the character at `position` to the low byte (a
// NUL ends the text there). Works on the first 1023 characters; nullopt
// ("nothing happens", the variable keeps its text) when `position` is
// outside 1 … that length.
std::optional<std::string> StrSetText(std::string_view text, int32_t position, std::string_view value);
std::optional<std::string> StrSetChar(std::string_view text, int32_t position, int32_t code);

// StrSubst: every occurrence of `find`, left to right without overlaps,
// replaced by `replacement`. The result is built piece by piece (the text
// between occurrences, each replacement) and ends before the first piece
// that does not fit in 1023 characters. An empty `find` changes nothing
// (the text, cut to 1023 characters).
std::string StrSubst(std::string_view text, std::string_view find, std::string_view replacement);

// StrSplit word wrap into lines of at most `width` characters, the first
// line at most `firstWidth` (default: width). Widths above 1023 count as
// 1023, below 1 as 1.
//  1. While the rest is longer than the current width w: within its first
//     w characters a line feed ends the line (the next starts after it);
//     otherwise the line ends at the last blank among characters 2 … w (the
//     blank dropped), or is cut after w characters when there is none.
//     Blanks at the start of the next piece are skipped.
//  2. The rest (not longer than w) is split only at line feeds, one line a
//     piece, leading blanks of each following piece skipped.
// An empty text gives no lines.
std::vector<std::string> WrapText(std::string_view text, int32_t width,
                                  std::optional<int32_t> firstWidth = std::nullopt);

// StrSplit: the lines of WrapText, followed by "" up to `minimum` lines;
// the array takes this size, which the builtin also returns.
std::vector<std::string> StrSplit(std::string_view text, int32_t width, std::optional<int32_t> firstWidth = std::nullopt,
                                  std::optional<int32_t> minimum = std::nullopt);

// CodeFor: the code (0–255) of the first character, 0 for "".
int32_t CodeFor(std::string_view text);

// StrFor: a one-character text of the low byte ("" for NUL).
std::string StrFor(int32_t code);

// getenv: the variable `name`, else the name in upper case (Strupr), else
// "". `lookup` answers one name (null when not set); the builtin passes
// std::getenv.
std::string GetenvFolded(std::string_view name, const std::function<const char*(const char*)>& lookup);

// ansi_to_oem / ToOEM and oem_to_ansi / ToANSI: CP1251 ↔ CP866, characters
// without an image become '?'; at most 1023 characters.
std::string AnsiToOem(std::string_view text);
std::string OemToAnsi(std::string_view text);

// SetDelim: the delimiter set keeps at most this many characters.
inline constexpr size_t kDelimiterLimit = 9;
std::string DelimiterSet(std::string_view text);

}  // namespace vel::rt
