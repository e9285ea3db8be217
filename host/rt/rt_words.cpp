/*
 * Builds the results of MonName and of the money-in-words builtins. RubToStr and CurToStr turn
 * MoneyL hundredths into units, take the digits from SplitDigits and the words from the locale's
 * spelling functions, and cut the words to kTextLimit.
 */
#include "host/rt/rt_words.h"

#include <cmath>
#include <cstdio>

#include "base/codepage.h"
#include "host/rt/rt_strings.h"
#include "locale/locale.h"

namespace vel::rt {

namespace {

// Whole units and the two subunit digits as "%.2Lf" gives them.
void SplitDigits(long double units, MoneyText* out) {
  // NaN and infinities are treated as 0 so that snprintf prints ordinary digits.
  if (std::isnan(units) || std::isinf(units)) units = 0;
  char buf[64];
  // Formatting the absolute value lets snprintf do the rounding to two decimals. For example,
  // -5.678 prints "5.68", giving whole "-5" and fraction "68".
  std::snprintf(buf, sizeof buf, "%.2Lf", std::fabs(units));
  std::string digits(buf);
  size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string("00") : digits.substr(point + 1, 2);
  // The sign is added only when the rounded amount is nonzero, so -0.004 gives "0" and "00" rather
  // than "-0".
  bool negative = units < 0 && (whole != "0" || fraction != "00");
  out->whole = negative ? std::string(1, '-') + whole : whole;
  out->fraction = fraction;
}

}  // namespace

std::string MonName(int32_t month) {
  // The table is built once, on the first call, converting each UTF-8 name to CP866.
  static const std::string kNames[12] = {
      Utf8ToCp866("Январь"), Utf8ToCp866("Февраль"), Utf8ToCp866("Март"),     Utf8ToCp866("Апрель"),
      Utf8ToCp866("Май"),    Utf8ToCp866("Июнь"),    Utf8ToCp866("Июль"),     Utf8ToCp866("Август"),
      Utf8ToCp866("Сентябрь"), Utf8ToCp866("Октябрь"), Utf8ToCp866("Ноябрь"), Utf8ToCp866("Декабрь"),
  };
  if (month < 1 || month > 12) return "";
  return kNames[month - 1];
}

MoneyText RubToStr(long double hundredths, bool alternative) {
  // MoneyL stores hundredths, so 12345 becomes 123.45 units.
  long double units = hundredths * 0.01L;
  MoneyText t;
  SplitDigits(units, &t);
  t.words = std::string(LimitText(alternative ? MoneyToWordsShort(units) : MoneyToWords(units)));
  return t;
}

MoneyText CurToStr(long double hundredths, int32_t currency) {
  long double units = hundredths * 0.01L;
  MoneyText t;
  SplitDigits(units, &t);
  t.words = std::string(LimitText(MoneyToWords(units, currency)));
  return t;
}

}  // namespace vel::rt
