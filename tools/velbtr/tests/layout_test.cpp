// Reading a Stat answer and showing record bytes.
#include "tools/velbtr/layout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel::tools {
namespace {

namespace eng = vel::engine;

// Printable doubles a backslash and writes control bytes, and bytes the chosen text form does not
// show, as \xHH with upper-case digits. With kCp866 or kCp1251 the same word comes out decoded,
// while 0xFF, 0x98 and the tab stay escaped.
TEST(VelbtrLayout, RecordBytesInPrintableAndHexForm) {
  struct Case {
    std::string bytes;
    Text text;
    std::string printable;
  } cases[] = {
      {"plain text 123", Text::kAscii, "plain text 123"},
      {std::string("a\\b\0\r\n\x1A\x7F", 8), Text::kAscii, "a\\\\b\\x00\\x0D\\x0A\\x1A\\x7F"},
      {"\x8F\xE0\xA8\xA2\xA5\xE2", Text::kAscii, "\\x8F\\xE0\\xA8\\xA2\\xA5\\xE2"},
      {"\x8F\xE0\xA8\xA2\xA5\xE2\xFF", Text::kCp866, "Привет\\xFF"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2\x98\t", Text::kCp1251, "Привет\\x98\\x09"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.bytes, c.text), c.printable) << c.printable;
  // Each byte becomes two upper-case hex digits, with one space between bytes and none at the end;
  // no bytes give an empty string.
  EXPECT_EQ(Hex(std::string("\0A\r\n\xFF", 5)), "00 41 0D 0A FF");
  EXPECT_EQ(Hex(""), "");
}

// A block with one two-segment key and a collating sequence.
std::string Block() {
  // The block is 16 header bytes, then two 16-byte segment entries, then the collating sequence
  // block from byte 48: a mark byte, an 8-byte name at 49 and a 256-entry table at 57.
  std::string b(16 + 32 + eng::kAcsSize, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(b.data());
  eng::Put16(p, 20);
  eng::Put16(p + 2, 512);
  eng::Put16(p + 4, 1);
  eng::Put16(p + 10, eng::kFileKeyNumbers);
  // The first segment is at position 1 with length 4, and the second at position 5 with length 2
  // (written at byte 32), so the key length is 4 + 2 = 6. kKeySegmented on the first entry ties
  // the second entry into the same key.
  eng::Put16(p + 16, 1);
  eng::Put16(p + 18, 4);
  eng::Put16(p + 20, eng::kKeySegmented | eng::kKeyAlternate);
  // Byte 14 of the first entry holds 7, the key number the test expects.
  p[16 + 14] = 7;
  eng::Put16(p + 32, 5);
  eng::Put16(p + 34, 2);
  p[48] = 0xAC;
  std::memcpy(p + 49, "UPPER   ", 8);
  for (int i = 0; i < 256; ++i) p[57 + i] = uint8_t(i);
  return b;
}

TEST(VelbtrLayout, StatAnswerIsReadWhenWholeAndRefusedWhenCutShort) {
  std::string b = Block();
  FileInfo info;
  std::string error;
  ASSERT_TRUE(ParseStat(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &info, &error)) << error;
  ASSERT_EQ(info.keys.size(), 1u);
  EXPECT_EQ(info.keys[0].number, 7);
  EXPECT_EQ(info.keys[0].length, 6u);
  EXPECT_EQ(info.keys[0].segments.size(), 2u);
  ASSERT_EQ(info.acs.size(), 1u);
  EXPECT_EQ(info.acs[0].name, "UPPER   ");
  // Every shorter answer is either refused or read without the sequence.
  for (size_t n = 0; n < b.size(); ++n) {
    FileInfo cut;
    bool ok = ParseStat(reinterpret_cast<const uint8_t*>(b.data()), n, &cut, &error);
    EXPECT_EQ(ok, n >= 48) << n;
    if (ok) {
      EXPECT_TRUE(cut.acs.empty()) << n;
    }
  }
}

}  // namespace
}  // namespace vel::tools
