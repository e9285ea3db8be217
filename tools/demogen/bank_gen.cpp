/*
 * Builds a demo bank database from a data dictionary: it logs in, creates each data file the
 * dictionary describes, and fills it with pseudo-random but repeatable records. Bank::Run fixes
 * the order. Offices, operators, currencies and daily rates come first, then clients and their
 * accounts in memory. The working days' payment documents and journal entries are next; they post
 * amounts to the in-memory accounts. The accounts file goes last, with its final turnovers and
 * balances. Writer wraps every insert in batched transactions over all files and owns the
 * dictionary context. Any failure is thrown as GenFailure, reported once by GenerateBank, and
 * turns the exit code into 1.
 */
#include "tools/demogen/bank_gen.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/codepage.h"
#include "base/path.h"
#include "dict/btrv_call.h"
#include "dict/btrv_file.h"
#include "dict/dictionary.h"
#include "engine/btrieve.h"
#include "tools/demogen/bank_data.h"
#include "tools/demogen/record_image.h"
#include "tools/demogen/rng.h"

namespace vel::demogen {

namespace {

using dict::FieldType;

// Raised for anything that stops the generation; caught in GenerateBank.
struct GenFailure {
  // Message in UTF-8, printed after "demogen: " by GenerateBank.
  std::string text;
};

// Changing it changes the contents of every generated file.
constexpr uint64_t kSeed = 0x56454C2D42414E4Bull;  // every stream derives from it
// The bank's identification code; it goes into the check digit of every account number and into
// the BIK field of each office.
constexpr char kBik[] = "044525987";
// Currency code of the ruble, the same code as the first entry of kCurrencies; rates and
// equivalents treat it as exactly one ruble.
constexpr int kRub = 810;

// The period of the payment documents and of the currency rates.
constexpr Date kPeriodStart{2023, 1, 9};
// Payment documents stop on this day, and so do the daily rates.
constexpr Date kPeriodEnd{2023, 3, 31};
// Rates begin a week before the first document, so Rate finds a stored value for every day of the
// payment period.
constexpr Date kRatesStart{2023, 1, 1};

// Both per-scale counts are multiplied by options.scale; options.records, when not negative,
// replaces the payment count.
constexpr int64_t kClientsPerScale = 500;
constexpr int64_t kPaymentsPerScale = 3000;
// Counted over all tables together, not per file.
constexpr uint64_t kBatch = 1000;  // inserts per transaction

// Non-working days of the period besides Saturdays and Sundays.
bool Holiday(const Date& d) {
  // The January days are tied to 2023; the February and March days match on month and day alone.
  return (d.year == 2023 && d.month == 1 && d.day <= 8) || (d.month == 2 && (d.day == 23 || d.day == 24)) ||
         (d.month == 3 && d.day == 8);
}

bool WorkingDay(const Date& d) { return Weekday(d) < 5 && !Holiday(d); }

Date AddDays(const Date& d, int64_t days) { return FromDayNumber(DayNumber(d) + days); }

// A day from `from` to `to`; `from` itself when the range is empty.
Date RandomDate(Rng& rng, const Date& from, const Date& to) {
  // Keeps rng.Range from getting an inverted range; no random number is drawn in that case.
  if (DayNumber(to) < DayNumber(from)) return from;
  return FromDayNumber(rng.Range(DayNumber(from), DayNumber(to)));
}

// Indexed by month minus one, so a month outside 1..12 reads past the array.
const char* const kMonthsNominative[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                         "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

// A UTF-8 text as CP866; every character must have its CP866 byte.
std::string Cp(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    char32_t cp = 0;
    // An undecodable sequence gives n <= 0 and a character with no CP866 byte gives a negative
    // byte; both throw, and the message quotes the text that was still left.
    int n = DecodeUtf8(utf8, &cp);
    int byte = n > 0 ? UnicodeToCp866(cp) : -1;
    if (byte < 0) throw GenFailure{"text without a CP866 form: " + std::string(utf8)};
    out += char(byte);
    utf8.remove_prefix(size_t(n));
  }
  return out;
}

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer results are cut at 511 bytes by vsnprintf.
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Latin letters for a login.
std::string Translit(std::string_view utf8) {
  // One entry per capital letter from А to Я in code point order, shared by the small letters; an
  // empty entry drops the letter.
  static const char* const kLower[] = {"a", "b",  "v",  "g",  "d",    "e", "zh", "z", "i", "y",  "k",
                                       "l", "m",  "n",  "o",  "p",    "r", "s",  "t", "u", "f",  "kh",
                                       "ts", "ch", "sh", "shch", "",   "y", "",   "e", "yu", "ya"};
  std::string out;
  while (!utf8.empty()) {
    char32_t cp = 0;
    int n = DecodeUtf8(utf8, &cp);
    // Stops at the first undecodable sequence and keeps what was made so far.
    if (n <= 0) break;
    utf8.remove_prefix(size_t(n));
    // A capital letter upper-cases the first Latin letter of its part, so "Щ" gives "Shch".
    // Characters outside the two ranges (digits, spaces, punctuation) are skipped.
    if (cp >= U'А' && cp <= U'Я') {
      std::string part = kLower[cp - U'А'];
      if (!part.empty()) part[0] = char(part[0] - 'a' + 'A');
      out += part;
    } else if (cp >= U'а' && cp <= U'я') {
      out += kLower[cp - U'а'];
    }
  }
  return out;
}

// The first letter of a UTF-8 word.
std::string Initial(std::string_view utf8) {
  char32_t cp = 0;
  int n = DecodeUtf8(utf8, &cp);
  // Empty for an empty or undecodable word, so logins and "ИП" titles just lose that letter.
  return n > 0 ? std::string(utf8.substr(0, size_t(n))) : std::string();
}

// Amounts are kept in minor units (kopecks, cents).
int64_t Units(int64_t major) { return major * 100; }

// Ruble equivalent of `amount` at a rate of `rate_e4` / 10000 rubles per `per` units.
int64_t RubleEquivalent(int64_t amount, int64_t rate_e4, int per) {
  // Rounds half up. Example: 100.00 USD is 10000 cents; at 703375 and per 1, (10000 × 703375 +
  // 5000) / 10000 = 703375 kopecks, that is 7033.75 rubles. For 1000 JPY at 533958 per 100, the
  // divisor is 1000000 and the result is 53396 kopecks.
  int64_t divisor = int64_t(per) * 10000;
  return (amount * rate_e4 + divisor / 2) / divisor;
}

struct Currency {
  int code;
  const char* iso;
  const char* name;
  int per;          // the rate is given for this many units
  int64_t rate_e4;  // rate on 01.01.2023 in 1/10000 ruble
};

// The ruble entry stands at one ruble per unit; Rates skips it and Rate answers 10000 for it
// without looking up the map.
const Currency kCurrencies[] = {
    {810, "RUB", "Российский рубль", 1, 10000},       {840, "USD", "Доллар США", 1, 703375},
    {978, "EUR", "Евро", 1, 756553},                   {826, "GBP", "Фунт стерлингов", 1, 848402},
    {756, "CHF", "Швейцарский франк", 1, 762380},      {392, "JPY", "Японская иена", 100, 533958},
    {156, "CNY", "Китайский юань", 1, 98949},          {398, "KZT", "Казахстанский тенге", 100, 151986},
};

struct OfficeInfo {
  const char* name;
  const char* address;
  const char* phone;
  Date opened;
};

// Office codes are positions in this table plus one. The opening dates bound hiring dates, client
// registration dates and the opening dates of the cash accounts.
const OfficeInfo kOffices[] = {
    {"Филиал \"Московский\"", "г. Москва, ул. Новослободская, д. 23", "+7 (495) 730-12-00", {2004, 3, 15}},
    {"ДО \"Сокольники\"", "г. Москва, ул. Сокольническая Слобода, д. 16", "+7 (495) 730-12-10", {2009, 9, 1}},
    {"ДО \"Таганский\"", "г. Москва, ул. Большие Каменщики, д. 2", "+7 (495) 730-12-20", {2012, 4, 2}},
    {"ДО \"Химкинский\"", "Московская обл., г. Химки, ул. Ленина, д. 4", "+7 (495) 730-12-30", {2016, 11, 21}},
};
constexpr int kOfficeCount = int(std::size(kOffices));

// Operator roles (CHR): manager, chief accountant, cashier, clerk.
constexpr char32_t kRoleManager = U'У', kRoleChief = U'Г', kRoleCashier = U'К', kRoleClerk = U'О';

// One CP866 byte for a single character, written into CHR fields as an integer.
uint8_t CpChar(char32_t cp) { return uint8_t(UnicodeToCp866(cp)); }

// Document kinds (the operation code of the document).
enum Kind { kTransfer = 1, kWithdrawal = 3, kDeposit = 4, kInterest = 9, kCommission = 17 };

struct Operator {
  int number;
  int office;
  Person person;
  char32_t role;
  Date hired;
};

struct Client {
  int32_t id;
  Person person;
  int office;
  Date registered;
};

struct Account {
  std::string number;
  int32_t client = 0;  // 0: the bank's own account
  int currency = kRub;
  int office = 1;
  bool active = false;  // active accounts grow with debits
  int balance_account = 0;
  std::string title;  // UTF-8
  Date opened, closed;
  double rate = 0;  // interest, % a year
  int64_t opening = 0, debit = 0, credit = 0;
  Date last_move;

  // Example: a passive account with opening 1000, debit 300 and credit 200 holds 900. The same
  // numbers on an active account give 1100.
  int64_t Balance() const { return active ? opening + debit - credit : opening - debit + credit; }
  // What may leave the account without taking it below zero.
  int64_t Available() const { return std::max<int64_t>(Balance(), 0); }
};

// ---- Output -----------------------------------------------------------------------

class Progress {
 public:
  Progress(std::FILE* err, bool enabled) : err_(err), enabled_(enabled) {}
  ~Progress() { Clear(); }
  // The first call always prints; later calls print at most every 500 ms. "\r" with the
  // erase-to-end-of-line sequence keeps the line in place, and a zero total leaves out the "of"
  // part.
  void Show(const char* file, uint64_t done, uint64_t total) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(500)) return;
    last_ = now;
    shown_ = true;
    if (total)
      std::fprintf(err_, "\rdemogen: %s %llu of %llu\x1b[K", file, static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(total));
    else
      std::fprintf(err_, "\rdemogen: %s %llu\x1b[K", file, static_cast<unsigned long long>(done));
    std::fflush(err_);
  }
  // Nothing is printed unless a line was shown, so a disabled Progress writes nothing at all.
  void Clear() {
    if (!shown_) return;
    std::fprintf(err_, "\r\x1b[K");
    std::fflush(err_);
    shown_ = false;
  }

 private:
  std::FILE* err_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// One data file being filled: its description, record image and handle.
class Table {
 public:
  // Takes ownership of the description, which the destructor releases, as well as of the open file
  // and the record image.
  Table(dict::DbkStruct* description, std::unique_ptr<dict::BtrvFile> file, std::unique_ptr<RecordImage> image)
      : description_(description), file_(std::move(file)), image_(std::move(image)) {}
  ~Table() { dict::StrucRelease(description_); }

  RecordImage& image() { return *image_; }
  int Field(std::string_view name, std::initializer_list<FieldType> types) const { return image_->Field(name, types); }
  const char* name() const { return description_->name; }
  dict::BtrvFile& file() { return *file_; }
  // Records inserted so far; it feeds the progress line and the record number in an insert error.
  uint64_t count = 0;

 private:
  dict::DbkStruct* description_;
  std::unique_ptr<dict::BtrvFile> file_;
  std::unique_ptr<RecordImage> image_;
};

class Writer {
 public:
  // Keeps options by reference, so the options must outlive the writer.
  Writer(const GenOptions& options, std::FILE* err) : options_(options), progress_(err, options.progress) {}
  ~Writer() {
    // An uncommitted batch is rolled back when generation fails. Tables, whose descriptions came
    // from the context, are released before logging out.
    if (in_transaction_) dict::BtrvFile::AbortTransaction();
    tables_.clear();
    if (context_) dict::dbkLogout(context_);
  }

  void Login() {
    dict::DbkErrorBlock error;
    context_ = dict::dbkLoginEx2(options_.dictionary.c_str(), nullptr, nullptr, nullptr, nullptr, /*report=*/false,
                                 /*read_only=*/true, &error, options_.data_dir.c_str());
    if (!context_) {
      // The dictionary reports either a Btrieve status or its own CP866 text; the message is built
      // from whichever one it gives.
      std::string why = error.btrieve ? "status " + std::to_string(error.status) + " (" +
                                            Cp866ToUtf8(dict::BtrvStatusText(error.status)) + ")"
                                      : Cp866ToUtf8(error.text);
      throw GenFailure{options_.dictionary + ": cannot open the dictionary: " + why};
    }
  }

  // Creates the data file of `name` (replacing an old one) and opens it.
  Table& Create(const char* name) {
    dict::DbkStruct* description = dict::StrucLoad_x(context_, name, false);
    if (!description) throw GenFailure{std::string(name) + ": " + ContextError("not in the dictionary")};
    std::string path = JoinPath(options_.data_dir, std::string(name) + ".dbt");
    // The image is built before the file because Open takes the record size and buffer from it.
    auto image = std::make_unique<RecordImage>(description);
    int st = dict::dbkCreateFile(context_, name, path.c_str());
    std::unique_ptr<dict::BtrvFile> file;
    if (st == 0)
      st = dict::BtrvFile::Open(&file, path, engine::kOpenNormal, image->size(), 255, 0, nullptr, image->data());
    // A failed create or open releases the description here, since no Table exists yet to own it.
    if (st != 0) {
      dict::StrucRelease(description);
      throw GenFailure{path + ": cannot create: " + StatusText(st)};
    }
    tables_.push_back(std::make_unique<Table>(description, std::move(file), std::move(image)));
    return *tables_.back();
  }

  // Inserts the table's record image; `total` only feeds the progress line.
  void Insert(Table& table, uint64_t total = 0) {
    // A transaction starts lazily on the first insert after a commit. It spans whatever tables are
    // written until kBatch inserts have gathered.
    if (!in_transaction_) {
      int st = dict::BtrvFile::BeginTransaction(dict::Requester().lock_bias);
      if (st != 0) throw GenFailure{std::string("cannot begin a transaction: ") + StatusText(st)};
      in_transaction_ = true;
    }
    dict::BtrvFile& f = table.file();
    // The length and key are set on each insert because every table shares the same way of calling
    // Operation.
    f.set_data_length(table.image().size());
    f.set_key_number(0);
    int st = f.Operation(engine::kOpInsert);
    if (st != 0)
      throw GenFailure{std::string(table.name()) + ": record " + std::to_string(table.count + 1) +
                       " refused: " + StatusText(st)};
    ++table.count;
    // pending_ counts inserts in all tables, so a batch can mix records of several files.
    if (++pending_ >= kBatch) Commit();
    progress_.Show(table.name(), table.count, total);
  }

  void Commit() {
    if (!in_transaction_) return;
    // The flag is cleared before EndTransaction, so a failed commit is not followed by an abort in
    // the destructor.
    in_transaction_ = false;
    pending_ = 0;
    int st = dict::BtrvFile::EndTransaction();
    if (st != 0) throw GenFailure{std::string("cannot commit: ") + StatusText(st)};
  }

  // Commits and closes every file.
  void Finish() {
    // Commits the last partial batch before any file is closed.
    Commit();
    progress_.Clear();
    for (auto& t : tables_) {
      int st = t->file().Close();
      if (st != 0) throw GenFailure{std::string(t->name()) + ": cannot close: " + StatusText(st)};
    }
  }

 private:
  static std::string StatusText(int status) {
    // Negative statuses are system errors; their text is used when one exists, otherwise the
    // Btrieve status text.
    const char* text = status < 0 ? dict::SystemStatusText(status) : nullptr;
    return "status " + std::to_string(status) + " (" + Cp866ToUtf8(text ? text : dict::BtrvStatusText(status)) + ")";
  }

  std::string ContextError(const char* fallback) const {
    // Used only right after a failed dictionary call, whose error the context still holds.
    if (context_->error.btrieve) return StatusText(context_->error.status);
    return context_->error.text[0] ? Cp866ToUtf8(context_->error.text) : fallback;
  }

  const GenOptions& options_;
  Progress progress_;
  dict::DbkContext* context_ = nullptr;
  std::vector<std::unique_ptr<Table>> tables_;
  bool in_transaction_ = false;
  uint64_t pending_ = 0;
};

// ---- The bank -------------------------------------------------------------------------

class Bank {
 public:
  Bank(const GenOptions& options, Writer* writer) : options_(options), out_(*writer) {}

  // Offices fills managers_, which Operators needs. Rates fills rates_ and Clients fills clients_,
  // which are used by Payments and OpenAccounts. WriteAccounts must follow Payments so the
  // turnovers are final.
  void Run() {
    Offices();
    Operators();
    Currencies();
    Rates();
    Clients();
    OpenAccounts();
    Payments();
    WriteAccounts();
    out_.Finish();
  }

 private:
  // Every file has its own stream, so that the size of one leaves the others as they are.
  static Rng Stream(uint64_t n) { return Rng(kSeed ^ (n * 0x9E3779B97F4A7C15ull)); }

  void Offices() {
    Table& t = out_.Create("office");
    RecordImage& r = t.image();
    // Each field is looked up by name and must have one of the listed types; the returned index is
    // used by every Put call below.
    int code = t.Field("Code", {dict::kFieldInt}), name = t.Field("Наименование", {dict::kFieldString}),
        address = t.Field("Адрес", {dict::kFieldString}), bik = t.Field("BIK", {dict::kFieldNumstr}),
        phone = t.Field("Телефон", {dict::kFieldString}), opened = t.Field("Открыто", {dict::kFieldDate}),
        manager = t.Field("Управляющий", {dict::kFieldString});
    Rng rng = Stream(1);
    for (int i = 0; i < kOfficeCount; ++i) {
      const OfficeInfo& o = kOffices[i];
      // The person heading each office is kept in office order; office 1's head is reused as its
      // manager operator.
      Person head = MakePerson(rng, rng.Percent(40));
      managers_.push_back(head);
      r.Clear();
      r.PutInteger(code, i + 1);
      r.PutText(name, Cp(o.name));
      r.PutText(address, Cp(o.address));
      r.PutText(bik, kBik);
      r.PutText(phone, Cp(o.phone));
      r.PutDate(opened, o.opened);
      r.PutText(manager, Cp(head.surname + " " + head.name + " " + head.patronymic));
      out_.Insert(t);
    }
  }

  void Operators() {
    Table& t = out_.Create("operator");
    RecordImage& r = t.image();
    int number = t.Field("TabNum", {dict::kFieldInt}), office = t.Field("Office", {dict::kFieldInt}),
        fio = t.Field("ФИО", {dict::kFieldString}), login = t.Field("Login", {dict::kFieldString}),
        role = t.Field("Роль", {dict::kFieldChr}), hired = t.Field("Принят", {dict::kFieldDate});
    Rng rng = Stream(2);
    std::set<std::string> logins;  // upper-cased: the login key ignores case
    // Personnel numbers are consecutive from 101 across all offices. Office 1 gets six roles and
    // every other office three, so each office has at least one cashier and one clerk.
    int next = 101;
    for (int o = 1; o <= kOfficeCount; ++o) {
      std::vector<char32_t> roles = {kRoleCashier, kRoleClerk, kRoleClerk};
      if (o == 1) roles = {kRoleManager, kRoleChief, kRoleCashier, kRoleCashier, kRoleClerk, kRoleClerk};
      for (char32_t rl : roles) {
        // The hiring date falls between the office's opening and 30 days before the period.
        Operator op{next++, o, rl == kRoleManager ? managers_[0] : MakePerson(rng, rng.Percent(65)), rl,
                    RandomDate(rng, kOffices[o - 1].opened, AddDays(kPeriodStart, -30))};
        // Login: up to nine Latin letters of the surname plus the two initials, for example
        // "IvanovIP".
        std::string base = Translit(op.person.surname).substr(0, 9) + Translit(Initial(op.person.name)).substr(0, 1) +
                           Translit(Initial(op.person.patronymic)).substr(0, 1);
        std::string name = base;
        // A duplicate, checked without regard to case, gets a numeric suffix from 2 upward:
        // "IvanovIP2", "IvanovIP3".
        for (int k = 2; !logins.insert(Upper(name)).second; ++k) name = base + std::to_string(k);
        r.Clear();
        r.PutInteger(number, op.number);
        r.PutInteger(office, op.office);
        r.PutText(fio, Cp(op.person.surname + " " + op.person.name + " " + op.person.patronymic));
        r.PutText(login, name);
        r.PutInteger(role, CpChar(op.role));
        r.PutDate(hired, op.hired);
        out_.Insert(t);
        operators_.push_back(op);
      }
    }
  }

  static std::string Upper(std::string text) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
  }

  // The operator of `role` at `office` who handles a document (any of them when there are several).
  int OperatorFor(Rng& rng, int office, char32_t role) {
    std::vector<int> found;
    for (const Operator& op : operators_)
      if (op.office == office && op.role == role) found.push_back(op.number);
    // With no operator of that role at the office, the first operator stands in; this needs
    // Operators to have run.
    if (found.empty()) return operators_.front().number;
    return found[rng.Below(found.size())];
  }

  void Currencies() {
    // All eight currencies are written here, the ruble included.
    Table& t = out_.Create("valuta");
    RecordImage& r = t.image();
    int code = t.Field("Code", {dict::kFieldInt}), iso = t.Field("ISO", {dict::kFieldString}),
        name = t.Field("Название", {dict::kFieldString}), per = t.Field("Единиц", {dict::kFieldInt});
    for (const Currency& c : kCurrencies) {
      r.Clear();
      r.PutInteger(code, c.code);
      r.PutText(iso, c.iso);
      r.PutText(name, Cp(c.name));
      r.PutInteger(per, c.per);
      out_.Insert(t);
    }
  }

  // Official rates for every calendar day; they move on working days and
  // hold over weekends and holidays.
  void Rates() {
    // One record per non-ruble currency for each calendar day from 1 January to 31 March, 90 days
    // in all.
    Table& t = out_.Create("kurs");
    RecordImage& r = t.image();
    int currency = t.Field("Валюта", {dict::kFieldInt}), date = t.Field("Дата", {dict::kFieldDate}),
        rate = t.Field("Курс", {dict::kFieldLdouble, dict::kFieldDouble}), per = t.Field("Единиц", {dict::kFieldInt}),
        change = t.Field("Изменение", {dict::kFieldFloat}), time = t.Field("Время", {dict::kFieldTime});
    Rng rng = Stream(3);
    for (const Currency& c : kCurrencies) {
      if (c.code == kRub) continue;
      int64_t value = c.rate_e4;
      for (int64_t day = DayNumber(kRatesStart); day <= DayNumber(kPeriodEnd); ++day) {
        Date d = FromDayNumber(day);
        int64_t before = value;
        // On working days the rate moves by Range(-80, 100) ten-thousandths of itself. Example:
        // 703375 with a draw of 50 gains 703375 × 50 / 10000 = 3516. Other days repeat the
        // previous value.
        if (WorkingDay(d)) value += value * rng.Range(-80, 100) / 10000;
        // Keyed by day number so Payments can look up the rate of any document date.
        rates_[{c.code, day}] = value;
        r.Clear();
        r.PutInteger(currency, c.code);
        r.PutDate(date, d);
        r.PutReal(rate, double(value) / 10000.0);
        r.PutInteger(per, c.per);
        // Change in percent with two decimals: 3516 × 10000 / 703375 = 49, stored as 0.49.
        r.PutReal(change, double((value - before) * 10000 / before) / 100.0);
        // Rates are stamped between 15:20 and 15:45.
        r.PutTime(time, 15, int(rng.Range(20, 45)), int(rng.Below(60)));
        out_.Insert(t);
      }
    }
  }

  int64_t Rate(int currency, const Date& d) const {
    if (currency == kRub) return 10000;
    auto it = rates_.find({currency, DayNumber(d)});
    // A day with no stored rate counts as one ruble per unit.
    return it == rates_.end() ? 10000 : it->second;
  }

  static int Per(int currency) {
    for (const Currency& c : kCurrencies)
      if (c.code == currency) return c.per;
    // Unknown codes count per single unit.
    return 1;
  }

  int64_t ClientCount() const { return kClientsPerScale * options_.scale; }

  void Clients() {
    Table& t = out_.Create("client");
    RecordImage& r = t.image();
    int id = t.Field("ClientID", {dict::kFieldLong}), surname = t.Field("Фамилия", {dict::kFieldString}),
        name = t.Field("Имя", {dict::kFieldString}), patronymic = t.Field("Отчество", {dict::kFieldString}),
        sex = t.Field("Пол", {dict::kFieldChr}), born = t.Field("ДатаРожд", {dict::kFieldDate}),
        inn = t.Field("ИНН", {dict::kFieldString}), passport = t.Field("Паспорт", {dict::kFieldString}),
        issued = t.Field("ДатаВыдачи", {dict::kFieldDate}), address = t.Field("Адрес", {dict::kFieldString}),
        phone = t.Field("Телефон", {dict::kFieldString}), office = t.Field("Office", {dict::kFieldInt}),
        registered = t.Field("RegDate", {dict::kFieldDate}), resident = t.Field("Resident", {dict::kFieldChr});
    Rng rng = Stream(4);
    std::set<std::string> inns;
    // Client ids run consecutively from 100001.
    for (int64_t i = 0; i < ClientCount(); ++i) {
      Client c;
      c.id = int32_t(100001 + i);
      c.person = MakePerson(rng, rng.Percent(52));
      c.office = int(rng.Range(1, kOfficeCount));
      Date birth = RandomDate(rng, {1942, 1, 1}, {2004, 12, 31});
      // 18 × 365 + 5 days stands for eighteen years with their leap days. A client is also never
      // registered before the office opened.
      Date earliest = std::max({AddDays(birth, 18 * 365 + 5), kOffices[c.office - 1].opened}, DateLess);
      // About 6 per cent of clients register during the period, at least ten days before it ends.
      // The rest register before it; the clamp after this covers an empty range, where RandomDate
      // returns its start.
      c.registered = rng.Percent(6) ? RandomDate(rng, kPeriodStart, AddDays(kPeriodEnd, -10))
                                    : RandomDate(rng, earliest, AddDays(kPeriodStart, -1));
      if (DateLess(c.registered, earliest)) c.registered = earliest;
      bool is_resident = !rng.Percent(4);
      std::string address_text = MakeAddress(rng);
      std::string inn_text;
      // About 85 per cent of residents get a taxpayer number, region 77 for Moscow addresses and
      // 50 otherwise. A duplicate is redrawn until the set takes it.
      if (is_resident && rng.Percent(85)) {
        int region = address_text.find("Москва") != std::string::npos ? 77 : 50;
        do inn_text = MakePersonInn(rng, region);
        while (!inns.insert(inn_text).second);
      }
      // The passport issued at 14, 20 or 45, whichever came last before registering.
      Date issue = AddDays(birth, 14 * 365 + 4 + rng.Range(0, 60));
      for (int age : {20, 45}) {
        Date later = AddDays(birth, age * 365 + age / 4 + rng.Range(0, 60));
        if (DateLess(later, c.registered)) issue = later;
      }
      if (!DateLess(issue, c.registered)) issue = AddDays(c.registered, -rng.Range(30, 400));
      r.Clear();
      r.PutInteger(id, c.id);
      r.PutText(surname, Cp(c.person.surname));
      r.PutText(name, Cp(c.person.name));
      r.PutText(patronymic, Cp(c.person.patronymic));
      r.PutInteger(sex, CpChar(c.person.female ? U'Ж' : U'М'));
      r.PutDate(born, birth);
      r.PutText(inn, inn_text);
      // Residents get a four-digit series, chosen by the address and the issue year, and a
      // six-digit number; non-residents get a different layout.
      r.PutText(passport, is_resident ? Format("%02d%02d %06d", address_text.find("Москва") != std::string::npos ? 45 : 46,
                                               issue.year % 100, int(rng.Below(1000000)))
                                      : Format("%02d %07d", int(rng.Range(10, 99)), int(rng.Below(10000000))));
      r.PutDate(issued, issue);
      r.PutText(address, Cp(address_text));
      r.PutText(phone, Cp(MakePhone(rng)));
      r.PutInteger(office, c.office);
      r.PutDate(registered, c.registered);
      r.PutInteger(resident, CpChar(is_resident ? U'Р' : U'Н'));
      out_.Insert(t, uint64_t(ClientCount()));
      clients_.push_back(std::move(c));
    }
  }

  // Compares calendar days through their day numbers; it also serves as the comparator for
  // std::max and std::stable_sort.
  static bool DateLess(const Date& a, const Date& b) { return DayNumber(a) < DayNumber(b); }

  // Every call takes the next serial as the personal number. The returned reference is valid only
  // until the next call, because push_back may reallocate accounts_.
  Account& NewAccount(int balance, int currency, int office, bool active, int32_t client, std::string title) {
    Account a;
    a.number = MakeAccount(kBik, balance, currency, office, ++serial_);
    a.balance_account = balance;
    a.currency = currency;
    a.office = office;
    a.active = active;
    a.client = client;
    a.title = std::move(title);
    accounts_.push_back(std::move(a));
    return accounts_.back();
  }

  static std::string FullName(const Person& p) { return p.surname + " " + p.name + " " + p.patronymic; }

  void OpenAccounts() {
    Rng rng = Stream(5);
    accounts_.reserve(size_t(ClientCount()) * 3 + 64);
    // The same date as the first office's opening.
    const Date bank_start{2004, 3, 15};
    // The bank's own accounts.
    Account& corr = NewAccount(30102, kRub, 0, true, 0, "Корреспондентский счет в ГУ Банка России");
    // The correspondent account is renumbered with fixed personal number 987; serial_ has still
    // advanced for it.
    corr.number = MakeAccount(kBik, 30102, kRub, 0, 987);
    corr.opened = bank_start;
    corr.opening = Units(2'000'000'000);
    // Foreign correspondent accounts belong to office 1 and are also indexed under office 0, which
    // Corr looks up.
    for (int currency : {840, 978}) {
      Account& nostro = NewAccount(30114, currency, 1, true, 0,
                                   Format("Корр. счет в банке-нерезиденте (%s)", currency == 840 ? "USD" : "EUR"));
      nostro.opened = bank_start;
      nostro.opening = Units(40'000'000);
    }
    // Each office gets cash in rubles, dollars and euros, a passive income account and an active
    // expense account, so BankAccount lookups for these succeed for any office.
    for (int o = 1; o <= kOfficeCount; ++o) {
      for (int currency : {kRub, 840, 978}) {
        Account& cash = NewAccount(20202, currency, o, true, 0, "Касса " + std::string(kOffices[o - 1].name));
        cash.opened = kOffices[o - 1].opened;
        cash.opening = currency == kRub ? Units(25'000'000) : Units(250'000);
      }
      Account& income = NewAccount(70601, kRub, o, false, 0, "Доходы: комиссионные вознаграждения");
      income.opened = {2023, 1, 1};
      Account& expense = NewAccount(70606, kRub, o, true, 0, "Расходы: проценты по вкладам физических лиц");
      expense.opened = {2023, 1, 1};
    }

    for (const Client& c : clients_) {
      bool newcomer = !DateLess(c.registered, kPeriodStart);
      std::string name = FullName(c.person);
      // opening_major is already in minor units. Only accounts opened before the period keep it;
      // accounts opened during the period start at zero.
      auto open = [&](int balance, int currency, int64_t opening_major, double rate) {
        Account& a = NewAccount(balance, currency, c.office, false, c.id, name);
        // Clients registered during the period open all their accounts then; others do so with a 6
        // per cent chance per account.
        bool during = newcomer || rng.Percent(6);
        a.opened = during ? RandomDate(rng, std::max(c.registered, kPeriodStart, DateLess), AddDays(kPeriodEnd, -5))
                          : RandomDate(rng, c.registered, AddDays(kPeriodStart, -1));
        if (DateLess(a.opened, c.registered)) a.opened = c.registered;
        a.opening = DateLess(a.opened, kPeriodStart) ? opening_major : 0;
        a.rate = rate;
        return &a;
      };
      // An entrepreneur's account gets a title with the surname and initials in place of the full
      // name.
      if (rng.Percent(5)) {  // an entrepreneur's account
        Account* a = open(40802, kRub, Units(rng.Range(10'000, 2'000'000)) + rng.Below(100), 0);
        a->title = "ИП " + c.person.surname + " " + Initial(c.person.name) + "." + Initial(c.person.patronymic) + ".";
      }
      // A 10 per cent chance leaves the current account empty at the start.
      if (rng.Percent(95)) open(40817, kRub, rng.Percent(10) ? 0 : Units(rng.Range(100, 300'000)) + rng.Below(100), 0);
      if (rng.Percent(15)) open(40817, 840, Units(rng.Range(10, 15'000)) + rng.Below(100), 0);
      if (rng.Percent(10)) open(40817, 978, Units(rng.Range(10, 12'000)) + rng.Below(100), 0);
      if (rng.Percent(25)) open(42301, kRub, Units(rng.Range(1'000, 500'000)), 0.1);
      // Term deposits carry a rate between 6.0 and 8.5 per cent; Spendable keeps them out of
      // random transfers and cash.
      if (rng.Percent(12)) open(42305, kRub, Units(rng.Range(50, 3'000) * 1'000), double(rng.Range(60, 85)) / 10.0);
      // Closed accounts have no opening balance and no turnover. They are kept out of the index
      // and of by_opening_, so no document touches them.
      if (rng.Percent(5) && !newcomer) {  // closed before the period, nothing left on it
        Account& a = NewAccount(40817, kRub, c.office, false, c.id, name);
        a.opened = RandomDate(rng, c.registered, AddDays(kPeriodStart, -60));
        a.closed = RandomDate(rng, AddDays(a.opened, 1), AddDays(kPeriodStart, -1));
      }
    }
    // Bank accounts go into bank_index_ and client accounts into by_opening_, each in account
    // order.
    for (size_t i = 0; i < accounts_.size(); ++i) {
      const Account& a = accounts_[i];
      if (!a.closed.empty()) continue;
      if (a.client == 0) {
        bank_index_[{a.balance_account, a.currency, a.office}] = i;
        if (a.balance_account == 30102 || a.balance_account == 30114) bank_index_[{a.balance_account, a.currency, 0}] = i;
      } else {
        by_opening_.push_back(i);
      }
    }
    if (by_opening_.empty()) throw GenFailure{"no client accounts to make payments with"};
    // A stable sort by opening date makes the first eligible entries exactly the accounts open by
    // a given day, with ties kept in creation order.
    std::stable_sort(by_opening_.begin(), by_opening_.end(),
                     [this](size_t a, size_t b) { return DateLess(accounts_[a].opened, accounts_[b].opened); });
  }

  size_t BankAccount(int balance, int currency, int office) const {
    auto it = bank_index_.find({balance, currency, office});
    // Thrown, for example, by Corr for a currency with no correspondent account; the message gives
    // only the balance account.
    if (it == bank_index_.end()) throw GenFailure{"no bank account " + std::to_string(balance)};
    return it->second;
  }

  // Rubles go through the correspondent account and other currencies through a foreign one. Only
  // USD and EUR have such accounts.
  size_t Corr(int currency) const { return BankAccount(currency == kRub ? 30102 : 30114, currency, 0); }

  // ---- Payments ----

  struct Doc {
    Kind kind;
    size_t debit, credit;
    int64_t amount;
    std::string purpose;  // UTF-8
    // Documents all keep the default priority 5.
    int priority = 5;
  };

  std::vector<Date> WorkingDays() const {
    std::vector<Date> days;
    for (int64_t n = DayNumber(kPeriodStart); n <= DayNumber(kPeriodEnd); ++n)
      if (WorkingDay(FromDayNumber(n))) days.push_back(FromDayNumber(n));
    return days;
  }

  // Term deposits (42305) may not be picked by random documents that use the "any" filter.
  static bool Spendable(const Account& a) { return a.balance_account != 42305; }

  // An open client account usable on the day (opened by then); null after some tries.
  const Account* PickClient(Rng& rng, size_t eligible, bool (*want)(const Account&), int currency = 0) {
    // eligible counts the accounts in by_opening_ opened by the current day; only those are drawn.
    if (eligible == 0) return nullptr;
    // Up to 24 random draws; a null result sends RandomDoc to the incoming payment fallback.
    for (int tries = 0; tries < 24; ++tries) {
      const Account& a = accounts_[by_opening_[rng.Below(eligible)]];
      if (want(a) && (currency == 0 || a.currency == currency)) return &a;
    }
    return nullptr;
  }

  // Valid only for pointers into accounts_.
  size_t Index(const Account* a) const { return size_t(a - accounts_.data()); }

  // A part of what the account holds: between 5 and 60 per cent, rounded
  // down to `step` minor units; 0 when that leaves nothing.
  static int64_t Part(Rng& rng, int64_t available, int64_t step) {
    // Example: 12345 available with a draw of 20 gives 2469, and a step of 100 rounds it down to
    // 2400.
    int64_t amount = available * rng.Range(5, 60) / 100;
    return amount / step * step;
  }

  static std::string MonthWord(const Date& d) { return kMonthsNominative[d.month - 1]; }
  static std::string MonthAndYear(const Date& d) { return MonthWord(d) + " " + std::to_string(d.year); }

  // A random document of the day; incoming payments need nothing and stand in when another kind cannot be made.
  Doc RandomDoc(Rng& rng, const Date& day, size_t eligible) {
    // The roll splits documents into 28% own-bank transfers, 16% withdrawals, 18% deposits, 18%
    // outgoing payments, 14% incoming payments and 6% commissions.
    int roll = int(rng.Below(100));
    // The lambdas capture nothing, so the unary plus turns them into the function pointers
    // PickClient takes.
    auto any = [](const Account& a) { return Spendable(a); };
    auto current = [](const Account& a) { return a.balance_account == 40817 || a.balance_account == 40802; };
    auto rub_current = [](const Account& a) {
      return (a.balance_account == 40817 || a.balance_account == 40802) && a.currency == kRub;
    };
    if (roll < 28) {  // a transfer to another client of the bank
      const Account* from = PickClient(rng, eligible, +any);
      if (from) {
        const Account* to = PickClient(rng, eligible, +any, from->currency);
        int64_t amount = Part(rng, from->Available(), 1);
        // A transfer needs a second account of the same currency, distinct from the first, and at
        // least 100 minor units.
        if (to && to != from && amount >= 100) {
          std::string purpose = to->client == from->client
                                    ? "Перевод собственных средств между счетами"
                                    : Pick(rng, {"Перевод средств по просьбе клиента. НДС не облагается",
                                                 "Возврат долга по расписке. НДС не облагается",
                                                 "Перевод по договору займа № %d от %s. НДС не облагается"});
          return {kTransfer, Index(from), Index(to), amount, Fill(rng, purpose, day)};
        }
      }
    } else if (roll < 44) {  // cash withdrawal
      const Account* from = PickClient(rng, eligible, +any);
      if (from) {
        size_t cash = BankAccount(20202, from->currency, from->office);
        // Withdrawals come in steps of 100 rubles or 50 foreign units, and never exceed what the
        // office cash of that currency holds.
        int64_t amount = std::min(Part(rng, from->Available(), from->currency == kRub ? Units(100) : Units(50)),
                                  accounts_[cash].Available());
        if (amount > 0)
          return {kWithdrawal, Index(from), cash, amount, "Выдача наличных денежных средств со счета"};
      }
    } else if (roll < 62) {  // cash deposit
      const Account* to = PickClient(rng, eligible, +any);
      if (to) {
        size_t cash = BankAccount(20202, to->currency, to->office);
        // Ruble deposits are whole hundreds of rubles, up to a randomly chosen ceiling; foreign
        // ones are multiples of 50 units.
        int64_t amount = to->currency == kRub ? Units(rng.Range(1, Pick(rng, {10, 50, 100, 500, 1500})) * 100)
                                              : Units(rng.Range(1, Pick(rng, {4, 20, 100})) * 50);
        return {kDeposit, cash, Index(to), amount, "Взнос наличных денежных средств на счет"};
      }
    } else if (roll < 80) {  // payment to another bank
      const Account* from = PickClient(rng, eligible, +current);
      if (from) {
        size_t corr = Corr(from->currency);
        // The correspondent account is active, so a payment out lowers it; its availability caps
        // the amount.
        int64_t amount = std::min(Part(rng, from->Available(), 1), accounts_[corr].Available());
        if (amount >= 100) {
          std::string purpose = Pick(rng, {"Оплата по счету № %d от %s за услуги связи. НДС не облагается",
                                           "Оплата жилищно-коммунальных услуг за %m г. Лицевой счет %d",
                                           "Оплата по договору № %d от %s. В т.ч. НДС 20%%",
                                           "Перевод в пользу физического лица. НДС не облагается"});
          return {kTransfer, Index(from), corr, amount, Fill(rng, purpose, day)};
        }
      }
    } else if (roll < 94) {  // receipt from another bank
    } else {                 // commission for a transfer
      const Account* from = PickClient(rng, eligible, +rub_current);
      if (from) {
        // A commission of 30 to 1000 rubles goes only to a ruble current account that can cover
        // it.
        int64_t amount = Units(rng.Range(30, 1000));
        if (from->Available() >= amount)
          return {kCommission, Index(from), BankAccount(70601, kRub, from->office), amount,
                  "Комиссия за перевод по тарифам банка. НДС не облагается"};
      }
    }
    const Account* to = PickClient(rng, eligible, +current);
    // When no current account is found, any eligible account receives the payment, a term deposit
    // included.
    if (!to) to = &accounts_[by_opening_[rng.Below(eligible)]];
    int64_t amount = to->currency == kRub ? rng.Range(Units(2'500), Units(250'000)) : rng.Range(Units(100), Units(10'000));
    std::string purpose = Pick(rng, {"Заработная плата за %m г. Реестр № %d", "Пенсия за %c г.",
                                     "Перевод от физического лица. НДС не облагается",
                                     "Возврат излишне уплаченных средств по договору № %d от %s"});
    // The ruble purpose was still drawn above, so the stream advances the same way whatever the
    // currency.
    if (to->currency != kRub) purpose = "Перевод средств от физического лица из-за рубежа";
    return {kTransfer, Corr(to->currency), Index(to), amount, Fill(rng, purpose, day)};
  }

  static const char* Pick(Rng& rng, std::initializer_list<const char*> items) {
    // The random draw is consumed even when only the first item is used.
    return items.begin()[rng.Below(items.size())];
  }
  static int64_t Pick(Rng& rng, std::initializer_list<int64_t> items) { return items.begin()[rng.Below(items.size())]; }

  // Fills %d (a number), %s (an earlier date), %m (the month before: "декабрь
  // 2022") and %c (the month of the day) of a purpose.
  std::string Fill(Rng& rng, std::string_view pattern, const Date& day) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
      // A trailing "%" is copied as it is.
      if (pattern[i] != '%' || i + 1 == pattern.size()) {
        out += pattern[i];
        continue;
      }
      // Unknown letters are copied without the percent sign, so "%%" gives a single "%".
      char c = pattern[++i];
      if (c == 'd') out += std::to_string(rng.Range(12, 9999));
      else if (c == 's') out += DateText(AddDays(day, -rng.Range(1, 90)));
      else if (c == 'm') out += MonthAndYear(AddDays(day, -day.day));
      else if (c == 'c') out += MonthAndYear(day);
      else out += c;
    }
    return out;
  }

  // Documents the calendar calls for on the first working day of a month:
  // the interest of deposits for the month before and the monthly fee of
  // entrepreneurs' accounts.
  std::vector<Doc> ScheduledDocs(const Date& day, size_t eligible) {
    std::vector<Doc> docs;
    Date month_before = AddDays(day, -day.day);  // its last day
    std::string month = MonthAndYear(month_before) + " г.";
    // Only accounts opened by the day get interest or fees.
    for (size_t k = 0; k < eligible; ++k) {
      size_t i = by_opening_[k];
      const Account& a = accounts_[i];
      if (a.rate > 0) {
        // Simple interest for the days of the month before, rounded. Example: 100000000 kopecks at
        // 7 per cent over 31 days is 7000000 × 31 / 365 + 0.5, that is 594521 kopecks.
        int64_t interest = int64_t(double(a.Balance()) * a.rate / 100.0 * month_before.day / 365.0 + 0.5);
        if (interest > 0)
          docs.push_back({kInterest, BankAccount(70606, kRub, a.office), i, interest,
                          "Выплата процентов по вкладу за " + month});
      }
      // Entrepreneurs' accounts pay a 500-ruble monthly fee when they can cover it.
      if (a.balance_account == 40802 && a.Available() >= Units(500))
        docs.push_back({kCommission, i, BankAccount(70601, kRub, a.office), Units(500),
                        "Комиссия за ведение счета за " + month});
    }
    return docs;
  }

  void Payments() {
    Table& t = out_.Create("platdoc");
    Table& j = out_.Create("journal");
    RecordImage& r = t.image();
    int id = t.Field("DocID", {dict::kFieldLong}), number = t.Field("Номер", {dict::kFieldInt}),
        date = t.Field("Дата", {dict::kFieldDate}), time = t.Field("Время", {dict::kFieldTime}),
        kind = t.Field("ВидОпер", {dict::kFieldInt}), debit = t.Field("СчетДб", {dict::kFieldString}),
        credit = t.Field("СчетКр", {dict::kFieldString}), amount = t.Field("Сумма", {dict::kFieldDoubleM}),
        currency = t.Field("Валюта", {dict::kFieldInt}), rubles = t.Field("СуммаРуб", {dict::kFieldDoubleM}),
        purpose = t.Field("Назначение", {dict::kFieldString}), priority = t.Field("Очередность", {dict::kFieldUchr}),
        op = t.Field("Оператор", {dict::kFieldInt}), status = t.Field("Статус", {dict::kFieldChr});
    RecordImage& jr = j.image();
    int jdate = j.Field("Дата", {dict::kFieldDate}), jopened = j.Field("Открыт", {dict::kFieldTime}),
        jclosed = j.Field("Закрыт", {dict::kFieldTime}), jop = j.Field("Оператор", {dict::kFieldInt}),
        jcount = j.Field("Документов", {dict::kFieldLong}), jturnover = j.Field("ОборотРуб", {dict::kFieldDoubleM}),
        jstatus = j.Field("Статус", {dict::kFieldChr}), jnote = j.Field("Примечание", {dict::kFieldString});

    Rng rng = Stream(6);
    std::vector<Date> days = WorkingDays();
    // A non-negative options.records sets the exact document count; otherwise it scales with
    // options.scale.
    int64_t total = options_.records >= 0 ? options_.records : kPaymentsPerScale * options_.scale;
    // Office 1's chief accountant signs every journal day.
    int chief = OperatorFor(rng, 1, kRoleChief);
    int32_t next_id = 1;
    int64_t generated = 0;
    size_t eligible = 0;
    for (size_t d = 0; d < days.size(); ++d) {
      // Before this day's documents, eligible moves past every account opened on or before the
      // day; it never moves back.
      const Date& day = days[d];
      while (eligible < by_opening_.size() && !DateLess(day, accounts_[by_opening_[eligible]].opened)) ++eligible;
      // The documents the calendar calls for open the day; random ones fill
      // it up to its share of the total. When the scheduled ones take more,
      // the days after make good, each keeping at least a third of its share.
      std::vector<Doc> docs;
      // Scheduled documents come only on the first working day of a new month, so the first day of
      // the period never gets them.
      if (d > 0 && days[d - 1].month != day.month) docs = ScheduledDocs(day, eligible);
      // Scheduled documents never take the total past its limit.
      if (int64_t(docs.size()) > total - generated) docs.resize(size_t(total - generated));
      int64_t target = total * int64_t(d + 1) / int64_t(days.size());
      int64_t share = target - total * int64_t(d) / int64_t(days.size());
      // Example: with 3000 documents over 60 days the share is 50. A day with 120 scheduled
      // documents writes 120 + 16 = 136, and later days fall back to their share until the running
      // target catches up.
      int64_t count = std::min(std::max(target - generated, int64_t(docs.size()) + share / 3), total - generated);
      generated += count;
      // Seconds from 09:00 of every document, in order.
      std::vector<int> seconds(static_cast<size_t>(count));
      // Random offsets within ten hours from 09:00; after sorting, document numbers follow time
      // order.
      for (int& s : seconds) s = int(rng.Below(10 * 3600));
      std::sort(seconds.begin(), seconds.end());
      int64_t turnover = 0;
      for (int64_t n = 0; n < count; ++n) {
        // Scheduled documents come first and random ones fill the rest of the day's count.
        Doc doc = size_t(n) < docs.size() ? docs[size_t(n)] : RandomDoc(rng, day, eligible);
        Account& from = accounts_[doc.debit];
        Account& to = accounts_[doc.credit];
        // These two checks guard the rules the document builders keep: both sides share a currency
        // and no balance drops below zero.
        if (from.currency != to.currency) throw GenFailure{"a document between currencies"};
        from.debit += doc.amount;
        to.credit += doc.amount;
        from.last_move = to.last_move = day;
        if (from.Balance() < 0 || to.Balance() < 0) throw GenFailure{"a document takes an account below zero"};
        int64_t equivalent = RubleEquivalent(doc.amount, Rate(from.currency, day), Per(from.currency));
        turnover += equivalent;
        // The document goes to a clerk or cashier of the office of the client's side, or of the
        // credited account when the debited one is the bank's own.
        const Account& client = from.client ? from : to;
        bool cash = doc.kind == kWithdrawal || doc.kind == kDeposit;
        int s = seconds[size_t(n)];
        r.Clear();
        r.PutInteger(id, next_id++);
        // Numbers start again at 1 each day, while DocID runs over the whole period.
        r.PutInteger(number, n + 1);
        r.PutDate(date, day);
        // The hundredths of a second are random.
        r.PutTime(time, 9 + s / 3600, s / 60 % 60, s % 60, int(rng.Below(100)));
        r.PutInteger(kind, doc.kind);
        r.PutText(debit, from.number);
        r.PutText(credit, to.number);
        r.PutMoney(amount, doc.amount);
        r.PutInteger(currency, from.currency);
        r.PutMoney(rubles, equivalent);
        r.PutText(purpose, Cp(doc.purpose));
        r.PutInteger(priority, doc.priority);
        r.PutInteger(op, OperatorFor(rng, client.office, cash ? kRoleCashier : kRoleClerk));
        r.PutInteger(status, CpChar(U'П'));
        out_.Insert(t, uint64_t(total));
      }
      // The last working day stays an open operating day without a closing time; earlier days are
      // closed 15 to 50 minutes after their last document.
      bool today = d + 1 == days.size();
      // On a day with no documents, closing is counted from 09:00.
      int close = 9 * 3600 + (seconds.empty() ? 0 : seconds.back()) + int(rng.Range(15, 50)) * 60;
      jr.Clear();
      jr.PutDate(jdate, day);
      jr.PutTime(jopened, 8, int(rng.Range(40, 55)), int(rng.Below(60)));
      if (!today) jr.PutTime(jclosed, close / 3600, close / 60 % 60, close % 60);
      jr.PutInteger(jop, chief);
      jr.PutInteger(jcount, count);
      jr.PutMoney(jturnover, turnover);
      // The status byte marks the day as open on the last day and as closed on all others.
      jr.PutInteger(jstatus, CpChar(today ? U'О' : U'З'));
      jr.PutText(jnote, Cp(today ? "Операционный день открыт" : "Остатки сверены, день закрыт"));
      out_.Insert(j);
    }
  }

  // Written last so the debit and credit turnovers and the last movement date reflect every posted
  // document.
  void WriteAccounts() {
    Table& t = out_.Create("account");
    RecordImage& r = t.image();
    int number = t.Field("Счет", {dict::kFieldString}), client = t.Field("ClientID", {dict::kFieldLong}),
        currency = t.Field("Валюта", {dict::kFieldInt}), office = t.Field("Office", {dict::kFieldInt}),
        kind = t.Field("Признак", {dict::kFieldChr}), title = t.Field("Наименование", {dict::kFieldString}),
        opened = t.Field("Открыт", {dict::kFieldDate}), closed = t.Field("Закрыт", {dict::kFieldDate}),
        rate = t.Field("Ставка", {dict::kFieldDouble}), opening = t.Field("ВхОстаток", {dict::kFieldDoubleM}),
        debit = t.Field("ОборотДб", {dict::kFieldDoubleM}), credit = t.Field("ОборотКр", {dict::kFieldDoubleM}),
        balance = t.Field("Остаток", {dict::kFieldLdmon, dict::kFieldDoubleM}),
        moved = t.Field("ДатаДвиж", {dict::kFieldDate});
    for (const Account& a : accounts_) {
      r.Clear();
      r.PutText(number, a.number);
      r.PutInteger(client, a.client);
      r.PutInteger(currency, a.currency);
      r.PutInteger(office, a.office);
      r.PutInteger(kind, CpChar(a.active ? U'А' : U'П'));
      r.PutText(title, Cp(a.title));
      r.PutDate(opened, a.opened);
      // Open accounts leave the closing date empty, just as unmoved accounts leave the movement
      // date empty.
      r.PutDate(closed, a.closed);
      r.PutReal(rate, a.rate);
      r.PutMoney(opening, a.opening);
      r.PutMoney(debit, a.debit);
      r.PutMoney(credit, a.credit);
      r.PutMoney(balance, a.Balance());
      r.PutDate(moved, a.last_move);
      out_.Insert(t, accounts_.size());
    }
  }

  const GenOptions& options_;
  Writer& out_;
  std::vector<Person> managers_;
  std::vector<Operator> operators_;
  std::map<std::pair<int, int64_t>, int64_t> rates_;  // (currency, day) → rate in 1/10000
  std::vector<Client> clients_;
  std::vector<Account> accounts_;
  std::map<std::tuple<int, int, int>, size_t> bank_index_;  // (balance account, currency, office)
  std::vector<size_t> by_opening_;  // client accounts in the order they open
  // Last personal number handed out; each new account takes the next.
  int64_t serial_ = 0;
};

}  // namespace

int GenerateBank(const GenOptions& options, std::FILE* err) {
  try {
    // The writer is declared before the bank, so it outlives it. On a failure its destructor rolls
    // back the open batch and clears the progress line before the handler prints.
    Writer writer(options, err);
    writer.Login();
    Bank bank(options, &writer);
    bank.Run();
    return 0;
  } catch (const GenFailure& failure) {
    std::fprintf(err, "demogen: %s\n", failure.text.c_str());
  } catch (const LayoutError& failure) {
    std::fprintf(err, "demogen: %s\n", failure.text.c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "demogen: out of memory\n");
  }
  return 1;
}

}  // namespace vel::demogen
