// Bound files on real data files: walking and searching, physical order,
// bindings and field access, the variable part and its stream, the packer.
#include <random>

#include "dict/tests/bfile_test_util.h"

namespace vel::dict::test {
namespace {

using Ops = BoundFiles;

TEST_F(Ops, NextAndPreviousStartAtTheEndsAndWrapAfterEndOfFile) {
  {
    auto f = OpenAcct();
    Fill(f.get(), {3, 1, 2});
  }
  struct Step {
    char op;  // n next, p previous, r rewind
    int status;
    int32_t code;
  };
  const std::vector<std::vector<Step>> walks = {
      {{'n', 0, 1}, {'n', 0, 2}, {'n', 0, 3}, {'n', 9, 0}, {'n', 0, 1}},  // after the end, from the first again
      {{'p', 0, 3}, {'p', 0, 2}, {'p', 0, 1}, {'p', 9, 0}, {'p', 0, 3}},
      {{'n', 0, 1}, {'n', 0, 2}, {'r', 0, 0}, {'n', 0, 1}, {'r', 0, 0}, {'p', 0, 3}},
  };
  for (const auto& walk : walks) {
    auto f = OpenAcct();  // never read: not positioned
    for (const Step& s : walk) {
      SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.code));
      if (s.op == 'r') {
        f->Rewind();
        EXPECT_FALSE(f->positioned());
        EXPECT_EQ(ctx->status, 0);
        continue;
      }
      int st = s.op == 'n' ? f->Next() : f->Previous();
      EXPECT_EQ(st, s.status);
      EXPECT_EQ(f->positioned(), s.status == 0);
      if (st == 0) { EXPECT_EQ(Code(f.get()), s.code); }
    }
  }
  // End of file is silent: the handler heard nothing, the context holds the status.
  EXPECT_EQ(Handled().Count(kDbkBtrieve), 0);
}

TEST_F(Ops, KeyMinusOneWalksInPhysicalOrder) {
  auto f = OpenAcct();
  Fill(f.get(), {30, 10, 20});
  struct Case {
    int key;
    bool forward;
    std::vector<int32_t> codes;
  } cases[] = {
      {0, true, {10, 20, 30}},
      {-1, true, {30, 10, 20}},
      {-1, false, {20, 10, 30}},
      {1, true, {10, 20, 30}},  // by NAME: n10, n20, n30
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f->SetKeyNumber(c.key), f->key_number());
    f->Rewind();
    std::vector<int32_t> seen;
    while ((c.forward ? f->Next() : f->Previous()) == 0) seen.push_back(Code(f.get()));
    EXPECT_EQ(seen, c.codes) << c.key;
  }
  EXPECT_EQ(f->SetKeyNumber(256), kStatusBadParameter);
  EXPECT_EQ(f->SetKeyNumber(-2), kStatusBadParameter);
  EXPECT_EQ(f->SetKeyNumber(0), 1);
  EXPECT_EQ(f->SetKeyNumber(0), 0);
}

TEST_F(Ops, KeySearchesBuildTheKeyFromTheBoundVariables) {
  auto f = OpenAcct();
  Fill(f.get(), {10, 20, 30});
  int32_t code = 0;
  char name[21] = {};
  ASSERT_NE(f->BindField("code", &code, kFieldLong, 4), nullptr);
  ASSERT_NE(f->BindField("NAME", name, kFieldString, sizeof name), nullptr);
  struct Case {
    int (Bfile::*search)();
    int key;
    int32_t code_in;
    std::string name_in;
    int status;
    int32_t code_out;
  } cases[] = {
      {&Bfile::GetEqual, 0, 20, "", 0, 20},
      {&Bfile::GetEqual, 0, 25, "", 4, 25},
      {&Bfile::GetGreaterOrEqual, 0, 25, "", 0, 30},
      {&Bfile::GetGreater, 0, 20, "", 0, 30},
      {&Bfile::GetGreater, 0, 30, "", 9, 30},
      {&Bfile::GetLessOrEqual, 0, 25, "", 0, 20},
      {&Bfile::GetLess, 0, 20, "", 0, 10},
      {&Bfile::GetLess, 0, 10, "", 9, 10},
      {&Bfile::GetEqual, 1, 0, "n30", 0, 30},
      {&Bfile::GetGreaterOrEqual, 1, 0, "n15", 0, 20},
  };
  for (const Case& c : cases) {
    f->SetKeyNumber(c.key);
    code = c.code_in;
    std::strcpy(name, c.name_in.c_str());
    EXPECT_EQ((f.get()->*c.search)(), c.status) << c.code_in << c.name_in;
    EXPECT_EQ(code, c.code_out) << c.code_in << c.name_in;
    if (c.status == 0) { EXPECT_EQ(std::string(name), "n" + std::to_string(c.code_out)); }
  }
  // An update writes the variables; the record read back holds them.
  f->SetKeyNumber(0);
  code = 20;
  ASSERT_EQ(f->GetEqual(), 0);
  std::strcpy(name, "changed");
  ASSERT_EQ(f->Update(), 0);
  std::strcpy(name, "");
  f->Rewind();
  ASSERT_EQ(f->Next(), 0);
  ASSERT_EQ(f->Next(), 0);
  EXPECT_STREQ(name, "changed");
  // Get Position / Get Direct come back to the same record.
  ASSERT_EQ(f->GetPosition(), 0);
  ASSERT_EQ(f->Next(), 0);
  EXPECT_EQ(code, 30);
  ASSERT_EQ(f->GetDirect(), 0);
  EXPECT_EQ(code, 20);
  ASSERT_EQ(f->Delete(), 0);
  code = 20;
  EXPECT_EQ(f->GetEqual(), 4);
}

TEST_F(Ops, BindingsConvertAndRefuseWhatHasNoConversion) {
  auto f = OpenAcct();
  double as_real = 0;
  ASSERT_NE(f->BindField("CODE", &as_real, kFieldDouble, 8), nullptr);
  as_real = 7.9;  // written truncated
  ASSERT_EQ(f->Insert(), 0);
  as_real = 0;
  f->Rewind();
  ASSERT_EQ(f->Next(), 0);
  EXPECT_EQ(as_real, 7.0);
  EXPECT_EQ(Code(f.get()), 7);

  struct Case {
    const char* field;
    int type;
    int kind;         // the error, -1 none
    const char* name;  // what the handler was told
  } cases[] = {
      {"DAY", kFieldLong, kDbkConversion, "DAY"},
      {"DAY", kFieldInt, kDbkConversion, "DAY"},
      {"CODE", kFieldDate, kDbkConversion, "CODE"},
      {"NAME", kFieldNumstr, kDbkConversion, "NAME"},
      {"NOPE", kFieldLong, kDbkFieldName, "NOPE"},
      {"DAY", kFieldString, -1, ""},
      {"day", kFieldDate, -1, ""},
      {"MARK", kFieldLdouble, -1, ""},
  };
  for (const Case& c : cases) {
    Handled().calls.clear();
    char variable[32] = {};
    BfileBinding* b = f->BindField(c.field, variable, c.type, sizeof variable);
    EXPECT_EQ(b == nullptr, c.kind >= 0) << c.field << c.type;
    if (c.kind < 0) continue;
    ASSERT_EQ(Handled().calls.size(), 1u);
    EXPECT_EQ(Handled().calls[0].kind, c.kind);
    EXPECT_EQ(Handled().calls[0].name, c.name);
    EXPECT_EQ(ctx->status, kStatusBadParameter);  // the built-in answer
  }
  f->UnbindAll();
  EXPECT_EQ(f->binding_count(), 0u);
}

TEST_F(Ops, FieldsByIndexAndName) {
  auto f = OpenAcct();
  EXPECT_EQ(f->field_count(), 5);
  struct Case {
    int index;
    int type;
    int size;
    const char* name;
  } cases[] = {
      {0, kFieldLong, 4, "CODE"}, {1, kFieldString, 21, "NAME"}, {4, kFieldChr, 1, "MARK"},
      {5, -1, -1, "Bad field"},   {-1, -1, -1, "Bad field"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f->FieldType(c.index), c.type);
    EXPECT_EQ(f->FieldSize(c.index), c.size);
    EXPECT_STREQ(f->FieldName(c.index), c.name);
  }
  // Strings give their current length + 1 when asked.
  ASSERT_EQ(f->PutField(1, "abc", kFieldString), kFieldString);
  EXPECT_EQ(f->FieldSize(1, true), 4);
  EXPECT_EQ(f->FieldSize(0, true), 4);

  // Texts into numbers and dates, and back.
  ASSERT_EQ(f->PutField("SUMMA", "125.5", kFieldString), kFieldDoubleM);
  ASSERT_EQ(f->PutField("DAY", "05.03.2001", kFieldSnr), kFieldDate);
  ASSERT_EQ(f->PutField("MARK", "Z", kFieldString), kFieldChr);
  char text[16];
  double summa = 0;
  EXPECT_EQ(f->GetField("SUMMA", &summa, kFieldDouble, 8), kFieldDoubleM);
  EXPECT_EQ(summa, 125.5);
  EXPECT_EQ(f->GetField("DAY", text, kFieldString, sizeof text), kFieldDate);
  EXPECT_STREQ(text, "05.03.2001");
  EXPECT_EQ(f->GetField("MARK", text, kFieldString, sizeof text), kFieldChr);
  EXPECT_STREQ(text, "Z");

  // Out of range answers -1 quietly; a missing conversion by index names the index.
  Handled().calls.clear();
  EXPECT_EQ(f->GetField(9, text, kFieldString, sizeof text), -1);
  EXPECT_TRUE(Handled().calls.empty());
  int32_t n = 0;
  EXPECT_EQ(f->GetField(3, &n, kFieldLong, 4), -1);
  ASSERT_EQ(Handled().Kinds(), std::vector<int>{kDbkConversion});
  EXPECT_STREQ(ctx->error.text, "Field ID: 3");
  EXPECT_EQ(f->GetField("NONE", &n, kFieldLong, 4), -1);
  EXPECT_EQ(Handled().calls.back().kind, kDbkFieldName);
}

TEST_F(Ops, CodePageModesRecodeTextsBothWays) {
  auto f = OpenAcct();
  const std::string oem = Oem("Счёт"), ansi = Cp866ToCp1251(oem);
  struct Case {
    int mode;
    std::string given, stored;
  } cases[] = {{0, oem, oem}, {1, ansi, oem}, {2, oem, ansi}};
  for (const Case& c : cases) {
    ctx->code_page = c.mode;
    char variable[21] = {};
    f->UnbindAll();
    ASSERT_NE(f->BindField("NAME", variable, kFieldString, sizeof variable), nullptr);
    std::strcpy(variable, c.given.c_str());
    f->WriteBindings();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->record() + 4)), c.stored) << c.mode;
    std::memset(variable, 0, sizeof variable);
    f->ReadBindings();
    EXPECT_EQ(std::string(variable), c.given) << c.mode;
  }
}

TEST_F(Ops, VariablePartTakesTheLengthOfTheEntryTheContextOrTheDefault) {
  struct Case {
    int16_t entry;
    int context;
    uint32_t expected;
  } cases[] = {{0, 0, 1024}, {0, 300, 300}, {100, 300, 100}, {2000, 0, 2000}};
  for (const Case& c : cases) {
    dbkLogout(ctx);
    ctx = nullptr;
    std::filesystem::remove_all(dir.File("data"));
    std::filesystem::remove(dir.File("app.def"));
    std::filesystem::create_directories(dir.File("data"));
    MakeDictionary(c.entry);
    ctx->max_var_len = c.context;
    auto f = Bfile::Open(ctx, "VAR");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->variable());
    EXPECT_EQ(f->fixed_length(), kVarFixed);
    EXPECT_EQ(f->record_capacity(), kVarFixed + c.expected) << c.entry << "/" << c.context;
  }
  // The variable part goes with inserts and comes back with reads.
  auto f = Bfile::Open(ctx, "VAR");
  int32_t id = 1;
  f->PutField("ID", &id, kFieldLong);
  std::memcpy(f->var_part(), "variable", 8);
  ASSERT_EQ(f->Insert(8), 0);
  f->ClearRecord();
  f->SetVarLength(0);
  f->Rewind();
  ASSERT_EQ(f->Next(), 0);
  EXPECT_EQ(f->var_length(), 8u);
  EXPECT_EQ(std::memcmp(f->var_part(), "variable", 8), 0);
  // A fixed-length file has no variable part.
  auto a = OpenAcct();
  EXPECT_FALSE(a->variable());
  EXPECT_EQ(a->record_capacity(), kAcctLength);
}

TEST_F(Ops, StreamOfAnInterruptedWriteComesBackEmptyAndComplete) {
  auto f = Bfile::Open(ctx, "BLOB");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->has_stream());
  // A record whose stream header says "being written", with bytes behind it.
  std::string record(kVarFixed, '\0');
  record[0] = 1;
  record += std::string(1, '\2') + Le(5, 4) + std::string(9, '\0') + "hello";
  uint32_t length = uint32_t(record.size());
  int32_t key = 1;
  ASSERT_EQ(f->handle()->Call(engine::kOpInsert, record.data(), &length, &key, 4, 0), 0);

  f->PutField("ID", &key, kFieldLong);
  ASSERT_EQ(f->GetEqual(), 0);
  ASSERT_EQ(f->StreamOpen(kStreamRead), 0);
  EXPECT_EQ(f->StreamLength(), 0u);
  char out[8];
  EXPECT_EQ(f->StreamRead(out, sizeof out), 0u);
  ASSERT_EQ(f->StreamClose(), 0);
  // The header on file is complete now, the old bytes gone.
  std::string back(64, '\0');
  length = uint32_t(back.size());
  ASSERT_EQ(f->handle()->Call(engine::kOpGetEqual, back.data(), &length, &key, 4, 0), 0);
  EXPECT_EQ(length, kVarFixed + kStreamHeaderSize);
  EXPECT_EQ(back[kVarFixed], 1);

  // Written through the stream, kept by an update of the fixed part.
  std::string data(3000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
  ASSERT_EQ(f->StreamOpen(kStreamWrite), 0);
  EXPECT_EQ(f->StreamWrite(data.data(), uint32_t(data.size())), data.size());
  ASSERT_EQ(f->StreamClose(), 0);
  ASSERT_EQ(f->PutField("TXT", "fixed", kFieldString), kFieldString);
  ASSERT_EQ(f->Update(), 0);
  f->ClearRecord();
  f->Rewind();
  ASSERT_EQ(f->Next(), 0);
  char txt[12];
  f->GetField("TXT", txt, kFieldString, sizeof txt);
  EXPECT_STREQ(txt, "fixed");
  ASSERT_EQ(f->StreamOpen(kStreamRead), 0);
  std::string read(data.size(), '\0');
  EXPECT_EQ(f->StreamRead(read.data(), uint32_t(read.size())), data.size());
  EXPECT_EQ(read, data);
  // A new record starts with an empty complete stream.
  int32_t second = 2;
  f->PutField("ID", &second, kFieldLong);
  ASSERT_EQ(f->Insert(), 0);
  ASSERT_EQ(f->StreamOpen(kStreamRead), 0);
  EXPECT_EQ(f->StreamLength(), 0u);
}

TEST_F(Ops, OpeningFailuresAndClosing) {
  Handled().calls.clear();
  EXPECT_EQ(Bfile::Open(ctx, "NOPE"), nullptr);  // no entry
  EXPECT_EQ(ctx->status, engine::kStatusKeyNotFound);
  std::filesystem::remove(data_path);
  EXPECT_EQ(Bfile::Open(ctx, "ACCT"), nullptr);  // no file
  EXPECT_EQ(ctx->status, engine::kStatusFileNotFound);
  EXPECT_EQ(Handled().calls.back().kind, kDbkBtrieve);
  EXPECT_EQ(ctx->structs, nullptr);  // the descriptions went again
  ASSERT_EQ(dbkCreateFile(ctx, "ACCT", nullptr), 0);

  // By path, with the Stat result.
  std::vector<uint8_t> stat;
  auto p = Bfile::BtOpenFileEx(ctx, "data/VAR", nullptr, engine::kOpenReadOnly, false, &stat);
  ASSERT_EQ(p, nullptr);  // relative to the data directory: data/data/VAR.DBT
  p = Bfile::BtOpenFileEx(ctx, dir.File("data/var.dbt"), nullptr, engine::kOpenReadOnly, false, &stat);
  ASSERT_NE(p, nullptr);
  ASSERT_GE(stat.size(), 16u);
  EXPECT_EQ(stat[0] | stat[1] << 8, int(kVarFixed));
  EXPECT_EQ(p->description(), nullptr);
  EXPECT_EQ(p->field_count(), 0);

  // A description going away closes its files; a successful close keeps the context's status.
  auto f = OpenAcct();
  ASSERT_NE(ctx->structs, nullptr);
  ctx->status = 77;
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(ctx->status, 77);
  EXPECT_EQ(ctx->structs, nullptr);
  EXPECT_EQ(f->Close(), engine::kStatusNotOpen);
  auto g = OpenAcct();
  DbkStruct* desc = g->description();
  StrucRelease(desc);  // the last reference: the file is closed with it
  EXPECT_FALSE(g->is_open());
  EXPECT_EQ(g->description(), nullptr);
  EXPECT_EQ(g->field_count(), 0);
}

TEST_F(Ops, OwnerAndUnlock) {
  auto f = OpenAcct();
  Fill(f.get(), {1});
  EXPECT_EQ(f->SetOwner("SECRET", engine::kOwnerAll), 0);
  f.reset();
  EXPECT_EQ(Bfile::Open(ctx, "ACCT", engine::kOpenNormal), nullptr);  // the entry names no owner
  EXPECT_NE(ctx->status, 0);
  std::strcpy(ctx->owner, "SECRET");  // the context's default owner serves
  auto g = OpenAcct();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->Operation(engine::kOpGetFirst + engine::kLockSingleNoWait), 0);
  EXPECT_EQ(Code(g.get()), 1);  // bindings and fields are read after a raw read
  EXPECT_EQ(g->Unlock(0), 0);
  ASSERT_EQ(g->Operation(engine::kOpGetFirst + engine::kLockMultipleNoWait), 0);
  ASSERT_EQ(g->GetPosition(), 0);
  EXPECT_EQ(g->Unlock(engine::kUnlockOneOfMultiple, g->saved_position()), 0);
}

TEST(Packer, PacksAndUnpacksBlocks) {
  std::mt19937 random(7);
  auto noise = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(random());
    return v;
  };
  std::vector<uint8_t> text;
  for (int i = 0; i < 400; ++i)
    for (char c : std::string("the quick brown fox " + std::to_string(i % 37) + "; ")) text.push_back(uint8_t(c));
  struct Case {
    std::vector<uint8_t> data;
    uint8_t first;  // 0 stored, 0xFF packed
  } cases[] = {
      {{}, 0},
      {{'a'}, 0},
      {std::vector<uint8_t>(5000, 'z'), 0xFF},
      {text, 0xFF},  // long enough to fill the table several times
      {noise(3000), 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> packed, back;
    ASSERT_TRUE(PackBytes(c.data.data(), c.data.size(), &packed));
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(packed[0], c.first) << c.data.size();
    if (c.first == 0xFF) { EXPECT_LT(packed.size(), c.data.size() / 2); }
    ASSERT_TRUE(UnpackBytes(packed.data(), packed.size(), 1 << 20, &back));
    EXPECT_EQ(back, c.data);
    // Too little room, or a damaged stream, is a failure.
    if (!c.data.empty()) { EXPECT_FALSE(UnpackBytes(packed.data(), packed.size(), c.data.size() - 1, &back)); }
  }
  // A stored part comes back unchanged and one byte shorter.
  const uint8_t stored[] = {0, 'a', 'b', 'c'};
  std::vector<uint8_t> back;
  ASSERT_TRUE(UnpackBytes(stored, sizeof stored, 100, &back));
  EXPECT_EQ(back, (std::vector<uint8_t>{'a', 'b', 'c'}));
  const uint8_t damaged[] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(UnpackBytes(damaged, sizeof damaged, 100, &back));
  const uint8_t unknown[] = {7, 1};
  EXPECT_FALSE(UnpackBytes(unknown, sizeof unknown, 100, &back));
}

TEST_F(Ops, VariablePartIsPackedInPlace) {
  auto f = Bfile::Open(ctx, "VAR");
  std::string part(900, 'q');
  std::memcpy(f->var_part(), part.data(), part.size());
  f->SetVarLength(uint32_t(part.size()));
  int packed = f->PackVarPart();
  ASSERT_GT(packed, 0);
  EXPECT_LT(packed, 100);
  EXPECT_EQ(f->var_part()[0], 0xFF);
  EXPECT_EQ(f->UnpackVarPart(), int(part.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->var_part()), part.size()), part);
  // Data that does not shrink and fills the part leaves no room for the marker byte.
  std::mt19937 random(3);
  for (uint32_t i = 0; i < 1024; ++i) f->var_part()[i] = uint8_t(random());
  f->SetVarLength(1024);
  EXPECT_EQ(f->PackVarPart(), -1);
  EXPECT_EQ(f->var_length(), 1024u);
}

}  // namespace
}  // namespace vel::dict::test
