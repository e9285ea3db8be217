/*
 * Splits text-form lines into tokens and writes CP866 values back out in a form Tokenize reads.
 * Tokenize skips blanks, stops at '#', and reads each token either as a quoted string through
 * ReadString and ReadQuoted, or as a bare word through ReadBare, with an optional key=value split.
 * Every UTF-8 character is turned into its CP866 byte by TakeChar, which fails on bad UTF-8 and on
 * characters outside CP866. Quote and BareSafe go the other way and decide how bytes must be
 * written so they read back unchanged.
 */
#include "base/text_form.h"

#include <cstdio>

#include "base/codepage.h"

namespace vel::textform {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Appends the CP866 byte of one UTF-8 character at `text[*i]`.
bool TakeChar(std::string_view text, size_t* i, std::string* out, std::string* error) {
  char32_t cp;
  // The line is whole, so an incomplete sequence (0) fails just like a malformed one (-1).
  int n = DecodeUtf8(text.substr(*i), &cp);
  if (n <= 0) {
    *error = "invalid UTF-8";
    return false;
  }
  int byte = UnicodeToCp866(cp);
  if (byte < 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "character U+%04X is not in code page 866", unsigned(cp));
    *error = buf;
    return false;
  }
  out->push_back(static_cast<char>(byte));
  *i += size_t(n);
  return true;
}

bool ReadQuoted(std::string_view line, size_t* i, std::string* out, std::string* error) {
  // On entry *i points at the opening quote, which is skipped here.
  ++*i;
  for (;;) {
    if (*i >= line.size()) {
      *error = "unterminated string";
      return false;
    }
    char c = line[*i];
    if (c == '"') {
      ++*i;
      return true;
    }
    if (c == '\\') {
      char e = *i + 1 < line.size() ? line[*i + 1] : '\0';
      if (e == '"' || e == '\\') {
        out->push_back(e);
        *i += 2;
      } else if (e == 'x' && *i + 3 < line.size() && HexDigit(line[*i + 2]) >= 0 && HexDigit(line[*i + 3]) >= 0) {
        out->push_back(static_cast<char>(HexDigit(line[*i + 2]) * 16 + HexDigit(line[*i + 3])));
        *i += 4;
      } else {
        *error = "bad escape in string (\\\", \\\\ or \\xHH)";
        return false;
      }
      continue;
    }
    // Any other character is UTF-8 to convert, so a quoted string may hold blanks, '#' and '='.
    if (!TakeChar(line, i, out, error)) return false;
  }
}

bool ReadBare(std::string_view line, size_t* i, bool stopAtEquals, std::string* out, std::string* error) {
  while (*i < line.size()) {
    char c = line[*i];
    // For the value after '=', stopAtEquals is false, so in a=b=c the value is "b=c".
    if (IsSpace(c) || c == '#' || c == '"' || (stopAtEquals && c == '=')) break;
    if (!TakeChar(line, i, out, error)) return false;
  }
  return true;
}

bool StartsString(std::string_view line, size_t i, bool allowRaw) {
  if (i >= line.size()) return false;
  // A 'b' starts a raw string only when a quote follows it directly and the caller allows raw
  // strings; otherwise it begins a bare word.
  return line[i] == '"' || (allowRaw && line[i] == 'b' && i + 1 < line.size() && line[i + 1] == '"');
}

bool ReadString(std::string_view line, size_t* i, Token* t, std::string* error) {
  t->quoted = true;
  if (line[*i] == 'b') {
    t->raw = true;
    ++*i;
  }
  return ReadQuoted(line, i, &t->value, error);
}

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Tokenize(std::string_view line, std::vector<Token>* tokens, std::string* error, bool allowRaw) {
  size_t i = 0;
  for (;;) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    if (i >= line.size() || line[i] == '#') return true;
    Token t;
    if (StartsString(line, i, allowRaw)) {
      if (!ReadString(line, &i, &t, error)) return false;
    } else {
      std::string word;
      if (!ReadBare(line, &i, true, &word, error)) return false;
      // A word followed directly by '=' becomes the key: "mask=4" gives key "mask" and value "4".
      if (i < line.size() && line[i] == '=') {
        ++i;
        t.hasKey = true;
        t.key = word;
        if (StartsString(line, i, allowRaw)) {
          if (!ReadString(line, &i, &t, error)) return false;
        } else if (!ReadBare(line, &i, false, &t.value, error)) {
          return false;
        }
      } else {
        t.value = word;
      }
    }
    // A token must be followed by a blank, a comment or the end of the line, so a word running
    // straight into a quote, as in ab"c", is rejected.
    if (i < line.size() && !IsSpace(line[i]) && line[i] != '#') {
      *error = "unexpected '" + std::string(1, line[i]) + "' after " +
               (t.hasKey ? Cp866ToUtf8(t.key) + "=" : "'" + Cp866ToUtf8(t.value) + "'");
      return false;
    }
    tokens->push_back(std::move(t));
  }
}

std::string Quote(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || c == 0xFF) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      AppendUtf8(out, Cp866ToUnicode(c));
    }
  }
  return out + '"';
}

bool BareSafe(std::string_view text, std::string_view alsoUnsafe) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // Space and all lower bytes fail here, as does each character that Tokenize treats as a
    // separator, a string start or an escape.
    if (c <= 0x20 || c == 0x7F || c == 0xFF || c == '"' || c == '#' || c == '=' || c == '\\') return false;
    if (alsoUnsafe.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

bool ParseNumber(std::string_view text, long min, long max, long* out) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    i = 1;
  }
  int base = 10;
  // "0x" is taken as a hex prefix only when a digit can follow it; "0x" alone is read as decimal
  // and fails on 'x'.
  if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    int d = HexDigit(text[i]);
    if (d < 0 || d >= base) return false;
    value = value * base + d;
    // Magnitudes above 2^40 are refused as each digit is added, so the long long never overflows,
    // whatever min and max are.
    if (value > (1LL << 40)) return false;
  }
  // The sign is applied after the digits are read, so "-0x10" gives -16 before the range check.
  if (negative) value = -value;
  if (value < min || value > max) return false;
  *out = static_cast<long>(value);
  return true;
}

}  // namespace vel::textform
