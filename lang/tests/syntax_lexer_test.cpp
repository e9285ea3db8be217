/*
 * Checks the lexer by feeding it text through a MemoryReader and looking at tokens, literals,
 * positions, template lines, host callbacks and diagnostics. The helpers RenderToken and LexAll
 * turn a whole lexing run into two blank-separated strings, one for tokens and one for errors.
 * This lets the table test compare each case as plain text. The other tests drive a Lexer
 * directly, always calling SetReader before Start. Start yields the first token and GetToken
 * advances; the position, template and host tests inspect the lexer state between these calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codepage.h"
#include "lang/lexer.h"

namespace vel::lang {
namespace {

// Renders one token as "kind:text" for comparison.
std::string RenderToken(const Lexer& lx) {
  // The lexer works in CP866, so text is converted back to UTF-8 and the expected strings can be
  // written in UTF-8.
  std::string text = Cp866ToUtf8(lx.text());
  switch (lx.token()) {
    case kTokIdent: return "id:" + text;
    // Strings use the literal rather than text, because the literal holds concatenated pieces such
    // as "ab" "cd" -> abcd, and text stops at 255 characters.
    case kTokString: return "str:" + Cp866ToUtf8(lx.literal().text);
    case kTokNumber: {
      const Literal& l = lx.literal();
      switch (l.type) {
        // std::to_string prints doubles with six decimals, which is why expectations read like
        // "dbl:2.500000".
        case kLitInteger: return "int:" + std::to_string(l.integer);
        case kLitDouble: return "dbl:" + std::to_string(l.real);
        case kLitDoubleL: return "dbll:" + std::to_string(static_cast<double>(l.real_l));
        // Money literals hold a count of hundredths, so $12.3 renders as money:1230.
        case kLitMoney: return "money:" + std::to_string(static_cast<long long>(l.real));
        case kLitMoneyL: return "moneyl:" + std::to_string(static_cast<long long>(l.real_l));
      }
      // Reached only for a literal type outside the five handled above.
      return "num?";
    }
    case kTokOther: return "other:" + text;
    default:
      // A token code in the kTokMacro..kTokBlob range whose text starts with a letter renders as
      // "kw:". Others, such as "<=", fall through to their bare text.
      if (lx.token() >= kTokMacro && lx.token() <= kTokBlob && !text.empty() &&
          (std::isalpha(static_cast<unsigned char>(text[0])) != 0)) {
        return "kw:" + text;
      }
      return text;
  }
}

struct LexResult {
  std::string tokens;  // tokens separated by blanks
  std::string errors;  // "code line:col" separated by blanks
};

// file_words switches the file-declaration words on as keywords. The input is converted to CP866
// first, and index mode is set before Start.
LexResult LexAll(const std::string& utf8_text, bool file_words = false) {
  std::string text = Utf8ToCp866(utf8_text);
  Diagnostics diag;
  Lexer lx(&diag, {});
  lx.SetFileWords(file_words);
  MemoryReader reader(text);
  lx.SetReader(&MemoryReader::Read, &reader);
  LexResult out;
  lx.SetIndexMode(true);
  lx.Start();
  // Start has already read the first token, so each pass renders before it advances. Empty input
  // gives empty tokens.
  while (lx.token() != kTokEof) {
    if (!out.tokens.empty()) out.tokens += ' ';
    out.tokens += RenderToken(lx);
    lx.GetToken();
  }
  // Each error is written as "code line:col" in the order Diagnostics recorded it.
  for (const CompileError& e : diag.errors()) {
    if (!out.errors.empty()) out.errors += ' ';
    out.errors += std::to_string(e.code) + " " + std::to_string(e.line) + ":" + std::to_string(e.column);
  }
  return out;
}

TEST(Lexer, TokensAndErrorsOfEdgeCases) {
  struct Case {
    const char* text;
    const char* tokens;
    const char* errors;
  } cases[] = {
      // Comments nest and stand as a blank.
      {"/* a /* b */ c */ x", "id:x", ""},
      {"a/**/b", "id:a id:b", ""},
      {"x /* a /* b */", "id:x", "2 1:3"},
      {"a /* unclosed", "id:a", "2 1:3"},
      // Keywords are case-insensitive; file words only inside declarations.
      {"IF If if", "kw:IF kw:If kw:if", ""},
      {"Txt key onerror ONERROR", "id:Txt id:key kw:onerror kw:ONERROR", ""},
      {"\xd0\xb0\xd0\x91\xd0\xb2 end", "id:\xd0\xb0\xd0\x91\xd0\xb2 kw:end", ""},
      // Numbers.
      {"1'000", "int:1000", ""},
      {"1.5e3L", "dbll:1500.000000", ""},
      {"12L", "int:12", ""},
      {"2.5 1.25e-2", "dbl:2.500000 dbl:0.012500", ""},
      {"7.", "dbl:7.000000", ""},
      {"1234567890123456789", "int:0", "4 1:1"},
      {"2147483647 2147483648", "int:2147483647 int:0", "4 1:12"},
      {"12345678901234567890", "int:0", "4 1:1"},
      {"1.5e1234", "dbl:0.000000", "4 1:1"},
      {"1.5e", "dbl:0.000000", "4 1:1"},
      {"3abc", "int:3 id:abc", ""},
      // Money literals are counts of hundredths.
      {"$12.3", "money:1230", ""},
      {"$12.345", "money:1234", ""},
      {"$.5", "money:50", ""},
      {"$1'000.01L", "moneyl:100001", ""},
      {"$ 1", "money:0 int:1", "5 1:1"},
      // Strings: escapes, concatenation across comments and lines.
      {"\"ab\" /* c */ \"cd\"", "str:abcd", ""},
      {"\"ab\"\n  \"cd\" x", "str:abcd id:x", ""},
      {R"("a\x41\q")", "str:aAq", ""},
      {R"("\"\\")", "str:\"\\", ""},
      {R"("\xZ1")", "str:xZ1", ""},
      {"\"abc", "str:abc", "3 1:1"},
      {"\"ab\ncd\"", "str:ab id:cd str:", "15 1:4 3 2:3"},
      // Operators.
      {"a<=b", "id:a <= id:b", ""},
      {"a< =b", "id:a < = id:b", ""},
      {"a==b!=c>=d>e", "id:a == id:b != id:c >= id:d > id:e", ""},
      {"(a,b);@c[1]:d.e*f/g+h-i", "( id:a , id:b ) ; @ id:c [ int:1 ] : id:d . id:e * id:f / id:g + id:h - id:i",
       ""},
      {"a ! b #", "id:a other:!  id:b other:#", ""},
      {"!x", "other:!x", ""},
      // Special identifiers keep braces and blanks.
      {"{\xd0\xa1\xd1\x83\xd0\xbc\xd0\xbc\xd0\xb0 \xd0\xb8\xd1\x82\xd0\xbe\xd0\xb3\xd0\xbe} x",
       "id:{\xd0\xa1\xd1\x83\xd0\xbc\xd0\xbc\xd0\xb0 \xd0\xb8\xd1\x82\xd0\xbe\xd0\xb3\xd0\xbe} id:x", ""},
      {"{abc", "id:{abc", "20 1:1"},
  };
  // The source text is attached to each failure so the failing case can be identified.
  for (const Case& c : cases) {
    LexResult r = LexAll(c.text);
    EXPECT_EQ(r.tokens, c.tokens) << c.text;
    EXPECT_EQ(r.errors, c.errors) << c.text;
  }
}

TEST(Lexer, FileWordsAreKeywordsOnlyWhenSwitchedOn) {
  // The same words are identifiers or keywords depending only on SetFileWords, with case ignored
  // either way.
  EXPECT_EQ(LexAll("txt Key blob", /*file_words=*/false).tokens, "id:txt id:Key id:blob");
  EXPECT_EQ(LexAll("txt Key blob", /*file_words=*/true).tokens, "kw:txt kw:Key kw:blob");
}

TEST(Lexer, LongIdentifierKeepsFirst255Letters) {
  std::string name(300, 'q');
  // Index 254 is the 255th character, so the 'z' marks the last letter kept and proves the cut is
  // exactly 255.
  name[254] = 'z';
  LexResult r = LexAll(name + " x");
  EXPECT_EQ(r.tokens, "id:" + name.substr(0, 255) + " id:x");
  EXPECT_EQ(r.errors, "");
}

TEST(Lexer, StringLiteralKeeps1023CharactersAndTextGetsFirst255) {
  std::string body(1100, 's');
  // The two pieces add up to 1100 characters, and they are joined into one literal that is cut to
  // 1023. The test then checks that one string token is followed by Eof, with no diagnostic.
  std::string text = "\"" + body.substr(0, 600) + "\" \"" + body.substr(600) + "\"";
  Diagnostics diag;
  Lexer lx(&diag, {});
  MemoryReader reader(text);
  lx.SetReader(&MemoryReader::Read, &reader);
  lx.Start();
  EXPECT_EQ(lx.token(), kTokString);
  EXPECT_EQ(lx.literal().text.size(), 1023u);
  EXPECT_EQ(lx.text().size(), 255u);
  EXPECT_EQ(lx.GetToken(), kTokEof);
  EXPECT_EQ(diag.count(), 0);
}

TEST(Lexer, PositionsTrackTabsLinesAndOffsets) {
  // "ab<TAB>x": the tab at column 3 moves x to column 9.
  std::string text = "ab\tx\r\n  a/b\n\"s\" y";
  Diagnostics diag;
  Lexer lx(&diag, {});
  MemoryReader reader(text);
  lx.SetReader(&MemoryReader::Read, &reader);
  // With a line base of 10 the first line reports as 11, and "\r\n" counts as a single line break.
  lx.SetLineBase(10);
  lx.Start();
  struct Expect {
    const char* text;
    int line, column, offset;
  } expected[] = {{"ab", 11, 1, 1},  {"x", 11, 9, 4}, {"a", 12, 3, 9},
                  {"/", 12, 4, 10}, {"b", 12, 5, 11}, {"s", 13, 1, 14}, {"y", 13, 5, 18}};
  for (const Expect& e : expected) {
    ASSERT_NE(lx.token(), kTokEof) << e.text;
    EXPECT_EQ(lx.token() == kTokString ? std::string(lx.literal().text) : std::string(lx.text()), e.text);
    EXPECT_EQ(lx.token_start().line, e.line) << e.text;
    EXPECT_EQ(lx.token_start().column, e.column) << e.text;
    EXPECT_EQ(lx.token_start().offset, e.offset) << e.text;
    lx.GetToken();
  }
  EXPECT_EQ(lx.token(), kTokEof);
  // The end of "y" and the previous end (after the string's quote).
  EXPECT_EQ(lx.prev_end().column, 6);
}

TEST(Lexer, TemplateLinesKeepTabLayoutAndDropColumnsLeftOfBracket) {
  // Columns up to and including the bracket column are dropped. The tab in "\tc" moves c to column
  // 9, and dropping columns 1 to 3 leaves five blanks before c. In "   d]" the d at column 4
  // becomes the first character.
  std::string text = "  [ab #\n\tc\n   d]\n  [x] (y) [\n  ]z";
  Diagnostics diag;
  Lexer lx(&diag, {});
  MemoryReader reader(text);
  lx.SetReader(&MemoryReader::Read, &reader);
  lx.Start();
  ASSERT_EQ(lx.token(), kTokLBracket);
  int indent = lx.token_start().column;
  EXPECT_EQ(indent, 3);
  std::vector<std::string> lines;
  std::string line;
  while (lx.ReadTemplateLine(indent, &line)) lines.push_back(line);
  // The '#' survives as text inside a template line.
  EXPECT_EQ(lines, (std::vector<std::string>{"ab #", "     c", "d"}));
  // Once the closing ']' is consumed, the lexer has already read the following token, here the
  // next '['.
  ASSERT_EQ(lx.token(), kTokLBracket);
  lines.clear();
  while (lx.ReadTemplateLine(lx.token_start().column, &line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"x"}));
  EXPECT_EQ(lx.token(), kTokLParen);
  lx.GetToken();
  // These three calls step over y, ')' and up to the third '['.
  lx.GetToken();
  lx.GetToken();
  ASSERT_EQ(lx.token(), kTokLBracket);
  lines.clear();
  while (lx.ReadTemplateLine(lx.token_start().column, &line)) lines.push_back(line);
  // A bracket whose content is only a line break and indentation yields a single empty line.
  EXPECT_EQ(lines, (std::vector<std::string>{""}));
  EXPECT_EQ(lx.token(), kTokIdent);
  EXPECT_EQ(diag.count(), 0);
}

TEST(Lexer, NestedBracketsAndUnclosedTemplate) {
  std::string text = "[a[b]c]\n[open";
  Diagnostics diag;
  Lexer lx(&diag, {});
  MemoryReader reader(text);
  lx.SetReader(&MemoryReader::Read, &reader);
  lx.Start();
  std::string line;
  ASSERT_TRUE(lx.ReadTemplateLine(1, &line));
  // Inner brackets stay part of the line; only the matching ']' ends the template.
  EXPECT_EQ(line, "a[b]c");
  EXPECT_FALSE(lx.ReadTemplateLine(1, &line));
  ASSERT_EQ(lx.token(), kTokLBracket);
  EXPECT_TRUE(lx.ReadTemplateLine(1, &line));
  EXPECT_EQ(line, "open");
  EXPECT_FALSE(lx.ReadTemplateLine(1, &line));
  EXPECT_EQ(lx.token(), kTokEof);
  ASSERT_EQ(diag.count(), 1);
  EXPECT_EQ(diag.errors()[0].code, kErrTemplateNotClosed);
  EXPECT_EQ(diag.errors()[0].line, 2);
  EXPECT_EQ(diag.errors()[0].column, 1);
}

struct LineLog {
  std::vector<int> lines;
  // A line number matching stop_at makes the callback return 1. The default of 0 never matches,
  // because reported lines start at 2.
  int stop_at = 0;
};

int LineCallback(int code, void* arg, void* user) {
  auto* log = static_cast<LineLog*>(user);
  // Codes other than kHostNewLine return 0 and are otherwise ignored.
  if (code != kHostNewLine) return 0;
  int line = static_cast<LinePosition*>(arg)->line;
  log->lines.push_back(line);
  return line == log->stop_at ? 1 : 0;
}

TEST(Lexer, HostHearsOfEveryNewLineAndMayStop) {
  LineLog log;
  HostHook host{&LineCallback, &log};
  Diagnostics diag(host);
  auto lx = Lexer::Open(&diag, host);
  ASSERT_NE(lx, nullptr);
  std::string text = "a\nb\n\nc";
  MemoryReader reader(text);
  lx->SetReader(&MemoryReader::Read, &reader);
  lx->Start();
  while (lx->GetToken() != kTokEof) {
  }
  EXPECT_EQ(log.lines, (std::vector<int>{2, 3, 4}));

  log = LineLog{};
  log.stop_at = 3;
  MemoryReader again(text);
  lx->SetReader(&MemoryReader::Read, &again);
  try {
    lx->Start();
    while (lx->GetToken() != kTokEof) {
    }
    FAIL() << "no abort";
  } catch (const CompileAbort& abort) {
    // A nonzero callback result is thrown as CompileAbort carrying that result. Diagnostics also
    // records kErrUserBreak at line -1.
    EXPECT_EQ(abort.reason, 1);
  }
  ASSERT_FALSE(diag.errors().empty());
  EXPECT_EQ(diag.errors().back().code, kErrUserBreak);
  EXPECT_EQ(diag.errors().back().line, -1);
}

// Returning 1 for kHostLexOpen makes Lexer::Open return nullptr.
int RefuseLexer(int code, void*, void*) { return code == kHostLexOpen ? 1 : 0; }

TEST(Lexer, HostMayRefuseOrReplaceTheKeywordTable) {
  Diagnostics diag;
  EXPECT_EQ(Lexer::Open(&diag, HostHook{&RefuseLexer, nullptr}), nullptr);

  static const Keyword kMine[] = {{"\x8F\x8E\x8A\x80", kTokWhile}};  // "ПОКА"
  auto lx = Lexer::Open(&diag, {});
  ReaderDescriptor desc = lx->SaveReader();
  // The keyword table travels in the reader descriptor, so replacing it means a SaveReader, edit,
  // RestoreReader round trip.
  desc.keywords = kMine;
  desc.keyword_count = 1;
  lx->RestoreReader(desc);
  std::string text = "\xAF\xAE\xAA\xA0 while";  // "пока while"
  MemoryReader reader(text);
  lx->SetReader(&MemoryReader::Read, &reader);
  lx->Start();
  EXPECT_EQ(lx->token(), kTokWhile);
  // The replacement table has one entry, so "while" is now an identifier; the first word matched
  // the entry without regard to case.
  EXPECT_EQ(lx->GetToken(), kTokIdent);
}

TEST(Lexer, SavedPositionResumesTheOuterText) {
  Diagnostics diag;
  Lexer lx(&diag, {});
  std::string outer = "a b c";
  MemoryReader r1(outer);
  lx.SetReader(&MemoryReader::Read, &r1);
  lx.Start();
  lx.GetToken();  // b
  ReaderDescriptor saved_reader = lx.SaveReader();
  // Both the reader and the position must be saved, and later restored, to return to the outer
  // text.
  LexPosition saved = lx.SavePosition();
  std::string inner = "x\ny";
  MemoryReader r2(inner);
  lx.SetReader(&MemoryReader::Read, &r2);
  lx.Start();
  EXPECT_EQ(lx.text(), "x");
  lx.RestoreReader(saved_reader);
  lx.RestorePosition(saved);
  EXPECT_EQ(lx.text(), "b");
  lx.GetToken();
  EXPECT_EQ(lx.text(), "c");
  // Resuming keeps the outer text's columns: c is at column 5 of "a b c".
  EXPECT_EQ(lx.token_start().column, 5);
}

TEST(Lexer, ExpectAndSkipToReportMissingAndUnexpectedTokens) {
  Diagnostics diag;
  Lexer lx(&diag, {});
  std::string text = "a ) ) ; b";
  MemoryReader reader(text);
  lx.SetReader(&MemoryReader::Read, &reader);
  lx.Start();
  // On success Expect advances past the token.
  EXPECT_TRUE(lx.Expect(kTokIdent));
  // On failure Expect does not consume ')' and reports the missing ';' at prev_end, the end of a.
  EXPECT_FALSE(lx.Expect(kTokSemicolon));
  // SkipTo reports only the first token it skips, so the two ')' yield one error, and it stops on
  // the ';'.
  EXPECT_TRUE(lx.SkipTo({kTokSemicolon}));
  EXPECT_EQ(lx.token(), kTokSemicolon);
  lx.GetToken();
  // When Eof comes before the target, SkipTo reports the first skipped token, b, and returns
  // false.
  EXPECT_FALSE(lx.SkipTo({kTokSemicolon}));
  ASSERT_EQ(diag.errors().size(), 3u);
  EXPECT_EQ(diag.errors()[0].code, kErrMissingToken);
  EXPECT_EQ(diag.errors()[0].text, ";");
  EXPECT_EQ(diag.errors()[0].column, 2);  // end of `a`
  EXPECT_EQ(diag.errors()[1].code, kErrUnexpectedToken);
  EXPECT_EQ(diag.errors()[1].text, ")");
  EXPECT_EQ(diag.errors()[1].column, 3);
  EXPECT_EQ(diag.errors()[2].code, kErrUnexpectedToken);
  EXPECT_EQ(diag.errors()[2].text, "b");
}

TEST(Lexer, ErrorTableTextsAreCp866) {
  // The table texts are stored in CP866 and are converted to UTF-8 for comparison.
  EXPECT_EQ(Cp866ToUtf8(ErrorEntryFor(2).text), "коментарий не закрыт");
  EXPECT_EQ(Cp866ToUtf8(ErrorEntryFor(15).text), "пропущен терминатор строки \"");
  EXPECT_EQ(ErrorEntryFor(18).kind, 'F');
  // A code with no entry, such as 99, gets the same text as code 1.
  EXPECT_EQ(ErrorEntryFor(99).text, ErrorEntryFor(1).text);
}

}  // namespace
}  // namespace vel::lang
