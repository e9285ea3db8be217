// Reading descriptions from a dictionary made by hand: entries in key-2
// order, offsets and key numbering, sharing by count, field lookups, the
// walk over the files, and open files closed with their description.
#include <gtest/gtest.h>

#include <cstring>

#include "dict/dictionary.h"
#include "dict/tests/dictionary_test_util.h"

namespace vel::dict::test {
namespace {

// Builds app.def by hand, with OTHER holding one field and ACCT holding five fields and five key
// records, then logs in on it. TearDown logs that context out.
class LoadTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    RawDict d(dir.File("app.def"));
    // OTHER goes in first although it sorts after ACCT, so the file walk must order by name, not
    // by insertion.
    uint32_t other = d.File({.name = "OTHER"});
    // Key 5 of ACCT points at this field of OTHER, so that segment resolves to no field of ACCT.
    foreign_ = d.Field({other, 1, "X", kFieldLong, 4});
    acct_ = d.File({.name = "ACCT", .owner = "SECRET", .comment = Oem("Счета"), .page_size = 2048,
                    .file_flags = 1, .max_var_len = 3000, .use_blob = 1});
    // Inserted out of their order: the entry comes back in Number order.
    summa_ = d.Field({acct_, 3, "SUMMA", kFieldDoubleM, 8, "money"});
    code_ = d.Field({acct_, 1, "CODE", kFieldLong, 4, Oem("код")});
    name_ = d.Field({acct_, 2, "NAME", kFieldString, 21});
    d.Field({acct_, 4, Oem("СУММА"), kFieldDouble, 8});
    d.Field({acct_, 5, Oem("ЁЛКА"), kFieldChr, 1});
    // Key records also go in out of order. Flags 0x113 carry kKeySegmented, so record 2 (NAME)
    // runs on into record 3 (CODE) as one key. Record 4 names no field.
    d.Key({acct_, 2, name_, 0x113, 11, 21});
    d.Key({acct_, 1, code_, 0x102, 1, 4});
    d.Key({acct_, 3, code_, 0x102, 1, 4});
    d.Key({acct_, 4, 0, 0x100, 0, 2});
    d.Key({acct_, 5, foreign_, 0x100, 1, 4});
    d.Close();
    ctx = dbkLogin(d.path().c_str(), &block);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    dbkLogout(ctx);
    LayerTest::TearDown();
  }

  DbkContext* ctx = nullptr;
  DbkErrorBlock block;
  uint32_t acct_ = 0, code_ = 0, name_ = 0, summa_ = 0, foreign_ = 0;
};

TEST_F(LoadTest, EntryListsFieldsAndSegmentsInNumberOrder) {
  // dbkGetStruct answers ACCT's raw file record plus its field and key records, each list sorted
  // by Number.
  std::unique_ptr<DbkEntry> e = dbkGetStruct(ctx, "ACCT");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(FileRecord::Read(e->file).code, acct_);
  std::vector<int> numbers;
  for (const DictRecord& r : e->fields) numbers.push_back(FieldRecord::Read(r).number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
  numbers.clear();
  for (const DictRecord& r : e->keys) numbers.push_back(KeyRecord::Read(r).number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
  // Every record reads back into the bytes it was written from.
  EXPECT_EQ(FileRecord::Read(e->file).Write(), e->file);
  for (const DictRecord& r : e->fields) EXPECT_EQ(FieldRecord::Read(r).Write(), r);
  for (const DictRecord& r : e->keys) EXPECT_EQ(KeyRecord::Read(r).Write(), r);
}

TEST_F(LoadTest, DescriptionHasOffsetsKeyNumbersAndFileSettings) {
  // True also loads field comments; with false they read back empty.
  DbkStruct* s = StrucLoad_x(ctx, "ACCT", true);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "ACCT");
  EXPECT_STREQ(s->owner, "SECRET");
  EXPECT_EQ(s->max_var_len, 3000);
  EXPECT_EQ(s->use_blob, 1);
  ASSERT_EQ(s->field_count, 5);
  struct Want {
    const char* name;
    int type, size, offset;
  };
  // Offsets are running sums of sizes in Number order: 0, 0+4=4, 4+21=25, 25+8=33 and 33+8=41, so
  // the record size is 41+1=42.
  const Want fields[] = {{"CODE", kFieldLong, 4, 0},
                         {"NAME", kFieldString, 21, 4},
                         {"SUMMA", kFieldDoubleM, 8, 25},
                         {"\x91\x93\x8C\x8C\x80", kFieldDouble, 8, 33},
                         {"\xF0\x8B\x8A\x80", kFieldChr, 1, 41}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_STREQ(StrucFieldName(s, i), fields[i].name);
    EXPECT_EQ(s->fields[i].type, fields[i].type);
    EXPECT_EQ(s->fields[i].size, fields[i].size);
    EXPECT_EQ(s->fields[i].offset, fields[i].offset);
  }
  EXPECT_EQ(StrucRecordSize(s), 42);
  // Keys: {CODE}, {NAME, CODE}, {no field}, {field of another file} — the
  // last has no ending segment flag, so it is one key more.
  struct Seg {
    int key, segment, field;
  };
  // Description keys count from 0: entry keys 1, 2+3, 4 and 5 become keys 0, 1, 2 and 3. A field
  // of -1 marks a segment with no field of ACCT.
  const Seg segs[] = {{0, 0, 0}, {1, 0, 1}, {1, 1, 0}, {2, 0, -1}, {3, 0, -1}};
  ASSERT_EQ(s->segment_count, 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s->segments[i].key, segs[i].key);
    EXPECT_EQ(s->segments[i].segment, segs[i].segment);
    EXPECT_EQ(s->segments[i].field, segs[i].field);
  }
  EXPECT_EQ(s->key_count, 4);
  EXPECT_STREQ(StrucFieldComment(s, 0), Oem("код").c_str());
  EXPECT_STREQ(StrucFieldComment(s, 2), "money");
  // Index 5 is past the five fields and answers nullptr rather than an empty text.
  EXPECT_EQ(StrucFieldComment(s, 5), nullptr);
  StrucRelease(s);
}

TEST_F(LoadTest, FieldLookupsFoldLatinAndCyrillicButNotYo) {
  DbkStruct* s = StrucLoad_x(ctx, "ACCT", false);
  ASSERT_NE(s, nullptr);
  const struct {
    std::string name;
    int index;
  } cases[] = {
      {"summa", 2}, {"SUMMA", 2}, {"SuMmA", 2}, {"code", 0},
      {Oem("сумма"), 3}, {Oem("СУММА"), 3}, {Oem("СуммА"), 3},
      {Oem("ЁЛКА"), 4}, {Oem("ёлка"), -1}, {Oem("ЁЛКа"), 4},
      {"SUMM", -1}, {"", -1},
  };
  // Latin and Cyrillic letters match in either case, but upper and lower Ё are not folded
  // together, so only spellings keeping the upper Ё match. A prefix or the empty name answers -1.
  for (const auto& c : cases) EXPECT_EQ(StrucFieldIndex(s, c.name), c.index) << Cp866ToUtf8(c.name);
  EXPECT_STREQ(StrucFieldName(s, 5), "Bad field");
  EXPECT_STREQ(StrucFieldName(s, -1), "Bad field");
  EXPECT_STREQ(StrucFieldComment(s, 0), "");  // comments not loaded
  EXPECT_EQ(StrucFieldComment(s, 9), nullptr);
  StrucRelease(s);
}

TEST_F(LoadTest, SameNameIsSharedAndReadOnce) {
  // The recording engine counts record-manager calls, so a second load that adds none proves the
  // description came from the context's list.
  SetLocalTransport(&RecordingEngine);
  Script({});
  DbkStruct* a = StrucLoad_x(ctx, "ACCT", false);
  ASSERT_NE(a, nullptr);
  size_t reads = Observed().calls.size();
  EXPECT_GT(reads, 0u);
  DbkStruct* b = StrucLoad_x(ctx, "ACCT", false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refs, 2);
  EXPECT_EQ(Observed().calls.size(), reads);
  StrucRelease(b);
  // Dropping one of two references leaves the description at the head of ctx->structs. The last
  // release unlinks it, so the next load reads the dictionary again.
  EXPECT_EQ(ctx->structs, a);
  StrucRelease(a);
  EXPECT_EQ(ctx->structs, nullptr);
  DbkStruct* c = StrucLoad_x(ctx, "ACCT", false);
  EXPECT_GT(Observed().calls.size(), reads);  // loaded afresh
  StrucRelease(c);
}

// CloseLink turns the DbkFileLink pointer back into its Closed, so link must stay the first
// member.
struct Closed {
  DbkFileLink link;
  int closes = 0;
};
void CloseLink(DbkFileLink* link) { reinterpret_cast<Closed*>(link)->closes++; }

TEST_F(LoadTest, OpenFilesCloseWhenTheDescriptionGoes) {
  DbkStruct* s = StrucLoad_x(ctx, "ACCT", false);
  DbkStruct* t = StrucLoad_x(ctx, "ACCT", false);
  Closed one, two, detached;
  for (Closed* f : {&one, &two, &detached}) {
    f->link.close = CloseLink;
    StrucAttachFile(s, &f->link);
  }
  StrucDetachFile(&detached.link);
  StrucDetachFile(&detached.link);  // a second detach does nothing
  // t and s are the same shared description, so releasing t only lowers its count.
  StrucRelease(t);
  EXPECT_EQ(one.closes, 0);
  StrucRelease(s);
  EXPECT_EQ(one.closes, 1);
  EXPECT_EQ(two.closes, 1);
  EXPECT_EQ(detached.closes, 0);
  EXPECT_EQ(one.link.owner, nullptr);

  // Logout frees descriptions whatever their count, closing their files.
  DbkStruct* u = StrucLoad_x(ctx, "ACCT", false);
  StrucLoad_x(ctx, "OTHER", false);
  StrucLoad_x(ctx, "OTHER", false);
  Closed three;
  three.link.close = CloseLink;
  StrucAttachFile(u, &three.link);
  // OTHER is loaded twice and never released, yet logout frees it along with u.
  dbkLogout(ctx);
  // Cleared so that TearDown does not log out the same context again.
  ctx = nullptr;
  EXPECT_EQ(three.closes, 1);
}

TEST_F(LoadTest, MissingFileIsStatusFourAndSilentByDefault) {
  // Static because the captureless handler lambda can reach only statics.
  static int calls;
  calls = 0;
  ctx->handler = [](DbkContext*, int, const DbkErrorDetail& d) {
    ++calls;
    return d.value;
  };
  ctx->report = true;
  // These are an unknown name, a name longer than the 13-byte name field of a file record, and the
  // empty name; each misses with status 4.
  for (const char* name : {"NOPE", "ACCT_TOO_LONG_NAME", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dbkGetStruct(ctx, name), nullptr);
    EXPECT_EQ(StrucLoad_x(ctx, name, false), nullptr);
    EXPECT_EQ(ctx->status, 4);
    EXPECT_EQ(ctx->error.btrieve, 1);
    EXPECT_EQ(ctx->error.status, 4);
  }
  // With report set the handler is still not called, until dbkSetStatusMark changes the mark on
  // status 4 below.
  EXPECT_EQ(calls, 0);
  dbkSetStatusMark(ctx, 4, false);
  EXPECT_EQ(StrucLoad_x(ctx, "NOPE", false), nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ctx->error.operation, engine::kOpGetEqual);
  EXPECT_STREQ(ctx->error.text, dir.File("app.def").c_str());
}

TEST_F(LoadTest, FilesAreWalkedInNameOrder) {
  std::vector<std::string> names;
  auto collect = [](const DbkFileInfo& f, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->push_back(f.name + "/" + std::to_string(f.max_var_len));
    return 0;
  };
  EXPECT_EQ(dbkEnumFiles(ctx, collect, &names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"ACCT/3000", "OTHER/0"}));
  names.clear();
  // A non-zero callback answer stops the walk after the first file, while dbkEnumFiles still
  // answers 0.
  EXPECT_EQ(dbkEnumFiles(ctx, [](const DbkFileInfo&, void* arg) {
              static_cast<std::vector<std::string>*>(arg)->push_back("x");
              return 1;
            }, &names), 0);
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(dbkCountFiles(ctx), 2);
  // A callback may read the dictionary itself without upsetting the walk.
  names.clear();
  std::pair<DbkContext*, std::vector<std::string>*> self(ctx, &names);
  // Each file's description is loaded and released during the walk, and both files are still
  // reached.
  EXPECT_EQ(dbkEnumFiles(ctx, [](const DbkFileInfo& f, void* arg) {
              auto* self = static_cast<std::pair<DbkContext*, std::vector<std::string>*>*>(arg);
              DbkStruct* s = StrucLoad_x(self->first, f.name, false);
              self->second->push_back(f.name + ":" + std::to_string(s ? s->field_count : -1));
              StrucRelease(s);
              return 0;
            }, &self), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"ACCT:5", "OTHER:1"}));
}

TEST_F(LoadTest, ContextWithoutDictionaryReadsNothing) {
  // Without a dictionary path, loads fail with kStatusNotOpen and the count is -1, while the data
  // directories text is kept as given.
  DbkContext* bare = dbkLoginEx2(nullptr, nullptr, nullptr, nullptr, nullptr, false, false, nullptr, "a;b");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(StrucLoad_x(bare, "ACCT", false), nullptr);
  EXPECT_EQ(bare->status, engine::kStatusNotOpen);
  EXPECT_EQ(dbkCountFiles(bare), -1);
  EXPECT_EQ(bare->data_dirs, "a;b");
  dbkLogout(bare);
}

}  // namespace
}  // namespace vel::dict::test
