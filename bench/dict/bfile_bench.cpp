// Reading every record of a file through a bound file, every field bound to
// a variable, beside reading the same records with plain Get Next calls.
// Prints the time per record of each walk and the ratio bound / raw (the
// best of three walks each), then the same with every field converted to
// text, for comparison.
//
//   dict_bfile_bench [records] [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dict/bfile.h"
#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "dict/transaction.h"
#include "engine/btrieve.h"

using namespace vel::dict;

namespace {

// Any failed step prints its name and ends the program with status 1.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dict_bfile_bench: %s failed\n", what);
    std::exit(1);
  }
}

template <typename Work> double Seconds(Work&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the work three times and returns the shortest time.
template <typename Work> double Best(Work&& work) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(work));
  return best;
}

struct Field {
  const char* name;
  uint8_t type;
  int16_t size;
};
// The nine fields cover varied types, so the bound walk converts each kind; each size is the
// field's length in bytes in the record.
const Field kFields[] = {
    {"ID", kFieldLong, 4},      {"NAME", kFieldString, 21}, {"SUMMA", kFieldDoubleM, 8},
    {"DAY", kFieldDate, 4},     {"QTY", kFieldInt, 2},      {"RATE", kFieldDouble, 8},
    {"MARK", kFieldChr, 1},     {"TOTAL", kFieldLdmon, 10}, {"AT", kFieldTime, 4},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// The dictionary with one file BENCH, key 0 on ID.
void MakeDictionary(const std::string& path) {
  Check(dbkCreateDictionary(path) == 0, "dictionary create");
  std::unique_ptr<BtrvFile> d;
  // The dictionary is opened directly as a record file so the file, field and key entries can be
  // inserted as raw records.
  Check(BtrvFile::Open(&d, path, 0, kDictRecordSize, kDictKeySize, 0) == 0, "dictionary open");
  auto insert = [&](const DictRecord& r) {
    std::memcpy(d->record(), r.data(), r.size());
    d->set_data_length(kDictRecordSize);
    Check(d->Operation(vel::engine::kOpInsert) == 0, "dictionary insert");
    uint32_t code;
    // After an insert, the first four bytes of the record buffer are read as the new entry's code,
    // which links the fields and the key to the file.
    std::memcpy(&code, d->record(), 4);
    return code;
  };
  FileRecord file;
  file.name = "BENCH";
  file.page_size = 4096;
  uint32_t file_code = insert(file.Write());
  uint32_t id_code = 0;
  int16_t number = 1;
  for (const Field& f : kFields) {
    FieldRecord field;
    field.file_code = file_code;
    field.number = number++;
    field.name = f.name;
    field.type = f.type;
    field.size = f.size;
    uint32_t code = insert(field.Write());
    // ID is the first field, so its code is the one the key refers to.
    if (!id_code) id_code = code;
  }
  KeyRecord key;
  key.file_code = file_code;
  key.number = 1;
  key.field_code = id_code;
  key.length = 4;
  key.flags = 0x102;
  key.type = vel::engine::kTypeInteger;
  insert(key.Write());
}

// One variable per field, of the field's own type.
struct Row {
  int32_t id = 0;
  char name[21] = {};
  double summa = 0;
  uint8_t day[4] = {};
  int16_t qty = 0;
  double rate = 0;
  int8_t mark = 0;
  uint8_t total[10] = {};
  uint8_t at[4] = {};
  // Returns the variable for field i in kFields order, so this list and kFields must stay aligned.
  void* Address(size_t i) {
    void* a[] = {&id, name, &summa, day, &qty, &rate, &mark, total, at};
    return a[i];
  }
};

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  // Files go to the second argument, otherwise to TMPDIR, otherwise to /tmp.
  std::string dir = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string dict_path = dir + "/bench.def";
  // Removing an old dictionary lets the create step start fresh.
  std::remove(dict_path.c_str());
  MakeDictionary(dict_path);
  DbkErrorBlock error;
  DbkContext* ctx =
      dbkLoginEx2(dict_path.c_str(), nullptr, nullptr, nullptr, nullptr, true, false, &error, dir.c_str());
  Check(ctx != nullptr, "login");
  Check(dbkCreateFile(ctx, "BENCH", nullptr) == 0, "file create");
  std::string path;
  Check(dbkFindFile(ctx, "BENCH", &path) == 0, "file path");

  Row row;
  {
    std::unique_ptr<Bfile> f = Bfile::Open(ctx, "BENCH");
    Check(f != nullptr, "open");
    for (size_t i = 0; i < kFieldCount; ++i)
      Check(f->BindField(kFields[i].name, row.Address(i), kFields[i].type, uint32_t(kFields[i].size)) != nullptr,
            "bind");
    for (long i = 0; i < n; ++i) {
      // Inserts are grouped into transactions of 10000 records. A smaller last batch is closed at
      // i == n - 1, so every transaction that begins also ends.
      if (i % 10000 == 0) Check(TrnBegin(ctx, 400) == 0, "begin");
      row.id = int32_t(i + 1);
      std::snprintf(row.name, sizeof row.name, "name %d", int(i % 100000000));
      row.summa = double(i) * 100;
      row.day[0] = uint8_t(1 + i % 28), row.day[1] = uint8_t(1 + i % 12), row.day[2] = 0xD1, row.day[3] = 0x07;
      row.qty = int16_t(i);
      row.rate = double(i) / 7;
      row.mark = int8_t('A' + i % 26);
      // TOTAL is a ten-byte extended real, so its value is written through WriteExtended rather
      // than assigned.
      WriteExtended(row.total, (long double)i * 100);
      row.at[3] = uint8_t(i % 24);
      Check(f->Insert() == 0, "insert");
      if (i % 10000 == 9999 || i == n - 1) Check(TrnEnd(ctx) == 0, "end");
    }
  }

  // Plain Get Next over the file into a record buffer.
  uint8_t pos[vel::engine::kPositionBlockSize] = {};
  // The file name is passed with its terminating zero, and its length includes that zero.
  std::string name = path + '\0';
  uint32_t length = 0;
  Check(BtrvCall(vel::engine::kOpOpen, pos, nullptr, &length, name.data(), uint8_t(name.size()), 0) == 0, "raw open");
  uint8_t record[256], key[16];
  long raw_count = 0;
  // Get First and then Get Next until the first non-zero status, counting the records read into a
  // 256-byte buffer.
  double raw = Best([&] {
    raw_count = 0;
    int op = vel::engine::kOpGetFirst;
    for (;;) {
      uint32_t size = sizeof record;
      if (BtrvCall(op, pos, record, &size, key, sizeof key, 0) != 0) break;
      ++raw_count;
      op = vel::engine::kOpGetNext;
    }
  });
  BtrvCall(vel::engine::kOpClose, pos, nullptr, &length, nullptr, 0, 0);
  // The count must equal n, which shows the walk read every inserted record.
  Check(raw_count == n, "raw walk");

  // The bound file is opened again with the same bindings, so the walk measures reads rather than
  // inserts.
  std::unique_ptr<Bfile> f = Bfile::Open(ctx, "BENCH");
  Check(f != nullptr, "open");
  for (size_t i = 0; i < kFieldCount; ++i)
    Check(f->BindField(kFields[i].name, row.Address(i), kFields[i].type, uint32_t(kFields[i].size)) != nullptr, "bind");
  long bound_count = 0;
  int64_t sum = 0;
  double bound = Best([&] {
    bound_count = 0;
    // Rewinding before each of the three walks makes every walk read all records.
    f->Rewind();
    while (f->Next() == 0) {
      ++bound_count;
      // Using the bound values in a sum keeps each read observable.
      sum += row.id + row.qty;
    }
  });
  Check(bound_count == n, "bound walk");

  // Every field into a text variable.
  char texts[kFieldCount][40];
  // The numeric bindings are dropped and every field is rebound as a 40-byte string, so this walk
  // also measures conversion to text.
  f->UnbindAll();
  for (size_t i = 0; i < kFieldCount; ++i)
    Check(f->BindField(kFields[i].name, texts[i], kFieldString, sizeof texts[i]) != nullptr, "bind text");
  double as_text = Best([&] {
    f->Rewind();
    while (f->Next() == 0) sum += texts[0][0];
  });
  // The bound file is closed before the logout that ends the context.
  f.reset();
  dbkLogout(ctx);

  std::printf("%ld records of %zu fields; microseconds per record (best of 3)\n", n, kFieldCount);
  std::printf("%-40s %10.3f\n", "raw Get Next", raw * 1e6 / double(n));
  std::printf("%-40s %10.3f\n", "bound file, every field bound", bound * 1e6 / double(n));
  std::printf("%-40s %10.3f\n", "bound file, every field as text", as_text * 1e6 / double(n));
  std::printf("ratio bound / raw: %.2fx (goal 1.5x)\n", bound / raw);
  std::printf("ratio text / raw:  %.2fx\n", as_text / raw);
  return sum == 42 ? 1 : 0;  // keeps the reads from being optimised away
}
