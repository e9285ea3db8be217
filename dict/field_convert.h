// Conversions between the field types of record fields and the types of the
// program variables bound to them.
//
// Both sides are described by the dictionary's field type codes 0..18 (INT,
// LONG, FLOAT, FLOATG, DOUBLE, DOUBLEG, DOUBLEM, STRING, SNR, DATE, TIME,
// SHTM, CHR, UCHR, LDMON, LDMONR, DOUBLER, LDOUBLE, NUMSTR): a variable of
// type LONG is a 32-bit integer, one of type DOUBLE an 8-byte real, one of
// type LDOUBLE a long double in its 10-byte form, one of type STRING a text
// buffer of the given length, one of type DATE or TIME the record manager's
// 4-byte date or time.
//
// Which pairs exist:
//   numbers (INT … DOUBLEM, CHR … LDOUBLE) and the texts STRING and SNR
//   convert into each other in every direction;
//   DATE only to DATE and to and from the texts;
//   TIME and SHTM to each other and to and from the texts;
//   NUMSTR has no conversion at all.
// Rules: numbers by value (integers narrowed as the machine does, reals
// truncated towards zero and held inside the integer's range, NaN as 0);
// numbers to text as "%hd" (INT), "%ld" (LONG), "%f" (4- and 8-byte reals),
// "%Lf" (10-byte reals), the character (CHR), "%d" (UCHR); text to numbers by
// decimal parsing, text to CHR its first character; text to text at most
// length - 1 characters, always terminated; dates "DD.MM.YYYY" and times
// "HH:MM:SS" both ways.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/extended_real.h"
#include "dict/dictionary.h"

namespace vel::dict {

// Code page handling of text-to-text conversions.
enum class TextRecode : uint8_t {
  kNone = 0,
  kToOem = 1,   // CP1251 text becomes CP866
  kToAnsi = 2,  // CP866 text becomes CP1251
};

// One conversion: `from` holds `from_size` bytes of the source type, `to`
// receives at most `to_size` bytes of the destination type. False when the
// sizes cannot hold the types or the text does not parse (the destination
// then holds zero: an empty date or time, the number 0).
using FieldConvertFn = bool (*)(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode recode);

// The conversion from type `from` to type `to`, or null when there is none
// (or a code lies outside 0..kFieldTypeCount - 1).
FieldConvertFn FieldConversion(int from, int to);

// Converts through the table; false when there is no conversion or it fails.
bool ConvertValue(int from_type, const void* from, uint32_t from_size, int to_type, void* to, uint32_t to_size,
                  TextRecode recode = TextRecode::kNone);

// Bytes a value of the type takes; 0 for the text types, whose size is their field size.
uint32_t FieldTypeWidth(int type);
bool IsTextType(int type);  // STRING, SNR, NUMSTR

// The 10-byte x87 extended real of the record layout (base/extended_real.h).
using ::vel::ReadExtended;
using ::vel::WriteExtended;

// Date and time texts. A date is day.month.year (three numbers) or six
// digits DDMMYY; a year below 100 gets 1900 added; all zero is the empty
// date; otherwise the day must fit the month (32 and 33 December included).
// A time is hours:minutes[:seconds] with hours < 24, minutes and seconds < 60;
// without seconds `out` keeps its seconds and hundredths. The results are the
// record manager's layouts: day, month, 16-bit year; hundredths, seconds,
// minutes, hours. False for a text that does not parse or is no valid value.
bool ParseDateText(std::string_view text, uint8_t out[4]);
bool ParseTimeText(std::string_view text, uint8_t out[4]);

}  // namespace vel::dict
