// The demo bank: the project the build makes, and one made afresh here from
// the same sources (the built one may have been changed in the workbench):
// every data file against its dictionary entry (velbtr stat), clean under
// velbtr check, its balances holding together, and the generator giving the
// same records on every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "dict/btrv_file.h"
#include "dict/dictionary.h"
#include "dict/field_convert.h"
#include "engine/btrieve.h"
#include "engine/tests/test_util.h"
#include "tests/support/run_program.h"
#include "tools/demogen/bank_data.h"
#include "tools/demogen/bank_gen.h"

namespace vel::demo {
namespace {

using engine::test::TempDir;

// The project made by the build target. It may have been edited by hand, so the content checks use
// Fresh instead.
const std::string kBuilt = DEMO_DIR;
using test::Ran;

// Runs a program with its output and errors caught in files of `dir`.
Ran RunTool(const TempDir& dir, const char* program, const std::vector<std::string>& args) {
  return test::RunProgram(dir.path(), program, args);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A project made from the sources as the build makes it, once per test process.
struct Project {
  TempDir dir;
  std::string dictionary, data, error;
  // The data directory must exist before the generator runs. The generator runs only when the
  // dictionary build exits 0, and the first failing step's standard error ends up in error.
  Project() : dictionary(dir.File("bank.def")), data(dir.File("dbfile")) {
    ::mkdir(data.c_str(), 0755);
    // The tools' captured output goes into a separate directory, away from the project files.
    TempDir scratch;
    Ran built = RunTool(scratch, VELBTR_TOOL, {"dict", "build", std::string(DEMO_SOURCE) + "/bank.dic", dictionary});
    Ran generated = built.status ? built : RunTool(scratch, DEMOGEN_TOOL, {dictionary, data});
    if (generated.status) error = generated.err;
  }
};

const Project& Fresh() {
  // Built on the first call and shared by every later test in the process; tests check error
  // before using it.
  static Project project;
  return project;
}

// ---- The dictionary ----------------------------------------------------------------

class Dictionary {
 public:
  explicit Dictionary(const std::string& path) {
    dict::DbkErrorBlock error;
    // A failed login leaves context_ null and discards the error block, so callers check
    // context().
    context_ = dict::dbkLogin(path.c_str(), &error);
  }
  ~Dictionary() {
    if (context_) dict::dbkLogout(context_);
  }
  dict::DbkContext* context() const { return context_; }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    dict::dbkEnumFiles(
        context_,
        [](const dict::DbkFileInfo& f, void* out) {
          // The callback returns 0 for every entry, so enumeration continues; the names come in
          // the dictionary's order, and callers sort them.
          static_cast<std::vector<std::string>*>(out)->push_back(f.name);
          return 0;
        },
        &names);
    return names;
  }

 private:
  dict::DbkContext* context_ = nullptr;
};

// What velbtr stat says of one segment, or what the dictionary calls for.
struct Segment {
  // Segments of one key share its number, and keys are numbered from 0.
  int key = 0, position = 0, length = 0;
  unsigned flags = 0, null_value = 0;
  std::string type;
  // The defaulted comparison lets EXPECT_EQ compare whole segment lists, and operator<< below
  // makes any mismatch readable.
  bool operator==(const Segment&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Segment& s) {
  return out << "key " << s.key << " position " << s.position << " length " << s.length << " " << s.type
             << " flags 0x" << std::hex << s.flags << " null 0x" << s.null_value << std::dec;
}

struct FileSpec {
  int record_length = -1, page_size = -1, keys = -1;
  unsigned file_flags = 0;
  std::vector<Segment> segments;
};

// Parses velbtr stat output line by line by trying each pattern in turn. A "key N:" line sets the
// key for the segment lines that follow it. A header that never appears leaves its field at -1.
FileSpec ParseStat(const std::string& text) {
  FileSpec f;
  int key = -1;
  for (const std::string& line : Lines(text)) {
    Segment s;
    char type[32] = {};
    int number = 0;
    if (std::sscanf(line.c_str(), "record length: %d", &f.record_length) == 1) continue;
    if (std::sscanf(line.c_str(), "page size: %d", &f.page_size) == 1) continue;
    if (std::sscanf(line.c_str(), "file flags: 0x%x", &f.file_flags) == 1) continue;
    if (std::sscanf(line.c_str(), "keys: %d", &f.keys) == 1) continue;
    if (std::sscanf(line.c_str(), "key %d:", &key) == 1) continue;
    // A segment counts only when all five values match; %31[A-Z] fits the 32-byte type buffer,
    // terminator included.
    if (std::sscanf(line.c_str(), " segment %d: position %d, length %d, %31[A-Z], flags 0x%x", &number, &s.position,
                    &s.length, type, &s.flags) == 5) {
      s.key = key;
      s.type = type;
      size_t null = line.find("null value 0x");
      // The hex digits start 13 characters after the match, just past "null value 0x".
      if (null != std::string::npos) s.null_value = unsigned(std::stoul(line.substr(null + 13), nullptr, 16));
      f.segments.push_back(s);
    }
  }
  return f;
}

// The specification the dictionary entry gives the file.
FileSpec Expected(dict::DbkContext* context, const std::string& name) {
  FileSpec f;
  std::unique_ptr<dict::DbkEntry> entry = dict::dbkGetStruct(context, name);
  if (!entry) return f;
  dict::FileRecord file = dict::FileRecord::Read(entry->file);
  f.page_size = file.page_size;
  f.file_flags = file.file_flags;
  // Fields are laid out back to back in declaration order. For example, sizes 4, 10 and 2 give
  // offsets 0, 4 and 14 and a record length of 16.
  std::map<uint32_t, int> offsets;  // field code -> offset in the record
  int offset = 0;
  for (const dict::DictRecord& r : entry->fields) {
    dict::FieldRecord field = dict::FieldRecord::Read(r);
    offsets[field.code] = offset;
    offset += field.size;
  }
  f.record_length = offset;
  int key = 0;
  for (const dict::DictRecord& r : entry->keys) {
    dict::KeyRecord k = dict::KeyRecord::Read(r);
    Segment s;
    s.key = key;
    // Stat counts positions from 1, hence the +1. A segment 3 bytes into a field at offset 14 is
    // reported at position 18. at() throws when a key names a field missing from the entry.
    s.position = offsets.at(k.field_code) + k.offset + 1;
    s.length = k.length;
    s.flags = k.flags;
    s.type = dict::KeyTypeOf(k.type)->name;
    // A null value is expected only on segments flagged kKeyNullAll or kKeyNullAny; otherwise it
    // stays 0, as ParseStat leaves it when stat prints none.
    if (k.flags & (engine::kKeyNullAll | engine::kKeyNullAny)) s.null_value = k.null_value;
    f.segments.push_back(s);
    // A continued segment shares its key with the next one, so the key number advances only after
    // a key's last segment; the final value is the key count.
    if (!(k.flags & dict::kSegContinued)) ++key;
  }
  f.keys = key;
  return f;
}

TEST(DemoBank, TheBuildMakesTheProject) {
  Dictionary d(kBuilt + "/def/bank.def");
  ASSERT_NE(d.context(), nullptr) << kBuilt << ": not built (target demo_bank)";
  std::vector<std::string> files = d.Files();
  std::vector<std::string> generated(std::begin(demogen::kBankFiles), std::end(demogen::kBankFiles));
  std::sort(files.begin(), files.end());
  std::sort(generated.begin(), generated.end());
  EXPECT_EQ(files, generated);
  // Every file in the dictionary must have a readable .dbt in dbfile.
  for (const std::string& name : files) EXPECT_EQ(::access((kBuilt + "/dbfile/" + name + ".dbt").c_str(), R_OK), 0) << name;
  EXPECT_EQ(::access((kBuilt + "/txtfile").c_str(), W_OK), 0);
  EXPECT_EQ(::access((kBuilt + "/mac/propis.mac").c_str(), R_OK), 0);
}

TEST(DemoBank, StatAgreesWithTheDictionaryAndCheckIsClean) {
  const Project& p = Fresh();
  ASSERT_EQ(p.error, "");
  Dictionary d(p.dictionary);
  ASSERT_NE(d.context(), nullptr);
  TempDir tmp;
  std::vector<std::string> files = d.Files();
  EXPECT_EQ(files.size(), std::size(demogen::kBankFiles));
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    std::string path = p.data + "/" + name + ".dbt";
    Ran stat = RunTool(tmp, VELBTR_TOOL, {"stat", path});
    ASSERT_EQ(stat.status, 0) << stat.err;
    FileSpec got = ParseStat(stat.out), want = Expected(d.context(), name);
    EXPECT_EQ(got.record_length, want.record_length);
    EXPECT_EQ(got.page_size, want.page_size);
    EXPECT_EQ(got.file_flags, want.file_flags);
    EXPECT_EQ(got.keys, want.keys);
    EXPECT_GT(got.keys, 0);
    EXPECT_EQ(got.segments, want.segments);

    Ran check = RunTool(tmp, VELBTR_TOOL, {"check", path});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with "ok: ".
    EXPECT_EQ(check.out.rfind("ok: ", 0), 0u) << check.out;
  }
}

// ---- The records -------------------------------------------------------------------

// The records of one data file with the field layout of its description.
class Records {
 public:
  Records(dict::DbkContext* context, const std::string& name, const std::string& dir) {
    description_ = dict::StrucLoad_x(context, name, false);
    // Without a description no rows are read, and Field below must not be used.
    if (!description_) return;
    std::unique_ptr<dict::BtrvFile> f;
    // A failed open leaves rows_ empty, which the callers' size checks then catch.
    if (dict::BtrvFile::Open(&f, dir + "/" + name + ".dbt", engine::kOpenReadOnly,
                             uint32_t(description_->record_size), 255, 0) != 0)
      return;
    // Reads until the first non-zero status, copying data_length bytes of each record.
    for (int st = f->Read(engine::kOpGetFirst); st == 0; st = f->Read(engine::kOpGetNext))
      rows_.emplace_back(reinterpret_cast<const char*>(f->record()), f->data_length());
  }
  ~Records() {
    if (description_) dict::StrucRelease(description_);
  }

  const std::vector<std::string>& rows() const { return rows_; }

  const dict::DbkField& Field(const char* utf8) const {
    int i = dict::StrucFieldIndex(description_, Utf8ToCp866(utf8));
    EXPECT_GE(i, 0) << utf8;
    // An unknown field fails the expectation but falls back to field 0, so the test goes on
    // without indexing out of range.
    return description_->fields[i < 0 ? 0 : i];
  }
  std::string Text(const std::string& row, const char* field) const {
    const dict::DbkField& f = Field(field);
    // Fixed-width text runs to the first NUL or to the field size, whichever comes first.
    return std::string(row.c_str() + f.offset, strnlen(row.c_str() + f.offset, size_t(f.size)));
  }
  int64_t Integer(const std::string& row, const char* field) const {
    const dict::DbkField& f = Field(field);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(row.data()) + f.offset;
    if (f.size == 1) return p[0];
    // Reads little-endian integers: a 2-byte field is sign-extended, and any size above 2 is read
    // as 4 signed bytes. A 1-byte field is unsigned.
    if (f.size == 2) return int16_t(p[0] | p[1] << 8);
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  }
  // A money field in kopecks.
  int64_t Money(const std::string& row, const char* field) const {
    const dict::DbkField& f = Field(field);
    const char* p = row.data() + f.offset;
    long double v;
    // A 10-byte field holds an extended real; any other size is read as an 8-byte double.
    if (f.size == 10) {
      v = dict::ReadExtended(p);
    } else {
      double d;
      std::memcpy(&d, p, 8);
      v = d;
    }
    // Rounds to the nearest whole number, so float noise such as 1234.9999 counts as 1235.
    return std::llroundl(v);  // whole kopecks
  }
  uint32_t Date(const std::string& row, const char* field) const {
    const dict::DbkField& f = Field(field);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(row.data()) + f.offset;
    // Bytes 2 and 3 form the top 16 bits, little-endian, then byte 1, then byte 0. For example,
    // bytes 1F 0C C4 07 give 0x07C40C1F.
    return uint32_t(p[2] | p[3] << 8) << 16 | uint32_t(p[1]) << 8 | p[0];  // sorts like the date
  }

 private:
  dict::DbkStruct* description_ = nullptr;
  std::vector<std::string> rows_;
};

// The CP866 byte of one character, to compare with a one-byte sign field.
uint8_t Cp(char32_t c) { return uint8_t(UnicodeToCp866(c)); }

TEST(DemoBank, BalancesHoldTogether) {
  const Project& p = Fresh();
  ASSERT_EQ(p.error, "");
  Dictionary d(p.dictionary);
  ASSERT_NE(d.context(), nullptr);
  Records accounts(d.context(), "account", p.data), payments(d.context(), "platdoc", p.data),
      journal(d.context(), "journal", p.data), offices(d.context(), "office", p.data);
  ASSERT_GT(accounts.rows().size(), 500u);
  ASSERT_GE(payments.rows().size(), 3000u);
  ASSERT_FALSE(offices.rows().empty());
  // The first office's BIK, which every account number is checked against.
  std::string bik = offices.Text(offices.rows()[0], "BIK");

  struct Turnover {
    int64_t debit = 0, credit = 0;
  };
  std::map<std::string, Turnover> moved;
  std::map<uint32_t, std::pair<int64_t, int64_t>> days;  // date -> documents, ruble turnover
  std::map<std::string, int64_t> currency;
  // Maps each account number to its currency code, for checking documents against it.
  for (const std::string& a : accounts.rows()) currency[accounts.Text(a, "Счет")] = accounts.Integer(a, "Валюта");
  for (const std::string& p : payments.rows()) {
    std::string debit = payments.Text(p, "СчетДб"), credit = payments.Text(p, "СчетКр");
    int64_t amount = payments.Money(p, "Сумма");
    // Both accounts of every document must exist and share the document's currency.
    ASSERT_TRUE(currency.count(debit) && currency.count(credit)) << debit << " " << credit;
    EXPECT_EQ(currency[debit], payments.Integer(p, "Валюта"));
    EXPECT_EQ(currency[credit], payments.Integer(p, "Валюта"));
    EXPECT_GT(amount, 0);
    moved[debit].debit += amount;
    moved[credit].credit += amount;
    // Keyed by packed date: counts the documents of each day and sums their ruble amounts.
    auto& day = days[payments.Date(p, "Дата")];
    ++day.first;
    day.second += payments.Money(p, "СуммаРуб");
  }
  for (const std::string& a : accounts.rows()) {
    std::string number = accounts.Text(a, "Счет");
    SCOPED_TRACE(number);
    EXPECT_TRUE(demogen::AccountValid(bik, number));
    int64_t opening = accounts.Money(a, "ВхОстаток"), debit = accounts.Money(a, "ОборотДб"),
            credit = accounts.Money(a, "ОборотКр"), balance = accounts.Money(a, "Остаток");
    EXPECT_EQ(debit, moved[number].debit);
    EXPECT_EQ(credit, moved[number].credit);
    bool active = accounts.Integer(a, "Признак") == Cp(U'А');
    // An account whose sign is А gains on the debit side, any other on the credit side. Opening
    // 1000, debit 300 and credit 100 give 1200 in the first case and 800 in the second.
    EXPECT_EQ(balance, active ? opening + debit - credit : opening - debit + credit);
    EXPECT_GE(balance, 0);
  }
  size_t documents = 0;
  for (const std::string& j : journal.rows()) {
    // operator[] creates a zero entry for a journal day without documents, so that day must report
    // 0 and 0.
    auto& day = days[journal.Date(j, "Дата")];
    EXPECT_EQ(journal.Integer(j, "Документов"), day.first);
    EXPECT_EQ(journal.Money(j, "ОборотРуб"), day.second);
    documents += size_t(journal.Integer(j, "Документов"));
  }
  // Together with the per-day checks, this equality means every document date has a journal row.
  EXPECT_EQ(documents, payments.rows().size());  // no document outside the journal's days
}

// ---- The generator -----------------------------------------------------------------

// Every file of `dir` dumped in the order of each of its keys and physically.
std::string DumpAll(const TempDir& tmp, const std::string& dir) {
  std::string all;
  for (const char* name : demogen::kBankFiles) {
    std::string path = dir + "/" + name + ".dbt";
    // Each file is dumped in key 0 order, key 1 order and physical order (-1), each dump labelled
    // so a difference can be located.
    for (const char* key : {"0", "1", "-1"}) {
      Ran dump = RunTool(tmp, VELBTR_TOOL, {"dump", path, "--hex", "--key", key});
      EXPECT_EQ(dump.status, 0) << path << dump.err;
      all += std::string(name) + " " + key + "\n" + dump.out;
    }
  }
  return all;
}

TEST(Demogen, TwoRunsGiveTheSameRecords) {
  const Project& p = Fresh();
  ASSERT_EQ(p.error, "");
  TempDir tmp, again;
  // A second run from the same dictionary into an empty directory, to compare with the Fresh
  // project's data.
  Ran gen = RunTool(tmp, DEMOGEN_TOOL, {p.dictionary, again.path()});
  ASSERT_EQ(gen.status, 0) << gen.err;
  EXPECT_EQ(gen.err, "");  // no progress lines when standard error is no terminal
  std::string first = DumpAll(tmp, p.data), second = DumpAll(tmp, again.path());
  EXPECT_GT(first.size(), 1000000u);
  // EXPECT_TRUE keeps a mismatch from printing two dumps over a megabyte each.
  EXPECT_TRUE(first == second) << "the dumps differ";
}

TEST(Demogen, RecordsOptionSetsThePaymentCountOnly) {
  const Project& p = Fresh();
  ASSERT_EQ(p.error, "");
  Dictionary d(p.dictionary);
  ASSERT_NE(d.context(), nullptr);
  TempDir tmp, out;
  for (const char* count : {"1234", "0"}) {
    // The same directory serves both runs, so the run with "0" must replace the first run's 1234
    // payments and leave none.
    Ran gen = RunTool(tmp, DEMOGEN_TOOL, {p.dictionary, out.path(), "--records", count});
    ASSERT_EQ(gen.status, 0) << gen.err;
    EXPECT_EQ(Records(d.context(), "platdoc", out.path()).rows().size(), std::stoul(count));
    // Only the payment count may change; the client table must match the default run.
    EXPECT_EQ(Records(d.context(), "client", out.path()).rows().size(),
              Records(d.context(), "client", p.data).rows().size());
  }
}

TEST(Demogen, CommandLineErrors) {
  const Project& p = Fresh();
  ASSERT_EQ(p.error, "");
  const std::string& dictionary = p.dictionary;
  TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "give the dictionary"},
      {{dictionary}, 2, "give the dictionary"},
      {{dictionary, tmp.path(), "--scale", "0"}, 2, "bad number for --scale"},
      {{dictionary, tmp.path(), "--records"}, 2, "needs a number"},
      {{dictionary, tmp.path(), "--color"}, 2, "unknown option"},
      {{tmp.File("none.def"), tmp.path()}, 1, "cannot open the dictionary"},
      {{dictionary, tmp.File("no/such/dir")}, 1, "cannot create"},
  };
  // Usage errors must exit with 2 and failures to open or create with 1; each message is matched
  // as a substring of standard error.
  for (const Case& c : cases) {
    Ran r = RunTool(tmp, DEMOGEN_TOOL, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vel::demo
