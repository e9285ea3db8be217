// Field values: the nineteen value types of panel fields (the same type codes
// as record fields), turned into text for display and for editing, checked
// while they are typed and turned back into values.
//
// A value lives in its machine form at a `void*`:
//   INT 16-bit, LONG 32-bit signed integers; UCHR one unsigned byte; CHR one
//   character byte; FLOAT/FLOATG 4-byte, DOUBLE/DOUBLEG 8-byte reals;
//   DOUBLEM/DOUBLER money as a whole number of the smallest unit in an 8-byte
//   real; LDMON/LDMONR money and LDOUBLE in the 10-byte extended real;
//   STRING, SNR and NUMSTR NUL-terminated text in a buffer of `size` bytes
//   (NUMSTR right-aligned with blanks on the left); DATE day, month, 16-bit
//   year (all zero: no date); TIME hundredths, seconds, minutes, hours; SHTM
//   the same four bytes of which bytes 3 and 2 (hours, minutes) are used.
//
// A field's size word is, for the text types, the buffer size including the
// NUL and, for the others, the number of decimals d. For INT, LONG and UCHR
// with d > 0 the integer counts smallest units (12345 with d = 2 is 123.45),
// as money does; LDOUBLE with d < 0 is held the same way with -d decimals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel::tui {

enum FieldType : int {
  kFtInt = 0,
  kFtLong = 1,
  kFtFloat = 2,
  kFtFloatG = 3,
  kFtDouble = 4,
  kFtDoubleG = 5,
  kFtDoubleM = 6,
  kFtString = 7,
  kFtSnr = 8,
  kFtDate = 9,
  kFtTime = 10,
  kFtShtm = 11,
  kFtChr = 12,
  kFtUchr = 13,
  kFtLdMon = 14,
  kFtLdMonR = 15,
  kFtDoubleR = 16,
  kFtLDouble = 17,
  kFtNumStr = 18,
};
constexpr int kFieldTypeCount = 19;

// Results of ParseValue.
enum : int {
  kParseOk = 0,
  kParseInvalid = -1,     // the text is no value of the type (the value is kept)
  kParseOutOfRange = -2,  // a value of the type, but it cannot be held (the value is kept)
  kParseBadField = -3,    // unknown type, no value, or a size that holds nothing
};

// Results of CheckText: 0 complete and valid; positive: invalid (a keystroke
// that makes it so is refused); negative: incomplete (accepted while typing,
// refused when leaving the field).
enum : int { kCheckValid = 0, kCheckInvalid = 1, kCheckIncomplete = -1 };

// Bytes a value of `type` takes; `size` for the text types; 0 for an unknown type.
int ValueSize(int type, int size);
bool IsTextType(int type);  // STRING, SNR, NUMSTR
// Money-like types: DOUBLEM, DOUBLER, LDMON, LDMONR.
bool IsMoneyType(int type);

// The value as text. For display (forEdit false) numbers and dates are
// right-aligned in `width` cells (a longer text is not cut); DOUBLER and
// LDMONR group the integer part by three with '. For editing the text has no
// filling blanks and no group separators, SNR shows its plain text and NUMSTR
// loses its leading blanks. For the text types `decimals` is the buffer size
// (text is read up to its NUL, at most size - 1 bytes; 0: up to the NUL).
// An unknown type or a null value gives an empty text.
std::string FormatValue(const void* value, int width, int decimals, int type, bool forEdit);

// Stores `text` into the value. Numbers: INT, LONG, UCHR and the money types
// take blanks, a sign, digits and a point (decimals beyond d must be zeros);
// reals take a floating-point text; STRING and SNR are copied up to size - 1
// bytes without trailing blanks; NUMSTR must be digits and is right-aligned in
// size - 1 bytes; CHR takes the first character; dates, times and SHTM as
// CheckText describes. `decimals` is d, `size` the buffer size of the text
// types. Returns kParseOk or one of the errors above; on an error the value is
// left as it was, except that a time without a colon becomes zero.
int ParseValue(std::string_view text, void* value, int decimals, int type, int size);

// The check while typing, by type: INT -32000..32000 with at most 5 digits;
// LONG 9 digits; FLOAT, FLOATG 6; DOUBLE, DOUBLEG, DOUBLEM, DOUBLER 16
// (DOUBLEM and DOUBLER also at most 2^53 units, the exact range of the 8-byte
// real); LDMON, LDMONR, LDOUBLE 18; NUMSTR size - 1 digits without sign or
// point; UCHR 0..255 with at most 3 digits; CHR at most one character; STRING
// and SNR always valid. A number is blanks, a sign, digits, a point with at
// most d digits after it, blanks; at most limit - d digits before the point.
// Dates, times and SHTM are valid when they parse; a text of their digits and
// separators that does not parse (yet) is incomplete, any other character
// invalid.
int CheckText(std::string_view text, int type, int size);

// What the line editor needs to know of a field.
struct EditSpec {
  int type = kFtString;
  int size = 0;            // the size word: buffer size of a text, decimals of a number
  bool hidden = false;     // hidden input: shown through the hidden-input mask
  bool wordMoves = false;  // Ctrl+Left and Ctrl+Right move by words instead of ending the edit
};
inline int CheckText(std::string_view text, const EditSpec& field) { return CheckText(text, field.type, field.size); }

// Dates: day.month.year or six digits DDMMYY. A year below the pivot gets
// 2000 added, any other year below 100 gets 1900 added. The pivot starts at 0
// (two-digit years are 19xx); the setter returns the old pivot.
int SetDatePivot(int pivot);
int DatePivot();
// Parses a date text into day, month, year; false when it is no valid date.
// All three zero is the empty date and valid.
bool ParseDate(std::string_view text, int* day, int* month, int* year);
bool ValidDate(int day, int month, int year);

// SNR display: the mask (each '#' takes the next character of the value,
// other characters stand as they are; value characters left over follow the
// mask; the first '#' with no character left ends the text), the number of
// leading characters dropped when the result is wider than the field, and the
// maximum width (0: none). An empty mask shows the plain text. Each setter
// returns the old setting.
std::string SetSnrMask(std::string_view mask);
int SetSnrDrop(int count);
int SetSnrMaxWidth(int width);
// The text of an SNR value as it is displayed in a field of `width` cells.
std::string ApplySnrMask(std::string_view text, int width);

// Hidden input: the mask shown instead of the characters, completed with '*'.
std::string SetHiddenMask(std::string_view mask);
// What hidden input of `length` characters shows.
std::string HiddenText(size_t length);

// A value of one type held in its own buffer, for owners that do not keep
// the value inside a record (and for tests).
class FieldValue {
 public:
  // `size` is the buffer size for the text types and the decimals otherwise.
  FieldValue(int type, int size);

  int Type() const { return type_; }
  int Size() const { return size_; }
  void* Data() { return bytes_.data(); }
  const void* Data() const { return bytes_.data(); }

  // Numbers in their machine form (money: whole smallest units); false for a
  // type that holds no number (texts, dates, times).
  bool SetNumber(long double x);
  long double Number() const;
  // Text types; the text is cut to size - 1 bytes.
  void SetText(std::string_view text);
  std::string Text() const;
  void SetDate(int day, int month, int year);
  void SetTime(int hours, int minutes, int seconds, int hundredths = 0);

  std::string Format(int width, bool forEdit) const {
    return FormatValue(Data(), width, size_, type_, forEdit);
  }
  int Parse(std::string_view text) { return ParseValue(text, Data(), size_, type_, size_); }
  int Check(std::string_view text) const { return CheckText(text, type_, size_); }

 private:
  int type_;
  int size_;
  std::vector<uint8_t> bytes_;
};

}  // namespace vel::tui
