// The lexer of the macro language: characters from a reader function in,
// tokens with positions and literal values out.
//
// Characters are CP866 bytes 0..255 and -1 at the end of the text. Lines
// count from the line base + 1, columns from 1 (a tab moves to the next
// multiple of 8), byte offsets count characters read with a line feed as two
// (the offset in a file with CR LF line ends). Comments `/* */` nest and
// stand as one blank. Errors go through RaiseError to the Diagnostics the
// lexer was opened with; lexing goes on after them except for fatal ones,
// which throw CompileAbort.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/compile_errors.h"
#include "lang/token.h"

namespace vel::lang {

// Returns the next character (0..255) of a text, or -1 at its end.
using ReaderFn = int (*)(void* context);

// The reader and keyword table a compilation runs with (host code 7 may fill
// or replace them when the lexer is opened).
struct ReaderDescriptor {
  ReaderFn reader = nullptr;
  const Keyword* keywords = kKeywords;
  int keyword_count = kKeywordCount;
  void* context = nullptr;
};

// Reads a text held in memory; a CR before a LF is skipped, as a text-mode
// file read would.
class MemoryReader {
 public:
  explicit MemoryReader(std::string_view text) : text_(text) {}
  static int Read(void* self);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Reads a file in text mode (a CR before a LF is skipped).
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // Opens the file; false when it cannot be opened.
  bool Open(const std::string& path);
  static int Read(void* self);

 private:
  int Fill();
  std::FILE* file_ = nullptr;
  unsigned char buffer_[65536];
  size_t len_ = 0;
  size_t pos_ = 0;
};

// A place in the source text.
struct SourcePos {
  int32_t line = 1;
  int32_t column = 1;
  int32_t offset = 0;
};

// Value type codes of literals (the codes of the value model).
enum LiteralType : uint8_t {
  kLitInteger = 1,
  kLitMoney = 2,
  kLitDouble = 3,
  kLitMoneyL = 4,
  kLitDoubleL = 5,
  kLitString = 6,
};

// The value of the current number, money or string literal. Money types hold
// a count of hundredths. `text` points into the lexer's string buffer and is
// valid until the next token.
struct Literal {
  uint8_t type = kLitInteger;
  int32_t integer = 0;
  double real = 0;          // Double and Money
  long double real_l = 0;   // DoubleL and MoneyL
  std::string_view text;    // String
};

// The complete position state, saved to compile a nested text and resume.
struct LexPosition {
  uint8_t token;
  int32_t cur;
  SourcePos cur_pos;
  bool pending_lf;
  bool at_eof;
  bool pushed;
  int32_t pushed_char;
  SourcePos pushed_pos;
  bool pushed_lf;
  SourcePos token_start, token_end, prev_end;
  int32_t comment_depth;
  int32_t bracket_depth;
  bool template_pending;
  int32_t template_prev_column;
  std::string text;  // token text
  uint32_t hash;
  Literal literal;
  std::string strings;  // string literal buffer
};

class Lexer {
 public:
  // Creates a lexer that reports to diag. The host receives code 7 with the
  // reader descriptor and may fill it in; a nonzero answer refuses the
  // creation (nullptr). The file-declaration words start inactive.
  static std::unique_ptr<Lexer> Open(Diagnostics* diag, HostHook host = {});
  Lexer(Diagnostics* diag, HostHook host);

  // The reader, its context and the keyword table in force.
  ReaderDescriptor SaveReader() const { return desc_; }
  void RestoreReader(const ReaderDescriptor& desc);
  // Installs a reader with its context, keeping the keyword table.
  void SetReader(ReaderFn reader, void* context);

  LexPosition SavePosition() const;
  void RestorePosition(const LexPosition& pos);

  // The next Start numbers lines from base + 1 (the base is used once).
  void SetLineBase(int base) { line_base_ = base; }

  // Resets for a new text and reads its first token.
  void Start();

  // Advances to the next token and returns its code.
  int GetToken();

  // Whether the current token is in the set.
  bool TokenIn(TokenSet set) const { return set.Has(token_); }
  // Advances past the current token when it has the code; else raises error
  // 8 naming the expected token and stays.
  bool Expect(int code);
  // Error recovery: when the current token is in none of the sets raises
  // error 7 (6 at the end of the text) and skips to a token in one of them.
  // Returns whether the text has not ended.
  bool SkipTo(TokenSet set1, TokenSet set2 = {}, TokenSet set3 = {});

  // Raw line mode for output templates, used after a `[` token when index
  // mode is off. Reads one line of template text into *line, dropping columns
  // before indent; returns false (and reads the token after the template's
  // closing `]`'s character) when the template has ended.
  bool ReadTemplateLine(int indent, std::string* line);

  // Reports an error whose position and text follow from the code's kind.
  void RaiseError(int code, std::string_view arg = {});
  // Reports an error at a given position (kind P).
  void RaiseErrorAt(int code, const SourcePos& pos, std::string_view arg = {});

  // Whether `[` is an index token (true) or opens an output template.
  void SetIndexMode(bool on) { index_mode_ = on; }
  bool index_mode() const { return index_mode_; }

  // Switches the file-declaration words on or off.
  void SetFileWords(bool on);

  int token() const { return token_; }
  // Token text: identifier or operator characters, a literal's spelling,
  // the first 255 characters of a string literal.
  std::string_view text() const { return std::string_view(text_, text_len_); }
  // The identifier's text folded to lower case and its hash (identifiers only).
  std::string_view folded() const { return std::string_view(folded_, text_len_); }
  uint32_t hash() const { return hash_; }
  const Literal& literal() const { return literal_; }

  const SourcePos& token_start() const { return token_start_; }
  const SourcePos& token_end() const { return token_end_; }
  const SourcePos& prev_end() const { return prev_end_; }
  const SourcePos& current_pos() const { return cur_pos_; }
  int current_char() const { return cur_; }

  Diagnostics* diagnostics() const { return diag_; }

  // Case-insensitive hash of a folded name, as hash() computes it.
  static uint32_t HashFolded(std::string_view folded);
  // Folds a name to lower case (CP866 letters included).
  static void Fold(std::string_view name, std::string* out);

 private:
  int ReadChar();
  int NextChar();
  void SkipComment(const SourcePos& start);
  void ReadIdentifier();
  void ReadNumber();
  void ReadMoney();
  void ReadString();
  void ReadSpecialIdent();
  bool ReadOperator();
  bool ReadDigitRun(int limit, std::string* digits);
  void FinishIdentifier();
  void RebuildKeywords();
  void AppendText(int c) {
    if (text_len_ < 255) text_[text_len_++] = static_cast<char>(c);
  }

  Diagnostics* diag_;
  HostHook host_;
  ReaderDescriptor desc_;
  int active_keywords_ = kKeywordCount - kFileDeclKeywordCount;
  std::vector<std::string> folded_keywords_;

  uint8_t token_ = kTokNone;
  char text_[256] = {};
  char folded_[256] = {};
  int text_len_ = 0;
  uint32_t hash_ = 0;
  Literal literal_;
  char string_buf_[1024] = {};
  int string_len_ = 0;

  int32_t cur_ = -1;
  SourcePos cur_pos_{1, 0, 0};
  bool pending_lf_ = false;
  bool at_eof_ = false;
  bool pushed_ = false;
  int32_t pushed_char_ = 0;
  SourcePos pushed_pos_;
  bool pushed_lf_ = false;

  SourcePos token_start_, token_end_, prev_end_;
  int32_t comment_depth_ = 0;
  int32_t bracket_depth_ = 0;
  bool template_pending_ = false;
  int32_t template_prev_column_ = 0;
  bool index_mode_ = false;
  int line_base_ = 0;
};

}  // namespace vel::lang
