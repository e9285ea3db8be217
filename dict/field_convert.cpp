/*
 * Converts one field value from one dictionary field type to another. A table built at compile
 * time by Pick over every (from, to) pair of type codes holds either a conversion function or
 * null. FieldConversion looks the function up and ConvertValue calls it. Numbers are loaded into
 * their machine type (10-byte reals through ReadExtended and WriteExtended), converted with
 * truncation and clamping, and stored again. Texts are bounded by their field size and may be
 * recoded through two 256-byte tables that are built once. Dates and times are 4-byte images,
 * printed as DD.MM.YYYY and HH:MM:SS and parsed back, and most conversions answer false when a
 * size is too small or a text is cut or does not parse.
 */
#include "dict/field_convert.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "base/codepage.h"

namespace vel::dict {

namespace {

// Short names of the field type codes.
enum : int {
  // The values are the public kField codes, so the table index and the public type code agree.
  kInt = kFieldInt, kLong = kFieldLong, kFloat = kFieldFloat, kFloatG = kFieldFloatG, kDouble = kFieldDouble,
  kDoubleG = kFieldDoubleG, kDoubleM = kFieldDoubleM, kString = kFieldString, kSnr = kFieldSnr,
  kDate = kFieldDate, kTime = kFieldTime, kShtm = kFieldShtm, kChr = kFieldChr, kUchr = kFieldUchr,
  kLdMon = kFieldLdmon, kLdMonR = kFieldLdmonr, kDoubleR = kFieldDoubler, kLDouble = kFieldLdouble,
  kNumStr = kFieldNumstr
};

// What a type is made of.
enum class Kind { kInteger, kReal, kText, kDate, kTime, kNone };

// CHR and UCHR count as integers, so they convert to and from numbers. NUMSTR and unknown codes
// are kNone and get no conversion at all.
constexpr Kind KindOf(int t) {
  switch (t) {
    case kInt: case kLong: case kChr: case kUchr: return Kind::kInteger;
    case kFloat: case kFloatG: case kDouble: case kDoubleG: case kDoubleM: case kDoubleR:
    case kLdMon: case kLdMonR: case kLDouble: return Kind::kReal;
    case kString: case kSnr: return Kind::kText;
    case kDate: return Kind::kDate;
    case kTime: case kShtm: return Kind::kTime;
    default: return Kind::kNone;
  }
}

// The machine type of a numeric field type; long double stands for the 10-byte real.
template <int T> struct Machine { using type = void; };
template <> struct Machine<kInt> { using type = int16_t; };
template <> struct Machine<kLong> { using type = int32_t; };
template <> struct Machine<kChr> { using type = int8_t; };
template <> struct Machine<kUchr> { using type = uint8_t; };
template <> struct Machine<kFloat> { using type = float; };
template <> struct Machine<kFloatG> { using type = float; };
template <> struct Machine<kDouble> { using type = double; };
template <> struct Machine<kDoubleG> { using type = double; };
template <> struct Machine<kDoubleM> { using type = double; };
template <> struct Machine<kDoubleR> { using type = double; };
template <> struct Machine<kLdMon> { using type = long double; };
template <> struct Machine<kLdMonR> { using type = long double; };
template <> struct Machine<kLDouble> { using type = long double; };

// A 10-byte real takes kExtendedSize bytes in a record, read and written by ReadExtended and
// WriteExtended, whatever sizeof(long double) is.
template <typename C> constexpr uint32_t StoredSize() {
  if constexpr (std::is_same_v<C, long double>) return kExtendedSize;
  else return sizeof(C);
}

template <typename C> C Load(const void* p) {
  if constexpr (std::is_same_v<C, long double>) {
    return ReadExtended(p);
  } else {
    C v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
}

template <typename C> void Store(void* p, C v) {
  if constexpr (std::is_same_v<C, long double>) WriteExtended(p, v);
  else std::memcpy(p, &v, sizeof v);
}

// A real truncated towards zero and held inside the range of I.
template <typename I> I Truncate(long double x) {
  // NaN gives 0. Other values are cut towards zero and held to I's range, so for int16_t 40000.7
  // gives 32767 and -3.9 gives -3.
  if (std::isnan(x)) return 0;
  x = std::trunc(x);
  if (x <= static_cast<long double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (x >= static_cast<long double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

template <typename To, typename From> To Cast(From v) {
  // Only real to integer goes through Truncate; integer widening, integer to real and real to real
  // use a plain cast.
  if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) return Truncate<To>(v);
  else return static_cast<To>(v);
}

// ---- Code pages --------------------------------------------------------------------------

struct RecodeTables {
  uint8_t to_oem[256];
  uint8_t to_ansi[256];
  // Bytes below 0x80 map to themselves. Every other byte goes through Unicode into the other code
  // page, and a byte with no counterpart becomes '?'.
  RecodeTables() {
    for (int b = 0; b < 256; ++b) {
      uint8_t byte = uint8_t(b);
      if (b < 0x80) {
        to_oem[b] = to_ansi[b] = byte;
        continue;
      }
      int oem = UnicodeToCp866(Cp1251ToUnicode(byte));
      int ansi = UnicodeToCp1251(Cp866ToUnicode(byte));
      to_oem[b] = oem < 0 ? uint8_t('?') : uint8_t(oem);
      to_ansi[b] = ansi < 0 ? uint8_t('?') : uint8_t(ansi);
    }
  }
};

const RecodeTables& Tables() {
  // Built once, on first use; C++11 and later initialize a function-local static thread-safely.
  static const RecodeTables tables;
  return tables;
}

// ---- Texts ------------------------------------------------------------------------------------

std::string_view TextOf(const void* from, uint32_t size) {
  const char* p = static_cast<const char*>(from);
  // strnlen stops at the field size, so a text that fills its field without a terminator is taken
  // whole.
  return std::string_view(p, strnlen(p, size));
}

// Writes a formatted text into `to`; false when it had to be cut.
template <typename... A> bool Print(void* to, uint32_t size, const char* format, A... args) {
  if (size == 0) return false;
  // snprintf answers the length it wanted. Writing "12345" into 4 bytes gives "123" and an answer
  // of 5, so the result is false.
  int n = std::snprintf(static_cast<char*>(to), size, format, args...);
  return n >= 0 && uint32_t(n) < size;
}

bool TextToText(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode recode) {
  if (to_size == 0) return false;
  std::string_view text = TextOf(from, from_size);
  // The copy keeps room for the terminator and is written even when cut, in which case the answer
  // is false. memmove lets the source and the target overlap.
  size_t n = std::min<size_t>(text.size(), to_size - 1);
  uint8_t* out = static_cast<uint8_t*>(to);
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
  if (recode == TextRecode::kNone) {
    std::memmove(out, in, n);
  } else {
    const uint8_t* table = recode == TextRecode::kToOem ? Tables().to_oem : Tables().to_ansi;
    for (size_t i = 0; i < n; ++i) out[i] = table[in[i]];
  }
  out[n] = 0;
  return n == text.size();
}

template <int F> bool NumberToText(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode) {
  using C = typename Machine<F>::type;
  if (from_size < StoredSize<C>()) return false;
  C v = Load<C>(from);
  // CHR prints as its character and UCHR as a decimal number; reals print with six decimals.
  if constexpr (F == kInt) return Print(to, to_size, "%hd", v);
  else if constexpr (F == kLong) return Print(to, to_size, "%ld", long(v));
  else if constexpr (F == kChr) return Print(to, to_size, "%c", int(v));
  else if constexpr (F == kUchr) return Print(to, to_size, "%d", int(v));
  else if constexpr (std::is_same_v<C, long double>) return Print(to, to_size, "%Lf", v);
  else return Print(to, to_size, "%f", double(v));
}

template <int T> bool TextToNumber(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode) {
  using C = typename Machine<T>::type;
  if (to_size < StoredSize<C>()) return false;
  std::string text(TextOf(from, from_size));
  // CHR keeps the first byte of the text, or 0 for an empty text, and never fails.
  if constexpr (T == kChr) {
    Store<C>(to, C(text.empty() ? 0 : text[0]));
    return true;
  } else if constexpr (std::is_integral_v<C>) {
    char* end = nullptr;
    errno = 0;
    // Reads base 10 and ignores trailing characters, so "12ab" stores 12 and succeeds. "ab" stores
    // 0 and fails, because nothing was read.
    long long v = std::strtoll(text.c_str(), &end, 10);
    Store<C>(to, static_cast<C>(v));
    return end != text.c_str();
  } else {
    char* end = nullptr;
    long double v = std::strtold(text.c_str(), &end);
    Store<C>(to, static_cast<C>(v));
    return end != text.c_str();
  }
}

template <int F, int T> bool NumberToNumber(const void* from, uint32_t from_size, void* to, uint32_t to_size,
                                            TextRecode) {
  using CF = typename Machine<F>::type;
  using CT = typename Machine<T>::type;
  if (from_size < StoredSize<CF>() || to_size < StoredSize<CT>()) return false;
  // Equal machine types copy the stored bytes unchanged, including a 10-byte real between LDMON
  // and LDOUBLE.
  if constexpr (std::is_same_v<CF, CT>) {
    std::memmove(to, from, StoredSize<CF>());
  } else {
    Store<CT>(to, Cast<CT>(Load<CF>(from)));
  }
  return true;
}

bool CopyFour(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode) {
  if (from_size < 4 || to_size < 4) return false;
  std::memmove(to, from, 4);
  return true;
}

bool DateToText(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode) {
  if (from_size < 4) return false;
  const uint8_t* d = static_cast<const uint8_t*>(from);
  // Day and month come from bytes 0 and 1, and the year is little-endian in bytes 2 and 3, so
  // 0x07CB there prints as 1995.
  return Print(to, to_size, "%02d.%02d.%04d", int(d[0]), int(d[1]), int(d[2] | d[3] << 8));
}

bool TimeToText(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode) {
  if (from_size < 4) return false;
  const uint8_t* t = static_cast<const uint8_t*>(from);
  // Bytes 3, 2 and 1 are hours, minutes and seconds; the hundredths in byte 0 are not shown.
  return Print(to, to_size, "%02d:%02d:%02d", int(t[3]), int(t[2]), int(t[1]));
}

bool TextToDate(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode) {
  if (to_size < 4) return false;
  uint8_t d[4];
  // The parsed bytes are written even when parsing fails, which leaves an all-zero date.
  bool ok = ParseDateText(TextOf(from, from_size), d);
  std::memcpy(to, d, 4);
  return ok;
}

bool TextToTime(const void* from, uint32_t from_size, void* to, uint32_t to_size, TextRecode) {
  if (to_size < 4) return false;
  uint8_t t[4];
  // The target's current bytes are passed in, so a text with only hours and minutes keeps the
  // stored seconds and hundredths.
  std::memcpy(t, to, 4);
  bool ok = ParseTimeText(TextOf(from, from_size), t);
  std::memcpy(to, t, 4);
  return ok;
}

// ---- The table -------------------------------------------------------------------------------

template <int F, int T> constexpr FieldConvertFn Pick() {
  constexpr Kind from = KindOf(F), to = KindOf(T);
  // Pairs not named below, such as date to time or date to a number, get null, and ConvertValue
  // then answers false.
  if constexpr (from == Kind::kNone || to == Kind::kNone) return nullptr;
  else if constexpr (from == Kind::kText && to == Kind::kText) return &TextToText;
  else if constexpr ((from == Kind::kInteger || from == Kind::kReal) && (to == Kind::kInteger || to == Kind::kReal))
    return &NumberToNumber<F, T>;
  else if constexpr ((from == Kind::kInteger || from == Kind::kReal) && to == Kind::kText) return &NumberToText<F>;
  else if constexpr (from == Kind::kText && (to == Kind::kInteger || to == Kind::kReal)) return &TextToNumber<T>;
  else if constexpr (from == Kind::kDate && to == Kind::kDate) return &CopyFour;
  else if constexpr (from == Kind::kDate && to == Kind::kText) return &DateToText;
  else if constexpr (from == Kind::kText && to == Kind::kDate) return &TextToDate;
  else if constexpr (from == Kind::kTime && to == Kind::kTime) return &CopyFour;
  else if constexpr (from == Kind::kTime && to == Kind::kText) return &TimeToText;
  else if constexpr (from == Kind::kText && to == Kind::kTime) return &TextToTime;
  else return nullptr;
}

using Table = std::array<FieldConvertFn, kFieldTypeCount * kFieldTypeCount>;

template <size_t... I> constexpr Table MakeTable(std::index_sequence<I...>) {
  return Table{Pick<int(I / kFieldTypeCount), int(I % kFieldTypeCount)>()...};
}

constexpr Table kTable = MakeTable(std::make_index_sequence<kFieldTypeCount * kFieldTypeCount>());

// ---- Date and time texts -----------------------------------------------------------------------

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads an unsigned decimal number of at most `max_digits` digits.
bool Number(std::string_view& s, int max_digits, int* out) {
  int n = 0, digits = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    // More digits than allowed fail at once, as "123" does with a maximum of 2. With no digits,
    // the result is set to 0 and the call fails.
    if (++digits > max_digits) return false;
    n = n * 10 + (s.front() - '0');
    s.remove_prefix(1);
  }
  *out = n;
  return digits > 0;
}

bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// Gregorian rule: 1900 is not a leap year, but 2000 is.
bool Leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthLength(int month, int year) {
  static const int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12; ParseDateText checks this before calling.
  return month == 2 && Leap(year) ? 29 : kLength[month - 1];
}

}  // namespace

FieldConvertFn FieldConversion(int from, int to) {
  // Out-of-range codes answer null instead of indexing outside the table.
  if (from < 0 || from >= kFieldTypeCount || to < 0 || to >= kFieldTypeCount) return nullptr;
  return kTable[size_t(from * kFieldTypeCount + to)];
}

bool ConvertValue(int from_type, const void* from, uint32_t from_size, int to_type, void* to, uint32_t to_size,
                  TextRecode recode) {
  FieldConvertFn fn = FieldConversion(from_type, to_type);
  return fn && fn(from, from_size, to, to_size, recode);
}

uint32_t FieldTypeWidth(int type) {
  switch (type) {
    case kInt: return 2;
    case kLong: case kFloat: case kFloatG: case kDate: case kTime: case kShtm: return 4;
    case kDouble: case kDoubleG: case kDoubleM: case kDoubleR: return 8;
    case kChr: case kUchr: return 1;
    case kLdMon: case kLdMonR: case kLDouble: return kExtendedSize;
    // String types answer 0, because their width is the field's own size.
    default: return 0;
  }
}

// NUMSTR counts as text here, although the conversion table has no entry for it.
bool IsTextType(int type) { return type == kString || type == kSnr || type == kNumStr; }

bool ParseDateText(std::string_view text, uint8_t out[4]) {
  // `out` is zeroed first, so any failure leaves the empty date.
  std::memset(out, 0, 4);
  std::string_view s = Trim(text);
  int day = 0, month = 0, year = 0;
  // Six digits are read as DDMMYY: "010295" gives day 1, month 2 and year 95, which becomes 1995
  // below. Any other text must be D.M.Y with 1 or 2, 1 or 2, and 1 to 4 digits, and nothing after.
  if (s.size() == 6 && s.find_first_not_of("0123456789") == std::string_view::npos) {
    day = (s[0] - '0') * 10 + (s[1] - '0');
    month = (s[2] - '0') * 10 + (s[3] - '0');
    year = (s[4] - '0') * 10 + (s[5] - '0');
  } else if (!Number(s, 2, &day) || !Expect(s, '.') || !Number(s, 2, &month) || !Expect(s, '.') ||
             !Number(s, 4, &year) || !s.empty()) {
    return false;
  }
  // When all parts are zero the text is the empty date, which succeeds with all-zero bytes.
  if (day == 0 && month == 0 && year == 0) return true;  // the empty date
  // A year below 100 is taken as 19xx, in the four-digit form as well, so "0099" becomes 1999.
  if (year < 100) year += 1900;
  if (day <= 0 || month < 1 || month > 12 || year <= 0) return false;
  // December also accepts day 32 and day 33.
  bool december_extra = month == 12 && (day == 32 || day == 33);
  if (day > MonthLength(month, year) && !december_extra) return false;
  out[0] = uint8_t(day);
  out[1] = uint8_t(month);
  out[2] = uint8_t(year);
  out[3] = uint8_t(year >> 8);
  return true;
}

bool ParseTimeText(std::string_view text, uint8_t out[4]) {
  std::string_view s = Trim(text);
  // Seconds and hundredths start from the bytes already in `out`, so "08:30" changes only hours
  // and minutes. When seconds are given, hundredths become 0.
  int hours = 0, minutes = 0, seconds = out[1];
  uint8_t hundredths = out[0];
  bool ok = Number(s, 2, &hours) && Expect(s, ':') && Number(s, 2, &minutes);
  if (ok && !s.empty()) {
    ok = Expect(s, ':') && Number(s, 2, &seconds) && s.empty();
    hundredths = 0;
  }
  // Any failure zeroes all four bytes, including the ones kept from `out`.
  if (!ok || hours > 23 || minutes > 59 || seconds > 59) {
    std::memset(out, 0, 4);
    return false;
  }
  out[0] = hundredths;
  out[1] = uint8_t(seconds);
  out[2] = uint8_t(minutes);
  out[3] = uint8_t(hours);
  return true;
}

}  // namespace vel::dict
