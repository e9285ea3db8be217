// File handles: opening, the operation core with its key numbers and lock
// retries, transactions, and the dictionary ranges on a real file.
#include "dict/tests/dict_test_util.h"

namespace vel::dict::test {
namespace {

using engine::kKeyDuplicates;
using engine::kKeyExtended;
using engine::kKeyModifiable;

// ---- Against a scripted transport ----------------------------------------------------------

class Handles : public LayerTest {
 protected:
  // The settings allow three attempts per call and a pause value of 7, which the recorded sleeps
  // must show. From here on, every call goes to the scripted transport and no file is touched.
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_EQ(LoadSettings("OPREPCOUNT = 3\nOPSLEEPTIME = 7\n"), 0);
    UseFakeTransport();
  }
  // EXPECT_EQ is used rather than ASSERT_EQ because gtest's ASSERT macros only work in functions
  // returning void. Record buffer 100, key buffer 10; the fake answers the open with 0 unless a
  // script says otherwise.
  std::unique_ptr<BtrvFile> OpenFake(const std::string& name, int key_number = 0) {
    std::unique_ptr<BtrvFile> f;
    EXPECT_EQ(BtrvFile::Open(&f, name, 0, 100, 10, key_number), 0);
    return f;
  }
};

TEST_F(Handles, LockStatusesAreRetriedOpRepCountTimes) {
  auto f = OpenFake("a.dbt");
  struct Case {
    std::vector<int> script;
    int status;
    size_t calls;
  } cases[] = {
      {{84, 84}, 0, 3},          // the third attempt succeeds
      {{85, 85, 85, 0}, 85, 3},  // attempts used up: the lock status stays
      {{78, 0}, 0, 2},
      {{4}, 4, 1},  // other failures are not retried
      {{95}, 95, 1},
      {{}, 0, 1},
  };
  // Each row scripts the statuses the transport answers in turn, and 0 once the script runs out.
  // {84, 84} gives 84, 84, 0 over three calls with two pauses. {85, 85, 85, 0} uses up the three
  // attempts, so its trailing 0 is never reached and 85 is returned. 4 and 95 stop after one call.
  for (const Case& c : cases) {
    Script(c.script);
    EXPECT_EQ(f->Operation(engine::kOpGetEqual), c.status);
    EXPECT_EQ(Observed().calls.size(), c.calls);
    // A pause lies between each pair of attempts, so there are calls - 1 entries of 7, and none
    // when a single call settles it.
    EXPECT_EQ(Observed().sleeps, std::vector<int>(c.calls - 1, 7));
    // The last-call record holds the final attempt's status, the operation asked for and this
    // handle, whether the call ended in success or failure.
    EXPECT_EQ(LastStatus(), c.status);
    EXPECT_EQ(LastOperation(), engine::kOpGetEqual);
    EXPECT_EQ(LastFile(), f.get());
  }
  // A retried insert hands the same data length to every attempt.
  Script({84});
  // Script {84} fails the first insert and lets the second succeed. The second recorded call must
  // still carry the 60 set here.
  f->set_data_length(60);
  EXPECT_EQ(f->Operation(engine::kOpInsert), 0);
  ASSERT_EQ(Observed().calls.size(), 2u);
  EXPECT_EQ(Observed().calls[1].data_length, 60u);
}

TEST_F(Handles, KeyNumberIsAdjustedToTheOperation) {
  auto f = OpenFake("a.dbt");
  struct Case {
    int key_number;
    int operation;
    int passed;
  } cases[] = {
      {3, engine::kOpGetEqual, 3},
      {3, engine::kOpInsert, 3},
      {-10, engine::kOpInsert, -1},
      {-1, engine::kOpInsert, 0},
      {-2, engine::kOpUpdate, 0},
      {-10, engine::kOpUpdate, -1},
      {-10, engine::kOpGetDirect, -1},
      {-2, engine::kOpGetDirect, -2},
      {-1, engine::kOpGetDirect, -1},
      {-10, 323, -1},
      {-10, engine::kOpUnlock, -1},
      {-1, engine::kOpUnlock, -1},
      {-2, engine::kOpUnlock, -2},
      {-5, engine::kOpUnlock, -5},
      {-10, engine::kOpGetNext, 0},
      {-1, engine::kOpStepNext, 0},
      {-10, 406, 0},
      {-10, 55, 0},
  };
  // The table, traced row by row: key numbers of 0 or more pass unchanged. Insert and update turn
  // -1 and -2 into 0 and anything lower into -1. GetDirect and 323 keep -1 and -2 but lower
  // becomes -1. Unlock keeps -1, -2 and -5 but turns -10 into -1. GetNext, StepNext, 406 and 55
  // get 0.
  for (const Case& c : cases) {
    Script({});
    f->set_key_number(c.key_number);
    // The status is ignored here; only the key number handed to the transport matters.
    f->Operation(c.operation);
    ASSERT_EQ(Observed().calls.size(), 1u);
    EXPECT_EQ(Observed().calls[0].operation, c.operation);
    EXPECT_EQ(Observed().calls[0].key_number, c.passed) << c.key_number << " op " << c.operation;
  }
}

// The mode travels as the open call's key number. The owner travels as data of its length plus a
// terminator: nullptr and "" give 0, "abc" gives 4, and the 12-character owner gives 9.
TEST_F(Handles, OpenPassesOwnerAndModeAndSizesTheBuffers) {
  struct Case {
    const char* owner;
    int mode;
    uint32_t data_length;
  } cases[] = {{nullptr, 0, 0}, {"", -2, 0}, {"abc", -4, 4}, {"longowner123", -1, 9}};
  for (const Case& c : cases) {
    Script({});
    std::unique_ptr<BtrvFile> f;
    ASSERT_EQ(BtrvFile::Open(&f, "o.dbt", c.mode, 1, 2, 5, c.owner), 0);
    ASSERT_EQ(Observed().calls.size(), 1u);
    EXPECT_EQ(Observed().calls[0].operation, engine::kOpOpen);
    EXPECT_EQ(Observed().calls[0].key_number, c.mode);
    EXPECT_EQ(Observed().calls[0].data_length, c.data_length);
    // Asked sizes of 1 for the record and 2 for the key both come back as 4, while the key number
    // 5 is stored as given.
    EXPECT_EQ(f->record_capacity(), 4u);
    EXPECT_EQ(f->key_length(), 4u);
    EXPECT_EQ(f->key_number(), 5);
  }
  // A caller's record buffer is used as it is.
  uint8_t buffer[50] = {};
  std::unique_ptr<BtrvFile> f;
  // With a buffer supplied, the handle points at it rather than at a buffer of its own.
  ASSERT_EQ(BtrvFile::Open(&f, "o.dbt", 0, 50, 8, 0, nullptr, buffer), 0);
  EXPECT_EQ(f->record(), buffer);
}

TEST_F(Handles, CloseAllKeepsTheFirstFailure) {
  auto a = OpenFake("a.dbt");
  auto b = OpenFake("b.dbt");
  auto c = OpenFake("c.dbt");
  // Closing newest first pairs c with 0, b with 88 and a with 3. The 3 from a, coming later, does
  // not replace 88.
  Script({0, 88, 3});  // closed newest first: c, b, a
  EXPECT_EQ(BtrvFile::CloseAll(), 88);
  EXPECT_EQ(LastStatus(), 88);
  EXPECT_EQ(LastOperation(), engine::kOpClose);
  EXPECT_EQ(LastFileName(), "b.dbt");
  EXPECT_EQ(Observed().calls.size(), 3u);
  // All three handles end up closed even though b's close failed.
  EXPECT_FALSE(a->is_open());
  EXPECT_FALSE(b->is_open());
  EXPECT_FALSE(c->is_open());
  Script({});
  // Nothing is left open, so a second CloseAll makes no call and returns 0.
  EXPECT_EQ(BtrvFile::CloseAll(), 0);
  EXPECT_TRUE(Observed().calls.empty());
}

TEST_F(Handles, DestroyedHandleLeavesTheLastCallAndItsName) {
  auto f = OpenFake("gone.dbt");
  Script({4});
  f->Operation(engine::kOpGetEqual);
  // The close on destruction answers 0 because the script {4} is used up. Yet the last-call record
  // keeps status 4 and GetEqual; only the file pointer is cleared, and the name survives for the
  // report.
  f.reset();  // closes the file on the way
  EXPECT_EQ(Operations(), (std::vector<int>{engine::kOpGetEqual, engine::kOpClose}));
  EXPECT_EQ(LastStatus(), 4);
  EXPECT_EQ(LastOperation(), engine::kOpGetEqual);
  EXPECT_EQ(LastFile(), nullptr);
  EXPECT_EQ(LastFileName(), "gone.dbt");
  // The report joins the caller's title, the file name, the status with its text and the operation
  // number with '|', in CP866.
  BtrvShowError("T");
  EXPECT_EQ(Observed().messages.back().second, Oem("T|Файл: gone.dbt|(4) Значение ключа не найдено|Операция 5"));
}

TEST_F(Handles, SessionEndedOnAHandleEndsTheProgram) {
  auto f = OpenFake("s.dbt");
  Script({95});
  // Status 95 comes back from Read like any other status. The exit is checked only after
  // BtrvShowError.
  EXPECT_EQ(f->Read(engine::kOpGetNext), 95);
  BtrvShowError("T");
  EXPECT_EQ(Observed().messages.back().second, Oem("T|Файл: s.dbt|(95) Сеанс прекратился|Операция 6"));
  // One exit with code 1 has been recorded by the hook in place of a real program end.
  EXPECT_EQ(Observed().exits, std::vector<int>{1});
}

TEST_F(Handles, TransactionCodes) {
  struct Case {
    const char* settings;
    bool concurrent;
    int operation;
  } cases[] = {
      {"", false, 419},
      {"", true, 1419},
      {"LOCKTYPE = W\n", false, 319},
      {"LOCKTYPE = W\n", true, 1319},
      {"DSBLCNTRN = 1\n", true, 419},
  };
  // Rows traced: the begin operation is 419, 1000 is added when concurrent (1419), LOCKTYPE = W
  // gives 319/1319, and DSBLCNTRN = 1 keeps 419 even when concurrent. End and abort are the same
  // in every row.
  for (const Case& c : cases) {
    ASSERT_EQ(LoadSettings(c.settings), 0);
    Script({});
    // A file name is set beforehand so that clearing it by the transaction calls can be seen at
    // the end.
    SetLastFileName("x.dbt");
    EXPECT_EQ(BtrvFile::BeginTransaction(Requester().lock_bias, c.concurrent), 0);
    EXPECT_EQ(BtrvFile::EndTransaction(), 0);
    EXPECT_EQ(BtrvFile::AbortTransaction(), 0);
    EXPECT_EQ(Operations(), (std::vector<int>{c.operation, engine::kOpEndTransaction, engine::kOpAbortTransaction}))
        << c.settings;
    EXPECT_EQ(LastFileName(), "");
  }
}

// ---- The dictionary on the record manager -------------------------------------------------------

// Dictionary records: Code (4, AUTOINC key 0), Group (1), then for a file
// record its Name (13) and for a field or key segment record CodeFile (4),
// Number (2) and Name (24). Key 1 is Group + file Name, key 2 CodeFile +
// Group + Number.
constexpr uint32_t kRecord = 87;
// The longest dictionary key is key 1: Group 1 + Name 13 = 14 bytes. Key 2 needs 4 + 1 + 2 = 7.
constexpr uint32_t kKeyBuffer = 14;

// Positions are 1-based: Code at 1, Group at 5, and from 6 either the file Name or CodeFile (6),
// Number (10) and the member Name. Keys 1 and 2 allow duplicates and changes.
std::string DictionaryBlock() {
  const uint16_t dup = kKeyDuplicates | kKeyModifiable | kKeyExtended;
  return Block(
      kRecord, 2048, 8,
      {{{1, 4, kKeyExtended, engine::kTypeAutoinc}},
       {{5, 1, dup, engine::kTypeString}, {6, 13, dup, engine::kTypeZstring}},
       {{6, 4, dup, engine::kTypeInteger}, {5, 1, dup, engine::kTypeString}, {10, 2, dup, engine::kTypeInteger}}});
}

std::string FileRecord(const std::string& name) {
  // Code stays zero so the AUTOINC key gives the files 1, 2, 3; Group 'f' sits at byte 4 and the
  // name starts at byte 5.
  std::string r(kRecord, '\0');
  r[4] = 'f';
  r.replace(5, name.size(), name);
  return r;
}

std::string MemberRecord(char group, int32_t code_file, int16_t number, const std::string& name) {
  // Byte offsets are the 1-based positions minus one: CodeFile at 5, Number at 9, Name at 11, all
  // little-endian.
  std::string r(kRecord, '\0');
  r[4] = group;
  r.replace(5, 4, Le(code_file, 4));
  r.replace(9, 2, Le(number, 2));
  r.replace(11, name.size(), name);
  return r;
}

// The name in a record the handle holds.
std::string NameOf(const BtrvFile& f) {
  const char* r = reinterpret_cast<const char*>(f.record());
  // The zero fill of the record ends the name as a C string; group 'f' marks a file record, every
  // other group a member.
  return r[4] == 'f' ? std::string(r + 5) : std::string(r + 11);
}

class Dictionary : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    path = dir.File("proj.def");
    std::string block = DictionaryBlock();
    ASSERT_EQ(BtrvFile::Create(path, block.data(), uint32_t(block.size())), 0);
    // The handle starts on key 0; each test picks its key through SetRange or set_key_number.
    ASSERT_EQ(BtrvFile::Open(&f, path, 0, kRecord, kKeyBuffer, 0), 0);
    // Files get codes 1, 2, 3 in this order.
    for (const char* name : {"ORDERS", "CLIENTS", "GOODS"}) Insert(FileRecord(name));
    // Members go in out of key order so that the walks below show key-2 ordering, not insertion
    // order.
    Insert(MemberRecord('d', 1, 3, "SUM"));
    Insert(MemberRecord('k', 1, 2, "K2"));
    Insert(MemberRecord('d', 1, 1, "ID"));
    Insert(MemberRecord('d', 2, 2, "PHONE"));
    Insert(MemberRecord('d', 3, 1, "PRICE"));
    Insert(MemberRecord('d', 1, 2, "DATE"));
    Insert(MemberRecord('k', 1, 1, "K1"));
    Insert(MemberRecord('d', 2, 1, "NAME"));
    Insert(MemberRecord('k', 3, 1, "K1"));
  }
  void Insert(const std::string& record) {
    std::memcpy(f->record(), record.data(), kRecord);
    // Each insert sends the full fixed record length.
    f->set_data_length(kRecord);
    ASSERT_EQ(f->Operation(engine::kOpInsert), 0);
  }
  // Names of a whole walk through the range, and the status that ended it.
  std::vector<std::string> Walk(int* end) {
    std::vector<std::string> names;
    int st = f->RangeOperation(engine::kOpGetFirst);
    // The walk stops at the first nonzero status, which is handed back through end so tests can
    // check it was end-of-file.
    for (; st == 0; st = f->RangeOperation(engine::kOpGetNext)) names.push_back(NameOf(*f));
    *end = st;
    return names;
  }

  std::string path;
  std::unique_ptr<BtrvFile> f;
};

using Names = std::vector<std::string>;

TEST_F(Dictionary, RangesYieldExactlyTheirRecordsInKeyOrder) {
  struct Case {
    int kind;
    char group;
    int32_t code;
    Names names;
  } cases[] = {
      {kRangeGroupOfFile, 'd', 1, {"ID", "DATE", "SUM"}},
      {kRangeGroupOfFile, 'd', 2, {"NAME", "PHONE"}},
      {kRangeGroupOfFile, 'd', 3, {"PRICE"}},
      {kRangeGroupOfFile, 'k', 1, {"K1", "K2"}},
      {kRangeGroupOfFile, 'd', 9, {}},
      {kRangeGroup, 'f', 0, {"CLIENTS", "GOODS", "ORDERS"}},
  };
  for (const Case& c : cases) {
    // The range kind doubles as the key number, checked next. 'd' with file 1 yields ID, DATE, SUM
    // by Number; file 9 has no members, so the first GetFirst already ends the range.
    ASSERT_EQ(f->SetRange(c.kind, uint8_t(c.group), c.code), 0);
    EXPECT_EQ(f->key_number(), c.kind);
    int end = 0;
    EXPECT_EQ(Walk(&end), c.names) << c.group << c.code;
    EXPECT_EQ(end, engine::kStatusEndOfFile);
    EXPECT_EQ(LastStatus(), engine::kStatusEndOfFile);
    // Once past the end of the range, a further GetNext still reports end-of-file.
    EXPECT_EQ(f->RangeOperation(engine::kOpGetNext), engine::kStatusEndOfFile);
  }
  // Without a range the key-2 walk runs on through the following files.
  ASSERT_EQ(f->SetRange(kRangeNone), 0);
  f->set_key_number(2);
  int end = 0;
  // Without a range, the key-2 walk from the first record covers all 12 records: 3 files and 9
  // members.
  EXPECT_EQ(Walk(&end).size(), 12u);
}

TEST_F(Dictionary, GetLastStopsOnTheLastRecordOfTheRange) {
  struct Case {
    int kind;
    char group;
    int32_t code;
    int status;
    std::string last;
    std::string before_last;
  } cases[] = {
      {kRangeGroupOfFile, 'd', 1, 0, "SUM", "DATE"},    // the file's key segments follow
      {kRangeGroupOfFile, 'd', 2, 0, "PHONE", "NAME"},  // the next file follows
      {kRangeGroupOfFile, 'k', 3, 0, "K1", ""},         // the file records follow in key 2
      {kRangeGroup, 'f', 0, 0, "ORDERS", "GOODS"},     {kRangeGroupOfFile, 'd', 9, engine::kStatusEndOfFile, "", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(f->SetRange(c.kind, uint8_t(c.group), c.code), 0);
    // Each row's records continue past the range in key order, so GetLast must stop before them.
    // 'd' of file 9 has none, and end-of-file is returned.
    ASSERT_EQ(f->RangeOperation(engine::kOpGetLast), c.status) << c.group << c.code;
    if (c.status != 0) continue;
    EXPECT_EQ(NameOf(*f), c.last);
    // The handle stands on that record: the previous one comes next.
    int st = f->RangeOperation(engine::kOpGetPrevious);
    // An empty before_last means the range holds a single record. For 'k' of file 3 that record is
    // K1, so going back leaves the range.
    if (c.before_last.empty()) {
      EXPECT_EQ(st, engine::kStatusEndOfFile);
    } else {
      ASSERT_EQ(st, 0);
      EXPECT_EQ(NameOf(*f), c.before_last);
    }
  }
}

TEST_F(Dictionary, LockBiasGoesWithTheFirstCallOnly) {
  // From here the embedded record manager answers while every call is noted.
  SetLocalTransport(&RecordingEngine);
  ASSERT_EQ(f->SetRange(kRangeGroupOfFile, 'd', 1), 0);
  Observed().calls.clear();
  // The requested 412 goes out as a single call of 409 and lands on ID, the first 'd' member of
  // file 1.
  ASSERT_EQ(f->RangeOperation(412), 0);
  EXPECT_EQ(Operations(), std::vector<int>{409});
  EXPECT_EQ(NameOf(*f), "ID");

  Observed().calls.clear();
  ASSERT_EQ(f->RangeOperation(413), 0);
  // Less or equal from the high key, then position and next while inside, then back by position.
  EXPECT_EQ(Operations(), (std::vector<int>{411, 22, 6, 23}));
  EXPECT_EQ(NameOf(*f), "SUM");

  // The key-only forms walk with key-only calls and leave the key of the last record.
  Observed().calls.clear();
  // 63 follows the same four-step pattern as 413, and the key buffer ends holding file 1, 'd' and
  // Number 3, which is the key of SUM.
  ASSERT_EQ(f->RangeOperation(63), 0);
  EXPECT_EQ(Operations(), (std::vector<int>{61, 22, 56, 23}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->key()), 7), Le(1, 4) + "d" + Le(3, 2));
}

TEST_F(Dictionary, FailedSearchPutsTheHandleBackOnItsRecord) {
  ASSERT_EQ(f->SetRange(kRangeGroupOfFile, 'd', 1), 0);
  ASSERT_EQ(f->RangeOperation(engine::kOpGetFirst), 0);
  // The record and key of ID are captured so the restore after the failed search can be compared
  // byte for byte.
  ASSERT_EQ(f->GetPosition(), 0);
  std::string record(reinterpret_cast<const char*>(f->record()), kRecord);
  std::string key(reinterpret_cast<const char*>(f->key()), kKeyBuffer);

  SetLocalTransport(&RecordingEngine);
  // File 1, group 'd', Number 77 — no such member, so GetEqual fails with key-not-found.
  std::string wanted = Le(1, 4) + "d" + Le(77, 2);
  std::memcpy(f->key(), wanted.data(), wanted.size());
  EXPECT_EQ(f->RangeOperation(engine::kOpGetEqual), engine::kStatusKeyNotFound);
  // The extra GetDirect puts the handle back on ID, and the last-call record still shows the
  // failed GetEqual, not the repair.
  EXPECT_EQ(Operations(), (std::vector<int>{engine::kOpGetEqual, engine::kOpGetDirect}));
  EXPECT_EQ(LastStatus(), engine::kStatusKeyNotFound);
  EXPECT_EQ(LastOperation(), engine::kOpGetEqual);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->key()), kKeyBuffer), key);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->record()), kRecord), record);
  // Positioning survives the failure: the next record after ID is DATE.
  ASSERT_EQ(f->RangeOperation(engine::kOpGetNext), 0);
  EXPECT_EQ(NameOf(*f), "DATE");

  // Without a range the failure stands as it is.
  ASSERT_EQ(f->SetRange(kRangeNone), 0);
  f->set_key_number(2);
  Observed().calls.clear();
  std::memcpy(f->key(), wanted.data(), wanted.size());
  EXPECT_EQ(f->RangeOperation(engine::kOpGetEqual), engine::kStatusKeyNotFound);
  EXPECT_EQ(Operations(), std::vector<int>{engine::kOpGetEqual});
}

TEST_F(Dictionary, RangesNeedTheDictionaryKeyBuffer) {
  std::unique_ptr<BtrvFile> small;
  // A 7-byte key buffer holds key 2 but not the 14 bytes of key 1.
  ASSERT_EQ(BtrvFile::Open(&small, path, 0, kRecord, 7, 0), 0);
  // kRangeGroup runs on key 1 and is refused; kind 3 is refused too, and a refused SetRange keeps
  // the previous kind.
  EXPECT_EQ(small->SetRange(kRangeGroup, 'f'), kStatusBadParameter);
  EXPECT_EQ(small->SetRange(kRangeGroupOfFile, 'd', 1), 0);
  EXPECT_EQ(small->SetRange(3, 'd', 1), kStatusBadParameter);
  EXPECT_EQ(small->range_kind(), kRangeGroupOfFile);
}

TEST_F(Dictionary, OpenFailureNamesTheFileAndFreesTheHandle) {
  std::unique_ptr<BtrvFile> g;
  std::string missing = dir.File("missing.def");
  // On a failed open the handle pointer stays null while the last call keeps the open operation
  // and the path that failed.
  EXPECT_EQ(BtrvFile::Open(&g, missing, 0, kRecord, kKeyBuffer, 0), engine::kStatusFileNotFound);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(LastOperation(), engine::kOpOpen);
  EXPECT_EQ(LastFile(), nullptr);
  EXPECT_EQ(LastFileName(), missing);
  EXPECT_EQ(BtrvFile::OpenByStat(&g, missing, 0, 0, false, 0), engine::kStatusFileNotFound);
  EXPECT_EQ(g, nullptr);
  std::string block = DictionaryBlock();
  // Creating over the fixture's existing dictionary fails and records the create with that path.
  EXPECT_EQ(BtrvFile::Create(path, block.data(), uint32_t(block.size()), -1), engine::kStatusFileExists);
  EXPECT_EQ(LastOperation(), engine::kOpCreate);
  EXPECT_EQ(LastFileName(), path);
}

TEST_F(Dictionary, OpenByStatSizesTheHandleFromTheFile) {
  // The dictionary: fixed records, the longest key is key 1 (14 bytes).
  std::unique_ptr<BtrvFile> g;
  // Arguments: key number 2, stream wanted, 100 asked. A fixed-length file ignores both: capacity
  // is the record length, and there is no stream.
  ASSERT_EQ(BtrvFile::OpenByStat(&g, path, 0, 2, true, 100), 0);
  EXPECT_EQ(g->record_capacity(), kRecord);
  EXPECT_EQ(g->fixed_length(), kRecord);
  EXPECT_EQ(g->key_length(), kKeyBuffer);
  EXPECT_EQ(g->key_number(), 2);
  EXPECT_FALSE(g->variable());
  EXPECT_FALSE(g->has_stream());

  std::string vblock = Block(10, 1024, engine::kFileVariable, {{{1, 2, 0}}});
  std::string vpath = dir.File("var.dbt");
  ASSERT_EQ(BtrvFile::Create(vpath, vblock.data(), uint32_t(vblock.size())), 0);
  struct Case {
    uint32_t asked;
    bool stream;
    uint32_t capacity;
  } cases[] = {{100, true, 10 + 1024},
               {0, false, 10 + 1024},
               {511, true, 10 + 1024},
               {512, true, 10 + 512},
               {4000, false, 10 + 4000}};
  for (const Case& c : cases) {
    ASSERT_EQ(BtrvFile::OpenByStat(&g, vpath, 0, 0, c.stream, c.asked), 0);
    EXPECT_TRUE(g->variable());
    EXPECT_EQ(g->record_capacity(), c.capacity) << c.asked;
    EXPECT_EQ(g->key_length(), 4u);  // at least 4
    EXPECT_EQ(g->has_stream(), c.stream);
  }
  uint8_t stat[kStatResultSize];
  // The stat result starts with the bytes of the creation block the file was made from.
  ASSERT_EQ(g->Stat(stat), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stat), vblock.size()), vblock);
}

}  // namespace
}  // namespace vel::dict::test
