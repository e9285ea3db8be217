/*
 * Keeps one process-wide locale record, fills it from built-in CP866 word tables, lets a key=value
 * settings file overwrite it, and uses it to spell money amounts, month names and ordinal day
 * names. LocaleLoad runs SetBuiltIns, passes every setting through OnSetting, copies RUB and KOP
 * into the default currency, then calls DeriveDays; LocaleReset repeats the built-in half.
 * Spelling goes from SplitAmount to WholeToWords, which walks the three-digit groups from
 * trillions down. For each group, TriadToWords supplies the words and which of the three plural
 * forms the following unit word takes. MoneyToWords then adds the two cent digits and the subunit
 * form, and upper-cases the first byte.
 */
#include "locale/locale.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"

namespace vel {
namespace {

// Upper bound on the bytes SetForms keeps from one plural form; longer text is cut, not rejected.
constexpr size_t kMaxForm = 79;
// Default limit of SetWord: a single-word setting keeps at most its first 19 bytes, so a 40-byte
// value keeps 19.
constexpr size_t kMaxWord = 19;

// Built-in words, CP866.
const char* const kMonths[13] = {
    "",
    "\xEF\xAD\xA2\xA0\xE0\xEF",              // января
    "\xE4\xA5\xA2\xE0\xA0\xAB\xEF",          // февраля
    "\xAC\xA0\xE0\xE2\xA0",                  // марта
    "\xA0\xAF\xE0\xA5\xAB\xEF",              // апреля
    "\xAC\xA0\xEF",                          // мая
    "\xA8\xEE\xAD\xEF",                      // июня
    "\xA8\xEE\xAB\xEF",                      // июля
    "\xA0\xA2\xA3\xE3\xE1\xE2\xA0",          // августа
    "\xE1\xA5\xAD\xE2\xEF\xA1\xE0\xEF",      // сентября
    "\xAE\xAA\xE2\xEF\xA1\xE0\xEF",          // октября
    "\xAD\xAE\xEF\xA1\xE0\xEF",              // ноября
    "\xA4\xA5\xAA\xA0\xA1\xE0\xEF",          // декабря
};

// D1 … D21; D30 and D31 follow separately.
const char* const kDays[22] = {
    "",
    "\xAF\xA5\xE0\xA2\xAE\xA5",                                  // первое
    "\xA2\xE2\xAE\xE0\xAE\xA5",                                  // второе
    "\xE2\xE0\xA5\xE2\xEC\xA5",                                  // третье
    "\xE7\xA5\xE2\xA2\xA5\xE0\xE2\xAE\xA5",                      // четвертое
    "\xAF\xEF\xE2\xAE\xA5",                                      // пятое
    "\xE8\xA5\xE1\xE2\xAE\xA5",                                  // шестое
    "\xE1\xA5\xA4\xEC\xAC\xAE\xA5",                              // седьмое
    "\xA2\xAE\xE1\xEC\xAC\xAE\xA5",                              // восьмое
    "\xA4\xA5\xA2\xEF\xE2\xAE\xA5",                              // девятое
    "\xA4\xA5\xE1\xEF\xE2\xAE\xA5",                              // десятое
    "\xAE\xA4\xA8\xAD\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",          // одиннадцатое
    "\xA4\xA2\xA5\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",              // двенадцатое
    "\xE2\xE0\xA8\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",              // тринадцатое
    "\xE7\xA5\xE2\xEB\xE0\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",      // четырнадцатое
    "\xAF\xEF\xE2\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",              // пятнадцатое
    "\xE8\xA5\xE1\xE2\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",          // шестнадцатое
    "\xE1\xA5\xAC\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",              // семнадцатое
    "\xA2\xAE\xE1\xA5\xAC\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",      // восемнадцатое
    "\xA4\xA5\xA2\xEF\xE2\xAD\xA0\xA4\xE6\xA0\xE2\xAE\xA5",      // девятнадцатое
    "\xA4\xA2\xA0\xA4\xE6\xA0\xE2\xAE\xA5",                      // двадцатое
    "\xA4\xA2\xA0\xA4\xE6\xA0\xE2\xEC",                          // двадцать
};
const char* const kDay30 = "\xE2\xE0\xA8\xA4\xE6\xA0\xE2\xAE\xA5";  // тридцатое
// Held as a stem only; DeriveDays appends the day-1 word to it to build day 31.
const char* const kDay31 = "\xE2\xE0\xA8\xA4\xE6\xA0\xE2\xEC";      // тридцать

// Indexed by the number itself, 0 to 19; TriadToWords uses it for whole teens (n % 100 when the
// tens digit is 1) and for single units.
const char* const kOnes[20] = {
    "\xAD\xAE\xAB\xEC",                                  // ноль
    "\xAE\xA4\xA8\xAD",                                  // один
    "\xA4\xA2\xA0",                                      // два
    "\xE2\xE0\xA8",                                      // три
    "\xE7\xA5\xE2\xEB\xE0\xA5",                          // четыре
    "\xAF\xEF\xE2\xEC",                                  // пять
    "\xE8\xA5\xE1\xE2\xEC",                              // шесть
    "\xE1\xA5\xAC\xEC",                                  // семь
    "\xA2\xAE\xE1\xA5\xAC\xEC",                          // восемь
    "\xA4\xA5\xA2\xEF\xE2\xEC",                          // девять
    "\xA4\xA5\xE1\xEF\xE2\xEC",                          // десять
    "\xAE\xA4\xA8\xAD\xAD\xA0\xA4\xE6\xA0\xE2\xEC",      // одиннадцать
    "\xA4\xA2\xA5\xAD\xA0\xA4\xE6\xA0\xE2\xEC",          // двенадцать
    "\xE2\xE0\xA8\xAD\xA0\xA4\xE6\xA0\xE2\xEC",          // тринадцать
    "\xE7\xA5\xE2\xEB\xE0\xAD\xA0\xA4\xE6\xA0\xE2\xEC",  // четырнадцать
    "\xAF\xEF\xE2\xAD\xA0\xA4\xE6\xA0\xE2\xEC",          // пятнадцать
    "\xE8\xA5\xE1\xE2\xAD\xA0\xA4\xE6\xA0\xE2\xEC",      // шестнадцать
    "\xE1\xA5\xAC\xAD\xA0\xA4\xE6\xA0\xE2\xEC",          // семнадцать
    "\xA2\xAE\xE1\xA5\xAC\xAD\xA0\xA4\xE6\xA0\xE2\xEC",  // восемнадцать
    "\xA4\xA5\xA2\xEF\xE2\xAD\xA0\xA4\xE6\xA0\xE2\xEC",  // девятнадцать
};

// Indexed by the tens digit; TriadToWords reads it only for t > 1, so slots 0 and 1 are never
// used.
const char* const kTens[10] = {
    "", "",
    "\xA4\xA2\xA0\xA4\xE6\xA0\xE2\xEC",              // двадцать
    "\xE2\xE0\xA8\xA4\xE6\xA0\xE2\xEC",              // тридцать
    "\xE1\xAE\xE0\xAE\xAA",                          // сорок
    "\xAF\xEF\xE2\xEC\xA4\xA5\xE1\xEF\xE2",          // пятьдесят
    "\xE8\xA5\xE1\xE2\xEC\xA4\xA5\xE1\xEF\xE2",      // шестьдесят
    "\xE1\xA5\xAC\xEC\xA4\xA5\xE1\xEF\xE2",          // семьдесят
    "\xA2\xAE\xE1\xA5\xAC\xEC\xA4\xA5\xE1\xEF\xE2",  // восемьдесят
    "\xA4\xA5\xA2\xEF\xAD\xAE\xE1\xE2\xAE",          // девяносто
};

// Indexed by the hundreds digit; TriadToWords reads it only when h > 0, so slot 0 is never used.
const char* const kHundreds[10] = {
    "",
    "\xE1\xE2\xAE",                          // сто
    "\xA4\xA2\xA5\xE1\xE2\xA8",              // двести
    "\xE2\xE0\xA8\xE1\xE2\xA0",              // триста
    "\xE7\xA5\xE2\xEB\xE0\xA5\xE1\xE2\xA0",  // четыреста
    "\xAF\xEF\xE2\xEC\xE1\xAE\xE2",          // пятьсот
    "\xE8\xA5\xE1\xE2\xEC\xE1\xAE\xE2",      // шестьсот
    "\xE1\xA5\xAC\xEC\xE1\xAE\xE2",          // семьсот
    "\xA2\xAE\xE1\xA5\xAC\xEC\xE1\xAE\xE2",  // восемьсот
    "\xA4\xA5\xA2\xEF\xE2\xEC\xE1\xAE\xE2",  // девятьсот
};

UnitForms Forms(const char* f1, const char* f2, const char* f5, Gender g) { return UnitForms{f1, f2, f5, g}; }

UnitForms UnknownForms() { return Forms("???", "???", "???", Gender::Masculine); }

// Resets every field of the record to the built-in values and drops the numbered currencies; each
// caller follows it with DeriveDays, which fills days 22 to 29 and finishes 21 and 31.
void SetBuiltIns(Locale* l) {
  l->language = "Rus";
  l->algorithm = "Rus";
  l->neg = "\xAC\xA8\xAD\xE3\xE1";  // минус
  l->rubx = "\xE0\xE3\xA1.";         // руб.
  l->kopx = "\xAA\xAE\xAF.";         // коп.
  l->year = "\xA3\xAE\xA4\xA0";      // года
  l->rub = Forms("\xE0\xE3\xA1\xAB\xEC", "\xE0\xE3\xA1\xAB\xEF", "\xE0\xE3\xA1\xAB\xA5\xA9",
                 Gender::Masculine);  // рубль рубля рублей
  l->kop = Forms("\xAA\xAE\xAF\xA5\xA9\xAA\xA0", "\xAA\xAE\xAF\xA5\xA9\xAA\xA8", "\xAA\xAE\xAF\xA5\xA5\xAA",
                 Gender::Feminine);  // копейка копейки копеек
  l->tsc = Forms("\xE2\xEB\xE1\xEF\xE7\xA0", "\xE2\xEB\xE1\xEF\xE7\xA8", "\xE2\xEB\xE1\xEF\xE7",
                 Gender::Feminine);  // тысяча тысячи тысяч
  l->mln = Forms("\xAC\xA8\xAB\xAB\xA8\xAE\xAD", "\xAC\xA8\xAB\xAB\xA8\xAE\xAD\xA0",
                 "\xAC\xA8\xAB\xAB\xA8\xAE\xAD\xAE\xA2", Gender::Masculine);  // миллион
  l->mrd = Forms("\xAC\xA8\xAB\xAB\xA8\xA0\xE0\xA4", "\xAC\xA8\xAB\xAB\xA8\xA0\xE0\xA4\xA0",
                 "\xAC\xA8\xAB\xAB\xA8\xA0\xE0\xA4\xAE\xA2", Gender::Masculine);  // миллиард
  l->trn = Forms("\xE2\xE0\xA8\xAB\xAB\xA8\xAE\xAD", "\xE2\xE0\xA8\xAB\xAB\xA8\xAE\xAD\xA0",
                 "\xE2\xE0\xA8\xAB\xAB\xA8\xAE\xAD\xAE\xA2", Gender::Masculine);  // триллион
  for (int m = 0; m <= 12; ++m) l->months[m] = kMonths[m];
  // Days 22 to 29 have no table entry; clearing first keeps names derived by an earlier load from
  // surviving.
  for (int d = 0; d < 32; ++d) l->days[d].clear();
  for (int d = 1; d <= 21; ++d) l->days[d] = kDays[d];
  l->days[30] = kDay30;
  l->days[31] = kDay31;
  for (int n = 0; n < 20; ++n) l->ones[n] = kOnes[n];
  for (int n = 0; n < 10; ++n) l->tens[n] = kTens[n];
  for (int n = 0; n < 10; ++n) l->hundreds[n] = kHundreds[n];
  l->oneFeminine = "\xAE\xA4\xAD\xA0";  // одна
  l->oneNeuter = "\xAE\xA4\xAD\xAE";    // одно
  l->twoFeminine = "\xA4\xA2\xA5";      // две
  // The default currency starts as the built-in unit and subunit forms.
  l->unit = l->rub;
  l->subunit = l->kop;
  l->currencies.clear();
}

// Declared ahead because the initializer in State calls it.
void DeriveDays(Locale* l);

// The single locale record, built on first use with derived day names, so spelling works even if
// LocaleLoad is never called.
Locale& State() {
  static Locale locale = [] {
    Locale l;
    SetBuiltIns(&l);
    DeriveDays(&l);
    return l;
  }();
  return locale;
}

// Set by the first LocaleLoad even when the file is missing, and cleared only by LocaleReset;
// while it is set, LocaleLoad returns 1 without reading.
bool g_loaded = false;

// Copies at most `limit` bytes of a NUL-terminated value; strnlen stops at the limit, so an
// over-long value is cut (40 bytes become 19).
void SetWord(std::string* dst, const char* value, size_t limit = kMaxWord) {
  dst->assign(value, strnlen(value, limit));
}

// "form1,form2,form5,g": a form is taken only when a comma follows it.
void SetForms(UnitForms* forms, const char* value) {
  // The three forms are filled in order; every form not followed by a comma stays as it was.
  std::string* dst[3] = {&forms->form1, &forms->form2, &forms->form5};
  const char* p = value;
  for (int i = 0; i < 3; ++i) {
    const char* comma = std::strchr(p, ',');
    // With "a,b," only form1 and form2 change: the third search finds no comma and returns before
    // form5 and gender are touched.
    if (!comma) return;
    dst[i]->assign(p, std::min<size_t>(comma - p, kMaxForm));
    p = comma + 1;
  }
  // Gender changes only when text follows the third comma; the match is exact and case-sensitive,
  // so "F" gives masculine.
  if (*p) forms->gender = std::strcmp(p, "f") == 0 ? Gender::Feminine : Gender::Masculine;
}

Currency* CurrencyRecord(Locale* l, int number) {
  for (auto& c : l->currencies)
    if (c.number == number) return &c;
  l->currencies.push_back(Currency{number, UnknownForms(), UnknownForms()});
  return &l->currencies.back();
}

// Parses "N<digits><suffix>" where suffix is "", "A" or "O"; returns the number or -1.
int KeyNumber(const char* key, char prefix, const char* suffix) {
  // The key must start with the prefix followed by a digit; "M" alone or "MX" gives -1.
  if (key[0] != prefix || !std::isdigit(static_cast<unsigned char>(key[1]))) return -1;
  const char* p = key + 1;
  int n = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    n = n * 10 + (*p - '0');
    // Rejects any number above 100000, long before int could overflow.
    if (n > 100000) return -1;
    ++p;
  }
  // The rest after the digits must equal the suffix exactly: with suffix "" the key "N1A" fails
  // here and is matched by the word table instead.
  if (std::strcmp(p, suffix) != 0) return -1;
  // No leading zeros except for "N0" itself.
  if (key[1] == '0' && p - key > 2) return -1;
  return n;
}

// Settings callback: each key is matched exactly against the forms table, then the word table,
// then numbered M, D and N keys, then CURnnnA/B. Unknown keys and out-of-range numbers are
// ignored, and every call returns 0.
int OnSetting(const char* key, const char* value, void* context) {
  Locale* l = static_cast<Locale*>(context);
  struct FormsKey {
    const char* key;
    UnitForms Locale::*forms;
  };
  static const FormsKey kForms[] = {{"RUB", &Locale::rub}, {"KOP", &Locale::kop}, {"TSC", &Locale::tsc},
                                    {"MLN", &Locale::mln}, {"MRD", &Locale::mrd}, {"TRN", &Locale::trn}};
  // Member pointers let one loop assign any of the six UnitForms fields of the record passed as
  // context.
  for (const auto& f : kForms) {
    if (std::strcmp(key, f.key) == 0) {
      SetForms(&(l->*f.forms), value);
      return 0;
    }
  }
  struct WordKey {
    const char* key;
    std::string Locale::*word;
  };
  static const WordKey kWords[] = {{"LANGUAGE", &Locale::language}, {"ALGORITM", &Locale::algorithm},
                                   {"NEG", &Locale::neg},           {"RUBX", &Locale::rubx},
                                   {"KOPX", &Locale::kopx},         {"YEAR", &Locale::year},
                                   {"N1A", &Locale::oneFeminine},   {"N1O", &Locale::oneNeuter},
                                   {"N2A", &Locale::twoFeminine}};
  for (const auto& w : kWords) {
    if (std::strcmp(key, w.key) == 0) {
      SetWord(&(l->*w.word), value);
      return 0;
    }
  }
  // Months accept 1 to 12 only; M0 and M13 fall through and are ignored.
  int n = KeyNumber(key, 'M', "");
  if (n >= 1 && n <= 12) {
    SetWord(&l->months[n], value);
    return 0;
  }
  n = KeyNumber(key, 'D', "");
  // Days 22 to 29 cannot be set: DeriveDays rebuilds them from D21 and D2 to D9.
  if ((n >= 1 && n <= 21) || n == 30 || n == 31) {
    SetWord(&l->days[n], value);
    return 0;
  }
  n = KeyNumber(key, 'N', "");
  if (n >= 0 && n <= 19) {
    SetWord(&l->ones[n], value);
    return 0;
  }
  // The same N number is reused here: N20 goes to tens[2] and N90 to tens[9], while N25 matches
  // nothing.
  if (n >= 20 && n <= 90 && n % 10 == 0) {
    SetWord(&l->tens[n / 10], value);
    return 0;
  }
  // N300 goes to hundreds[3]; N150 is ignored.
  if (n >= 100 && n <= 900 && n % 100 == 0) {
    SetWord(&l->hundreds[n / 100], value);
    return 0;
  }
  // CURnnnA / CURnnnB
  if (std::strlen(key) == 7 && std::strncmp(key, "CUR", 3) == 0 && std::isdigit(static_cast<unsigned char>(key[3])) &&
      std::isdigit(static_cast<unsigned char>(key[4])) && std::isdigit(static_cast<unsigned char>(key[5])) &&
      (key[6] == 'A' || key[6] == 'B')) {
    int number = (key[3] - '0') * 100 + (key[4] - '0') * 10 + (key[5] - '0');
    // CUR000A gives 0 and is ignored, so no record can carry number 0 and currency 0 in
    // MoneyToWords means the default currency.
    if (number > 0) {
      Currency* c = CurrencyRecord(l, number);
      SetForms(key[6] == 'A' ? &c->unit : &c->subunit, value);
    }
  }
  return 0;
}

// Day names 22–29 are D21 + blank + D2 … D9, day 31 is D31 + blank + D1;
// day 21 itself becomes D21 + blank + D1 the same way, so that every day
// from 21 on has its full ordinal name.
void DeriveDays(Locale* l) {
  // Copied first because days[21] is overwritten below while still needed as the stem. This must
  // run exactly once after the values are set, since a second run would take the finished day-21
  // name as the stem. Example: day 24 becomes the stem, a blank, and days[4].
  const std::string twenty = l->days[21];
  for (int d = 2; d <= 9; ++d) l->days[20 + d] = twenty + " " + l->days[d];
  l->days[21] = twenty + " " + l->days[1];
  l->days[31] = l->days[31] + " " + l->days[1];
}

// Upper case of the first character: a–z, а–п, р–я; other bytes unchanged.
void UpperFirst(std::string* text) {
  // Empty text stays empty.
  if (text->empty()) return;
  unsigned char c = static_cast<unsigned char>((*text)[0]);
  // Only the first byte changes: a to z drop by 32, bytes 0xA0 to 0xAF by 0x20, and 0xE0 to 0xEF
  // by 0x50. The rest of a multi-word result stays as it is.
  if (c >= 'a' && c <= 'z')
    c = static_cast<unsigned char>(c - 32);
  else if (c >= 0xA0 && c <= 0xAF)
    c = static_cast<unsigned char>(c - 0x20);
  else if (c >= 0xE0 && c <= 0xEF)
    c = static_cast<unsigned char>(c - 0x50);
  (*text)[0] = static_cast<char>(c);
}

// Joins words with single blanks, adding no blank when out is still empty.
void AppendWord(std::string* out, const std::string& word) {
  if (!out->empty()) out->push_back(' ');
  out->append(word);
}

// Spells a group of three digits with gender g (appending words when out
// is not null); returns the form index 1, 2 or 5 for the group's unit word.
int TriadToWords(int n, Gender g, std::string* out) {
  const Locale& l = State();
  // Reached only from the cents call in MoneyToWords with out null (cents 00 give index 5);
  // WholeToWords never passes an empty group.
  if (n == 0) {
    if (out) AppendWord(out, l.ones[0]);
    return 5;
  }
  int h = n / 100;
  if (h > 0 && out) AppendWord(out, l.hundreds[h]);
  int t = (n % 100) / 10;
  // A tens digit of 1 means 10 to 19, spelled as one word that takes form5: 112 gives hundreds[1],
  // ones[12] and index 5.
  if (t == 1) {
    if (out) AppendWord(out, l.ones[n % 100]);
    return 5;
  }
  if (t > 1 && out) AppendWord(out, l.tens[t]);
  int u = n % 10;
  // Only the last digit depends on gender: 21 with a feminine unit uses oneFeminine, with a
  // masculine one ones[1].
  bool fem = g == Gender::Feminine;
  // The last digit picks the plural form: 1 gives form1, 2 to 4 give form2, and 0 or 5 to 9 give
  // form5. For example, 23 returns 2 and 25 returns 5.
  switch (u) {
    case 0:
      return 5;
    case 1:
      if (out) AppendWord(out, fem ? l.oneFeminine : l.ones[1]);
      return 1;
    case 2:
      if (out) AppendWord(out, fem ? l.twoFeminine : l.ones[2]);
      return 2;
    case 3:
    case 4:
      if (out) AppendWord(out, l.ones[u]);
      return 2;
    default:
      if (out) AppendWord(out, l.ones[u]);
      return 5;
  }
}

// Any index other than 1 or 2 selects form5.
const std::string& FormOf(const UnitForms& f, int index) {
  return index == 1 ? f.form1 : index == 2 ? f.form2 : f.form5;
}

// An amount rounded to hundredths, split into its sign, the digits of the
// whole part and the two decimal digits.
struct Amount {
  bool negative = false;
  bool huge = false;        // 10^15 main units or more (or not finite)
  std::string whole;        // digits, no leading zeros ("0" for zero)
  // Two digits plus a terminator, so it can be passed as text to AppendWord; it stays "00" unless
  // SplitAmount fills it.
  char cents[3] = {'0', '0', 0};
};

// Rounds to hundredths by printing with "%.2Lf" and splits the text at the point: 123.45 gives
// whole "123" and cents '4', '5'.
Amount SplitAmount(long double amount) {
  Amount a;
  // NaN spells as zero.
  if (std::isnan(amount)) amount = 0;
  if (std::isinf(amount)) {
    a.negative = amount < 0;
    a.huge = true;
    a.whole = "0";
    return a;
  }
  char buf[64];
  long double mag = std::fabs(amount);
  // Values of 1e18 and above are huge anyway and skip printing, so the 64-byte buffer only sees
  // shorter numbers.
  if (mag >= 1e18L) {
    a.negative = amount < 0;
    a.huge = true;
    a.whole = "0";
    return a;
  }
  std::snprintf(buf, sizeof buf, "%.2Lf", mag);
  char* point = std::strchr(buf, '.');
  a.whole.assign(buf, point ? point - buf : std::strlen(buf));
  if (point) {
    a.cents[0] = point[1];
    a.cents[1] = point[2];
  }
  // The sign is kept only when the rounded value is not zero: -0.001 prints "0.00" and is spelled
  // without the negative word.
  a.negative = amount < 0 && (a.whole != "0" || a.cents[0] != '0' || a.cents[1] != '0');
  // More than 15 whole digits means at least 10^15: 1e15 prints 16 digits and is huge, while
  // 999999999999999.99 has 15 and is spelled.
  a.huge = a.whole.size() > 15;
  return a;
}

// Takes the three digits of one group, counted from the right of the digit string. For
// "1001001001", group 0 is "001" = 1, group 3 is "1" (end 1, start 0), and group 4 has end -2 and
// gives 0.
int GroupAt(const std::string& whole, int group) {
  // group 0 = units, 1 = thousands, …
  int end = static_cast<int>(whole.size()) - group * 3;
  if (end <= 0) return 0;
  int start = std::max(0, end - 3);
  return std::atoi(whole.substr(start, end - start).c_str());
}

void WholeToWords(const Amount& a, const UnitForms& forms, std::string* out) {
  const Locale& l = State();
  if (a.negative) AppendWord(out, l.neg);
  // Amounts of 10^15 and more are not spelled digit by digit but become a fixed phrase: the
  // thousand form2, the trillion form5 and the unit form5.
  if (a.huge) {
    out->push_back('>');
    AppendWord(out, l.tsc.form2);
    AppendWord(out, l.trn.form5);
    AppendWord(out, forms.form5);
    return;
  }
  // A whole part of 0 (as in 0.50) spells the zero word and form5.
  if (a.whole == "0") {
    AppendWord(out, l.ones[0]);
    AppendWord(out, forms.form5);
    return;
  }
  // Index 0 is never read: the loop stops at group 1, and the units use the caller's forms after
  // it.
  const UnitForms* groups[5] = {nullptr, &l.tsc, &l.mln, &l.mrd, &l.trn};
  for (int g = 4; g >= 1; --g) {
    int n = GroupAt(a.whole, g);
    // An empty group adds neither digits nor its group word: 2000000 spells only the millions.
    if (n == 0) continue;
    // Each group word passes its own gender, so with the built-in genders 2000 uses the feminine
    // two and 2000000 the masculine one.
    int index = TriadToWords(n, groups[g]->gender, out);
    AppendWord(out, FormOf(*groups[g], index));
  }
  int units = GroupAt(a.whole, 0);
  // Units of 0 after higher groups still need the unit word, in form5.
  if (units == 0) {
    AppendWord(out, forms.form5);
    return;
  }
  int index = TriadToWords(units, forms.gender, out);
  AppendWord(out, FormOf(forms, index));
}

}  // namespace

// Order matters: built-ins first so the file overrides them, then unit and subunit copied from rub
// and kop so RUB and KOP lines reach the default currency. DeriveDays runs last, so D21 and D1 to
// D9 from the file shape days 21 to 29 and 31.
int LocaleLoad(const char* path) {
  if (g_loaded) return 1;
  // Set before reading, so even a failed read counts as loaded.
  g_loaded = true;
  Locale& l = State();
  SetBuiltIns(&l);
  int result = path ? SettingsReadFile(path, OnSetting, &l) : SettingsRead("LOCALE.INI", OnSetting, &l);
  l.unit = l.rub;
  l.subunit = l.kop;
  DeriveDays(&l);
  // Any result other than -1 is reported as 0.
  return result == -1 ? -1 : 0;
}

// Clears the loaded flag so the next LocaleLoad reads again, then rebuilds the built-in record
// with derived days.
void LocaleReset() {
  g_loaded = false;
  SetBuiltIns(&State());
  DeriveDays(&State());
}

const Locale& CurrentLocale() { return State(); }

// Linear search; OnSetting never creates a record for number 0, so 0 gives null.
const Currency* FindCurrency(int number) {
  for (const auto& c : State().currencies)
    if (c.number == number) return &c;
  return nullptr;
}

// Uses only the rounded whole part and adds no capital letter: 22.7 spells 22.
std::string NumberToWords(long double amount, const UnitForms& forms) {
  std::string out;
  WholeToWords(SplitAmount(amount), forms, &out);
  return out;
}

std::string NumberToWords(long double amount, const char* form1, const char* form2, const char* form5,
                          Gender gender) {
  return NumberToWords(amount, UnitForms{form1, form2, form5, gender});
}

std::string MoneyToWords(long double amount, int currency) {
  const Locale& l = State();
  UnitForms unit = l.unit, subunit = l.subunit;
  if (currency != 0) {
    const Currency* c = FindCurrency(currency);
    unit = c ? c->unit : UnknownForms();
    subunit = c ? c->subunit : UnknownForms();
  }
  Amount a = SplitAmount(amount);
  std::string out;
  WholeToWords(a, unit, &out);
  // The two cent digits are appended as digits, never spelled.
  AppendWord(&out, a.cents);
  // Only the form index is wanted, so out is null: 01 gives form1, 22 gives form2, and 00 or 11
  // give form5.
  int index = TriadToWords((a.cents[0] - '0') * 10 + (a.cents[1] - '0'), subunit.gender, nullptr);
  AppendWord(&out, FormOf(subunit, index));
  // Capitalizes the first byte, which belongs to the negative word when the amount is negative.
  UpperFirst(&out);
  return out;
}

// All three forms are rubx, so the count never changes the short word; the rub gender still
// selects the feminine or masculine one and two.
std::string MoneyToWordsShort(long double amount) {
  const Locale& l = State();
  Amount a = SplitAmount(amount);
  std::string out;
  WholeToWords(a, UnitForms{l.rubx, l.rubx, l.rubx, l.rub.gender}, &out);
  AppendWord(&out, a.cents);
  // The subunit is always the short kopx word, whatever the cents.
  AppendWord(&out, l.kopx);
  UpperFirst(&out);
  return out;
}

// Returns a pointer into the locale record; LocaleLoad or LocaleReset may invalidate it by
// reassigning the string.
const char* MonthName(int month) {
  if (month < 1 || month > 12) return "***";
  return State().months[month].c_str();
}

// Days 21 to 29 and 31 come from DeriveDays; out-of-range days give "***".
const char* DayName(int day) {
  if (day < 1 || day > 31) return "***";
  return State().days[day].c_str();
}

}  // namespace vel
