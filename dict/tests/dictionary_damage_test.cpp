// Damaged and foreign dictionaries: records of another length, sizes beyond
// any record, names without terminators, segments naming no field, walks
// that never end; and a short fuzz run of the loader over mutated records
// (VEL_DICT_FUZZ_SECONDS sets a longer run).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "dict/dictionary.h"
#include "dict/tests/dictionary_test_util.h"

namespace vel::dict::test {
namespace {

// Tests that log out early set ctx to null before TearDown logs out again.
class DamageTest : public LayerTest {
 protected:
  void TearDown() override {
    dbkLogout(ctx);
    LayerTest::TearDown();
  }
  // The context is kept in ctx so TearDown releases it. A failed login is flagged without stopping
  // the test.
  DbkContext* Login(const std::string& path) {
    ctx = dbkLogin(path.c_str(), nullptr);
    EXPECT_NE(ctx, nullptr);
    return ctx;
  }
  DbkContext* ctx = nullptr;
};

// The first two bytes of the creation block hold the record length, rewritten here as 80 and 100.
// Below the expected 87, the loader reports a mismatch with internal overflow. At 100 the record
// manager answers with its own data-buffer-length status.
TEST_F(DamageTest, RecordsOfAnotherLengthAreAMismatchOrAStatus) {
  for (int length : {80, 100}) {
    SCOPED_TRACE(length);
    std::string block = DictCreationBlock();
    block.replace(0, 2, Le(length, 2));
    std::string path = dir.File("len" + std::to_string(length) + ".def");
    RawDict d(path, block);
    std::string rec = FileBytes({.name = "F"});
    // The record is padded with zeros to the file's record length so the insert fits.
    rec.resize(size_t(length), '\0');
    d.Insert(rec);
    d.Close();
    Login(path);
    EXPECT_EQ(StrucLoad_x(ctx, "F", false), nullptr);
    if (length < 87) {
      EXPECT_EQ(ctx->status, kStatusInternalOverflow);
      EXPECT_EQ(ctx->error.status, kBlockMismatch);
      EXPECT_STREQ(ctx->error.text, "Bad buffer length in F");
    } else {
      EXPECT_EQ(ctx->status, engine::kStatusDataBufferLength);
      EXPECT_EQ(ctx->error.btrieve, 1);
    }
    // Counting files fails as well, with -1.
    EXPECT_EQ(dbkCountFiles(ctx), -1);
    dbkLogout(ctx);
    ctx = nullptr;
  }
}

// NEG has a negative size. BIG's three fields of 30000 sum to 90000. Loading, building the
// creation block and creating the file all refuse both with the same status.
TEST_F(DamageTest, FieldSizesBeyondAnyRecordAreAMismatch) {
  RawDict d(dir.File("d.def"));
  uint32_t neg = d.File({.name = "NEG"});
  d.Field({neg, 1, "A", kFieldString, -4});
  uint32_t big = d.File({.name = "BIG"});
  for (int16_t i = 1; i <= 3; ++i) d.Field({big, i, "F" + std::to_string(i), kFieldString, 30000});
  d.Close();
  Login(d.path());
  for (const char* name : {"NEG", "BIG"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StrucLoad_x(ctx, name, false), nullptr);
    EXPECT_EQ(ctx->status, kStatusInternalOverflow);
    EXPECT_EQ(ctx->error.status, kBlockMismatch);
    std::vector<uint8_t> block;
    EXPECT_EQ(dbkCreationBlock(ctx, name, &block), kStatusInternalOverflow);
    EXPECT_EQ(dbkCreateFile(ctx, name, dir.File("x.dbt").c_str()), kStatusInternalOverflow);
  }
}

TEST_F(DamageTest, NamesWithoutTerminatorsStopAtTheirWidth) {
  RawDict d(dir.File("d.def"));
  std::string full = FileBytes({.name = "X"});
  // The file name sits at offset 5 with width 13. Filling all 13 bytes leaves no terminator, and
  // the reader stops at the width. Field names are at offset 11 (width 24) and comments at offset
  // 42 (width 37).
  full.replace(5, 13, "ABCDEFGHIJKLM");  // 13 letters, no terminator
  uint32_t file = d.Insert(full);
  uint32_t ok = d.File({.name = "OK"});
  std::string field = FieldBytes({ok, 1, "", kFieldInt, 2});
  field.replace(11, 24, std::string(24, 'N'));
  field.replace(42, 37, std::string(37, 'c'));
  d.Insert(field);
  d.Field({file, 1, "A", kFieldInt, 2});
  d.Close();
  Login(d.path());
  std::vector<std::string> names;
  dbkEnumFiles(ctx, [](const DbkFileInfo& f, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->push_back(f.name);
    return 0;
  }, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"ABCDEFGHIJKLM", "OK"}));
  EXPECT_EQ(StrucLoad_x(ctx, "ABCDEFGHIJKLM", false), nullptr);  // no name that long can be asked for
  DbkStruct* s = StrucLoad_x(ctx, "OK", true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(StrucFieldName(s, 0)), std::string(24, 'N'));
  EXPECT_EQ(std::string(StrucFieldComment(s, 0)), std::string(37, 'c'));
  StrucRelease(s);
}

// A record manager gone wrong: Get Next finds the same segment record forever.
int16_t EndlessSegments(uint16_t operation, void*, void* data, uint32_t* length, void*, uint8_t, int8_t) {
  // Taking the operation modulo 100 drops any multiple of 100 added to the code, so biased
  // operations match too.
  int op = operation % 100;
  if (op == engine::kOpOpen || op == engine::kOpClose) return 0;
  // Get Equal answers with the file record (code 0). Every other read answers with the same key
  // segment record (code 9), so Get Next never runs out and the loader must cap its walk.
  std::string rec = op == engine::kOpGetEqual ? FileBytes({.name = "F"}) : KeyBytes({0, 1, 0, 0x110});
  rec.replace(0, 4, Le(op == engine::kOpGetEqual ? 0 : 9, 4));
  std::memcpy(data, rec.data(), rec.size());
  *length = uint32_t(rec.size());
  return 0;
}

// The capped walk ends as a mismatch with internal overflow instead of hanging.
TEST_F(DamageTest, AWalkThatNeverEndsIsStopped) {
  // The transport is restored at the end. Only EXPECT checks come before it, so the restore is
  // always reached.
  SetLocalTransport(&EndlessSegments);
  Login("endless.def");
  EXPECT_EQ(StrucLoad_x(ctx, "F", false), nullptr);
  EXPECT_EQ(ctx->status, kStatusInternalOverflow);
  EXPECT_EQ(ctx->error.status, kBlockMismatch);
  dbkLogout(ctx);
  ctx = nullptr;
  SetLocalTransport(nullptr);
}

// ---- Fuzz ----------------------------------------------------------------------------

struct Sample {
  std::vector<std::string> records;
  std::vector<std::string> names;
};

Sample MakeSample(const std::string& path) {
  Sample s;
  RawDict d(path);
  for (int f = 0; f < 3; ++f) {
    std::string name = "FILE" + std::to_string(f);
    s.names.push_back(name);
    uint32_t file = d.File({.name = name, .page_size = 1024});
    std::vector<uint32_t> codes;
    for (int16_t i = 1; i <= 4; ++i)
      codes.push_back(d.Field({file, i, "F" + std::to_string(i), uint8_t(i * 4 % 19), int16_t(i * 3)}));
    d.Key({file, 1, codes[0], 0x112, 1, 3});
    d.Key({file, 2, codes[1], 0x102, 1, 6});
    d.Key({file, 3, codes[3], 0x120, 0, 12});
  }
  d.Close();
  return s;
}

// Reads every record of a dictionary file in physical order.
std::vector<std::string> AllRecords(const std::string& path) {
  std::vector<std::string> out;
  uint8_t pos[engine::kPositionBlockSize] = {};
  // The path plus a terminator is passed as the key buffer for Open.
  std::string key = path + '\0';
  uint32_t length = 0;
  EXPECT_EQ(BtrvCall(engine::kOpOpen, pos, nullptr, &length, key.data(), uint8_t(key.size()), 0), 0);
  char rec[kDictRecordSize];
  for (int op = engine::kOpStepFirst;; op = engine::kOpStepNext) {
    // The length is in/out, so it is reset before each step.
    length = sizeof rec;
    if (BtrvCall(op, pos, rec, &length, nullptr, 0, 0) != 0) break;
    out.emplace_back(rec, length);
  }
  BtrvCall(engine::kOpClose, pos, nullptr, &length, nullptr, 0, 0);
  return out;
}

TEST_F(DamageTest, LoaderSurvivesMutatedRecords) {
  Sample sample = MakeSample(dir.File("sample.def"));
  std::vector<std::string> records = AllRecords(dir.File("sample.def"));
  ASSERT_EQ(records.size(), 3u * 8u);
  // The default is two seconds and the environment variable overrides it. At least 5 runs happen
  // regardless.
  double seconds = 2;
  if (const char* env = std::getenv("VEL_DICT_FUZZ_SECONDS")) seconds = std::atof(env);
  unsigned seed = std::random_device{}();
  // The seed is part of every failure message, so a failing run can be repeated.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int runs = 0;
  while (runs < 5 || std::chrono::steady_clock::now() < until) {
    ++runs;
    std::string path = dir.File("fuzz.def");
    {
      RawDict d(path);
      // The loop copies each record, so the originals stay unmutated for later runs.
      for (std::string rec : records) {
        int flips = int(rng() % 4);
        for (int i = 0; i < flips; ++i) {
          size_t at = 4 + rng() % (rec.size() - 4);  // Code stays: the records keep their identity
          // Each record gets 0 to 3 changes. About a third write a random byte; the rest flip one
          // bit.
          rec[at] = rng() % 3 == 0 ? char(rng()) : char(rec[at] ^ (1 << (rng() % 8)));
        }
        d.TryInsert(&rec);  // a mutation may make a record the file refuses
      }
    }
    // The scope above ends d's lifetime before the dictionary is opened.
    DbkContext* c = dbkLogin(path.c_str(), nullptr);
    ASSERT_NE(c, nullptr);
    // The sample's names are tried along with every enumerated name, mutated ones included,
    // duplicates and all.
    std::vector<std::string> names = sample.names;
    dbkEnumFiles(c, [](const DbkFileInfo& f, void* arg) {
      static_cast<std::vector<std::string>*>(arg)->push_back(f.name);
      return 0;
    }, &names);
    for (const std::string& name : names) {
      DbkStruct* s = StrucLoad_x(c, name, rng() % 2 == 0);
      if (!s) {
        // A failed load must leave a nonzero status.
        EXPECT_NE(c->status, 0) << name;
      } else {
        int32_t offset = 0;
        // Fields must be packed from offset 0 with names of at most 24 characters. The total must
        // stay within kMaxRecordLength, and each segment names a field index or -1.
        for (int i = 0; i < s->field_count; ++i) {
          EXPECT_EQ(s->fields[i].offset, offset);
          offset += s->fields[i].size;
          EXPECT_LE(std::strlen(StrucFieldName(s, i)), 24u);
        }
        EXPECT_LE(offset, kMaxRecordLength);
        for (int i = 0; i < s->segment_count; ++i)
          EXPECT_TRUE(s->segments[i].field >= -1 && s->segments[i].field < s->field_count);
        StrucRelease(s);
      }
      std::vector<uint8_t> block;
      // The result is not checked; the call only has to return on damaged input.
      dbkCreationBlock(c, name, &block);
    }
    dbkLogout(c);
  }
  std::printf("fuzz: %d runs\n", runs);
}

}  // namespace
}  // namespace vel::dict::test
