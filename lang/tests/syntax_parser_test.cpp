/*
 * Checks the macro-language compiler from source text to diagnostics and tree dumps: golden
 * fixture files, single-statement error cases, recovery, error and nesting limits, long operator
 * chains and random input. It also covers imports through a loader callback, host hook
 * notifications, expression depth and flag marks, macro frame counts and host-described extension
 * classes. Most tests go through CompileUtf8, which builds a fresh Program with a small "system"
 * module, converts UTF-8 source to CP866, and returns the error lines from ErrorLines and the
 * module dump as strings to compare. Other tests inspect the returned symbols and expression nodes
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "lang/codes.h"
#include "lang/parser.h"

namespace vel::lang {
namespace {

namespace fs = std::filesystem;

// A program with the few native names the fixtures call.
void AddSystemModule(Program* program) {
  // The module is filled through get() and then handed to Link by move, so every declaration has
  // to come before the Link call.
  auto sys = program->NewModule("system");
  DeclareConstant(sys.get(), "true", MakeBool(true));
  DeclareConstant(sys.get(), "false", MakeBool(false));
  // print gets no native handler; these tests compile calls to it but never run them.
  DeclareBuiltin(sys.get(), "print", nullptr);
  program->Link(std::move(sys));
}

// Errors as "code line:col [text]" lines, texts in UTF-8.
std::string ErrorLines(const Diagnostics& diag) {
  std::string out;
  for (const CompileError& e : diag.errors()) {
    // Errors without a position print as -1:-1, as the limit and import tests expect for the stop
    // and file-read errors.
    out += std::to_string(e.code) + " " + std::to_string(e.line) + ":" + std::to_string(e.column);
    // Error texts are kept in CP866, so they are converted back to let expected strings be written
    // in UTF-8; an empty text leaves out the brackets entirely.
    if (!e.text.empty()) out += " [" + Cp866ToUtf8(e.text) + "]";
    out += "\n";
  }
  return out;
}

// The visible outcome of one compile: the error lines, the dump of whatever module exists, and
// whether a module was returned at all.
struct Compiled {
  std::string errors;
  std::string dump;
  bool ok = false;
};

// Each call builds its own Program, so modules from one case never resolve names in another.
Compiled CompileUtf8(const std::string& text, CompileOptions options = {}) {
  Program program;
  AddSystemModule(&program);
  Compiler compiler(&program, options);
  ModuleSymbol* m = compiler.CompileText("main", Utf8ToCp866(text));
  Compiled out;
  out.ok = m != nullptr;
  out.errors = ErrorLines(compiler.diagnostics());
  // A failed compile can still expose its partly built module through failed_module, so fixtures
  // record the recovered tree as well as the errors; with neither module the dump stays empty.
  const ModuleSymbol* shown = m != nullptr ? m : compiler.failed_module();
  if (shown != nullptr) out.dump = DumpModule(*shown);
  return out;
}

std::string ReadFile(const fs::path& p) {
  // Binary mode keeps the bytes as they are, so golden comparisons are not disturbed by newline
  // translation.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path FixtureDir() {
  // Without VEL_SOURCE_DIR the fixtures are looked up relative to the current working directory.
  const char* src = std::getenv("VEL_SOURCE_DIR");
  return fs::path(src != nullptr ? src : ".") / "lang" / "tests" / "syntax";
}

// Each fixture `name.mac` (UTF-8) compiles to the errors and tree dump kept
// in `name.tree`. VEL_UPDATE_GOLDEN=1 rewrites the expected files.
TEST(Parser, FixturesMatchTheirTreeDumps) {
  bool update = std::getenv("VEL_UPDATE_GOLDEN") != nullptr;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(FixtureDir())) {
    if (entry.path().extension() != ".mac") continue;
    ++count;
    Compiled c = CompileUtf8(ReadFile(entry.path()));
    // The golden format is the literal header "errors:", then one line per error, then the module
    // dump.
    std::string actual = "errors:\n" + c.errors + c.dump;
    fs::path golden = entry.path();
    golden.replace_extension(".tree");
    if (update) {
      // In update mode the expected file is overwritten and the comparison is skipped, so this
      // mode cannot fail on content.
      std::ofstream(golden, std::ios::binary) << actual;
      continue;
    }
    EXPECT_EQ(actual, ReadFile(golden)) << entry.path();
  }
  // Guards against a wrong or empty fixture directory, where the loop would otherwise pass without
  // checking anything.
  EXPECT_GE(count, 8);
}

// Each source is one short statement or declaration with the exact error output it must produce;
// columns count from 1, as "end" at 1:1 shows. Several cases expect more than one line, in the
// order reported, such as "x = )" giving a bad expression, a missing `;` and an unexpected `)`.
TEST(Parser, SyntaxErrorsHaveCodesAndPositions) {
  struct Case {
    const char* text;
    const char* errors;
  } cases[] = {
      {"(a) = 3", "32 1:4\n"},
      {"1 = 3", "32 1:2\n"},
      {"macro f() end;\nmacro f() end", "16 2:7 [f]\n"},
      {"if (x) a else b else c end", "29 1:17\n"},
      {"var a; b = 1; b = 2", "13 1:8 [b]\n"},
      {"const c", "34 1:8\n"},
      {"var v: nosuch", "62 1:8 [nosuch]\n"},
      {"print(x:2000)", "19 1:9 [2000]\n"},
      {"print(x:q)", "19 1:9 [q]\n"},
      {"print(x:1:2:3)", "19 1:13 [3]\n"},
      {"a[] = 1", "26 1:4\n"},
      {"import ;", "28 1:7\n"},
      {"file f ()", "24 1:9\n"},
      {"file (\"x\")", "23 1:5\n"},
      {"file f (\"x\") key", "25 1:17\n"},
      {"file f (\"x\",)", "24 1:13\n"},
      {"record r (\"x\") sort z", "25 1:20\n8 1:20 [;]\n"},
      {"class (Nope) C end", "11 1:12\n"},
      {"class () C end", "10 1:8\n"},
      {"class end", "12 1:6\n"},
      {"macro (a) end", "9 1:6\n"},
      {"x = @y", "33 1:7\n"},
      {"a = 1\nb = 2", "8 1:6 [;]\n"},
      {"x = )", "14 1:6\n8 1:4 [;]\n7 1:5 [)]\n"},
      {"with (nothing) end", "13 1:7 [nothing]\n"},
      {"with () end", "9 1:7\n"},
      {"macro f() a = 1", "8 1:16 [end]\n"},
      {"while (x) a else b end", "8 1:12 [end]\n7 1:13 [else]\n7 1:20 [end]\n"},
      {"x = \"abc", "3 1:5\n"},
      {"end", "7 1:1 [end]\n"},
  };
  for (const Case& c : cases) {
    Compiled r = CompileUtf8(c.text);
    EXPECT_EQ(r.errors, c.errors) << c.text;
    // Every case here must also fail to return a module, even those whose only error is a name or
    // redefinition error.
    EXPECT_FALSE(r.ok) << c.text;
  }
}

TEST(Parser, RecoveryReportsSeveralErrorsInOneModule) {
  Compiled r = CompileUtf8(
      "a = (1 + ;\n"
      "macro f(\n"
      "  b = 2\n"
      "end;\n"
      "var q: nosuch;\n"
      "c = 3 d = 4;\n"
      "e = 5");
  // After the `var`, undeclared names are errors (strict declaration).
  EXPECT_EQ(r.errors,
            "14 1:11\n"
            "8 1:9 [)]\n"
            "8 3:4 [)]\n"
            "7 3:5 [=]\n"
            "62 5:8 [nosuch]\n"
            "13 6:1 [c]\n"
            "8 6:6 [;]\n"
            "13 6:7 [d]\n"
            "13 7:1 [e]\n");
  // The statements around the errors are still in the tree.
  EXPECT_NE(r.dump.find("L7 expr (= e 5)"), std::string::npos) << r.dump;
  EXPECT_NE(r.dump.find("L6 expr (= d 4)"), std::string::npos) << r.dump;
}

TEST(Parser, TwentyFirstErrorEndsTheCompilation) {
  std::string text;
  // Thirty identical faulty lines give far more errors than the limit allows.
  for (int i = 0; i < 30; ++i) text += "x = );\n";
  Compiled r = CompileUtf8(text);
  // "x = );" reports 3 errors (bad expression, missing `;`, unexpected
  // `)`); the 21st is the last of line 7, then error 18.
  std::istringstream lines(r.errors);
  std::vector<std::string> all;
  for (std::string l; std::getline(lines, l);) all.push_back(l);
  // Seven lines of three errors make the 21 that end the compilation, plus one final line for the
  // stop error; the remaining 23 source lines add nothing.
  ASSERT_EQ(all.size(), 22u);
  EXPECT_EQ(all[20], "7 7:5 [)]");
  EXPECT_EQ(all[21], "18 -1:-1");
}

TEST(Parser, UndeclaredNamesAfterVarAreReportedOnce) {
  // `a = 1` comes before any `var`, so it declares a implicitly; after `var b`, c is reported once
  // at its first use in column 15 although it is assigned twice, and d inside the macro is
  // reported too.
  Compiled r = CompileUtf8("a = 1; var b; c = 2; c = 3; macro m() d = 1 end");
  EXPECT_EQ(r.errors, "13 1:15 [c]\n13 1:39 [d]\n");
}

TEST(Parser, NamesMatchCaseInsensitivelyIncludingCyrillic) {
  Compiled r = CompileUtf8("Итог = 1; ИТОГ = итог + 1; {Сумма Итого} = 2; {СУММА итого} = 3");
  EXPECT_EQ(r.errors, "");
  // Every spelling resolves to the first one seen, and only that spelling appears in both the
  // declarations and the body; braced names may contain spaces and are matched the same way.
  EXPECT_EQ(r.dump,
            "module main\n"
            "  var Итог implicit\n"
            "  var {Сумма Итого} implicit\n"
            "  body:\n"
            "    L1 expr (= Итог 1)\n"
            "    L1 expr (= Итог (+ Итог 1))\n"
            "    L1 expr (= {Сумма Итого} 2)\n"
            "    L1 expr (= {Сумма Итого} 3)\n");
}

TEST(Parser, RedefinedMacroKeepsTheFirstForCalls) {
  Compiled r = CompileUtf8("macro f() return 1 end;\nmacro f() return 2 end;\nf()");
  EXPECT_EQ(r.errors, "16 2:7 [f]\n");
  EXPECT_NE(r.dump.find("macro $VelRedefSymbol"), std::string::npos) << r.dump;
  EXPECT_NE(r.dump.find("L3 expr f()"), std::string::npos) << r.dump;
}

TEST(Parser, DeepNestingEndsCompilationWithoutCrashing) {
  // 5000 nested parentheses must end with an error instead of exhausting the stack; only the code
  // of the first error, 14, is checked.
  std::string text = "x = " + std::string(5000, '(') + "1" + std::string(5000, ')');
  Compiled r = CompileUtf8(text);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errors.substr(0, 3), "14 ");
}

TEST(Parser, LongOperatorChainsCompileAndDumpWithoutDeepRecursion) {
  // A million left-associated operators: compiled and dumped with loops.
  for (const char* op : {"+", "*", " and ", " or "}) {
    SCOPED_TRACE(op);
    // A million operators: anything recursive per node in parsing, depth calculation or dumping
    // would exhaust the stack.
    const int n = 1000000;
    std::string text = "var x; x = x";
    for (int i = 0; i < n; ++i) text += std::string(op) + "x";
    Program program;
    AddSystemModule(&program);
    Compiler compiler(&program);
    ModuleSymbol* m = compiler.CompileText("main", text);
    ASSERT_NE(m, nullptr) << ErrorLines(compiler.diagnostics());
    ASSERT_GE(m->body.count, 1u);
    const Expr* chain = m->body.items[0]->expr->right;
    // A leaf has depth 1 and each operator adds one over its deeper operand, so x followed by n
    // left-associated operators gives n + 1; for example `x + x` has depth 2.
    EXPECT_EQ(chain->depth, n + 1);
    std::string dump = DumpExpr(chain);
    // The word operators are padded with spaces in the source; cutting the first and last
    // character turns " and " into the dump's "and".
    std::string name = std::string(op) == "+" || std::string(op) == "*" ? op : std::string(op).substr(1, std::strlen(op) - 2);
    // A left-associated chain dumps as "(+ (+ ..." and ends with "x) x)", the innermost pair
    // followed by each right operand.
    EXPECT_EQ(dump.substr(0, name.size() + 3), "(" + name + " (");
    EXPECT_EQ(dump.substr(dump.size() - 5), "x) x)");
    // Only operator nodes open a parenthesis in the dump, so the count equals the number of
    // operators.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '('), n);
  }
}

// Random token soup must never crash the compiler or leave it looping; every
// text either compiles or reports errors.
TEST(Parser, RandomTextsCompileOrReportErrors) {
  // Keywords, bracket halves, an opening quote, comment markers and a single non-ASCII byte, so
  // the generated texts hit unterminated and mismatched constructs.
  static const char* kPieces[] = {
      "macro ", "end", "(", ")", "[", "]", "\"", "/*", "*/", "{", "}", "1", "2.5", "$", ".", ":", ";", "\n",
      "\t", "'", "\\", "file ", "record ", "key ", "txt ", "class ", "with ", "if ", "elif ", "else ",
      "while ", "var ", "const ", "array ", "import ", "return ", "onError ", "=", "==", "<", "+", "-",
      "*", "/", "@", ",", "not ", "and ", "or ", "x", "y ", "this ", "#", "!", "e", "L", "\x8E"};
  // A fixed seed produces the same 400 texts on every run, so a failing text can be reproduced
  // from the printed message.
  uint32_t seed = 12345;
  // A linear congruential step; bits 16 to 30 of the state give a value from 0 to 32767.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // Each text is built from 5 to 64 pieces.
    int n = 5 + static_cast<int>(next() % 60);
    for (int i = 0; i < n; ++i) text += kPieces[next() % (sizeof kPieces / sizeof kPieces[0])];
    Program program;
    AddSystemModule(&program);
    Compiler compiler(&program);
    ModuleSymbol* m = compiler.CompileText("main", text);
    // The invariant under test: a null module exactly when at least one diagnostic was reported.
    EXPECT_EQ(m == nullptr, compiler.diagnostics().count() != 0) << text;
    const ModuleSymbol* shown = m != nullptr ? m : compiler.failed_module();
    // The dump of a recovered or complete tree is built and discarded, so damaged trees must be
    // dumpable too.
    if (shown != nullptr) DumpModule(*shown);
  }
}

// ---- imports and the compile driver ----

struct Sources {
  // texts maps an import name to its source; asked records every name the loader received, in call
  // order, to check that each module is loaded once.
  std::map<std::string, std::string> texts;
  std::vector<std::string> asked;
};

// Follows the loader contract the tests rely on: 1 with a file name and text when found, 0 when
// the name is unknown, and a negated error code after setting only the file name for "damaged".
int LoadFromMap(std::string_view name, std::string* file_name, std::string* text, void* user) {
  auto* s = static_cast<Sources*>(user);
  s->asked.emplace_back(name);
  if (name == "damaged") {
    *file_name = "damaged";
    return -kErrMacroFileRead;
  }
  auto it = s->texts.find(std::string(name));
  // Returning 0 makes the compiler report the import as missing, error 27 in the next test.
  if (it == s->texts.end()) return 0;
  *file_name = std::string(name) + ".mac";
  *text = it->second;
  return 1;
}

TEST(Parser, ImportsCompileFirstAndTheirGlobalsResolve) {
  Sources src;
  src.texts["lib"] = "var shared = 1; macro twice(x) return x * 2 end";
  src.texts["util"] = "import lib; macro four() return twice(2) end";
  Program program;
  AddSystemModule(&program);
  CompileOptions options;
  options.load_import = &LoadFromMap;
  options.import_user = &src;
  Compiler compiler(&program, options);
  // util itself imports lib, and main names lib a second time as a string; lib is still loaded
  // only once.
  ModuleSymbol* m = compiler.CompileText("main", "import util, \"lib\"; shared = four() + twice(1)");
  ASSERT_NE(m, nullptr) << ErrorLines(compiler.diagnostics());
  std::vector<std::string> order;
  for (const auto& mod : program.modules()) order.push_back(mod->name);
  // Imported modules are linked before the module that imports them, after the system module that
  // was linked first.
  EXPECT_EQ(order, (std::vector<std::string>{"system", "lib", "util", "main"}));
  EXPECT_EQ(src.asked, (std::vector<std::string>{"util", "lib"}));
  std::string dump = DumpModule(*m);
  // shared and twice resolve to lib's symbols, and four to util's, through the chain of imports.
  EXPECT_NE(dump.find("L1 expr (= shared (+ four() twice(1)))"), std::string::npos) << dump;
  // The globals are the imported modules' symbols, not new ones.
  EXPECT_EQ(dump.find("  var shared"), std::string::npos) << dump;
}

TEST(Parser, MissingImportAbortsAndErrorsInImportsFailTheWhole) {
  Sources src;
  src.texts["bad"] = "x = )";
  Program program;
  CompileOptions options;
  options.load_import = &LoadFromMap;
  options.import_user = &src;
  Compiler compiler(&program, options);
  // An unknown import stops the compilation with a single error that names the import at its
  // position in main.
  EXPECT_EQ(compiler.CompileText("main", "import nowhere; y = 1"), nullptr);
  EXPECT_EQ(ErrorLines(compiler.diagnostics()), "27 1:15 [nowhere]\n");
  // A loader that finds the module but cannot read it names its own error.
  EXPECT_EQ(compiler.CompileText("main", "import damaged; y = 1"), nullptr);
  // The error comes with no position and with the file name the loader set.
  EXPECT_EQ(ErrorLines(compiler.diagnostics()), "31 -1:-1 [damaged]\n");

  EXPECT_EQ(compiler.CompileText("main", "import bad; y = 1"), nullptr);
  ASSERT_FALSE(compiler.diagnostics().errors().empty());
  // Errors inside an imported module carry that module's file name as given by the loader, not
  // main's.
  EXPECT_EQ(compiler.diagnostics().errors()[0].module, "bad.mac");
  // No system module was added here, so an empty list shows that none of the three failed compiles
  // linked main or any import.
  EXPECT_TRUE(program.modules().empty());
}

struct HostLog {
  std::vector<int> codes;
  // The default -1 matches no hook code, so nothing is refused.
  int refuse = -1;  // code answered with 1
};

int LogHost(int code, void* argument, void* user) {
  auto* log = static_cast<HostLog*>(user);
  // New-line notifications are left out so the expected sequences do not depend on the line count.
  if (code != kHostNewLine) log->codes.push_back(code);
  // The end notification passes a pointer to one byte; it is logged as 100 plus that byte, which
  // is 101 after the successful compile below.
  if (code == kHostCompileEnd) log->codes.push_back(100 + *static_cast<uint8_t*>(argument));
  return code == log->refuse ? 1 : 0;
}

TEST(Parser, HostIsToldOfCompilationAndMayRefuse) {
  HostLog log;
  CompileOptions options;
  options.host = HostHook{&LogHost, &log};
  Program program;
  Compiler compiler(&program, options);
  EXPECT_NE(compiler.CompileText("ok", "a = 1"), nullptr);
  // A successful compile reports start, lexer open, module built and end, in that order.
  EXPECT_EQ(log.codes, (std::vector<int>{kHostCompileStart, kHostLexOpen, kHostModuleBuilt, kHostCompileEnd, 101}));

  log.codes.clear();
  // Answering 1 to the module-built notification makes the compile fail and keeps the module out
  // of the program.
  log.refuse = kHostModuleBuilt;
  EXPECT_EQ(compiler.CompileText("refused", "a = 1"), nullptr);
  EXPECT_EQ(program.Find("refused"), nullptr);

  log.codes.clear();
  // Refusing at the first compile error stops the compilation there, so only one of the three
  // faulty statements is reported.
  log.refuse = kHostCompileError;
  EXPECT_EQ(compiler.CompileText("stopped", "x = ); y = ); z = )"), nullptr);
  EXPECT_EQ(compiler.diagnostics().count(), 1);
}

// The executor evaluates the deeper operand of a binary node first, so a
// minus folded into a numeric literal leaves a leaf as deep as the minus node
// it stands for: `(-3)` weighs what `(-(3))` does.
TEST(Parser, FoldedNegativeLiteralKeepsTheDepthOfItsMinus) {
  Program program;
  AddSystemModule(&program);
  Compiler compiler(&program);
  // One assignment per entry of the table below, in the same order, so the right side of statement
  // i is compared with want[i].
  ModuleSymbol* m = compiler.CompileText(
      "main", "r = 3; r = (-3); r = (-(3)); r = -(-3); r = -(-(3)); r = -$1.00; r = -2.5L; r = -1.5; "
              "r = -x; r = -\"s\"; r = x * (-3); r = x * (-(3)); r = -3 * x");
  ASSERT_NE(m, nullptr) << ErrorLines(compiler.diagnostics());
  struct Want {
    const char* dump;
    int depth;
  } want[] = {
      {"3", 1},
      {"(paren -3)", 2},
      {"(neg (paren 3))", 2},
      {"(neg (paren -3))", 3},
      {"(neg (neg (paren 3)))", 3},
      {"$-100", 2},
      {"-2.5L", 2},
      {"-1.5d", 2},
      {"(neg x)", 2},
      {"(neg \"s\")", 2},
      {"(* x (paren -3))", 3},
      {"(* x (neg (paren 3)))", 3},
      {"(neg (* 3 x))", 3},
  };
  // Parentheses add no depth: `(paren 3)` weighs 1 and the neg over it 2, the same 2 the folded
  // `-3` gets; the product `x * (-3)` is one more than its deeper operand, 3. Folded money prints
  // in hundredths ($-100) and a plain real gains a d suffix.
  ASSERT_EQ(m->body.count, std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const Expr* value = m->body.items[i]->expr->right;
    EXPECT_EQ(DumpExpr(value), want[i].dump) << i;
    EXPECT_EQ(value->depth, want[i].depth) << want[i].dump;
  }
}

TEST(Parser, ExpressionCompiledInAMacroScopeSeesItsLocals) {
  Program program;
  AddSystemModule(&program);
  Compiler compiler(&program);
  // main declares with var, which turns on strict declaration, so unknown names in later
  // expressions are errors.
  ModuleSymbol* m = compiler.CompileText("main", "var g; macro f(p) var x; x = p end");
  ASSERT_NE(m, nullptr);
  auto* f = static_cast<MacroSymbol*>(m->globals.Find("f", HashName("f")));
  ASSERT_NE(f, nullptr);
  Diagnostics diag;
  CompiledExpr e = compiler.CompileExpression(f, "x*2 + p + g", &diag);
  ASSERT_NE(e.root, nullptr) << ErrorLines(diag);
  // Locals dump with non-negative slots, parameters with negative ones, and globals with no slot
  // at all.
  EXPECT_EQ(DumpExpr(e.root), "(+ (+ (* x@0 2) p@-1) g)");
  // A failed expression yields a null root and its errors in the given Diagnostics: the undeclared
  // name first, then the missing operand at the end of the text.
  CompiledExpr bad = compiler.CompileExpression(f, "nosuch + ", &diag);
  EXPECT_EQ(bad.root, nullptr);
  EXPECT_EQ(ErrorLines(diag), "13 1:1 [nosuch]\n14 1:10\n");
  // The macro's frame layout is unchanged.
  EXPECT_EQ(f->locals.size(), 1u);
}

// The counts a call reads in place of the two lists follow every way the
// lists grow: parameters, a method's `this`, plain and slot locals, a
// class body's own parameters.
TEST(Parser, MacroCountsFollowParamsAndLocals) {
  Program program;
  AddSystemModule(&program);
  Compiler compiler(&program);
  // two has its parameters a and b and the locals x, y, z; slots counts the file, the array and
  // the var as one local each; the class body declares x but Pt itself gets no locals for it.
  ModuleSymbol* m = compiler.CompileText("main",
                                         "macro none() end;\n"
                                         "macro two(a, b: integer) var x, y; var z; x = a end;\n"
                                         "macro slots(p) file f (\"x\") mem; array items; var v end;\n"
                                         "class Pt(x0) var x = x0; macro Move(d) var t; x = x + d end end;\n");
  ASSERT_NE(m, nullptr) << ErrorLines(compiler.diagnostics());
  // Symbols are looked up by lower-case name with its hash, so "pt" finds the class declared as
  // Pt.
  auto* pt = static_cast<MacroSymbol*>(m->globals.Find("pt", HashName("pt")));
  ASSERT_NE(pt, nullptr);
  struct Case {
    const MacroSymbol* macro;
    const char* name;
    uint32_t params, locals;
  };
  auto find = [&](const char* n) { return static_cast<MacroSymbol*>(m->globals.Find(n, HashName(n))); };
  const Case cases[] = {
      {find("none"), "none", 0, 0},
      {find("two"), "two", 2, 3},
      {find("slots"), "slots", 1, 3},
      {pt, "pt", 2, 0},  // `this` and x0
      {static_cast<MacroSymbol*>(pt->table.Find("move", HashName("move"))), "move", 2, 1},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.macro, nullptr) << c.name;
    EXPECT_EQ(c.macro->param_count, c.params) << c.name;
    EXPECT_EQ(c.macro->local_count, c.locals) << c.name;
    // The stored counts must always equal the sizes of the parameter and local lists they stand in
    // for.
    EXPECT_EQ(c.macro->param_count, c.macro->params.size()) << c.name;
    EXPECT_EQ(c.macro->local_count, c.macro->locals.size()) << c.name;
  }
}

// Binary nodes of two plain leaves are marked when parsed (the executor's
// operand fast paths test only the mark), and so are macros a call cannot
// run with the plain call sequence.
TEST(Parser, PlainPairsAndNonPlainCallsAreMarked) {
  Program program;
  AddSystemModule(&program);
  auto natives = program.NewModule("natives");
  // One native with a handler and one with a declared result type, to be compared with the two
  // script macros below.
  DeclareBuiltin(natives.get(), "handled", [](Call&) {});
  DeclareBuiltin(natives.get(), "typed", nullptr, ValueType::Integer);
  program.Link(std::move(natives));
  Compiler compiler(&program);
  ModuleSymbol* m = compiler.CompileText("main",
                                         "var r, x, y; array a; macro f(p) return p end; macro g(): integer return 1 end;\n"
                                         "r = x + 1; r = x < y; r = 1 - 2; r = (x) * y; r = x and y; r = x or 1;\n"
                                         "r = f(x) + 1; r = x + a[1]; r = -x + 1; r = x + 1 + 2; r = (x = 1);\n"
                                         "r = f(x) * g(); r = f(x); r = g(); r = a[1]; r = x\n");
  ASSERT_NE(m, nullptr) << ErrorLines(compiler.diagnostics());
  // kPair is both marks together; kMarks is every bit this test looks at, so other flag bits are
  // ignored.
  const uint8_t kPair = kExprPlainPair | kExprLeafPair, kMarks = kPair | kExprMacroCall;
  // Parenthesised leaves still count as plain; calls and indexing count only as leaves; a
  // negation, a nested operator or an assignment leaves the node unmarked, and `and`/`or` are
  // never marked. Bare calls carry kExprMacroCall, bare indexing or names no mark.
  const uint8_t want[] = {kPair, kPair, kPair, kPair, 0, 0, kExprLeafPair, kExprLeafPair, 0, 0, 0,
                          kExprLeafPair, kExprMacroCall, kExprMacroCall, 0, 0};
  const size_t first = m->body.count - std::size(want);  // after the declarations
  for (size_t i = 0; i < std::size(want); ++i) {
    const Expr* value = m->body.items[first + i]->expr->right;
    EXPECT_EQ(value->flags & kMarks, want[i]) << DumpExpr(value);
  }
  struct Case {
    const char* module;
    const char* name;
    bool plain;
  } cases[] = {{"main", "f", true}, {"main", "g", false}, {"natives", "handled", false}, {"natives", "typed", false}};
  for (const Case& c : cases) {
    const ModuleSymbol* owner = program.Find(c.module);
    ASSERT_NE(owner, nullptr) << c.module;
    const auto* macro = static_cast<const MacroSymbol*>(owner->globals.Find(c.name, HashName(c.name)));
    ASSERT_NE(macro, nullptr) << c.name;
    EXPECT_EQ((macro->flags & MacroSymbol::kNotPlainCallFlags) == 0, c.plain) << c.name;
  }
}

// Extension classes a host describes by name: "TList" (a base; the
// properties Size and Items, the method Push) and "TSealed" (no base).
int ListMember(const ExtClassSymbol*, const char* name, int* number) {
  // Names are compared after FoldName, so the lower-case table matches any spelling.
  static const char* const kNames[] = {"size", "items", "push"};
  for (int i = 0; i < 3; ++i)
    if (FoldName(name) == kNames[i]) {
      *number = i;
      // Indices 0 and 1 are the properties and return 1, index 2 is the method and returns 0; any
      // other name returns -1.
      return i < 2 ? 1 : 0;
    }
  return -1;
}

ExtClassSymbol* DescribeTestClass(std::string_view name, ModuleSymbol* module, void* asked) {
  // The user pointer is a counter, so tests can check how often the compiler asks for a
  // description.
  ++*static_cast<int*>(asked);
  std::string key = FoldName(name);
  // Any other name gets no description, which the compiler treats as an unknown class.
  if (key != "tlist" && key != "tsealed") return nullptr;
  auto* cls = module->Make<ExtClassSymbol>(SymbolKind::kExtClass, name);
  cls->creatable = false;
  // Only TList may serve as a base, so deriving from TSealed fails with error 11.
  cls->derivable = key == "tlist";
  cls->property_count = 2;
  cls->method_count = 1;
  cls->member_lookup = ListMember;
  return cls;
}

TEST(Parser, ClassesOnDescribedExtensionClasses) {
  struct Case {
    const char* source;
    const char* errors;  // expected error lines
    std::vector<const char*> dumped;  // lines the tree dump must hold
  };
  const Case cases[] = {
      // The base's members by plain name, in the body and in methods, before
      // a global of the same name; other names stay the class's own.
      {"var Size = 0;\n"
       "class (TList) L\n"
       "  var own;\n"
       "  Size = 1;\n"
       "  macro m(x) var other; Push(x); own = Items; other = 2; return Size end\n"
       "end",
       "",
       {"L4 expr (= this@-1.Size 1)", "expr this@-1.Push(x@-2)", "(= own#2 this@-1.Items)", "(= other@0 2)",
        "return this@-1.Size"}},
      // A described class is a type too; the description is asked for once.
      {"var a: TList, b: TSealed, c: TList; class (TList) L end", "", {}},
      {"class (TSealed) S end", "11 1:15\n", {}},
      {"class (TNothing) S end", "11 1:16\n", {}},
      // Not declared anywhere: a call of the name is still an undeclared name.
      {"var t: TList; t = TList()", "13 1:19 [TList]\n", {}},
  };
  for (const Case& c : cases) {
    int asked = 0;
    CompileOptions options;
    options.describe_class = DescribeTestClass;
    options.import_user = &asked;
    // import_user doubles as the user pointer handed to describe_class, here the counter
    // incremented by DescribeTestClass.
    Compiled out = CompileUtf8(c.source, options);
    EXPECT_EQ(out.errors, c.errors) << c.source;
    for (const char* line : c.dumped) EXPECT_NE(out.dump.find(line), std::string::npos) << c.source << "\n" << out.dump;
  }
  // One question per name and module.
  int asked = 0;
  CompileOptions options;
  options.describe_class = DescribeTestClass;
  options.import_user = &asked;
  // TList is used three times and TNothing twice, yet each name is asked for once per module, a
  // missing answer included, which makes 2.
  CompileUtf8("var a: TList, c: TList; class (TList) L end; var d: TNothing, e: TNothing", options);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace vel::lang
