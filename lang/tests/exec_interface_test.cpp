// The builtin interface and object lifetimes, driven by small macros run
// through InterpRun with builtins registered by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lang/exec.h"
#include "lang/interp.h"
#include "lang/native.h"
#include "lang/object.h"
#include "lang/value_format.h"
#include "lang/value_hooks.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

std::string g_log;

void Log(const Value* v) {
  TextBuffer buf;
  ValuePrint(v, FormatSpec{}, &buf);
  g_log += buf.text;
}

// probe(args…): logs the argument count and each argument's presence and value.
void BiProbe(Call& c) {
  g_log += "count=" + std::to_string(ParmCount(c));
  for (int i = 0; i < ParmCount(c) + 1; ++i) {
    Value* v;
    bool present = GetParm(c, i, &v);
    g_log += present ? " " : " -";
    Log(v);
  }
  g_log += ";";
}

// out(v…): logs its arguments.
void BiOut(Call& c) {
  for (int i = 0; i < ParmCount(c); ++i) {
    Value* v;
    GetParm(c, i, &v);
    Log(v);
  }
  g_log += ";";
}

// store(&var): writes 99 back; returns whether it could.
void BiStore(Call& c) {
  int32_t x = 99;
  bool ok = SetParm(c, 0, ValueType::Integer, &x);
  uint8_t b = ok;
  ReturnValue(c, ValueType::Bool, &b);
}

// hold(obj, n): takes n extra references to obj and drops them again.
void BiHold(Call& c) {
  Value* obj;
  Value* n;
  GetParm(c, 0, &obj);
  GetParm(c, 1, &n);
  std::vector<Value> copies(static_cast<size_t>(n->i));
  for (Value& c : copies) ValueCopy(obj, &c);
  for (Value& c : copies) ValueFree(&c);
}

// callback(): calls the macro `twice` with 21 as the host would and logs the result.
void BiCallback(Call& c) {
  Value arg = MakeInteger(21);
  Value result;
  bool ok = CallMacroByName(c.interp, "twice", &arg, 1, &result);
  g_log += ok ? "ok " : "failed ";
  Log(&result);
  ValueFree(&result);
  ok = CallMacroByName(c.interp, "broken", nullptr, 0, &result);
  g_log += ok ? " ok;" : " failed;";
}

// fail(): raises error 42 from inside a builtin.
void BiFail(Call& c) { RaiseError(c, 42, "from a builtin"); }

// A minimal element container standing in for the array objects of a later
// layer: created for `array` variables, destroyed with their frame.
struct FakeArray : VelObject {
  std::vector<Value> items;
  static int live;
};
int FakeArray::live = 0;

int FakeGet(VelObject* o, int index, Value* result) {
  auto* a = static_cast<FakeArray*>(o);
  if (static_cast<size_t>(index) < a->items.size()) ValueCopy(&a->items[static_cast<size_t>(index)], result);
  return 0;
}

int FakeSet(VelObject* o, int index, const Value* value) {
  auto* a = static_cast<FakeArray*>(o);
  if (a->items.size() <= static_cast<size_t>(index)) a->items.resize(static_cast<size_t>(index) + 1);
  ValueCopy(value, &a->items[static_cast<size_t>(index)]);
  return 0;
}

const char* FakeName(VelObject*) { return "TArray"; }

const ObjectOps kFakeOps = {sizeof(ObjectOps), nullptr, nullptr, nullptr, FakeSet, nullptr, FakeGet, nullptr, nullptr,
                            nullptr, nullptr, FakeName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void MakeFakeArray(const lang::VarSymbol*, Value* slot) {
  auto* a = new FakeArray();
  a->ops = &kFakeOps;
  ++FakeArray::live;
  slot->type = ValueType::ArrayInst;
  slot->ptr = a;
}

void DestroyFakeArray(Value* v) {
  auto* a = static_cast<FakeArray*>(v->ptr);
  for (Value& item : a->items) ValueFree(&item);
  delete a;
  --FakeArray::live;
}

void BiLive(Call& c) {
  int32_t n = FakeArray::live;
  ReturnValue(c, ValueType::Integer, &n);
}

void Register(Interp* in) {
  AddBuiltin(in, ValueType::Integer, "live", BiLive);
  AddBuiltin(in, ValueType::Undefined, "probe", BiProbe);
  AddBuiltin(in, ValueType::Undefined, "out", BiOut);
  AddBuiltin(in, ValueType::Bool, "store", BiStore);
  AddBuiltin(in, ValueType::Undefined, "hold", BiHold);
  AddBuiltin(in, ValueType::Undefined, "fail", BiFail);
  AddBuiltin(in, ValueType::Undefined, "callback", BiCallback);
  AddConstant(in, "true", MakeBool(true));
  AddBuiltin(in, ValueType::Integer, "len", [](Call& c) {
    Value* v;
    GetParm(c, 0, &v);
    int32_t n = v->type == ValueType::String ? static_cast<int32_t>(StringLength(*v)) : -1;
    ReturnValue(c, ValueType::Integer, &n);
  });
  AddBuiltin(in, ValueType::Integer, "valtype", [](Call& c) {
    Value* v;
    GetParm(c, 0, &v);
    int32_t t = static_cast<int32_t>(v->type);
    ReturnValue(c, ValueType::Integer, &t);
  });
}

struct Capture {
  std::string output;
  std::vector<int> errors;
};

int Write(void* h, const char* text) {
  static_cast<Capture*>(h)->output += text;
  return 0;
}

int Host(int code, void* arg, void* user) {
  auto* c = static_cast<Capture*>(user);
  if (code == kMsgOutputChannel) {
    auto* ch = static_cast<OutputChannel*>(arg);
    ch->handle = c;
    ch->write = Write;
  }
  if (code == kMsgHostFormat) {
    // Wraps the printed number in brackets, as a picture would insert characters.
    auto* rec = static_cast<HostFormatRecord*>(arg);
    std::string text = "<" + std::string(rec->text, static_cast<size_t>(rec->length)) + ">";
    std::memcpy(rec->text, text.c_str(), text.size() + 1);
    rec->length = static_cast<int32_t>(text.size());
  }
  if (code == kMsgRuntimeError || code == kMsgCompileErrorList)
    c->errors.push_back(static_cast<HostErrorRecord*>(arg)->code);
  return 0;
}

// Runs a macro text; returns the run's success.
bool RunText(const std::string& text, Capture* c, void (*setup)(Interp*) = nullptr) {
  fs::path p = fs::temp_directory_path() / ("vel_exec_test_" + std::to_string(getpid()) + ".mac");
  std::ofstream(p) << text;
  Interp* in = InterpCreate();
  InterpAddLibrary(in, Register);
  if (setup) setup(in);
  g_log.clear();
  bool ok = InterpRun(in, p.string().c_str(), Host, nullptr, c);
  InterpDestroy(in);
  fs::remove(p);
  return ok;
}

TEST(ExecInterface, ParametersMissingGivenAndBeyondTheCount) {
  Capture c;
  ASSERT_TRUE(RunText("macro m(a, b, c) probe(a, b, c) end;\nm(1);\nprobe();\nprobe(\"x\", 2)\n", &c));
  EXPECT_EQ(g_log,
            "count=3 1 Undefined Undefined -Undefined;"
            "count=0 -Undefined;"
            "count=2 x 2 -Undefined;");
}

TEST(ExecInterface, SetParmWritesOnlyIntoPlainNames) {
  Capture c;
  ASSERT_TRUE(RunText(
      "var v = 1, w: string, ok;\n"
      "ok = store(v); out(ok, v);\n"
      "v = 1; out(store((v)), store(5), v);\n"
      "ok = store(w); out(ok, w, valtype(w));\n"
      "macro inner(p) var r = store(p); out(r, p) end;\ninner(3);\n",
      &c));
  // Arguments are evaluated last to first, hence the separate statements.
  EXPECT_EQ(g_log, "True99;FalseFalse1;True996;True99;");
}

TEST(ExecInterface, ObjectSurvivesMoreThanSixteenBitsOfReferences) {
  Capture c;
  ASSERT_TRUE(RunText(
      "class Box var v = 7 end;\n"
      "var b = Box();\n"
      "hold(b, 70000);\n"
      "out(b.v);\n",
      &c));
  EXPECT_EQ(g_log, "7;");
  EXPECT_TRUE(c.errors.empty());
}

TEST(ExecInterface, ErrorInsideBuiltinUnwindsToHandler) {
  Capture c;
  ASSERT_TRUE(RunText(
      "macro m() fail(); out(\"not reached\") onError (e) out(e.Code, e.Message) end;\n"
      "m(); out(\"after\")\n",
      &c));
  EXPECT_EQ(g_log, "42Error: \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF from a builtin;after;");
  EXPECT_TRUE(c.errors.empty());
}

TEST(ExecInterface, HostCallsAMacroUnderItsOwnRecoveryPoint) {
  Capture c;
  ASSERT_TRUE(RunText(
      "macro twice(x) return x * 2 end;\n"
      "macro broken() var z = 0; z = 1 / z end;\n"
      "callback(); out(\"after\")\n",
      &c));
  EXPECT_EQ(g_log, "ok 42 failed;after;");
  EXPECT_EQ(c.errors, std::vector<int>{48});
}

// A native class whose objects log their initialisation (-3) with the
// arguments after `this`; "fail" as argument 1 makes it raise an error.
struct Probe : VelObject {
  int refs = 1;
  static int live;
};
int Probe::live = 0;

int ProbeAddRef(VelObject* o) { return ++static_cast<Probe*>(o)->refs; }
int ProbeRelease(VelObject* o) {
  auto* p = static_cast<Probe*>(o);
  if (--p->refs > 0) return p->refs;
  delete p;
  --Probe::live;
  return 0;
}
int ProbeCall(VelObject*, int index, Call* call) {
  g_log += "init " + std::to_string(index) + " of " + std::to_string(ParmCount(*call)) + ":";
  for (int i = 1; i < ParmCount(*call); ++i) {
    Value* v;
    GetParm(*call, i, &v);
    g_log += " ";
    Log(v);
    if (v->type == ValueType::String && std::strcmp(StringText(*v), "fail") == 0) RaiseError(*call, 42, "refused");
  }
  g_log += ";";
  return 0;
}
const char* ProbeName(VelObject*) { return "TProbe"; }
const ObjectOps kProbeOps = {sizeof(ObjectOps), ProbeAddRef, ProbeRelease, nullptr, nullptr,   nullptr,
                             nullptr,           nullptr,     ProbeCall,    nullptr, nullptr,   ProbeName,
                             nullptr,           nullptr,     nullptr,      nullptr, nullptr,   nullptr};

VelObject* MakeProbe(void*) {
  auto* p = new Probe();
  p->ops = &kProbeOps;
  ++Probe::live;
  return p;
}

void RegisterProbeClasses(Interp* in) {
  AddNativeClass(in, "TProbe", /*creatable=*/true, nullptr, MakeProbe, MakeProbe);
  AddNativeClass(in, "TSealed", /*creatable=*/false, nullptr, MakeProbe, MakeProbe);
  AddBuiltin(in, ValueType::Integer, "probes", [](Call& c) {
    int32_t n = Probe::live;
    ReturnValue(c, ValueType::Integer, &n);
  });
}

TEST(ExecInterface, ExtensionClassesAreInitialisedWithTheirArguments) {
  Capture c;
  ASSERT_TRUE(RunText(
      "var p = TProbe(1, \"x\"), q = TProbe();\n"
      "out(probes());\n"
      "macro sealed() var s = TSealed(2) onError (e) out(e.Code, e.Message) end;\n"
      "sealed();\n"
      "macro failing() var f = TProbe(\"fail\") onError (e) out(e.Code, probes()) end;\n"
      "failing();\n"
      "p = 0; out(probes());\n"
      // Globals are dropped without releases when the program ends; this class has no factory to clean up.
      "q = 0;\n",
      &c, [](Interp* in) { InterpAddLibrary(in, RegisterProbeClasses); }));
  EXPECT_EQ(g_log,
            "init -3 of 3: 1 x;init -3 of 1:;2;"
            "42Error: \x8E\xE8\xA8\xA1\xAA\xA0 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xEF Class not creatable;"
            "init -3 of 2: fail422;1;");
  EXPECT_TRUE(c.errors.empty());
}

TEST(ExecInterface, NumbersWithTheHostFlagAreReformattedByTheHost) {
  Capture c;
  ASSERT_TRUE(RunText("[#####|#####](42:f, 42)\n", &c));
  EXPECT_EQ(c.output, "<42> |   42\r\n");
}

TEST(ExecInterface, VariableObjectsLiveAsLongAsTheirFrame) {
  HandleHooks hooks;
  hooks.destroy = DestroyFakeArray;
  SetHandleHooks(ValueType::ArrayInst, hooks);
  Capture c;
  ASSERT_TRUE(RunText(
      "macro fill()\n"
      "  array a;\n"
      "  a[2] = \"two\";\n"
      "  out(a[2], a[0], live(), valtype(a))\n"
      "end;\n"
      "fill();\n"
      "out(live())\n",
      &c, [](Interp* in) { InterpSetVariableFactory(in, lang::SymbolKind::kArray, MakeFakeArray); }));
  SetHandleHooks(ValueType::ArrayInst, HandleHooks{});
  EXPECT_EQ(g_log, "twoUndefined115;0;");
}

TEST(ExecInterface, StackOverflowIsFatalAndTheStateStaysUsable) {
  Capture c;
  EXPECT_FALSE(RunText("macro r(n) return r(n + 1) end;\nr(0)\n", &c));
  ASSERT_EQ(c.errors, std::vector<int>{35});
  Capture again;
  ASSERT_TRUE(RunText("macro f(n) if (n == 0) return 0 end; return f(n - 1) + 1 end;\nout(f(100))\n", &again));
  EXPECT_EQ(g_log, "100;");
}

// `var a = x op x op ... op x;` with n operators, then out(a).
std::string Chain(const std::string& operand, const std::string& op, int n) {
  std::string text = "var a = " + operand;
  text.reserve(text.size() + static_cast<size_t>(n) * (op.size() + operand.size()));
  for (int i = 0; i < n; ++i) text += op + operand;
  return text + ";\nout(a)\n";
}

TEST(ExecInterface, LongOperatorChainsRunWithoutDeepNativeRecursion) {
  struct Case {
    const char* operand;
    const char* op;
    int operators;
    const char* log;
  };
  const Case cases[] = {
      {"1", "+", 100000, "100001;"},
      {"1", "+", 1000000, "1000001;"},
      {"2", "*", 100000, "0;"},
      {"true", " and ", 100000, "True;"},
      {"true", " or ", 1000000, "True;"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.operand) + k.op + " x" + std::to_string(k.operators));
    Capture c;
    EXPECT_TRUE(RunText(Chain(k.operand, k.op, k.operators), &c));
    EXPECT_EQ(g_log, k.log);
    EXPECT_TRUE(c.errors.empty());
  }
}

TEST(ExecInterface, LongStringChainConcatenatesEveryOperand) {
  Capture c;
  std::string text = Chain("\"ab\"", "+", 100000);
  text.replace(text.rfind("out(a)"), 6, "out(len(a))");
  EXPECT_TRUE(RunText(text, &c));
  EXPECT_EQ(g_log, "200002;");
  EXPECT_TRUE(c.errors.empty());
}

// prec(n): sets the default precision of the interpreter it runs in.
void BiPrec(Call& c) {
  Value* n;
  if (GetParm(c, 0, &n) && n->type == ValueType::Integer) InterpSetDefaultPrecision(c.interp, n->i);
}

struct Second {
  Interp* interp = nullptr;
  std::string path;
  Capture capture;
};
Second* g_second = nullptr;

// inner(): runs the second interpreter's macro to its end inside this call.
void BiInner(Call& c) {
  bool ok = InterpRun(g_second->interp, g_second->path.c_str(), Host, nullptr, &g_second->capture);
  g_log += ok ? "inner ok;" : "inner failed;";
  uint8_t b = ok;
  ReturnValue(c, ValueType::Bool, &b);
}

void RegisterTwo(Interp* in) {
  Register(in);
  AddBuiltin(in, ValueType::Undefined, "prec", BiPrec);
  AddBuiltin(in, ValueType::Bool, "inner", BiInner);
}

fs::path WriteMacro(const std::string& name, const std::string& text) {
  fs::path p = fs::temp_directory_path() / ("vel_exec_" + name + "_" + std::to_string(getpid()) + ".mac");
  std::ofstream(p) << text;
  return p;
}

TEST(ExecInterface, TwoInterpretersKeepTheirSettingsAndErrorsApart) {
  // Each interpreter has its own precision, error handler, host and
  // libraries: one run nested in a builtin of the other, then both again
  // one after the other on their kept states.
  fs::path a = WriteMacro("outer",
                          "prec(6); out(2.5);\n"
                          "inner();\n"
                          "out(2.5);\n"
                          "macro m() var z = 0; z = 1 / z; onError (e) out(e.Code) end;\n"
                          "m();\n");
  fs::path b = WriteMacro("inner",
                          "out(1.25);\n"
                          "prec(1); out(1.25);\n"
                          "var z = 0; z = 1 / z;\n"
                          "out(\"not reached\");\n");
  Second second;
  second.interp = InterpCreate();
  second.path = b.string();
  InterpAddLibrary(second.interp, RegisterTwo);
  g_second = &second;
  Interp* first = InterpCreate();
  InterpAddLibrary(first, RegisterTwo);
  g_log.clear();
  Capture outer;
  EXPECT_TRUE(InterpRun(first, a.string().c_str(), Host, nullptr, &outer));
  EXPECT_EQ(g_log, "2.500000;1.2500;1.2;inner failed;2.500000;48;");
  EXPECT_TRUE(outer.errors.empty());  // 48 of the handled division only reached the handler
  EXPECT_EQ(second.capture.errors, std::vector<int>{48});
  EXPECT_EQ(InterpDefaultPrecision(first), 6);
  EXPECT_EQ(InterpDefaultPrecision(second.interp), 1);

  // Alternately: each run starts with the precision its own last run left.
  fs::path show = WriteMacro("show", "out(1.25);\n");
  g_log.clear();
  Capture again;
  EXPECT_TRUE(InterpRun(second.interp, show.string().c_str(), Host, nullptr, &again));
  EXPECT_TRUE(InterpRun(first, show.string().c_str(), Host, nullptr, &again));
  EXPECT_TRUE(InterpRun(second.interp, show.string().c_str(), Host, nullptr, &again));
  EXPECT_EQ(g_log, "1.2;1.250000;1.2;");
  EXPECT_TRUE(again.errors.empty());
  InterpDestroy(first);
  InterpDestroy(second.interp);
  g_second = nullptr;
  // A third interpreter starts from the defaults.
  Capture fresh;
  ASSERT_TRUE(RunText("out(1.25)\n", &fresh));
  EXPECT_EQ(g_log, "1.2500;");
  for (const fs::path& p : {a, b, show}) fs::remove(p);
}

TEST(ExecInterface, SecondRunOnAKeptStateStartsFresh) {
  fs::path a = fs::temp_directory_path() / ("vel_exec_a_" + std::to_string(getpid()) + ".mac");
  fs::path b = fs::temp_directory_path() / ("vel_exec_b_" + std::to_string(getpid()) + ".mac");
  std::ofstream(a) << "class K var v = 1 end;\nvar inst = K();\nout(\"a\")\n";
  std::ofstream(b) << "out(\"b\")\n";
  Interp* in = InterpCreate();
  InterpAddLibrary(in, Register);
  g_log.clear();
  Capture c;
  EXPECT_TRUE(InterpRun(in, a.string().c_str(), Host, nullptr, &c));
  EXPECT_TRUE(InterpRun(in, b.string().c_str(), Host, nullptr, &c));
  InterpDestroy(in);
  fs::remove(a);
  fs::remove(b);
  EXPECT_EQ(g_log, "a;b;");
}


// Statement messages with a break flag: the host hears of statements only
// while its flag is up (or every n statements), and a break raised in a
// loop still stops it before the next statement.
volatile std::sig_atomic_t g_break_flag = 0;
int g_statement_messages = 0;

int BreakHost(int code, void* arg, void* user) {
  if (code == kMsgStatement) {
    ++g_statement_messages;
    if (g_break_flag) {
      g_break_flag = 0;
      return 1;
    }
    return 0;
  }
  return Host(code, arg, user);
}

struct BreakRun {
  bool ok;
  int messages;
  std::vector<int> errors;
  std::string log;
};

BreakRun RunWithBreakFlag(bool use_flag, uint32_t every, int stop_at) {
  fs::path p = fs::temp_directory_path() / ("vel_exec_brk_" + std::to_string(getpid()) + ".mac");
  std::ofstream(p) << "var i = 0;\nwhile (i < 100)\n  i = i + 1;\n  if (i == " << stop_at
                   << ") brk() end\nend;\nout(i)\n";
  Interp* in = InterpCreate();
  InterpAddLibrary(in, Register);
  InterpAddLibrary(in, [](Interp* interp) {
    AddBuiltin(interp, ValueType::Undefined, "brk", [](Call&) { g_break_flag = 1; });
  });
  if (use_flag) InterpSetBreakFlag(in, &g_break_flag, every);
  g_log.clear();
  g_break_flag = 0;
  g_statement_messages = 0;
  Capture c;
  bool ok = InterpRun(in, p.string().c_str(), BreakHost, nullptr, &c);
  InterpDestroy(in);
  fs::remove(p);
  return {ok, g_statement_messages, c.errors, g_log};
}

TEST(ExecInterface, StatementMessagesFollowTheBreakFlag) {
  const int all = RunWithBreakFlag(false, 0, 0).messages;
  ASSERT_GT(all, 200);
  struct Case {
    bool use_flag;
    uint32_t every;
    int stop_at;
    bool ok;
    int messages;  // -1: every statement's
    const char* log;
  };
  const Case cases[] = {
      {false, 0, 0, true, -1, "100;"},
      {true, 0, 0, true, 0, "100;"},
      {true, 1, 0, true, -1, "100;"},
      {true, 50, 0, true, all / 50, "100;"},
      // A break during the loop ends the run at the next statement.
      {true, 0, 7, false, 1, ""},
      {true, 1000, 7, false, 1, ""},
      {false, 0, 7, false, -2, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.use_flag << " every " << k.every << " stop " << k.stop_at);
    BreakRun r = RunWithBreakFlag(k.use_flag, k.every, k.stop_at);
    EXPECT_EQ(r.ok, k.ok);
    EXPECT_EQ(r.log, k.log);
    if (k.messages >= 0) {
      EXPECT_EQ(r.messages, k.messages);
    } else if (k.messages == -1) {
      EXPECT_EQ(r.messages, all);
    } else {
      EXPECT_LT(r.messages, all / 10);
    }
    EXPECT_EQ(r.errors, k.ok ? std::vector<int>{} : std::vector<int>{kErrUserBreak});
  }
}


// `name = a op b` of plain operands: sums go straight into an untyped
// variable; typed targets convert (an Integer becomes Money as kopecks),
// fields of `this`, locals and globals are written where they live, and
// other operand types take the general path.
TEST(ExecInterface, PlainAssignmentsOfTwoOperands) {
  struct Case {
    const char* program;
    const char* log;
  };
  const Case cases[] = {
      {"var a = 2, b = 3, x;\nx = a + b;\nout(x)\n", "5;"},
      {"var a = $1.25, b = $2.5, x;\nx = a - b;\nout(x, valtype(x))\n", "-1.252;"},
      {"var a = 7, b = 2;\nvar x : Money;\nx = a * b;\nout(x, valtype(x))\n", "0.142;"},
      {"var a = \"ab\", b = \"cd\", x;\nx = a + b;\nout(x)\n", "abcd;"},
      {"var a = 2, b = 1.5, x;\nx = a + b;\nout(x)\n", "3.5000;"},
      {"var a = 4, x;\nx = a < 5;\nout(x)\n", "True;"},
      {"class K var t = 1; macro add(v) var w = 10; t = t + v; t = t + w end end;\n"
       "var obj = K();\nobj.add(5);\nout(obj.t)\n",
       "16;"},
      {"var g = 1;\nmacro m(v) var s = 1; s = s + v; g = g + s end;\nm(40);\nout(g)\n", "42;"},
      // Field reads keep up with writes and with the class of the object read.
      {"class K var t = 1 end;\nvar o = K(), n = 0, i = 0;\nwhile (i < 3) n = n + o.t; o.t = o.t + 1; i = i + 1 end;\n"
       "out(n)\n",
       "6;"},
      {"class A var v = 1 end;\nclass B var w = 0, v = 5 end;\nmacro get(x) return x.v end;\n"
       "out(get(A()), get(B()), get(A()))\n",
       "151;"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    Capture c;
    EXPECT_TRUE(RunText(k.program, &c));
    EXPECT_EQ(g_log, k.log);
    EXPECT_TRUE(c.errors.empty());
  }
}

// `depth` loops nested in one another, each running twice around a count.
std::string NestedLoops(int depth) {
  std::string text = "var n = 0";
  for (int d = 0; d < depth; ++d) text += ", i" + std::to_string(d);
  text += ";\n";
  for (int d = 0; d < depth; ++d) text += "i" + std::to_string(d) + " = 0; while (i" + std::to_string(d) + " < 2)\n";
  text += "n = n + 1;\n";
  for (int d = depth; d-- > 0;) text += "i" + std::to_string(d) + " = i" + std::to_string(d) + " + 1 end;\n";
  return text + "out(n)\n";
}

// Calls, `return`, and `if`/`while` bodies nested deeper than the statement
// loop keeps places for; module-level macros reach the module's array
// whichever of them (itself, a sibling) calls them.
TEST(ExecInterface, CallsReturnsAndNestedBlocks) {
  struct Case {
    std::string program;
    const char* log;
    bool arrays = false;  // `array` variables made as fake arrays
  };
  std::string deep_if = "macro find(v)\n";
  for (int d = 0; d < 12; ++d) deep_if += "if (v > " + std::to_string(d) + ")\n";
  deep_if += "return 100\n";
  for (int d = 0; d < 12; ++d) deep_if += (d == 6 ? "else return " + std::to_string(6) + " end\n" : "end\n");
  deep_if += "; return -1\nend;\nout(find(20), find(5), find(3))\n";
  const Case cases[] = {
      {"macro fib(n) if (n < 2) return n end; return fib(n - 1) + fib(n - 2) end;\nout(fib(15))\n", "610;"},
      {"macro s(x) return x end;\nmacro j(a, b) return s(a) + s(b) end;\nout(j(\"ab\", \"cd\"), j(2, 3))\n",
       "abcd5;"},
      {"macro m(a, b) return valtype(b) end;\nout(m(1), m(1, 2))\n", "01;"},
      {"array a;\nmacro fill(n) if (n > 0) a[n] = n * 10; fill(n - 1) end end;\n"
       "macro twice(n) fill(n); return a[n] + a[1] end;\nout(twice(4));\nout(a[2])\n",
       "50;20;", true},
      {"macro count(n) var k = 0; while (k < n) if (k == 3) return k * 10 end; k = k + 1 end; return k end;\n"
       "out(count(2), count(9))\n",
       "230;"},
      {NestedLoops(3), "8;"},
      {NestedLoops(11), "2048;"},
      {deep_if, "1006-1;"},
  };
  HandleHooks hooks;
  hooks.destroy = DestroyFakeArray;
  SetHandleHooks(ValueType::ArrayInst, hooks);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    Capture c;
    auto arrays = [](Interp* in) { InterpSetVariableFactory(in, lang::SymbolKind::kArray, MakeFakeArray); };
    EXPECT_TRUE(RunText(k.program, &c, k.arrays ? +arrays : nullptr));
    EXPECT_EQ(g_log, k.log);
    EXPECT_TRUE(c.errors.empty());
  }
  SetHandleHooks(ValueType::ArrayInst, HandleHooks{});
}

}  // namespace
}  // namespace vel
