// Words for `MonName` and the money-in-words builtins `rubtostr`,
// `RubToStrAlt` and `CurToStrAlt`. Texts are CP866; the amounts are spelled
// by locale/ with the current locale's words.
#pragma once

#include <cstdint>
#include <string>

namespace vel::rt {

// MonName: "Январь" … "Декабрь" (nominative, capitalised) for 1 … 12,
// "" otherwise. These names are fixed; the locale's month names (LOCALE.INI
// M1 … M12) are genitive forms for printed dates.
std::string MonName(int32_t month);

// What the money-in-words builtins return and store: `whole` the whole
// units as digits ("-5" for a negative amount), `fraction` the two digits
// of the subunits, `words` the amount in words (at most 1023 characters).
// Whole units and fraction are those the words spell: the amount rounded
// to two decimals of the unit.
struct MoneyText {
  std::string whole;
  std::string fraction;
  std::string words;
};

// rubtostr and RubToStrAlt: `hundredths` is the MoneyL amount. The full
// wording names the national currency's forms ("Сто двадцать три рубля
// 45 копеек"); the alternative wording is the short form with the RUBX
// and KOPX words ("Сто двадцать три руб. 45 коп.").
MoneyText RubToStr(long double hundredths, bool alternative = false);

// CurToStrAlt: the full wording with the unit and subunit forms of
// currency number `currency` (0: the national currency; a number without a
// record spells its units "???").
MoneyText CurToStr(long double hundredths, int32_t currency);

}  // namespace vel::rt
