/*
 * Checks the runtime's text functions on CP866 byte strings: search, substrings, trimming, case,
 * repetition, setting in place, substitution, wrapping, splitting, codes and environment lookup.
 * Positions are 1-based and results are cut to 1023 characters. Cp turns the tests' UTF-8 literals
 * into CP866, where one Cyrillic letter is one byte.
 */
#include "host/rt/rt_strings.h"

#include <gtest/gtest.h>

#include <map>

#include "base/codepage.h"

namespace vel::rt {
namespace {

std::string Cp(const char* utf8) { return Utf8ToCp866(utf8); }

// Index answers the 1-based start of part in text, 0 when part is absent and 1 when it is empty.
// Strbrk answers the position of the first character of text that occurs anywhere in part: for
// "hello" and "lo" that is the first l, at 3.
TEST(RtStrings, IndexAndStrbrk) {
  struct Case {
    const char* text;
    const char* part;
    int32_t index, brk;
  } cases[] = {
      {"abcabc", "ca", 3, 1},  {"hello", "lo", 4, 3}, {"hello", "xyz", 0, 0}, {"", "a", 0, 0},
      {"abc", "", 1, 0},       {"abc", "abcd", 0, 1}, {"abc", "c", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Index(c.text, c.part), c.index) << c.text << " / " << c.part;
    EXPECT_EQ(Strbrk(c.text, c.part), c.brk) << c.text << " / " << c.part;
  }
  EXPECT_EQ(Strlen(""), 0);
  // Strlen counts bytes, and CP866 gives each Cyrillic letter one byte, so this is 3.
  EXPECT_EQ(Strlen(Cp("Жук")), 3);
}

// A start below 1 or past the end gives an empty text. Without a length the rest is taken, up to
// 1023 characters; from 1500 of 2000 that is 2000 - 1500 + 1 = 501. A length past the rest takes
// the rest, while a negative length and 1023 give empty.
TEST(RtStrings, SubstrBounds) {
  const std::optional<int32_t> none;
  struct Case {
    const char* text;
    int32_t start;
    std::optional<int32_t> length;
    const char* want;
  } cases[] = {
      {"abc", 2, none, "bc"}, {"abc", 4, none, ""}, {"abc", 0, none, ""},   {"abc", 2, 5, "bc"},
      {"abc", 1, 0, ""},      {"abc", 3, 1, "c"},   {"abc", 1, -1, ""},     {"abc", 1, 1022, "abc"},
      {"abc", 1, 1023, ""},   {"abc", -1, 1, ""},   {"", 1, none, ""},      {"abc", 1, 2, "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Substr(c.text, c.start, c.length), c.want) << c.text << " " << c.start;
  }
  std::string long_text(2000, 'x');
  EXPECT_EQ(Substr(long_text, 1).size(), 1023u);
  EXPECT_EQ(Substr(long_text, 1500).size(), 501u);
  EXPECT_EQ(Substr(long_text, 1, 1022).size(), 1022u);
}

// Blanks and tabs go at both ends, CR and LF only at the end. The cut to 1023 comes before
// trimming: one blank and 1030 letters are cut to the blank and 1022 letters, which leaves 1022.
TEST(RtStrings, Trim) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {" \n", ""},          {"", ""},
      {"  abc  ", "abc"},   {"\t abc \t\r\n", "abc"},
      {"abc \r\n \r\n", "abc"}, {"\nabc", "\nabc"},  // line ends only at the end
      {"  a b  ", "a b"},   {" \t ", ""},
      {"\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.text), c.want) << "[" << c.text << "]";
  // The text is cut to 1023 characters first.
  std::string s = " " + std::string(1030, 'a');
  EXPECT_EQ(Trim(s), std::string(1022, 'a'));
  EXPECT_EQ(Trim(std::string(1023, 'a') + "   "), std::string(1023, 'a'));
}

TEST(RtStrings, CaseInCodePage866) {
  // Every Cyrillic letter, Ё/ё and the Latin alphabet.
  std::string lower = Cp("абвгдежзийклмнопрстуфхцчшщъыьэюяё") + "abcxyz09";
  std::string upper = Cp("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯё") + "ABCXYZ09";
  EXPECT_EQ(Strupr(lower), upper);
  std::string upper_yo = Cp("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁ") + "ABCXYZ09";
  std::string lower_yo = Cp("абвгдежзийклмнопрстуфхцчшщъыьэюяЁ") + "abcxyz09";
  EXPECT_EQ(Strlwr(upper_yo), lower_yo);
  // Bytes that are not letters stay, every one of them.
  for (int c = 0; c < 256; ++c) {
    // Ё and ё lie outside the ranges counted as letters here, so this loop also requires both to
    // stay unchanged.
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x80 && c <= 0xAF) ||
                  (c >= 0xE0 && c <= 0xEF);
    if (!letter) {
      EXPECT_EQ(UpperCp866(static_cast<uint8_t>(c)), c) << c;
      EXPECT_EQ(LowerCp866(static_cast<uint8_t>(c)), c) << c;
    }
  }
  // Only the first n characters with a positive n.
  EXPECT_EQ(Strupr("abcdef", 2), "ABcdef");
  EXPECT_EQ(Strupr("abcdef", 0), "ABCDEF");
  EXPECT_EQ(Strupr("abcdef", -3), "ABCDEF");
  EXPECT_EQ(Strlwr("ABC", 10), "abc");
  EXPECT_EQ(Strupr(std::string(1100, 'a')), std::string(1023, 'A'));
}

// The character is the low byte of an Integer or the first byte of a text. A count of 0 or less
// gives empty, and counts above 1023 give 1023. A zero character gives empty too: the low byte of
// 256 is 0, and an empty text gives no character either.
TEST(RtStrings, Mkstr) {
  EXPECT_EQ(Mkstr('*', 3), "***");
  EXPECT_EQ(Mkstr('*', 0), "");
  EXPECT_EQ(Mkstr('*', -5), "");
  EXPECT_EQ(Mkstr('*', 5000), std::string(1023, '*'));
  EXPECT_EQ(Mkstr(MkstrCharOfInteger(0x141), 2), "AA");  // low byte
  EXPECT_EQ(Mkstr(MkstrCharOfText("xyz"), 2), "xx");
  EXPECT_EQ(Mkstr(kMkstrDefaultChar, 2), "  ");
  EXPECT_EQ(Mkstr(MkstrCharOfText(""), 2), "");
  EXPECT_EQ(Mkstr(MkstrCharOfInteger(256), 2), "");
}

// StrSetText overwrites from position without growing the text and drops whatever would pass its
// end; a position outside 1 to the length gives no result. StrSetChar takes the low byte, and a
// zero byte ends the text there. The 1500-character text is first cut to 1023, so 1024 lies
// outside it.
TEST(RtStrings, StrSet) {
  struct Case {
    const char* text;
    int32_t position;
    const char* value;
    std::optional<std::string> want;
  } cases[] = {
      {"abcd", 3, "XYZ", "abXY"},  // never grows
      {"abcd", 1, "XY", "XYcd"},   {"abcd", 4, "XYZ", "abcX"}, {"abcd", 2, "", "abcd"},
      {"abcd", 0, "X", std::nullopt}, {"abcd", 5, "X", std::nullopt}, {"", 1, "X", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(StrSetText(c.text, c.position, c.value), c.want) << c.text << " " << c.position;
  EXPECT_EQ(StrSetChar("abcd", 2, 'X'), "aXcd");
  EXPECT_EQ(StrSetChar("abcd", 2, 0x158), "aXcd");  // low byte
  EXPECT_EQ(StrSetChar("abcd", 3, 0), "ab");        // a NUL ends the text
  EXPECT_EQ(StrSetChar("abcd", 5, 'X'), std::nullopt);
  EXPECT_EQ(StrSetChar("abcd", -1, 'X'), std::nullopt);
  // Texts are limited to 1023 characters.
  std::string big(1500, 'a');
  EXPECT_EQ(StrSetChar(big, 1, 'b'), "b" + std::string(1022, 'a'));
  EXPECT_EQ(StrSetChar(big, 1024, 'b'), std::nullopt);
}

// Occurrences are found left to right and never overlap. The result is built piece by piece, each
// unchanged stretch or replacement being one piece, and stops before the first piece that would
// pass 1023 characters.
TEST(RtStrings, StrSubst) {
  struct Case {
    std::string text, find, repl, want;
  } cases[] = {
      {"aaa", "a", "bb", "bbbbbb"},
      {"aaaa", "aa", "b", "bb"},     // left to right, no overlaps
      {"aaa", "aa", "b", "ba"},
      {"hello world", "o", "0", "hell0 w0rld"},
      {"abc", "x", "y", "abc"},
      {"abc", "abc", "", ""},
      {"abc", "", "y", "abc"},       // empty search text changes nothing
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StrSubst(c.text, c.find, c.repl), c.want) << c.text;
  // Cut at the last whole piece that fits.
  std::string s = std::string(1000, 'x') + "#" + std::string(10, 'y');
  // 1000 x and 30 z would make 1030, so the result stops at 1000. With 13 z the 10 y fit exactly
  // (1023); with 20 z they would make 1030 and are left out.
  EXPECT_EQ(StrSubst(s, "#", std::string(30, 'z')), std::string(1000, 'x'));
  EXPECT_EQ(StrSubst(s, "#", std::string(13, 'z')), std::string(1000, 'x') + std::string(13, 'z') + std::string(10, 'y'));
  EXPECT_EQ(StrSubst(s, "#", std::string(20, 'z')), std::string(1000, 'x') + std::string(20, 'z'));
  // Each a becomes bb: 511 pairs make 1022, and the 512th would make 1024.
  EXPECT_EQ(StrSubst(std::string(600, 'a'), "a", "bb"), std::string(1022, 'b'));
  // The text between occurrences is a piece too: one that does not fit ends
  // the result before it.
  EXPECT_EQ(StrSubst("ab#" + std::string(1100, 'c'), "#", "-"), "ab-");
  EXPECT_EQ(StrSubst(std::string(1100, 'c'), "#", "-"), "");
}

// A line takes at most w characters. It breaks at a line feed within them, else after the last
// blank at character 2 to w, else hard at w. Blanks after a break are skipped, a trailing line
// feed adds no line, and first sets the first line's width only. For example, "ab    cdefgh" at 5
// breaks at the blank at 5, giving "ab  ".
TEST(RtStrings, WordWrap) {
  using Lines = std::vector<std::string>;
  const std::optional<int32_t> none;
  struct Case {
    std::string text;
    int32_t width;
    std::optional<int32_t> first;
    Lines want;
  } cases[] = {
      {std::string(25, 'a'), 10, none, {std::string(10, 'a'), std::string(10, 'a'), std::string(5, 'a')}},
      {"the quick brown fox", 10, none, {"the quick", "brown fox"}},
      // Only the first w characters are looked at: a word that ends exactly at
      // the width still moves when no blank follows it within them.
      {"the quick brown fox", 9, none, {"the", "quick", "brown fox"}},
      {"the quick brown fox", 8, none, {"the", "quick", "brown", "fox"}},
      {"the quick brown fox", 10, 5, {"the", "quick", "brown fox"}},
      {"one two\nthree", 20, none, {"one two", "three"}},               // short rest: line feeds only
      {"one\n  two\n\nthree\n", 20, none, {"one", "two", "", "three"}},  // leading blanks skipped
      {"  indented", 20, none, {"  indented"}},                         // first piece keeps its blanks
      {"ab\ncdefghijklmn", 5, none, {"ab", "cdefg", "hijkl", "mn"}},    // line feed within the width
      {" abcdef", 5, none, {" abcd", "ef"}},                            // a blank at character 1 is no break
      {"ab    cdefgh", 5, none, {"ab  ", "cdefg", "h"}},                // last blank of 2 … w; blanks skipped
      {"abcde     ", 5, none, {"abcde"}},
      {"", 10, none, {}},
      {"abc", 10, none, {"abc"}},
      {"abc", 0, none, {"a", "b", "c"}},                                // widths below 1 count as 1
      {"abc\n", 10, none, {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WrapText(c.text, c.width, c.first), c.want) << "[" << c.text << "] " << c.width;
  // Widths above 1023 count as 1023.
  Lines big = WrapText(std::string(2050, 'x'), 5000);
  ASSERT_EQ(big.size(), 3u);
  EXPECT_EQ(big[0].size(), 1023u);
  EXPECT_EQ(big[2].size(), 4u);
}

// The fourth argument is the least number of lines, made up with empty ones, and it never removes
// lines. The third argument is the first line's width.
TEST(RtStrings, StrSplitPadsToMinimum) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(StrSplit("abcdefgh", 10, 5, 4), (Lines{"abcde", "fgh", "", ""}));
  EXPECT_EQ(StrSplit("abcdefgh", 10, 5, 1), (Lines{"abcde", "fgh"}));
  EXPECT_EQ(StrSplit("", 10, std::nullopt, 2), (Lines{"", ""}));
  EXPECT_EQ(StrSplit("", 10), Lines{});
  EXPECT_EQ(StrSplit(std::string(25, 'a'), 10).size(), 3u);
}

// CodeFor gives the code of the first byte, or 0 for an empty text. StrFor uses the low byte and
// gives empty for 0. The code-page conversions work both ways and cut to 1023, and DelimiterSet
// keeps at most 9 characters.
TEST(RtStrings, CodesAndCodePages) {
  EXPECT_EQ(CodeFor("A"), 65);
  EXPECT_EQ(CodeFor(Cp("я")), 0xEF);
  EXPECT_EQ(CodeFor(""), 0);
  EXPECT_EQ(StrFor(65), "A");
  EXPECT_EQ(StrFor(0x1EF), "\xEF");
  EXPECT_EQ(StrFor(0), "");
  EXPECT_EQ(AnsiToOem("\xC0\xE1\xE2 z"), Cp("Абв z"));
  EXPECT_EQ(OemToAnsi(Cp("Абв z")), "\xC0\xE1\xE2 z");
  EXPECT_EQ(AnsiToOem(std::string(2000, 'a')).size(), 1023u);
  EXPECT_EQ(DelimiterSet(" \t,;"), " \t,;");
  EXPECT_EQ(DelimiterSet("0123456789AB"), "012345678");
}

// The name is looked up as given, then in upper case, with no lower-case try, so MIXED misses
// mixed. A name found neither way gives an empty text.
TEST(RtStrings, GetenvTriesUpperCase) {
  std::map<std::string, std::string> env = {{"HOME_DIR", "/home/x"}, {"mixed", "m"}};
  auto lookup = [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  EXPECT_EQ(GetenvFolded("home_dir", lookup), "/home/x");
  EXPECT_EQ(GetenvFolded("HOME_DIR", lookup), "/home/x");
  EXPECT_EQ(GetenvFolded("mixed", lookup), "m");
  EXPECT_EQ(GetenvFolded("MIXED", lookup), "");
  EXPECT_EQ(GetenvFolded("nothing", lookup), "");
}

}  // namespace
}  // namespace vel::rt
