/*
 * Splits lines into fields and wraps a stdio file with a bounded line buffer. SplitLine serves
 * both LineField and LineFieldCount through a callback that can stop the walk early. TxtFile holds
 * one FILE*, its path, its mode and the line_ buffer. Next, Insert and Rewind do nothing useful
 * until Open succeeds. Every text that enters the buffer, by reading or through SetLine, is cut to
 * capacity_ characters.
 */
#include "dbf/text_file.h"

#include <algorithm>
#include <vector>

namespace vel {
namespace {

// Splits `line` into fields, calling `take(text)` for each until it returns false.
template <typename Take>
void SplitLine(std::string_view line, std::string_view delimiters, Take take) {
  auto is_delimiter = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
  // A blank or tab anywhere in the set switches the whole set to collapsing mode, commas included.
  // For example, "a, b,,c" with " \t," gives a, b, c.
  const bool collapse = delimiters.find(' ') != std::string_view::npos ||
                        delimiters.find('\t') != std::string_view::npos;
  size_t pos = 0;
  if (collapse) {
    for (;;) {
      while (pos < line.size() && is_delimiter(line[pos])) ++pos;
      // A line holding only delimiters yields no field at all, which is why LineFieldCount("   ",
      // " ") is 0.
      if (pos >= line.size()) return;
      size_t end = pos;
      while (end < line.size() && !is_delimiter(line[end])) ++end;
      if (!take(line.substr(pos, end - pos))) return;
      pos = end;
    }
  }
  // Outside collapsing mode there is always at least one field, and each delimiter starts a new
  // one. For example, "a,,b," with "," gives a, "", b, "", and "" gives one empty field.
  for (;;) {
    size_t end = pos;
    while (end < line.size() && !is_delimiter(line[end])) ++end;
    if (!take(line.substr(pos, end - pos))) return;
    if (end >= line.size()) return;
    pos = end + 1;
  }
}

}  // namespace

std::string DelimiterSet(std::string_view text) { return std::string(text.substr(0, kMaxDelimiters)); }

std::string LineField(std::string_view line, int index, std::string_view delimiters) {
  if (index == -1) return std::string(line);
  std::string out;
  if (index < 0) return out;
  int i = 0;
  SplitLine(line, delimiters, [&](std::string_view field) {
    // Fields before the wanted index are skipped; the wanted one is cut to kMaxLineField and stops
    // the walk.
    if (i++ < index) return true;
    out.assign(field.substr(0, kMaxLineField));
    return false;
  });
  return out;
}

int LineFieldCount(std::string_view line, std::string_view delimiters) {
  int n = 0;
  SplitLine(line, delimiters, [&](std::string_view) {
    ++n;
    return true;
  });
  return n;
}

// The capacity is never below 1, so TxtFile(0) still makes each Next consume at least one byte and
// never spins without progress.
TxtFile::TxtFile(int line_length) : capacity_(std::max(1, line_length - 1)) {}
TxtFile::~TxtFile() { Close(); }

bool TxtFile::Open(const std::string& path, int mode) {
  Close();
  // Any mode value other than kWrite or kAppend opens the file for reading and is stored as kRead.
  const char* how = mode == kWrite ? "wb" : mode == kAppend ? "ab" : "rb";
  file_ = std::fopen(path.c_str(), how);
  if (!file_) return false;
  path_ = path;
  mode_ = mode == kWrite || mode == kAppend ? mode : kRead;
  line_.clear();
  return true;
}

bool TxtFile::Close() {
  if (!file_) return true;
  bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  path_.clear();
  return ok;
}

bool TxtFile::Next(int count) {
  if (!file_) return false;
  if (count >= 1) {
    // A byte-count read takes at most the capacity and keeps CR and LF as raw bytes.
    std::vector<char> bytes(size_t(std::min(count, capacity_)));
    size_t got = std::fread(bytes.data(), 1, bytes.size(), file_);
    if (got == 0) return false;
    line_.assign(bytes.data(), got);
    return true;
  }
  std::string text;
  int c = EOF;
  // Stops after capacity_ characters or just after an LF, whichever comes first; the rest of a
  // longer line is returned by the next call.
  while (int(text.size()) < capacity_ && (c = std::getc(file_)) != EOF) {
    text += char(c);
    if (c == '\n') break;
  }
  if (text.empty()) return false;  // end of file or read error
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    // A CR is dropped only when it directly precedes the LF; a lone CR anywhere else stays in the
    // line.
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  line_ = std::move(text);
  return true;
}

bool TxtFile::Insert(const std::string* text, std::optional<int> count, bool flush) {
  // The text replaces the buffer even when no file is open, so the buffer changes even though
  // Insert returns false.
  if (text) SetLine(*text);
  if (!file_) return false;
  bool ok;
  if (count) {
    // The count is clamped to the buffer: a negative count writes nothing, and 99 against a 6-byte
    // buffer writes 6.
    size_t n = size_t(std::clamp(*count, 0, int(line_.size())));
    ok = std::fwrite(line_.data(), 1, n, file_) == n;
  } else {
    ok = std::fwrite(line_.data(), 1, line_.size(), file_) == line_.size() && std::fwrite("\r\n", 1, 2, file_) == 2;
  }
  // A failed flush makes the result false even when the write itself succeeded.
  if (flush && std::fflush(file_) != 0) ok = false;
  return ok;
}

bool TxtFile::Rewind() {
  if (!file_) return false;
  // Only the file position moves; line_ keeps the last line read until the next Next.
  return std::fseek(file_, 0, SEEK_SET) == 0;
}

void TxtFile::SetLine(std::string_view text) { line_.assign(text.substr(0, size_t(capacity_))); }

}  // namespace vel
