// Locale settings and amounts in words.
//
// One locale record per process holds the words that spell amounts
// ("Сто двадцать три рубля 45 копеек"), month names for dates and the
// forms of other currencies. It starts with built-in Russian values;
// LocaleLoad replaces them from a LOCALE.INI settings file once. All texts
// are CP866 bytes.
//
// LOCALE.INI keys (KEY = value, see base/settings.h):
//   LANGUAGE, ALGORITM, YEAR        stored only
//   NEG                             word before negative amounts
//   RUBX, KOPX                      short unit and subunit words
//   RUB, KOP, TSC, MLN, MRD, TRN    forms "form1,form2,form5,g": each form is
//                                   taken only when a comma follows it; a
//                                   non-empty g sets feminine for "f",
//                                   masculine otherwise
//   M1 … M12                        month names in the genitive
//   D1 … D21, D30, D31              ordinal day names
//   N0 … N19, N20 … N90, N100 … N900, N1A, N1O, N2A   number words
//   CURnnnA, CURnnnB                unit (A) and subunit (B) forms of
//                                   currency number nnn (1–999)
// Forms keep at most 79 characters, single words at most 19.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel {

// Grammatical gender of a unit word; decides "один"/"одна", "два"/"две".
enum class Gender : uint8_t { Masculine, Feminine };

// The three plural forms of a unit word and its gender: form1 after
// numbers ending in 1 (not 11), form2 after 2–4 (not 12–14), form5 otherwise.
struct UnitForms {
  std::string form1;
  std::string form2;
  std::string form5;
  Gender gender = Gender::Masculine;
};

// Unit and subunit forms of one numbered currency.
struct Currency {
  int number = 0;
  UnitForms unit;
  UnitForms subunit;
};

// The locale record.
struct Locale {
  std::string language, algorithm, neg, rubx, kopx, year;
  UnitForms rub, kop, tsc, mln, mrd, trn;
  std::string months[13];    // [1] … [12]
  std::string days[32];      // [1] … [31]
  std::string ones[20];      // N0 … N19
  std::string tens[10];      // [2] … [9]: N20 … N90
  std::string hundreds[10];  // [1] … [9]: N100 … N900
  std::string oneFeminine, oneNeuter, twoFeminine;  // N1A, N1O, N2A
  UnitForms unit, subunit;   // the default currency (from RUB and KOP)
  std::vector<Currency> currencies;
};

// Fills the locale once (later calls do nothing until LocaleReset): the
// built-in values, then the settings file — exactly `path` when given, else
// LOCALE.INI from the current or the program's directory — then the default
// currency from RUB and KOP and the derived day names. Returns 0 when the
// file was read, -1 when it was not found (built-in values stay), 1 when the
// locale was already loaded.
int LocaleLoad(const char* path = nullptr);

// Returns to the built-in values and frees the currency list; a later
// LocaleLoad reads the settings again.
void LocaleReset();

// The current locale (built-in values until LocaleLoad).
const Locale& CurrentLocale();

// The forms of currency `number`, or null when it has no record.
const Currency* FindCurrency(int number);

// Full form of an amount of main units with two decimals of subunits:
// "Сто двадцать три рубля 45 копеек". Currency 0 is the default currency;
// a number without a record spells its units as "???".
std::string MoneyToWords(long double amount, int currency = 0);

// Short form with RUBX and KOPX: "Сто двадцать три руб. 45 коп.".
std::string MoneyToWordsShort(long double amount);

// The whole part of the amount in words followed by the matching form.
std::string NumberToWords(long double amount, const UnitForms& forms);

// Same, with the forms given one by one.
std::string NumberToWords(long double amount, const char* form1, const char* form2, const char* form5,
                          Gender gender);

// Month name in the genitive (M1 … M12) for 1–12, "***" otherwise.
const char* MonthName(int month);

// Ordinal day name for 1–31, "***" otherwise.
const char* DayName(int day);

}  // namespace vel
