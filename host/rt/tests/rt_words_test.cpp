/*
 * Checks locale-dependent words: month names, ruble amounts spelled out in CP866 Russian, and
 * other currencies whose word forms come from a loaded ini text. The fixture resets the locale
 * before and after each test, so forms loaded by one test never reach another.
 */
#include "host/rt/rt_words.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/codepage.h"
#include "locale/locale.h"

namespace vel::rt {
namespace {

std::string Cp(const char* utf8) { return Utf8ToCp866(utf8); }

class RtWords : public ::testing::Test {
 protected:
  void SetUp() override { LocaleReset(); }
  void TearDown() override { LocaleReset(); }

  // Writes the text as CP866 to a temporary file named by the process id, loads it, requires
  // LocaleLoad to answer 0, then removes the file.
  void LoadIni(const char* utf8) {
    auto path = std::filesystem::temp_directory_path() / ("vel_rt_words_" + std::to_string(getpid()) + ".ini");
    std::ofstream(path, std::ios::binary) << Utf8ToCp866(utf8);
    ASSERT_EQ(LocaleLoad(path.c_str()), 0);
    std::filesystem::remove(path);
  }
};

TEST_F(RtWords, MonthNames) {
  const char* names[] = {"Январь", "Февраль", "Март",     "Апрель",  "Май",    "Июнь",
                         "Июль",   "Август",  "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"};
  // Months run from 1 to 12; any other number gives an empty text.
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(MonName(m), Cp(names[m - 1])) << m;
  EXPECT_EQ(MonName(0), "");
  EXPECT_EQ(MonName(13), "");
  EXPECT_EQ(MonName(-1), "");
}

// Amounts are in hundredths and first round to whole kopecks (1.75 gives 02). whole and fraction
// hold the digits, and words holds the spelled-out amount with each noun agreeing with its number.
// A true second argument asks for the abbreviated nouns.
TEST_F(RtWords, RubToStr) {
  struct Case {
    long double hundredths;
    const char *whole, *fraction, *full, *alternative;
  } cases[] = {
      {12345, "123", "45", "Сто двадцать три рубля 45 копеек", "Сто двадцать три руб. 45 коп."},
      {100101, "1001", "01", "Одна тысяча один рубль 01 копейка", "Одна тысяча один руб. 01 коп."},
      {50, "0", "50", "Ноль рублей 50 копеек", "Ноль руб. 50 коп."},
      {-500, "-5", "00", "Минус пять рублей 00 копеек", "Минус пять руб. 00 коп."},
      {0, "0", "00", "Ноль рублей 00 копеек", "Ноль руб. 00 коп."},
      {1.75L, "0", "02", "Ноль рублей 02 копейки", "Ноль руб. 02 коп."},  // a fraction of a hundredth rounds
  };
  for (const auto& c : cases) {
    MoneyText t = RubToStr(c.hundredths);
    EXPECT_EQ(t.whole, c.whole) << c.full;
    EXPECT_EQ(t.fraction, c.fraction) << c.full;
    EXPECT_EQ(t.words, Cp(c.full));
    MoneyText alt = RubToStr(c.hundredths, true);
    EXPECT_EQ(alt.whole, c.whole);
    EXPECT_EQ(alt.fraction, c.fraction);
    EXPECT_EQ(alt.words, Cp(c.alternative));
  }
  EXPECT_EQ(RubToStr(200000000).words, Cp("Два миллиона рублей 00 копеек"));
}

TEST_F(RtWords, CurToStrUsesTheCurrencyForms) {
  LoadIni("CUR840A=доллар,доллара,долларов,m\nCUR840B=цент,цента,центов,m\n");
  MoneyText t = CurToStr(2101, 840);
  EXPECT_EQ(t.whole, "21");
  EXPECT_EQ(t.fraction, "01");
  EXPECT_EQ(t.words, Cp("Двадцать один доллар 01 цент"));
  EXPECT_EQ(CurToStr(2101, 0).words, Cp("Двадцать один рубль 01 копейка"));
  EXPECT_EQ(CurToStr(300, 999).words, Cp("Три ??? 00 ???"));
}

}  // namespace
}  // namespace vel::rt
