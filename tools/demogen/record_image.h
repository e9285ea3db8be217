// A record of a data file built byte by byte from its dictionary
// description: every field at the offset and with the size the description
// gives, in the value layout of its field type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dict/dictionary.h"

namespace vel::demogen {

// A calendar date.
struct Date {
  int year = 0, month = 0, day = 0;
  bool empty() const { return year == 0 && month == 0 && day == 0; }
  friend bool operator==(const Date&, const Date&) = default;
};

// Days since 1970-01-01 and back (proleptic Gregorian calendar).
int64_t DayNumber(const Date& date);
Date FromDayNumber(int64_t days);
// 0 = Monday ... 6 = Sunday.
int Weekday(const Date& date);
// "DD.MM.YYYY".
std::string DateText(const Date& date);

// The 10-byte x87 extended real holding exactly `value` (little-endian:
// 64-bit significand with its integer bit, then sign and 15-bit exponent).
void EncodeExtended(double value, uint8_t out[10]);

// Thrown when the dictionary and the generator disagree about a file.
struct LayoutError {
  std::string text;
};

class RecordImage {
 public:
  // `description` must outlive the image.
  explicit RecordImage(const dict::DbkStruct* description);

  // The index of `name` in the description; LayoutError when the field is
  // missing or its type is none of `types`.
  int Field(std::string_view name, std::initializer_list<dict::FieldType> types) const;

  void Clear();

  // INT and LONG: little-endian signed; CHR and UCHR: one byte. LayoutError
  // when the value does not fit.
  void PutInteger(int field, int64_t value);
  // Money and reals: DOUBLEM/DOUBLE/DOUBLER as IEEE double, FLOAT as single,
  // LDMON/LDMONR/LDOUBLE as the 10-byte extended real.
  void PutReal(int field, double value);
  // An amount in kopecks (hundredths) as a real of rubles.
  // Money fields hold a whole number of the smallest unit (kopecks, cents).
  void PutMoney(int field, int64_t kopecks) { PutReal(field, double(kopecks)); }
  // STRING, SNR, NUMSTR: CP866 text, zero-terminated and zero-filled;
  // LayoutError when it does not leave room for the terminator.
  void PutText(int field, std::string_view cp866);
  // DATE: day, month, 16-bit year.
  void PutDate(int field, const Date& date);
  // TIME: hundredths, seconds, minutes, hours.
  void PutTime(int field, int hours, int minutes, int seconds, int hundredths = 0);

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  uint32_t size() const { return uint32_t(bytes_.size()); }

 private:
  const dict::DbkField& At(int field) const;
  [[noreturn]] void Fail(int field, const std::string& what) const;

  const dict::DbkStruct* description_;
  std::vector<uint8_t> bytes_;
};

}  // namespace vel::demogen
