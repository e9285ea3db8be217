/*
 * Turns the CP866 bytes from a reader function into tokens. ReadChar counts lines, columns and
 * offsets and asks the host at each new line. NextChar, built on it, turns nested comments and
 * line feeds into blanks, and GetToken dispatches on the first non-blank character to the
 * identifier, number, money, string, brace-identifier and operator readers. Token readers leave
 * the next unread character in cur_ for the following GetToken; a `[` outside index mode instead
 * stays current while the parser pulls raw template lines with ReadTemplateLine. Errors go to the
 * Diagnostics at a position chosen by the error's kind.
 */
#include "lang/lexer.h"

#include <charconv>
#include <cstring>

#include "base/codepage.h"

namespace vel::lang {
namespace {

// A string literal's token text keeps at most this many of its characters.
constexpr int kMaxIdent = 255;
// Longest string literal and template line; characters beyond it are dropped.
constexpr int kMaxString = 1023;
// Limits on the characters kept in the integer part, the fraction and the exponent; going past a
// limit makes the number invalid.
constexpr int kMaxIntChars = 19;
constexpr int kMaxFracChars = 19;
constexpr int kMaxExpDigits = 3;
// Integer-part limit for money literals, which are read as hundredths.
constexpr int kMaxMoneyIntChars = 29;

// Besides ASCII letters and underscore, bytes 128–175 and 224–239 count as letters; digits may
// follow the first letter.
bool IsLetter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 175) ||
         (c >= 224 && c <= 239);
}
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Every control byte and the space are blanks; -1 (end of text) is not.
bool IsBlank(int c) { return c >= 0 && c <= ' '; }
// Value of a hex digit, or -1 for any other character.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case fold table of CP866, built once.
struct FoldTable {
  uint8_t lower[256];
  FoldTable() {
    for (int i = 0; i < 256; ++i) lower[i] = Cp866ToLower(static_cast<uint8_t>(i));
  }
};
// Built during static initialisation, so Fold and FinishIdentifier only index an array.
const FoldTable kFold;

// Xor the byte in, then multiply with 32-bit wraparound; Lexer::HashFolded and FinishIdentifier
// both start from kHashSeed, so they agree.
inline uint32_t HashStep(uint32_t h, uint8_t c) { return (h ^ c) * 16777619u; }
constexpr uint32_t kHashSeed = 2166136261u;

}  // namespace

// ---- readers ----

int MemoryReader::Read(void* self) {
  auto* r = static_cast<MemoryReader*>(self);
  // A CR directly before a LF is dropped and the LF returned; a lone CR passes through.
  if (r->pos_ >= r->text_.size()) return -1;
  unsigned char c = static_cast<unsigned char>(r->text_[r->pos_++]);
  if (c == '\r' && r->pos_ < r->text_.size() && r->text_[r->pos_] == '\n') c = static_cast<unsigned char>(r->text_[r->pos_++]);
  return c;
}

FileReader::~FileReader() {
  if (file_) std::fclose(file_);
}

// Reopening closes any earlier file and empties the buffer.
bool FileReader::Open(const std::string& path) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "rb");
  len_ = pos_ = 0;
  return file_ != nullptr;
}

// Answers the number of bytes now buffered; 0 at end of file, on a read error or with no file
// open.
int FileReader::Fill() {
  if (!file_) return 0;
  len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
  pos_ = 0;
  return static_cast<int>(len_);
}

int FileReader::Read(void* self) {
  auto* r = static_cast<FileReader*>(self);
  if (r->pos_ >= r->len_ && r->Fill() == 0) return -1;
  unsigned char c = r->buffer_[r->pos_++];
  if (c == '\r') {
    // A CR at the buffer's end forces a refill to inspect the next byte; a CR at end of file is
    // returned as it is.
    if (r->pos_ >= r->len_ && r->Fill() == 0) return c;
    if (r->buffer_[r->pos_] == '\n') c = r->buffer_[r->pos_++];
  }
  return c;
}

// ---- lexer ----

std::unique_ptr<Lexer> Lexer::Open(Diagnostics* diag, HostHook host) {
  ReaderDescriptor desc;
  // The host may fill desc with its own reader and keyword table; a nonzero answer refuses the
  // lexer.
  if (host.Call(kHostLexOpen, &desc) != 0) return nullptr;
  auto lexer = std::make_unique<Lexer>(diag, host);
  // The constructor already folded the default table; RestoreReader refolds only when the host
  // changed it.
  lexer->RestoreReader(desc);
  return lexer;
}

Lexer::Lexer(Diagnostics* diag, HostHook host) : diag_(diag), host_(host) { RebuildKeywords(); }

void Lexer::RestoreReader(const ReaderDescriptor& desc) {
  // Compares pointer and count, not contents.
  bool table_changed = desc.keywords != desc_.keywords || desc.keyword_count != desc_.keyword_count;
  desc_ = desc;
  if (table_changed) RebuildKeywords();
}

void Lexer::SetReader(ReaderFn reader, void* context) {
  desc_.reader = reader;
  desc_.context = context;
}

void Lexer::RebuildKeywords() {
  folded_keywords_.clear();
  for (int i = 0; i < desc_.keyword_count; ++i) {
    std::string f;
    Fold(desc_.keywords[i].text, &f);
    folded_keywords_.push_back(std::move(f));
  }
  // The last kFileDeclKeywordCount entries are the file-declaration words and start inactive; a
  // shorter table keeps all its words active.
  active_keywords_ = desc_.keyword_count - kFileDeclKeywordCount;
  if (active_keywords_ < 0) active_keywords_ = desc_.keyword_count;
}

void Lexer::SetFileWords(bool on) {
  int base = desc_.keyword_count - kFileDeclKeywordCount;
  // The table is too short to hold the file-declaration words, so there is nothing to switch.
  if (base < 0) return;
  active_keywords_ = on ? desc_.keyword_count : base;
}

void Lexer::Fold(std::string_view name, std::string* out) {
  out->resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) (*out)[i] = static_cast<char>(kFold.lower[static_cast<uint8_t>(name[i])]);
}

uint32_t Lexer::HashFolded(std::string_view folded) {
  uint32_t h = kHashSeed;
  for (char c : folded) h = HashStep(h, static_cast<uint8_t>(c));
  return h;
}

LexPosition Lexer::SavePosition() const {
  LexPosition p{token_,      cur_,        cur_pos_,       pending_lf_,    at_eof_,
                pushed_,     pushed_char_, pushed_pos_,   pushed_lf_,     token_start_,
                token_end_,  prev_end_,   comment_depth_, bracket_depth_, template_pending_,
                template_prev_column_, {}, hash_, literal_, {}};
  // Buffers are copied by value, so a nested text may overwrite text_ and string_buf_ in the
  // meantime.
  p.text.assign(text_, text_len_);
  p.strings.assign(string_buf_, string_len_);
  return p;
}

void Lexer::RestorePosition(const LexPosition& p) {
  token_ = p.token;
  cur_ = p.cur;
  cur_pos_ = p.cur_pos;
  pending_lf_ = p.pending_lf;
  at_eof_ = p.at_eof;
  pushed_ = p.pushed;
  pushed_char_ = p.pushed_char;
  pushed_pos_ = p.pushed_pos;
  pushed_lf_ = p.pushed_lf;
  token_start_ = p.token_start;
  token_end_ = p.token_end;
  prev_end_ = p.prev_end;
  comment_depth_ = p.comment_depth;
  bracket_depth_ = p.bracket_depth;
  template_pending_ = p.template_pending;
  template_prev_column_ = p.template_prev_column;
  text_len_ = static_cast<int>(p.text.size());
  std::memcpy(text_, p.text.data(), p.text.size());
  // Refolds the restored text into folded_; the saved hash then replaces the computed one, which
  // need not match for non-identifier tokens.
  FinishIdentifier();
  hash_ = p.hash;
  string_len_ = static_cast<int>(p.strings.size());
  std::memcpy(string_buf_, p.strings.data(), p.strings.size());
  literal_ = p.literal;
  // The saved view points into the buffer as it was, so it is repointed at the restored copy.
  if (literal_.type == kLitString) literal_.text = std::string_view(string_buf_, string_len_);
}

void Lexer::Start() {
  // Column 0 so the first ReadChar makes it 1; the line base serves this text only and is then
  // cleared.
  cur_pos_ = SourcePos{line_base_ + 1, 0, 0};
  line_base_ = 0;
  cur_ = 0;
  pending_lf_ = false;
  at_eof_ = false;
  pushed_ = false;
  // Not kTokEof, so GetToken is not stopped by the end of an earlier text.
  token_ = kTokNone;
  text_len_ = 0;
  comment_depth_ = 0;
  bracket_depth_ = 0;
  template_pending_ = false;
  token_start_ = token_end_ = prev_end_ = SourcePos{1, 1, 0};
  NextChar();
  GetToken();
}

// Reads one raw character, keeping the position of the current character.
int Lexer::ReadChar() {
  // A pushed-back character returns with the position and line-feed flag it had.
  if (pushed_) {
    pushed_ = false;
    cur_ = pushed_char_;
    cur_pos_ = pushed_pos_;
    pending_lf_ = pushed_lf_;
    return cur_;
  }
  // The end is sticky: the reader is not called again.
  if (at_eof_) return cur_ = -1;
  int c = desc_.reader ? desc_.reader(desc_.context) : -1;
  // The line advances only when the character after a LF is read, so the LF itself keeps its own
  // line's position.
  if (pending_lf_) {
    pending_lf_ = false;
    ++cur_pos_.line;
    cur_pos_.column = 0;
    if (host_.fn) {
      LinePosition lp{cur_pos_.line, cur_pos_.column};
      // A nonzero host answer marks the text ended and raises the user-break error.
      if (host_.Call(kHostNewLine, &lp) != 0) {
        cur_ = -1;
        at_eof_ = true;
        RaiseError(kErrUserBreak);
      }
    }
  }
  if (c < 0) {
    at_eof_ = true;
    ++cur_pos_.column;
    return cur_ = -1;
  }
  // A tab reads as a blank and jumps to the next multiple of 8: after column 3, 3|7 = 7, then +1
  // puts the tab at column 8.
  if (c == '\t') {
    c = ' ';
    cur_pos_.column |= 7;
  }
  ++cur_pos_.column;
  // A LF counts two bytes, matching CR LF on disk.
  cur_pos_.offset += (c == '\n') ? 2 : 1;
  pending_lf_ = (c == '\n');
  return cur_ = c;
}

// Reads the next character with comments standing as one blank and line
// feeds as blanks.
int Lexer::NextChar() {
  int c = ReadChar();
  if (c == '/') {
    SourcePos slash_pos = cur_pos_;
    bool slash_lf = pending_lf_;
    // The character after a slash decides: `*` opens a comment, anything else is pushed back.
    int d = ReadChar();
    if (d == '*') {
      SkipComment(slash_pos);
      return cur_ = ' ';
    }
    // Keep the character after the slash for the next read, with its position.
    pushed_ = true;
    pushed_char_ = d;
    pushed_pos_ = cur_pos_;
    pushed_lf_ = pending_lf_;
    // The slash becomes current again with its own position and line-feed flag.
    cur_pos_ = slash_pos;
    pending_lf_ = slash_lf;
    return cur_ = '/';
  }
  // ReadChar keeps the LF for line counting; token readers see a blank.
  if (c == '\n') return cur_ = ' ';
  return c;
}

void Lexer::SkipComment(const SourcePos& start) {
  comment_depth_ = 1;
  int c = ReadChar();
  while (comment_depth_ > 0) {
    if (c < 0) {
      comment_depth_ = 0;
      RaiseErrorAt(kErrCommentNotClosed, start);
      return;
    }
    if (c == '/') {
      c = ReadChar();
      if (c == '*') {
        ++comment_depth_;
        c = ReadChar();
      }
      continue;
    }
    if (c == '*') {
      c = ReadChar();
      if (c == '/') {
        --comment_depth_;
        // At depth 0 the character after the final `/` is left unread; NextChar returns a blank in
        // its place, and the next read continues after the comment.
        if (comment_depth_ > 0) c = ReadChar();
      }
      continue;
    }
    c = ReadChar();
  }
}

int Lexer::GetToken() {
  if (token_ == kTokEof) return token_;
  // Keeps the end of the token being left for errors reported just after it.
  prev_end_ = token_end_;
  // A template `[` was left current and no template was read, so step past it now.
  if (template_pending_) {
    template_pending_ = false;
    NextChar();
  }
  while (IsBlank(cur_)) NextChar();
  token_start_ = cur_pos_;
  text_len_ = 0;
  int c = cur_;
  if (c < 0) {
    token_ = kTokEof;
    token_end_ = cur_pos_;
    return token_;
  }
  if (IsLetter(c)) {
    ReadIdentifier();
  } else if (IsDigit(c)) {
    ReadNumber();
  } else if (c == '$') {
    ReadMoney();
  } else if (c == '"') {
    ReadString();
    // String reading has set token_end_ at its closing quote, not after the blanks it skipped.
    return token_;
  } else if (c == '{') {
    ReadSpecialIdent();
  } else {
    bool read_next = ReadOperator();
    // cur_ stays on the `[` so ReadTemplateLine can take the following characters raw.
    if (token_ == kTokLBracket && !index_mode_) {
      // The template text starts with the character after `[`.
      template_pending_ = true;
      bracket_depth_ = 1;
      template_prev_column_ = cur_pos_.column;
      token_end_ = cur_pos_;
      return token_;
    }
    // Operators that already read one character past themselves clear read_next, so that character
    // is not skipped.
    if (read_next) NextChar();
  }
  token_end_ = cur_pos_;
  return token_;
}

void Lexer::FinishIdentifier() {
  uint32_t h = kHashSeed;
  for (int i = 0; i < text_len_; ++i) {
    uint8_t f = kFold.lower[static_cast<uint8_t>(text_[i])];
    folded_[i] = static_cast<char>(f);
    h = HashStep(h, f);
  }
  hash_ = h;
}

void Lexer::ReadIdentifier() {
  int c = cur_;
  // Characters past 255 are consumed but dropped by AppendText, so long names are cut rather than
  // rejected.
  while (IsLetter(c) || IsDigit(c)) {
    AppendText(c);
    c = NextChar();
  }
  FinishIdentifier();
  std::string_view f = folded();
  token_ = kTokIdent;
  // Case-insensitive linear search of the active keyword prefix; a match replaces kTokIdent with
  // the keyword's code.
  for (int i = 0; i < active_keywords_; ++i) {
    if (folded_keywords_[i] == f) {
      token_ = desc_.keywords[i].code;
      break;
    }
  }
}

void Lexer::ReadSpecialIdent() {
  AppendText('{');
  for (;;) {
    int c = ReadChar();
    if (c < 0) {
      RaiseErrorAt(kErrSpecialIdentNotClosed, token_start_);
      break;
    }
    AppendText(c);
    if (c == '}') {
      NextChar();
      break;
    }
  }
  FinishIdentifier();
  token_ = kTokIdent;
}

// Reads digits and apostrophes, at most `limit` characters, into digits
// (apostrophes dropped) and the token text. Returns false when the limit was
// reached while digits still followed (those are read and dropped).
bool Lexer::ReadDigitRun(int limit, std::string* digits) {
  // n counts apostrophes too, so `1'000'000` uses 9 of the limit and yields the digits 1000000.
  int n = 0;
  bool ok = true;
  int c = cur_;
  while (IsDigit(c) || c == '\'') {
    if (n < limit) {
      if (c != '\'') digits->push_back(static_cast<char>(c));
      AppendText(c);
      ++n;
    } else {
      ok = false;
    }
    c = NextChar();
  }
  return ok;
}

void Lexer::ReadNumber() {
  token_ = kTokNumber;
  literal_ = Literal{};
  literal_.type = kLitInteger;
  std::string digits;
  int c = cur_;
  bool valid = true;
  if (c == '.') {
    digits = "0";
  } else {
    valid = ReadDigitRun(kMaxIntChars, &digits);
    c = cur_;
  }
  // An exponent is recognised only after a point, so `1e5` lexes as the integer 1 followed by the
  // identifier e5.
  if (c == '.') {
    literal_.type = kLitDouble;
    digits.push_back('.');
    AppendText('.');
    c = NextChar();
    valid = ReadDigitRun(kMaxFracChars, &digits) && valid;
    c = cur_;
    if (c == 'e' || c == 'E') {
      digits.push_back('e');
      AppendText(c);
      c = NextChar();
      if (c == '+' || c == '-') {
        digits.push_back(static_cast<char>(c));
        AppendText(c);
        c = NextChar();
      }
      // Up to three exponent digits; more, or none as in `1.5e`, make the number invalid.
      int n = 0;
      while (IsDigit(c)) {
        if (n < kMaxExpDigits) {
          digits.push_back(static_cast<char>(c));
          AppendText(c);
        } else {
          valid = false;
        }
        ++n;
        c = NextChar();
      }
      if (n == 0) valid = false;
    }
  }
  // An `l` turns a Double into DoubleL; on an integer it is accepted and changes nothing.
  if (c == 'l' || c == 'L') {
    AppendText(c);
    if (literal_.type == kLitDouble) literal_.type = kLitDoubleL;
    c = NextChar();
  }
  if (valid && !digits.empty()) {
    const char* b = digits.data();
    const char* e = b + digits.size();
    if (literal_.type == kLitInteger) {
      int64_t v = 0;
      auto r = std::from_chars(b, e, v);
      // Parsed as 64 bits so overflow is caught: 3000000000 exceeds INT32_MAX and is reported as a
      // bad number with value 0.
      valid = r.ec == std::errc() && r.ptr == e && v <= INT32_MAX;
      literal_.integer = valid ? static_cast<int32_t>(v) : 0;
    } else if (literal_.type == kLitDouble) {
      auto r = std::from_chars(b, e, literal_.real);
      valid = r.ec == std::errc() && r.ptr == e;
    } else {
      auto r = std::from_chars(b, e, literal_.real_l);
      valid = r.ec == std::errc() && r.ptr == e;
    }
  } else {
    valid = false;
  }
  // An invalid number still yields a number token, with value 0.
  if (!valid) {
    literal_.integer = 0;
    literal_.real = 0;
    literal_.real_l = 0;
    RaiseError(kErrBadNumber);
  }
}

void Lexer::ReadMoney() {
  token_ = kTokNumber;
  literal_ = Literal{};
  literal_.type = kLitMoney;
  AppendText('$');
  int c = NextChar();
  std::string whole;
  std::string frac;
  bool valid = true;
  bool point = false;
  if (c == '.') {
    whole = "0";
  } else {
    valid = ReadDigitRun(kMaxMoneyIntChars, &whole);
    c = cur_;
  }
  if (c == '.') {
    point = true;
    AppendText('.');
    c = NextChar();
    valid = ReadDigitRun(kMaxFracChars, &frac) && valid;
    c = cur_;
  }
  if (c == 'l' || c == 'L') {
    AppendText(c);
    literal_.type = kLitMoneyL;
    c = NextChar();
  }
  // A bare `$` has no digits and is invalid.
  if (whole.empty() && !point) valid = false;
  if (valid) {
    // Hundredths: the whole part and the first two fraction digits.
    std::string hundredths = whole.empty() ? "0" : whole;
    // The fraction is cut or padded to two digits without rounding: `$12.5` gives 1250 hundredths,
    // `$1.239` gives 123.
    frac.resize(2, '0');
    hundredths += frac;
    const char* b = hundredths.data();
    const char* e = b + hundredths.size();
    if (literal_.type == kLitMoney) {
      valid = std::from_chars(b, e, literal_.real).ec == std::errc();
    } else {
      valid = std::from_chars(b, e, literal_.real_l).ec == std::errc();
    }
  }
  if (!valid) {
    literal_.real = 0;
    literal_.real_l = 0;
    RaiseError(kErrBadMoney);
  }
}

void Lexer::ReadString() {
  token_ = kTokString;
  literal_ = Literal{};
  literal_.type = kLitString;
  string_len_ = 0;
  // Characters past 1023 are dropped silently; the literal stays valid.
  auto put = [this](int ch) {
    if (string_len_ < kMaxString) string_buf_[string_len_++] = static_cast<char>(ch);
  };
  for (;;) {
    // cur_ is the opening quote of a piece.
    bool closed = false;
    int c = ReadChar();
    for (;;) {
      if (c < 0) {
        RaiseErrorAt(kErrStringNotClosed, token_start_);
        break;
      }
      if (c == '"') {
        closed = true;
        // Each closing quote moves the token end just past itself, so the token ends after the
        // last concatenated piece.
        token_end_ = SourcePos{cur_pos_.line, cur_pos_.column + 1, cur_pos_.offset + 1};
        break;
      }
      if (c == '\n') {
        // The line end ends the string with an error, and the LF stands as a blank.
        RaiseError(kErrLineEndInString);
        cur_ = ' ';
        break;
      }
      if (c == '\\') {
        c = ReadChar();
        // A backslash at the end of text leaves c at -1, so the loop reports the unclosed string.
        if (c < 0) continue;
        switch (c) {
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'f': c = '\f'; break;
          case 'x':
          case 'X': {
            int h1 = ReadChar();
            int v1 = HexValue(h1);
            if (v1 < 0) {
              // Not an escape after all: the x stands for itself.
              put(c);
              c = h1;
              continue;
            }
            int h2 = ReadChar();
            int v2 = HexValue(h2);
            // `\x4g` keeps x and 4 and goes on with g; in both fallbacks the backslash is lost.
            if (v2 < 0) {
              put(c);
              put(h1);
              c = h2;
              continue;
            }
            // Two hex digits combine as v1*16+v2: `\x4F` gives 4*16+15 = 79.
            c = v1 * 16 + v2;
            break;
          }
          // Any other escaped character stands for itself, so `\"` gives a quote and `\\` a
          // backslash.
          default: break;
        }
      }
      put(c);
      c = ReadChar();
    }
    if (!closed) {
      // At the end of text, the token ends at the end position.
      if (cur_ < 0) token_end_ = cur_pos_;
      break;
    }
    // Adjacent literals concatenate across blanks, line ends and comments.
    c = NextChar();
    while (IsBlank(c)) c = NextChar();
    // The first non-blank that is not a quote stays current for the next token.
    if (c != '"') break;
  }
  literal_.text = std::string_view(string_buf_, string_len_);
  text_len_ = string_len_ < kMaxIdent ? string_len_ : kMaxIdent;
  std::memcpy(text_, string_buf_, text_len_);
}

bool Lexer::ReadOperator() {
  int c = cur_;
  AppendText(c);
  bool read_next = true;
  // Used for `=`, `<` and `>`: `<=` gives kTokLe, while `<x` gives kTokLt with x already current.
  auto two = [this, &read_next](int second, uint8_t pair, uint8_t single) {
    int d = NextChar();
    if (d == second) {
      AppendText(d);
      token_ = pair;
    } else {
      // The character after the operator is already current.
      token_ = single;
      read_next = false;
    }
  };
  switch (c) {
    case '(': token_ = kTokLParen; break;
    case ')': token_ = kTokRParen; break;
    case ',': token_ = kTokComma; break;
    case ';': token_ = kTokSemicolon; break;
    case '+': token_ = kTokPlus; break;
    case '-': token_ = kTokMinus; break;
    case '*': token_ = kTokStar; break;
    case '/': token_ = kTokSlash; break;
    case '@': token_ = kTokAt; break;
    case '[': token_ = kTokLBracket; break;
    case ']': token_ = kTokRBracket; break;
    case ':': token_ = kTokColon; break;
    case '.': token_ = kTokDot; break;
    case '=': two('=', kTokEq, kTokAssign); break;
    case '<': two('=', kTokLe, kTokLt); break;
    case '>': two('=', kTokGe, kTokGt); break;
    case '!': {
      int d = NextChar();
      if (d == '=') {
        AppendText(d);
        token_ = kTokNe;
      } else {
        // A lone `!` starts no token; the character after it goes with it.
        token_ = kTokOther;
        if (d >= 0) AppendText(d);
      }
      break;
    }
    // Any other character is a one-character kTokOther.
    default: token_ = kTokOther; break;
  }
  return read_next;
}

bool Lexer::Expect(int code) {
  if (token_ == code) {
    GetToken();
    return true;
  }
  // Stays on the wrong token so the caller can recover with SkipTo.
  RaiseError(kErrMissingToken, TokenDisplayName(code));
  return false;
}

bool Lexer::SkipTo(TokenSet set1, TokenSet set2, TokenSet set3) {
  TokenSet all = set1 | set2 | set3;
  // Already at a wanted token, so no error is raised; the result is still false when that token is
  // the end of text.
  if (all.Has(token_)) return token_ != kTokEof;
  RaiseError(token_ == kTokEof ? kErrUnexpectedEof : kErrUnexpectedToken);
  while (token_ != kTokEof && !all.Has(token_)) GetToken();
  return token_ != kTokEof;
}

bool Lexer::ReadTemplateLine(int indent, std::string* line) {
  // Template lines read raw characters here, so the pending step past `[` is dropped.
  template_pending_ = false;
  line->clear();
  for (;;) {
    int c = ReadChar();
    if (c < 0) {
      // A last unterminated line is still delivered; the next call meets the end again and reports
      // the template unclosed at its `[`.
      if (!line->empty()) return true;
      RaiseErrorAt(kErrTemplateNotClosed, token_start_);
      bracket_depth_ = 0;
      GetToken();
      return false;
    }
    int col = cur_pos_.column;
    if (c == '\n') {
      // A new line restarts the blank padding below from column 0.
      template_prev_column_ = 0;
      return true;
    }
    if (c == '[') ++bracket_depth_;
    // Nested bracket pairs are template text; only the `]` that brings the depth to 0 closes it.
    if (c == ']' && --bracket_depth_ == 0) {
      if (!line->empty()) {
        // Ends the template on the next call.
        bracket_depth_ = 1;
        // Pushing the `]` back with depth 1 makes the next call meet it again with an empty line
        // and end the template there.
        pushed_ = true;
        pushed_char_ = c;
        pushed_pos_ = cur_pos_;
        pushed_lf_ = pending_lf_;
        return true;
      }
      // Steps past the `]` and reads the token after the template; false tells the caller the
      // template has ended.
      NextChar();
      token_end_ = cur_pos_;
      GetToken();
      return false;
    }
    // Characters in columns before indent are dropped but still update the previous column.
    if (col < indent) {
      template_prev_column_ = col;
      continue;
    }
    if (c == ' ') {
      // A blank fills every column since the previous character: with indent 2 and a character at
      // column 5, a tab landing at column 8 adds three spaces.
      int from = template_prev_column_ > indent ? template_prev_column_ : indent;
      for (int i = from; i < col && line->size() < static_cast<size_t>(kMaxString); ++i) line->push_back(' ');
    } else {
      line->push_back(static_cast<char>(c));
    }
    template_prev_column_ = col;
    // A full line is returned as is, and the rest of the source line comes with the next call.
    if (line->size() >= static_cast<size_t>(kMaxString)) return true;
  }
}

void Lexer::RaiseErrorAt(int code, const SourcePos& pos, std::string_view arg) {
  diag_->Report(code, pos.line, pos.column, pos.offset, std::string(arg));
}

void Lexer::RaiseError(int code, std::string_view arg) {
  // The kind in the error table picks the place: A and E just after the previous token, B, N and P
  // at the token's start, C at the current character, K at the token's start with its text as
  // argument, any other kind with no position (-1).
  const ErrorEntry& e = ErrorEntryFor(code);
  switch (e.kind) {
    case 'A':
    case 'E':
      RaiseErrorAt(code, prev_end_, arg);
      return;
    case 'B':
    case 'N':
      RaiseErrorAt(code, token_start_, arg);
      return;
    case 'C':
      RaiseErrorAt(code, cur_pos_, arg);
      return;
    case 'K':
      RaiseErrorAt(code, token_start_, text());
      return;
    case 'P':
      RaiseErrorAt(code, token_start_, arg);
      return;
    default:
      diag_->Report(code, -1, -1, -1, std::string(arg));
      return;
  }
}

}  // namespace vel::lang
