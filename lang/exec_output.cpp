// Output: the output templates of macro code, the run's output channel,
// the column output, and the output services of the builtin interface.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lang/exec.h"
#include "lang/exec_private.h"
#include "lang/interp.h"
#include "lang/token.h"
#include "lang/value_format.h"
#include "lang/value_ops.h"

namespace vel::lang {

namespace {

// Splits text into pieces of at most width characters, breaking after blanks.
std::vector<std::string> WrapText(std::string_view text, int width) {
  std::vector<std::string> pieces;
  // A width of zero or less turns wrapping off, and the whole text, newlines included, becomes the
  // only piece.
  if (width <= 0) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t rest = text.size() - pos;
    size_t nl = text.find('\n', pos);
    // The rest becomes the last piece only when it fits and holds no newline, so any later newline
    // always goes through the cutting below.
    if (rest <= static_cast<size_t>(width) && nl == std::string_view::npos) {
      pieces.emplace_back(text.substr(pos));
      break;
    }
    size_t take = std::min(rest, static_cast<size_t>(width));
    size_t cut = take;
    size_t next = pos + take;
    // A newline inside the next width characters ends the piece there and is dropped, so "ab",
    // newline, "cd" at width 10 gives "ab" and then "cd".
    if (nl != std::string_view::npos && nl < pos + take) {
      cut = nl - pos;
      next = nl + 1;
    } else if (take < rest) {
      // The window is take+1 characters long, so a blank just past the limit still counts. For
      // example, "ab cd ef" at width 4 finds the blank at 2 and gives "ab", then "cd", then "ef".
      // A blank at offset 0, or none at all, leaves a hard cut at width.
      size_t blank = text.substr(pos, take + 1).rfind(' ');
      if (blank != std::string_view::npos && blank > 0) {
        cut = blank;
        next = pos + blank + 1;
      }
    }
    // Trailing CRs are stripped, so a CR LF line end leaves nothing behind in the piece.
    std::string piece(text.substr(pos, cut));
    while (!piece.empty() && (piece.back() == '\r')) piece.pop_back();
    pieces.push_back(piece);
    // Blanks after the break are skipped, so no piece starts with one.
    pos = next;
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  // Empty text still yields one empty piece, so a wrapped field always has a first row.
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

// Writes text over line at the placeholder.
void PutField(char* line, const TemplateField& fld, const char* text, int len, uint32_t flags) {
  // An empty result is written as one blank.
  if (len == 0) {
    text = " ";
    len = 1;
  }
  int start = static_cast<int>(fld.column);
  // Only a one-character placeholder aligns around its column. Right alignment puts the last
  // character there and centring puts the middle one there, so column 10 with 4 characters starts
  // at 7 when right-aligned and at 8 when centred. Longer text is not clipped to the field here.
  if (fld.length == 1) {
    uint32_t align = flags & kFmtAlignMask;
    if (align == kFmtRight) start = start - len + 1;
    else if (align == kFmtCenter) start = start - len / 2;
  }
  for (int i = 0; i < len; ++i) {
    int col = start + i;
    // Characters left of column 0 are dropped, and the copy stops at kLineMax.
    if (col < 0) continue;
    if (col >= kLineMax) break;
    line[col] = text[i];
  }
}

}  // namespace

// Prints each template line once, or once per wrapped piece when a field wraps. The fields take
// the statement's arguments in order.
void ExecTemplate(InterpState* st, const Stmt* s) {
  const Template* t = s->tmpl;
  if (!t) return;
  Value* first = st->sp;
  // Arguments are evaluated last first, which leaves argument 0 on top.
  for (uint32_t i = t->arg_count; i-- > 0;) Eval(st, t->args[i].expr);
  // Argument k is k values below the top (argument 0 was pushed last).
  auto arg_value = [&](uint32_t k) -> Value* { return st->sp - 1 - k; };
  // This is the index of the argument that the current line's first field takes; fields consume
  // arguments in sequence across all lines.
  uint32_t next = 0;
  // Fields beyond the last argument print this Undefined value with a default spec.
  Value undefined;
  char line[kLineMax + 3];
  for (uint32_t li = 0; li < t->line_count; ++li) {
    const TemplateLine& tl = t->lines[li];
    // Wrapped arguments of this line and the number of copies they need.
    std::vector<std::vector<std::string>> wrapped(tl.field_count);
    size_t copies = 1;
    for (uint32_t j = 0; j < tl.field_count; ++j) {
      uint32_t k = next + j;
      if (k >= t->arg_count) continue;
      const Arg& a = t->args[k];
      Value* v = arg_value(k);
      // Only String values with the wrap flag wrap. They wrap at the field length when the
      // placeholder has two or more characters, otherwise at the format width. A field that wraps
      // into 3 pieces makes 3 copies of the line.
      if ((a.format.flags & kFmtWrap) && v->type == ValueType::String) {
        int width = tl.fields[j].length >= 2 ? static_cast<int>(tl.fields[j].length) : a.format.width;
        wrapped[j] = WrapText(StringView(*v), width);
        copies = std::max(copies, wrapped[j].size());
      }
    }
    for (size_t c = 0; c < copies; ++c) {
      // Each copy starts from the line's literal text with every placeholder span blanked, so
      // placeholder characters never show.
      std::memset(line, ' ', kLineMax);
      uint32_t tlen = std::min<uint32_t>(tl.length, kLineMax);
      if (tl.text) std::memcpy(line, tl.text, tlen);
      for (uint32_t j = 0; j < tl.field_count; ++j) {
        const TemplateField& fld = tl.fields[j];
        for (uint32_t x = 0; x < fld.length && fld.column + x < static_cast<uint32_t>(kLineMax); ++x)
          line[fld.column + x] = ' ';
      }
      for (uint32_t j = 0; j < tl.field_count; ++j) {
        const TemplateField& fld = tl.fields[j];
        uint32_t k = next + j;
        FormatSpec spec;
        const Value* v = &undefined;
        if (k < t->arg_count) {
          spec = t->args[k].format;
          v = arg_value(k);
        }
        // A placeholder of two or more characters sets the width, overriding the argument's
        // format.
        if (fld.length >= 2) spec.width = static_cast<int32_t>(fld.length);
        if (!wrapped[j].empty()) {
          // A field with fewer pieces than copies stays blank in the later copies.
          if (c >= wrapped[j].size()) continue;
          Value piece = MakeString(wrapped[j][c]);
          // The wrap flag is dropped so that the piece prints as plain text.
          spec.flags &= ~static_cast<uint32_t>(kFmtWrap);
          int len = ValuePrint(&piece, spec, &st->text);
          ValueFree(&piece);
          PutField(line, fld, st->text.text, len, spec.flags);
          continue;
        }
        // Unwrapped fields appear only in the first copy.
        if (c > 0) continue;
        int len = ValuePrint(v, spec, &st->text);
        PutField(line, fld, st->text.text, len, spec.flags);
      }
      // Trailing blanks are trimmed before the line is written.
      int end = kLineMax;
      while (end > 0 && line[end - 1] == ' ') --end;
      WriteLine(st, line, end);
    }
    next += tl.field_count;
  }
  // Frees the argument values pushed at the start.
  UnwindStack(st, first);
}

namespace {

// Marks the output procedure as running for the guard's life, also when an
// abort unwinds through it, so that what it prints is written.
struct OutProcedureGuard {
  InterpState* st;
  explicit OutProcedureGuard(InterpState* s) : st(s) { st->in_out_procedure = true; }
  ~OutProcedureGuard() { st->in_out_procedure = false; }
};

}  // namespace

// Sends text to the output procedure macro when one is set; otherwise it goes to the channel's
// write callback, and a null callback drops it.
void WriteOutput(InterpState* st, const char* text) {
  // While in_out_procedure is set, text printed by the output procedure itself goes straight to
  // the channel instead of calling the procedure again.
  if (!st->out_procedure.empty() && !st->in_out_procedure) {
    OutProcedureGuard guard(st);
    // The name is copied because the macro may replace out_procedure while it runs.
    std::string name = st->out_procedure;
    ScopedValue arg;
    arg.value = MakeString(text);
    // When CallMacroByName returns true, the text is not written to the channel; otherwise it
    // falls through to the channel.
    if (CallMacroByName(st, name.c_str(), &arg.value, 1, nullptr)) return;
  }
  if (st->out.write) st->out.write(st->out.handle, text);
}

void WriteLine(InterpState* st, const char* text, int length) {
  // While a column is selected, the line is stored in that column, neither written nor counted,
  // until FlushOutputColumns runs. A selected number that has no column prints normally.
  if (st->current_column >= 0) {
    for (auto& c : st->columns)
      if (c.number == st->current_column) {
        c.lines.emplace_back(text, static_cast<size_t>(length));
        return;
      }
  }
  // At most kLineMax-2 characters are kept before CR LF, so a 1023-character line becomes 1021
  // characters plus CR LF.
  std::string line(text, static_cast<size_t>(std::min(length, kLineMax - 2)));
  line += "\r\n";
  WriteOutput(st, line.c_str());
  ++st->printed_lines;
}

}  // namespace vel::lang

namespace vel {

using lang::InterpState;

void OutputText(Interp* st, const char* text) { lang::WriteOutput(st, text); }

// Accepts a macro name or a procedure reference, and refuses native macros, class members and
// macros with a method slot. Only one earlier procedure is remembered, and each call overwrites
// it.
bool SetOutputProcedure(Interp* st, const Value* procedure) {
  const lang::Symbol* sym = nullptr;
  if (procedure->type == ValueType::String) sym = st->program->FindGlobal(StringView(*procedure));
  else if (procedure->type == ValueType::ProcRef) sym = static_cast<const lang::Symbol*>(procedure->proc);
  if (!sym || sym->kind != lang::SymbolKind::kMacro) return false;
  const auto* m = static_cast<const lang::MacroSymbol*>(sym);
  if (m->native || m->owner_class || m->method_slot >= 0) return false;
  st->out_previous = st->out_procedure;
  st->out_procedure = m->name;
  return true;
}

bool RestoreOutputProcedure(Interp* st) {
  if (st->out_procedure.empty()) return false;
  // This steps back one level only: out_previous is cleared, so a further call switches the
  // procedure off.
  st->out_procedure = st->out_previous;
  st->out_previous.clear();
  return true;
}

void OutputLine(Interp* st, const char* text) { lang::WriteLine(st, text, static_cast<int>(std::strlen(text))); }

bool SwitchOutput(Interp* st, const char* name, bool append, std::string* previous) {
  char buffer[1024] = "";
  // The host receives the new name, the append flag and the current handle, and writes the
  // previous output's name into buffer. The handle changes only on a nonzero answer, while
  // previous is filled in either way.
  OutputSwitch rec{name, buffer, static_cast<int32_t>(sizeof buffer), st->out.handle, static_cast<uint8_t>(append)};
  bool changed = st->host.Call(kMsgSetOutput, &rec) != 0;
  if (changed) st->out.handle = rec.handle;
  if (previous) *previous = buffer;
  return changed;
}

void SelectOutputColumn(Interp* st, int n) {
  auto& cols = st->columns;
  // Columns stay sorted by number, and a missing number is inserted in place, so selecting 2 among
  // 1 and 3 puts it between them.
  auto it = cols.begin();
  while (it != cols.end() && it->number < n) ++it;
  if (it == cols.end() || it->number != n) cols.insert(it, lang::OutputColumn{n, {}});
  st->current_column = n;
}

void FlushOutputColumns(Interp* st) {
  // The columns are taken out and the selection reset before printing, so lines the output
  // procedure writes through WriteLine go out directly instead of into a column.
  std::vector<lang::OutputColumn> cols = std::move(st->columns);
  st->columns.clear();
  st->current_column = -1;
  size_t rows = 0;
  std::vector<size_t> widths;
  for (const auto& c : cols) {
    size_t w = 0;
    // Each column is as wide as its longest line, and there are as many rows as the longest column
    // has lines.
    for (const auto& l : c.lines) w = std::max(w, l.size());
    widths.push_back(w);
    rows = std::max(rows, c.lines.size());
  }
  for (size_t i = 0; i < rows; ++i) {
    std::string line;
    for (size_t k = 0; k < cols.size(); ++k) {
      // Columns are joined without separators, and short lines are padded with blanks. For
      // example, "ab" and "c" beside "xyz" print "abxyz", then "c" followed by four blanks. Rows
      // are not clipped to kLineMax.
      std::string piece = i < cols[k].lines.size() ? cols[k].lines[i] : std::string();
      piece.resize(widths[k], ' ');
      line += piece;
    }
    line += "\r\n";
    lang::WriteOutput(st, line.c_str());
    ++st->printed_lines;
  }
}

void ClearOutputColumns(Interp* st) {
  // Stored lines are discarded without being printed.
  st->columns.clear();
  st->current_column = -1;
}

// The count is returned by reference, so the caller can also reset the counter that WriteLine and
// FlushOutputColumns increase.
int& OutputLineCounter(Interp* st) { return st->printed_lines; }

}  // namespace vel
