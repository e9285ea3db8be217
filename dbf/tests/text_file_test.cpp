/*
 * Tests the field splitter and TxtFile. A table of lines and delimiter sets checks that LineField
 * and LineFieldCount agree, that indices -1, -2 and one past the end behave, that fields are cut
 * at 1023 characters and that delimiter sets are cut at nine. Further tests write, append and read
 * back a file in a temporary directory. They cover CR LF and bare LF line ends, a last line
 * without an end, reads by byte count, and how a short line length splits long lines into several
 * reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/text_file.h"
#include "dbf/tests/temp_dir.h"

namespace vel {
namespace {

TEST(LineFieldTest, DelimiterRules) {
  struct Case {
    const char* line;
    const char* delimiters;
    std::vector<std::string> fields;
  } cases[] = {
      {"a  b", " ", {"a", "b"}},
      {"a  b", ",", {"a  b"}},
      {"  a \t b  ", " \t", {"a", "b"}},         // leading and trailing runs skipped
      {"a, b,,c", " \t,", {"a", "b", "c"}},      // the initial set: runs count as one
      {"a,,b,", ",", {"a", "", "b", ""}},        // without blank or tab every delimiter counts
      {",a", ",", {"", "a"}},
      {"x;y|z", ";|", {"x", "y", "z"}},
      {"a\tb c", "\t", {"a", "b c"}},            // a tab alone also collapses
      {"", ",", {""}},
      {"", " ", {}},
      {"   ", " ", {}},
      {"abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.line + "' by '" + c.delimiters + "'");
    EXPECT_EQ(LineFieldCount(c.line, c.delimiters), int(c.fields.size()));
    for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(LineField(c.line, int(i), c.delimiters), c.fields[i]);
    // One past the last field always gives "", even for a line that has no fields.
    EXPECT_EQ(LineField(c.line, int(c.fields.size()), c.delimiters), "");
    EXPECT_EQ(LineField(c.line, -1, c.delimiters), c.line);
    // Only -1 means the whole line; every other negative index gives an empty string.
    EXPECT_EQ(LineField(c.line, -2, c.delimiters), "");
  }
  std::string long_field(1500, 'x');
  // The 1500-character first field comes back cut to kMaxLineField; the field after it is
  // unaffected.
  EXPECT_EQ(LineField(long_field + ",y", 0, ","), std::string(1023, 'x'));
  EXPECT_EQ(LineField(long_field + ",y", 1, ","), "y");
  EXPECT_EQ(LineField(long_field, -1, ","), long_field);
  // Only the first nine characters of a longer delimiter text are kept.
  EXPECT_EQ(DelimiterSet("0123456789ab"), "012345678");
  EXPECT_EQ(DelimiterSet(";"), ";");
}

TEST(TxtFileTest, WriteAppendAndReadLines) {
  TempDir dir;
  const std::string path = FindDataFile("lines", dir.path().string(), ".txt");
  EXPECT_EQ(path, dir / "lines.txt");
  {
    TxtFile out;
    ASSERT_TRUE(out.Open(path, TxtFile::kWrite));
    std::string first = "one,two";
    ASSERT_TRUE(out.Insert(&first));
    std::string part = "abcdef";
    // Sets the buffer to "abcdef" but writes only its first 3 bytes, "abc", with no CR LF.
    ASSERT_TRUE(out.Insert(&part, 3));   // no line end
    // No text is given, so the buffer still holds "abcdef"; the count of 99 is clamped to its 6
    // bytes.
    ASSERT_TRUE(out.Insert(nullptr, 99, true));  // the line buffer again, all of it
    // Writes "abcdef" again and then CR LF, which closes the second line as "abcabcdefabcdef".
    ASSERT_TRUE(out.Insert(nullptr));
    EXPECT_FALSE(out.Next());  // a file opened for writing does not read
  }
  EXPECT_EQ(ReadBytes(path), "one,two\r\nabcabcdefabcdef\r\n");
  {
    TxtFile out;
    ASSERT_TRUE(out.Open(path, TxtFile::kAppend));
    out.SetLine("last");
    ASSERT_TRUE(out.Insert(nullptr));
  }
  // Appends one line ending in a bare LF and a last line with no end, to check that Next handles
  // both.
  WriteBytes(path, ReadBytes(path) + "unix\nno end");
  EXPECT_EQ(ReadBytes(path).substr(0, 9), "one,two\r\n");  // append kept the old lines

  TxtFile in;
  ASSERT_TRUE(in.Open(path, TxtFile::kRead));
  std::vector<std::string> lines;
  while (in.Next()) lines.push_back(in.line());
  EXPECT_EQ(lines, (std::vector<std::string>{"one,two", "abcabcdefabcdef", "last", "unix", "no end"}));
  EXPECT_FALSE(in.Next());
  ASSERT_TRUE(in.Rewind());
  ASSERT_TRUE(in.Next());
  EXPECT_EQ(in.Field(1, kDefaultDelimiters), "two");
  // Reads 4 bytes starting right after the first line's CR LF, giving "abca".
  ASSERT_TRUE(in.Next(4));  // bytes, line ends included
  EXPECT_EQ(in.line(), "abca");
  // A count of 0 goes back to line mode and returns the rest up to the CR LF, which is stripped.
  ASSERT_TRUE(in.Next(0));  // the rest of that line
  EXPECT_EQ(in.line(), "bcdefabcdef");
  EXPECT_FALSE(TxtFile().Open(dir / "missing.txt", TxtFile::kRead));
}

TEST(TxtFileTest, LineLengthLimitsLines) {
  TempDir dir;
  WriteBytes(dir / "t.txt", "abcdefgh\r\nxy\r\n");
  // A line length of 5 leaves a capacity of 4 characters per read.
  TxtFile in(5);  // four characters a line
  ASSERT_TRUE(in.Open(dir / "t.txt", TxtFile::kRead));
  std::vector<std::string> lines;
  while (in.Next()) lines.push_back(in.line());
  // "abcdefgh\r\n" is cut into "abcd" and "efgh". The "\r\n" left over is then read as a line of
  // its own, trimmed to "", before "xy" follows.
  EXPECT_EQ(lines, (std::vector<std::string>{"abcd", "efgh", "", "xy"}));
  ASSERT_TRUE(in.Rewind());
  // A byte count is also capped by the capacity, so 100 yields only 4 bytes.
  ASSERT_TRUE(in.Next(100));
  EXPECT_EQ(in.line(), "abcd");
  in.SetLine("123456");
  EXPECT_EQ(in.line(), "1234");

  TxtFile tiny(0);  // still holds one character, never loops on nothing
  ASSERT_TRUE(tiny.Open(dir / "t.txt", TxtFile::kRead));
  int reads = 0;
  while (tiny.Next() && reads < 100) ++reads;
  // A capacity of 1 reads each of the file's 14 bytes as a separate line; the cap of 100 stops the
  // loop if that ever fails.
  EXPECT_EQ(reads, 14);
}

}  // namespace
}  // namespace vel
