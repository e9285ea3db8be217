/*
 * Converts field values between their stored bytes and the text a field shows or accepts, and
 * grades typed text before it is parsed. FormatValue reads a value by its type (16- and 32-bit
 * integers, floats, doubles, extended reals, fixed strings, packed date and time bytes) and
 * returns display or edit text. CheckText grades text as valid, incomplete or invalid, and
 * ParseValue writes text back into the same byte layouts. Integers and money types go through
 * ScanNumber and UnitsOf as whole counts of 10^-decimals units, so their range checks are exact.
 * Module-wide settings (date pivot, SNR mask, drop and width, hidden mask) change later
 * formatting, and FieldValue owns a buffer sized by ValueSize with typed access to it.
 */
#include "tui/fields/field_value.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/extended_real.h"

namespace vel::tui {
namespace {

// ParseDate adds 2000 to years below this pivot and 1900 to other years below 100. With pivot 30,
// "05" becomes 2005 and "45" becomes 1945; with 0, every two-digit year lands in the 1900s.
int g_datePivot = 0;
// Each '#' takes the next text character and any other character is copied as it is. Empty means
// no mask.
std::string g_snrMask;
// Number of characters cut from the front of masked text that is wider than its field.
int g_snrDrop = 0;
// Cap on masked text length; 0 means no cap.
int g_snrMaxWidth = 0;
// Characters shown in place of hidden text, padded out with '*'.
std::string g_hiddenMask;

// Largest whole number an 8-byte real holds exactly, as money units.
constexpr uint64_t kExactDoubleUnits = uint64_t{1} << 53;

// Formats into a 128-byte stack buffer first. Only longer results format a second time into a
// string of the exact size, with va_start called again because the first pass used up the list. A
// negative result from vsnprintf gives an empty string.
std::string Printf(const char* format, ...) {
  char small[128];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  // One extra byte for the terminator vsnprintf writes, dropped again by the resize.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(n);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips spaces only; tabs and other blanks stay.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Pads on the left up to width and never shortens longer text.
std::string AlignRight(std::string text, int width) {
  if (width > 0 && text.size() < static_cast<size_t>(width)) text.insert(0, width - text.size(), ' ');
  return text;
}

// Digits of a whole number of smallest units with a point put before the last
// `decimals` of them; missing digits become zeros (5 with 2 decimals: 0.05).
std::string WithPoint(std::string digits, bool negative, int decimals) {
  if (decimals > 0) {
    // Padding to decimals+1 digits keeps at least one digit before the point.
    if (digits.size() < static_cast<size_t>(decimals) + 1) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, 1, '.');
  }
  if (negative) digits.insert(0, 1, '-');
  return digits;
}

// Splits printf's text of a whole number into sign and digits; false for
// texts that are no digits (inf, nan).
bool SplitWhole(const std::string& text, std::string* digits, bool* negative) {
  *negative = !text.empty() && text[0] == '-';
  *digits = text.substr(*negative ? 1 : 0);
  if (digits->empty() || !std::all_of(digits->begin(), digits->end(), IsDigit)) return false;
  // %.0Lf prints -0.4 as "-0", and this drops the sign.
  if (digits->find_first_not_of('0') == std::string::npos) *negative = false;  // no "-0"
  return true;
}

// Inserts ' between the groups of three digits of the integer part.
std::string Grouped(const std::string& text) {
  size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
  size_t end = text.find('.');
  if (end == std::string::npos) end = text.size();
  std::string out = text.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    if (i > start && (end - i) % 3 == 0) out += '\'';
    out += text[i];
  }
  out += text.substr(end);
  return out;
}

// A whole number of units shown with `decimals` digits after the point.
std::string UnitsText(long double units, int decimals) {
  std::string text = Printf("%.0Lf", units);
  std::string digits;
  bool negative;
  if (!SplitWhole(text, &digits, &negative)) return text;
  return WithPoint(digits, negative, decimals);
}

// A positive size reads at most size-1 bytes, keeping the last byte for the terminator. A size of
// zero or less relies on the text being terminated.
std::string TextOf(const void* value, int size) {
  const char* p = static_cast<const char*>(value);
  size_t n = size > 0 ? strnlen(p, static_cast<size_t>(size) - 1) : std::strlen(p);
  return std::string(p, n);
}

const uint8_t* Bytes(const void* value) { return static_cast<const uint8_t*>(value); }

// Loads go through memcpy, so the bound buffers need no particular alignment.
int16_t LoadInt16(const void* v) {
  int16_t x;
  std::memcpy(&x, v, sizeof x);
  return x;
}
int32_t LoadInt32(const void* v) {
  int32_t x;
  std::memcpy(&x, v, sizeof x);
  return x;
}
float LoadFloat(const void* v) {
  float x;
  std::memcpy(&x, v, sizeof x);
  return x;
}
double LoadDouble(const void* v) {
  double x;
  std::memcpy(&x, v, sizeof x);
  return x;
}
template <class T>
void Store(void* v, T x) {
  std::memcpy(v, &x, sizeof x);
}

// ---- numbers typed as text -------------------------------------------------

// "blanks, an optional sign, digits, optionally a point and digits, blanks".
struct NumberText {
  // Set only when a '-' is scanned; a '+' or no sign leaves it false.
  bool negative = false;
  // Views into the scanned text, which must outlive this struct.
  std::string_view whole;
  std::string_view fraction;
};

// Example: " -12.5 " gives negative, whole "12" and fraction "5". "1." and ".5" are valid. "", "-"
// and "." have no digits and are incomplete. Anything left after the trailing blanks is invalid.
int ScanNumber(std::string_view s, NumberText* n, bool allowSign) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return s.substr(from, i - from);
  };
  while (i < s.size() && s[i] == ' ') ++i;
  if (allowSign && i < s.size() && (s[i] == '-' || s[i] == '+')) n->negative = s[i++] == '-';
  n->whole = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    n->fraction = digits();
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i != s.size()) return kCheckInvalid;
  if (n->whole.empty() && n->fraction.empty()) return kCheckIncomplete;
  return kCheckValid;
}

// The number as a whole count of 10^-decimals units. False when digits beyond
// the decimals are not zeros or the count has more than 18 digits.
bool UnitsOf(const NumberText& n, int decimals, uint64_t* units) {
  std::string digits(n.whole);
  std::string_view fraction = n.fraction;
  size_t d = static_cast<size_t>(std::max(decimals, 0));
  if (fraction.size() > d) {
    if (fraction.substr(d).find_first_not_of('0') != std::string_view::npos) return false;
    fraction = fraction.substr(0, d);
  }
  digits += fraction;
  digits.append(d - fraction.size(), '0');
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    *units = 0;
    return true;
  }
  if (digits.size() - first > 18) return false;
  *units = std::strtoull(digits.c_str() + first, nullptr, 10);
  return true;
}

// The digit limit of a numeric type, 0 for the others.
int DigitLimit(int type, int size) {
  switch (type) {
    case kFtInt: return 5;
    case kFtLong: return 9;
    case kFtFloat: case kFtFloatG: return 6;
    case kFtDouble: case kFtDoubleG: case kFtDoubleM: case kFtDoubleR: return 16;
    case kFtLdMon: case kFtLdMonR: case kFtLDouble: return 18;
    case kFtUchr: return 3;
    case kFtNumStr: return std::max(size - 1, 0);
    default: return 0;
  }
}

// Decimals of a number type as its check and parse see them: LDOUBLE with
// d < 0 counts -d decimals of units.
int DecimalsOf(int type, int decimals) {
  if (type == kFtLDouble && decimals < 0) return -decimals;
  return std::max(decimals, 0);
}

// Types whose text is a whole number of units: the integers and money.
bool IsUnitsType(int type, int decimals) {
  switch (type) {
    case kFtInt: case kFtLong: case kFtUchr:
    case kFtDoubleM: case kFtDoubleR: case kFtLdMon: case kFtLdMonR:
      return true;
    case kFtLDouble:
      return decimals < 0;
    default:
      return false;
  }
}

// Whether `units` (with its sign) fits the type.
bool UnitsFit(int type, bool negative, uint64_t units) {
  switch (type) {
    case kFtInt: return negative ? units <= 32768 : units <= 32767;
    case kFtLong: return negative ? units <= 2147483648ull : units <= 2147483647ull;
    case kFtUchr: return units <= 255 && (!negative || units == 0);
    case kFtDoubleM: case kFtDoubleR: return units <= kExactDoubleUnits;
    default: return units < 1000000000000000000ull;  // 18 digits in the extended real
  }
}

// Checks run from cheap to exact. A point in a kFtNumStr is invalid at once. The fraction may not
// be longer than the decimals, and the whole part gets limit minus decimals digits: a kFtLong with
// 2 decimals takes at most 7. For float types only these digit counts apply.
int CheckNumber(std::string_view text, int type, int size) {
  if (type == kFtNumStr && text.find('.') != std::string_view::npos) return kCheckInvalid;
  NumberText n;
  int scanned = ScanNumber(text, &n, type != kFtNumStr);
  if (scanned != kCheckValid) return scanned;
  int d = type == kFtNumStr ? 0 : DecimalsOf(type, size);
  int limit = DigitLimit(type, size);
  if (n.fraction.size() > static_cast<size_t>(d)) return kCheckInvalid;
  if (static_cast<int>(n.whole.size()) > limit - d) return kCheckInvalid;
  if (static_cast<int>(n.whole.size() + n.fraction.size()) > limit) return kCheckInvalid;
  if (!IsUnitsType(type, size)) return kCheckValid;
  uint64_t units = 0;
  if (!UnitsOf(n, d, &units)) return kCheckInvalid;
  // Typed kFtInt values are held to 32000 units in either sign, a tighter bound than ParseValue's
  // UnitsFit applies.
  if (type == kFtInt) return units <= 32000 ? kCheckValid : kCheckInvalid;
  return UnitsFit(type, n.negative, units) ? kCheckValid : kCheckInvalid;
}

// A floating-point text: blanks, sign, digits, point, exponent. False for
// anything else; *overflow when it is a number too large for a long double.
bool ParseReal(std::string_view text, long double* x, bool* overflow) {
  *overflow = false;
  std::string s(TrimBlanks(text));
  // The character filter keeps strtold from taking "inf", "nan" or hex text, and the text must
  // hold at least one digit.
  if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  if (s.find_first_of("0123456789") == std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  long double v = std::strtold(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  // Only overflow to infinity is flagged. An underflowing text is accepted with the tiny or zero
  // value strtold gives, and *x is left alone on every failure.
  if (errno == ERANGE && std::isinf(v)) {
    *overflow = true;
    return false;
  }
  *x = v;
  return true;
}

// ---- dates and times -------------------------------------------------------

// A run of 1..4 digits at the front of `s`.
bool TakeNumber(std::string_view* s, int* out) {
  size_t n = 0;
  while (n < s->size() && IsDigit((*s)[n])) ++n;
  if (n == 0 || n > 4) return false;
  *out = std::atoi(std::string(s->substr(0, n)).c_str());
  s->remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view* s, char c) {
  if (s->empty() || s->front() != c) return false;
  s->remove_prefix(1);
  return true;
}

// hours:minutes[:seconds]; *seconds is left alone without the second colon.
// The result tells how the text was: 0 no colon, -1 not a time, 1 a time.
int SplitTime(std::string_view text, int* hours, int* minutes, int* seconds, bool* withSeconds) {
  std::string_view s = TrimBlanks(text);
  if (s.find(':') == std::string_view::npos) return 0;
  *withSeconds = false;
  if (!TakeNumber(&s, hours) || !TakeChar(&s, ':') || !TakeNumber(&s, minutes)) return -1;
  if (!s.empty()) {
    if (!TakeChar(&s, ':') || !TakeNumber(&s, seconds) || !s.empty()) return -1;
    *withSeconds = true;
  }
  return 1;
}

// Form "hh.mm". The limits are inclusive, so 24 hours and 60 minutes pass here.
bool ParseShtm(std::string_view text, int* hours, int* minutes) {
  std::string_view s = TrimBlanks(text);
  return TakeNumber(&s, hours) && TakeChar(&s, '.') && TakeNumber(&s, minutes) && s.empty() && *hours <= 24 &&
         *minutes <= 60;
}

// Only a foreign character makes the text invalid. Text that does not parse or is out of range is
// incomplete, so "32.13.2020" for a date is incomplete.
int CheckDateTime(std::string_view text, int type) {
  const char* allowed = type == kFtTime ? "0123456789: " : "0123456789. ";
  if (text.find_first_not_of(allowed) != std::string_view::npos) return kCheckInvalid;
  bool ok = false;
  int a = 0, b = 0, c = 0;
  if (type == kFtDate) {
    ok = ParseDate(text, &a, &b, &c);
  } else if (type == kFtShtm) {
    ok = ParseShtm(text, &a, &b);
  } else {
    bool withSeconds;
    ok = SplitTime(text, &a, &b, &c, &withSeconds) == 1 && a < 24 && b < 60 && c < 60;
  }
  return ok ? kCheckValid : kCheckIncomplete;
}

}  // namespace

// ---- types -------------------------------------------------------------------

int ValueSize(int type, int size) {
  switch (type) {
    case kFtInt: return 2;
    case kFtLong: case kFtFloat: case kFtFloatG: return 4;
    case kFtDouble: case kFtDoubleG: case kFtDoubleM: case kFtDoubleR: return 8;
    case kFtString: case kFtSnr: case kFtNumStr: return std::max(size, 0);
    case kFtDate: case kFtTime: case kFtShtm: return 4;
    case kFtChr: case kFtUchr: return 1;
    case kFtLdMon: case kFtLdMonR: case kFtLDouble: return static_cast<int>(kExtendedSize);
    default: return 0;
  }
}

bool IsTextType(int type) { return type == kFtString || type == kFtSnr || type == kFtNumStr; }

bool IsMoneyType(int type) {
  return type == kFtDoubleM || type == kFtDoubleR || type == kFtLdMon || type == kFtLdMonR;
}

// ---- settings ------------------------------------------------------------------

int SetDatePivot(int pivot) {
  int old = g_datePivot;
  g_datePivot = std::clamp(pivot, 0, 100);
  return old;
}

int DatePivot() { return g_datePivot; }

// The old mask is moved out and returned, so the caller can put it back.
std::string SetSnrMask(std::string_view mask) {
  std::string old = std::move(g_snrMask);
  g_snrMask = std::string(mask);
  return old;
}

int SetSnrDrop(int count) {
  int old = g_snrDrop;
  g_snrDrop = std::max(count, 0);
  return old;
}

int SetSnrMaxWidth(int width) {
  int old = g_snrMaxWidth;
  g_snrMaxWidth = std::max(width, 0);
  return old;
}

std::string SetHiddenMask(std::string_view mask) {
  std::string old = std::move(g_hiddenMask);
  g_hiddenMask = std::string(mask);
  return old;
}

// Example: mask "ab" and length 5 give "ab***"; an empty mask gives all stars.
std::string HiddenText(size_t length) {
  std::string out = g_hiddenMask.substr(0, std::min(length, g_hiddenMask.size()));
  out.append(length - out.size(), '*');
  return out;
}

// Example: mask "##-##" on "12345" gives "12-34" plus the leftover "5", which makes "12-345". On
// "1" the walk stops at the second '#' and gives "1". The drop then applies only when a positive
// width is exceeded, and the cap cuts from the end.
std::string ApplySnrMask(std::string_view text, int width) {
  std::string out;
  if (g_snrMask.empty()) {
    out = std::string(text);
  } else {
    size_t next = 0;
    for (char m : g_snrMask) {
      if (m != '#') {
        out += m;
      } else if (next < text.size()) {
        out += text[next++];
      } else {
        break;
      }
    }
    if (next < text.size()) out.append(text.substr(next));
  }
  if (width > 0 && out.size() > static_cast<size_t>(width)) out.erase(0, std::min<size_t>(g_snrDrop, out.size()));
  if (g_snrMaxWidth > 0 && out.size() > static_cast<size_t>(g_snrMaxWidth)) out.resize(g_snrMaxWidth);
  return out;
}

// ---- dates -----------------------------------------------------------------------

bool ValidDate(int day, int month, int year) {
  if (day <= 0 || month < 1 || month > 12 || year <= 0) return false;
  static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 29.02.1900 is rejected and 29.02.2000 accepted.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = month == 2 && leap ? 29 : kDays[month];
  if (month == 12) last = 33;  // the days after the year's end
  return day <= last;
}

// Takes six digits as ddmmyy, or d.m.y with one to four digits in each part. 00.00.00 is accepted
// as an empty date without the validity check. Example with pivot 0: "050320" gives year 20, which
// becomes 1920.
bool ParseDate(std::string_view text, int* day, int* month, int* year) {
  std::string_view s = TrimBlanks(text);
  if (s.size() == 6 && std::all_of(s.begin(), s.end(), IsDigit)) {
    *day = (s[0] - '0') * 10 + (s[1] - '0');
    *month = (s[2] - '0') * 10 + (s[3] - '0');
    *year = (s[4] - '0') * 10 + (s[5] - '0');
  } else if (!TakeNumber(&s, day) || !TakeChar(&s, '.') || !TakeNumber(&s, month) || !TakeChar(&s, '.') ||
             !TakeNumber(&s, year) || !s.empty()) {
    return false;
  }
  if (*day == 0 && *month == 0 && *year == 0) return true;
  if (*year < g_datePivot) {
    *year += 2000;
  } else if (*year < 100) {
    *year += 1900;
  }
  return ValidDate(*day, *month, *year);
}

// ---- formatting ------------------------------------------------------------------

std::string FormatValue(const void* value, int width, int decimals, int type, bool forEdit) {
  if (!value) return {};
  const uint8_t* b = Bytes(value);
  int w = forEdit ? 0 : std::max(width, 0);
  int d = std::max(decimals, 0);
  std::string text;
  switch (type) {
    case kFtInt:
    case kFtLong:
    case kFtUchr: {
      long long v = type == kFtInt ? LoadInt16(value) : type == kFtLong ? LoadInt32(value) : b[0];
      // Integers with decimals store units: 12345 with 2 decimals shows "123.45", and -5 shows
      // "-0.05".
      text = d > 0 ? WithPoint(std::to_string(v < 0 ? -v : v), v < 0, d) : std::to_string(v);
      break;
    }
    case kFtFloat: text = Printf("%.*f", d, static_cast<double>(LoadFloat(value))); break;
    case kFtFloatG: text = Printf("%.*g", d, static_cast<double>(LoadFloat(value))); break;
    case kFtDouble: text = Printf("%.*f", d, LoadDouble(value)); break;
    case kFtDoubleG: text = Printf("%.*g", d, LoadDouble(value)); break;
    case kFtDoubleM:
    case kFtDoubleR:
      text = UnitsText(LoadDouble(value), d);
      if (type == kFtDoubleR && !forEdit) text = Grouped(text);
      break;
    case kFtLdMon:
    case kFtLdMonR:
      text = UnitsText(ReadExtended(value), d);
      if (type == kFtLdMonR && !forEdit) text = Grouped(text);
      break;
    case kFtLDouble:
      // Decimals of zero or more print the value in fixed form. Negative decimals show it as units
      // with -decimals places, like money.
      text = decimals >= 0 ? Printf("%.*Lf", decimals, ReadExtended(value)) : UnitsText(ReadExtended(value), -decimals);
      break;
    case kFtString:
      // For text types decimals carries the buffer size that TextOf is limited to.
      return TextOf(value, decimals);
    case kFtSnr:
      return forEdit ? TextOf(value, decimals) : ApplySnrMask(TextOf(value, decimals), width);
    case kFtNumStr:
      text = TextOf(value, decimals);
      // Leading blanks come off for editing; ParseValue puts them back when it right-aligns the
      // digits.
      if (forEdit) text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
      return text;
    case kFtDate:
      // Bytes 0 and 1 are day and month; bytes 2 and 3 are the year, low byte first.
      text = Printf("%02d.%02d.%04d", b[0], b[1], b[2] | (b[3] << 8));
      break;
    // Byte 3 is hours, byte 2 minutes, byte 1 seconds. Byte 0, where SetTime puts hundredths, is
    // not shown.
    case kFtTime: text = Printf("%02d:%02d:%02d", b[3], b[2], b[1]); break;
    case kFtShtm: text = Printf("%02d.%02d", b[3], b[2]); break;
    case kFtChr:
      return b[0] ? std::string(1, static_cast<char>(b[0])) : std::string();
    default:
      return {};
  }
  return AlignRight(std::move(text), w);
}

// ---- checking ----------------------------------------------------------------------

int CheckText(std::string_view text, int type, int size) {
  switch (type) {
    case kFtString:
    case kFtSnr:
      return kCheckValid;
    case kFtChr:
      return text.size() <= 1 ? kCheckValid : kCheckInvalid;
    case kFtDate:
    case kFtTime:
    case kFtShtm:
      return CheckDateTime(text, type);
    default:
      if (type < 0 || type >= kFieldTypeCount) return kCheckValid;
      return CheckNumber(text, type, size);
  }
}

// ---- parsing ---------------------------------------------------------------------------

int ParseValue(std::string_view text, void* value, int decimals, int type, int size) {
  if (!value || type < 0 || type >= kFieldTypeCount) return kParseBadField;
  uint8_t* b = static_cast<uint8_t*>(value);
  if (IsUnitsType(type, decimals)) {
    NumberText n;
    if (ScanNumber(text, &n, true) != kCheckValid) return kParseInvalid;
    uint64_t units = 0;
    if (!UnitsOf(n, DecimalsOf(type, decimals), &units) || !UnitsFit(type, n.negative, units)) return kParseOutOfRange;
    long long v = n.negative ? -static_cast<long long>(units) : static_cast<long long>(units);
    switch (type) {
      case kFtInt: Store(value, static_cast<int16_t>(v)); break;
      case kFtLong: Store(value, static_cast<int32_t>(v)); break;
      case kFtUchr: b[0] = static_cast<uint8_t>(v); break;
      case kFtDoubleM: case kFtDoubleR: Store(value, static_cast<double>(v)); break;
      // kFtLdMon, kFtLdMonR, and kFtLDouble with negative decimals end up here as extended reals.
      default: WriteExtended(value, static_cast<long double>(v)); break;
    }
    return kParseOk;
  }
  switch (type) {
    case kFtFloat: case kFtFloatG: case kFtDouble: case kFtDoubleG: case kFtLDouble: {
      long double x = 0;
      bool overflow;
      if (!ParseReal(text, &x, &overflow)) return overflow ? kParseOutOfRange : kParseInvalid;
      if (type == kFtFloat || type == kFtFloatG) {
        // The range is checked before narrowing, so a value too large for a float is refused
        // instead of becoming infinity.
        if (std::fabs(x) > FLT_MAX) return kParseOutOfRange;
        Store(value, static_cast<float>(x));
      } else if (type == kFtLDouble) {
        WriteExtended(value, x);
      } else {
        if (std::fabs(x) > DBL_MAX) return kParseOutOfRange;
        Store(value, static_cast<double>(x));
      }
      return kParseOk;
    }
    case kFtString:
    case kFtSnr: {
      if (size < 1) return kParseBadField;
      // The text is cut to size-1 bytes and then at any embedded zero, and trailing blanks are
      // dropped before the terminator is written.
      std::string_view s = text.substr(0, std::min(text.size(), static_cast<size_t>(size - 1)));
      s = s.substr(0, std::min(s.find('\0'), s.size()));
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      std::memcpy(b, s.data(), s.size());
      b[s.size()] = 0;
      return kParseOk;
    }
    case kFtNumStr: {
      if (size < 1) return kParseBadField;
      std::string_view s = TrimBlanks(text);
      if (!std::all_of(s.begin(), s.end(), IsDigit)) return kParseInvalid;
      size_t room = static_cast<size_t>(size - 1);
      if (s.size() > room) return kParseOutOfRange;
      // Digits are right-aligned in size-1 bytes behind blanks. Size 6 and "42" give "   42" and a
      // zero; empty text gives all blanks.
      std::memset(b, ' ', room - s.size());
      std::memcpy(b + room - s.size(), s.data(), s.size());
      b[room] = 0;
      return kParseOk;
    }
    case kFtChr:
      // Only the first character is kept; empty text stores 0.
      b[0] = text.empty() ? 0 : static_cast<uint8_t>(text[0]);
      return kParseOk;
    case kFtDate: {
      int day, month, year;
      if (!ParseDate(text, &day, &month, &year)) return kParseInvalid;
      b[0] = static_cast<uint8_t>(day);
      b[1] = static_cast<uint8_t>(month);
      b[2] = static_cast<uint8_t>(year);
      b[3] = static_cast<uint8_t>(year >> 8);
      return kParseOk;
    }
    case kFtTime: {
      // Seconds start from the stored byte, so "hh:mm" keeps the old seconds.
      int hours = 0, minutes = 0, seconds = b[1];
      bool withSeconds = false;
      int form = SplitTime(text, &hours, &minutes, &seconds, &withSeconds);
      // Text with no colon clears all four bytes and still reports invalid.
      if (form == 0) {
        std::memset(b, 0, 4);
        return kParseInvalid;
      }
      if (form < 0 || hours > 23 || minutes > 59 || seconds > 59) return kParseInvalid;
      // Hundredths are reset only when seconds were typed.
      if (withSeconds) b[0] = 0;
      b[1] = static_cast<uint8_t>(seconds);
      b[2] = static_cast<uint8_t>(minutes);
      b[3] = static_cast<uint8_t>(hours);
      return kParseOk;
    }
    case kFtShtm: {
      int hours, minutes;
      // Only bytes 2 and 3 are written; bytes 0 and 1 keep their values.
      if (!ParseShtm(text, &hours, &minutes)) return kParseInvalid;
      b[2] = static_cast<uint8_t>(minutes);
      b[3] = static_cast<uint8_t>(hours);
      return kParseOk;
    }
    default:
      return kParseBadField;
  }
}

// ---- FieldValue ------------------------------------------------------------------------

FieldValue::FieldValue(int type, int size)
    : type_(type), size_(size), bytes_(std::max<size_t>(ValueSize(type, size), 1), 0) {}

// Casts with no range check. Text and date types return false and stay unchanged.
bool FieldValue::SetNumber(long double x) {
  void* v = bytes_.data();
  switch (type_) {
    case kFtInt: Store(v, static_cast<int16_t>(x)); return true;
    case kFtLong: Store(v, static_cast<int32_t>(x)); return true;
    case kFtFloat: case kFtFloatG: Store(v, static_cast<float>(x)); return true;
    case kFtDouble: case kFtDoubleG: case kFtDoubleM: case kFtDoubleR: Store(v, static_cast<double>(x)); return true;
    // Goes through int first, so kFtChr and kFtUchr keep the low byte of the truncated value.
    case kFtChr: case kFtUchr: bytes_[0] = static_cast<uint8_t>(static_cast<int>(x)); return true;
    case kFtLdMon: case kFtLdMonR: case kFtLDouble: WriteExtended(v, x); return true;
    default: return false;
  }
}

// Text, date and time types give 0.
long double FieldValue::Number() const {
  const void* v = bytes_.data();
  switch (type_) {
    case kFtInt: return LoadInt16(v);
    case kFtLong: return LoadInt32(v);
    case kFtFloat: case kFtFloatG: return LoadFloat(v);
    case kFtDouble: case kFtDoubleG: case kFtDoubleM: case kFtDoubleR: return LoadDouble(v);
    case kFtChr: case kFtUchr: return bytes_[0];
    case kFtLdMon: case kFtLdMonR: case kFtLDouble: return ReadExtended(v);
    default: return 0;
  }
}

// Ignored for non-text types. Text is cut to the buffer size minus one, which the constructor
// keeps at one byte or more, so a size-0 string still holds its terminator.
void FieldValue::SetText(std::string_view text) {
  if (!IsTextType(type_)) return;
  size_t n = std::min(text.size(), bytes_.size() - 1);
  std::memcpy(bytes_.data(), text.data(), n);
  bytes_[n] = 0;
}

// The buffer size bounds the read, so an unterminated buffer yields at most size-1 characters.
std::string FieldValue::Text() const { return TextOf(bytes_.data(), static_cast<int>(bytes_.size())); }

// Replaces the whole buffer with the four date bytes in the layout FormatValue reads.
void FieldValue::SetDate(int day, int month, int year) {
  if (type_ != kFtDate) return;
  bytes_ = {static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint8_t>(year),
            static_cast<uint8_t>(year >> 8)};
}

// The byte order is hundredths, seconds, minutes, hours, as FormatValue and ParseValue use it.
// kFtShtm reads only the top two.
void FieldValue::SetTime(int hours, int minutes, int seconds, int hundredths) {
  if (type_ != kFtTime && type_ != kFtShtm) return;
  bytes_ = {static_cast<uint8_t>(hundredths), static_cast<uint8_t>(seconds), static_cast<uint8_t>(minutes),
            static_cast<uint8_t>(hours)};
}

}  // namespace vel::tui
