/*
 * Checks spelled amounts, the short form, month and day names, settings-file overrides, limits and
 * numbered currencies. Expected texts are written in UTF-8 and converted to CP866, so every
 * comparison is byte for byte. The fixture resets the shared locale around each test, because it
 * is process-wide and LocaleLoad takes effect only once. LoadIni writes a temporary file, loads it
 * by explicit path and deletes it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/codepage.h"
#include "locale/locale.h"

namespace vel {
namespace {

// Expected texts stay readable in UTF-8 and are converted so they compare byte for byte with the
// CP866 output.
std::string Cp(const char* utf8) { return Utf8ToCp866(utf8); }

class LocaleTest : public ::testing::Test {
 protected:
  // The locale is process-wide and loads once, so each test starts and ends on the built-in
  // values.
  void SetUp() override { LocaleReset(); }
  void TearDown() override { LocaleReset(); }

  // Loads a LOCALE.INI written from UTF-8 lines (stored as CP866).
  int LoadIni(const std::string& utf8) {
    // The process id in the name keeps concurrent test processes from writing the same file.
    path_ = std::filesystem::temp_directory_path() / ("vel_locale_" + std::to_string(getpid()) + ".ini");
    // Binary mode writes the converted bytes unchanged.
    std::ofstream(path_, std::ios::binary) << Utf8ToCp866(utf8);
    int r = LocaleLoad(path_.c_str());
    // The file is read only inside LocaleLoad, so it is removed right after.
    std::filesystem::remove(path_);
    return r;
  }

  std::filesystem::path path_;
};

TEST_F(LocaleTest, AmountsInWords) {
  struct Case {
    long double amount;
    const char* full;
  } cases[] = {
      {123.45L, "Сто двадцать три рубля 45 копеек"},
      {1001.01L, "Одна тысяча один рубль 01 копейка"},
      {2000000.00L, "Два миллиона рублей 00 копеек"},
      {11.12L, "Одиннадцать рублей 12 копеек"},
      {21.22L, "Двадцать один рубль 22 копейки"},
      {0.50L, "Ноль рублей 50 копеек"},
      {-5.00L, "Минус пять рублей 00 копеек"},
      {1e15L, "> тысячи триллионов рублей 00 копеек"},
      {1.0L, "Один рубль 00 копеек"},
      {2.02L, "Два рубля 02 копейки"},
      {5.11L, "Пять рублей 11 копеек"},
      {14.14L, "Четырнадцать рублей 14 копеек"},
      {112.0L, "Сто двенадцать рублей 00 копеек"},
      {2000.0L, "Две тысячи рублей 00 копеек"},
      {5000.0L, "Пять тысяч рублей 00 копеек"},
      {21000.0L, "Двадцать одна тысяча рублей 00 копеек"},
      {999999999999999.99L,
       "Девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот девяносто "
       "девять миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять рублей 99 копеек"},
      {1001001001.0L, "Один миллиард один миллион одна тысяча один рубль 00 копеек"},
      {0.999L, "Один рубль 00 копеек"},
      {-0.001L, "Ноль рублей 00 копеек"},
  };
  // The streamed text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(MoneyToWords(c.amount), Cp(c.full)) << c.full;
}

TEST_F(LocaleTest, ShortForm) {
  EXPECT_EQ(MoneyToWordsShort(123.45L), Cp("Сто двадцать три руб. 45 коп."));
  EXPECT_EQ(MoneyToWordsShort(1.0L), Cp("Один руб. 00 коп."));
  EXPECT_EQ(MoneyToWordsShort(0.0L), Cp("Ноль руб. 00 коп."));
}

TEST_F(LocaleTest, NumberToWordsUsesTheGivenForms) {
  std::string f1 = Cp("штука"), f2 = Cp("штуки"), f5 = Cp("штук");
  // 22.7 keeps only its whole part 22; the feminine gender gives the feminine two and form2.
  EXPECT_EQ(NumberToWords(22.7L, f1.c_str(), f2.c_str(), f5.c_str(), Gender::Feminine),
            Cp("двадцать две штуки"));
  // Masculine gender only changes the number word; the count 1 still takes form1.
  EXPECT_EQ(NumberToWords(1.0L, f1.c_str(), f2.c_str(), f5.c_str(), Gender::Masculine), Cp("один штука"));
  // 0.3 rounds to a whole part of 0, which takes form5.
  EXPECT_EQ(NumberToWords(0.3L, f1.c_str(), f2.c_str(), f5.c_str(), Gender::Feminine), Cp("ноль штук"));
}

TEST_F(LocaleTest, MonthAndDayNames) {
  EXPECT_EQ(MonthName(1), Cp("января"));
  EXPECT_EQ(MonthName(12), Cp("декабря"));
  EXPECT_STREQ(MonthName(0), "***");
  EXPECT_STREQ(MonthName(13), "***");
  EXPECT_EQ(DayName(1), Cp("первое"));
  EXPECT_EQ(DayName(20), Cp("двадцатое"));
  // Days 21 and later are built by DeriveDays from the D21 stem and D1 to D9.
  EXPECT_EQ(DayName(21), Cp("двадцать первое"));
  EXPECT_EQ(DayName(24), Cp("двадцать четвертое"));
  EXPECT_EQ(DayName(29), Cp("двадцать девятое"));
  EXPECT_EQ(DayName(30), Cp("тридцатое"));
  EXPECT_EQ(DayName(31), Cp("тридцать первое"));
  EXPECT_STREQ(DayName(32), "***");
}

TEST_F(LocaleTest, SettingsFileReplacesSomeForms) {
  ASSERT_EQ(LoadIni("; thousands shortened\n"
                    "TSC=тыс.,тыс.,тыс.,f\n"
                    "RUB = доллар,доллара,\n"
                    "NEG=минус минус\n"
                    "M3=Марта\n"
                    "N1A = одна-единственная\n"
                    "D2=второе-е\n"
                    "BOGUS=ignored\n"),
            0);
  // Only the thousands words change; a forms value with two commas replaces
  // form1 and form2 and keeps form5 and the gender.
  EXPECT_EQ(MoneyToWords(2001.00L), Cp("Две тыс. один доллар 00 копеек"));
  // RUB replaced form1 and form2 but not form5, so 3 takes the new form2 while 5 on the next line
  // keeps the built-in form5.
  EXPECT_EQ(MoneyToWords(3.00L), Cp("Три доллара 00 копеек"));
  EXPECT_EQ(MoneyToWords(5.00L), Cp("Пять рублей 00 копеек"));
  // The NEG value is stored as written, blank included; only its first byte is capitalized.
  EXPECT_EQ(MoneyToWords(-1.00L), Cp("Минус минус один доллар 00 копеек"));
  // N1A replaced the feminine one before the feminine thousand word; units 0 take the built-in
  // form5, and cents 01 take the subunit form1.
  EXPECT_EQ(MoneyToWords(1000.01L), Cp("Одна-единственная тыс. рублей 01 копейка"));
  EXPECT_EQ(MoneyToWords(1001.00L), Cp("Одна-единственная тыс. один доллар 00 копеек"));
  EXPECT_EQ(MonthName(3), Cp("Марта"));
  // D2 feeds the derived name of day 22.
  EXPECT_EQ(DayName(22), Cp("двадцать второе-е"));
  // A second load does nothing.
  EXPECT_EQ(LocaleLoad(nullptr), 1);
  EXPECT_EQ(MonthName(3), Cp("Марта"));
}

TEST_F(LocaleTest, GenderAndLimits) {
  // The N2 value is 40 bytes and keeps only 19.
  ASSERT_EQ(LoadIni("RUB=гривна,гривны,гривен,f\n"
                    "KOP=a,b,c,F\n"
                    "N2=" + std::string(40, 'x') + "\n"),
            0);
  // The trailing "f" made the unit feminine, so 1 uses the feminine one.
  EXPECT_EQ(MoneyToWords(1.01L), Cp("Одна гривна 01 a"));
  // "F" is not "f": the subunit became masculine.
  EXPECT_EQ(NumberToWords(2.0L, CurrentLocale().kop), std::string(19, 'x') + " b");
}

TEST_F(LocaleTest, NumberedCurrencies) {
  ASSERT_EQ(LoadIni("CUR840A=доллар,доллара,долларов,m\n"
                    "CUR840B=цент,цента,центов,m\n"
                    "CUR978A=евро,евро,евро,m\n"
                    "CUR000A=никакой,x,y,m\n"
                    "cur001a=строчные,x,y,m\n"),
            0);
  // Both 21 and 21 cents end in 1 and take form1 of the currency's own forms.
  EXPECT_EQ(MoneyToWords(21.21L, 840), Cp("Двадцать один доллар 21 цент"));
  // A record created by its A line alone has "???" subunits.
  EXPECT_EQ(MoneyToWords(2.03L, 978), Cp("Два евро 03 ???"));
  EXPECT_EQ(MoneyToWords(2.0L, 124), Cp("Два ??? 00 ???"));
  // CUR000A is ignored because only numbers above 0 create records.
  EXPECT_EQ(FindCurrency(0), nullptr);
  // Keys are upper-cased by the reader.
  ASSERT_NE(FindCurrency(1), nullptr);
  EXPECT_EQ(FindCurrency(1)->unit.form1, Cp("строчные"));
  // Reset frees the list.
  LocaleReset();
  EXPECT_EQ(FindCurrency(840), nullptr);
}

TEST_F(LocaleTest, MissingFileKeepsTheBuiltInValues) {
  // A missing file gives -1 and leaves the built-in record in place.
  EXPECT_EQ(LocaleLoad("/nonexistent/LOCALE.INI"), -1);
  EXPECT_EQ(MoneyToWords(123.45L), Cp("Сто двадцать три рубля 45 копеек"));
  EXPECT_EQ(CurrentLocale().language, "Rus");
}

TEST_F(LocaleTest, InfiniteAmountsDoNotOverflow) {
  // Infinity and 1e30 take the fixed phrase for amounts of 10^15 and more.
  EXPECT_EQ(MoneyToWords(INFINITY), Cp("> тысячи триллионов рублей 00 копеек"));
  EXPECT_EQ(MoneyToWords(1e30L), Cp("> тысячи триллионов рублей 00 копеек"));
  // NaN is treated as zero.
  EXPECT_EQ(MoneyToWords(NAN), Cp("Ноль рублей 00 копеек"));
}

}  // namespace
}  // namespace vel
