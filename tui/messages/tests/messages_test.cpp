// Message windows, choices, questions and prompts on a headless screen.
#include "tui/messages/messages.h"

#include <cstring>

#include "res/library.h"
#include "tui/fields/field_value.h"
#include "tui/messages/tests/rig.h"

namespace vel::tui::test {
namespace {

// Key codes fed by the rig's scripted reads; kEsc and kRightPress match kAnswerEsc and
// kAnswerRightPress.
constexpr int kEnter = 13, kEsc = 27, kRight = 333, kLeft = 331, kF1 = 315, kRightPress = 517;

// Each byte becomes a key code through unsigned char, so CP866 letters above 127 give codes
// 128..255 rather than negative numbers.
std::vector<int> Typed(const std::string& text) {
  std::vector<int> keys;
  for (unsigned char c : text) keys.push_back(c);
  return keys;
}

std::vector<int> Then(std::vector<int> keys, std::initializer_list<int> more) {
  keys.insert(keys.end(), more);
  return keys;
}

// One golden per window kind, each dumped while the window waits for a key.
TEST(MessageGolden, EachWindowKind) {
  // These values outlive the cases because the prompt lambdas capture them by reference; money is
  // checked after the loop.
  FieldValue date(kFtDate, 0);
  FieldValue money(kFtDoubleM, 2);
  struct Case {
    const char* golden;
    std::function<int()> show;
    std::vector<int> keys;
    // This is an index into rig.script.screens, one screen per key read.
    size_t dumpAt;  // the read whose screen is the golden
    int result;
  };
  // In the choice case, defaultCode 27 focuses button 0 and allows Esc; kRight moves the focus to
  // button 1 and Enter answers 1; the golden is the screen taken at the read after the move.
  const Case cases[] = {
      // A leading | is no empty line.
      {"message.txt", [] { return Message(Oem("|Записи обработаны|Всего: 12")); }, {kEsc}, 0, kEsc},
      {"alarm.txt", [] { return MessageBox(Oem("Ошибка|Файл не найден"), -1, -1, true); }, {kEsc}, 0, kEsc},
      {"choice.txt",
       [] {
         return ChoiceBox({Oem("Перезаписать существующий ресурс ?"), "E_FIELD"},
                          {Oem("   ~Д~а   "), Oem("   ~Н~ет  "), Oem(" ~О~тмена ")}, 8, 27, -1, -1, false,
                          Oem(" ~Enter~ Выбор"), Oem("Ресурс"));
       },
       {kRight, kEnter}, 1, 1},
      {"ask_no.txt", [] { return AskYesNo(Oem("Удалить запись ?"), 27); }, {kEnter}, 0, 0},
      {"ask_yes.txt", [] { return AskYesNo(Oem("Сохранить файл ?"), 28); }, {kEnter}, 0, 1},
      {"prompt_date.txt", [&] { return PromptValue(Oem("Дата платежа"), kFtDate, date.Data(), 0, 10); },
       Then(Typed("15.03.2024"), {kEnter}), 5, kEnter},
      {"prompt_money.txt", [&] { return PromptValue(Oem("Сумма к оплате"), kFtDoubleM, money.Data(), 2, 16); },
       Then(Typed("1234.5"), {kEnter}), 6, kEnter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    Rig rig;
    // The screen before the call is kept to check that closing the window restores it exactly.
    std::string before = rig.Dump();
    rig.Keys(c.keys);
    EXPECT_EQ(c.show(), c.result);
    // ASSERT ends the case before screens[c.dumpAt] is read when fewer reads took place.
    ASSERT_GT(rig.script.screens.size(), c.dumpAt);
    ExpectGolden(c.golden, rig.script.screens[c.dumpAt]);
    EXPECT_EQ(rig.Dump(), before) << "the window puts the screen back";
    // No read went past the scripted keys, so each window stopped exactly at its last key.
    EXPECT_EQ(rig.script.extraReads, 0);
  }
  // The accepted 1234.5 with 2 decimals is held as 123450, the amount in hundredths.
  EXPECT_DOUBLE_EQ(static_cast<double>(money.Number()), 123450);
}

TEST(SplitMessage, Lines) {
  Rig rig;
  std::string thirty;
  // Builds "1|2|...|30", thirty lines with no leading separator.
  for (int i = 1; i <= 30; ++i) thirty += (i > 1 ? "|" : "") + std::to_string(i);
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // Only the first leading | is dropped, so "||one" keeps an empty first line. An empty text is
  // one empty line, and a trailing | adds an empty last line. With the rig's default width of 80,
  // a long line is cut to 76.
  const Case cases[] = {
      {"|one|two", {"one", "two"}},
      {"||one", {"", "one"}},
      {"one\ntwo|three", {"one", "two", "three"}},
      {"", {""}},
      {"one|", {"one", ""}},
      {std::string(100, 'x'), {std::string(76, 'x')}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitMessage(c.text), c.lines) << c.text;
  std::vector<std::string> lines = SplitMessage(thirty);
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines.back(), "25");
}

TEST(MessageBox, ThirtyLinesShowTheFirst25) {
  // Thirty rows give room for 25 lines plus the two frame rows.
  Rig rig(80, 30);
  std::string text;
  for (int i = 1; i <= 30; ++i) text += (i > 1 ? "|line " : "line ") + std::to_string(i);
  rig.Keys({kEsc});
  Message(text);
  ASSERT_EQ(rig.script.screens.size(), 1u);
  const std::string& shown = rig.script.screens[0];
  // 27 rows centred on 30: the frame on rows 1 and 27, the lines between.
  EXPECT_NE(DumpRow(shown, 2).find("line 1"), std::string::npos);
  EXPECT_NE(DumpRow(shown, 26).find("line 25"), std::string::npos);
  EXPECT_NE(DumpRow(shown, 27).find("└"), std::string::npos);
  EXPECT_FALSE(DumpHas(shown, "line 26"));
}

TEST(MessageBox, StaysUntilEscOrRightPress) {
  struct Case {
    std::vector<int> keys;
    int result;
    size_t reads;
  };
  // Each closing key other than Esc or a right press reopens the message, so {'a', Enter, Esc}
  // takes three reads.
  const Case cases[] = {
      {{kEsc}, kEsc, 1},
      {{'a', kEnter, kEsc}, kEsc, 3},
      {{kRight, kRightPress}, kRightPress, 2},
      {{kF1, kEsc}, kEsc, 2},  // F1 shows help (two beeps here) and is read again
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Keys(c.keys);
    EXPECT_EQ(MessageBox("note"), c.result);
    EXPECT_EQ(rig.script.screens.size(), c.reads);
    // Two beeps each time the window opens, two for F1.
    EXPECT_EQ(rig.backend->Beeps(), 2 * static_cast<int>(c.reads)) << c.keys.size();
  }
}

TEST(AskYesNo, Keys) {
  // The hot letter in either case answers its button, so both the lower- and upper-case letter
  // count as yes.
  const int kYa = static_cast<unsigned char>(Oem("д")[0]);
  const int kBigYa = static_cast<unsigned char>(Oem("Д")[0]);
  const int kEn = static_cast<unsigned char>(Oem("н")[0]);
  struct Case {
    int defaultCode;
    std::vector<int> keys;
    int result;
  };
  const Case cases[] = {
      {27, {kEnter}, 0},
      {27, {kEsc}, 27},
      {27, {kYa}, 1},
      {27, {kBigYa}, 1},
      {28, {kEnter}, 1},
      {28, {kEn}, 0},
      {28, {kRightPress}, 27},  // a right press is Esc
      {27, {kRight, kEnter}, 1},
      {28, {kLeft, kEnter}, 0},
      {27, {kRight, kRight, kEnter}, 1},  // the last button's next is itself
      {1, {kEsc, kEnter}, 1},             // yes preselected, Esc does nothing
      {0, {kEsc, kRightPress, kEnter}, 0},
      {27, {'x', kEsc}, 27},  // a letter no button has is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "default " << c.defaultCode << ", " << c.keys.size() << " keys");
    Rig rig;
    std::string before = rig.Dump();
    rig.Keys(c.keys);
    EXPECT_EQ(AskYesNo("?", c.defaultCode), c.result);
    // Every scripted key was consumed; in the case {1, {Esc, Enter}}, Esc is read and ignored
    // before Enter answers.
    EXPECT_EQ(rig.script.next, c.keys.size());
    EXPECT_EQ(rig.script.extraReads, 0);
    // A question beeps only when it opens, even when ignored keys are read, because it is never
    // reopened.
    EXPECT_EQ(rig.backend->Beeps(), 2);
    EXPECT_EQ(rig.Dump(), before);
  }
}

TEST(QuietMode, AnswersWithoutShowing) {
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
  };
  const std::vector<std::string> three = {"~A~", "~B~", "~C~"};
  // In quiet mode, AskYesNo 27 gives 27-27 = 0 (no) and 28 gives 1 (yes); choice 29 gives button
  // 2, and choice 2, being below 27, is answered as it is.
  const Case cases[] = {
      {"AskYesNo 28", [] { return AskYesNo("?", 28); }, 1},
      {"AskYesNo 27", [] { return AskYesNo("?", 27); }, 0},
      {"AskYesNo 1", [] { return AskYesNo("?", 1); }, 1},
      {"AskYesNo 0", [] { return AskYesNo("?", 0); }, 0},
      {"choice 29", [&] { return ChoiceBox({"?"}, three, 3, 29); }, 2},
      {"choice 2", [&] { return ChoiceBox({"?"}, three, 3, 2); }, 2},
      {"message", [] { return Message("note"); }, 27},
      {"alarm", [] { return MessageF(true, "%d", 5); }, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // Quiet mode is global, so each case checks that it starts off and switches it back off so the
    // next case starts with it off.
    EXPECT_EQ(SetQuietMode(1), 0);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(rig.script.screens.size(), 0u) << "nothing is shown, no key is read";
    EXPECT_EQ(rig.backend->Beeps(), 0);
    EXPECT_EQ(SetQuietMode(0), 1);
  }
}

TEST(ChoiceBox, HotLettersAndLayout) {
  Rig rig;
  const std::vector<std::string> buttons = {Oem("   ~Д~а   "), Oem("   ~Н~ет  "), Oem(" ~О~тмена ")};
  struct Case {
    int key;
    int result;
  };
  const Case cases[] = {
      {static_cast<unsigned char>(Oem("о")[0]), 2},
      {static_cast<unsigned char>(Oem("Н")[0]), 1},
      {kEnter, 1},
  };
  std::vector<uint8_t> attrs;
  // The attributes are captured at every read; after the loop they hold those of the last call's
  // screen.
  rig.script.onRead = [&](size_t) {
    // These cells are the window's top-left corner and the first cell of each button, at a pitch
    // of 11 from column 25.
    attrs = {rig.AttrAt(22, 10), rig.AttrAt(25, 14), rig.AttrAt(36, 14), rig.AttrAt(47, 14)};
  };
  for (const Case& c : cases) {
    // The screens are cleared before each call, so screens[0] below is the screen of the final
    // Enter case.
    rig.Keys({c.key});
    rig.script.screens.clear();
    // defaultCode 28 focuses the second button and allows Esc; Enter on it answers 1.
    EXPECT_EQ(ChoiceBox({"Overwrite?", "E_FIELD"}, buttons, 8, 28), c.result);
  }
  // Three buttons of 8 at a pitch of 11 need 32 columns: the window is 36
  // wide at column 22; the lines take rows 1 and 2 of a window of 7 rows
  // whose top is (25 - 3 - 2) / 2; the buttons are on row 4 from column 3,
  // the second one focused.
  const std::string& shown = rig.script.screens[0];
  EXPECT_EQ(DumpRow(shown, 10).substr(0, 25), std::string(22, '.') + "┌");
  EXPECT_NE(DumpRow(shown, 11).find("│" + std::string(12, ' ') + "Overwrite?" + std::string(12, ' ') + "│"),
            std::string::npos);
  EXPECT_NE(DumpRow(shown, 14).find("   Да   "), std::string::npos);
  // The focused second button has an attribute of its own, and the two other buttons share one.
  EXPECT_EQ(attrs, (std::vector<uint8_t>{0x7F, 0x20, 0x4F, 0x20}));
}

// Makes every window allocation fail, whatever the request.
bool AlwaysFail(size_t) { return true; }

TEST(Windows, WithoutMemoryAnswerEsc) {
  const std::function<int()> calls[] = {
      [] { return AskYesNo("?", 28); },
      [] { return Message("note"); },
      [] {
        char text[9] = "";
        return PromptValue("Name", kFtString, text, sizeof text, 8);
      },
  };
  for (const auto& call : calls) {
    Rig rig;
    SetWindowAllocFault(AlwaysFail);
    rig.Keys({'x', kEsc});  // the out-of-memory status waits for Esc
    EXPECT_EQ(call(), kEsc);
    // Both scripted keys are read, 'x' and then Esc, and the call answers Esc without a window.
    EXPECT_EQ(rig.script.screens.size(), 2u);
    EXPECT_EQ(rig.script.extraReads, 0);
  }
}

TEST(PromptValue, AcceptsWithEnterOnly) {
  struct Case {
    int type;
    int size;
    std::vector<int> keys;
    int result;
    std::string edited;  // the value as an edit text afterwards
  };
  // A money value with 2 decimals edits as "1234.50". A string buffer of 9 holds 8 characters and
  // the terminator. The Esc and right-press cases only check the answer.
  const Case cases[] = {
      {kFtDate, 0, Then(Typed("15.03.2024"), {kEnter}), 13, "15.03.2024"},
      {kFtDoubleM, 2, Then(Typed("1234.5"), {kEnter}), 13, "1234.50"},
      {kFtLong, 0, Then(Typed("77"), {kEsc}), 27, ""},
      {kFtString, 9, Then(Typed("E_FIELD"), {kEnter}), 13, "E_FIELD"},
      {kFtString, 9, {kRightPress}, 27, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edited);
    Rig rig;
    FieldValue value(c.type, c.size);
    rig.Keys(c.keys);
    EXPECT_EQ(PromptValue("Value", c.type, value.Data(), c.size, 12), c.result);
    // The value is checked only after Enter, because text typed before Esc stays in the value.
    if (c.result == 13) {
      EXPECT_EQ(value.Format(0, true), c.edited);
    }
    EXPECT_EQ(rig.script.extraReads, 0);
  }
}

TEST(PromptValue, HiddenInputIsMasked) {
  Rig rig;
  char secret[9] = "";
  rig.Keys(Then(Typed("pass"), {kEnter}));
  EXPECT_EQ(PromptValue("Password", kFtString, secret, sizeof secret, 8, true), 13);
  EXPECT_STREQ(secret, "pass");
  // There are five reads: four letters, then Enter; screens[4] is taken with the whole word typed.
  ASSERT_EQ(rig.script.screens.size(), 5u);
  EXPECT_FALSE(DumpHas(rig.script.screens[4], "pass"));
  EXPECT_TRUE(DumpHas(rig.script.screens[4], "Password"));
}

TEST(ErrorTexts, Format) {
  Rig rig;
  struct Case {
    std::string actual;
    std::string expected;
  };
  // Code 130 is not in the table, so only the prefix remains; MATHLIB kinds 4 and 5 give no text
  // at all.
  const Case cases[] = {
      {FpuFaultMessage(126), "Ошибка FPU: целочисленное переполнение"},
      {FpuFaultMessage(127), "Ошибка FPU: целочисленное деление на нуль"},
      {FpuFaultMessage(129), "Ошибка FPU: неверная операция"},
      {FpuFaultMessage(131), "Ошибка FPU: деление на нуль"},
      {FpuFaultMessage(132), "Ошибка FPU: арифметическое переполнение"},
      {FpuFaultMessage(133), "Ошибка FPU: арифметическое антипереполнение"},
      {FpuFaultMessage(134), "Ошибка FPU: потеря точности"},
      {FpuFaultMessage(135), "Ошибка FPU: переполнение стека"},
      {FpuFaultMessage(130), "Ошибка FPU: "},
      {MathlibErrorMessage("log", 1), "Ошибка MATHLIB log (): неверный аргумент"},
      {MathlibErrorMessage("pow", 2), "Ошибка MATHLIB pow (): сингулярный аргумент"},
      {MathlibErrorMessage("exp", 3), "Ошибка MATHLIB exp (): переполнение интервала"},
      {MathlibErrorMessage("sin", 6), "Ошибка MATHLIB sin (): частичная потеря значимости"},
      {MathlibErrorMessage("exp", 4), ""},
      {MathlibErrorMessage("sin", 5), ""},
      {ResourceErrorText("E_FIELD", res::kLibNotFound),
       "Ошибка при загрузке ресурса|E_FIELD|" + Cp866ToUtf8(res::LibErrorText(res::kLibNotFound))},
      {HelpErrorText("menu.hlp", 12), "Ошибка загрузки страницы помощи|menu.hlp|страница #12"},
  };
  // Both sides are compared in UTF-8, so the expected texts can be written readably.
  for (const Case& c : cases) EXPECT_EQ(Cp866ToUtf8(c.actual), c.expected);
}

TEST(MessageF, CutsAt500Bytes) {
  Rig rig;
  std::string long_line(600, 'x');
  rig.Keys({kEsc});
  EXPECT_EQ(MessageF(false, "%s", long_line.c_str()), kEsc);
  // The 600 bytes are cut to 500 by MessageF, and the single line is then cut to 76 cells by the
  // message splitting.
  EXPECT_TRUE(DumpHas(rig.script.screens[0], std::string(76, 'x')));
}

}  // namespace
}  // namespace vel::tui::test
