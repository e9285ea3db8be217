/*
 * Tests the demo data generator against fixed cases and against its own output. Generated account
 * numbers and personal tax numbers must pass their validators, and any one wrong digit must fail.
 * Surnames, patronymics and dates are checked against hand-worked examples. The 10-byte money
 * encoding is checked against the machine's own long double where that type is 80 bits.
 * RecordImage is checked on a hand-built description with one field of each kind, both where each
 * value lands and which writes it refuses.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "tools/demogen/bank_data.h"
#include "tools/demogen/record_image.h"

namespace vel::demogen {
namespace {

TEST(AccountNumber, ParticipantsAndCheckDigit) {
  // One bank code for every case; changing it in a single digit must make the same account
  // invalid.
  const char bik[] = "044525987";
  struct Case {
    int balance, currency, office;
    int64_t serial;
    // The balance account (5 digits) and the currency (3 digits), e.g. 40817 and 810 give
    // "40817810".
    const char* prefix;  // the digits before the check digit
    // Office padded to 4 digits and serial to 7, e.g. office 1 and serial 1 give "0001" +
    // "0000001".
    const char* rest;    // office and personal number
  } cases[] = {
      {40817, 810, 1, 1, "40817810", "00010000001"},
      {42305, 840, 4, 9999999, "42305840", "00049999999"},
      {30102, 810, 0, 987, "30102810", "00000000987"},
      {20202, 978, 12, 345, "20202978", "00120000345"},
  };
  for (const Case& c : cases) {
    std::string account = MakeAccount(bik, c.balance, c.currency, c.office, c.serial);
    SCOPED_TRACE(account);
    // 8 prefix digits, 1 check digit and 11 more make 20.
    ASSERT_EQ(account.size(), 20u);
    EXPECT_EQ(account.substr(0, 8), c.prefix);
    // Index 8 is the check digit, so only the digits around it are fixed by the case.
    EXPECT_EQ(account.substr(9), c.rest);
    EXPECT_TRUE(AccountValid(bik, account));
    // The weights 7 1 3 are prime to 10: any one wrong digit shows.
    for (size_t i = 0; i < account.size(); ++i) {
      std::string wrong = account;
      // Each digit goes up by one, wrapping '9' to '0', so every position is altered exactly once.
      wrong[i] = char('0' + (wrong[i] - '0' + 1) % 10);
      EXPECT_FALSE(AccountValid(bik, wrong)) << "digit " << i;
    }
    // The check digit also covers the bank code, so the same 20 digits fail under another bank.
    EXPECT_FALSE(AccountValid("044525988", account));  // another bank
  }
  // Length and non-digits are refused before any check digit is computed.
  EXPECT_FALSE(AccountValid(bik, "4081781000001000000"));   // 19 digits
  EXPECT_FALSE(AccountValid(bik, "4081781000001000000x"));
}

TEST(PersonInn, CheckDigits) {
  struct Case {
    const char* inn;
    bool valid;
  } cases[] = {
      {"500100732259", true}, {"500100732258", false}, {"500100732249", false},
      {"50010073225", false}, {"5001007322a9", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PersonInnValid(c.inn), c.valid) << c.inn;
  Rng rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string inn = MakePersonInn(rng, 77);
    EXPECT_TRUE(PersonInnValid(inn)) << inn;
    // The region passed in becomes the first two digits of every generated number.
    EXPECT_EQ(inn.substr(0, 2), "77");
  }
}

TEST(Names, FeminineSurnames) {
  struct Case {
    const char* male;
    const char* female;
  } cases[] = {
      {"Иванов", "Иванова"},         {"Соловьев", "Соловьева"}, {"Ильин", "Ильина"},
      {"Вишневский", "Вишневская"}, {"Левицкий", "Левицкая"},  {"Толстой", "Толстая"},
      {"Шевченко", "Шевченко"},     {"Черных", "Черных"},      {"Ким", "Ким"},
  };
  for (const Case& c : cases) EXPECT_EQ(FeminineSurname(c.male), c.female) << c.male;
}

TEST(Names, PatronymicsFollowGender) {
  Rng rng(11);
  for (int i = 0; i < 300; ++i) {
    // Odd iterations ask for women, so both genders get 150 people.
    bool female = i % 2;
    Person p = MakePerson(rng, female);
    SCOPED_TRACE(p.surname + " " + p.name + " " + p.patronymic);
    const std::string& pat = p.patronymic;
    auto ends = [&pat](const char* tail) {
      std::string t = tail;
      return pat.size() >= t.size() && pat.compare(pat.size() - t.size(), t.size(), t) == 0;
    };
    if (female)
      EXPECT_TRUE(ends("вна") || ends("чна"));
    else
      EXPECT_TRUE(ends("ич"));
  }
}

TEST(Dates, DayNumbersAndWeekdays) {
  struct Case {
    Date date;
    int64_t day;
    int weekday;
  } cases[] = {
      {{1970, 1, 1}, 0, 3},     {{2023, 1, 9}, 19366, 0}, {{2024, 2, 29}, 19782, 3},
      {{2000, 3, 1}, 11017, 2}, {{1942, 6, 22}, -10055, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(c.date), c.day) << DateText(c.date);
    // Each case is checked in both directions, so FromDayNumber must undo DayNumber exactly.
    EXPECT_EQ(FromDayNumber(c.day), c.date) << c.day;
    EXPECT_EQ(Weekday(c.date), c.weekday) << DateText(c.date);
  }
}

TEST(Extended, SameBytesAsTheMachinesLongDouble) {
  // Only an 80-bit long double has a 64-bit mantissa; elsewhere the machine has no bytes to
  // compare against.
  if constexpr (std::numeric_limits<long double>::digits != 64) GTEST_SKIP() << "no 80-bit long double here";
  for (double v : {0.0, -0.0, 1.0, -1.0, 0.01, 123456.78, 70.3375, -5e-300, 1e300, 4503599627370495.5}) {
    uint8_t ours[10], machine[16] = {};
    EncodeExtended(v, ours);
    long double x = v;
    // The long double may be padded to 12 or 16 bytes, so at most 16 are copied and only the first
    // 10 are compared.
    std::memcpy(machine, &x, sizeof x < 16 ? sizeof x : 16);
    EXPECT_EQ(std::memcmp(ours, machine, 10), 0) << v;
  }
}

// A description of one field of each kind the generator writes, laid out by hand.
struct FakeDescription {
  dict::DbkField fields[7];
  dict::DbkStruct s{};
  std::string names;
  FakeDescription() {
    struct {
      const char* name;
      uint8_t type;
      int32_t size;
    } spec[] = {{"N", dict::kFieldInt, 2},   {"L", dict::kFieldLong, 4},  {"S", dict::kFieldString, 6},
                {"D", dict::kFieldDate, 4},  {"T", dict::kFieldTime, 4}, {"M", dict::kFieldDoubleM, 8},
                {"X", dict::kFieldLdmon, 10}};
    int32_t offset = 0;
    for (int i = 0; i < 7; ++i) {
      // Each field starts where the previous one ended, and its name offset points into `names`,
      // whose NUL after each name ends it.
      fields[i] = {spec[i].type, 0, 0, spec[i].size, offset, uint32_t(names.size()), 0};
      names += spec[i].name;
      names += '\0';
      offset += spec[i].size;
    }
    std::strcpy(s.name, "fake");
    s.field_count = 7;
    s.fields = fields;
    s.record_size = offset;
    // `names` is a member, so the pointer stays valid as long as the object does, but copying
    // FakeDescription would leave `s` pointing into the original.
    s.names = names.c_str();
  }
};

TEST(RecordImage, FieldsAtTheirOffsetsInTheirLayouts) {
  FakeDescription fake;
  RecordImage r(&fake.s);
  // 2 + 4 + 6 + 4 + 4 + 8 + 10 = 38, so there is no gap between the fields.
  ASSERT_EQ(r.size(), 38u);
  r.PutInteger(r.Field("N", {dict::kFieldInt}), -2);
  r.PutInteger(r.Field("L", {dict::kFieldLong}), 100001);
  r.PutText(r.Field("S", {dict::kFieldString}), "abcde");
  r.PutDate(r.Field("D", {dict::kFieldDate}), {2023, 3, 31});
  r.PutTime(r.Field("T", {dict::kFieldTime}), 15, 30, 7, 42);
  r.PutMoney(r.Field("M", {dict::kFieldDoubleM}), 12345);
  r.PutMoney(r.Field("X", {dict::kFieldLdmon}), 100);
  // These 20 bytes cover the fields at offsets 0, 2, 6, 12 and 16, up to where the double money
  // field begins.
  const uint8_t expected[] = {0xFE, 0xFF, 0xA1, 0x86, 0x01, 0x00, 'a', 'b', 'c', 'd', 'e', 0, 31, 3, 0xE7, 0x07,
                              42, 7, 30, 15};
  EXPECT_EQ(std::memcmp(r.data(), expected, sizeof expected), 0);
  double money;
  // The double money field follows the four-byte time at offset 16, so it sits at 20, and the
  // 10-byte field follows at 28.
  std::memcpy(&money, r.data() + 20, 8);
  EXPECT_EQ(money, 12345.0);  // money fields hold whole kopecks
  const uint8_t hundred[10] = {0, 0, 0, 0, 0, 0, 0, 0xC8, 0x05, 0x40};  // 100.0
  EXPECT_EQ(std::memcmp(r.data() + 28, hundred, 10), 0);
}

TEST(RecordImage, RefusesWhatDoesNotFit) {
  FakeDescription fake;
  RecordImage r(&fake.s);
  int n = r.Field("N", {dict::kFieldInt}), s = r.Field("S", {dict::kFieldString});
  // 40000 is above 32767, the largest value a 2-byte signed integer holds.
  EXPECT_THROW(r.PutInteger(n, 40000), LayoutError);
  EXPECT_THROW(r.PutText(s, "abcdef"), LayoutError);  // no room for the terminator
  // A date written into an integer field is refused by field kind, not by size.
  EXPECT_THROW(r.PutDate(n, {2023, 1, 1}), LayoutError);
  // Field checks the stored kind against the allowed list, so a right name with the wrong kind
  // still throws.
  EXPECT_THROW(r.Field("N", {dict::kFieldLong}), LayoutError);
  EXPECT_THROW(r.Field("missing", {dict::kFieldInt}), LayoutError);
  EXPECT_EQ(r.Field("n", {dict::kFieldInt}), n);  // names ignore case
}

}  // namespace
}  // namespace vel::demogen
