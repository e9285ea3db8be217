// Code page conversions. Texts live as CP866 bytes everywhere inside the
// program; these tables convert them at the edges (terminal, ANSI interfaces).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vel {

// Unicode code point of a CP866 byte. Bytes below 0x80 are ASCII.
char32_t Cp866ToUnicode(uint8_t byte);

// Glyph shown on screen for a CP866 byte: like Cp866ToUnicode, but the
// control bytes 1..31 and 127 show as the pictures a DOS text screen draws.
char32_t Cp866Glyph(uint8_t byte);

// CP866 byte for a code point, or -1 when CP866 has no such character.
int UnicodeToCp866(char32_t cp);

// Unicode code point of a CP1251 (ANSI Cyrillic) byte; 0 for the one unused byte.
char32_t Cp1251ToUnicode(uint8_t byte);
// CP1251 byte for a code point, or -1 when there is none.
int UnicodeToCp1251(char32_t cp);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

// Whole-text conversions. Characters without an image become '?'.
std::string Cp866ToUtf8(std::string_view text);
std::string Utf8ToCp866(std::string_view text);
std::string Cp866ToCp1251(std::string_view text);
std::string Cp1251ToCp866(std::string_view text);

// Decodes one UTF-8 sequence at the start of `bytes`. Returns its length
// (1..4) and stores the code point; returns 0 when the sequence is incomplete
// and -1 when it is malformed (one byte should then be skipped).
int DecodeUtf8(std::string_view bytes, char32_t* cp);

// Case folding of CP866 letters (Latin and Cyrillic, including Ё/ё).
uint8_t Cp866ToUpper(uint8_t byte);
uint8_t Cp866ToLower(uint8_t byte);

}  // namespace vel
