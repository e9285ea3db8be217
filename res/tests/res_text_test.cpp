// The text form: every kind written back exactly as compiled, what the
// compiler puts into the payloads, errors with their lines, and the sources
// of the system's own library.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/codepage.h"
#include "res/payload.h"
#include "res/res_text.h"
#include "res/tests/test_util.h"

namespace vel::res {
namespace {

const std::string kHeader = ResTextHeader();

// Canonical texts: compiling and writing back gives them unchanged.
const char* const kPanel = R"(
panel DEMO
  style SCOM frame=single
  rect 5 3 40 12
  help 305
  status " ~F9~ Запомнить  ~ESC~ Выход"
  title " Пример "
  box 1 1 10 4 frame=single style=SMES
  box 0 0 3 3 frame=200 style=0x401
  text 2 2 "Имя поля \"в кавычках\" \\ и \x01"
  text 2 3 "Скрыто" skip
  text 2 4 b""
  text 2 5 b"без нуля"
  text 2 6 b"два\x00нуля\x00"
  field edit 10 2 20 STRING size=21 help=12 skip "Name"
  field button 10 4 8 STRING height=2 style=SMEN help=-1 " ~O~K "
  field view 30 4 5 INT out
  field 0x21 1 6 3 DATE links=0,1,2,3 skip=2
  field 12 1 7 3 77
)";

// Version 1 panel with statements that the error cases refuse without version=1, such as flags and
// name=. pool 99 is kept as written.
const char* const kScrol = R"(
scrol LIST version=1
  comment "Список \"файлов\""
  style SCRL frame=double
  rect -2 1 70 20
  first 0
  rows 12 at=1,2 size=66,1
  flags 0x8000
  pool 99
  status "status"
  status2 "second"
  field row 0 0 66 NUMSTR size=4 out name="Fld" textb=b"raw" attr=0x80080000 extra=0x7
  tail 0102
)";

// Several blocks in one text. ODD's 33 bytes come back as a line of 32 and a line of 1, so the
// writer breaks hex data after 32 bytes. A name with a space stays quoted.
const char* const kOthers = R"(
bscrol B
  style SMES
  rect 0 0 0 0
  rows 3 at=0,0 size=0,0

lscrol "ПАН ЕЛЬ"
  style 9 frame=7
  rect 1 1 2 2
  pool 3

report R_TEST
  width 80
  page 60
  pagenum 2
  section blank=1 centre
    item STRING 0 0 40 param=1 "Заголовок"
    item LONG 50 0 10 param=2 skip "Sum"
    item DATE 60 1 10 height=0
  section centre=2 reserved=9 texts=100
  tail FF

menu MAIN
  title "Главное"
  counts items=1 texts=2
  submenu "~Ф~айл" help=12 status="Файлы"
    item "Открыть" 2002
    separator
    submenu "Ещё" status="\x01"
      item "Выход" 27 help=-5
    end
  end
  separator
  item "Exit" 27
  tail 00

resource ODD kind=20 version=3
  data 000102FF000102FF000102FF000102FF000102FF000102FF000102FF000102FF
  data 55
)";

// Turns a false result or any error into a failure of the calling test, naming each error's line.
// It still returns what was compiled, so the caller can go on checking.
std::vector<ResourceData> Compile(const std::string& text) {
  std::vector<ResourceData> out;
  std::vector<ResTextError> errors;
  bool ok = CompileResourceText(text, &out, &errors);
  EXPECT_TRUE(ok);
  for (const auto& e : errors) ADD_FAILURE() << "line " << e.line << ": " << e.message;
  return out;
}

// Two round trips per text. First, compile and write back as text. Second, compile, store in a
// library file, open it with its directory loaded, and read every resource back. The second trip
// must keep order, payloads and versions.
TEST(ResText, CompiledAndWrittenBackUnchanged) {
  for (const char* body : {kPanel, kScrol, kOthers}) {
    std::string text = kHeader + body;
    std::vector<ResourceData> compiled = Compile(text);
    ASSERT_FALSE(compiled.empty());
    EXPECT_EQ(ResourcesText(compiled), text);
    // Through a library too: written, read back, written out.
    test::TempDir dir;
    ASSERT_EQ(WriteResourceLibrary(dir.File("t.lbr"), compiled), 0);
    Library lib;
    ASSERT_EQ(ResLibOpen(&lib, dir.File("t.lbr"), kLibLoadDir), 0);
    std::vector<ResourceData> read;
    ASSERT_EQ(ReadAllResources(&lib, &read), 0);
    EXPECT_EQ(ResourcesText(read), text);
    ASSERT_EQ(read.size(), compiled.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].payload, compiled[i].payload) << i;
      EXPECT_EQ(read[i].version, compiled[i].version) << i;
    }
  }
}

TEST(ResText, WhatThePayloadsHold) {
  std::vector<ResourceData> r = Compile(kHeader + kPanel);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "DEMO");
  EXPECT_EQ(r[0].kind, kResPanel);
  EXPECT_EQ(r[0].line, 4);
  Panel p;
  ASSERT_EQ(ReadPanel(r[0].payload, 0, &p), 0);
  EXPECT_EQ(p.style, 0x0204);
  // Quoted texts are stored in code page 866 with a NUL appended.
  EXPECT_EQ(Cp866ToUtf8(p.title), std::string(" Пример ") + '\0');
  // b"..." stores its bytes exactly, so the empty one has no NUL.
  EXPECT_EQ(p.texts[2].text, "");
  // \x00 escapes inside b"..." become NUL bytes, and Cyrillic letters are still converted.
  EXPECT_EQ(p.texts[4].text, Utf8ToCp866("два") + '\0' + Utf8ToCp866("нуля") + '\0');
  ASSERT_EQ(p.fields.size(), 5u);
  EXPECT_EQ(p.fields[0].value, std::string("Name") + '\0');
  EXPECT_EQ(p.boxes[1].style, 0x401);
  EXPECT_EQ(p.boxes[1].frame, 200);
  EXPECT_EQ(p.fields[1].style, 0x0400);  // SMEN (3) + 1 in the high byte
  // The trailing out adds kFieldOutOfRoute to the kind's own value.
  EXPECT_EQ(p.fields[2].kind, kFieldView | kFieldOutOfRoute);
  EXPECT_EQ(p.fields[3].kind, 0x21);
  EXPECT_EQ(p.fields[3].skip, 2);
  EXPECT_EQ(p.fields[4].kind, 12);
  EXPECT_EQ(p.fields[4].type, 77);
  // Routing among (10,2), (10,4) and the kind-0x21 field at (1,6) (bit 4 clear:
  // in route); the view field at (30,4) is out of route.
  EXPECT_EQ(p.fields[0].next, 1);
  EXPECT_EQ(p.fields[0].up, 4);   // wraps to the lowest row
  // Of the rows below row 4, row 6 is nearest. The field there at column 1 is at or left of column
  // 10, so down is field 3.
  EXPECT_EQ(p.fields[1].down, 3);
  EXPECT_EQ(p.fields[2].next, 2);  // out of route: itself
  EXPECT_EQ(p.fields[3].prev, 0);  // as given
  // links=0,1,2,3 fills prev, next, up and down in that order, and the compiler keeps them rather
  // than routing this field.
  EXPECT_EQ(p.fields[3].down, 3);
  EXPECT_EQ(p.poolSize, PanelPoolSize(p));
}

// Each text must fail with nothing compiled. Only the first error is checked: its line and a piece
// of its message.
TEST(ResText, ErrorsCarryTheirLines) {
  struct Case {
    std::string text;
    int line;
    const char* message;
  } cases[] = {
      {"panel A\n", 1, "begins with 'resources"},
      {"resources 2 encoding=utf-8\n", 1, "format version"},
      {"resources 1 encoding=cp866\n", 1, "encoding=utf-8"},
      {kHeader + "rect 1 2 3 4\n", 3, "outside a resource block"},
      {kHeader + "panel A\n  colour 1\n", 4, "unknown panel statement 'colour'"},
      {kHeader + "panel TOOLONGNAME\n", 3, "1 to 8 characters"},
      {kHeader + "panel\n", 3, "expected a resource name"},
      {kHeader + "panel A version=2\n", 3, "version 0 or 1"},
      {kHeader + "panel A\n  rect 1 2 3 x\n", 4, "must be a number from -128 to 127, not 'x'"},
      {kHeader + "panel A\n  rect 1 2 3 300\n", 4, "from -128 to 127"},
      {kHeader + "panel A\n  rect 1 2 3\n", 4, "expected a coordinate"},
      {kHeader + "panel A\n  rect 1 2 3 4 5\n", 4, "unexpected '5'"},
      {kHeader + "panel A\n  style PURPLE\n", 4, "unknown colour style 'PURPLE'"},
      {kHeader + "panel A\n  field slider 1 1 1 INT\n", 4, "unknown field kind 'slider'"},
      {kHeader + "panel A\n  field edit 1 1 1 REAL\n", 4, "unknown value type 'REAL'"},
      {kHeader + "panel A\n  field edit 1 1 1 INT links=1,2\n", 4, "links= takes 4 numbers"},
      {kHeader + "panel A\n  field edit 1 1 1 INT name=\"x\"\n", 4, "name= needs version=1"},
      {kHeader + "panel A\n  flags 0x1\n", 4, "flags needs version=1"},
      {kHeader + "panel A\n  box 1 1 2 2 colour=1\n", 4, "unknown attribute colour="},
      {kHeader + "panel A\n  text 1 1 \"open\n", 4, "unterminated string"},
      {kHeader + "panel A\n  text 1 1 \"bad \\q\"\n", 4, "bad escape"},
      {kHeader + "panel A\n  title \"€\"\n", 4, "U+20AC is not in code page 866"},
      {kHeader + "panel A\n  title \"" + std::string(255, 'x') + "\"\n", 4, "more than 255 bytes"},
      {kHeader + "panel A\n  title x\n", 4, "expected the title in quotes"},
      {kHeader + "panel A\npanel a\n", 4, "already defined on line 3"},
      {kHeader + "report R\n  item STRING 1 1 1\n", 4, "an item belongs to a section"},
      {kHeader + "menu M\n  submenu \"x\"\n", 4, "submenu without its 'end'"},
      {kHeader + "menu M\n  end\n", 4, "'end' without a submenu"},
      {kHeader + "menu M\n  item \"x\"\n", 4, "expected the command code"},
      {kHeader + "resource R\n", 3, "kind= is required"},
      {kHeader + "resource R kind=5\n  data 0G\n", 4, "hex bytes expected"},
      {kHeader + "panel A\n  tail 123\n", 4, "hex bytes expected"},
      {kHeader + "panel A\n  =x\n", 4, "begins with its keyword"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ResourceData> out;
    std::vector<ResTextError> errors;
    EXPECT_FALSE(CompileResourceText(c.text, &out, &errors));
    EXPECT_TRUE(out.empty());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].line, c.line);
    EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << errors[0].message;
  }
}

TEST(ResText, AllErrorsOfATextInOnePass) {
  std::string text = kHeader + "panel A\n  rect 1 2\n  field x 1 1 1 INT\n  title \"ok\"\nmenu M\n  end\n";
  std::vector<ResourceData> out;
  std::vector<ResTextError> errors;
  EXPECT_FALSE(CompileResourceText(text, &out, &errors));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].line, 4);
  EXPECT_EQ(errors[1].line, 5);
  EXPECT_EQ(errors[2].line, 8);
}

// ReadPanel cannot read this two-byte panel, so ResourceBlock reports kLibRead and writes a
// generic block with the bytes in hex. The name comes out upper-case, and kind=8 compiles back as
// kResPanel.
TEST(ResText, AResourceThatCannotBeReadIsWrittenInHex) {
  ResourceData r{"broken", kResPanel, 0, std::string("\x04\x02", 2), 0};  // a name stored in lower case
  int code = 0;
  std::string block = ResourceBlock(r, &code);
  EXPECT_EQ(code, kLibRead);
  EXPECT_EQ(block, "resource BROKEN kind=8\n  data 0402\n");
  // Which compiles back to the same bytes.
  std::vector<ResourceData> again = Compile(kHeader + block);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].payload, r.payload);
  EXPECT_EQ(again[0].kind, kResPanel);
}

// Gives an empty string when the file cannot be opened.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drops lines that start with '#' and ends every kept line with a newline, so both sides of a
// comparison are normalised alike.
std::string WithoutComments(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (line.empty() || line[0] != '#') out += line + "\n";
  return out;
}

// Needs VEL_SOURCE_DIR in the environment. Each .res file under res/system must compile without
// errors and write back to its own text, comment lines aside. Then the SETPARM panel is checked
// field by field.
TEST(ResText, TheSystemSources) {
  std::string dir = std::string(std::getenv("VEL_SOURCE_DIR")) + "/res/system";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Names must be longer than ".res" itself, so a file called just ".res" is left out.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".res") files.push_back(dir + "/" + name);
  }
  closedir(d);
  ASSERT_FALSE(files.empty());
  std::vector<ResourceData> all;
  // readdir gives no set order. Nothing below depends on the order of files, and SETPARM is found
  // by name.
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    std::string text = ReadFile(f);
    std::vector<ResourceData> compiled = Compile(text);
    // Kept in the written form, comments aside.
    EXPECT_EQ(WithoutComments(ResourcesText(compiled)), WithoutComments(text));
    all.insert(all.end(), compiled.begin(), compiled.end());
  }
  // The directories panel binds the eight directories in their order.
  auto it = std::find_if(all.begin(), all.end(), [](const ResourceData& r) { return r.name == "SETPARM"; });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->kind, kResPanel);
  Panel p;
  ASSERT_EQ(ReadPanel(it->payload, it->version, &p), 0);
  EXPECT_EQ(p.help, 12709);
  const char* names[] = {"FileDir", "DbfDir", "TxtDir", "MacroDir", "SourDir", "VelResFile", "NameListPr", "ExtEdit"};
  ASSERT_EQ(p.fields.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(p.fields[i].kind, kFieldEdit);
    EXPECT_EQ(p.fields[i].type, 7);
    EXPECT_EQ(p.fields[i].size, 80);
    EXPECT_EQ(p.fields[i].value, std::string(names[i]) + '\0');
    // x1 places the field's end on the screen, and that end must not be negative.
    EXPECT_GE(p.x1 + p.fields[i].x + p.fields[i].width, 0);
    // Field columns count from the panel's left edge. With x1 5 and x2 40, a field may end at
    // column 34 at most.
    EXPECT_LT(p.fields[i].x + p.fields[i].width, p.x2 - p.x1);  // inside the frame
  }
  EXPECT_EQ(Cp866ToUtf8(p.texts[5].text), std::string("Файл с пользовательскими панелями") + '\0');
}

}  // namespace
}  // namespace vel::res
