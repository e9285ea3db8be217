// The demo bank's data: offices, operators, currencies, daily currency
// rates, clients, their accounts, a period of payment documents and the
// day journal, written into the data files of a dictionary that describes
// them (demo/bank/bank.dic). The same options give the same records on
// every run and machine.
//
// Balances hold together: for every account the opening balance and the
// period's turnovers give the stored balance (passive accounts: opening −
// debit + credit; active ones: opening + debit − credit), every payment
// document moves its amount from the debit account to the credit account
// of the same currency, and no passive client account or active bank
// account goes below zero on any day.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vel::demogen {

struct GenOptions {
  std::string dictionary;  // the .def file
  std::string data_dir;    // where the data files are created (replaced when present)
  int scale = 1;           // multiplies clients, accounts and payments
  int64_t records = -1;    // exact number of payment documents; -1: by the scale
  bool progress = false;   // a running count on `err`
};

// Dictionary names of the files written.
inline constexpr const char* kBankFiles[] = {"office", "operator", "valuta", "kurs",
                                             "client", "account",  "platdoc", "journal"};

// Creates every file and fills it. Answers 0, or 1 after writing the reason to `err`.
int GenerateBank(const GenOptions& options, std::FILE* err);

}  // namespace vel::demogen
