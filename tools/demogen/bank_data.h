// What makes the demo bank look real: Russian names with their gender
// forms, addresses, and numbers with their check digits (accounts, taxpayer
// numbers). Texts are UTF-8 here; the generator writes them as CP866.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/demogen/rng.h"

namespace vel::demogen {

struct Person {
  std::string surname, name, patronymic;  // UTF-8
  bool female = false;
};

// A person with a surname, a given name and a patronymic of the right gender.
Person MakePerson(Rng& rng, bool female);

// The feminine form of a masculine surname (Иванов → Иванова, Лесной →
// Лесная, Вишневский → Вишневская; Шевченко and Черных do not change).
std::string FeminineSurname(std::string_view surname);

// "г. Москва, ул. Тверская, д. 12, кв. 45" and the like.
std::string MakeAddress(Rng& rng);
// "+7 (916) 123-45-67".
std::string MakePhone(Rng& rng);

// The check digit of an account number (position 9 of 20) for the bank with
// identification code `bik` (9 digits): weights 7 1 3 over the last three
// digits of the code followed by the account, the check digit taken as 0.
int AccountCheckDigit(std::string_view bik, std::string_view account);
// True when the account's check digit is right for the bank.
bool AccountValid(std::string_view bik, std::string_view account);
// A 20-digit account: balance account (5 digits), currency (3), check
// digit, office (4 digits), personal number (7 digits).
std::string MakeAccount(std::string_view bik, int balance, int currency, int office, int64_t serial);

// A 12-digit taxpayer number of a person with both check digits, in region `region`.
std::string MakePersonInn(Rng& rng, int region);
bool PersonInnValid(std::string_view inn);

}  // namespace vel::demogen
