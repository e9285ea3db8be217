/*
 * Translates resources between their binary payloads and a line-oriented text form, and moves
 * whole lists of them to and from resource libraries. ResourceBlock parses a payload with the
 * payload.h readers and prints it as statements. It leaves out the pool size, section text sizes,
 * menu counts and field links when they equal the values the compiler recomputes. A payload that
 * cannot be parsed, or of an unknown kind, is printed as a raw hex block. CompileResourceText runs
 * Parser over the text. Each line becomes a Statement whose tokens are taken by keyword handlers,
 * and EndBlock fills the omitted values and encodes each block with the payload writers.
 */
#include "res/res_text.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/codepage.h"
#include "base/text_form.h"
#include "res/payload.h"

namespace vel::res {
namespace {

// Colour style names, indexed by the style's code; Override and StyleOverride store index + 1 in
// the high byte.
const char* const kColourNames[] = {"SMES", "RMES", "SHLP", "SMEN", "SCOM", "SBCM", "SCRL"};
const char* const kFrameNames[] = {"none", "double", "single", "solid", "combo1", "combo2"};
// Value type names indexed by the type code; codes from 19 up print as numbers.
const char* const kTypeNames[] = {"INT",    "LONG", "FLOAT", "FLOATG", "DOUBLE", "DOUBLEG", "DOUBLEM",
                                  "STRING", "SNR",  "DATE",  "TIME",   "SHTM",   "CHR",     "UCHR",
                                  "LDMON",  "LDMONR", "DOUBLER", "LDOUBLE", "NUMSTR"};
struct KindName {
  int kind;
  const char* name;
};
const KindName kFieldKinds[] = {{1, "edit"}, {2, "select"}, {3, "button"},   {4, "memo"}, {5, "view"},
                                {6, "note"}, {7, "item"},   {8, "memoview"}, {15, "row"}};
// The block keyword for each panel resource kind; the same table selects the kind when compiling.
const KindName kPanelKinds[] = {{kResPanel, "panel"}, {kResScrol, "scrol"}, {kResBscrol, "bscrol"},
                                {kResLscrol, "lscrol"}};

// 32 bytes, or 64 hex digits, per tail or data line.
constexpr int kHexPerLine = 32;

bool IsPanelKind(int kind) {
  return kind == kResPanel || kind == kResScrol || kind == kResBscrol || kind == kResLscrol;
}

// ---- Writing ------------------------------------------------------------------------

std::string Num(long v) { return std::to_string(v); }

std::string HexNum(unsigned long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%lX", v);
  return buf;
}

using textform::Quote;

// A text stored with its NUL: quoted without it, or b"..." when it is not so stored.
std::string NulText(const std::string& stored) {
  // Only a text whose single NUL is its last byte gets the short form. "OK\0" prints as "OK",
  // while "OK" without a NUL, or "A\0B\0", print as b"..." so NulStored rebuilds the exact bytes.
  if (!stored.empty() && stored.back() == '\0' && stored.find('\0') == stored.size() - 1)
    return Quote(std::string_view(stored).substr(0, stored.size() - 1));
  return "b" + Quote(stored);
}

// Commas separate list items in the text form, so a bare word has none.
bool BareSafe(const std::string& text) { return textform::BareSafe(text, ","); }

// Names that need no quoting are printed converted from CP866 to UTF-8; others are quoted.
std::string NameWord(const std::string& name) { return BareSafe(name) ? Cp866ToUtf8(name) : Quote(name); }

// Each table lookup falls back to the plain number for a code past its table; the parser accepts
// those numbers up to 255, so any byte value round-trips.
std::string Colour(unsigned v) { return v < 7 ? kColourNames[v] : Num(v); }
std::string Frame(unsigned v) { return v < 6 ? kFrameNames[v] : Num(v); }
std::string Type(unsigned v) { return v < 19 ? kTypeNames[v] : Num(v); }

// A style override: colour style + 1 in the high byte.
std::string Override(uint16_t style) {
  // A low byte of 0 and a high byte of 1 to 7 name a colour, so 0x0300 prints as SHLP; any other
  // value, such as 0x0305, prints in hex.
  if ((style & 0xFF) == 0 && style >> 8 >= 1 && style >> 8 <= 7) return kColourNames[(style >> 8) - 1];
  return HexNum(style);
}

std::string Flag(const char* word, uint8_t v) {
  // 0 prints nothing, 1 the bare word, and other values word=N, the forms FlagWord accepts.
  if (v == 0) return "";
  if (v == 1) return std::string(" ") + word;
  return std::string(" ") + word + "=" + Num(v);
}

void HexLines(const char* keyword, const std::string& bytes, const char* indent, std::string* out) {
  // Empty bytes produce no line; the parser's Hex appends each line's bytes in order.
  for (size_t i = 0; i < bytes.size(); i += kHexPerLine) {
    *out += indent;
    *out += keyword;
    *out += ' ';
    for (size_t j = i; j < std::min(bytes.size(), i + kHexPerLine); ++j) {
      char h[4];
      std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(bytes[j]));
      *out += h;
    }
    *out += '\n';
  }
}

std::string BlockStart(const char* word, const ResourceData& r, bool versionAlways) {
  std::string out = std::string(word) + " " + NameWord(ResName(r.name));
  // Version 0 is left out unless versionAlways is set, matching the parser's default of 0.
  if (versionAlways || r.version != 0) out += " version=" + Num(r.version);
  return out + "\n";
}

void WritePanelText(const ResourceData& r, const Panel& p, std::string* out) {
  const char* word = "panel";
  // The block keyword comes from the resource kind, with panel as the default.
  for (const KindName& k : kPanelKinds)
    if (k.kind == r.kind) word = k.name;
  *out += BlockStart(word, r, false);
  if (p.version == 1 && !p.comment.empty()) *out += "  comment " + Quote(p.comment) + "\n";
  *out += "  style " + Colour(p.style & 0xFF);
  // The style word splits into colour in the low byte and frame in the high byte, the two parts of
  // the style statement.
  if (p.style >> 8) *out += " frame=" + Frame(p.style >> 8);
  *out += "\n  rect " + Num(p.x1) + " " + Num(p.y1) + " " + Num(p.x2) + " " + Num(p.y2) + "\n";
  if (p.help) *out += "  help " + Num(p.help) + "\n";
  if (p.firstField != kNoFirstField) *out += "  first " + Num(p.firstField) + "\n";
  if (p.rows || p.areaX || p.areaY || p.rowWidth || p.rowHeight)
    *out += "  rows " + Num(p.rows) + " at=" + Num(p.areaX) + "," + Num(p.areaY) + " size=" + Num(p.rowWidth) + "," +
            Num(p.rowHeight) + "\n";
  if (p.version == 1 && p.flags) *out += "  flags " + HexNum(p.flags) + "\n";
  // pool is printed only when the stored size differs from PanelPoolSize, since the compiler
  // recomputes it when absent.
  if (p.poolSize != PanelPoolSize(p)) *out += "  pool " + Num(p.poolSize) + "\n";
  if (!p.status.empty()) *out += "  status " + NulText(p.status) + "\n";
  if (p.version == 1 && !p.status2.empty()) *out += "  status2 " + NulText(p.status2) + "\n";
  if (!p.title.empty()) *out += "  title " + NulText(p.title) + "\n";
  for (const PanelBox& b : p.boxes) {
    *out += "  box " + Num(b.x) + " " + Num(b.y) + " " + Num(b.width) + " " + Num(b.height);
    if (b.frame) *out += " frame=" + Frame(b.frame);
    if (b.style) *out += " style=" + Override(b.style);
    *out += "\n";
  }
  for (const PanelText& t : p.texts) {
    *out += "  text " + Num(t.x) + " " + Num(t.y) + " " + NulText(t.text);
    if (t.style) *out += " style=" + Override(t.style);
    *out += Flag("skip", t.skip) + "\n";
  }
  std::vector<PanelField> routed = p.fields;
  // Links are compared with what RouteFields would compute, so only fields whose stored links
  // differ get links=; the compiler routes the rest the same way.
  RouteFields(&routed);
  for (size_t i = 0; i < p.fields.size(); ++i) {
    const PanelField& f = p.fields[i];
    std::string kind;
    // A kind byte with any of bits 5 to 7 set is printed whole in hex, carrying its out-of-route
    // bit inside the number. Otherwise the low four bits print as a name or number and bit 4
    // prints as out.
    if (f.kind & 0xE0) {
      kind = HexNum(f.kind);
    } else {
      kind = Num(f.kind & 0x0F);
      for (const KindName& k : kFieldKinds)
        if (k.kind == (f.kind & 0x0F)) kind = k.name;
    }
    *out += "  field " + kind + " " + Num(f.x) + " " + Num(f.y) + " " + Num(f.width) + " " + Type(f.type);
    // Values the parser assumes are omitted: height 1, and zero for the other optional attributes.
    if (f.height != 1) *out += " height=" + Num(f.height);
    if (f.size) *out += " size=" + Num(f.size);
    if (f.style) *out += " style=" + Override(f.style);
    if (f.help) *out += " help=" + Num(f.help);
    if ((f.kind & 0xE0) == 0 && (f.kind & kFieldOutOfRoute)) *out += " out";
    const PanelField& d = routed[i];
    if (f.prev != d.prev || f.next != d.next || f.up != d.up || f.down != d.down)
      *out += " links=" + Num(f.prev) + "," + Num(f.next) + "," + Num(f.up) + "," + Num(f.down);
    if (!f.name.empty()) *out += " name=" + NulText(f.name);
    if (!f.textB.empty()) *out += " textb=" + NulText(f.textB);
    if (f.attributes) *out += " attr=" + HexNum(f.attributes);
    if (f.extra) *out += " extra=" + HexNum(f.extra);
    *out += Flag("skip", f.skip);
    if (!f.value.empty()) *out += " " + NulText(f.value);
    *out += "\n";
  }
  HexLines("tail", p.tail, "  ", out);
}

void WriteReportText(const ResourceData& r, const Report& rep, std::string* out) {
  *out += BlockStart("report", r, false);
  *out += "  width " + Num(rep.width) + "\n";
  // A page length of 0 and a page item of -1 are the parser's defaults and are omitted.
  if (rep.pageLength) *out += "  page " + Num(rep.pageLength) + "\n";
  if (rep.pageItem != -1) *out += "  pagenum " + Num(rep.pageItem) + "\n";
  for (const ReportSection& s : rep.sections) {
    *out += "  section";
    if (s.blankLines) *out += " blank=" + Num(s.blankLines);
    *out += Flag("centre", s.centre);
    if (s.reserved) *out += " reserved=" + Num(s.reserved);
    // texts= appears only when the stored size differs from SectionTextSize.
    if (s.textSize != SectionTextSize(s)) *out += " texts=" + Num(s.textSize);
    *out += "\n";
    for (const ReportItem& it : s.items) {
      *out += "    item " + Type(it.type) + " " + Num(it.x) + " " + Num(it.row) + " " + Num(it.width);
      if (it.height != 1) *out += " height=" + Num(it.height);
      if (it.param) *out += " param=" + Num(it.param);
      *out += Flag("skip", it.skip);
      if (!it.text.empty()) *out += " " + NulText(it.text);
      *out += "\n";
    }
  }
  HexLines("tail", rep.tail, "  ", out);
}

void WriteMenuItems(const std::vector<MenuItem>& items, int depth, std::string* out) {
  // Two spaces per level, starting at two for the top list.
  std::string indent(size_t(2 + 2 * depth), ' ');
  for (const MenuItem& it : items) {
    if (it.type == kMenuSeparator) {
      *out += indent + "separator\n";
      continue;
    }
    *out += indent + (it.type == kMenuCommand ? "item " : "submenu ") + Quote(it.text);
    if (it.type == kMenuCommand) *out += " " + Num(it.code);
    if (it.help) *out += " help=" + Num(it.help);
    if (!it.status.empty()) *out += " status=" + Quote(it.status);
    *out += "\n";
    if (it.type == kMenuSubmenu) {
      // The submenu's items follow its line one level deeper, and end closes it; the parser's menu
      // stack relies on that pairing.
      WriteMenuItems(it.items, depth + 1, out);
      *out += indent + "end\n";
    }
  }
}

void WriteMenuText(const ResourceData& r, const Menu& m, std::string* out) {
  *out += BlockStart("menu", r, false);
  if (!m.title.empty()) *out += "  title " + NulText(m.title) + "\n";
  // Both counts are printed together when either differs from the computed one, because the counts
  // statement requires both.
  if (m.itemCount != MenuItemCount(m.items) || m.textSize != MenuTextSize(m.items))
    *out += "  counts items=" + Num(m.itemCount) + " texts=" + Num(m.textSize) + "\n";
  WriteMenuItems(m.items, 0, out);
  HexLines("tail", m.tail, "  ", out);
}

// The fallback form: name, kind number and version, with the whole payload as hex data lines.
void WriteRawText(const ResourceData& r, std::string* out) {
  *out += "resource " + NameWord(ResName(r.name)) + " kind=" + Num(r.kind);
  if (r.version) *out += " version=" + Num(r.version);
  *out += "\n";
  HexLines("data", r.payload, "  ", out);
}

// ---- Reading ---------------------------------------------------------------------------

using textform::HexDigit;
using textform::ParseNumber;
using textform::Token;

// The statement being parsed: its tokens after the keyword, taken one by one.
class Statement {
 public:
  // used_ marks tokens already taken, so handlers take positional tokens in order and keyed ones
  // by name, wherever they stand on the line.
  Statement(int line, std::vector<Token> tokens, std::vector<ResTextError>* errors)
      : line_(line), tokens_(std::move(tokens)), used_(tokens_.size(), false), errors_(errors) {}

  int line() const { return line_; }
  bool ok() const { return ok_; }

  void Error(const std::string& message) {
    // Only the first error of a statement is recorded; later ones are dropped and ok() stays
    // false.
    if (ok_) errors_->push_back({line_, message});
    ok_ = false;
  }

  // The next positional token that is not quoted.
  bool Word(const char* what, std::string* out) {
    const Token* t = NextPositional();
    // A quoted string where a word is expected is still consumed, so Finish does not report it a
    // second time.
    if (!t || t->quoted) {
      Error(std::string("expected ") + what);
      return false;
    }
    *out = t->value;
    return true;
  }

  bool Number(const char* what, long min, long max, long* out) {
    std::string w;
    if (!Word(what, &w)) return false;
    if (!ParseNumber(w, min, max, out)) {
      Error(std::string(what) + " must be a number from " + std::to_string(min) + " to " + std::to_string(max) +
            ", not '" + Cp866ToUtf8(w) + "'");
      return false;
    }
    return true;
  }

  // A word from a table, or a number within the table's range of codes.
  bool Named(const char* what, const char* const* names, int count, long max, long* out) {
    std::string w;
    if (!Word(what, &w)) return false;
    return Lookup(what, w, names, count, max, out);
  }

  bool Lookup(const char* what, const std::string& w, const char* const* names, int count, long max, long* out) {
    // Names match exactly and give their index; otherwise a number from 0 to max is accepted. With
    // the colour table, SHLP gives 2 and 9 gives 9.
    for (int i = 0; i < count; ++i)
      if (w == names[i]) {
        *out = i;
        return true;
      }
    if (ParseNumber(w, 0, max, out)) return true;
    Error(std::string("unknown ") + what + " '" + Cp866ToUtf8(w) + "'");
    return false;
  }

  // The next positional quoted string, when there is one.
  bool OptionalString(Token* out) {
    // Takes the first unused positional quoted token wherever it stands, so a value text may come
    // before or after the keyed attributes.
    for (size_t i = 0; i < tokens_.size(); ++i)
      if (!used_[i] && !tokens_[i].hasKey && tokens_[i].quoted) {
        used_[i] = true;
        *out = tokens_[i];
        return true;
      }
    return false;
  }

  bool String(const char* what, Token* out) {
    const Token* t = NextPositional();
    if (!t || !t->quoted) {
      Error(std::string("expected ") + what + " in quotes");
      return false;
    }
    *out = *t;
    return true;
  }

  // A bare word flag; with `value` it may also be given as word=N.
  bool FlagWord(const char* word, uint8_t* value) {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      if (used_[i] || tokens_[i].quoted) continue;
      // skip alone sets 1, and skip=N sets N; with a null value only the bare form is recognised.
      if (!tokens_[i].hasKey && tokens_[i].value == word) {
        used_[i] = true;
        if (value) *value = 1;
        return true;
      }
      if (value && tokens_[i].hasKey && tokens_[i].key == word) {
        used_[i] = true;
        long v;
        // A bad number still consumes the token and counts as found; the recorded error stops the
        // statement.
        if (!ParseNumber(tokens_[i].value, 0, 255, &v)) Error(std::string(word) + "= must be a number from 0 to 255");
        else *value = static_cast<uint8_t>(v);
        return true;
      }
    }
    return false;
  }

  const Token* Key(const char* key) {
    const Token* found = nullptr;
    for (size_t i = 0; i < tokens_.size(); ++i)
      if (!used_[i] && tokens_[i].hasKey && tokens_[i].key == key) {
        // Every token with the key is consumed, so a repeat is reported once here instead of as an
        // unknown attribute, and the last one is returned.
        if (found) Error(std::string(key) + "= given twice");
        used_[i] = true;
        found = &tokens_[i];
      }
    return found;
  }

  bool KeyNumber(const char* key, long min, long max, long* out) {
    const Token* t = Key(key);
    if (!t) return false;
    if (t->quoted || !ParseNumber(t->value, min, max, out)) {
      Error(std::string(key) + "= must be a number from " + std::to_string(min) + " to " + std::to_string(max));
      return false;
    }
    return true;
  }

  // key=A,B,... with `count` numbers.
  bool KeyList(const char* key, int count, long min, long max, std::vector<long>* out) {
    const Token* t = Key(key);
    if (!t) return false;
    out->clear();
    bool good = !t->quoted;
    size_t start = 0;
    // Splits on commas, so at=3,4 gives {3, 4}; a wrong count or a value out of range fails the
    // whole list.
    while (good) {
      size_t comma = t->value.find(',', start);
      long n;
      good = ParseNumber(t->value.substr(start, comma == std::string::npos ? comma : comma - start), min, max, &n);
      if (good) out->push_back(n);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (good && static_cast<int>(out->size()) == count) return true;
    Error(std::string(key) + "= takes " + std::to_string(count) + " numbers from " + std::to_string(min) + " to " +
          std::to_string(max) + " separated by commas");
    return false;
  }

  bool KeyString(const char* key, Token* out) {
    const Token* t = Key(key);
    if (!t) return false;
    if (!t->quoted) {
      Error(std::string(key) + "= takes a string in quotes");
      return false;
    }
    *out = *t;
    return true;
  }

  // Reports whatever was not taken.
  void Finish() {
    // Runs only while the statement is ok, so it names the first leftover token and stops.
    for (size_t i = 0; i < tokens_.size() && ok_; ++i)
      if (!used_[i])
        Error(tokens_[i].hasKey ? "unknown attribute " + Cp866ToUtf8(tokens_[i].key) + "="
                                : "unexpected " + std::string(tokens_[i].quoted ? "string " : "'") +
                                      Cp866ToUtf8(tokens_[i].value) + (tokens_[i].quoted ? "" : "'"));
  }

 private:
  const Token* NextPositional() {
    for (size_t i = 0; i < tokens_.size(); ++i)
      if (!used_[i] && !tokens_[i].hasKey) {
        used_[i] = true;
        return &tokens_[i];
      }
    return nullptr;
  }

  int line_;
  std::vector<Token> tokens_;
  std::vector<bool> used_;
  std::vector<ResTextError>* errors_;
  bool ok_ = true;
};

// The stored bytes of a text with the NUL convention.
std::string NulStored(const Token& t) { return t.raw ? t.value : t.value + '\0'; }

bool ParseHex(const std::string& text, std::string* out) {
  // Appends to out rather than replacing it, so several tail or data lines join into one byte
  // string; an odd digit count fails.
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::vector<ResTextError>* errors) : errors_(errors) {}

  void Parse(std::string_view text) {
    int n = 0;
    bool header = false;
    size_t pos = 0;
    // Using <= lets a last line without a newline be parsed; after a final newline the extra empty
    // line has no tokens. Line numbers start at 1.
    while (pos <= text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      ++n;
      std::vector<Token> tokens;
      std::string error;
      if (!textform::Tokenize(line, &tokens, &error, /*allowRaw=*/true)) {
        errors_->push_back({n, error});
        continue;
      }
      if (tokens.empty()) continue;
      if (tokens[0].hasKey || tokens[0].quoted) {
        errors_->push_back({n, "a statement begins with its keyword"});
        continue;
      }
      std::string keyword = tokens[0].value;
      tokens.erase(tokens.begin());
      Statement st(n, std::move(tokens), errors_);
      // The first statement must be the header; Header handles it alone and it never reaches
      // Dispatch.
      if (!header) {
        header = true;
        if (keyword != "resources") {
          st.Error("the text begins with 'resources 1 encoding=utf-8'");
          continue;
        }
        Header(st);
        continue;
      }
      Dispatch(keyword, st);
      if (st.ok()) st.Finish();
    }
    // Closes the last block, since no following block keyword does.
    EndBlock();
    if (!header) errors_->push_back({1, "the text begins with 'resources 1 encoding=utf-8'"});
  }

  std::vector<ResourceData> results;

 private:
  enum class Mode { kNone, kPanel, kReport, kMenu, kRaw };

  void Header(Statement& st) {
    long version;
    if (!st.Number("format version", 1, 1, &version)) return;
    const Token* enc = st.Key("encoding");
    // encoding= must be present and spelled utf-8 or UTF-8.
    if (!enc || (enc->value != "utf-8" && enc->value != "UTF-8")) st.Error("encoding=utf-8 expected");
    if (st.ok()) st.Finish();
  }

  void Dispatch(const std::string& keyword, Statement& st) {
    for (const KindName& k : kPanelKinds)
      if (keyword == k.name) return StartBlock(st, Mode::kPanel, k.kind);
    if (keyword == "report") return StartBlock(st, Mode::kReport, kResReport);
    if (keyword == "menu") return StartBlock(st, Mode::kMenu, kResMenu);
    if (keyword == "resource") return StartBlock(st, Mode::kRaw, 0);
    // tail is shared by the three structured kinds; raw blocks carry everything in data instead.
    if (keyword == "tail" && mode_ != Mode::kNone && mode_ != Mode::kRaw) return Hex(st, &tail_);
    switch (mode_) {
      case Mode::kPanel: return PanelStatement(keyword, st);
      case Mode::kReport: return ReportStatement(keyword, st);
      case Mode::kMenu: return MenuStatement(keyword, st);
      case Mode::kRaw:
        if (keyword == "data") return Hex(st, &raw_);
        break;
      case Mode::kNone: st.Error("'" + Cp866ToUtf8(keyword) + "' outside a resource block"); return;
    }
    st.Error("unknown statement '" + Cp866ToUtf8(keyword) + "'");
  }

  void Hex(Statement& st, std::string* out) {
    std::string w;
    if (!st.Word("hex bytes", &w)) return;
    if (!ParseHex(w, out)) st.Error("hex bytes expected (pairs of 0-9, A-F)");
  }

  // ---- Blocks ----

  void StartBlock(Statement& st, Mode mode, int kind) {
    // The previous block is finished before any state is reset, because EndBlock reads that state.
    EndBlock();
    mode_ = mode;
    current_ = ResourceData{};
    current_.kind = kind;
    current_.line = st.line();
    // Errors are counted from here. Any error added while this block is open, even one from a bad
    // name on this line, makes EndBlock drop the block.
    errorsAtStart_ = errors_->size();
    panel_ = Panel{};
    linksGiven_.clear();
    poolGiven_ = false;
    report_ = Report{};
    textsGiven_.clear();
    menu_ = Menu{};
    menuStack_.clear();
    menuStack_.push_back(&menu_.items);
    menuLines_.clear();
    countsGiven_ = false;
    raw_.clear();
    tail_.clear();

    std::string name;
    Token quoted;
    // A name may be quoted or a bare word of 1 to kResNameMax bytes with no NUL. On failure the
    // block stays open, so its statements are still checked.
    if (st.OptionalString(&quoted)) {
      name = quoted.value;
    } else if (!st.Word("a resource name", &name)) {
      return;
    }
    if (name.empty() || name.size() > kResNameMax || name.find('\0') != std::string::npos) {
      st.Error("a resource name has 1 to 8 characters");
      return;
    }
    current_.name = ResName(name);
    long v = 0;
    if (st.KeyNumber("version", 0, 255, &v)) current_.version = static_cast<uint8_t>(v);
    // The version is parsed for every kind; only panels restrict it.
    if (mode == Mode::kPanel && current_.version > 1) st.Error("a panel has version 0 or 1");
    panel_.version = current_.version;
    if (mode == Mode::kRaw) {
      // A raw block needs an explicit kind from 1 to 255; an error already given for kind= is not
      // repeated.
      if (!st.KeyNumber("kind", 1, 255, &v)) {
        if (st.ok()) st.Error("kind= is required");
      } else {
        current_.kind = static_cast<int>(v);
      }
    }
  }

  void EndBlock() {
    if (mode_ == Mode::kNone) return;
    Mode mode = mode_;
    mode_ = Mode::kNone;
    // Any error since the block began discards it, so a broken block never reaches results.
    if (errors_->size() != errorsAtStart_) return;
    bool ok = true;
    switch (mode) {
      case Mode::kPanel: {
        std::vector<PanelField> routed = panel_.fields;
        RouteFields(&routed);
        // Fields with links= keep them; the rest take the links of a routing computed over all
        // fields, including the linked ones.
        for (size_t i = 0; i < routed.size(); ++i)
          if (!linksGiven_[i]) {
            PanelField& f = panel_.fields[i];
            f.prev = routed[i].prev;
            f.next = routed[i].next;
            f.up = routed[i].up;
            f.down = routed[i].down;
          }
        if (!poolGiven_) panel_.poolSize = PanelPoolSize(panel_);
        panel_.tail = tail_;
        ok = WritePanel(panel_, &current_.payload);
        break;
      }
      case Mode::kReport:
        for (size_t i = 0; i < report_.sections.size(); ++i)
          if (!textsGiven_[i]) report_.sections[i].textSize = SectionTextSize(report_.sections[i]);
        report_.tail = tail_;
        ok = WriteReport(report_, &current_.payload);
        break;
      case Mode::kMenu:
        // An open submenu is reported at the line of the innermost one still open.
        if (menuStack_.size() > 1) {
          errors_->push_back({menuLines_.back(), "submenu without its 'end'"});
          return;
        }
        if (!countsGiven_) {
          menu_.itemCount = MenuItemCount(menu_.items);
          menu_.textSize = MenuTextSize(menu_.items);
        }
        menu_.tail = tail_;
        ok = WriteMenu(menu_, &current_.payload);
        break;
      case Mode::kRaw:
        current_.payload = raw_;
        ok = raw_.size() <= 0xFFFF;
        break;
      case Mode::kNone: break;
    }
    // A writer failure is reported at the block's first line.
    if (!ok) {
      errors_->push_back({current_.line, "the resource does not fit its format (more than 65535 bytes, or a count "
                                         "or text too long)"});
      return;
    }
    // Name and kind together must be unique among the blocks compiled so far; the later definition
    // is dropped.
    for (const ResourceData& r : results)
      if (r.name == current_.name && r.kind == current_.kind) {
        errors_->push_back({current_.line, "resource " + Cp866ToUtf8(r.name) + " of this kind already defined on line " +
                                               std::to_string(r.line)});
        return;
      }
    results.push_back(current_);
  }

  // ---- Panels ----

  bool Version1(Statement& st, const char* what) {
    // The panel version comes from the block line, so each version 1 statement is checked against
    // it as it appears.
    if (panel_.version == 1) return true;
    st.Error(std::string(what) + " needs version=1");
    return false;
  }

  // The limit applies to the stored bytes, NUL included: a non-raw quoted text of 255 bytes stores
  // 256 and fails.
  bool Text8(Statement& st, const std::string& stored) {
    if (stored.size() <= 255) return true;
    st.Error("a text of more than 255 bytes");
    return false;
  }

  bool StoredText(Statement& st, const char* what, std::string* out) {
    Token t;
    if (!st.String(what, &t)) return false;
    std::string stored = NulStored(t);
    if (!Text8(st, stored)) return false;
    *out = stored;
    return true;
  }

  uint16_t StyleOverride(Statement& st, const Token* t) {
    if (!t) return 0;
    // The inverse of Override: SHLP gives 0x0300, and a plain number is stored as it is.
    for (int i = 0; i < 7; ++i)
      if (t->value == kColourNames[i]) return static_cast<uint16_t>((i + 1) << 8);
    long v;
    if (t->quoted || !ParseNumber(t->value, 0, 0xFFFF, &v)) {
      st.Error("style= takes a colour style (SMES ... SCRL) or a number");
      return 0;
    }
    return static_cast<uint16_t>(v);
  }

  void PanelStatement(const std::string& kw, Statement& st) {
    Panel& p = panel_;
    long v;
    if (kw == "comment") {
      Token t;
      if (Version1(st, "comment") && st.String("the comment", &t) && Text8(st, t.value)) p.comment = t.value;
    } else if (kw == "style") {
      long colour, frame = 0;
      // The colour may be a name or any number 0-255, and frame= a frame name or number. Together
      // they form the style word, so SHLP frame=single gives 0x0202.
      if (!st.Named("colour style", kColourNames, 7, 255, &colour)) return;
      if (const Token* f = st.Key("frame"))
        if (!st.Lookup("frame", f->value, kFrameNames, 6, 255, &frame)) return;
      p.style = static_cast<uint16_t>(colour | frame << 8);
    } else if (kw == "rect") {
      long c[4];
      for (long& x : c)
        if (!st.Number("a coordinate", -128, 127, &x)) return;
      p.x1 = int8_t(c[0]), p.y1 = int8_t(c[1]), p.x2 = int8_t(c[2]), p.y2 = int8_t(c[3]);
    } else if (kw == "help") {
      if (st.Number("the help topic", -32768, 32767, &v)) p.help = static_cast<int16_t>(v);
    } else if (kw == "first") {
      if (st.Number("the first field", 0, 255, &v)) p.firstField = static_cast<uint8_t>(v);
    } else if (kw == "flags") {
      if (Version1(st, "flags") && st.Number("flags", 0, 0xFFFFFFFFL, &v)) p.flags = static_cast<uint32_t>(v);
    } else if (kw == "pool") {
      if (st.Number("the pool size", 0, 0xFFFF, &v)) {
        // An explicit pool turns off the computed one, even when it matches.
        p.poolSize = static_cast<uint16_t>(v);
        poolGiven_ = true;
      }
    } else if (kw == "rows") {
      std::vector<long> at, size;
      if (!st.Number("the number of rows", -32768, 32767, &v)) return;
      p.rows = static_cast<int16_t>(v);
      if (st.KeyList("at", 2, 0, 255, &at)) {
        p.areaX = uint8_t(at[0]);
        p.areaY = uint8_t(at[1]);
      }
      if (st.KeyList("size", 2, 0, 255, &size)) {
        p.rowWidth = uint8_t(size[0]);
        p.rowHeight = uint8_t(size[1]);
      }
    } else if (kw == "status") {
      StoredText(st, "the status text", &p.status);
    } else if (kw == "status2") {
      if (Version1(st, "status2")) StoredText(st, "the second status text", &p.status2);
    } else if (kw == "title") {
      StoredText(st, "the title", &p.title);
    } else if (kw == "box") {
      PanelBox b;
      long c[4];
      for (long& x : c)
        if (!st.Number("x, y, width and height", 0, 255, &x)) return;
      b.x = uint8_t(c[0]), b.y = uint8_t(c[1]), b.width = uint8_t(c[2]), b.height = uint8_t(c[3]);
      long frame = 0;
      if (const Token* f = st.Key("frame"))
        if (!st.Lookup("frame", f->value, kFrameNames, 6, 255, &frame)) return;
      b.frame = static_cast<uint8_t>(frame);
      b.style = StyleOverride(st, st.Key("style"));
      // The check comes before the push, so the 255th box or text is the last one accepted.
      if (p.boxes.size() + p.texts.size() >= 255) st.Error("more than 255 boxes and texts");
      if (st.ok()) p.boxes.push_back(b);
    } else if (kw == "text") {
      PanelText t;
      long x, y;
      if (!st.Number("x", 0, 255, &x) || !st.Number("y", 0, 255, &y)) return;
      t.x = uint8_t(x), t.y = uint8_t(y);
      if (!StoredText(st, "the text", &t.text)) return;
      t.style = StyleOverride(st, st.Key("style"));
      st.FlagWord("skip", &t.skip);
      if (p.boxes.size() + p.texts.size() >= 255) st.Error("more than 255 boxes and texts");
      if (st.ok()) p.texts.push_back(std::move(t));
    } else if (kw == "field") {
      Field(st);
    } else {
      st.Error("unknown panel statement '" + Cp866ToUtf8(kw) + "'");
    }
  }

  void Field(Statement& st) {
    PanelField f;
    std::string kindWord;
    if (!st.Word("the field kind", &kindWord)) return;
    long v;
    bool byName = false;
    // A kind name sets only the low bits; a number is stored as the whole kind byte, extra bits
    // included.
    for (const KindName& k : kFieldKinds)
      if (kindWord == k.name) {
        f.kind = static_cast<uint8_t>(k.kind);
        byName = true;
      }
    if (!byName) {
      if (!ParseNumber(kindWord, 0, 255, &v)) return st.Error("unknown field kind '" + Cp866ToUtf8(kindWord) + "'");
      f.kind = static_cast<uint8_t>(v);
    }
    long c[3];
    for (long& x : c)
      if (!st.Number("x, y and width", 0, 255, &x)) return;
    f.x = uint8_t(c[0]), f.y = uint8_t(c[1]), f.width = uint8_t(c[2]);
    if (!st.Named("value type", kTypeNames, 19, 255, &v)) return;
    f.type = static_cast<uint8_t>(v);
    if (st.KeyNumber("height", 0, 255, &v)) f.height = uint8_t(v);
    if (st.KeyNumber("size", 0, 0xFFFF, &v)) f.size = uint16_t(v);
    f.style = StyleOverride(st, st.Key("style"));
    if (st.KeyNumber("help", -32768, 32767, &v)) f.help = int16_t(v);
    // out sets bit 4 only for named or small kinds. A number with bits 5-7 set must carry that bit
    // itself, matching how WritePanelText prints such kinds.
    if (st.FlagWord("out", nullptr)) {
      if (f.kind & 0xE0) st.Error("'out' with a whole kind byte: put bit 0x10 into the number");
      f.kind |= kFieldOutOfRoute;
    }
    std::vector<long> links;
    bool linked = st.KeyList("links", 4, 0, 255, &links);
    if (linked) f.prev = uint8_t(links[0]), f.next = uint8_t(links[1]), f.up = uint8_t(links[2]), f.down = uint8_t(links[3]);
    Token t;
    // Each version 1 attribute is taken before the version check, so a version 0 panel reports the
    // version rule instead of an unknown attribute.
    if (st.KeyString("name", &t) && Version1(st, "name=")) f.name = NulStored(t);
    if (st.KeyString("textb", &t) && Version1(st, "textb=")) f.textB = NulStored(t);
    if (st.KeyNumber("attr", 0, 0xFFFFFFFFL, &v) && Version1(st, "attr=")) f.attributes = uint32_t(v);
    if (st.KeyNumber("extra", 0, 0xFFFF, &v) && Version1(st, "extra=")) f.extra = uint16_t(v);
    st.FlagWord("skip", &f.skip);
    if (st.OptionalString(&t)) f.value = NulStored(t);
    if (f.value.size() > 255 || f.name.size() > 255 || f.textB.size() > 255) st.Error("a text of more than 255 bytes");
    if (panel_.fields.size() >= 255) st.Error("more than 255 fields");
    if (!st.ok()) return;
    panel_.fields.push_back(std::move(f));
    // linksGiven_ stays parallel to fields, telling EndBlock which links to keep.
    linksGiven_.push_back(linked);
  }

  // ---- Report forms ----

  void ReportStatement(const std::string& kw, Statement& st) {
    Report& r = report_;
    long v;
    if (kw == "width") {
      if (st.Number("the line width", 0, 0xFFFF, &v)) r.width = uint16_t(v);
    } else if (kw == "page") {
      if (st.Number("the page length", 0, 0xFFFF, &v)) r.pageLength = uint16_t(v);
    } else if (kw == "pagenum") {
      if (st.Number("the page-number item", -32768, 32767, &v)) r.pageItem = int16_t(v);
    } else if (kw == "section") {
      ReportSection s;
      bool texts = false;
      if (st.KeyNumber("blank", 0, 255, &v)) s.blankLines = uint8_t(v);
      st.FlagWord("centre", &s.centre);
      if (st.KeyNumber("reserved", 0, 255, &v)) s.reserved = uint8_t(v);
      if (st.KeyNumber("texts", 0, 0xFFFF, &v)) {
        s.textSize = uint16_t(v);
        texts = true;
      }
      // A section is added only when its statement has no error, keeping textsGiven_ parallel to
      // sections.
      if (!st.ok()) return;
      r.sections.push_back(std::move(s));
      textsGiven_.push_back(texts);
    } else if (kw == "item") {
      // Items go into the most recent section.
      if (r.sections.empty()) return st.Error("an item belongs to a section");
      ReportItem it;
      // Height defaults to 1, the value WriteReportText leaves out.
      it.height = 1;
      if (!st.Named("value type", kTypeNames, 19, 255, &v)) return;
      it.type = uint8_t(v);
      long c[3];
      for (long& x : c)
        if (!st.Number("column, row and width", 0, 255, &x)) return;
      it.x = uint8_t(c[0]), it.row = uint8_t(c[1]), it.width = uint8_t(c[2]);
      if (st.KeyNumber("height", 0, 255, &v)) it.height = uint8_t(v);
      if (st.KeyNumber("param", 0, 0xFFFF, &v)) it.param = uint16_t(v);
      st.FlagWord("skip", &it.skip);
      Token t;
      if (st.OptionalString(&t)) it.text = NulStored(t);
      if (it.text.size() > 255) st.Error("a text of more than 255 bytes");
      if (r.sections.back().items.size() >= 255) st.Error("more than 255 items in a section");
      if (st.ok()) r.sections.back().items.push_back(std::move(it));
    } else {
      st.Error("unknown report statement '" + Cp866ToUtf8(kw) + "'");
    }
  }

  // ---- Menus ----

  void MenuStatement(const std::string& kw, Statement& st) {
    long v;
    if (kw == "title") {
      StoredText(st, "the title", &menu_.title);
    } else if (kw == "counts") {
      long items = 0, texts = 0;
      // Both counts are required; a missing one is reported only when KeyNumber gave no error of
      // its own.
      if (!st.KeyNumber("items", 0, 0xFFFF, &items) || !st.KeyNumber("texts", 0, 0xFFFF, &texts)) {
        if (st.ok()) st.Error("counts takes items=N texts=N");
        return;
      }
      menu_.itemCount = uint16_t(items);
      menu_.textSize = uint16_t(texts);
      countsGiven_ = true;
    } else if (kw == "item" || kw == "submenu") {
      MenuItem it;
      it.type = kw == "item" ? kMenuCommand : kMenuSubmenu;
      Token t;
      if (!st.String("the item text", &t)) return;
      it.text = t.value;
      if (it.type == kMenuCommand) {
        if (!st.Number("the command code", 0, 0xFFFF, &v)) return;
        it.code = uint16_t(v);
      }
      if (st.KeyNumber("help", -32768, 32767, &v)) it.help = int16_t(v);
      if (st.KeyString("status", &t)) it.status = t.value;
      // The stack holds the top list plus one list per open submenu. A new submenu is refused once
      // 16 are open, matching the reader's depth limit.
      if (it.type == kMenuSubmenu && menuStack_.size() > kMenuDepthLimit) st.Error("submenus nested too deep");
      if (!st.ok()) return;
      std::vector<MenuItem>* list = menuStack_.back();
      list->push_back(std::move(it));
      // A submenu becomes the list that receives the following items until its end.
      if (list->back().type == kMenuSubmenu) {
        menuStack_.push_back(&list->back().items);
        menuLines_.push_back(st.line());
      }
    } else if (kw == "separator") {
      MenuItem it;
      it.type = kMenuSeparator;
      // A separator takes no tokens; any that are given are reported by Finish.
      menuStack_.back()->push_back(it);
    } else if (kw == "end") {
      // The top list can never be popped.
      if (menuStack_.size() < 2) return st.Error("'end' without a submenu");
      menuStack_.pop_back();
      menuLines_.pop_back();
    } else {
      st.Error("unknown menu statement '" + Cp866ToUtf8(kw) + "'");
    }
  }

  std::vector<ResTextError>* errors_;
  Mode mode_ = Mode::kNone;
  ResourceData current_;
  size_t errorsAtStart_ = 0;
  Panel panel_;
  std::vector<bool> linksGiven_;
  bool poolGiven_ = false;
  Report report_;
  std::vector<bool> textsGiven_;
  Menu menu_;
  // Item lists being filled. Pointers into menu_: a list only grows at its
  // end while it is the innermost, so the outer lists' items stay in place.
  std::vector<std::vector<MenuItem>*> menuStack_;
  // The line of each open submenu, parallel to menuStack_ after its first entry.
  std::vector<int> menuLines_;
  bool countsGiven_ = false;
  std::string raw_;
  std::string tail_;
};

}  // namespace

std::string ResTextHeader() {
  return "# Resources, text form (UTF-8); '#' starts a comment.\n"
         "resources 1 encoding=utf-8\n";
}

bool CompileResourceText(std::string_view text, std::vector<ResourceData>* out, std::vector<ResTextError>* errors) {
  std::vector<ResTextError> found;
  Parser parser(&found);
  parser.Parse(text);
  // Errors are sorted by line because EndBlock reports some after the lines that follow them, such
  // as an unclosed submenu. stable_sort keeps errors on the same line in order.
  std::stable_sort(found.begin(), found.end(), [](const ResTextError& a, const ResTextError& b) { return a.line < b.line; });
  errors->insert(errors->end(), found.begin(), found.end());
  // All or nothing: out gains resources only when the whole text compiled without error.
  if (!found.empty()) return false;
  out->insert(out->end(), parser.results.begin(), parser.results.end());
  return true;
}

std::string ResourceBlock(const ResourceData& r, int* error_code) {
  std::string out;
  int code = kLibOk;
  if (IsPanelKind(r.kind)) {
    Panel p;
    code = ReadPanel(r.payload, r.version, &p);
    if (code == kLibOk) WritePanelText(r, p, &out);
  } else if (r.kind == kResReport) {
    Report rep;
    code = ReadReport(r.payload, &rep);
    if (code == kLibOk) WriteReportText(r, rep, &out);
  } else if (r.kind == kResMenu) {
    Menu m;
    code = ReadMenu(r.payload, &m);
    if (code == kLibOk) WriteMenuText(r, m, &out);
  } else {
    WriteRawText(r, &out);
  }
  // A payload its reader rejects is printed raw, so nothing is lost. error_code still reports the
  // reader's code, while unknown kinds give kLibOk.
  if (code != kLibOk) {
    out.clear();
    WriteRawText(r, &out);
  }
  if (error_code) *error_code = code;
  return out;
}

int ReadAllResources(Library* lib, std::vector<ResourceData>* out) {
  int count = LibEntryCount(lib);
  for (int i = 0; i < count; ++i) {
    ResEntry e;
    int code = LibEntryAt(lib, i, &e);
    // Stops at the first failing entry; resources already read stay in out.
    if (code != kLibOk) return code;
    ResourceData r;
    r.name = e.name;
    r.kind = e.kind;
    RecordHeader h;
    // By position: a foreign library may hold two entries of one name and kind.
    code = LibReadAt(lib, i, &h, &r.payload);
    if (code != kLibOk) return code;
    r.version = h.version;
    out->push_back(std::move(r));
  }
  return kLibOk;
}

std::string ResourcesText(const std::vector<ResourceData>& resources) {
  std::string out = ResTextHeader();
  for (const ResourceData& r : resources) out += "\n" + ResourceBlock(r);
  return out;
}

int WriteResourceLibrary(const std::string& path, const std::vector<ResourceData>& resources, const LibAccess& access) {
  std::set<std::pair<std::string, int>> seen;
  for (const ResourceData& r : resources)
    if (!seen.insert({r.name, r.kind}).second) return kLibDuplicate;
  bool disk = access.fs == nullptr;
  // On disk the library is built under path.building and renamed over path only after a clean
  // close; with an access filesystem it is written in place.
  std::string target = disk ? path + ".building" : path;
  Library lib;
  int code = ResLibOpen(&lib, target, kLibCreate | kLibRecreate, access);
  if (code != kLibOk) return code;
  for (const ResourceData& r : resources) {
    code = LibWrite(&lib, r.name, r.kind, r.payload, -1, r.version);
    if (code != kLibOk) break;
  }
  int closed = LibClose(&lib);
  // The close result counts only when every write succeeded, so the first error is the one
  // returned.
  if (code == kLibOk) code = closed;
  if (disk) {
    if (code == kLibOk && std::rename(target.c_str(), path.c_str()) != 0) code = kLibWrite;
    if (code != kLibOk) std::remove(target.c_str());
  }
  return code;
}

}  // namespace vel::res
