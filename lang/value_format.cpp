// Text forms of the types and the field rules of FormatField.
#include "lang/value_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lang/value_internal.h"
#include "locale/locale.h"

namespace vel {
namespace {

// The longest text a buffer holds; one byte is kept for the terminating '\0'.
constexpr int kMaxText = TextBuffer::kSize - 1;

// Process-wide settings shared by every print call; SetDefaultPrecision and SetHostFormatHook
// change them.
int g_defaultPrecision = 4;
HostFormatHook g_hostFormat = nullptr;
void* g_hostContext = nullptr;

void Put(TextBuffer* out, const char* text, size_t length) {
  // Longer text is cut without notice; memmove allows the source to overlap out->text, and the
  // buffer always ends up terminated.
  if (length > static_cast<size_t>(kMaxText)) length = kMaxText;
  if (length) std::memmove(out->text, text, length);
  out->text[length] = '\0';
  out->length = static_cast<int>(length);
}

void Put(TextBuffer* out, std::string_view text) { Put(out, text.data(), text.size()); }

// printf into the buffer, cut at 1023 characters.
template <typename... Args>
void PutF(TextBuffer* out, const char* format, Args... args) {
  int n = std::snprintf(out->text, TextBuffer::kSize, format, args...);
  if (n < 0) n = 0;
  // snprintf reports the length it wanted to write, so this is clamped to match the truncated
  // text; an encoding error gives length 0.
  out->length = n > kMaxText ? kMaxText : n;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Inserts ' between groups of three digits on both sides of the point.
void Group(TextBuffer* buf) {
  // Example: "-1234567.12345" becomes "-1'234'567.123'45". The integer run is grouped from the
  // point leftward and the fraction from the point rightward; text before or after those runs is
  // copied unchanged.
  std::string in(buf->text, buf->length);
  size_t point = in.find('.');
  // With no point, the whole text ends the integer side and no fraction is grouped.
  if (point == std::string::npos) point = in.size();
  size_t left = point;
  while (left > 0 && IsDigit(in[left - 1])) --left;
  size_t right = point;
  if (right < in.size()) {
    right = point + 1;
    while (right < in.size() && IsDigit(in[right])) ++right;
  }
  std::string out(in, 0, left);
  for (size_t i = left; i < point; ++i) {
    if (i > left && (point - i) % 3 == 0) out.push_back('\'');
    out.push_back(in[i]);
  }
  if (point < in.size()) {
    out.push_back(in[point]);
    for (size_t i = point + 1; i < right; ++i) {
      if (i > point + 1 && (i - point - 1) % 3 == 0) out.push_back('\'');
      out.push_back(in[i]);
    }
    out.append(in, right, std::string::npos);
  }
  Put(buf, out);
}

int PrecisionOf(const FormatSpec& spec) {
  // A negative spec precision selects the default; the result is clamped to 0..kMaxText.
  int p = spec.precision < 0 ? g_defaultPrecision : spec.precision;
  if (p < 0) p = 0;
  if (p > kMaxText) p = kMaxText;
  return p;
}

// Fixed notation of a real with p decimals, in the "C" form.
template <typename T>
void PutFixed(TextBuffer* out, T x, int precision) {
  // Enough room for the integer digits of the largest long double.
  static char big[5000 + TextBuffer::kSize];
  // The static buffer is shared by all calls; a conversion error yields empty text.
  auto r = std::to_chars(big, big + sizeof big, x, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) {
    Put(out, "");
    return;
  }
  Put(out, big, r.ptr - big);
}

template <typename T>
bool NearZero(T x) {
  // Decides whether a real counts as zero for kFmtBlankZero: 1e-9 does, 2e-8 does not.
  return x >= static_cast<T>(-1e-8) && x <= static_cast<T>(1e-8);
}

// Digits of the rounded count of hundredths with the point before the last two.
template <typename T>
void PutMoneyDigits(TextBuffer* out, T count) {
  // Infinities and NaN skip the digit layout and are printed by to_chars with no decimals.
  if (!std::isfinite(count)) {
    PutFixed(out, count, 0);
    return;
  }
  T rounded = std::round(count);  // halves away from zero
  bool negative = rounded < 0;
  char digits[5000];
  auto r = std::to_chars(digits, digits + sizeof digits, std::fabs(rounded), std::chars_format::fixed, 0);
  // If to_chars fails the text starts empty and is padded to "000", which prints as "0.00".
  std::string text(digits, r.ec == std::errc() ? r.ptr - digits : 0);
  while (text.size() < 3) text.insert(text.begin(), '0');
  text.insert(text.size() - 2, ".");
  if (negative) text.insert(text.begin(), '-');
  Put(out, text);
}

void Finish(TextBuffer* out, const FormatSpec& spec, uint32_t flags, ValueType type) {
  // Only the width is passed on, because the precision has already been used to make the text.
  FormatField(out, spec.width, flags, type);
}

}  // namespace

int DefaultPrecision() { return g_defaultPrecision; }

// Not checked here; PrecisionOf clamps the value when it is used.
void SetDefaultPrecision(int precision) { g_defaultPrecision = precision; }

void SetHostFormatHook(HostFormatHook hook, void* context) {
  g_hostFormat = hook;
  g_hostContext = context;
}

HostFormatHook GetHostFormatHook(void** context) {
  if (context) *context = g_hostContext;
  return g_hostFormat;
}

void FormatField(TextBuffer* buf, int width, uint32_t flags, ValueType type) {
  // The host hook takes precedence over grouping, and the two are never both applied; the width
  // rules below run after either one.
  if (flags & kFmtHost) {
    if (g_hostFormat) {
      int length = buf->length;
      // The hook edits the text in place and reports its new length, which is clamped before it is
      // stored.
      g_hostFormat(buf->text, &length, type, g_hostContext);
      if (length < 0) length = 0;
      if (length > kMaxText) length = kMaxText;
      buf->length = length;
      buf->text[length] = '\0';
    }
  } else if (flags & kFmtGrouping) {
    Group(buf);
  }
  if (width <= 0) return;
  if (width > kMaxText) width = kMaxText;
  // Example with width 3 and "12345": kFmtStars gives "***" and kFmtTruncate gives "123"; with
  // neither flag the text stays longer than the field.
  if (buf->length > width) {
    if (flags & kFmtStars) {
      std::memset(buf->text, '*', width);
      buf->length = width;
    } else if (flags & kFmtTruncate) {
      buf->length = width;
    }
  } else {
    int pad = width - buf->length;
    int front = 0;
    switch (flags & kFmtAlignMask) {
      case kFmtRight:
        front = pad;
        break;
      case kFmtCenter:
        // Example: "ab" centred in width 5 gives pad 3 and front 1, so " ab  "; any alignment
        // other than right or centre pads on the right.
        front = pad / 2;
        break;
      default:
        break;
    }
    // memmove is needed because the text shifts right over its own bytes.
    std::memmove(buf->text + front, buf->text, buf->length);
    std::memset(buf->text, ' ', front);
    std::memset(buf->text + front + buf->length, ' ', pad - front);
    buf->length = width;
  }
  if (flags & kFmtBlankZero) {
    // The whole field becomes spaces; this is reached only for a positive width, so with width 0 a
    // zero still prints. Callers clear the flag for non-zero values.
    std::memset(buf->text, ' ', width);
    buf->length = width;
  }
  buf->text[buf->length] = '\0';
}

int ValuePrint(const Value* v, const FormatSpec& spec, TextBuffer* out) {
  // Dispatches on the type descriptor's print function and returns the length of the text it
  // produced.
  GetTypeDesc(v->type).print(v, spec, out);
  return out->length;
}

size_t ValueToString(const Value* v, int width, int precision, uint32_t flags, char* out, size_t size) {
  if (size == 0) return 0;
  TextBuffer buf;
  ValuePrint(v, FormatSpec{width, precision, flags}, &buf);
  size_t n = static_cast<size_t>(buf.length);
  // Copies at most size - 1 characters and always terminates; a size of 0 writes nothing.
  if (n > size - 1) n = size - 1;
  std::memcpy(out, buf.text, n);
  out[n] = '\0';
  return n;
}

namespace detail {

// Defaults when a format carries no flags.
constexpr uint32_t kNumberDefaults = kFmtRight | kFmtStars;

// Defaults apply only when no flag at all is given; passing just kFmtGrouping, for example, also
// drops right alignment and stars.
uint32_t Defaults(uint32_t flags, uint32_t defaults) { return flags == 0 ? defaults : flags; }

void PrintUndefined(const Value* v, FormatSpec spec, TextBuffer* out) {
  Put(out, "Undefined");
  // Undefined always adds kFmtTruncate, with or without other flags.
  Finish(out, spec, spec.flags | kFmtTruncate, v->type);
}

void PrintInteger(const Value* v, FormatSpec spec, TextBuffer* out) {
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, v->i);
  Put(out, digits, r.ptr - digits);
  uint32_t flags = Defaults(spec.flags, kNumberDefaults);
  // Blank-zero is kept only for the value 0.
  if (v->i != 0) flags &= ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

template <typename T>
void PrintReal(const Value* v, T x, const FormatSpec& spec, TextBuffer* out) {
  PutFixed(out, x, PrecisionOf(spec));
  uint32_t flags = Defaults(spec.flags, kNumberDefaults);
  if (!NearZero(x)) flags &= ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

void PrintDouble(const Value* v, FormatSpec spec, TextBuffer* out) { PrintReal(v, v->d, spec, out); }

void PrintDoubleL(const Value* v, FormatSpec spec, TextBuffer* out) { PrintReal(v, ExtendedOf(*v), spec, out); }

template <typename T>
void PrintMoneyOf(const Value* v, T count, const FormatSpec& spec, TextBuffer* out) {
  uint32_t flags = Defaults(spec.flags, kNumberDefaults);
  // kFmtWords is read from the caller's flags, not the defaulted ones; the count is divided by 100
  // to get whole units, and grouping is cleared so the wording is not split.
  if (spec.flags & kFmtWords) {
    Put(out, MoneyToWords(static_cast<long double>(count) / 100));
    flags &= ~kFmtGrouping;
  } else {
    PutMoneyDigits(out, count);
  }
  if (!NearZero(count)) flags &= ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

void PrintMoney(const Value* v, FormatSpec spec, TextBuffer* out) { PrintMoneyOf(v, v->d, spec, out); }

void PrintMoneyL(const Value* v, FormatSpec spec, TextBuffer* out) { PrintMoneyOf(v, ExtendedOf(*v), spec, out); }

void PrintString(const Value* v, FormatSpec spec, TextBuffer* out) {
  Put(out, StringView(*v));
  // Strings default to truncation and never blank out.
  uint32_t flags = Defaults(spec.flags, kFmtTruncate) & ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

void PrintBool(const Value* v, FormatSpec spec, TextBuffer* out) {
  // Bool gets no default flags: the caller's flags apply, minus blank-zero.
  Put(out, v->b ? "True" : "False");
  Finish(out, spec, spec.flags & ~kFmtBlankZero, v->type);
}

// An all-zero date counts as empty and prints as empty text.
bool IsEmptyDate(DateValue d) { return d.day == 0 && d.month == 0 && d.year == 0; }
bool IsZeroTime(TimeValue t) { return t.hours == 0 && t.minutes == 0 && t.seconds == 0 && t.hundredths == 0; }

void PrintDate(const Value* v, FormatSpec spec, TextBuffer* out) {
  const DateValue& d = v->date;
  if (IsEmptyDate(d))
    Put(out, "");
  else if (spec.flags & kFmtWords)
    PutF(out, "%2d %s %04d \xA3.", d.day, MonthName(d.month), d.year);  // "г."
  else
    PutF(out, "%2d-%02d-%04d", d.day, d.month, d.year);
  // Dates default to stars only, with left alignment.
  uint32_t flags = Defaults(spec.flags, kFmtStars) & ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

void PrintTime(const Value* v, FormatSpec spec, TextBuffer* out) {
  const TimeValue& t = v->time;
  // The hours are space-padded to two columns and the hundredths are not shown.
  PutF(out, "%2d:%02d:%02d", t.hours, t.minutes, t.seconds);
  uint32_t flags = Defaults(spec.flags, kNumberDefaults) & ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

void PrintDateTime(const Value* v, FormatSpec spec, TextBuffer* out) {
  const DateValue& d = v->dt.date;
  const TimeValue& t = v->dt.time;
  // Three cases: an empty date and a zero time give empty text; a set date prints with the time in
  // parentheses; an empty date with a non-zero time prints the time alone, with hundredths.
  if (IsEmptyDate(d) && IsZeroTime(t))
    Put(out, "");
  else if (!IsEmptyDate(d))
    PutF(out, "%2d-%02d-%04d (%02d:%02d:%02d.%02d)", d.day, d.month, d.year, t.hours, t.minutes, t.seconds,
         t.hundredths);
  else
    PutF(out, "%2d:%02d:%02d.%02d", t.hours, t.minutes, t.seconds, t.hundredths);
  uint32_t flags = Defaults(spec.flags, kNumberDefaults) & ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

void PrintHandleRef(const Value* v, FormatSpec spec, TextBuffer* out) {
  const char* first = "";
  const char* second = "";
  // The names callback is optional and may leave either name null; the null checks below turn that
  // into an empty string.
  if (const auto& h = Handles(v->type); h.names) h.names(v, &first, &second);
  if (!first) first = "";
  if (!second) second = "";
  switch (v->type) {
    case ValueType::BtFileRef:
      PutF(out, "File %s (%s)", first, second);
      break;
    case ValueType::StrucRef:
      PutF(out, "Record %s (%s)", first, second);
      break;
    case ValueType::ArrayRef:
      PutF(out, "Array %s", first);
      break;
    case ValueType::TxtFileRef:
      PutF(out, "TxtFile %s (%s)", first, second);
      break;
    // Any handle type not listed above is printed as DbfFile.
    default:
      PutF(out, "DbfFile %s (%s)", first, second);
      break;
  }
  uint32_t flags = Defaults(spec.flags, kFmtTruncate) & ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

void PrintObject(const Value* v, FormatSpec spec, TextBuffer* out) {
  // A null object prints a fixed text; className is optional, and without it only "Object " is
  // printed.
  if (!v->obj) {
    Put(out, "NULL object");
  } else {
    const char* name = Objects().className ? Objects().className(v->obj) : nullptr;
    PutF(out, "Object %s", name ? name : "");
  }
  Finish(out, spec, spec.flags | kFmtTruncate, v->type);
}

void PrintProcRef(const Value* v, FormatSpec spec, TextBuffer* out) {
  PutF(out, "Reference to %s", ProcName(v->proc));
  Finish(out, spec, spec.flags | kFmtTruncate, v->type);
}

void PrintMemAddr(const Value* v, FormatSpec spec, TextBuffer* out) {
  PutF(out, "%p", v->ptr);
  uint32_t flags = Defaults(spec.flags, kFmtTruncate) & ~kFmtBlankZero;
  Finish(out, spec, flags, v->type);
}

int CompareStrings(const Value* a, const Value* b) {
  std::string_view x = StringView(*a), y = StringView(*b);
  size_t n = x.size() < y.size() ? x.size() : y.size();
  // Memory is compared only when n > 0, so an empty view with a null data pointer is never passed
  // to memcmp.
  int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
  if (c != 0) return c;
  // On an equal common prefix the shorter string sorts first, so "ab" < "abc"; a difference in the
  // bytes returns memcmp's own sign value, not just -1 or 1.
  return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

}  // namespace detail
}  // namespace vel
