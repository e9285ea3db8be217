// Payloads byte by byte: panels of both versions, report forms and menus
// written out from the layout tables by hand, read into their structs and
// written back to the same bytes; every shorter payload is refused; the
// toolkit's routing of fields.
#include <gtest/gtest.h>

#include "res/library.h"
#include "res/payload.h"

namespace vel::res {
namespace {

// Builds bytes in the order given, little-endian.
struct Bytes {
  // The bytes built so far. Each helper appends to it and returns *this, so calls chain in the
  // payload's own order.
  std::string s;
  // Keeps only the low 8 bits of v, so b(255) and b(-1) both append 0xFF.
  Bytes& b(int v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Low byte first: w(0x0204) appends 0x04 then 0x02. The shift binds tighter than &, so the high
  // byte is (v >> 8) & 0xFF.
  Bytes& w(int v) { return b(v & 0xFF).b(v >> 8 & 0xFF); }
  // Two words, low word first: d(0x80080000) appends 00 00 08 80.
  Bytes& d(uint32_t v) { return w(int(v & 0xFFFF)).w(int(v >> 16)); }
  Bytes& t(const std::string& text) {
    s += text;
    return *this;
  }
  // A text with a 1-byte length (the NUL given in `text` when it has one).
  Bytes& t8(const std::string& text) { return b(int(text.size())).t(text); }
  // As t8, but with a two-byte little-endian length. The menu payload's texts use it and carry no
  // NUL.
  Bytes& t16(const std::string& text) { return w(int(text.size())).t(text); }
};

// Panel texts keep their terminating NUL, so t8(Z("St")) writes the length 3 and then three bytes.
const std::string Z(const char* text) { return std::string(text) + '\0'; }

std::string PanelV0() {
  Bytes p;
  p.w(0x0204).b(2).b(2).b(1).b(1);       // style SCOM + single frame; fields, boxes+texts, boxes, texts
  p.b(5).b(3).b(40).b(12).w(305).b(255);  // rectangle, help, first field automatic
  p.w(0).b(0).b(0).b(0).b(0);             // no scrolling rows
  // PanelVersion0 checks this stored size against PanelPoolSize. It is the sum of Z("St") 3,
  // Z("T") 2, Z("Name") 5 and Z(" ~O~K ") 7.
  p.w(3 + 2 + 5 + 7);                     // pool: status, title, text, the button's value
  p.t8(Z("St")).t8(Z("T"));
  p.w(0x0100).b(1).b(1).b(10).b(4).b(2);  // box
  p.w(0).b(2).b(2).b(0).t8(Z("Name"));    // text
  // An edit field whose value text is its name (skipped), and a button.
  p.b(1).w(0).b(7).w(21).b(10).b(2).b(20).b(1).b(1).b(1).b(1).b(1).w(12).b(1).b(5).t(Z("Name"));
  // The word 0xFFFF here reads back as help -1, so this field is read as a signed 16-bit number.
  p.b(3).w(0x0500).b(7).w(0).b(10).b(4).b(8).b(2).b(0).b(0).b(0).b(0).w(0xFFFF).b(0).b(7).t(Z(" ~O~K "));
  return p.s;
}

std::string PanelV1() {
  Bytes p;
  p.t8("a comment");
  // The byte 0xFE and the word 0xFFFE read back as x1 -2 and help -2.
  p.w(0x0104).b(1).b(0).b(0).b(0).b(0xFE).b(1).b(70).b(20).w(0xFFFE).b(0);
  p.w(12).b(1).b(2).b(66).b(1);           // 12 rows at (1, 2), 66 x 1
  // The test expects 99 back unchanged, and WritePanel must emit it again for the bytes to match.
  p.w(99);                                 // a pool size of another writer's choice
  p.d(0x8000);                             // no shadow
  // An empty text: length 0 and no NUL. The title reads back as an empty string.
  p.t8(Z("status")).t8(Z("second")).t8("");
  p.b(0x1F).w(0).b(18).w(4).b(0).b(0).b(66).b(1).b(0).b(0).b(0).b(0).w(0).b(0).b(0);
  p.b(4).b(0).d(0x80080000).w(7);         // text A of 4 bytes, no text B, attributes
  p.t(Z("Fld"));
  // They end up in Panel::tail and are written back, so whatever follows the last field survives
  // the round trip.
  p.t("\x01\x02");                         // bytes after the last field
  return p.s;
}

std::string ReportBytes() {
  Bytes r;
  // This word reads back as pageItem -1.
  r.w(80).w(60).w(0xFFFF).w(2);
  r.b(2).b(1).b(1).b(0).w(6);
  r.b(7).w(1).b(0).b(0).b(40).b(1).b(0).t8(Z("Title"));
  r.b(1).w(2).b(50).b(0).b(10).b(1).b(1).t8(Z("Sum"));
  r.b(0).b(0).b(0).b(9).w(0);
  return r.s;
}

std::string MenuBytes() {
  Bytes m;
  m.t8(Z("Main")).w(5).w(19).w(3);
  m.w(2).w(12).t16("~F~ile").t16("Files").w(2);
  m.w(1).w(0).t16("Open").t16("").w(2002);
  m.w(3);
  m.w(3);
  m.w(1).w(0).t16("Exit").t16("").w(27);
  return m.s;
}

TEST(Payload, PanelVersion0) {
  std::string bytes = PanelV0();
  Panel p;
  ASSERT_EQ(ReadPanel(bytes, 0, &p), 0);
  EXPECT_EQ(p.style, 0x0204);
  EXPECT_EQ(p.x1, 5);
  EXPECT_EQ(p.y2, 12);
  EXPECT_EQ(p.help, 305);
  EXPECT_EQ(p.firstField, kNoFirstField);
  EXPECT_EQ(p.status, Z("St"));
  EXPECT_EQ(p.title, Z("T"));
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].style, 0x0100);
  EXPECT_EQ(p.boxes[0].frame, 2);
  ASSERT_EQ(p.texts.size(), 1u);
  EXPECT_EQ(p.texts[0].text, Z("Name"));
  ASSERT_EQ(p.fields.size(), 2u);
  EXPECT_EQ(p.fields[0].size, 21);
  EXPECT_EQ(p.fields[0].skip, 1);
  EXPECT_EQ(p.fields[0].value, Z("Name"));
  EXPECT_EQ(p.fields[1].kind, kFieldButton);
  EXPECT_EQ(p.fields[1].style, 0x0500);
  EXPECT_EQ(p.fields[1].height, 2);
  EXPECT_EQ(p.fields[1].help, -1);
  EXPECT_EQ(p.poolSize, PanelPoolSize(p));
  std::string again;
  // The write must reproduce the input byte for byte, counts and pool size included.
  ASSERT_TRUE(WritePanel(p, &again));
  EXPECT_EQ(again, bytes);
}

TEST(Payload, PanelVersion1) {
  std::string bytes = PanelV1();
  Panel p;
  ASSERT_EQ(ReadPanel(bytes, 1, &p), 0);
  EXPECT_EQ(p.comment, "a comment");
  EXPECT_EQ(p.x1, -2);
  EXPECT_EQ(p.help, -2);
  EXPECT_EQ(p.firstField, 0);
  EXPECT_EQ(p.rows, 12);
  EXPECT_EQ(p.areaY, 2);
  EXPECT_EQ(p.rowWidth, 66);
  EXPECT_EQ(p.poolSize, 99);
  EXPECT_EQ(p.flags, 0x8000u);
  EXPECT_EQ(p.status2, Z("second"));
  EXPECT_EQ(p.title, "");
  ASSERT_EQ(p.fields.size(), 1u);
  EXPECT_EQ(p.fields[0].kind, kFieldRow | kFieldOutOfRoute);
  EXPECT_EQ(p.fields[0].name, Z("Fld"));
  EXPECT_EQ(p.fields[0].attributes, 0x80080000u);
  EXPECT_EQ(p.fields[0].extra, 7);
  EXPECT_EQ(p.tail, "\x01\x02");
  std::string again;
  ASSERT_TRUE(WritePanel(p, &again));
  EXPECT_EQ(again, bytes);
  // The same panel read as version 0 is something else, and never a crash.
  Panel other;
  // Only the absence of a crash matters here, so the result is not checked.
  ReadPanel(bytes, 0, &other);
  // Version 2 is answered with kLibVersion, not with a read error.
  EXPECT_EQ(ReadPanel(bytes, 2, &other), kLibVersion);
}

TEST(Payload, ReportForm) {
  std::string bytes = ReportBytes();
  Report r;
  ASSERT_EQ(ReadReport(bytes, &r), 0);
  EXPECT_EQ(r.width, 80);
  EXPECT_EQ(r.pageLength, 60);
  EXPECT_EQ(r.pageItem, -1);
  ASSERT_EQ(r.sections.size(), 2u);
  const ReportSection& s = r.sections[0];
  EXPECT_EQ(s.blankLines, 1);
  EXPECT_EQ(s.centre, 1);
  // The stored textSize must equal what SectionTextSize computes from the section's items.
  EXPECT_EQ(s.textSize, SectionTextSize(s));
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_EQ(s.items[0].param, 1);
  EXPECT_EQ(s.items[1].x, 50);
  EXPECT_EQ(s.items[1].skip, 1);
  EXPECT_EQ(r.sections[1].reserved, 9);
  std::string again;
  ASSERT_TRUE(WriteReport(r, &again));
  EXPECT_EQ(again, bytes);
}

TEST(Payload, Menu) {
  std::string bytes = MenuBytes();
  Menu m;
  ASSERT_EQ(ReadMenu(bytes, &m), 0);
  EXPECT_EQ(m.title, Z("Main"));
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_EQ(m.items[0].type, kMenuSubmenu);
  EXPECT_EQ(m.items[0].help, 12);
  EXPECT_EQ(m.items[0].text, "~F~ile");
  EXPECT_EQ(m.items[0].status, "Files");
  ASSERT_EQ(m.items[0].items.size(), 2u);
  EXPECT_EQ(m.items[0].items[0].code, 2002);
  EXPECT_EQ(m.items[0].items[1].type, kMenuSeparator);
  EXPECT_EQ(m.items[2].code, 27);
  // The stored counts must match those computed over the whole item tree, submenu children
  // included.
  EXPECT_EQ(m.itemCount, MenuItemCount(m.items));
  EXPECT_EQ(m.textSize, MenuTextSize(m.items));
  std::string again;
  ASSERT_TRUE(WriteMenu(m, &again));
  EXPECT_EQ(again, bytes);
}

// A full payload must read with 0. Every proper prefix, from empty to one byte short, must fail
// with the case's own code.
TEST(Payload, EveryShorterPayloadIsRefused) {
  // The version 1 panel drops its two tail bytes, because a prefix that only shortened the tail
  // would still read as a valid panel. Reports fail with kLibDirRead, the other kinds with
  // kLibRead.
  struct Case {
    const char* what;
    std::string bytes;
    std::function<int(std::string_view)> read;
    int code;
  } cases[] = {
      {"panel v0", PanelV0(), [](std::string_view b) { Panel p; return ReadPanel(b, 0, &p); }, kLibRead},
      {"panel v1", PanelV1().substr(0, PanelV1().size() - 2), [](std::string_view b) { Panel p; return ReadPanel(b, 1, &p); }, kLibRead},
      {"report", ReportBytes(), [](std::string_view b) { Report r; return ReadReport(b, &r); }, kLibDirRead},
      {"menu", MenuBytes(), [](std::string_view b) { Menu m; return ReadMenu(b, &m); }, kLibRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The full bytes must read first, so a failing prefix can only fail because of its length.
    EXPECT_EQ(c.read(c.bytes), 0);
    for (size_t n = 0; n < c.bytes.size(); ++n) EXPECT_EQ(c.read(c.bytes.substr(0, n)), c.code) << n << " bytes";
  }
}

TEST(Payload, MenusOfUnknownItemsOrTooDeepAreRefused) {
  Menu m;
  EXPECT_EQ(ReadMenu(Bytes().t8("").w(1).w(0).w(1).w(4).s, &m), kLibRead);  // item type 4
  // Submenus nested past the limit.
  Bytes deep;
  deep.t8("").w(0).w(0);
  // i runs from 0 to kMenuDepthLimit + 1, so kMenuDepthLimit + 2 submenus are nested, each the one
  // child of the one before.
  for (int i = 0; i <= kMenuDepthLimit + 1; ++i) deep.w(1).w(2).w(0).t16("s").t16("");
  deep.w(0);
  EXPECT_EQ(ReadMenu(deep.s, &m), kLibRead);
}

TEST(Payload, WritersRefuseWhatDoesNotFit) {
  std::string out;
  Panel p;
  // 256 bytes cannot be stated in the one-byte length that panel texts carry.
  p.title = std::string(256, 'x');
  EXPECT_FALSE(WritePanel(p, &out));
  p = Panel{};
  p.fields.resize(256);
  EXPECT_FALSE(WritePanel(p, &out));
  p = Panel{};
  p.fields.resize(1);
  // Field names belong to version 1 panels, so this default panel is refused for carrying one.
  p.fields[0].name = "v1 only";
  EXPECT_FALSE(WritePanel(p, &out));
  Menu m;
  m.items.resize(1);
  // The writer refuses an item type it does not know, just as the reader refuses type 4.
  m.items[0].type = 9;
  EXPECT_FALSE(WriteMenu(m, &out));
}

// ---- Routing ----------------------------------------------------------------------------------

struct Pos {
  // Column and row of one field. out sets kFieldOutOfRoute.
  int x, y;
  bool out = false;
};

// Only position and the out-of-route bit are set, and every other member keeps its PanelField
// default, so routing sees nothing else.
std::vector<PanelField> Fields(std::initializer_list<Pos> positions) {
  std::vector<PanelField> fs;
  for (const Pos& p : positions) {
    PanelField f;
    f.x = uint8_t(p.x);
    f.y = uint8_t(p.y);
    if (p.out) f.kind |= kFieldOutOfRoute;
    fs.push_back(f);
  }
  return fs;
}

// In-route fields are ordered by row, then column, and links wrap at the ends. In the
// reading-order case, fields 0, 1 and 2 sit on rows 5, 1 and 3. Field 1, on row 1, therefore has
// next 2 (row 3), while field 0 comes last.
TEST(Payload, RoutingFollowsReadingOrder) {
  struct Case {
    const char* what;
    std::vector<PanelField> fields;
    int field;
    char link;  // p n u d
    int expected;
  } cases[] = {
      {"next of (10,1) is (2,3)", Fields({{2, 1}, {10, 1}, {2, 3}, {10, 3}}), 1, 'n', 2},
      {"prev of (2,1) wraps to (10,3)", Fields({{2, 1}, {10, 1}, {2, 3}, {10, 3}}), 0, 'p', 3},
      {"up of (2,1) wraps to the lowest row", Fields({{2, 1}, {10, 1}, {2, 3}, {10, 3}}), 0, 'u', 2},
      {"down of (10,1) is (10,3)", Fields({{2, 1}, {10, 1}, {2, 3}, {10, 3}}), 1, 'd', 3},
      {"down takes the field at or left of the column", Fields({{5, 1}, {3, 2}, {8, 2}}), 0, 'd', 1},
      {"else the nearest to the right", Fields({{5, 1}, {8, 2}, {12, 2}}), 0, 'd', 1},
      {"the nearest row above, not the farthest", Fields({{1, 1}, {1, 2}, {1, 3}}), 2, 'u', 1},
      {"reading order, not array order", Fields({{1, 5}, {1, 1}, {1, 3}}), 1, 'n', 2},
      {"out of route is passed over", Fields({{1, 1}, {1, 2, true}, {1, 3}}), 0, 'd', 2},
      {"out of route links to itself", Fields({{1, 1}, {1, 2, true}, {1, 3}}), 1, 'n', 1},
      {"alone in route links to itself", Fields({{1, 1}, {1, 2, true}}), 0, 'd', 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fills prev, next, up and down of every field with array indices, in place.
    RouteFields(&c.fields);
    const PanelField& f = c.fields[size_t(c.field)];
    // p selects prev, n next and u up. Any other letter selects down.
    int got = c.link == 'p' ? f.prev : c.link == 'n' ? f.next : c.link == 'u' ? f.up : f.down;
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace vel::res
