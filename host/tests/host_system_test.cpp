// What the system builtins hand to the host: the records of `Menu` (28),
// the progress indicator (29-31), `System` (42), `TestEvent` (46) and `run`
// (20), taken by a recording host, and how the builtins use its answers.
// The menu's items come from a stand-in array object registered by the
// host on code 11.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/builtins.h"
#include "host/host_records.h"
#include "lang/exec.h"
#include "lang/interp.h"
#include "lang/object.h"

namespace vel {
namespace {

namespace fs = std::filesystem;

// An array as the object interface shows it: member -10 is the size,
// member n element n.
struct FakeArray {
  // head comes first in the struct, so the VelObject pointer handed to the interpreter can be cast
  // straight back to the whole FakeArray in GetByIndex.
  VelObject head;
  std::vector<Value> items;
};

// Reference counting does nothing here: the arrays live inside Host for the whole test, and
// TearDown frees their items.
int Keep(VelObject*) { return 1; }

// Member -10 answers the item count; any other negative or too large index answers -1, e.g. index
// 4 of a four-item array; otherwise the item is copied into result with ValueCopy.
int GetByIndex(VelObject* self, int index, Value* result) {
  auto* a = reinterpret_cast<FakeArray*>(self);
  if (index == -10) {
    *result = MakeInteger(static_cast<int32_t>(a->items.size()));
    return 0;
  }
  if (index < 0 || static_cast<size_t>(index) >= a->items.size()) return -1;
  ValueCopy(&a->items[static_cast<size_t>(index)], result);
  return 0;
}

// Only size, addRef, release and getPropByIndex are filled in; every other entry stays zero from
// the value-initialisation.
ObjectOps FakeArrayOps() {
  ObjectOps ops{};
  ops.size = sizeof(ObjectOps);
  ops.addRef = Keep;
  ops.release = Keep;
  ops.getPropByIndex = GetByIndex;
  return ops;
}
// Built once and shared: SetUp points the head of each of the four arrays at it.
const ObjectOps kFakeArrayOps = FakeArrayOps();

// The MenuRecord's fields and item texts are copied into owned strings so the test can check them
// after the run; an item that is not a string is recorded as "-".
struct MenuSeen {
  int32_t count, width, rows, column, row, initial;
  std::string title, footer;  // "(null)" when none
  std::vector<std::string> texts;
};

// Passed to InterpRun as the user pointer, which Answer casts back; menu_answer is what every menu
// record gets as its result.
struct Host {
  Interp* interp = nullptr;
  std::string output;
  FakeArray arrays[4];
  int32_t menu_answer = -2;
  std::vector<MenuSeen> menus;
  std::vector<std::string> progress;  // "init total title text", "use n", "rem"
  std::vector<std::string> system;
  std::vector<int32_t> waits;
  std::vector<std::string> runs;
};

// BiItems gets no user pointer, so it reaches the host through this global, which SetUp sets and
// TearDown clears.
Host* g_host = nullptr;  // the host of the running test, for the builtin below

// Items(n): the stand-in array n.
void BiItems(Call& c) {
  Value* n = nullptr;
  GetParm(c, 0, &n);
  // A missing, non-integer or out-of-range argument returns nothing, so Menu then has no array to
  // list.
  if (n->type != ValueType::Integer || n->i < 0 || n->i > 3) return;
  ReturnValue(c, ValueType::Object, &g_host->arrays[n->i].head);
}

int WriteOut(void* handle, const char* text) {
  static_cast<Host*>(handle)->output += text;
  return 0;
}

// Keeps a null pointer apart from an empty text: InitProgress() records "init 1  " with two empty
// texts, not "(null)".
std::string Text(const char* s) { return s ? s : "(null)"; }

int Answer(int code, void* arg, void* user) {
  auto* h = static_cast<Host*>(user);
  switch (code) {
    case kMsgCompileContext:
      // Items is registered when the host is asked for the compile context, so the macros below
      // can call it.
      AddBuiltin(h->interp, ValueType::Undefined, "Items", BiItems);
      return 0;
    case kMsgOutputChannel: {
      auto* ch = static_cast<OutputChannel*>(arg);
      ch->handle = h;
      ch->write = WriteOut;
      return 0;
    }
    case kMsgMenu: {
      auto* m = static_cast<MenuRecord*>(arg);
      MenuSeen s{m->count, m->width, m->rows, m->column, m->row, m->initial, Text(m->title), Text(m->footer), {}};
      // Only the first count items are read; the texts are taken while the record is still in
      // hand.
      for (int32_t i = 0; i < m->count; ++i)
        s.texts.push_back(m->items[i].type == ValueType::String ? std::string(StringView(m->items[i])) : "-");
      h->menus.push_back(s);
      // The builtin hands over a result of -2 (cancelled), which stands unless the host writes
      // another.
      EXPECT_EQ(m->result, -2);
      m->result = h->menu_answer;
      return 0;
    }
    case kMsgInitProgress: {
      auto* p = static_cast<ProgressRecord*>(arg);
      h->progress.push_back("init " + std::to_string(p->total) + " " + Text(p->title) + " " + Text(p->text));
      return 0;
    }
    case kMsgUseProgress:
      h->progress.push_back("use " + std::to_string(*static_cast<int32_t*>(arg)));
      return 0;
    case kMsgRemProgress:
      h->progress.push_back("rem");
      return 0;
    case kMsgSystem: {
      auto* s = static_cast<SystemRecord*>(arg);
      h->system.push_back(std::to_string(s->command) + " " + std::to_string(s->parameter) + " " + Text(s->text));
      return 0;
    }
    case kMsgTestEvent: {
      auto* e = static_cast<EventRecord*>(arg);
      h->waits.push_back(e->wait);
      // The event code 27 is what every TestEvent call returns, as the output "27 27 27" shows.
      e->code = 27;
      return 0;
    }
    case kMsgRunProgram: {
      auto* r = static_cast<RunProgramRecord*>(arg);
      // Only the file name of the program is kept, so the path at which "sh" was found does not
      // matter; 7 becomes run's result.
      h->runs.push_back(fs::path(r->program).filename().string() + "|" + Text(r->argument) + "|" + Text(r->third) +
                        "|" + Text(r->fourth));
      return 7;
    }
    default:
      return 0;
  }
}

class HostSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes that run at once apart.
    dir_ = fs::temp_directory_path() / ("vel_host_system_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The ops pointer is set anew on each fixture's fresh Host before any macro can call Items.
    for (FakeArray& a : host_.arrays) a.head.ops = &kFakeArrayOps;
    g_host = &host_;
  }
  void TearDown() override {
    // String items made with MakeString are freed here, once the interpreter is gone.
    for (FakeArray& a : host_.arrays)
      for (Value& v : a.items) ValueFree(&v);
    g_host = nullptr;
    fs::remove_all(dir_);
  }
  // Each call writes the macro text to system.mac and runs it in a new interpreter, with Answer as
  // the host and host_ as its user data.
  bool Run(const std::string& text) {
    fs::path p = dir_ / "system.mac";
    std::ofstream(p) << text;
    Interp* in = InterpCreate();
    host_.interp = in;
    RegisterStandardLibrary(in);
    bool ok = InterpRun(in, p.string().c_str(), Answer, nullptr, &host_);
    InterpDestroy(in);
    return ok;
  }
  Host host_;
  fs::path dir_;
};

TEST_F(HostSystem, MenuRecordFromTheArray) {
  auto& items = host_.arrays[0].items;
  items = {MakeString("one"), MakeInteger(5), MakeString("three long"), MakeString("")};
  for (int i = 0; i < 20; ++i) host_.arrays[1].items.push_back(MakeString(std::string(static_cast<size_t>(i % 7), 'x')));
  host_.arrays[2].items = {MakeInteger(1), MakeInteger(2)};
  host_.menu_answer = 2;
  // Items(0) with title, footer, column 3, row 4 and initial item 2; Items(1) with a number as
  // title, null footer and a text as column; then an array of integers, an empty array, a string
  // and no argument, none of which reaches the host.
  ASSERT_TRUE(Run("println(Menu(Items(0), \"Title\", \"Foot\", 3, 4, 2));\n"
                  "println(Menu(Items(1), 5, null, \"x\"));\n"
                  "println(Menu(Items(2)), \" \", Menu(Items(3)), \" \", Menu(\"text\"), \" \", Menu());\n"));
  EXPECT_EQ(host_.output, "2\r\n2\r\n-2 -2 -2 -2\r\n");
  ASSERT_EQ(host_.menus.size(), 2u);
  const MenuSeen& a = host_.menus[0];
  EXPECT_EQ(a.count, 4);
  // The width is the longest item text: "three long" has 10 characters.
  EXPECT_EQ(a.width, 10);
  EXPECT_EQ(a.rows, 4);
  EXPECT_EQ(a.title, "Title");
  EXPECT_EQ(a.footer, "Foot");
  EXPECT_EQ(a.column, 3);
  EXPECT_EQ(a.row, 4);
  EXPECT_EQ(a.initial, 2);
  EXPECT_EQ(a.texts, (std::vector<std::string>{"one", "-", "three long", ""}));
  const MenuSeen& b = host_.menus[1];
  EXPECT_EQ(b.count, 20);
  // Items i%7 characters long give a longest of 6; rows is the count for 4 items but 15 for 20.
  EXPECT_EQ(b.width, 6);
  EXPECT_EQ(b.rows, 15);
  EXPECT_EQ(b.title, "(null)");
  EXPECT_EQ(b.footer, "(null)");
  // The text "x" as column leaves column and row at -1 and the initial item at 0.
  EXPECT_EQ(b.column, -1);
  EXPECT_EQ(b.row, -1);
  EXPECT_EQ(b.initial, 0);
}

TEST_F(HostSystem, ProgressSystemEventsAndPrograms) {
  ASSERT_TRUE(Run("InitProgress();\nInitProgress(50, \"Title\", \"Text\");\nUseProgress(7);\nUseProgress(\"x\");\n"
                  "RemProgress();\nSystem(12, 3, \"text\");\nSystem();\n"
                  "println(TestEvent(250), \" \", TestEvent(), \" \", TestEvent(-1));\n"
                  "println(run(\"sh\", \"a b\", \">\", \"four\"), \" \", run(\"sh\"), \" \", run(\"no-such-program\"));\n"));
  // UseProgress("x") sends 0; InitProgress() sends a total of 1.
  EXPECT_EQ(host_.progress, (std::vector<std::string>{"init 1  ", "init 50 Title Text", "use 7", "use 0", "rem"}));
  // System() sends command 0, parameter 0 and an empty text.
  EXPECT_EQ(host_.system, (std::vector<std::string>{"12 3 text", "0 0 "}));
  EXPECT_EQ(host_.waits, (std::vector<int32_t>{-1, 0, 250}));  // arguments are evaluated last to first
  // run("sh") is recorded first because of that same order; omitted texts arrive empty, not null,
  // and "no-such-program" never reaches the host, so it returns -1 on its own.
  EXPECT_EQ(host_.runs, (std::vector<std::string>{"sh|||", "sh|a b|>|four"}));
  EXPECT_EQ(host_.output, "27 27 27\r\n7 7 -1\r\n");
}

}  // namespace
}  // namespace vel
