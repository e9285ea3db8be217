// Token codes of the macro language and their display names.
//
// The codes are shared with the operator tables of the value model: a binary
// or unary operator is identified by the code of the token that spells it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace vel::lang {

enum TokenCode : uint8_t {
  kTokNone = 0,  // no token read yet
  kTokOther = 1,  // a character that starts no token
  kTokIdent = 2,  // identifier, also a `{…}` special identifier
  kTokNumber = 3,  // number or money literal
  kTokString = 4,
  kTokLParen = 5,
  kTokRParen = 6,
  kTokComma = 7,
  kTokSemicolon = 8,
  kTokMacro = 9,
  kTokEnd = 10,
  kTokIf = 11,
  kTokElif = 12,
  kTokElse = 13,
  kTokWhile = 14,
  kTokPlus = 15,
  kTokMinus = 16,
  kTokAssign = 17,
  kTokAt = 18,
  kTokStar = 19,
  kTokSlash = 20,
  kTokLBracket = 21,
  kTokRBracket = 22,
  kTokEq = 23,
  kTokNe = 24,
  kTokClass = 25,
  kTokWith = 26,
  kTokLt = 27,
  kTokGt = 28,
  kTokLe = 29,
  kTokGe = 30,
  kTokAnd = 31,
  kTokOr = 32,
  kTokReturn = 33,
  kTokNot = 34,
  kTokColon = 35,
  kTokDot = 36,
  kTokFile = 37,
  kTokImport = 38,
  kTokRecord = 40,
  kTokVar = 41,
  kTokConst = 42,
  kTokArray = 43,
  kTokOnError = 44,
  // Words that are keywords only inside `file` and `record` declarations.
  kTokNormal = 45,
  kTokKey = 46,
  kTokTxt = 47,
  kTokMem = 48,
  kTokAppend = 49,
  kTokWrite = 50,
  kTokSort = 51,
  kTokDbf = 52,
  kTokDialog = 53,
  kTokBtr = 54,
  kTokBlob = 55,
  kTokEof = 56,
};

// A set of token codes; every code fits below 64.
class TokenSet {
 public:
  constexpr TokenSet() = default;
  constexpr TokenSet(std::initializer_list<uint8_t> codes) {
    for (uint8_t c : codes) bits_ |= uint64_t{1} << c;
  }
  constexpr bool Has(int code) const { return code >= 0 && code < 64 && ((bits_ >> code) & 1) != 0; }
  constexpr TokenSet operator|(TokenSet o) const { TokenSet s; s.bits_ = bits_ | o.bits_; return s; }

 private:
  uint64_t bits_ = 0;
};

// One entry of a keyword table: the spelling and the token it gives.
struct Keyword {
  const char* text;
  uint8_t code;
};

// The built-in keyword table: 19 words always active, then the 11 words of
// file declarations.
inline constexpr int kKeywordCount = 30;
inline constexpr int kFileDeclKeywordCount = 11;
extern const Keyword kKeywords[kKeywordCount];

// Text that names a token in messages ("ID" for identifiers, "\"" for
// strings); empty for tokens without a display name.
std::string_view TokenDisplayName(int code);

}  // namespace vel::lang
