// Text files of macros: a file opened for reading, writing or appending
// (binary, no translation), a line buffer of the declared length and the
// fields of the current line, split at the interpreter's delimiter set.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// The delimiter set an interpreter starts with: blank, tab and comma.
inline constexpr std::string_view kDefaultDelimiters = " \t,";
// A delimiter set holds at most this many characters.
inline constexpr size_t kMaxDelimiters = 9;
// A line field is cut to this many characters.
inline constexpr size_t kMaxLineField = 1023;
// Line length of a text file declared without one.
inline constexpr int kDefaultLineLength = 1024;

// The set SetDelim keeps for a text: its first kMaxDelimiters characters.
std::string DelimiterSet(std::string_view text);

// Field `index` (from 0) of `line`: a blank or a tab in `delimiters` makes a
// run of delimiters one separator and skips leading ones; otherwise every
// delimiter ends a field (empty fields included). Index -1 gives the whole
// line; an index beyond the last field gives "". Cut to kMaxLineField.
std::string LineField(std::string_view line, int index, std::string_view delimiters);
// Number of fields LineField finds in `line`.
int LineFieldCount(std::string_view line, std::string_view delimiters);

class TxtFile {
 public:
  enum Mode { kRead = 0, kWrite = 1, kAppend = 2 };

  // `line_length` is the buffer length: lines hold at most line_length - 1
  // characters (at least one).
  explicit TxtFile(int line_length = kDefaultLineLength);
  ~TxtFile();
  TxtFile(const TxtFile&) = delete;
  TxtFile& operator=(const TxtFile&) = delete;

  // Opens `path` (already found, see FindDataFile) for reading ("rb"), writing
  // ("wb") or appending ("ab"); closes what was open first. False on failure.
  bool Open(const std::string& path, int mode);
  // Closes; false when a buffered write fails.
  bool Close();
  bool is_open() const { return file_ != nullptr; }

  // Without a count (or a count below 1): the next line into the line buffer
  // without its line end (LF, or CR LF), at most line_length - 1 characters;
  // the rest of a longer line comes as the next one. With a count: that many
  // bytes (at most line_length - 1). False at the end of the file or on a
  // read error.
  bool Next(int count = 0);
  // The text (when given) replaces the line buffer; without a count the line
  // is written followed by CR LF, with one that many bytes of it (at most its
  // length) without a line end; `flush` flushes the file. False on a write error.
  bool Insert(const std::string* text, std::optional<int> count = std::nullopt, bool flush = false);
  // Reads from the start again (false when the file cannot seek).
  bool Rewind();

  const std::string& line() const { return line_; }
  // Sets the whole line (member 0 or -1 written), cut to line_length - 1.
  void SetLine(std::string_view text);
  std::string Field(int index, std::string_view delimiters) const { return LineField(line_, index, delimiters); }
  int FieldCount(std::string_view delimiters) const { return LineFieldCount(line_, delimiters); }

  const std::string& FileName() const { return path_; }
  int mode() const { return mode_; }
  int line_length() const { return capacity_ + 1; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  int mode_ = kRead;
  int capacity_;  // characters a line holds
  std::string line_;
};

}  // namespace vel
