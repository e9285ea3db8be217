// The dictionary context: logins, the built-in handler, the reporting path
// with its report flag and silent statuses, the error block, the allocator.
#include <gtest/gtest.h>

#include <cstring>

#include "dict/dictionary.h"
#include "dict/tests/dictionary_test_util.h"

namespace vel::dict::test {
namespace {

class ContextTest : public LayerTest {};

// One recorded call to RecordingHandler. The detail's value and name are copied so they outlive
// the detail passed in.
struct HandlerCall {
  int kind;
  int value;
  std::string name;
};
// A function-local static lets RecordingHandler, a plain function pointer with no capture, record
// its calls. The list lives across tests, so each case clears it before it reports.
std::vector<HandlerCall>& Calls() {
  static std::vector<HandlerCall> calls;
  return calls;
}
// The handler's fixed answer, 77, differs from every status the tests use. A returned 77 therefore
// shows the handler ran; any other value is the original status passed through.
int Answer() { return 77; }
int RecordingHandler(DbkContext*, int kind, const DbkErrorDetail& d) {
  Calls().push_back({kind, d.value, d.name});
  return Answer();
}

// On success the owner, report flag and data directory list come from the arguments. On failure (a
// missing file) login returns null and fills the caller's block as a record-manager error: btrieve
// 1, status 12, the open operation and the path as text.
TEST_F(ContextTest, LoginOpensTheDictionaryOrCopiesTheErrorBlock) {
  RawDict raw(dir.File("app.def"));
  raw.Close();
  DbkErrorBlock block;
  DbkContext* c = dbkLoginEx2(raw.path().c_str(), nullptr, nullptr, nullptr, "OWN", true, false, &block, "x;y");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->owner, "OWN");
  EXPECT_TRUE(c->report);
  EXPECT_EQ(c->data_dirs, "x;y");
  EXPECT_EQ(c->dictionary->record_capacity(), 87u);
  EXPECT_EQ(c->dictionary->key_length(), 14u);
  // Statuses 4, 5 and 9 are silent in a fresh context. 12 is not, so 12 is the status the later
  // tests use for an error that reaches the handler.
  EXPECT_TRUE(dbkStatusSilent(c, 4) && dbkStatusSilent(c, 5) && dbkStatusSilent(c, 9));
  EXPECT_FALSE(dbkStatusSilent(c, 12));
  dbkLogout(c);

  std::string missing = dir.File("none.def");
  EXPECT_EQ(dbkLogin(missing.c_str(), &block), nullptr);
  EXPECT_EQ(block.btrieve, 1);
  EXPECT_EQ(block.status, 12);
  EXPECT_EQ(block.operation, engine::kOpOpen);
  EXPECT_EQ(std::string(block.text), missing);
}

// budget counts the allocations that may still succeed. Each call decrements it, so budget 1 lets
// exactly one allocation through. It is static so the capture-less lambdas convert to plain
// function pointers.
TEST_F(ContextTest, AllocatorFailuresAreKindOneAtLoginAndKindThreeLater) {
  static int budget;
  auto alloc = [](size_t size) -> void* { return budget-- > 0 ? ::operator new(size) : nullptr; };
  auto release = [](void* p) { ::operator delete(p); };
  DbkErrorBlock block;
  budget = 0;
  // With budget 0 the context itself cannot be allocated. There is no context to report through,
  // so only the caller's block records kind no-memory with btrieve 0.
  EXPECT_EQ(dbkLoginEx2(nullptr, nullptr, alloc, release, nullptr, false, false, &block, nullptr), nullptr);
  EXPECT_EQ(block.btrieve, 0);
  EXPECT_EQ(block.status, kBlockNoMemory);
  EXPECT_STREQ(block.text, "dbkLoginEx2");

  RawDict raw(dir.File("app.def"));
  uint32_t f = raw.File({.name = "F"});
  raw.Field({f, 1, "A", kFieldInt, 2});
  raw.Close();
  budget = 1;  // the context only
  DbkContext* c = dbkLoginEx2(raw.path().c_str(), nullptr, alloc, release, nullptr, false, true, &block, nullptr);
  ASSERT_NE(c, nullptr);
  // The one allowed allocation went to the context, so the structure's allocation fails. The
  // failure is reported through the context: status kStatusNoMemory, block no-memory naming
  // StrucLoad_x. The context stays usable.
  EXPECT_EQ(StrucLoad_x(c, "F", false), nullptr);
  EXPECT_EQ(c->status, kStatusNoMemory);
  EXPECT_EQ(c->error.status, kBlockNoMemory);
  EXPECT_STREQ(c->error.text, "StrucLoad_x");
  // One more allowed allocation makes the same load succeed, so the earlier failure left nothing
  // behind that blocks a retry.
  budget = 1;
  DbkStruct* s = StrucLoad_x(c, "F", false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->field_count, 1);
  dbkLogout(c);
}

TEST_F(ContextTest, BuiltInHandlerMapsKindsToStatuses) {
  DbkContext* c = dbkLoginEx2(nullptr, nullptr, nullptr, nullptr, nullptr, false, false, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  // A busy kind with status 0 returns 85, but with a previous status of 84 it returns 84
  // unchanged. A sleep kind always returns 0; its pause is 500 when the value is 0, otherwise the
  // value, as the sleeps list shows.
  const struct {
    int kind, status_before, value, want;
  } cases[] = {
      {kDbkBusy, 0, 0, 85},        {kDbkBusy, 84, 84, 84},     {kDbkNoMemory, 0, 0, -1},
      {kDbkMismatch, 0, 1, -2},    {kDbkFileName, 0, 0, 12},   {kDbkConversion, 0, 3, -3},
      {kDbkFieldName, 0, 0, -3},   {kDbkBtrieve, 0, 22, 22},   {kDbkSleep, 0, 0, 0},
      {kDbkSleep, 84, 120, 0},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << t.kind << " value " << t.value);
    // The status is set before each call because the busy cases depend on it.
    c->status = t.status_before;
    EXPECT_EQ(dbkDefaultHandler(c, t.kind, {t.value, 0, "X"}), t.want);
  }
  EXPECT_EQ(Observed().sleeps, (std::vector<int>{500, 120}));
  dbkLogout(c);
}

TEST_F(ContextTest, RecordManagerErrorsReachTheHandlerOnlyWhenReportedAndNotSilent) {
  DbkContext* c = dbkLoginEx2(nullptr, RecordingHandler, nullptr, nullptr, nullptr, false, false, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  const struct {
    bool report;
    int status;
    // 250 is marked yet still reaches the handler, because marks above 200 are ignored (see the
    // setter test below).
    int mark;  // status marked silent (-1: none); 4, 5 and 9 are silent from the start
    bool called;
  } cases[] = {
      {false, 12, -1, false}, {true, 12, -1, true}, {true, 4, -1, false}, {true, 9, -1, false},
      {true, 12, 12, false},  {true, 250, 250, true}, {true, -1, -1, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << "status " << t.status << " report " << t.report);
    Calls().clear();
    c->report = t.report;
    // The context is shared by all cases, so a mark set here is cleared after the checks;
    // otherwise it would silence later cases.
    if (t.mark >= 0) dbkSetStatusMark(c, t.mark, true);
    int kept = dbkReportStatus(c, t.status, engine::kOpGetNext, "DATA\\ACCT.DBT");
    EXPECT_EQ(Calls().size(), t.called ? 1u : 0u);
    // The handler's answer replaces the status when it runs; otherwise the status passes through.
    // Either way the result is stored in c->status.
    EXPECT_EQ(kept, t.called ? Answer() : t.status);
    EXPECT_EQ(c->status, kept);
    // The block is filled in every case, including silent and unreported ones.
    EXPECT_EQ(c->error.btrieve, 1);
    EXPECT_EQ(c->error.status, t.status);
    EXPECT_EQ(c->error.operation, engine::kOpGetNext);
    EXPECT_STREQ(c->error.text, "DATA\\ACCT.DBT");
    if (t.mark >= 0) dbkSetStatusMark(c, t.mark, false);
  }
  // Success clears the status and leaves the block alone.
  EXPECT_EQ(dbkReportStatus(c, 0, engine::kOpGetNext, "B"), 0);
  EXPECT_EQ(c->status, 0);
  EXPECT_STREQ(c->error.text, "DATA\\ACCT.DBT");
  // The text is cut to 79 characters.
  dbkReportStatus(c, 12, engine::kOpOpen, std::string(100, 'p'));
  EXPECT_EQ(std::strlen(c->error.text), 79u);
  dbkLogout(c);
}

TEST_F(ContextTest, OtherErrorsFillTheBlockAndAlwaysCallTheHandler) {
  DbkContext* c = dbkLoginEx2(nullptr, RecordingHandler, nullptr, nullptr, nullptr, false, false, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  // The detail is {value, second value, name}. For a mismatch, value 1 gives the buffer-length
  // text and value 3 gives "Bad key" with the second value. A conversion shows "Field ID" when the
  // value is 0 or more, otherwise the name.
  const struct {
    int kind;
    DbkErrorDetail detail;
    int block_kind;
    const char* text;
  } cases[] = {
      {kDbkNoMemory, {0, 0, "StrucLoad_x"}, kBlockNoMemory, "StrucLoad_x"},
      {kDbkMismatch, {1, 0, "ACCT"}, kBlockMismatch, "Bad buffer length in ACCT"},
      {kDbkMismatch, {3, 2, "ACCT"}, kBlockMismatch, "Bad key 2 in ACCT"},
      {kDbkFileName, {0, 0, "ACCT"}, kBlockOther, "ACCT"},
      {kDbkConversion, {7, 0, "SUMMA"}, kBlockConversion, "Field ID: 7"},
      {kDbkConversion, {-1, 0, "SUMMA"}, kBlockConversion, "SUMMA"},
      {kDbkFieldName, {0, 0, "SUMMA"}, kBlockFieldName, "SUMMA"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    Calls().clear();
    EXPECT_EQ(dbkReportError(c, t.kind, t.detail), Answer());
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].kind, t.kind);
    EXPECT_EQ(c->error.btrieve, 0);
    EXPECT_EQ(c->error.status, t.block_kind);
    EXPECT_STREQ(c->error.text, t.text);
  }
  // Pauses reach the handler without touching the block.
  Calls().clear();
  dbkReportError(c, kDbkSleep, {300, 0, ""});
  EXPECT_EQ(Calls().size(), 1u);
  // "SUMMA" is still there from the last table case.
  EXPECT_STREQ(c->error.text, "SUMMA");
  dbkLogout(c);
}

TEST_F(ContextTest, SettersAnswerThePreviousValue) {
  DbkContext* c = dbkLoginEx2(nullptr, nullptr, nullptr, nullptr, nullptr, false, false, nullptr, nullptr);
  EXPECT_FALSE(dbkSetUseBlob(c, true));
  EXPECT_TRUE(dbkSetUseBlob(c, false));
  EXPECT_EQ(dbkSetLockBias(c, 300), 0);
  EXPECT_EQ(dbkSetLockBias(c, 400), 300);
  auto builder = [](uint8_t*, void*) {};
  // Passing a null builder puts BuildCaseAcs back, and the call returns the user builder it
  // replaces.
  EXPECT_EQ(dbkSetAcsBuilder(c, builder, nullptr), &BuildCaseAcs);
  EXPECT_EQ(dbkSetAcsBuilder(c, nullptr, nullptr), builder);
  EXPECT_EQ(c->acs_builder, &BuildCaseAcs);
  // Marks are accepted only for statuses 0 to 200. Both 201 and -5 leave nothing marked.
  dbkSetStatusMark(c, 201, true);  // ignored
  dbkSetStatusMark(c, -5, true);
  EXPECT_FALSE(dbkStatusSilent(c, 201));
  dbkSetStatusMark(c, 200, true);
  EXPECT_TRUE(dbkStatusSilent(c, 200));
  dbkSetStatusMark(c, 9, false);
  EXPECT_FALSE(dbkStatusSilent(c, 9));
  dbkLogout(c);
}

TEST(DictionaryTables, TypeKeyAndFlagTables) {
  std::string classes;
  // kFieldClasses holds one class letter per field type, in type order. Index 19 has no entry.
  for (int t = 0; t < kFieldTypeCount; ++t) classes += FieldTypeOf(t)->kind;
  EXPECT_EQ(classes, kFieldClasses);
  EXPECT_EQ(FieldTypeOf(19), nullptr);
  EXPECT_EQ(FieldTypeByName("ldmonr"), kFieldLdmonr);
  EXPECT_EQ(FieldTypeByName("NUM"), -1);
  const struct {
    int type, size, length, point;
  } defaults[] = {{kFieldInt, 2, 6, 0},      {kFieldLong, 4, 11, 0},    {kFieldDoubleM, 8, 19, 2},
                  {kFieldString, 20, 19, 20}, {kFieldNumstr, 5, 4, 5},   {kFieldLdouble, 10, 21, 1},
                  {kFieldUchr, 1, 3, 0},     {kFieldUnset, 4, 0, 0}};
  for (const auto& d : defaults) {
    int16_t length;
    uint16_t point;
    FieldOutputDefaults(d.type, d.size, &length, &point);
    EXPECT_EQ(length, d.length) << d.type;
    EXPECT_EQ(point, d.point) << d.type;
  }
  size_t n;
  const KeyTypeInfo* types = KeyTypes(&n);
  // There are 14 key types, the last with code 15, and code 12 is absent. Key types are therefore
  // looked up by code, not by table index.
  EXPECT_EQ(n, 14u);
  EXPECT_EQ(types[n - 1].code, 15);
  EXPECT_EQ(KeyTypeOf(12), nullptr);
  EXPECT_STREQ(KeyTypeOf(10)->menu, "~P~STRING");
  EXPECT_EQ(KeyTypeByName("zstring"), 11);
  // Compatibility: every field type's own key type suits it, but NUMSTR's and UCHR's.
  for (int t = 0; t < kFieldTypeCount; ++t) {
    int k = FieldTypeOf(t)->key_type;
    // A negative key type means the field type has no key type of its own, so it is skipped.
    if (t == kFieldNumstr || k < 0) continue;
    EXPECT_TRUE(KeyTypeSuits(t, k)) << t;
  }
  EXPECT_FALSE(KeyTypeSuits(kFieldNumstr, 11));
  EXPECT_TRUE(KeyTypeSuits(kFieldUchr, 14));
  EXPECT_FALSE(KeyTypeSuits(kFieldDate, 4));
  // Each bit of the word maps to one column of the row, and clear bits show as spaces. 0x113 sets
  // bits 0, 1, 4 and 8, giving D, M, S and E in columns 0, 1, 4 and 8.
  EXPECT_EQ(FlagLetters(kKeyFlagRow, 0x113), "DM  S   E ");
  EXPECT_EQ(FlagWord(kKeyFlagRow, "DM  S   E "), 0x113);
  EXPECT_EQ(FlagWord(kOwnerFlagRow, "xxxx"), 3);  // bits beyond the row stay clear
  // Even with every bit set only eight letters appear, one per column of the file row.
  EXPECT_EQ(FlagLetters(kFileFlagRow, 0xFFFF), "VTPCK123");
  uint8_t acs[kAcsBlockSize];
  BuildCaseAcs(acs, nullptr);
  // The block is a 0xAC byte, an 8-byte name, then a 256-byte table at offset 9 indexed by
  // character code. Lower-case letters map to upper case; 0xF1 and 0xB0 map to themselves.
  EXPECT_EQ(acs[0], 0xAC);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(acs + 1), 8), "CASENSEN");
  EXPECT_EQ(acs[9 + 'q'], 'Q');
  EXPECT_EQ(acs[9 + 0xA5], 0x85);  // е
  EXPECT_EQ(acs[9 + 0xEF], 0x9F);  // я
  EXPECT_EQ(acs[9 + 0xF1], 0xF1);  // ё stays
  EXPECT_EQ(acs[9 + 0xB0], 0xB0);
}

}  // namespace
}  // namespace vel::dict::test
