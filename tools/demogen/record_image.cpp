/*
 * Converts calendar dates to and from day numbers, weekdays and text, encodes doubles as 10-byte
 * extended reals, and builds record bytes. RecordImage keeps a buffer the size of the
 * description's record. Field finds a field by its UTF-8 name and checks its type. The Put methods
 * then write a value at that field's offset, in the little-endian layout of its type. Any
 * disagreement between the description and a value is thrown as LayoutError, naming the file and
 * the field.
 */
#include "tools/demogen/record_image.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/codepage.h"

namespace vel::demogen {

using dict::FieldType;

int64_t DayNumber(const Date& date) {
  // Days from civil (Howard Hinnant's algorithm).
  int64_t y = date.year - (date.month <= 2);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of the year counted from March 1: March gives (0 + 2) / 5 = 0, and January gives (153 * 10
  // + 2) / 5 = 306.
  int64_t doy = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y = 1969, era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

Date FromDayNumber(int64_t days) {
  days += 719468;
  // Rounds the era toward minus infinity, so days before 0000-03-01 land in a negative era.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  Date d;
  d.day = int(doy - (153 * mp + 2) / 5 + 1);
  d.month = int(mp < 10 ? mp + 3 : mp - 9);
  d.year = int(yoe + era * 400 + (d.month <= 2));
  return d;
}

int Weekday(const Date& date) {
  int64_t n = DayNumber(date);  // 1970-01-01 was a Thursday
  // The modulo of a negative n is negative, so 7 is added first; the extra 3 makes day 0, a
  // Thursday, come out as 3. For example, 1970-01-05 has n = 4, and (4 + 7 + 3) % 7 = 0, a Monday.
  return int(((n % 7) + 7 + 3) % 7);
}

std::string DateText(const Date& date) {
  char buf[16];
  // The remainders keep each part within its width, so the text always fits the buffer.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", date.day % 100, date.month % 100, date.year % 10000);
  return buf;
}

void EncodeExtended(double value, uint8_t out[10]) {
  std::memset(out, 0, 10);
  uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  // A zero has a zero exponent and significand; only the sign is kept, so -0.0 stays negative.
  if (value == 0) {
    out[9] = uint8_t(sign >> 8);
    return;
  }
  uint64_t significand;
  int exponent;
  if (std::isinf(value) || std::isnan(value)) {
    // The maximum exponent with only the integer bit set is infinity; with the next bit also set
    // it is a quiet NaN.
    significand = std::isnan(value) ? 0xC000000000000000ull : 0x8000000000000000ull;
    exponent = 0x7FFF;
  } else {
    int e2;
    double m = std::frexp(std::fabs(value), &e2);  // 0.5 <= m < 1, exact
    // The significand keeps its integer bit explicitly. For 1.0, frexp gives m = 0.5 and e2 = 1,
    // so the significand is 2^63 and the exponent is 16383.
    significand = uint64_t(std::ldexp(m, 64));     // m has at most 53 bits: exact
    exponent = e2 - 1 + 16383;
  }
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(significand >> (8 * i));
  uint16_t top = uint16_t(sign | exponent);
  out[8] = uint8_t(top);
  out[9] = uint8_t(top >> 8);
}

RecordImage::RecordImage(const dict::DbkStruct* description)
    : description_(description), bytes_(size_t(description->record_size), 0) {}

int RecordImage::Field(std::string_view name, std::initializer_list<FieldType> types) const {
  // Field names in the description are CP866, so the name is converted before the lookup.
  std::string cp = Utf8ToCp866(name);
  int index = dict::StrucFieldIndex(description_, cp);
  if (index < 0)
    throw LayoutError{std::string(description_->name) + ": no field " + std::string(name) + " in the dictionary"};
  uint8_t type = description_->fields[index].type;
  for (FieldType t : types)
    if (t == type) return index;
  const dict::FieldTypeInfo* info = dict::FieldTypeOf(type);
  throw LayoutError{std::string(description_->name) + ": field " + std::string(name) + " has type " +
                    (info ? info->name : std::to_string(type)) + ", which the generator does not write there"};
}

void RecordImage::Clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }

const dict::DbkField& RecordImage::At(int field) const { return description_->fields[field]; }

void RecordImage::Fail(int field, const std::string& what) const {
  throw LayoutError{std::string(description_->name) + ": field " +
                    Cp866ToUtf8(dict::StrucFieldName(description_, field)) + ": " + what};
}

void RecordImage::PutInteger(int field, int64_t value) {
  const dict::DbkField& f = At(field);
  uint8_t* p = bytes_.data() + f.offset;
  int width;
  switch (f.type) {
    case dict::kFieldInt: width = 2; break;
    case dict::kFieldLong: width = 4; break;
    case dict::kFieldChr:
    case dict::kFieldUchr: width = 1; break;
    // Fail never returns, so width is always set after the switch.
    default: Fail(field, "not an integer field");
  }
  if (f.size != width) Fail(field, "size " + std::to_string(f.size) + " instead of " + std::to_string(width));
  // INT takes -32768..32767 and LONG ±2^31; UCHR takes 0..255 and CHR takes -128..255.
  int64_t lo = f.type == dict::kFieldUchr ? 0 : -(int64_t(1) << (8 * width - 1));
  int64_t hi = f.type == dict::kFieldUchr ? 255 : (int64_t(1) << (8 * width - 1)) - 1;
  if (f.type == dict::kFieldChr) hi = 255;  // a character byte of CP866 is written as it is
  if (value < lo || value > hi) Fail(field, "value " + std::to_string(value) + " out of range");
  // The cast to uint64_t writes a negative value as two's complement.
  for (int i = 0; i < width; ++i) p[i] = uint8_t(uint64_t(value) >> (8 * i));
}

void RecordImage::PutReal(int field, double value) {
  const dict::DbkField& f = At(field);
  uint8_t* p = bytes_.data() + f.offset;
  switch (f.type) {
    case dict::kFieldFloat:
    case dict::kFieldFloatG: {
      if (f.size != 4) Fail(field, "size is not 4");
      // Narrowing to float can round the value.
      uint32_t bits = std::bit_cast<uint32_t>(float(value));
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(bits >> (8 * i));
      return;
    }
    case dict::kFieldDouble:
    case dict::kFieldDoubleG:
    case dict::kFieldDoubleM:
    case dict::kFieldDoubler:
      if (f.size != 8) Fail(field, "size is not 8");
      for (int i = 0; i < 8; ++i) p[i] = uint8_t(std::bit_cast<uint64_t>(value) >> (8 * i));
      return;
    case dict::kFieldLdmon:
    case dict::kFieldLdmonr:
    case dict::kFieldLdouble:
      if (f.size != 10) Fail(field, "size is not 10");
      EncodeExtended(value, p);
      return;
    default: Fail(field, "not a real field");
  }
}

void RecordImage::PutText(int field, std::string_view cp866) {
  const dict::DbkField& f = At(field);
  if (!dict::IsStringField(f.type)) Fail(field, "not a text field");
  // One byte must stay free for the terminating zero, so a field of size 10 takes at most 9 bytes.
  if (int64_t(cp866.size()) >= f.size)
    Fail(field, "text of " + std::to_string(cp866.size()) + " bytes does not fit " + std::to_string(f.size));
  uint8_t* p = bytes_.data() + f.offset;
  // Zero-filling first clears any longer text written earlier.
  std::memset(p, 0, size_t(f.size));
  std::memcpy(p, cp866.data(), cp866.size());
}

void RecordImage::PutDate(int field, const Date& date) {
  const dict::DbkField& f = At(field);
  if (f.type != dict::kFieldDate || f.size != 4) Fail(field, "not a date field");
  uint8_t* p = bytes_.data() + f.offset;
  p[0] = uint8_t(date.day);
  p[1] = uint8_t(date.month);
  p[2] = uint8_t(date.year);
  p[3] = uint8_t(date.year >> 8);
}

void RecordImage::PutTime(int field, int hours, int minutes, int seconds, int hundredths) {
  const dict::DbkField& f = At(field);
  if ((f.type != dict::kFieldTime && f.type != dict::kFieldShtm) || f.size != 4) Fail(field, "not a time field");
  uint8_t* p = bytes_.data() + f.offset;
  p[0] = uint8_t(hundredths);
  p[1] = uint8_t(seconds);
  p[2] = uint8_t(minutes);
  p[3] = uint8_t(hours);
}

}  // namespace vel::demogen
