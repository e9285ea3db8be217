// The text form: export of a dictionary made by hand, build from text,
// export -> build -> export round trips, and texts with errors.
#include "dict/dict_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dict/tests/dictionary_test_util.h"

namespace vel::dict::test {
namespace {

class TextTest : public LayerTest {
 protected:
  // The text form of the dictionary at `path`.
  std::string Export(const std::string& path) {
    // Logs in to the dictionary without a second argument and always logs out again after
    // exporting.
    DbkContext* c = dbkLogin(path.c_str(), nullptr);
    EXPECT_NE(c, nullptr);
    if (!c) return {};
    std::string text;
    EXPECT_EQ(ExportDictionaryText(c, &text), 0);
    dbkLogout(c);
    return text;
  }
  std::string Build(const std::string& text, const std::string& name = "built.def") {
    std::vector<DictTextError> errors;
    std::string path = dir.File(name);
    // Every error the build reports becomes a test failure with its line, so a clean build leaves
    // the errors vector empty.
    EXPECT_EQ(BuildDictionaryFromText(text, path, &errors), 0);
    for (const DictTextError& e : errors) ADD_FAILURE() << e.line << ": " << e.message;
    return path;
  }
};

// The export starts every text with these exact two lines.
const char kHeader[] = "# Dictionary of record files, text form; '#' starts a comment.\ndictionary 1 encoding=utf-8\n";

TEST_F(TextTest, ExportWritesOnlyWhatDiffersFromTheDefaults) {
  RawDict d(dir.File("app.def"));
  // File values that differ from the defaults each produce one line of the text: owner, flags,
  // maxvarlen, useblob. The comment includes quotes to check escaping.
  uint32_t acct = d.File({.name = "ACCT", .owner = "SECRET", .owner_flags = 1, .comment = Oem("Счета \"главные\""),
                          .record_length = 33, .page_size = 2048, .key_count = 2, .file_flags = 9,
                          .max_var_len = 500, .use_blob = 1});
  uint32_t code = d.Field({acct, 1, "CODE", kFieldLong, 4, "", 0, 11});
  uint32_t name = d.Field({acct, 2, Oem("ИМЯ"), kFieldString, 21, Oem("Имя\tклиента"), 21, 20});
  // Number 5 after 2 is out of sequence, so the export writes number=5; the space in the name
  // forces quotes.
  d.Field({acct, 5, "SUM MA", kFieldDoubleM, 8, "", 3, 19});
  d.Key({acct, 1, code, 0x102, 1, 4});
  d.Key({acct, 2, name, 0x133, 11, 21});
  d.Key({acct, 3, code, 0x102, 1, 4, 0, "part"});
  // A page size of 0 differs from the default and is written as page 0.
  d.File({.name = "EMPTY", .page_size = 0});
  d.Close();
  std::string want = std::string(kHeader) +
                     "\n"
                     "file ACCT\n"
                     "  comment \"Счета \\\"главные\\\"\"\n"
                     "  owner SECRET flags=R\n"
                     "  flags VC\n"
                     "  maxvarlen 500\n"
                     "  useblob\n"
                     "  field CODE LONG\n"
                     "  field ИМЯ STRING 21 \"Имя\\x09клиента\"\n"
                     "  field \"SUM MA\" DOUBLEM point=3 number=5\n"
                     "  key CODE flags=ME type=INTEGER\n"
                     "  key ИМЯ flags=DMAE type=ZSTRING\n"
                     "  segment CODE flags=ME type=INTEGER \"part\"\n"
                     "\n"
                     "file EMPTY\n"
                     "  page 0\n";
  std::string text = Export(d.path());
  EXPECT_EQ(text, want);
  // Building from the exported text and exporting again must give the same text.
  EXPECT_EQ(Export(Build(text)), want);
}

TEST_F(TextTest, BuiltDictionaryHoldsWhatTheTextSays) {
  // Type and key letters are accepted in lower case, and the key КОД finds the field код in any
  // letter case. Segment "-" has no field, and flags=S leaves the second key unended.
  std::string path = Build(
      "dictionary 1 encoding=UTF-8   # header\n"
      "file Клиенты\n"
      "  page 4096\n"
      "  flags 0x0401\n"
      "  field код long\n"
      "  field имя string 30 length=10 view=P export=0\n"
      "  field дата DATE\n"
      "  key КОД flags=m type=integer\n"
      "  key ИМЯ flags=DM\n"
      "  segment - length=3\n"
      "  segment дата flags=S\n");
  DbkContext* c = dbkLogin(path.c_str(), nullptr);
  ASSERT_NE(c, nullptr);
  std::unique_ptr<DbkEntry> e = dbkGetStruct(c, Oem("Клиенты"));
  ASSERT_NE(e, nullptr);
  FileRecord f = FileRecord::Read(e->file);
  EXPECT_EQ(f.page_size, 4096);
  EXPECT_EQ(f.file_flags, 0x401);
  // The fields add up to 4 (long) + 30 (string) + 4 (DATE) = 38.
  EXPECT_EQ(f.record_length, 38);
  // Only one key is counted because the second key's last segment carries flags=S and nothing
  // follows it.
  EXPECT_EQ(f.key_count, 1);  // the second key never ends
  ASSERT_EQ(e->fields.size(), 3u);
  FieldRecord name = FieldRecord::Read(e->fields[1]);
  EXPECT_EQ(name.name, Oem("имя"));
  EXPECT_EQ(name.number, 2);
  EXPECT_EQ(name.size, 30);
  EXPECT_EQ(name.length, 10);
  EXPECT_EQ(name.point, 30);
  EXPECT_EQ(name.view_list, 0);
  EXPECT_EQ(name.view_panel, 'X');
  EXPECT_EQ(name.export_order, 0);
  // export=0 zeroes the export order while the import order still follows the field number.
  EXPECT_EQ(name.import_order, 1);
  ASSERT_EQ(e->keys.size(), 4u);
  const struct {
    uint16_t flags, length;
    uint32_t field;
  } segs[] = {{0x002, 4, FieldRecord::Read(e->fields[0]).code},
              {0x013, 30, name.code},
              {0x010, 3, 0},
              {0x010, 4, FieldRecord::Read(e->fields[2]).code}};
  for (size_t i = 0; i < 4; ++i) {
    KeyRecord k = KeyRecord::Read(e->keys[i]);
    EXPECT_EQ(k.flags, segs[i].flags) << i;
    EXPECT_EQ(k.length, segs[i].length) << i;
    EXPECT_EQ(k.field_code, segs[i].field) << i;
    EXPECT_EQ(k.number, int(i) + 1);
  }
  dbkLogout(c);
}

TEST_F(TextTest, EveryWordOfTheRecordsSurvivesTheRoundTrip) {
  // Odd values everywhere: unknown types, raw view words, carried bytes,
  // numbers out of order, a segment over another file's field.
  RawDict d(dir.File("odd.def"));
  // OTHER's field is later used by a key of ODD, a case the build has to handle.
  uint32_t other = d.File({.name = "OTHER"});
  uint32_t foreign = d.Field({other, 1, "F", kFieldInt, 2});
  std::string rec = FileBytes({.name = "ODD", .owner = "", .owner_flags = 2, .record_length = 7,
                               .page_size = 512, .key_count = 9, .file_flags = 0xF00, .prealloc = 3,
                               .max_var_len = -2, .use_blob = 7});
  // The raw replacements write bytes at offsets the helpers do not set, so the round trip must
  // carry them unchanged.
  rec.replace(68, 4, Le(123456, 4));
  rec.replace(74, 2, Le(77, 2));
  rec.replace(81, 6, std::string("\x01\x00\x02\x00\x00\x00", 6));
  uint32_t odd = d.Insert(rec);
  // The field number is -3, and its type is a value outside the named types.
  std::string field = FieldBytes({odd, -3, "-", 23, 5, "", 9, -1});
  field.replace(79, 2, "Y\x01");
  field.replace(83, 4, Le(0, 2) + Le(7, 2));
  uint32_t f = d.Insert(field);
  d.Field({odd, 10, "X=1", kFieldUnset, 0});
  std::string key = KeyBytes({odd, 4, f, 0x3FF, 200, 5, 11, "\"q\"", 32, 1});
  key.replace(15, 2, Le(2, 2));
  key.replace(45, 4, Le(99, 4));
  key.replace(51, 4, std::string("\x05\x00\x06\x00", 4));
  key.replace(86, 1, "\xEE");
  d.Insert(key);
  d.Key({odd, 2, foreign, 0x10});
  d.Close();
  std::string first = Export(d.path());
  EXPECT_NE(first.find("file ODD"), std::string::npos);
  std::string second = Export(Build(first));
  EXPECT_EQ(second, first);
  DbkContext* a = dbkLogin(d.path().c_str(), nullptr);
  DbkContext* b = dbkLogin(dir.File("built.def").c_str(), nullptr);
  std::unique_ptr<DbkEntry> ea = dbkGetStruct(a, "ODD"), eb = dbkGetStruct(b, "ODD");
  ASSERT_TRUE(ea && eb);
  // Byte for byte but the record codes.
  auto body = [](DictRecord r, std::vector<long> codes_at) {
    // Record codes at the given offsets are zeroed, since the two dictionaries number their
    // records independently.
    for (long at : codes_at) std::fill(r.begin() + at, r.begin() + at + 4, 0);
    return r;
  };
  EXPECT_EQ(body(ea->file, {0}), body(eb->file, {0}));
  for (size_t i = 0; i < ea->fields.size(); ++i) EXPECT_EQ(body(ea->fields[i], {0, 5}), body(eb->fields[i], {0, 5}));
  ASSERT_EQ(eb->keys.size(), 2u);
  // Key records are compared in key-number order, so keys[0] is key 2, whose field belongs to
  // OTHER and is built with field code 0.
  EXPECT_EQ(KeyRecord::Read(eb->keys[0]).field_code, 0u);  // another file's field is no field
  EXPECT_EQ(body(ea->keys[1], {0, 5, 11}), body(eb->keys[1], {0, 5, 11}));
  EXPECT_NE(KeyRecord::Read(eb->keys[1]).field_code, 0u);  // the field numbered -3, which descriptions skip
  dbkLogout(a);
  dbkLogout(b);
}

TEST_F(TextTest, ErrorsAreAllReportedWithTheirLinesAndNothingIsWritten) {
  const struct {
    const char* text;
    std::vector<std::pair<int, std::string>> errors;  // line, part of the message
  } cases[] = {
      {"file A\n", {{1, "must start with"}}},
      {"# nothing\n\n", {{1, "missing 'dictionary"}}},
      {"dictionary 2 encoding=latin1\n", {{1, "only version 1"}, {1, "only encoding=utf-8"}}},
      {"dictionary 1 encoding=utf-8\n"
       "page 10\n"
       "file TOOLONGFILENAME\n"
       "file A\n"
       "  page x\n"
       "  flags VZ\n"
       "  field\n"
       "  field N STRING\n"
       "  field N INT\n"
       "  field M WORD\n"
       "  field K INT 2 \"c\" x\n"
       "  field Q INT bogus=1\n"
       "  key NOPE\n"
       "  key N flags=Q type=FOO\n"
       "  segment N flags=S\n"
       "  key N\n"
       "  comment \"unterminated\n"
       "  comment \"ℤ\"\n"
       "  owner TOOLONGOWNER\n"
       "file A\n"
       "  segment N\n",
       {{2, "outside a file block"},
        {3, "longer than 12"},
        {5, "expected: page N"},
        {6, "letters of VTPCK123"},
        {7, "expected: field NAME TYPE"},
        {8, "needs its size"},
        {9, "already in file"},
        {10, "unknown field type"},
        {11, "unexpected 'c'"},
        {11, "unexpected 'x'"},
        {12, "unknown field attribute"},
        {13, "no field NOPE"},
        {14, "letters of DMBNSAOUEL"},
        {14, "unknown key type"},
        {15, "only the last segment"},
        {17, "unterminated string"},
        {18, "not in code page 866"},
        {19, "longer than 8"},
        {20, "already described"},
        {21, "before any 'key'"}}},
      {"dictionary 1 encoding=utf-8\nfile B\n field A STRING 30000\n field B STRING 30000\n field C STRING 30000\n",
       {{2, "more than 65535"}}},
  };
  std::string target = dir.File("keep.def");
  ASSERT_EQ(dbkCreateDictionary(target), 0);
  auto before = std::filesystem::last_write_time(target);
  for (const auto& t : cases) {
    SCOPED_TRACE(t.text);
    std::vector<DictTextError> errors;
    // Every faulty text returns 1, and the existing dictionary stays untouched.
    EXPECT_EQ(BuildDictionaryFromText(t.text, target, &errors), 1);
    std::ostringstream got;
    for (const DictTextError& e : errors) got << e.line << ": " << e.message << "\n";
    ASSERT_EQ(errors.size(), t.errors.size()) << got.str();
    for (size_t i = 0; i < errors.size(); ++i) {
      EXPECT_EQ(errors[i].line, t.errors[i].first) << got.str();
      EXPECT_NE(errors[i].message.find(t.errors[i].second), std::string::npos) << got.str();
    }
  }
  // No faulty build changed the target or left a .building file behind.
  EXPECT_EQ(std::filesystem::last_write_time(target), before);
  EXPECT_FALSE(std::filesystem::exists(target + ".building"));
}

TEST_F(TextTest, ReplacesAnExistingDictionaryWhole) {
  std::string path = Build("dictionary 1 encoding=utf-8\nfile A\n field X INT\nfile B\n");
  // The second build goes to the same default name and replaces the dictionary whole: only C is
  // left, and no .building file remains.
  Build("dictionary 1 encoding=utf-8\nfile C\n");
  DbkContext* c = dbkLogin(path.c_str(), nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(dbkCountFiles(c), 1);
  dbkLogout(c);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".building"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace vel::dict::test
