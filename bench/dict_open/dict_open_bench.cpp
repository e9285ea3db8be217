// Opening a dictionary and loading the descriptions of all its files: writes
// a dictionary of N files (default 200) through the dictionary records, each
// file with 16 fields of mixed types and four keys (seven segments), then
// logs in, loads every description with StrucLoad_x and logs out, several
// rounds. Prints the time of one open + load of all files and per file.
//
//   bench_dict_open [files] [rounds] [folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dict/btrv_file.h"
#include "dict/dictionary.h"
#include "engine/btrieve.h"

using namespace vel::dict;

namespace {

// Any failed step prints its name and ends the process with status 1, so the dictionary file and
// the files beside it stay on disk because cleanup runs only at the end of main.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench_dict_open: %s failed\n", what);
    std::exit(1);
  }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Inserts one dictionary record and answers the code it was given.
uint32_t Insert(BtrvFile& dict, const DictRecord& record) {
  std::copy(record.begin(), record.end(), dict.record());
  dict.set_data_length(kDictRecordSize);
  dict.set_key_number(0);
  Check(dict.Operation(vel::engine::kOpInsert) == 0, "insert into the dictionary");
  // The insert leaves the assigned code in the first four bytes of the buffer, read here low byte
  // first: bytes 05 01 00 00 give 261.
  const uint8_t* p = dict.record();
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The dictionary type of a field and its size in bytes; the size also becomes the length of any
// key segment over that field.
struct FieldSpec {
  uint8_t type;
  int16_t size;
};

// The fields of every file; keys cover fields 0, (1, 2), (3, 4, 5) and 6.
const FieldSpec kFields[] = {
    {kFieldLong, 4},     {kFieldString, 21}, {kFieldDate, 4},   {kFieldInt, 2},     {kFieldString, 31},
    {kFieldTime, 4},     {kFieldDoubleM, 8}, {kFieldLdmon, 10}, {kFieldChr, 1},     {kFieldString, 61},
    {kFieldDouble, 8},   {kFieldUchr, 1},    {kFieldNumstr, 13}, {kFieldFloat, 4},  {kFieldLdouble, 10},
    {kFieldString, 41},
};
// Each row holds up to three indexes into kFields, and -1 marks an unused slot; the rows give 1 +
// 2 + 3 + 1 = 7 segments per file.
const int kKeys[][3] = {{0, -1, -1}, {1, 2, -1}, {3, 4, 5}, {6, -1, -1}};

// Everything goes in one transaction. The file record comes first because its code goes into every
// field and segment, and the fields come before the segments because segments refer to field
// codes.
void WriteDictionary(const std::string& path, int files) {
  Check(dbkCreateDictionary(path) == 0, "create the dictionary");
  std::unique_ptr<BtrvFile> dict;
  Check(BtrvFile::Open(&dict, path, vel::engine::kOpenNormal, kDictRecordSize, kDictKeySize, 0) == 0, "open");
  Check(BtrvFile::BeginTransaction(0) == 0, "begin");
  for (int f = 0; f < files; ++f) {
    FileRecord file;
    char name[16];
    std::snprintf(name, sizeof name, "file%04d", f);
    file.name = name;
    file.comment = "bench file " + std::to_string(f);
    file.page_size = 4096;
    file.key_count = 4;
    uint32_t file_code = Insert(*dict, file.Write());
    std::vector<uint32_t> field_codes;
    // Numbers run 0..15 in kFields order, so field_codes[i] is the code of kFields[i], which the
    // segments below rely on.
    int16_t number = 0;
    for (const FieldSpec& spec : kFields) {
      FieldRecord field;
      field.file_code = file_code;
      field.number = number;
      field.name = "Field" + std::to_string(number++);
      field.type = spec.type;
      field.size = spec.size;
      FieldOutputDefaults(spec.type, spec.size, &field.length, &field.point);
      field.comment = "comment of " + field.name;
      field_codes.push_back(Insert(*dict, field.Write()));
    }
    // Segment numbers run across all keys of a file, 0..6, and do not restart with each key.
    int16_t segment_number = 0;
    for (const auto& key : kKeys) {
      int count = 0;
      while (count < 3 && key[count] >= 0) ++count;
      for (int s = 0; s < count; ++s) {
        const FieldSpec& spec = kFields[key[s]];
        KeyRecord seg;
        seg.file_code = file_code;
        seg.number = segment_number++;
        seg.field_code = field_codes[size_t(key[s])];
        seg.length = uint16_t(spec.size);
        // Only the first row starts with field 0, so key 0 is the only unique key. Every segment
        // but a key's last is marked continued: for (3, 4, 5) the segments over fields 3 and 4 are
        // continued and the one over field 5 is not.
        seg.flags = uint16_t(kSegExtended | vel::engine::kKeyModifiable | (key[0] ? vel::engine::kKeyDuplicates : 0) |
                             (s + 1 < count ? kSegContinued : 0));
        seg.type = uint8_t(FieldTypeOf(spec.type)->key_type);
        Insert(*dict, seg.Write());
      }
    }
  }
  // One commit for the whole dictionary, after every file.
  Check(BtrvFile::EndTransaction() == 0, "commit");
  Check(dict->Close() == 0, "close");
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 200;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  std::string dir = argc > 3 ? argv[3] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  // A non-numeric argument makes atoi answer 0, which this check rejects.
  Check(files > 0 && rounds > 0, "arguments");
  // The process id in the name keeps runs that share a folder apart.
  std::string path = dir + "/bench_dict_open." + std::to_string(getpid()) + ".def";
  WriteDictionary(path, files);

  // The names are built exactly as WriteDictionary built them, so every load finds its file.
  std::vector<std::string> names;
  for (int f = 0; f < files; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "file%04d", f);
    names.push_back(name);
  }
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    // Each timed round includes login and logout as well as the loads.
    auto t0 = std::chrono::steady_clock::now();
    DbkErrorBlock error;
    DbkContext* context = dbkLogin(path.c_str(), &error);
    Check(context != nullptr, "login");
    std::vector<DbkStruct*> loaded;
    for (const std::string& name : names) {
      DbkStruct* s = StrucLoad_x(context, name, /*with_comments=*/true);
      Check(s != nullptr && s->field_count == int(std::size(kFields)) && s->key_count == 4, "StrucLoad_x");
      loaded.push_back(s);
    }
    // Descriptions are released only after all are loaded, still inside the timed round.
    for (DbkStruct* s : loaded) StrucRelease(s);
    dbkLogout(context);
    times.push_back(Seconds(std::chrono::steady_clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  // With an even count this takes the upper middle: 50 rounds give sorted index 25.
  double median = times[times.size() / 2], best = times.front();
  std::printf("dictionary of %d files, %zu fields and 4 keys (7 segments) each, %d rounds\n", files,
              std::size(kFields), rounds);
  std::printf("open + load all:  median %8.2f ms   best %8.2f ms\n", median * 1e3, best * 1e3);
  // Per-file time divides the whole round, login included: a 0.1 s median over 200 files prints
  // 500 us.
  std::printf("per file:         median %8.1f us   best %8.1f us\n", median * 1e6 / files, best * 1e6 / files);
  for (const char* suffix : {"", "-wal", "-shm", "-lck"}) std::remove((path + suffix).c_str());
  return 0;
}
