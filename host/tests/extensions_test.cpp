// Extension libraries in whole runs: a library is loaded for the run that
// imports it and unloaded when the run's interpreter ends, also when the
// import fails; errors in the macro's use of it never crash the run. A
// module kept between the runs of one interpreter comes back with its next
// import. The services table reached from C (services_ext.d32), group by
// group.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/path.h"
#include "dict/btrv_call.h"
#include "dict/dict_text.h"
#include "host/builtins.h"
#include "host/extensions.h"
#include "host/velrun_host.h"
#include "lang/interp.h"
#include "tui/console.h"
#include "tui/headless_backend.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

const std::string kLibDir = VEL_EXT_LIB_DIR;

bool Loaded(const std::string& library) {
  void* h = dlopen((kLibDir + "/" + library).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

class Extensions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vel_extensions_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `text` as a macro with the libraries' folder on the search list;
  // the output in `output`.
  int Run(const std::string& text, std::string* output) {
    fs::path macro = dir_ / "t.mac";
    std::ofstream(macro) << text;
    BatchOptions options;
    options.file = macro.string();
    options.macro_path = {kLibDir};
    options.dictionary = dictionary_;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int status = BatchRun(options, out, err, nullptr);
    std::rewind(out);
    output->clear();
    for (int c; (c = std::fgetc(out)) != EOF;) output->push_back(static_cast<char>(c));
    std::fclose(out);
    std::fclose(err);
    return status;
  }

  fs::path dir_;
  std::string dictionary_;
};

TEST_F(Extensions, LoadedForTheRunAndUnloadedAfterIt) {
  std::string out;
  const char* text =
      "import SAMPLE_EXT;\n"
      "var c = TCounter(); c.Add(3); c.Add(c.Add());\n"
      "var keep = TCounter(); keep.Count = ExtTwice(c.Count);\n"
      "println(keep.Count);\n";
  ASSERT_EQ(Run(text, &out), kBatchOk) << out;
  EXPECT_EQ(out, "16\r\n");
  // A global still held an object at the end: it is gone before the library.
  EXPECT_FALSE(Loaded("sample_ext.d32"));
  // A second interpreter loads it again.
  ASSERT_EQ(Run(text, &out), kBatchOk) << out;
  EXPECT_EQ(out, "16\r\n");
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

TEST_F(Extensions, RefusedLibraryIsUnloadedAndTheImportFails) {
  std::string out;
  EXPECT_EQ(Run("import refusing_ext;\nprintln(1);\n", &out), kBatchCompileError);
  EXPECT_NE(out.find("refusing_ext"), std::string::npos) << out;
  EXPECT_FALSE(Loaded("refusing_ext.d32"));
}

TEST_F(Extensions, OtherExtensionsAreNeverLibraries) {
  // "sample_ext.txt" is looked for as a source and is not there.
  std::string out;
  EXPECT_EQ(Run("import \"sample_ext.txt\";\n", &out), kBatchCompileError);
  EXPECT_NE(out.find("sample_ext.txt"), std::string::npos) << out;
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

TEST_F(Extensions, UnknownMemberOfANativeObjectIsARunTimeError) {
  std::string out;
  EXPECT_EQ(Run("import sample_ext;\nvar c = TCounter();\nc.Nothing(1);\nprintln(2);\n", &out),
            kBatchRuntimeError);
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

// Two interpreters share the one loaded copy of a library: the first one's
// end must not take the services table away from the second.
Interp* g_first = nullptr;
int g_seen = 0;

void BiDropFirst(Call&) {
  InterpDestroy(g_first);
  g_first = nullptr;
}

void BiSeen(Call& call) {
  Value* v;
  if (GetParm(call, 0, &v) && v->type == ValueType::Integer) g_seen = v->i;
}

void RegisterProbes(Interp* interp) {
  AddBuiltin(interp, ValueType::Undefined, "DropFirst", BiDropFirst);
  AddBuiltin(interp, ValueType::Undefined, "Seen", BiSeen);
}

TEST_F(Extensions, EndOfOneInterpreterLeavesTheLibraryToAnother) {
  fs::path first = dir_ / "first.mac";
  fs::path second = dir_ / "second.mac";
  std::ofstream(first) << "import sample_ext;\nvar c = TCounter();\n";
  std::ofstream(second) << "import sample_ext;\nDropFirst();\nSeen(ExtTwice(21));\n";
  g_first = InterpCreate();
  EnableExtensionLibraries(g_first);
  InterpSetMacroPath(g_first, {kLibDir});
  ASSERT_TRUE(InterpRun(g_first, first.c_str(), nullptr, nullptr, nullptr));
  Interp* other = InterpCreate();
  EnableExtensionLibraries(other);
  InterpAddLibrary(other, RegisterProbes);
  InterpSetMacroPath(other, {kLibDir});
  g_seen = 0;
  EXPECT_TRUE(InterpRun(other, second.c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(g_seen, 42);
  EXPECT_EQ(g_first, nullptr);
  EXPECT_TRUE(Loaded("sample_ext.d32"));
  InterpDestroy(other);
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

TEST_F(Extensions, ObjectsOfTheFactoriesOutliveNoLibrary) {
  std::string out;
  // A global and a field still hold objects the library's factories made
  // when the run ends: the factories retire and the objects are dropped
  // before the library goes.
  const char* text =
      "import sample_ext;\n"
      "class Holder var inner; end;\n"
      "var h = GenObject(\"Holder\"); h.inner = GenObject(\"TTally\");\n"
      "var keep = ExtMake(\"TMeter\"); GenRun(keep, \"Add\", 4); GenRun(h.inner, \"Add\");\n"
      "println(GenGetProp(keep, \"Count\"), \" \", h.inner.Count, \" \", ExtMade());\n";
  ASSERT_EQ(Run(text, &out), kBatchOk) << out;
  EXPECT_EQ(out, "4 1 2\r\n");
  EXPECT_FALSE(Loaded("sample_ext.d32"));
  // The next interpreter loads the library afresh.
  ASSERT_EQ(Run(text, &out), kBatchOk) << out;
  EXPECT_EQ(out, "4 1 2\r\n");
  EXPECT_FALSE(Loaded("sample_ext.d32"));
}

// ---- modules kept between runs -------------------------------------------------------

// One interpreter running macro texts one after another: each run's output,
// with the codes of its errors as "E<code>;".
class Session {
 public:
  explicit Session(fs::path dir) : dir_(std::move(dir)), interp_(InterpCreate()) {
    RegisterStandardLibrary(interp_);
    EnableExtensionLibraries(interp_);
    InterpSetMacroPath(interp_, {kLibDir});
  }
  ~Session() { End(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string Run(const std::string& text) {
    fs::path macro = dir_ / ("run" + std::to_string(++runs_) + ".mac");
    std::ofstream(macro) << text;
    out_.clear();
    InterpRun(interp_, macro.c_str(), Callback, nullptr, this);
    return out_;
  }
  void End() {
    if (interp_) InterpDestroy(interp_);
    interp_ = nullptr;
  }
  Interp* interp() { return interp_; }

 private:
  static int Write(void* handle, const char* text) {
    static_cast<Session*>(handle)->out_ += text;
    return 0;
  }
  static int Callback(int code, void* arg, void* user) {
    auto* s = static_cast<Session*>(user);
    if (code == kMsgOutputChannel) {
      auto* channel = static_cast<OutputChannel*>(arg);
      channel->handle = s;
      channel->write = Write;
    } else if (code == kMsgCompileErrorList || code == kMsgRuntimeError) {
      s->out_ += "E" + std::to_string(static_cast<HostErrorRecord*>(arg)->code) + ";";
    }
    return 0;
  }

  fs::path dir_;
  Interp* interp_;
  int runs_ = 0;
  std::string out_;
};

// A library that registered a factory is kept: the next import takes it back
// (VelAttach 1) without AddModuleObjects, its globals empty but for the
// persistent one; a run that does not import it leaves it set aside.
TEST_F(Extensions, ModuleWithFactoriesIsKeptForTheNextRun) {
  const std::string use =
      "import services_ext;\n"
      "println(SvLife(), \" \", valtype(SvRunGlobal), \" \", SvKeptGlobal);\n"
      "SvRunGlobal = 8; SvKeptGlobal = \"changed\";\n"
      "var held = GenObject(\"TSvMade\");\n";
  struct Step {
    std::string text;
    std::string out;
  };
  const Step steps[] = {
      {use, "1/0/0 1 first\r\n"},
      {use, "1/1/1 0 changed\r\n"},
      {"println(3);\n", "3\r\n"},
      {use, "1/2/2 0 changed\r\n"},
  };
  Session session(dir_);
  for (const Step& step : steps) {
    EXPECT_EQ(session.Run(step.text), step.out) << step.text;
    EXPECT_TRUE(Loaded("services_ext.d32"));
  }
  session.End();
  EXPECT_FALSE(Loaded("services_ext.d32"));
}

// Without factories a module is destroyed at the end of its run, unless the
// library still holds an object of its class; a released module's classes
// are out of the registry until it is taken back.
TEST_F(Extensions, ModuleWithoutFactoriesGoesWithItsRunUnlessItsObjectsLive) {
  struct Step {
    std::string text;
    std::string out;
    bool loaded;  // after the run (the one before it has been released)
  };
  const Step steps[] = {
      {"import plain_ext;\nprintln(PlainLife());\n", "1/0/0/1\r\n", true},
      {"println(1);\n", "1\r\n", false},
      {"import plain_ext;\nPlainHold();\nprintln(PlainLife());\n", "1/0/0/1\r\n", true},
      {"println(3);\n", "3\r\n", true},
      {"import plain_ext;\nprintln(PlainLife());\nPlainDrop();\n", "1/1/1/1\r\n", true},
      {"println(5);\n", "5\r\n", false},
  };
  Session session(dir_);
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(session.Run(steps[i].text), steps[i].out) << i;
    EXPECT_EQ(Loaded("plain_ext.d32"), steps[i].loaded) << i;
  }
  session.End();
  EXPECT_FALSE(Loaded("plain_ext.d32"));
}

// A kept module whose interpreter ends with its objects still held: they go
// before the library (the address sanitizer watches).
TEST_F(Extensions, KeptModuleEndsWithItsInterpreter) {
  Session session(dir_);
  EXPECT_EQ(session.Run("import plain_ext;\nPlainHold();\nvar o = GenObject(\"TPlain\");\n"), "");
  EXPECT_EQ(session.Run("println(1);\n"), "1\r\n");
  EXPECT_TRUE(Loaded("plain_ext.d32"));
  session.End();
  EXPECT_FALSE(Loaded("plain_ext.d32"));
}

// ---- the services table from C -------------------------------------------------------

struct ServiceCase {
  const char* name;
  std::string macro;  // after `import services_ext;`; $D stands for the test's folder
  std::string out;    // $D likewise; with an error status: a part of the output
  int status = kBatchOk;
};

std::string Expand(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, dir);
  return text;
}

class Services : public Extensions {
 protected:
  void RunCases(const std::vector<ServiceCase>& cases) {
    for (const ServiceCase& c : cases) {
      std::string out;
      std::string macro = "import services_ext;\n" + Expand(c.macro, dir_.string());
      EXPECT_EQ(Run(macro, &out), c.status) << c.name << ": " << out;
      if (c.status == kBatchOk) EXPECT_EQ(out, Expand(c.out, dir_.string())) << c.name;
      else EXPECT_NE(out.find(Expand(c.out, dir_.string())), std::string::npos) << c.name << ": " << out;
    }
  }
};

const char* const kMacros =
    "var MacroVar = 5;\n"
    "macro Twice(n) return n * 2 end;\n"
    "macro Boom(n) return n / 0 end;\n"
    "macro Quit(n) Exit(); return n end;\n"
    "class TPoint(n, name) var x = n, label = name; end;\n";

TEST_F(Services, Globals) {
  RunCases({
      {"declare, find, set, address", "println(SvGlobals(), \" \", SvRunGlobal);\n", "1/1/7/0/1/1 7\r\n"},
      {"call a macro", std::string(kMacros) + "println(SvSymbol(\"twice\", 0, 21));\n", "1:42\r\n"},
      {"get a variable", std::string(kMacros) + "println(SvSymbol(\"MacroVar\", 1));\n", "1:5\r\n"},
      {"set a variable", std::string(kMacros) + "println(SvSymbol(\"MacroVar\", 2, 9));\nprintln(MacroVar);\n",
       "1:9\r\n9\r\n"},
      {"get else call", std::string(kMacros) + "println(SvSymbol(\"Twice\", 3, 4), \" \", SvSymbol(\"MacroVar\", 3));\n",
       "1:8 1:5\r\n"},
      {"create a class", std::string(kMacros) + "println(SvSymbol(\"TPoint\", 0, 3));\n", "1:object\r\n"},
      {"constant refused", "println(SvSymbol(\"true\", 2, 0), \" \", true);\n", "0 True\r\n"},
      {"no such symbol", "println(SvSymbol(\"NoSuchSymbol\", 1));\n", "-1\r\n"},
      {"persistent flag", std::string(kMacros) + "println(SvFlags(\"MacroVar\"), \" \", SvFlags(\"true\"));\n",
       "0/10000/0 1/10001/1\r\n"},
  });
}

TEST_F(Services, Characters) {
  RunCases({
      {"upper", "println(SvUpper(\"abc\xA0\xAF\xE0\xEF\xF1z\"));\n", "ABC\x80\x8F\x90\x9F\xF0Z\r\n"},
      {"lower", "println(SvLower(\"ABC\x80\x8F\x90\x9F\xF0\"));\n", "abc\xA0\xAF\xE0\xEF\xF1\r\n"},
      {"at most n", "println(SvUpper(\"abcd\", 2), SvLower(\"ABCD\", 0));\n", "ABcdABCD\r\n"},
      {"one character", "println(SvCase(97), \" \", SvCase(160), \" \", SvCase(-96), \" \", SvCase(300));\n",
       "65/97 128/160 128/160 300/300\r\n"},
      {"compare", "println(SvCompare(\"\xA0\xA1\", \"\x80\x81\"), SvCompare(\"a\", \"B\"), SvCompare(\"b\", \"A\"));\n",
       "0-11\r\n"},
      {"compare n", "println(SvCompare(\"abcX\", \"ABCy\", 3), SvCompare(\"abcX\", \"ABCy\"));\n", "0-1\r\n"},
  });
}

TEST_F(Services, Paths) {
  fs::create_directories(dir_ / "Data");
  std::ofstream(dir_ / "Data" / "File.DBT") << "x";
  std::ofstream(dir_ / "s.ini") << "; comment\nfirst = one\nSecond=two words\nthird=3\n";
  dictionary_ = "/some/where/data.def";
  std::string program = SplitPath(ProgramFileName()).dir + "x.ini";
  RunCases({
      {"found along the list", "println(SvFind(\"file.dbt\", \"$D/none;;$D/data\", \"\", 0, 1));\n",
       "1:$D/Data/File.DBT\r\n"},
      {"default extension", "println(SvFind(\"FILE\", \"$D/DATA\", \"dbt\", 0, 1));\n", "1:$D/Data/File.DBT\r\n"},
      {"not found", "println(SvFind(\"nothere\", \"$D/data\", \".dbt\", 1, 1));\n", "0:nothere.dbt\r\n"},
      {"with a directory", "println(SvFind(\"$D/data/file.dbt\", \"\", \"\", 0, 1));\n", "1:$D/Data/File.DBT\r\n"},
      {"drive and server names as written",
       "println(SvFind(\"c:x\", \"$D/data\", \"\", 0, 1), \" \", SvFind(\"$file.dbt\", \"$D/data\", \"\", 0, 1));\n",
       "0:c:x 0:$file.dbt\r\n"},
      {"need not exist", "println(SvFind(\"c:x\", \"\", \"\", 0, 0));\n", "1:c:x\r\n"},
      {"first directory", "println(SvPath(\"first\", \";a;b\", \"x.txt\"), \" \", SvPath(\"first\", \"\", \"y\"));\n",
       "a/x.txt y\r\n"},
      {"split", "println(SvPath(\"split\", \"c:\\\\dir\\\\name.ext\"), \" \", SvPath(\"split\", \"name\"));\n",
       "c:\\dir\\|name|ext |name|\r\n"},
      {"join", "println(SvPath(\"join\", \"d\", \"n\", \"e\"), \" \", SvPath(\"join\", \"d/\", \"\", \".e\"));\n",
       "d/n.e d/BadName.e\r\n"},
      {"cut to the buffer", "println(SvPath(\"short\", \"dir\", \"name\", \"ext\"));\n", "0:dir/nam\r\n"},
      {"exists", "println(SvPath(\"exists\", \"$D/DATA/file.dbt\"), SvPath(\"exists\", \"$D/nothing\"));\n",
       "10\r\n"},
      {"program's directory", "println(SvPath(\"program\", \"x.ini\"));\n", program + "\r\n"},
      {"host settings", "println(SvHostSettings());\n", "/some/where/data.def|\r\n"},
      {"settings file", "println(SvSettings(\"$D/s.ini\"));\n", "0:FIRST=one;SECOND=two words;THIRD=3;\r\n"},
      {"settings stopped", "println(SvSettings(\"$D/s.ini\", \"SECOND\"));\n", "7:FIRST=one;SECOND=two words;\r\n"},
      {"settings missing", "println(SvSettings(\"$D/none.ini\"));\n", "-1:\r\n"},
  });
}

TEST_F(Services, ListsAndTheValueStack) {
  RunCases({
      {"lists", "println(SvLists());\n", "3/0/0/0/abc/cba/1/5:x/2/-1/b/1/1/2/0/0/2/1/1\r\n"},
      {"stack", "println(SvStack(\"abc\"), \" \", SvStack(12), \" \", SvStack());\n", "1/1/1 1/1/1 1/1/1\r\n"},
  });
}

TEST_F(Services, MacrosAndCalls) {
  RunCases({
      {"call a macro", std::string(kMacros) + "println(SvCall(\"TWICE\", 21), \" \", SvCall(\"NoSuch\", 1));\n",
       "1:42 -1:type 0\r\n"},
      {"a macro that fails", std::string(kMacros) + "println(SvCall(\"Boom\", 1));\n", "Boom",
       kBatchRuntimeError},
      {"its caller goes on", std::string(kMacros) + "println(SvCall(\"Boom\", 1));\n", "Report ******\r\n0:type 0\r\n",
       kBatchRuntimeError},
      {"a macro that ends by Exit", std::string(kMacros) + "println(SvCall(\"Quit\", 1));\nprintln(2);\n",
       "1:type 0\r\n2\r\n"},
      {"invoke a macro", std::string(kMacros) + "println(SvInvoke(\"Twice\", 4, \"x\"));\n", "8\r\n"},
      {"invoke a macro class", std::string(kMacros) + "var p = SvInvoke(\"TPoint\", 3, \"p\");\nprintln(p.x, p.label);\n",
       "3p\r\n"},
      {"invoke an extension class", "var t = SvInvoke(\"TSvThing\", 5, \"\");\nprintln(t.Value);\n", "5\r\n"},
      {"call sites", "var a = 1, b = 2;\nprintln(SvSite(a, b), \" \", SvSite(a));\n", "1/1/1/1 1/0/1/1\r\n"},
      {"dispatch", "println(SvDispatch(0, \"Name\", 7));\n", "data:Name:2:Name:7\r\n"},
      {"dispatch without a name", "println(SvDispatch(0, 5));\nprintln(1);\n", "t.mac", kBatchRuntimeError},
      {"host", "println(SvHost());\n", "from echo\n0/0/1/-1/0\r\n"},
      {"instances", "println(SvInstances());\n", "1/2/1/-1/1/0\r\n"},
      {"native objects", "println(SvNative(), \" \", GenObject(\"TSvMade\").Value);\n", "1/1/1/1/1 0\r\n"},
      {"libraries",
       "println(SvLoad(\"plain_ext\"), SvLoad(\"services_ext\"), SvLoad(\"no_such_ext\"));\n"
       "println(GenClassName(GenObject(\"TPlain\")));\n",
       "110\r\nTPlain\r\n"},
  });
}

TEST_F(Services, RecordManager) {
  std::string missing = (dir_ / "missing.dbt").string();
  char position[128] = {};
  char owner[8] = {};
  uint32_t length = 0;
  std::string key = missing;
  int expected = dict::BtrvCall(0, position, owner, &length, key.data(), static_cast<uint8_t>(key.size() + 1), 0);
  ASSERT_NE(expected, 0);
  RunCases({{"open a missing file", "println(SvBtrv(\"$D/missing.dbt\"));\n", std::to_string(expected) + "\r\n"}});
}

// Without a console (velrun) the screen is 80 x 25 and drawing does nothing.
TEST_F(Services, ConsoleWithoutAScreen) {
  RunCases({{"console", "println(SvConsole(), \" \", SvDraw());\n", "80x25/1/40/0/1/0:0/3/1 0:0,0,2000\r\n"}});
}

// With the toolkit's console attached the services draw on it.
TEST_F(Services, ConsoleDraws) {
  auto* backend = new tui::HeadlessBackend(40, 10);
  tui::Console console{std::unique_ptr<tui::ConsoleBackend>(backend)};
  ASSERT_TRUE(console.Init(40, 10));
  tui::ConsoleAttach(&console);
  RunCases({{"console", "println(SvDraw(), \" \", SvConsole());\n", "1f:5,6,607 40x10/1/40/0/1/0:0/3/1\r\n"}});
  struct CellCase {
    int x, y;
    char ch;
    uint8_t attr;
  };
  const CellCase cells[] = {
      {1, 0, 'H', 0x1F}, {2, 0, 'i', 0x1F},                     // put_text in the current attribute
      {0, 1, 'a', 0x07}, {1, 1, 'b', 0x70}, {2, 1, 'c', 0x07},  // marked text
      {2, 2, ' ', 0x1F}, {3, 2, ' ', 0x1F}, {4, 2, ' ', 0x07},  // padded to 4
      {0, 3, 'L', 0x02}, {1, 4, '2', 0x03},                     // lines with their attributes
      {30, 0, 'H', 0x1F}, {31, 0, 'i', 0x1F},                   // a saved rectangle written back elsewhere
      {10, 5, '#', 0x4E}, {12, 6, '#', 0x4E},                   // the filled rectangle moved down
      {0, 6, ' ', 0x21}, {2, 6, ' ', 0x21}, {3, 6, ' ', 0x07},  // attributes filled
      {0, 7, 'z', 0x5A}, {1, 7, 'z', 0x5A}, {2, 7, ' ', 0x07},  // cells filled
  };
  for (const CellCase& c : cells) {
    tui::Cell cell = console.At(c.x, c.y);
    EXPECT_EQ(tui::CellChar(cell), static_cast<uint8_t>(c.ch)) << c.x << "," << c.y;
    EXPECT_EQ(tui::CellAttr(cell), c.attr) << c.x << "," << c.y;
  }
  EXPECT_EQ(tui::CellChar(console.At(20, 0)), tui::FramePieces(1)[0]);
  EXPECT_EQ(tui::CellChar(console.At(23, 2)), tui::FramePieces(1)[3]);
  tui::ConsoleAttach(nullptr);
}

// ---- the dictionary library from C -----------------------------------------------------

// The dictionary dict_ext.d32 works on: accounts with a Cyrillic field, a
// file whose key has the alternate order, and two variable-length files,
// one with a stream. The record files go into data/.
const char kDictionaryText[] =
    "dictionary 1 encoding=utf-8\n"
    "file ACCT\n"
    "  comment \"accounts\"\n"
    "  field CODE LONG \"account code\"\n"
    "  field NAME STRING 21\n"
    "  field \xD0\xA1\xD0\xA3\xD0\x9C\xD0\x9C\xD0\x90 DOUBLEM\n"  // СУММА
    "  field DAY DATE\n"
    "  key CODE\n"
    "  key NAME flags=DM\n"
    "file ALT\n"
    "  field NAME STRING 10\n"
    "  key NAME flags=A\n"
    "file BLOB\n"
    "  flags V\n"
    "  useblob\n"
    "  field ID LONG\n"
    "  field TXT STRING 12\n"
    "  key ID\n"
    "file VAR\n"
    "  flags V\n"
    "  field ID LONG\n"
    "  field TXT STRING 12\n"
    "  key ID\n";

struct DictCase {
  const char* name;
  std::string call;  // a builtin of dict_ext; $D stands for the test's folder
  std::string out;   // '/'-separated answers of the services, as the builtin reports them
};

class DictServices : public Extensions {
 protected:
  void SetUp() override {
    Extensions::SetUp();
    fs::create_directories(dir_ / "data");
    std::vector<dict::DictTextError> errors;
    ASSERT_EQ(dict::BuildDictionaryFromText(kDictionaryText, (dir_ / "app.def").string(), &errors), 0)
        << (errors.empty() ? "" : errors[0].message);
  }

  // Each case in an interpreter of its own that hands the library the
  // dictionary and the data directory, on record files made afresh.
  void RunCases(const std::vector<DictCase>& cases) {
    for (const DictCase& c : cases) {
      for (const auto& file : fs::directory_iterator(dir_ / "data")) fs::remove(file.path());
      Session session(dir_);
      InterpSetDictionary(session.interp(), (dir_ / "app.def").string());
      InterpSetDataDirs(session.interp(), (dir_ / "data").string());
      std::string out = session.Run("import dict_ext;\nprintln(" + Expand(c.call, dir_.string()) + ");\n");
      EXPECT_EQ(out, Expand(c.out, dir_.string()) + "\r\n") << c.name;
    }
  }
};

// The answers are listed in the order the builtins of dict_ext.c report them.
TEST_F(DictServices, ContextsAndTheDictionary) {
  RunCases({
      // the host's dictionary: 4 files, UseBLOB as asked, a path found in the
      // host's data directory (too long for 4 bytes); no dictionary; a missing
      // one (error block, the handler called during the login); the general
      // login with the library's allocator, all it allocated released
      {"logins", "DkLogins(\"$D/app.def\", \"$D/data\")",
       "1/4/1/0:$D/data/ACCT.dbt/-3/1:-1/1/1:1:12:0:none.def/1:0:12:none.def/1/4/1"},
      // lock bias, silent statuses (201 refused), the collating sequence
      // builder called once for ALT and given back, then a failed creation
      // and its error block
      {"setters and the last error", "DkSetters()", "0,300/1,0,1,-1/0:1/1/1/0:1/4/4/1:4:5:$D/app.def"},
      {"raw entry", "DkEntry(\"ACCT\")", "4/2/ACCT/NAME/dk/1"},
      {"raw entry of a missing file", "DkEntry(\"NOFILE\")", "none:4"},
      // one handle per name; info; lookups (CP866 case folded); comments;
      // sizes; missing names; releases beyond the two taken refused
      {"descriptions", "DkStruct()",
       "1/4/ACCT:2:2:37:1:0/1,2,-1/DAY,Bad field/account code,,1/37/6/8:25:19:2/-1,-1/1,1/1,1,0/1:1:"},
      {"files", "DkFiles()", "ACCT(accounts)/ALT()/BLOB()/VAR()/0/ACCT(accounts)/ALT()/0/4/-3"},
  });
}

TEST_F(DictServices, RecordFiles) {
  RunCases({
      // inserts (a duplicate key 5); the five searches; walks by key 0 and
      // backwards from the end; positions; physical order; Get Last by the
      // second key; update with conversions; delete; fields that are not
      // there; the file's record; an owner; the file opened by path alone
      {"records", "DkRecords()",
       "1/0,0,0,5/0:20/c20/01.02.2024/0:30/0:10/0:30/0:20/4:0/-3/10,20,30;9/0:30/0:20/0:1/0:20/0:20/0/"
       "30,10,20;9/-1,-3/0:30/0:10/0/0:10/7:7.750000/0:20/0/10,30;9/-1,-1/ACCT.dbt:37:37:21:0:0:1/3:0/0/0/"
       "0,-3/1/51/1:1:0/-1/46/1"},
      {"bindings", "DkBind()", "11100/7:0:nope,6:-1:DAY/0:20:b2:2.5/30:b3:3.5/3/30:b3"},
      // the handler's answer is the status kept; 4 reaches it once unmarked
      {"handler", "DkHandler()", "-1/77/0:3:NOPE/-1/4:0/4:0/7:0:NOPE,6:3:,0:4:$D/data/ACCT.dbt"},
      {"stream", "DkStream()",
       "1:1:3/0/0/13/0,-3/0/0/13/hello:5/0/stream:7/-3/0:5/hello/5000:5000:5000/1/-3,-3,0,0"},
      {"variable part", "DkVarPart()", "1:0:16:1040/5:0/0/5:abcde/3/1024/1/200/200:1"},
      {"transactions", "DkTransaction()", "0/0/;9/0/0/2;9/39/0,0/-3,-3,-3"},
      {"stale handles", "DkStale()", "-3,-3,-3,-3,-3/1,1,-1,0/-3,-3,0,0/-1,0,1,-1/-3,-1,-1,1/-3,1"},
  });
}

}  // namespace
}  // namespace vel
