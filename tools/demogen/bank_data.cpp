/*
 * Builds Russian-language demo records: people with surname, given name and patronymic, addresses,
 * phone numbers, 20-digit bank accounts with a check digit, and 12-digit numbers with two check
 * digits. Each generator draws from the caller's Rng in a fixed order. The account and number
 * builders compute their check digits with the same private sums that AccountValid and
 * PersonInnValid check. A 9-digit bank code and non-negative inputs to MakeAccount therefore give
 * values that pass their validators.
 */
#include "tools/demogen/bank_data.h"

#include <cstdio>

namespace vel::demogen {

namespace {

// Masculine surnames. For women, MakePerson passes one through FeminineSurname, and endings it
// does not know stay unchanged.
const char* const kSurnames[] = {
    "Иванов",    "Смирнов",   "Кузнецов",  "Попов",      "Васильев",  "Петров",     "Соколов",   "Михайлов",
    "Новиков",   "Федоров",   "Морозов",   "Волков",     "Алексеев",  "Лебедев",    "Семенов",   "Егоров",
    "Павлов",    "Козлов",    "Степанов",  "Николаев",   "Орлов",     "Андреев",    "Макаров",   "Никитин",
    "Захаров",   "Зайцев",    "Соловьев",  "Борисов",    "Яковлев",   "Григорьев",  "Романов",   "Воробьев",
    "Сергеев",   "Кузьмин",   "Фролов",    "Александров", "Дмитриев", "Королев",    "Гусев",     "Киселев",
    "Ильин",     "Максимов",  "Поляков",   "Сорокин",    "Виноградов", "Ковалев",   "Белов",     "Медведев",
    "Антонов",   "Тарасов",   "Жуков",     "Баранов",    "Филиппов",  "Комаров",    "Давыдов",   "Беляев",
    "Герасимов", "Богданов",  "Осипов",    "Сидоров",    "Матвеев",   "Титов",      "Марков",    "Миронов",
    "Крылов",    "Куликов",   "Карпов",    "Власов",     "Мельников", "Денисов",    "Гаврилов",  "Тихонов",
    "Казаков",   "Афанасьев", "Данилов",   "Савельев",   "Тимофеев",  "Фомин",      "Чернов",    "Абрамов",
    "Мартынов",  "Ефимов",    "Федотов",   "Щербаков",   "Назаров",   "Калинин",    "Исаев",     "Чернышев",
    "Быков",     "Маслов",    "Родионов",  "Коновалов",  "Лазарев",   "Воронин",    "Климов",    "Филатов",
    "Пономарев", "Голубев",   "Кудрявцев", "Прохоров",   "Наумов",    "Потапов",    "Журавлев",  "Овчинников",
    "Трофимов",  "Леонов",    "Соболев",   "Ермаков",    "Колесников", "Гончаров",  "Емельянов", "Никифоров",
    "Грачев",    "Котов",     "Гришин",    "Ефремов",    "Архипов",   "Громов",     "Кириллов",  "Малышев",
    "Панов",     "Моисеев",   "Румянцев",  "Акимов",     "Кондратьев", "Бирюков",   "Горбунов",  "Анисимов",
    "Вишневский", "Покровский", "Соколовский", "Левицкий", "Толстой",  "Лесной",     "Шевченко",  "Коваленко",
    "Бондаренко", "Черных",   "Седых",     "Ким",        "Цой",       "Штерн",      "Гордеев",   "Лаптев",
};

// One given name with the two patronymics formed from it, so a father drawn from kMaleNames can
// give either form.
struct MaleName {
  const char* name;
  const char* son;       // patronymic of a son
  const char* daughter;  // patronymic of a daughter
};

const MaleName kMaleNames[] = {
    {"Александр", "Александрович", "Александровна"},
    {"Алексей", "Алексеевич", "Алексеевна"},
    {"Андрей", "Андреевич", "Андреевна"},
    {"Антон", "Антонович", "Антоновна"},
    {"Артем", "Артемович", "Артемовна"},
    {"Борис", "Борисович", "Борисовна"},
    {"Вадим", "Вадимович", "Вадимовна"},
    {"Валерий", "Валерьевич", "Валерьевна"},
    {"Василий", "Васильевич", "Васильевна"},
    {"Виктор", "Викторович", "Викторовна"},
    {"Виталий", "Витальевич", "Витальевна"},
    {"Владимир", "Владимирович", "Владимировна"},
    {"Вячеслав", "Вячеславович", "Вячеславовна"},
    {"Геннадий", "Геннадьевич", "Геннадьевна"},
    {"Георгий", "Георгиевич", "Георгиевна"},
    {"Григорий", "Григорьевич", "Григорьевна"},
    {"Дмитрий", "Дмитриевич", "Дмитриевна"},
    {"Евгений", "Евгеньевич", "Евгеньевна"},
    {"Егор", "Егорович", "Егоровна"},
    {"Иван", "Иванович", "Ивановна"},
    {"Игорь", "Игоревич", "Игоревна"},
    {"Илья", "Ильич", "Ильинична"},
    {"Кирилл", "Кириллович", "Кирилловна"},
    {"Константин", "Константинович", "Константиновна"},
    {"Кузьма", "Кузьмич", "Кузьминична"},
    {"Лев", "Львович", "Львовна"},
    {"Леонид", "Леонидович", "Леонидовна"},
    {"Максим", "Максимович", "Максимовна"},
    {"Михаил", "Михайлович", "Михайловна"},
    {"Никита", "Никитич", "Никитична"},
    {"Николай", "Николаевич", "Николаевна"},
    {"Олег", "Олегович", "Олеговна"},
    {"Павел", "Павлович", "Павловна"},
    {"Петр", "Петрович", "Петровна"},
    {"Роман", "Романович", "Романовна"},
    {"Сергей", "Сергеевич", "Сергеевна"},
    {"Станислав", "Станиславович", "Станиславовна"},
    {"Юрий", "Юрьевич", "Юрьевна"},
    {"Ярослав", "Ярославович", "Ярославовна"},
};

// Women's given names only, with no patronymic forms: a patronymic always comes from a father
// drawn from kMaleNames.
const char* const kFemaleNames[] = {
    "Анастасия", "Анна",    "Валентина", "Вера",    "Виктория", "Галина",  "Дарья",    "Екатерина",
    "Елена",     "Елизавета", "Жанна",   "Зинаида", "Ирина",    "Ксения",  "Лариса",   "Любовь",
    "Людмила",   "Маргарита", "Марина",  "Мария",   "Надежда",  "Наталья", "Нина",     "Оксана",
    "Ольга",     "Полина",  "Светлана", "София",   "Тамара",   "Татьяна", "Юлия",     "Яна",
};

// Streets for the branch of MakeAddress taken when rng.Percent(70) is true. kTowns and
// kTownStreets serve the other branch.
const char* const kMoscowStreets[] = {
    "ул. Тверская",        "ул. Профсоюзная",       "Ленинский просп.",  "ул. Маросейка",
    "Кутузовский просп.",  "ул. Лесная",            "ул. Бутырская",     "ул. Новослободская",
    "ул. Покровка",        "ул. Арбат",             "ул. Мясницкая",     "Варшавское ш.",
    "Дмитровское ш.",      "ул. Вавилова",          "ул. Академика Королева", "ул. Маршала Жукова",
    "ул. Гарибальди",      "ул. Большая Полянка",   "ул. Пятницкая",     "Старый Арбат",
    "ул. Сретенка",        "Каширское ш.",          "ул. Удальцова",     "ул. Нижняя Красносельская",
    "Мичуринский просп.",  "ул. Островитянова",     "Рязанский просп.",  "ул. Бакунинская",
};

const char* const kTownStreets[] = {
    "ул. Ленина",  "ул. Мира",       "ул. Советская", "ул. Молодежная", "ул. Центральная", "ул. Школьная",
    "ул. Садовая", "ул. Строителей", "ул. Гагарина",  "ул. Победы",     "Октябрьский просп.", "ул. Пушкина",
};

const char* const kTowns[] = {
    "Химки", "Мытищи", "Королев", "Подольск", "Люберцы", "Балашиха", "Красногорск", "Одинцово", "Долгопрудный",
};

// Codes for the branch of MakePhone taken when rng.Percent(85) is true. The other branch uses 495.
const int kMobileCodes[] = {903, 905, 906, 909, 910, 915, 916, 917, 919, 925, 926, 929, 965, 967, 977, 985, 999};

// Compares bytes. This is enough for UTF-8 tails such as "ов", because each tail is made of whole
// two-byte letters.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Value of one ASCII digit, with no check. Callers either check the text first or build it from
// digits themselves.
int Digit(char c) { return c - '0'; }

}  // namespace

// Endings ов, ев, ин and ын gain а. Endings ий, ой and ый are replaced by ая. Any other surname
// comes back as given. The two groups share no tail, so the order of the checks does not matter.
std::string FeminineSurname(std::string_view surname) {
  std::string s(surname);
  for (const char* tail : {"ов", "ев", "ин", "ын"})
    if (EndsWith(s, tail)) return s + "а";
  for (const char* tail : {"ий", "ой", "ый"})
    if (EndsWith(s, tail)) return s.substr(0, s.size() - std::string_view(tail).size()) + "ая";
  return s;
}

// Draws in this order: surname, given name, then a father for the patronymic. The father is drawn
// apart from the given name, so a man may share his father's name.
Person MakePerson(Rng& rng, bool female) {
  Person p;
  p.female = female;
  p.surname = rng.Pick(kSurnames);
  if (female) p.surname = FeminineSurname(p.surname);
  p.name = female ? rng.Pick(kFemaleNames) : rng.Pick(kMaleNames).name;
  const MaleName& father = rng.Pick(kMaleNames);
  p.patronymic = female ? father.daughter : father.son;
  return p;
}

// House and flat are drawn before the branch, so both branches use the same two draws. The region
// branch narrows them with house % 60 + 1 and flat % 180 + 1: house 75 becomes 16 and flat 200
// becomes 21.
std::string MakeAddress(Rng& rng) {
  char buf[160];
  int house = int(rng.Range(1, 120)), flat = int(rng.Range(1, 320));
  if (rng.Percent(70)) {
    std::snprintf(buf, sizeof buf, "г. Москва, %s, д. %d, кв. %d", rng.Pick(kMoscowStreets), house, flat);
  } else {
    std::snprintf(buf, sizeof buf, "Московская обл., г. %s, %s, д. %d, кв. %d", rng.Pick(kTowns),
                  rng.Pick(kTownStreets), house % 60 + 1, flat % 180 + 1);
  }
  return buf;
}

std::string MakePhone(Rng& rng) {
  char buf[32];
  int code = rng.Percent(85) ? rng.Pick(kMobileCodes) : 495;
  // The format zero-pads each part. Code 916 with draws 7, 5 and 42 gives "+7 (916) 007-05-42".
  std::snprintf(buf, sizeof buf, "+7 (%03d) %03d-%02d-%02d", code, int(rng.Below(1000)), int(rng.Below(100)),
                int(rng.Below(100)));
  return buf;
}

namespace {

// Sum of the last digits of digit × weight (7 1 3 ...) over the last three
// digits of the bank code and the 20 digits of the account.
int AccountSum(std::string_view bik, std::string_view account) {
  // The weights repeat every three positions, so digit i is weighted by kWeights[i % 3].
  static const int kWeights[] = {7, 1, 3};
  // Needs a bank code of at least three characters. Its last three digits come first, then the
  // account digits: 23 digits for a 20-digit account.
  std::string digits = std::string(bik.substr(bik.size() - 3)) + std::string(account);
  int sum = 0;
  // Each product keeps only its last digit before it is added, so 9 × 7 = 63 adds 3.
  for (size_t i = 0; i < digits.size(); ++i) sum += Digit(digits[i]) * kWeights[i % 3] % 10;
  return sum;
}

// True only for exactly length characters, all of them ASCII digits.
bool AllDigits(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Account position 8 is position 11 of the digit string, so its weight is 3. With that digit set
// to 0, let S be the sum's last digit. Then d = 3S mod 10 adds 3d mod 10 = 9S mod 10, which makes
// the total a multiple of 10. For S = 4, d = 2, and 4 + 6 = 10. The account needs at least 9
// characters.
int AccountCheckDigit(std::string_view bik, std::string_view account) {
  std::string zeroed(account);
  zeroed[8] = '0';
  return AccountSum(bik, zeroed) % 10 * 3 % 10;
}

// Accepts a 9-digit bank code and a 20-digit account whose weighted sum, check digit included,
// ends in 0.
bool AccountValid(std::string_view bik, std::string_view account) {
  return AllDigits(bik, 9) && AllDigits(account, 20) && AccountSum(bik, account) % 10 == 0;
}

// The format lays out 5 + 3 + 1 + 4 + 7 = 20 digits. The modulo cuts each part to its width, and
// the 0 at position 8 holds the place of the check digit.
std::string MakeAccount(std::string_view bik, int balance, int currency, int office, int64_t serial) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%05d%03d0%04d%07lld", balance % 100000, currency % 1000, office % 10000,
                static_cast<long long>(serial % 10000000));
  std::string account = buf;
  // The check digit is computed with position 8 zeroed and then written there. AccountValid sums
  // it back in, so the total ends in 0.
  account[8] = char('0' + AccountCheckDigit(bik, account));
  return account;
}

namespace {

// Weighted sum of the first count digits, reduced mod 11 and then mod 10. A remainder of 10 gives
// the digit 0.
int InnCheck(std::string_view digits, const int* weights, size_t count) {
  int sum = 0;
  for (size_t i = 0; i < count; ++i) sum += Digit(digits[i]) * weights[i];
  return sum % 11 % 10;
}

// kInnWeights11 gives the eleventh digit from the first ten. kInnWeights12 gives the twelfth digit
// from the first eleven, the first check digit included.
const int kInnWeights11[] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
const int kInnWeights12[] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};

}  // namespace

std::string MakePersonInn(Rng& rng, int region) {
  char buf[16];
  // Ten digits: two from region % 100, then two and six drawn, zero-padded.
  std::snprintf(buf, sizeof buf, "%02d%02d%06d", region % 100, int(rng.Range(1, 51)), int(rng.Below(1000000)));
  std::string inn = buf;
  inn += char('0' + InnCheck(inn, kInnWeights11, 10));
  // Must come after the eleventh digit is appended, because its sum covers that digit.
  inn += char('0' + InnCheck(inn, kInnWeights12, 11));
  return inn;
}

// Recomputes each check digit from the digits before it and compares it with positions 10 and 11.
bool PersonInnValid(std::string_view inn) {
  return AllDigits(inn, 12) && InnCheck(inn, kInnWeights11, 10) == Digit(inn[10]) &&
         InnCheck(inn, kInnWeights12, 11) == Digit(inn[11]);
}

}  // namespace vel::demogen
