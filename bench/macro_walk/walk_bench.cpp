// The C++ side of the macro walk benchmark: every record of the demo bank's
// payment documents read with plain Get Next calls, three fields taken from
// the record (the date, the debit account, the amount) and the amounts
// summed, as walk.mac does. Prints the records, the sum, the last date seen,
// the checksum of the accounts and the best of `rounds` walks in seconds.
//
//   bench_macro_walk bank.def data-dir [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "engine/btrieve.h"

using namespace vel::dict;

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_macro_walk: %s failed\n", what);
    std::exit(1);
  }
}

int32_t Offset(const DbkStruct* s, const char* utf8_name) {
  int i = StrucFieldIndex(s, vel::Utf8ToCp866(utf8_name));
  Check(i >= 0, utf8_name);
  return s->fields[i].offset;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_macro_walk bank.def data-dir [rounds]\n");
    return 2;
  }
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  DbkErrorBlock error;
  DbkContext* ctx = dbkLogin(argv[1], &error);
  Check(ctx != nullptr, "login");
  DbkStruct* s = StrucLoad_x(ctx, "platdoc", false);
  Check(s != nullptr, "description of platdoc");
  const int32_t day_at = Offset(s, "Дата"), account_at = Offset(s, "СчетДб"), amount_at = Offset(s, "Сумма");
  const size_t record_size = size_t(s->record_size);

  uint8_t pos[vel::engine::kPositionBlockSize] = {};
  std::string name = std::string(argv[2]) + "/platdoc.dbt";
  name.push_back('\0');
  uint32_t length = 0;
  Check(BtrvCall(vel::engine::kOpOpen, pos, nullptr, &length, name.data(), uint8_t(name.size()), 0) == 0, "open");
  std::string record(record_size + 4096, '\0');
  uint8_t key[255];
  long count = 0;
  int64_t kopecks = 0;
  uint32_t last_day = 0, accounts = 0;
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    count = 0, kopecks = 0, accounts = 0;
    int op = vel::engine::kOpGetFirst;
    for (;;) {
      uint32_t size = uint32_t(record.size());
      int status = BtrvCall(op, pos, record.data(), &size, key, sizeof key, 0);
      if (status == 9) break;  // end of file
      if (status != 0) {
        std::fprintf(stderr, "bench_macro_walk: Get Next answered %d\n", status);
        return 1;
      }
      op = vel::engine::kOpGetNext;
      const char* p = record.data();
      std::memcpy(&last_day, p + day_at, 4);
      char account[21];
      std::memcpy(account, p + account_at, sizeof account);
      accounts += uint8_t(account[19]);
      double amount;
      std::memcpy(&amount, p + amount_at, 8);
      kopecks += std::llrint(amount);  // whole kopecks, halves to even as money does
      ++count;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  BtrvCall(vel::engine::kOpClose, pos, nullptr, &length, nullptr, 0, 0);
  StrucRelease(s);
  dbkLogout(ctx);
  // A date field: day, month, then the year in two bytes.
  unsigned day = last_day & 0xFF, month = (last_day >> 8) & 0xFF, year = last_day >> 16;
  std::printf("records %ld sum %lld.%02lld last day %2u-%02u-%04u accounts %u seconds %.6f\n", count,
              static_cast<long long>(kopecks / 100), static_cast<long long>(kopecks % 100), day, month, year,
              unsigned(accounts), best);
  return 0;
}
