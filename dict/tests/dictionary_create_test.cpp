// Creation of data files from descriptions: the creation block byte for
// byte, keys counted by their ending segments, the collating sequence,
// paths along the data directory list, and the empty dictionary file.
#include <gtest/gtest.h>

#include <filesystem>

#include "dict/dictionary.h"
#include "dict/tests/dictionary_test_util.h"

namespace vel::dict::test {
namespace {

std::string Spec16(int pos, int len, int flags, int type) {
  return Le(pos, 2) + Le(len, 2) + Le(flags, 2) + Le(0, 4) + std::string(1, char(type)) + std::string(5, '\0');
}

class CreateTest : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    std::filesystem::create_directories(dir.File("Data"));
    std::filesystem::create_directories(dir.File("more"));
    RawDict d(dir.File("app.def"));
    // Stale record length and key count in the record: creation puts its own.
    acct_ = d.File({.name = "ACCT", .record_length = 999, .page_size = 1024, .key_count = 7, .file_flags = 3,
                    .prealloc = 5});
    uint32_t code = d.Field({acct_, 1, "CODE", kFieldLong, 4});
    uint32_t name = d.Field({acct_, 2, "NAME", kFieldString, 21});
    uint32_t summa = d.Field({acct_, 3, "SUMMA", kFieldDoubleM, 8});
    d.Key({acct_, 1, code, 0x102, 1, 4, 77});  // position 77 in the record is replaced
    d.Key({acct_, 2, name, 0x133, 11, 21});    // alternate order, continued
    d.Key({acct_, 3, summa, 0x103, 2, 8});
    // Bare: no keys; Loose: a segment over no field; Open: a key that never ends.
    uint32_t bare = d.File({.name = "BARE"});
    d.Field({bare, 1, "A", kFieldInt, 2});
    uint32_t loose = d.File({.name = "LOOSE"});
    d.Field({loose, 1, "A", kFieldInt, 2});
    d.Key({loose, 1, 0, 0x100, 1, 2});
    uint32_t open = d.File({.name = "OPEN.DAT"});
    uint32_t a = d.Field({open, 1, "A", kFieldInt, 2});
    d.Key({open, 1, a, 0x110, 1, 2});
    d.Key({open, 2, a, 0x110, 1, 2});
    d.Close();
    ctx = dbkLoginEx2(d.path().c_str(), nullptr, nullptr, nullptr, nullptr, true, true, nullptr,
                      (dir.File("data") + ";" + dir.File("more")).c_str());
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    dbkLogout(ctx);
    LayerTest::TearDown();
  }
  // Key count of a created file, from Stat.
  int KeysOf(const std::string& path) {
    std::unique_ptr<BtrvFile> f;
    EXPECT_EQ(BtrvFile::OpenByStat(&f, path, 0, 0, false, 0), 0);
    if (!f) return -1;
    uint8_t stat[kStatResultSize];
    EXPECT_EQ(f->Stat(stat), 0);
    return stat[4] | stat[5] << 8;
  }

  DbkContext* ctx = nullptr;
  uint32_t acct_ = 0;
};

TEST_F(CreateTest, CreationBlockIsBuiltByteForByte) {
  std::string want = Le(33, 2) + Le(1024, 2) + Le(2, 2) + Le(0, 4) + Le(3, 2) + Le(0, 2) + Le(5, 2);
  want += Spec16(1, 4, 0x102, 1) + Spec16(5, 21, 0x133, 11) + Spec16(26, 8, 0x103, 2);
  want += "\xAC" "CASENSEN";
  for (int i = 0; i < 256; ++i) {
    int up = i;
    if (i >= 'a' && i <= 'z') up = i - 32;
    if (i >= 0xA0 && i <= 0xAF) up = i - 0x20;
    if (i >= 0xE0 && i <= 0xEF) up = i - 0x50;
    want += char(up);
  }
  std::vector<uint8_t> block;
  ASSERT_EQ(dbkCreationBlock(ctx, "ACCT", &block), 0);
  EXPECT_EQ(std::string(block.begin(), block.end()), want);

  // The context's own builder replaces the sequence.
  dbkSetAcsBuilder(ctx, [](uint8_t* b, void* arg) { std::memset(b, *static_cast<int*>(arg), kAcsBlockSize); },
                   new int(0x5A));
  ASSERT_EQ(dbkCreationBlock(ctx, "ACCT", &block), 0);
  EXPECT_EQ(block.back(), 0x5A);
  delete static_cast<int*>(ctx->acs_argument);
  dbkSetAcsBuilder(ctx, nullptr, nullptr);

  EXPECT_EQ(dbkCreateFile(ctx, "ACCT", nullptr), 0);
  EXPECT_EQ(KeysOf(dir.File("data/ACCT.dbt")), 2);
}

TEST_F(CreateTest, KeysAreCountedByTheirEndsAndLooseSegmentsKeepPositionZero) {
  std::vector<uint8_t> block;
  ASSERT_EQ(dbkCreationBlock(ctx, "BARE", &block), 0);
  EXPECT_EQ(block.size(), 16u);
  EXPECT_EQ(dbkCreateFile(ctx, "BARE", nullptr), 0);
  EXPECT_EQ(KeysOf(dir.File("data/BARE.dbt")), 0);

  ASSERT_EQ(dbkCreationBlock(ctx, "LOOSE", &block), 0);
  EXPECT_EQ(std::string(block.begin() + 16, block.end()), Spec16(0, 2, 0x100, 1));
  EXPECT_EQ(dbkCreateFile(ctx, "LOOSE", nullptr), engine::kStatusBadKeyPosition);

  // Segments that never end make no key: refused, nothing created.
  ASSERT_EQ(dbkCreationBlock(ctx, "OPEN.DAT", &block), 0);
  EXPECT_EQ(block[4], 0);
  EXPECT_EQ(dbkCreateFile(ctx, "OPEN.DAT", nullptr), engine::kStatusBadKeyCount);
  EXPECT_EQ(ctx->error.operation, engine::kOpCreate);
  EXPECT_FALSE(std::filesystem::exists(dir.File("data/OPEN.DAT")));

  EXPECT_EQ(dbkCreateFile(ctx, "NOPE", nullptr), engine::kStatusKeyNotFound);
}

TEST_F(CreateTest, CreatedAtTheGivenPathOrInTheFirstDataDirectory) {
  EXPECT_EQ(dbkCreateFile(ctx, "BARE", dir.File("more/b.x").c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("more/b.x")));
  EXPECT_EQ(dbkCreateFile(ctx, "OPEN.DAT", nullptr), engine::kStatusBadKeyCount);
  EXPECT_EQ(ctx->last_file, dir.File("data") + "/OPEN.DAT");  // no ".dbt" after an extension
  dbkSetDataDirs(ctx, "");
  ChangeDir here(dir.File("more"));
  EXPECT_EQ(dbkCreateFile(ctx, "BARE", nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.File("more/BARE.dbt")));
}

TEST_F(CreateTest, DataFilesAreFoundAlongTheDirectoryList) {
  std::ofstream(dir.File("more/acct.dbt")) << "x";
  std::ofstream(dir.File("Data/both.dbt")) << "x";
  std::ofstream(dir.File("more/both.dbt")) << "x";
  std::ofstream(dir.File("more/Acct.Idx")) << "x";
  std::string data = dir.File("Data"), more = dir.File("more");
  const struct {
    std::string dirs;
    const char* name;
    std::string want;
  } cases[] = {
      {data + ";" + more, "acct", more + "/acct.dbt"},      // the existing file, found without regard to case
      {data + ";" + more, "both", data + "/both.dbt"},      // the first one that exists
      {data + ";" + more, "new", more + "/NEW.DBT"},        // none: the last directory, upper case
      {data + ";" + more, "acct.idx", more + "/Acct.Idx"},  // an extension is kept
      {more, "/tmp/none/x", "/tmp/NONE/X.DBT"},             // rooted: as it is, upper case, matched to the disk
      {"", "acct", "ACCT.DBT"},                             // no list: the current directory
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    dbkSetDataDirs(ctx, t.dirs);
    std::string path;
    EXPECT_EQ(dbkFindFile(ctx, t.name, &path), 0);
    EXPECT_EQ(path, t.want);
  }
  // An empty element reached before the file is found ends with kind 5.
  std::string path;
  dbkSetDataDirs(ctx, data + ";;" + more);
  EXPECT_EQ(dbkFindFile(ctx, "both", &path), 0);
  EXPECT_EQ(dbkFindFile(ctx, "acct", &path), engine::kStatusFileNotFound);
  EXPECT_EQ(ctx->error.btrieve, 0);
  EXPECT_EQ(ctx->error.status, kBlockOther);
  EXPECT_STREQ(ctx->error.text, "acct");
}

TEST_F(CreateTest, EmptyDictionaryMatchesTheHandMadeOne) {
  std::string ours = dir.File("ours.def");
  ASSERT_EQ(dbkCreateDictionary(ours), 0);
  RawDict theirs(dir.File("theirs.def"));
  theirs.Close();
  auto stat = [&](const std::string& path) {
    std::unique_ptr<BtrvFile> f;
    EXPECT_EQ(BtrvFile::OpenByStat(&f, path, 0, 0, false, 0), 0);
    std::vector<uint8_t> s(kStatResultSize);
    if (f) {
      EXPECT_EQ(f->Stat(s.data()), 0);
    }
    return s;
  };
  EXPECT_EQ(stat(ours), stat(theirs.path()));
  DbkContext* c = dbkLogin(ours.c_str(), nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(dbkCountFiles(c), 0);
  dbkLogout(c);
}

}  // namespace
}  // namespace vel::dict::test
