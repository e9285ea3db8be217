// Chunk operations on variable-length records.
#include "engine/chunk.h"
#include "engine/inspect.h"
#include "engine/tests/pg_server.h"
#include "engine/tests/test_util.h"

namespace vel::engine::test {
namespace {

// A random-chunk descriptor: subfunction with bias flags, piece count, then 12 bytes a piece
// (offset, length, a zero field); two pieces make 8 + 2 * 12 = 32 bytes.
std::string Random(std::vector<std::pair<uint32_t, uint32_t>> pieces, uint32_t bias = 0) {
  std::string d = Le(kChunkRandom | bias, 4) + Le(int64_t(pieces.size()), 4);
  for (auto [off, len] : pieces) d += Le(off, 4) + Le(len, 4) + Le(0, 4);
  return d;
}

// Against both storages: the embedded one and the server.
class Chunks : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::kServer) {
      VEL_REQUIRE_SERVER();
      dir.UseServer();
    }
    path = dir.File("v.dbt");
    // Fixed part: id (key 0) and a 2-byte code (key 1, modifiable).
    ASSERT_EQ(CreateFile(path, Block(6, kFileVariable,
                                     {{{1, 4, kKeyExtended, kTypeInteger}},
                                      {{5, 2, kKeyExtended | kKeyModifiable | kKeyDuplicates, kTypeInteger}}})),
              0);
    ASSERT_EQ(f.Open(path), 0);
    // The record is 16 bytes: id at offsets 0 to 3, code at 4 and 5, and the digits "0123456789"
    // at offsets 6 to 15, which the chunk offsets below refer to.
    ASSERT_EQ(f.Insert(Le(1, 4) + Le(7, 2) + "0123456789"), 0);
    addr = f.Position();
  }
  // Puts the 4-byte record address ahead of the descriptor in the data buffer and calls Get Direct
  // in its chunk form; `capacity` is the data buffer length the call is told.
  int16_t Read(const std::string& descriptor, uint32_t capacity = 4096) {
    std::string d = Le(addr, 4) + descriptor;
    std::memcpy(f.data.data(), d.data(), d.size());
    f.length = capacity;
    return BtrCall(kOpGetDirect, f.pos, f.data.data(), &f.length, f.key, 255, kKeyChunk);
  }
  // Update Chunk through key 0, with the piece bytes following the descriptor in one buffer.
  int16_t Write(const std::string& descriptor_and_data) { return f.Call(kOpUpdateChunk, 0, descriptor_and_data); }
  std::string Whole() {
    EXPECT_EQ(f.Get(kOpGetEqual, 0, Le(1, 4)), 0);
    return f.Record();
  }

  TempDir dir;
  std::string path;
  File f;
  uint32_t addr = 0;
};

TEST_P(Chunks, ReadRandomAndRectangleChunks) {
  // Offsets 6 to 8 give "012", 14 and 15 give "89", and offset 0 gives the id's low byte, 1.
  ASSERT_EQ(Read(Random({{6, 3}, {14, 2}, {0, 1}})), 0);
  EXPECT_EQ(f.Record(), std::string("01289") + char(1));
  std::string rect = Le(kChunkRectangle, 4) + Le(3, 4) + Le(6, 4) + Le(2, 4) + Le(3, 4) + Le(0, 4) + Le(2, 4);
  // Three rows of two bytes from offset 6, three bytes apart, read "01", "34", "67".
  ASSERT_EQ(Read(rect), 0);
  EXPECT_EQ(f.Record(), "013467");
  // Next in record continues where the last chunk ended.
  ASSERT_EQ(Read(Random({{6, 2}})), 0);
  // The previous chunk ended at offset 8, so relative offset 0 starts at the digit "2".
  ASSERT_EQ(Read(Random({{0, 3}}, kChunkNextInRecord)), 0);
  EXPECT_EQ(f.Record(), "234");
  // A chunk running past the end is cut; one starting past the end is refused.
  ASSERT_EQ(Read(Random({{12, 100}})), 0);
  EXPECT_EQ(f.Record(), "6789");
  // Offset 16 is the record length itself, so no byte can be read there.
  EXPECT_EQ(Read(Random({{16, 1}})), kStatusChunkOffsetTooBig);
  EXPECT_EQ(Read(Random({{0, 100}}), 50), kStatusDataBufferLength);
  std::string indirect = Le(0, 4) + Le(1, 4) + Le(0, 4) + Le(1, 4) + Le(0, 4);
  EXPECT_EQ(Read(indirect), kStatusBadDescriptor);
}

TEST_P(Chunks, UpdateWritesAppendsAndTruncates) {
  // "ab" replaces offsets 8 and 9; "XYZ" at offset 16, the old end, grows the record to 19 bytes.
  ASSERT_EQ(Write(Random({{8, 2}, {16, 3}}) + "ab" + "XYZ"), 0);
  EXPECT_EQ(Whole().substr(6), "01ab456789XYZ");  // written in place, and grown at the end
  // With the append flag the offset is not used and the piece goes after the last byte.
  ASSERT_EQ(Write(Random({{0, 2}}, kChunkAppend) + "!!"), 0);
  EXPECT_EQ(Whole().substr(6), "01ab456789XYZ!!");
  EXPECT_EQ(Write(Random({{30, 1}}) + "x"), kStatusChunkOffsetTooBig);
  // The piece asks for 5 bytes but only 2 follow the descriptor.
  EXPECT_EQ(Write(Random({{6, 5}}) + "ab"), kStatusDataBufferLength);
  // Truncating at 9 keeps the 6 fixed bytes and "01a".
  ASSERT_EQ(Write(Le(kChunkTruncate, 4) + Le(9, 4)), 0);
  EXPECT_EQ(Whole().substr(6), "01a");
  EXPECT_EQ(Write(Le(kChunkTruncate, 4) + Le(4, 4)), kStatusChunkOffsetTooBig);  // into the fixed part
  ASSERT_EQ(Write(Le(kChunkTruncate, 4) + Le(6, 4)), 0);
  EXPECT_EQ(Whole(), Le(1, 4) + Le(7, 2));
}

TEST_P(Chunks, UpdatesOfKeyBytesMoveTheIndexEntry) {
  ASSERT_EQ(f.Insert(Le(2, 4) + Le(7, 2)), 0);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(1, 4)), 0);
  // Offsets 4 and 5 hold key 1, so writing 9 there must move the record's key 1 entry from 7 to 9.
  ASSERT_EQ(Write(Random({{4, 2}}) + Le(9, 2)), 0);
  ASSERT_EQ(f.Get(kOpGetEqual, 1, Le(9, 2)), 0);
  EXPECT_EQ(f.Record().substr(0, 4), Le(1, 4));
  // Offset 0 lies in key 0, which is not modifiable.
  EXPECT_EQ(Write(Random({{0, 1}}) + "\x05"), kStatusKeyNotModifiable);
  EXPECT_EQ(CheckFile(path), "");
}

INSTANTIATE_TEST_SUITE_P(Storages, Chunks, ::testing::Values(Backend::kLocal, Backend::kServer), BackendName);

TEST(ChunkDescriptor, ParsesAndRejects) {
  ChunkRequest req;
  std::string r = Random({{1, 2}, {3, 4}}, kChunkNextInRecord);
  ASSERT_EQ(ParseChunkDescriptor(reinterpret_cast<const uint8_t*>(r.data()), uint32_t(r.size()), &req), 0);
  EXPECT_EQ(req.pieces.size(), 2u);
  EXPECT_TRUE(req.next_in_record);
  EXPECT_EQ(req.descriptor_size, 32u);
  // 20 bytes cannot hold the 32 the two pieces need.
  EXPECT_EQ(ParseChunkDescriptor(reinterpret_cast<const uint8_t*>(r.data()), 20, &req), kStatusDataBufferLength);
  // A count this large needs far more bytes than the 8 given.
  std::string many = Le(kChunkRandom, 4) + Le(0x7FFFFFFF, 4);
  EXPECT_EQ(ParseChunkDescriptor(reinterpret_cast<const uint8_t*>(many.data()), uint32_t(many.size()), &req),
            kStatusDataBufferLength);
  std::string odd = Le(kChunkRandom | 7, 4) + Le(1, 4);
  EXPECT_EQ(ParseChunkDescriptor(reinterpret_cast<const uint8_t*>(odd.data()), uint32_t(odd.size()), &req),
            kStatusBadDescriptor);
}

}  // namespace
}  // namespace vel::engine::test
