// The chunk stream of variable-length records, checked against the records
// as the record manager holds them.
#include "dict/tests/dict_test_util.h"

namespace vel::dict::test {
namespace {

// Fixed part: id (INTEGER 4, key 0) and 6 bytes of payload.
constexpr uint32_t kFixed = 10;
// A stored record with an empty stream is the fixed part followed by the stream header alone.
constexpr uint32_t kData = kFixed + kStreamHeaderSize;

// id as 4 little-endian bytes, then the payload cut or zero-padded to 6.
std::string Fixed(int32_t id, const std::string& payload) {
  std::string p = payload;
  p.resize(kFixed - 4, '\0');
  return Le(id, 4) + p;
}

// Builds 14 bytes: state, 4-byte little-endian length, kind, 8 zeros. State 1 marks a finished
// stream and 2 one being written.
std::string Header(uint8_t state, uint32_t length, uint8_t kind = 0) {
  return std::string(1, char(state)) + Le(length, 4) + std::string(1, char(kind)) + std::string(8, '\0');
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // 7 × 26 ≡ 0 mod 26, so the i / 26 term shifts each run of 26: i = 0 gives 'a', i = 1 'h', i =
  // 26 'b'. The data thus does not repeat every 26 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 26) % 26);
  return s;
}

class Stream : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    path = dir.File("notes.dbt");
    std::string block =
        Block(kFixed, 1024, engine::kFileVariable, {{{1, 4, engine::kKeyExtended, engine::kTypeInteger}}});
    ASSERT_EQ(BtrvFile::Create(path, block.data(), uint32_t(block.size())), 0);
    // f sees records through the stream layer with capacity kFixed + 1024. raw uses a 64 KiB
    // buffer and plain calls to see whole stored records.
    ASSERT_EQ(BtrvFile::OpenByStat(&f, path, 0, 0, true, 100), 0);
    ASSERT_EQ(BtrvFile::Open(&raw, path, 0, 1 << 16, 4, 0), 0);
  }
  // The whole record `id` as the file holds it.
  std::string Stored(int32_t id) {
    std::string key = Le(id, 4);
    std::memcpy(raw->key(), key.data(), 4);
    // The data length is set to the buffer size before each GetEqual, so raw can take the full
    // record; the call reports the stored length back.
    raw->set_data_length(raw->record_capacity());
    EXPECT_EQ(raw->Operation(engine::kOpGetEqual), 0);
    return std::string(reinterpret_cast<const char*>(raw->record()), raw->data_length());
  }
  void PutRaw(const std::string& record) {
    std::memcpy(raw->record(), record.data(), record.size());
    raw->set_data_length(uint32_t(record.size()));
    ASSERT_EQ(raw->Operation(engine::kOpInsert), 0);
  }
  int Find(int32_t id) {
    std::string key = Le(id, 4);
    std::memcpy(f->key(), key.data(), 4);
    // Goes through Read, the form that the stream tests show bringing only the fixed part of a
    // longer record.
    return f->Read(engine::kOpGetEqual);
  }
  void InsertEmpty(int32_t id, const std::string& payload) {
    std::string fixed = Fixed(id, payload);
    // No data length is set; after the insert the handle reports kData, as the fixed part plus an
    // empty header.
    std::memcpy(f->record(), fixed.data(), kFixed);
    ASSERT_EQ(f->Operation(engine::kOpInsert), 0);
  }
  std::string ReadAll(uint32_t piece) {
    std::string out;
    std::vector<char> buffer(piece);
    while (uint32_t n = f->StreamRead(buffer.data(), piece)) out.append(buffer.data(), n);
    return out;
  }
  void WriteInPieces(const std::string& data, size_t piece) {
    for (size_t at = 0; at < data.size(); at += piece) {
      std::string part = data.substr(at, piece);
      ASSERT_EQ(f->StreamWrite(part.data(), uint32_t(part.size())), part.size());
    }
  }

  std::string path;
  std::unique_ptr<BtrvFile> f, raw;
};

TEST_F(Stream, InsertWritesAnEmptyCompleteHeader) {
  EXPECT_EQ(f->record_capacity(), kFixed + 1024);
  InsertEmpty(1, "abc");
  // The insert appended a finished, empty header to the 10 fixed bytes.
  EXPECT_EQ(f->data_length(), kData);
  EXPECT_EQ(Stored(1), Fixed(1, "abc") + Header(1, 0));
  ASSERT_EQ(f->StreamOpen(kStreamRead), 0);
  EXPECT_EQ(f->StreamLength(), 0u);
  EXPECT_EQ(ReadAll(100), "");
  EXPECT_EQ(f->StreamClose(), 0);
  // Opening and closing for read leaves the stored record as it was.
  EXPECT_EQ(Stored(1), Fixed(1, "abc") + Header(1, 0));
}

TEST_F(Stream, WrittenDataReadsBackWholeAndFromAnyOffset) {
  InsertEmpty(1, "abc");
  std::string data = Pattern(5000);  // several windows of 1024 bytes
  ASSERT_EQ(f->StreamOpen(kStreamWrite), 0);
  // 5000 bytes in pieces of 777: six full pieces and one of 338, crossing window borders
  // mid-piece.
  WriteInPieces(data, 777);
  EXPECT_EQ(f->StreamLength(), 5000u);
  EXPECT_EQ(f->StreamPosition(), 5000u);
  // The kind set here lands in the header's kind byte on close, 7 in this case.
  f->StreamSetKind(7);
  ASSERT_EQ(f->StreamClose(), 0);
  EXPECT_EQ(f->stream_mode(), kStreamClosed);
  EXPECT_EQ(Stored(1), Fixed(1, "abc") + Header(1, 5000, 7) + data);

  // A read of the record brings the fixed part only: the longer record is no failure.
  ASSERT_EQ(Find(1), 0);
  EXPECT_EQ(LastStatus(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->record()), kFixed), Fixed(1, "abc"));
  ASSERT_EQ(f->StreamOpen(kStreamRead), 0);
  EXPECT_EQ(f->StreamLength(), 5000u);
  EXPECT_EQ(f->StreamKind(), 7);
  EXPECT_EQ(ReadAll(300), data);
  struct Case {
    uint32_t seek;
    uint32_t count;
  } cases[] = {{4000, 2000}, {10, 20}, {1023, 2}, {0, 5000}, {5000, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(f->StreamSeek(c.seek), 0);
    std::string got(c.count, '\0');
    got.resize(f->StreamRead(got.data(), c.count));
    EXPECT_EQ(got, data.substr(c.seek, c.count)) << c.seek;
    EXPECT_EQ(f->StreamPosition(), c.seek + got.size());
  }
  // Seeking to the length itself is allowed; one byte past it is refused.
  EXPECT_EQ(f->StreamSeek(5001), kStatusBadParameter);
  EXPECT_EQ(f->StreamWrite("x", 1), 0u);  // read mode
  EXPECT_EQ(f->StreamClose(), 0);
}

TEST_F(Stream, ReadWriteOverwritesInPlaceAndTruncateCuts) {
  InsertEmpty(1, "abc");
  std::string data = Pattern(3000);
  ASSERT_EQ(f->StreamOpen(kStreamWrite), 0);
  WriteInPieces(data, 3000);
  ASSERT_EQ(f->StreamClose(), 0);

  ASSERT_EQ(f->StreamOpen(kStreamReadWrite), 0);
  ASSERT_EQ(f->StreamSeek(100), 0);
  ASSERT_EQ(f->StreamWrite(std::string(50, 'X').data(), 50), 50u);
  ASSERT_EQ(f->StreamSeek(2500), 0);  // outside the window: the change goes out first
  std::string got(10, '\0');
  ASSERT_EQ(f->StreamRead(got.data(), 10), 10u);
  EXPECT_EQ(got, data.substr(2500, 10));
  ASSERT_EQ(f->StreamSeek(2990), 0);
  // From 2990 the 20 bytes replace the last 10 and extend the stream to 2990 + 20 = 3010.
  WriteInPieces(std::string(20, 'Y'), 20);  // runs 10 bytes past the end
  ASSERT_EQ(f->StreamClose(), 0);
  std::string expected = data;
  expected.replace(100, 50, std::string(50, 'X'));
  expected.replace(2990, 10, std::string(20, 'Y'));
  EXPECT_EQ(Stored(1), Fixed(1, "abc") + Header(1, 3010) + expected);

  ASSERT_EQ(f->StreamOpen(kStreamReadWrite), 0);
  ASSERT_EQ(f->StreamSeek(1234), 0);
  // Truncating at the position cuts the length to 1234.
  ASSERT_EQ(f->StreamTruncate(), 0);
  EXPECT_EQ(f->StreamLength(), 1234u);
  // Between truncate and close the record says the stream is being written.
  EXPECT_EQ(Stored(1).substr(kFixed, kStreamHeaderSize), Header(2, 1234));
  ASSERT_EQ(f->StreamClose(), 0);
  // After close the record holds the first 1234 bytes of the edited data and a finished header.
  EXPECT_EQ(Stored(1), Fixed(1, "abc") + Header(1, 1234) + expected.substr(0, 1234));

  // Write from empty drops what was there.
  ASSERT_EQ(f->StreamOpen(kStreamWrite), 0);
  WriteInPieces("new", 3);
  ASSERT_EQ(f->StreamClose(), 0);
  // The new stream is 3 bytes long, and none of the old 1234 are left behind.
  EXPECT_EQ(Stored(1), Fixed(1, "abc") + Header(1, 3) + "new");
}

TEST_F(Stream, UnfinishedOrMissingHeaderReadsAsEmpty) {
  struct Case {
    int32_t id;
    std::string stored;
  } cases[] = {
      {2, Fixed(2, "two") + Header(2, 50) + Pattern(50)},  // a write that never finished
      {3, Fixed(3, "three")},                              // no header at all
      {4, Fixed(4, "four") + "\x01\x05"},                  // a cut header
  };
  for (const Case& c : cases) {
    PutRaw(c.stored);
    ASSERT_EQ(Find(c.id), 0);
    ASSERT_EQ(f->StreamOpen(kStreamRead), 0) << c.id;
    EXPECT_EQ(f->StreamLength(), 0u);
    EXPECT_EQ(ReadAll(64), "");
    ASSERT_EQ(f->StreamClose(), 0);
    // Closing an empty read rewrites the record as its fixed part plus a finished, empty header;
    // the 50 unfinished bytes are dropped.
    EXPECT_EQ(Stored(c.id), c.stored.substr(0, kFixed) + Header(1, 0)) << c.id;
  }
}

TEST_F(Stream, UpdateChangesTheFixedPartAndKeepsTheStream) {
  InsertEmpty(1, "abc");
  std::string data = Pattern(2000);
  ASSERT_EQ(f->StreamOpen(kStreamWrite), 0);
  WriteInPieces(data, 2000);
  ASSERT_EQ(f->StreamClose(), 0);

  ASSERT_EQ(Find(1), 0);
  std::string fixed = Fixed(1, "xyz");
  std::memcpy(f->record(), fixed.data(), kFixed);
  f->set_data_length(kFixed);  // a plain update of this length would drop the variable part
  // The stream layer turns this update into an UpdateChunk, so the header and the 2000 bytes stay
  // stored after the new fixed part.
  ASSERT_EQ(f->Operation(engine::kOpUpdate), 0);
  EXPECT_EQ(LastOperation(), engine::kOpUpdateChunk);
  EXPECT_EQ(Stored(1), fixed + Header(1, 2000) + data);
}

TEST_F(Stream, NoStreamWithoutTheFlag) {
  std::unique_ptr<BtrvFile> g;
  // Without the stream flag, asking for 600 gives capacity 10 + 600 = 610.
  ASSERT_EQ(BtrvFile::OpenByStat(&g, path, 0, 0, false, 600), 0);
  EXPECT_FALSE(g->has_stream());
  EXPECT_EQ(g->StreamOpen(kStreamRead), kStatusBadParameter);
  // Without a stream a read takes as much of the record as the buffer holds.
  PutRaw(Fixed(5, "five") + Pattern(1000));
  std::string key = Le(5, 4);
  std::memcpy(g->key(), key.data(), 4);
  // The stored record is 1010 bytes, longer than 610, yet the read returns 0 with the buffer
  // filled to capacity.
  EXPECT_EQ(g->Read(engine::kOpGetEqual), 0);
  EXPECT_EQ(g->data_length(), g->record_capacity());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g->record()) + kFixed, 600), Pattern(1000).substr(0, 600));
}

}  // namespace
}  // namespace vel::dict::test
