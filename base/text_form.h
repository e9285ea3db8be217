// The lexical layer shared by the UTF-8 text forms of binary data (the
// dictionary's and the resource library's): CP866 bytes written as UTF-8,
// lines of blank-separated tokens, `#` comments.
//
// A token is a bare word, a quoted string "..." (escapes \" \\ \xHH), or
// key=value where the value is a bare word or a quoted string. Where the
// caller allows it, b"..." marks a string stored exactly as its bytes.
// Blanks are space, tab and carriage return (a file written on another
// system reads the same).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vel::textform {

struct Token {
  std::string key;      // before '=', when the token has one
  std::string value;    // CP866
  bool hasKey = false;
  bool quoted = false;  // the value was a quoted string
  bool raw = false;     // b"...", only where the caller allows it
};

// Splits one line into tokens; false with a message in *error.
bool Tokenize(std::string_view line, std::vector<Token>* tokens, std::string* error, bool allowRaw = false);

// CP866 bytes as a quoted UTF-8 string; control bytes, DEL and 0xFF (a
// blank no reader could tell from a space) as \xHH.
std::string Quote(std::string_view bytes);

// True when `text` can be written as a bare word: not empty, no blanks,
// control bytes, quotes, '#', '=', '\' or any character of `alsoUnsafe`.
bool BareSafe(std::string_view text, std::string_view alsoUnsafe = {});

// A number: decimal with an optional sign, or 0x hex, within [min, max].
bool ParseNumber(std::string_view text, long min, long max, long* out);

int HexDigit(char c);

}  // namespace vel::textform
