// Key encoding: the memcmp order of encoded keys must be the record
// manager's order of the values, type by type and flag by flag.
#include <algorithm>
#include <cmath>

#include "engine/tests/pg_server.h"
#include "engine/tests/test_util.h"

namespace vel::engine::test {
namespace {

// Builds a creation block with file flags 0, parses it into a FileDef, and fails the test if
// parsing does not answer 0.
FileDef Def(const std::vector<std::vector<Seg>>& keys, uint16_t record_length = 64, bool acs = false) {
  std::string b = Block(record_length, 0, keys, acs);
  FileDef def;
  EXPECT_EQ(ParseCreationBlock(reinterpret_cast<const uint8_t*>(b.data()), uint32_t(b.size()), &def), 0);
  return def;
}

// Encodes key number `key` from raw, which is laid out as a whole record.
std::string Enc(const FileDef& def, const std::string& raw, int key = 0) {
  std::string out;
  EncodeKey(def, def.keys[size_t(key)], reinterpret_cast<const uint8_t*>(raw.data()), &out);
  return out;
}

// Uppercase hex with a space after each byte, for messages; "\x01\x02" gives "01 02 ".
std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) h += {d[c >> 4], d[c & 15], ' '};
  return h;
}

// `groups` lists key values in ascending order; values in one group are equal.
void ExpectOrder(const FileDef& def, const std::vector<std::vector<std::string>>& groups, bool reverse = false) {
  // Each group's members must encode identically. Only each group's first encoding is compared
  // with the next group's, using std::string ordering, which compares bytes as unsigned, as memcmp
  // does.
  std::vector<std::string> firsts;
  for (const auto& g : groups) {
    for (const auto& v : g)
      EXPECT_EQ(Enc(def, v), Enc(def, g[0])) << "value " << Hex(v) << " should equal " << Hex(g[0]);
    firsts.push_back(Enc(def, g[0]));
  }
  for (size_t i = 1; i < firsts.size(); ++i) {
    bool less = firsts[i - 1] < firsts[i];
    EXPECT_EQ(less, !reverse) << "between " << Hex(groups[i - 1][0]) << " and " << Hex(groups[i][0]);
  }
}

std::string F32(float f) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &f, 4);
  return s;
}
std::string F64(double f) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &f, 8);
  return s;
}
// The 10-byte extended real of long money and long double fields.
std::string F80(long double f) {
  std::string s(10, '\0');
  std::memcpy(s.data(), &f, 10);
  return s;
}
// Microsoft binary format single: mantissa bytes, sign+high mantissa, exponent.
std::string Mbf(float f) {
  // Zero is four zero bytes. Otherwise the 23 mantissa bits are kept, the sign goes in the top bit
  // of byte 2, and byte 3 is the IEEE exponent plus 2. For 1.0f (exponent 127, mantissa 0) this
  // gives 00 00 00 81; for -1 it gives 00 00 80 81.
  if (f == 0) return std::string(4, '\0');
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  uint32_t sign = bits >> 31, exp = (bits >> 23) & 0xFF, mant = bits & 0x7FFFFF;
  std::string s(4, '\0');
  s[0] = char(mant & 0xFF);
  s[1] = char((mant >> 8) & 0xFF);
  s[2] = char(((mant >> 16) & 0x7F) | (sign << 7));
  s[3] = char(exp + 2);
  return s;
}
// Day and month come first and the year last, so the raw byte order is not the value order; the
// key encoding must reorder them.
std::string Date(int d, int m, int y) { return std::string{char(d), char(m)} + Le(y, 2); }
// Hundredths come first and hours last, so the most significant part sits in the last byte.
std::string Time(int h, int mi, int s, int hu) { return std::string{char(hu), char(s), char(mi), char(h)}; }

struct TypeCase {
  const char* name;
  uint8_t type;
  uint16_t len;
  std::vector<std::vector<std::string>> groups;
};

std::vector<TypeCase> TypeCases() {
  // Each value becomes its own one-member group, encoded as Le(x, n).
  auto ints = [](int n, std::vector<int64_t> v) {
    std::vector<std::vector<std::string>> g;
    for (int64_t x : v) g.push_back({Le(x, n)});
    return g;
  };
  // The groups check several rules. -256 must sort below -255, so byte order counts. UNBIN treats
  // 0x80000000 as above 0x7FFFFFFF. Zero and negative zero are equal. Bytes after a zstring's
  // first zero, and after an lstring's length, are ignored. An lstring length of 9 compares like
  // 5, the field's capacity. The DECIMAL and NUMERIC groups set the different sign forms of zero
  // equal.
  return {
      {"INTEGER1", kTypeInteger, 1, ints(1, {-128, -1, 0, 1, 127})},
      {"INTEGER2", kTypeInteger, 2, ints(2, {-32768, -256, -255, -1, 0, 1, 255, 256, 32767})},
      {"INTEGER4", kTypeInteger, 4, ints(4, {INT32_MIN, -65536, -1, 0, 1, 256, 65536, INT32_MAX})},
      {"INTEGER8", kTypeInteger, 8, ints(8, {INT64_MIN, -(int64_t(1) << 40), -1, 0, 1, int64_t(1) << 40, INT64_MAX})},
      {"AUTOINC4", kTypeAutoinc, 4, ints(4, {-5, 0, 1, 255, 256, 70000})},
      {"UNBIN2", kTypeUnbin, 2, ints(2, {0, 1, 255, 256, 257, 65535})},
      {"UNBIN4", kTypeUnbin, 4, ints(4, {0, 1, 256, 65536, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL})},
      {"LOGICAL2", kTypeLogical, 2, ints(2, {0, 1, 256})},
      {"FLOAT4", kTypeFloat, 4,
       {{F32(-INFINITY)}, {F32(-1e10f)}, {F32(-1.5f)}, {F32(-1e-30f)}, {F32(0.0f), F32(-0.0f)}, {F32(1e-30f)},
        {F32(1.5f)}, {F32(2.0f)}, {F32(1e10f)}, {F32(INFINITY)}}},
      {"FLOAT8", kTypeFloat, 8,
       {{F64(-1e300)}, {F64(-2.5)}, {F64(-2.25)}, {F64(0.0), F64(-0.0)}, {F64(1e-300)}, {F64(3.0)}, {F64(1e300)}}},
      {"FLOAT10", kTypeFloat, 10,
       {{F80(-1e4000L)}, {F80(-2.5L)}, {F80(-2.25L)}, {F80(-1e-4000L)}, {F80(0.0L), F80(-0.0L)}, {F80(1e-4000L)},
        {F80(0.01L)}, {F80(3.0L)}, {F80(1e4000L)}}},
      {"BFLOAT4", kTypeBfloat, 4,
       {{Mbf(-1000)}, {Mbf(-2)}, {Mbf(-1)}, {Mbf(-0.5f)}, {Mbf(0)}, {Mbf(0.5f)}, {Mbf(1)}, {Mbf(1.5f)}, {Mbf(2)},
        {Mbf(1000)}}},
      {"DATE", kTypeDate, 4,
       {{Date(31, 12, 1899)}, {Date(31, 12, 1999)}, {Date(1, 1, 2000)}, {Date(2, 1, 2000)}, {Date(1, 2, 2000)},
        {Date(1, 1, 2001)}}},
      {"TIME", kTypeTime, 4,
       {{Time(0, 0, 0, 0)}, {Time(0, 0, 0, 99)}, {Time(0, 0, 1, 0)}, {Time(0, 1, 0, 0)}, {Time(1, 0, 0, 0)},
        {Time(23, 59, 59, 99)}}},
      {"DECIMAL3", kTypeDecimal, 3,
       {{"\x99\x99\x9D"}, {"\x12\x34\x5D"}, {std::string("\x00\x00\x2D", 3)},
        {std::string("\x00\x00\x0C", 3), std::string("\x00\x00\x0D", 3), std::string("\x00\x00\x0F", 3)},
        {std::string("\x00\x00\x1C", 3), std::string("\x00\x00\x1F", 3)}, {std::string("\x00\x01\x0C", 3)},
        {"\x99\x99\x9C"}}},
      {"MONEY2", kTypeMoney, 2, {{"\x10\x0D"}, {std::string("\x00\x1D", 2)}, {std::string("\x00\x0C", 2)}, {"\x99\x9C"}}},
      {"NUMERIC4", kTypeNumeric, 4,
       {{"999R"}, {"012L"}, {"000J"}, {"0000", "000{", "000}", "   0"}, {"0001", "000A"}, {"0123", "012C"}, {"9999"}}},
      {"STRING3", kTypeString, 3, {{"AA "}, {"AB "}, {"B  "}, {"a  "}, {"\x80\x80\x80"}, {"\xFF  "}}},
      {"ZSTRING6", kTypeZstring, 6,
       {{std::string(6, '\0'), std::string("\0xyz\0\0", 6)}, {std::string("A\0\0\0\0\0", 6), std::string("A\0zz\0\0", 6)},
        {std::string("AA\0\0\0\0", 6)}, {std::string("AB\0\0\0\0", 6)}, {"ABCDEF"}, {std::string("B\0\0\0\0\0", 6)}}},
      {"LSTRING6", kTypeLstring, 6,
       {{std::string("\0AAAAA", 6)}, {std::string("\x01" "A\0\0\0\0", 6), "\x01" "Axxxx"}, {"\x02" "AA\0\0\0"},
        {"\x01" "B\0\0\0\0"}, {"\x05" "BBBBB", "\x09" "BBBBB"}}},
  };
}

TEST(KeyEncoding, EachTypeSortsAsTheRecordManagerDoes) {
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.name);
    // Every type is checked both ascending and descending; descending must reverse every adjacent
    // pair.
    FileDef def = Def({{{1, c.len, kKeyExtended, c.type}}});
    ExpectOrder(def, c.groups);
    FileDef desc = Def({{{1, c.len, kKeyExtended | kKeyDescending, c.type}}});
    ExpectOrder(desc, c.groups, /*reverse=*/true);
  }
}

// Every type's order as walks and searches of a file find it, in both
// storages: the server compares the encoded keys as the embedded one does.
class KeyOrderInFiles : public ::testing::TestWithParam<Backend> {};

TEST_P(KeyOrderInFiles, EachTypeWalksAndSearchesInOrder) {
  TempDir dir;
  if (GetParam() == Backend::kServer) {
    VEL_REQUIRE_SERVER();
    dir.UseServer();
  }
  for (const TypeCase& c : TypeCases()) {
    if (c.type == kTypeAutoinc) continue;  // zero is assigned, not stored
    SCOPED_TRACE(c.name);
    for (uint16_t direction : {uint16_t(0), uint16_t(kKeyDescending)}) {
      // The value, then the number of its group.
      std::string path = dir.File(std::string(c.name) + (direction ? "d" : "a") + ".dbt");
      // The group number is stored after the value and read back during the walk. Duplicates are
      // allowed because some groups hold several equal values.
      ASSERT_EQ(CreateFile(path, Block(uint16_t(c.len + 4), 0,
                                       {{{1, c.len, uint16_t(kKeyExtended | kKeyDuplicates | direction), c.type}}})),
                0);
      File f;
      ASSERT_EQ(f.Open(path), 0);
      auto full = [&](std::string v) {  // some table values end at their first zero byte
        v.resize(c.len, '\0');
        return v;
      };
      // Groups are inserted last first, so the walk order cannot come from insertion order.
      for (size_t g = c.groups.size(); g-- > 0;)
        for (const std::string& v : c.groups[g]) ASSERT_EQ(f.Insert(full(v) + Le(int64_t(g), 4)), 0);
      std::vector<int> walked;
      for (int st = f.Get(kOpGetFirst, 0); st == 0; st = f.Get(kOpGetNext, 0))
        walked.push_back(int(Get32(f.data.data() + c.len)));
      std::vector<int> expected;
      for (size_t g = 0; g < c.groups.size(); ++g) expected.insert(expected.end(), c.groups[g].size(), int(g));
      // Records within a group carry the same number, so reversing the whole list is enough for
      // descending order.
      if (direction) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(walked, expected);
      for (size_t g = 0; g < c.groups.size(); ++g) {
        // Searches with the group's last member: values the encoding sets equal must still find a
        // record of that group.
        std::string key = full(c.groups[g].back());
        ASSERT_EQ(f.Get(kOpGetEqual, 0, key), 0) << g;
        EXPECT_EQ(Get32(f.data.data() + c.len), uint32_t(g));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, KeyOrderInFiles, ::testing::Values(Backend::kLocal, Backend::kServer),
                         BackendName);

TEST(KeyEncoding, PlainSegmentsAreStringsOrUnsignedBinary) {
  // With flags 0 the bytes compare as a string. kKeyBinary compares them as unsigned binary, so
  // 256 sorts after 255 even though its first byte is lower.
  ExpectOrder(Def({{{1, 2, 0}}}), {{"\x01\x02"}, {"\x02\x01"}});
  ExpectOrder(Def({{{1, 2, kKeyBinary}}}), {{Le(1, 2)}, {Le(255, 2)}, {Le(256, 2)}});
}

// Segmented keys: every segment keeps its own type and direction, and an
// earlier segment always decides before a later one.
TEST(KeyEncoding, SegmentedKeysMixTypesAndDirections) {
  // The integer ascends, the date descends and the zstring ascends. Rows 2 to 4 tie on the
  // integer, so 2001-01-01 comes before 2000-12-31; rows 2 and 3 tie on the date too, so "a" comes
  // before "ab".
  FileDef def = Def({{{1, 2, kKeyExtended, kTypeInteger}, {3, 4, kKeyExtended | kKeyDescending, kTypeDate},
                      {7, 4, kKeyExtended, kTypeZstring}}});
  ExpectOrder(def, {
                       {Le(-1, 2) + Date(1, 1, 2000) + std::string("zz\0\0", 4)},
                       {Le(1, 2) + Date(1, 1, 2001) + std::string("a\0\0\0", 4)},
                       {Le(1, 2) + Date(1, 1, 2001) + std::string("ab\0\0", 4)},
                       {Le(1, 2) + Date(31, 12, 2000) + std::string("\0\0\0\0", 4)},
                       {Le(256, 2) + Date(1, 1, 1990) + std::string("a\0\0\0", 4)},
                   });
  // A string segment that ends early must not borrow order from the next segment.
  FileDef z = Def({{{1, 3, kKeyExtended, kTypeZstring}, {4, 1, 0}}});
  // "A" must sort below "AB" even though its fourth byte, in the next segment, is 0xFF; the end of
  // the string decides first.
  ExpectOrder(z, {{std::string("A\0\0\xFF", 4)}, {std::string("AB\0\x00", 4)}});
  FileDef zd = Def({{{1, 3, kKeyExtended | kKeyDescending, kTypeZstring}, {4, 1, 0}}});
  // With the string descending, "AB" comes first; the plain last segment still ascends, so 0x00
  // comes before 0xFF.
  ExpectOrder(zd, {{std::string("AB\0\x00", 4)}, {std::string("A\0\0\x00", 4)}, {std::string("A\0\0\xFF", 4)}});
}

TEST(KeyEncoding, AlternateSequenceIgnoresCase) {
  // The last argument supplies an alternate sequence, and both keys use it. Key 1 is a zstring, so
  // it also stops at its first zero.
  FileDef def = Def({{{1, 4, kKeyAlternate}}, {{1, 4, kKeyExtended | kKeyAlternate, kTypeZstring}}}, 64, true);
  ExpectOrder(def, {{"abcd", "ABCD", "AbCd"}, {"abce"}, {"\xA0\xA1\xE0\xEF", "\x80\x81\x90\x9F"}});
  // Folding applies after the zstring ends at its zero, and the shorter "ab" still sorts below
  // "ABC".
  EXPECT_EQ(Enc(def, std::string("ab\0\0", 4), 1), Enc(def, std::string("AB\0\0", 4), 1));
  EXPECT_LT(Enc(def, std::string("ab\0\0", 4), 1), Enc(def, std::string("ABC\0", 4), 1));
  // Cyrillic yo is not folded.
  EXPECT_NE(Enc(def, "\xF1   "), Enc(def, "\xF0   "));
}

TEST(KeyEncoding, NullKeys) {
  // Keys 0 and 1 treat spaces as null in both segments, as null-all and null-any; key 2 is an
  // integer whose null value is 0.
  FileDef def = Def({{{1, 2, kKeyNullAll, 0, ' '}, {3, 2, kKeyNullAll, 0, ' '}},
                     {{1, 2, kKeyNullAny, 0, ' '}, {3, 2, kKeyNullAny, 0, ' '}},
                     {{1, 2, kKeyExtended | kKeyNullAll, kTypeInteger, 0}}});
  struct Case {
    std::string raw;
    int key;
    bool null;
  } cases[] = {
      {"    ", 0, true}, {"A   ", 0, false}, {"  A ", 0, false},        // all segments must be null
      {"    ", 1, true}, {"A   ", 1, true},  {"  AA", 1, true}, {"AAAA", 1, false},  // any segment
      {Le(0, 2), 2, true}, {Le(1, 2), 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNullKey(def.keys[size_t(c.key)], reinterpret_cast<const uint8_t*>(c.raw.data())), c.null)
        << "key " << c.key << " value '" << c.raw << "'";
}

// Each malformed block must be rejected with its own status. The truncated case keeps only the
// first 20 bytes, and the last case gives both keys number 3.
TEST(CreationBlock, RejectsBadSpecifications) {
  struct Case {
    const char* what;
    std::string block;
    int status;
  } cases[] = {
      {"page size", Block(10, 0, {{{1, 2, 0}}}, false, 1000), kStatusBadPageSize},
      {"record length", Block(0, 0, {}), kStatusBadRecordLength},
      {"key past record", Block(10, 0, {{{9, 4, 0}}}), kStatusBadKeyPosition},
      {"key position 0", Block(10, 0, {{{0, 4, 0}}}), kStatusBadKeyPosition},
      {"key length 0", Block(10, 0, {{{1, 0, 0}}}), kStatusBadKeyLength},
      {"integer of 3", Block(10, 0, {{{1, 3, kKeyExtended, kTypeInteger}}}), kStatusBadKeyLength},
      {"date of 2", Block(10, 0, {{{1, 2, kKeyExtended, kTypeDate}}}), kStatusBadKeyLength},
      {"float of 6", Block(10, 0, {{{1, 6, kKeyExtended, kTypeFloat}}}), kStatusBadKeyLength},
      {"bfloat of 10", Block(10, 0, {{{1, 10, kKeyExtended, kTypeBfloat}}}), kStatusBadKeyLength},
      {"unknown type", Block(10, 0, {{{1, 2, kKeyExtended, 12}}}), kStatusBadKeyType},
      {"mixed duplicates", Block(10, 0, {{{1, 2, kKeyDuplicates}, {3, 2, 0}}}), kStatusBadKeyFlags},
      {"autoinc with duplicates", Block(10, 0, {{{1, 4, kKeyExtended | kKeyDuplicates, kTypeAutoinc}}}),
       kStatusBadKeyFlags},
      {"alternate without sequence", Block(10, 0, {{{1, 4, kKeyAlternate}}}), kStatusBadAcs},
      {"truncated", Block(10, 0, {{{1, 2, 0}}}).substr(0, 20), kStatusDataBufferLength},
      {"same manual numbers", Block(10, kFileKeyNumbers, {{{1, 2, 0, 0, 0, 0, 3}}, {{3, 2, 0, 0, 0, 0, 3}}}),
       kStatusBadKeyNumber},
  };
  for (const Case& c : cases) {
    FileDef def;
    EXPECT_EQ(ParseCreationBlock(reinterpret_cast<const uint8_t*>(c.block.data()), uint32_t(c.block.size()), &def),
              c.status)
        << c.what;
  }
}

TEST(CreationBlock, ManualKeyNumbersAndSharedSequence) {
  // With kFileKeyNumbers each key carries its own number (7 and 2), and KeyIndex maps a number
  // back to the key's position. Number 0 is unused and answers -1.
  std::string b = Block(10, kFileKeyNumbers, {{{1, 2, 0, 0, 0, 0, 7}}, {{3, 4, kKeyAlternate, 0, 0, 5, 2}}}, true);
  FileDef def;
  ASSERT_EQ(ParseCreationBlock(reinterpret_cast<const uint8_t*>(b.data()), uint32_t(b.size()), &def), 0);
  EXPECT_EQ(def.KeyIndex(7), 0);
  EXPECT_EQ(def.KeyIndex(2), 1);
  EXPECT_EQ(def.KeyIndex(0), -1);
  EXPECT_EQ(def.keys[1].segments[0].acs, 0);  // sequence number past the last falls back to the first
  EXPECT_EQ(def.block.size(), 16u + 32u + 265u);
}

}  // namespace
}  // namespace vel::engine::test
