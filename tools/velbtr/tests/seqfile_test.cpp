// The unformatted sequential format: what the writer puts out, that the
// reader takes every byte value back, and where it stops on damaged input.
#include "tools/velbtr/seqfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vel::tools {
namespace {

// A stream reading `bytes`; fmemopen cannot hold an empty buffer, a temporary file can.
std::FILE* StreamOf(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  // rewind also flushes the bytes fwrite buffered. This matters because SeqReader reads the
  // underlying descriptor, not the FILE buffer.
  std::rewind(f);
  return f;
}

// Frames the records with the writer into a memory stream; buf and size are final only after
// fclose, and buf is then released with free.
std::string Written(const std::vector<std::string>& records) {
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  for (const std::string& r : records) EXPECT_TRUE(WriteSeqRecord(f, r.data(), r.size()));
  EXPECT_TRUE(WriteSeqEnd(f));
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

struct Read {
  std::vector<std::string> records;
  SeqReader::Result last;
  SeqError error;
};

// Calls Next until it stops giving records, keeping each record and the final result and error;
// one string is reused for every record.
Read ReadAll(const std::string& bytes, const SeqReader::LengthCheck& check = nullptr) {
  std::FILE* f = StreamOf(bytes);
  SeqReader reader(fileno(f));
  Read r;
  std::string record;
  while ((r.last = reader.Next(&record, check)) == SeqReader::Result::kRecord) r.records.push_back(record);
  r.error = reader.error();
  std::fclose(f);
  return r;
}

TEST(VelbtrSeqFormat, WriterPutsLengthCommaBytesCrLfAndOneEndMark) {
  // Worked: "abc" gives "3,abc\r\n" (7 bytes), the 4-byte record gives "4," plus its bytes plus CR
  // LF (8), and the empty record gives "0,\r\n" (4). The end mark makes 20.
  EXPECT_EQ(Written({"abc", std::string("\r\n\x1A\0", 4), ""}),
            std::string("3,abc\r\n4,\r\n\x1A\0\r\n0,\r\n\x1A", 20));
  // With no records, the output is the end mark alone.
  EXPECT_EQ(Written({}), "\x1A");
}

TEST(VelbtrSeqFormat, EveryByteValueAndLongRecordsComeBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // Longer than the reader's buffer, so a record straddles refills.
  std::string big(200000, '\n');
  // Every seventh byte takes the low byte of its index, so digits, commas, CR and Ctrl-Z turn up
  // among the line feeds.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = char(i);
  std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {all, "12,\r\n", std::string(1, '\x1A'), "\r\n\r\n"},
      {big, "x", big},
  };
  for (const auto& records : cases) {
    Read r = ReadAll(Written(records));
    EXPECT_EQ(r.last, SeqReader::Result::kEnd) << r.error.Where();
    EXPECT_EQ(r.records, records);
  }
}

TEST(VelbtrSeqFormat, DamagedInputStopsAtTheRecordLineAndOffset) {
  struct Case {
    const char* what;
    std::string input;
    size_t good;  // records read before the error
    uint64_t record, line, offset;
    const char* message;
  } cases[] = {
      {"empty input", "", 0, 1, 1, 0, "truncated"},
      {"no end mark", "3,abc\r\n", 1, 2, 2, 7, "truncated"},
      {"letter for length", "3,abc\r\nx,1\r\n\x1A", 1, 2, 2, 7, "expected the record length (decimal digits), found 'x'"},
      {"blank before length", "3,abc\r\n 3,abc\r\n\x1A", 1, 2, 2, 7, "found byte 0x20"},
      {"missing comma", "3abc\r\n\x1A", 0, 1, 1, 1, "expected ',' after the record length 3, found 'a'"},
      {"ends in the length", "3,abc\r\n12", 1, 2, 2, 9, "truncated"},
      {"shorter than said", "3,abc\r\n9,abc", 1, 2, 2, 12, "9 bytes said, 3 found"},
      {"missing CR LF", "5,abc\r\n\x1A", 0, 1, 2, 7, "expected CR LF after the 5 record bytes, found byte 0x1A"},
      {"LF alone", "3,abc\n\x1A", 0, 1, 1, 5, "found byte 0x0A"},
      {"CR alone", "3,abc\r\x1A", 0, 1, 1, 6, "expected LF after CR"},
      {"ends after the record", "3,abc", 0, 1, 1, 5, "truncated"},
      {"data after the end mark", "3,abc\r\n\x1A\r\n", 1, 2, 2, 8, "data after the end mark (Ctrl-Z): found byte 0x0D"},
      {"second end mark", "\x1A\x1A", 0, 1, 1, 1, "data after the end mark"},
      {"eleven digits", "3,abc\r\n00000000001,x\r\n\x1A", 1, 2, 2, 17, "more than 10 digits"},
      {"over 32 bits", "4294967296,x", 0, 1, 1, 10, "record length 4294967296 is too large"},
      {"huge length, little data", "4294967295,abc", 0, 1, 1, 14, "4294967295 bytes said, 3 found"},
      {"line feeds inside records count", "3,a\nb\r\n2,\n\n\r\n4,ab", 2, 3, 6, 17, "4 bytes said, 2 found"},
  };
  // record is the 1-based record being read, while line and offset are where reading stopped. In
  // "eleven digits", for example, offset 17 is the eleventh digit of a length that begins at 7.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Read r = ReadAll(c.input);
    ASSERT_EQ(r.last, SeqReader::Result::kError);
    EXPECT_EQ(r.records.size(), c.good);
    EXPECT_EQ(r.error.record, c.record);
    EXPECT_EQ(r.error.line, c.line);
    EXPECT_EQ(r.error.offset, c.offset);
    EXPECT_NE(r.error.message.find(c.message), std::string::npos) << r.error.message;
  }
}

// The check sees each length once its digits and comma are read and before its bytes are. Both 3s
// pass, while 4000000000, which fits in 32 bits, reaches the check and is refused.
TEST(VelbtrSeqFormat, RefusedLengthIsReportedAtItsRecordBeforeItsBytesAreRead) {
  std::vector<uint64_t> asked;
  auto check = [&asked](uint64_t length) -> std::string {
    asked.push_back(length);
    return length == 3 ? "" : "not three";
  };
  Read r = ReadAll("3,abc\r\n3,a\nc\r\n4000000000,", check);
  ASSERT_EQ(r.last, SeqReader::Result::kError);
  EXPECT_EQ(r.records.size(), 2u);
  EXPECT_EQ(asked, (std::vector<uint64_t>{3, 3, 4000000000u}));
  EXPECT_EQ(r.error.Where(), "record 3, line 4, byte offset 14: not three");
}

}  // namespace
}  // namespace vel::tools
