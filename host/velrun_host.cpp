#include "host/velrun_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "base/path.h"
#include "host/builtins.h"
#include "host/builtins_internal.h"
#include "host/extensions.h"
#include "host/host_records.h"
#include "host/project_settings.h"
#include "host/run_common.h"
#include "lang/compile_errors.h"
#include "lang/interp.h"
#include "lang/value.h"
#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "dict/field_convert.h"
#include "engine/btrieve.h"
#include "macrodb/btrieve_module.h"

namespace vel {

namespace {

volatile std::sig_atomic_t g_break = 0;

void OnInterrupt(int) { g_break = 1; }

// Texts of the host, CP866.
constexpr const char* kFile = "\x94\xA0\xA9\xAB ";
constexpr const char* kNotOpened = " \xAD\xA5 \xAE\xE2\xAA\xE0\xEB\xE2";
constexpr const char* kCompileFailed = "\x8E\xE8\xA8\xA1\xAA\xA8 \xAF\xE0\xA8 \xAA\xAE\xAC\xAF\xA8\xAB\xEF\xE6\xA8\xA8";
constexpr const char* kRunFailed = "\x8E\xE8\xA8\xA1\xAA\xA0 \xAF\xE0\xA8 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA8";
constexpr const char* kMenuTitle = "\x8C\xA5\xAD\xEE";
// "Файл заблокирован. Повторить?"
constexpr const char* kFileLockedRetry =
    "\x94\xA0\xA9\xAB \xA7\xA0\xA1\xAB\xAE\xAA\xA8\xE0\xAE\xA2\xA0\xAD. \x8F\xAE\xA2\xE2\xAE\xE0\xA8\xE2\xEC?";
// "Файл занят. Повторить?"
constexpr const char* kFileBusyRetry = "\x94\xA0\xA9\xAB \xA7\xA0\xAD\xEF\xE2. \x8F\xAE\xA2\xE2\xAE\xE0\xA8\xE2\xEC?";
constexpr const char* kUnhandled = "\x8D\xA5 \xAE\xA1\xE1\xAB\xE3\xA6\xA5\xAD\xA0 \xAE\xE8\xA8\xA1\xAA\xA0 %d";

struct BatchContext {
  Interp* interp = nullptr;  // the interpreter of the run
  const BatchOptions* options = nullptr;
  std::FILE* out = nullptr;
  std::FILE* stream = nullptr;  // the stream given for output (standard output)
  std::FILE* err = nullptr;
  std::FILE* in = nullptr;
  std::string current_name;  // name of the current output; "" for the stream given
  std::FILE* default_out = nullptr;  // the file of -o while it is open
  int run_status = 0;
  // The progress indicator (drawn on standard error when it is a terminal).
  bool progress_open = false;
  int progress_total = 1;
  std::string progress_title;
  int compile_errors = 0;
  int runtime_errors = 0;
  bool open_failed = false;
  bool write_failed = false;
  std::vector<std::pair<dev_t, ino_t>> sources;  // the macro's source files
  // The file of -o is truncated only when every module has been read: until
  // then it is held open untouched and the output is kept in memory.
  int output_fd = -1;
  std::FILE* pending = nullptr;
  char* pending_text = nullptr;
  size_t pending_size = 0;
};

// Message for standard error, in UTF-8.
void Say(BatchContext* c, const std::string& utf8) { std::fprintf(c->err, "velrun: %s\n", utf8.c_str()); }
void Note(BatchContext* c, const std::string& cp866) { Say(c, Cp866ToUtf8(cp866)); }

std::string OutputName(const std::string& name) { return name.empty() ? "standard output" : NameUtf8(name); }

// A write to the output failed: said once, and the run answers kBatchNoOutput.
void Lost(BatchContext* c, const std::string& name, int error) {
  if (c->write_failed) return;
  c->write_failed = true;
  Say(c, "cannot write " + OutputName(name) + (error ? std::string(": ") + std::strerror(error) : std::string()));
}

// Flushes (keep) or closes a stream of the output, reporting a failed write.
void Finish(BatchContext* c, std::FILE* f, const std::string& name, bool keep) {
  errno = 0;
  bool failed = std::ferror(f) != 0;
  failed = (keep ? std::fflush(f) : std::fclose(f)) != 0 || failed;
  if (failed) Lost(c, name, errno);
}

void WriteBytes(BatchContext* c, const std::string& bytes) {
  if (!c->out) return;
  errno = 0;
  if (std::fputs(bytes.c_str(), c->out) == EOF || std::ferror(c->out)) Lost(c, c->current_name, errno);
}

void Write(BatchContext* c, const char* text) {
  if (!c->out) return;
  WriteBytes(c, c->options->utf8 ? Cp866ToUtf8(text) : std::string(text));
}

// A file name in the output: UTF-8 with -u, otherwise CP866 as the text around it.
void WriteName(BatchContext* c, const std::string& name) {
  WriteBytes(c, c->options->utf8 ? NameUtf8(name) : NameCp866(name));
}

bool SameFile(const struct stat& a, const std::pair<dev_t, ino_t>& b) {
  return a.st_dev == b.first && a.st_ino == b.second;
}

// The existing file `name` (resolved as every path is) is one of the macro's sources.
bool IsSource(const BatchContext* c, const std::string& name) {
  struct stat sb;
  if (stat(ResolvePath(name).c_str(), &sb) != 0) return false;
  for (const auto& s : c->sources)
    if (SameFile(sb, s)) return true;
  return false;
}

void AddSource(BatchContext* c, const std::string& path) {
  struct stat sb;
  if (path.empty() || stat(path.c_str(), &sb) != 0) return;
  for (const auto& s : c->sources)
    if (SameFile(sb, s)) return;
  c->sources.emplace_back(sb.st_dev, sb.st_ino);
}

int WriteChannel(void* handle, const char* text) {
  auto* c = static_cast<BatchContext*>(handle);
  if (!c->out) return -1;
  Write(c, text);
  return std::ferror(c->out) ? -1 : 0;
}

void ReportError(BatchContext* c, const HostErrorRecord* r, bool runtime) {
  const char* table = lang::ErrorEntryFor(r->code).text;
  const char* message = r->message ? r->message : "";
  ErrorLine line = FormatErrorLine(*r);
  std::string file = ModuleFileName(r->module);
  Write(c, line.head.c_str());
  if (r->line != -1) {
    WriteName(c, line.file);
    Write(c, line.tail.c_str());
  }
  char where[64] = "";
  if (r->line != -1 && r->column > 0) std::snprintf(where, sizeof where, ":%d:%d", r->line, r->column);
  else if (r->line != -1) std::snprintf(where, sizeof where, ":%d", r->line);
  char kind[48];
  std::snprintf(kind, sizeof kind, "%s %d: ", runtime ? ": runtime error" : ": error", r->code);
  std::string text = kind;
  text.append(table);
  if (*message) text.append(" ").append(message);
  Say(c, NameUtf8(file) + where + Cp866ToUtf8(text));
  if (runtime) {
    ++c->runtime_errors;
    if (InterpIsRunning(c->interp)) PrintStack(c->interp);
  } else {
    ++c->compile_errors;
  }
}

// Reads one line for an input prompt; false at the end of the input.
bool ReadLine(BatchContext* c, std::string* line) {
  line->clear();
  if (!c->in) return false;
  int ch;
  bool any = false;
  while ((ch = std::fgetc(c->in)) != EOF) {
    any = true;
    if (ch == '\n') break;
    line->push_back(static_cast<char>(ch));
  }
  if (!any) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (c->options->utf8) *line = Utf8ToCp866(*line);
  return true;
}

// A number as a prompt takes it: blanks, a sign, digits with a decimal
// point (not for integers) and, for the others, an exponent. The language's
// own conversion reads what it can and takes "forty" for 0.
bool LooksLikeNumber(std::string_view text, bool integer) {
  static const std::regex kInteger(R"(\s*[+-]?\d+\s*)");
  static const std::regex kReal(R"(\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*)");
  return std::regex_match(text.begin(), text.end(), integer ? kInteger : kReal);
}

int AnswerInput(BatchContext* c, InputRecord* rec) {
  if (rec->prompt && *rec->prompt) Note(c, rec->prompt);
  std::string line;
  if (!ReadLine(c, &line)) return 1;
  auto type = static_cast<ValueType>(rec->type);
  if (type == ValueType::String) {
    auto* buf = static_cast<char*>(rec->buffer);
    size_t n = std::min(line.size(), static_cast<size_t>(rec->length > 0 ? rec->length : 1) - 1);
    std::memcpy(buf, line.data(), n);
    buf[n] = 0;
    return 0;
  }
  auto* target = static_cast<Value*>(rec->buffer);
  if (type == ValueType::Bool) {
    char first = line.empty() ? 'n' : line[0];
    bool yes = first == 'y' || first == 'Y' || first == '1' || first == '\xA4' || first == '\x84';
    *target = MakeBool(yes);
    return 0;
  }
  // Dates and times are read in the forms the record fields take; a line
  // that is not a value of the type is refused (answered 1, the builtin
  // stores nothing) rather than stored as an empty or zero value.
  if (type == ValueType::Date || type == ValueType::Time) {
    uint8_t bytes[4] = {};
    bool ok = type == ValueType::Date ? dict::ParseDateText(line, bytes) : dict::ParseTimeText(line, bytes);
    if (!ok) {
      Say(c, "not a " + std::string(type == ValueType::Date ? "date" : "time") + ": " + Cp866ToUtf8(line));
      return 1;
    }
    *target = type == ValueType::Date ? MakeDate(bytes[0], bytes[1], bytes[2] | bytes[3] << 8)
                                      : MakeTime(bytes[3], bytes[2], bytes[1], bytes[0]);
    return 0;
  }
  Value v = MakeString(line);
  if (!LooksLikeNumber(line, type == ValueType::Integer) || !ConvertValue(&v, type) || IsOwningType(v.type)) {
    ValueFree(&v);
    Say(c, "not a number: " + Cp866ToUtf8(line));
    return 1;
  }
  *target = v;
  return 0;
}

// Output redirection: a null name returns to the default output; the same
// name changes nothing; a file that cannot be opened changes nothing.
int SwitchTo(BatchContext* c, OutputSwitch* rec) {
  auto open = [c](const std::string& name, bool append) -> std::FILE* {
    if (name.empty() || name == c->options->output) return c->default_out ? c->default_out : c->stream;
    if (IsSource(c, name)) {
      Say(c, "SetOutput: " + NameUtf8(name) + " is a source of the macro; the output stays where it is");
      return nullptr;
    }
    return std::fopen(ResolvePath(name).c_str(), append ? "ab" : "wb");
  };
  auto release = [c](std::FILE* old, const std::string& name) {
    Finish(c, old, name, old == c->default_out || old == c->stream);
  };
  int answer = AnswerSetOutput(rec, c->options->output, &c->current_name, &c->out, open, release);
  if (answer == 1) rec->handle = c;
  return answer;
}

// Once the modules are read: the file of -o, unless it is one of them, is
// emptied and gets what was written so far. False when it was refused.
bool TakeOutput(BatchContext* c) {
  if (!c->pending) return true;
  std::FILE* memory = c->pending;
  c->pending = nullptr;
  std::fclose(memory);
  struct stat sb{};
  bool refused = false;
  if (fstat(c->output_fd, &sb) == 0) {
    for (const auto& s : c->sources)
      if (SameFile(sb, s)) refused = true;
  }
  std::FILE* file = nullptr;
  if (refused) {
    Say(c, "the output " + NameUtf8(c->options->output) + " is a source of the macro " +
               NameUtf8(c->options->file) + "; nothing was written");
    close(c->output_fd);
    c->open_failed = true;
  } else {
    if (S_ISREG(sb.st_mode) && ftruncate(c->output_fd, 0) != 0) Lost(c, c->options->output, errno);
    file = fdopen(c->output_fd, "wb");
    if (!file) {
      Lost(c, c->options->output, errno);
      close(c->output_fd);
    } else if (c->pending_size > 0 && std::fwrite(c->pending_text, 1, c->pending_size, file) != c->pending_size) {
      Lost(c, c->options->output, errno);
    }
  }
  c->output_fd = -1;
  std::free(c->pending_text);
  c->pending_text = nullptr;
  c->pending_size = 0;
  if (c->out == c->default_out) c->out = file;
  c->default_out = file;
  return !refused;
}

// ---- Host services of the system builtins, in batch form -------------------------

// Code 20: runs the program (host/run_common.h). Its standard output goes
// into the macro's output when the third text begins with '>'; otherwise
// to standard error, beside the run's messages, so that it never mixes into
// the output.
int AnswerRunProgram(BatchContext* c, const RunProgramRecord* r) {
  if (c->out) std::fflush(c->out);
  std::fflush(c->err);
  return RunProgram(*r, fileno(c->err), [c](const std::string& text) { WriteBytes(c, text); });
}

// Code 28: the items are listed on standard error and a line of standard
// input picks one: its number (from 0) or its exact text; an empty line
// takes the item selected first. The end of the input or anything else
// cancels (-2).
int AnswerMenu(BatchContext* c, MenuRecord* m) {
  Note(c, m->title ? m->title : kMenuTitle);
  for (int32_t i = 0; i < m->count; ++i) {
    const Value& v = m->items[i];
    std::string text = v.type == ValueType::String ? std::string(StringView(v)) : std::string();
    Note(c, "  " + std::to_string(i) + " " + text);
  }
  m->result = -2;
  std::string line;
  if (!ReadLine(c, &line)) return 0;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  int32_t pick = -1;
  if (line.empty()) {
    pick = std::max(0, std::min(m->initial, m->count - 1));
  } else if (line.find_first_not_of("0123456789") == std::string::npos && line.size() < 9) {
    pick = std::atoi(line.c_str());
  } else {
    for (int32_t i = 0; i < m->count && pick < 0; ++i)
      if (m->items[i].type == ValueType::String && StringView(m->items[i]) == line) pick = i;
  }
  if (pick < 0 || pick >= m->count) return 0;
  m->result = m->items[pick].type == ValueType::String ? pick : -1;
  return 0;
}

// Codes 29-31: a one-line indicator on standard error when that is a
// terminal; nothing otherwise.
bool ProgressShown(BatchContext* c) {
  int fd = fileno(c->err);
  return fd >= 0 && isatty(fd);
}

void DrawProgress(BatchContext* c, int32_t count) {
  if (!c->progress_open || !ProgressShown(c)) return;
  int total = c->progress_total > 0 ? c->progress_total : 1;
  long long percent = std::max(0LL, std::min(100LL, static_cast<long long>(count) * 100 / total));
  std::fprintf(c->err, "\r%s %d/%d %lld%%\x1b[K", c->progress_title.c_str(), count, c->progress_total, percent);
  std::fflush(c->err);
}

void OpenProgress(BatchContext* c, const ProgressRecord* r) {
  if (c->progress_open) return;
  c->progress_open = true;
  c->progress_total = r->total;
  std::string title = r->title ? r->title : "";
  if (r->text && *r->text) title += (title.empty() ? "" : " ") + std::string(r->text);
  c->progress_title = Cp866ToUtf8(title);
  DrawProgress(c, 0);
}

void CloseProgress(BatchContext* c) {
  if (!c->progress_open) return;
  c->progress_open = false;
  if (ProgressShown(c)) {
    std::fputs("\r\x1b[K", c->err);
    std::fflush(c->err);
  }
}

// Code 46: a batch run has no input events; it only waits as asked.
int AnswerEvent(EventRecord* e) {
  if (e->wait > 0) usleep(static_cast<useconds_t>(std::min(e->wait, 60000)) * 1000);
  e->code = 0;
  return 0;
}

// A yes/no question on standard error, answered by a line of standard
// input: an empty line, y, 1 or Д is yes; anything else or the end of the
// input is no.
bool AskYes(BatchContext* c, const char* question) {
  Note(c, question);
  std::string line;
  if (!ReadLine(c, &line)) return false;
  char first = line.empty() ? 'y' : line[0];
  return first == 'y' || first == 'Y' || first == '1' || first == '\xA4' || first == '\x84';
}

// Conditions of the files a macro uses: statuses and messages are noted,
// a file still busy after the retries asks the question on standard input
// (yes: retry, answered 0; no or end of input: the status stays).
int AnswerFileCondition(BatchContext* c, macrodb::FileConditionRecord* rec) {
  const dict::DbkErrorDetail& d = *rec->detail;
  char text[300];
  switch (rec->kind) {
    case dict::kDbkBtrieve:
      if (d.value == 0) return 0;
      if (d.name && *d.name)
        std::snprintf(text, sizeof text, "BTRV(%d): %s in %s", rec->context ? rec->context->error.operation : 0,
                      dict::BtrvStatusText(d.value), d.name);
      else
        std::snprintf(text, sizeof text, "BTRV(%d): %s", rec->context ? rec->context->error.operation : 0,
                      dict::BtrvStatusText(d.value));
      Note(c, text);
      return d.value;
    case dict::kDbkBusy:
      return AskYes(c, kFileLockedRetry) ? 0 : d.value;
    case dict::kDbkSleep:
      usleep(static_cast<useconds_t>(d.value > 0 ? d.value : 500) * 1000);
      return 0;
    case dict::kDbkFileName:
      std::snprintf(text, sizeof text, "File %s not found", d.name ? d.name : "");
      Note(c, text);
      return 0;
    case dict::kDbkFieldName:
      std::snprintf(text, sizeof text, "Field %s not found", d.name ? d.name : "");
      Note(c, text);
      return 0;
    case dict::kDbkConversion:
      std::snprintf(text, sizeof text, "Bad type used for bind field %s", d.name ? d.name : "");
      Note(c, text);
      return 0;
    default:
      return dict::dbkDefaultHandler(rec->context, rec->kind, d);
  }
}

int Callback(int code, void* arg, void* user) {
  auto* c = static_cast<BatchContext*>(user);
  if (code == kMsgStatement && !g_break) return 0;  // the most frequent message
  switch (code) {
    case kMsgOpenOutput:
      c->out = c->stream;
      c->current_name.clear();
      if (c->options->output.empty()) return 0;
      c->output_fd = open(ResolvePath(c->options->output).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (c->output_fd >= 0) c->pending = open_memstream(&c->pending_text, &c->pending_size);
      c->default_out = c->pending;
      if (!c->default_out) {
        int error = errno;
        if (c->output_fd >= 0) close(c->output_fd);
        c->output_fd = -1;
        Say(c, Cp866ToUtf8(kFile) + NameUtf8(c->options->output) + Cp866ToUtf8(kNotOpened) + ": " +
                   std::strerror(error));
        c->open_failed = true;
        c->out = nullptr;
        return 1;
      }
      c->out = c->default_out;
      c->current_name = c->options->output;
      return 0;
    case kMsgCloseOutput:
      TakeOutput(c);
      if (c->out && c->out != c->default_out && c->out != c->stream) Finish(c, c->out, c->current_name, false);
      if (c->default_out) Finish(c, c->default_out, c->options->output, false);
      if (c->stream) Finish(c, c->stream, "", true);
      c->default_out = nullptr;
      c->out = nullptr;
      return 1;
    case kMsgSetOutput:
      return SwitchTo(c, static_cast<OutputSwitch*>(arg));
    case kMsgOutputChannel: {
      if (!TakeOutput(c)) return 1;
      auto* ch = static_cast<OutputChannel*>(arg);
      ch->handle = c;
      ch->write = WriteChannel;
      return 0;
    }
    case kMsgCompileStart:
      if (arg) AddSource(c, static_cast<const char*>(arg));
      return 0;
    case kMsgCompileErrorList:
      CloseProgress(c);
      ReportError(c, static_cast<HostErrorRecord*>(arg), false);
      return 1;
    case kMsgRuntimeError:
      CloseProgress(c);
      ReportError(c, static_cast<HostErrorRecord*>(arg), true);
      return 1;
    case kMsgCompileEnd:
      if (*static_cast<uint8_t*>(arg) == 0) Note(c, kCompileFailed);
      return 0;
    case kMsgModuleDone:
      if (*static_cast<uint8_t*>(arg) == 0) Note(c, kRunFailed);
      return 0;
    case kMsgText:
      Write(c, static_cast<const char*>(arg));
      Write(c, "\r\n");
      return 0;
    case kMsgStatement:
      if (g_break) {
        g_break = 0;
        c->run_status = 3;
        return 1;
      }
      return 0;
    case kMsgUnhandledAbort: {
      char text[100];
      std::snprintf(text, sizeof text, kUnhandled, *static_cast<int*>(arg));
      Note(c, text);
      return 0;
    }
    case kMsgExit:
      c->run_status = *static_cast<int*>(arg);
      return 0;
    case kMsgCmdArgs:
      *static_cast<const char**>(arg) = c->options->args.c_str();
      return 1;
    case kMsgInput:
      return AnswerInput(c, static_cast<InputRecord*>(arg));
    case kMsgStatusText:
    case kMsgMessageBox:
      Note(c, static_cast<const char*>(arg));
      return 0;
    case kMsgRunProgram:
      return AnswerRunProgram(c, static_cast<RunProgramRecord*>(arg));
    case kMsgMenu:
      return AnswerMenu(c, static_cast<MenuRecord*>(arg));
    case kMsgInitProgress:
      OpenProgress(c, static_cast<ProgressRecord*>(arg));
      return 0;
    case kMsgUseProgress:
      DrawProgress(c, *static_cast<int32_t*>(arg));
      return 0;
    case kMsgRemProgress:
    case kMsgExecEnd:
      CloseProgress(c);
      return 0;
    case kMsgTestEvent:
      return AnswerEvent(static_cast<EventRecord*>(arg));
    case kMsgFileCondition:
      return AnswerFileCondition(c, static_cast<macrodb::FileConditionRecord*>(arg));
    case kMsgLockedAfterRetries:  // a transaction still meets locks after its attempts
      return AskYes(c, kFileBusyRetry) ? 1 : 0;
    default:
      return 0;
  }
}

// Finds the macro as the interpreter will (the search list, ".mac" added
// to a name without extension) and makes sure it is a file that can be read.
int CheckMacro(BatchContext* c, const std::string& name) {
  if (name.empty()) {
    Say(c, "no macro file given");
    return kBatchUsage;
  }
  std::string shown = NameUtf8(name);
  std::string path = InterpFindMacro(c->interp, name);
  struct stat sb;
  if (path.empty() && SplitPath(name).ext.empty()) {
    // Not a file: say what `name.mac` is when it is something else.
    std::string with_mac = ResolvePath(name + ".mac");
    if (stat(with_mac.c_str(), &sb) == 0) {
      path = with_mac;
      shown = NameUtf8(name + ".mac");
    }
  }
  if (path.empty()) path = ResolvePath(name);
  if (stat(path.c_str(), &sb) != 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      Say(c, "no macro file " + shown);
      return kBatchUsage;
    }
    Say(c, "cannot read the macro " + shown + ": " + std::strerror(error));
    return kBatchNoMacro;
  }
  if (S_ISDIR(sb.st_mode)) {
    Say(c, "the macro " + shown + " is a directory");
    return kBatchNoMacro;
  }
  if (!S_ISREG(sb.st_mode)) {
    Say(c, "the macro " + shown + " is not a regular file");
    return kBatchNoMacro;
  }
  if (sb.st_size > kBatchMaxMacroSize) {
    Say(c, "the macro " + shown + " is too large (" + std::to_string(sb.st_size) + " bytes, at most " +
               std::to_string(kBatchMaxMacroSize) + ")");
    return kBatchNoMacro;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    Say(c, "cannot read the macro " + shown + ": " + std::strerror(error));
    return kBatchNoMacro;
  }
  close(fd);
  AddSource(c, path);
  return kBatchOk;
}

// Before anything is opened for writing: the output must not be one of the
// sources known now (the macro and autoinc; imports are only known later,
// and SetOutput refuses them then).
int CheckOutput(BatchContext* c) {
  const std::string& output = c->options->output;
  AddSource(c, InterpFindModule(c->interp, "autoinc"));
  if (output.empty() || !IsSource(c, output)) return kBatchOk;
  Say(c, "the output " + NameUtf8(output) + " is a source of the macro " + NameUtf8(c->options->file) +
             "; nothing was written");
  return kBatchNoOutput;
}

// The project's settings file beside the dictionary gives the data
// directories and the macro search list the command line leaves open: -D
// and -I win. A dictionary without a settings file keeps velrun's own
// defaults (data files beside the dictionary).
void ApplyProjectSettings(BatchContext* c, RunDirs* dirs) {
  std::string path = SettingsFilePath(c->options->dictionary);
  ProjectDirs project = DefaultProjectDirs();
  int status = SettingsRecord(path, 0, /*load=*/true, /*create=*/false, &project);
  if (status == engine::kStatusFileNotFound) return;
  if (status != 0) {
    Say(c, "the settings file " + NameUtf8(path) + " cannot be read (status " + std::to_string(status) +
               "); its directories are not used");
    return;
  }
  RunDirs settings = ProjectRunDirs(c->options->dictionary, project);
  if (c->options->data_dirs.empty()) dirs->dataDirs = settings.dataDirs;
  if (c->options->macro_path.empty()) dirs->macroPath = settings.macroPath;
  dirs->dbfDirs = settings.dbfDirs;
  dirs->txtDirs = settings.txtDirs;
  dirs->resourceLibrary = settings.resourceLibrary;
}

}  // namespace

int BatchRun(const BatchOptions& given, std::FILE* out, std::FILE* err, std::FILE* in) {
  BatchOptions options = given;
  if (options.utf8) options.args = Utf8ToCp866(options.args);
  BatchContext c;
  c.options = &options;
  c.out = out;
  c.stream = out;
  c.err = err;
  c.in = in;
  RunDirs dirs;
  dirs.dictionary = options.dictionary;
  dirs.dataDirs = options.data_dirs;
  dirs.macroPath = options.macro_path;
  if (!options.dictionary.empty()) ApplyProjectSettings(&c, &dirs);
  c.interp = CreateHostInterpreter(dirs);
  // Modules are searched along -I (or the project's MacroDir), then in the
  // macro's own directory.
  SetMacroSearchList(c.interp, dirs.macroPath, options.file);
  int refused = CheckMacro(&c, options.file);
  if (refused == kBatchOk) refused = CheckOutput(&c);
  if (refused != kBatchOk) {
    InterpDestroy(c.interp);
    return refused;
  }
  auto previous = std::signal(SIGINT, OnInterrupt);
  g_break = 0;
  // Statement messages go out only while the break flag is up.
  InterpSetBreakFlag(c.interp, &g_break);
  bool ok = InterpRun(c.interp, options.file.c_str(), Callback, nullptr, &c);
  std::signal(SIGINT, previous);
  InterpDestroy(c.interp);
  if (c.pending || c.default_out) {  // a run that ended without closing its output
    TakeOutput(&c);
    if (c.out && c.out != c.default_out && c.out != c.stream) Finish(&c, c.out, c.current_name, false);
    if (c.default_out) Finish(&c, c.default_out, options.output, false);
  }
  if (out) Finish(&c, out, "", true);
  if (c.open_failed || c.write_failed) return kBatchNoOutput;
  if (c.run_status == 3) return kBatchBreak;
  if (c.compile_errors > 0) return kBatchCompileError;
  if (c.runtime_errors > 0 || !ok) return kBatchRuntimeError;
  if (c.run_status == 2) return kBatchExitOne;
  return kBatchOk;
}

const char* BatchUsage() {
  return "usage: velrun [options] file.mac [argument string]\n"
         "  -o FILE   write the output to FILE instead of standard output\n"
         "  -I DIR    add DIR to the macro search list (repeatable)\n"
         "  -d FILE   the dictionary the macro's files are described in\n"
         "  -D DIRS   the data directories of those files (';' separated; default: beside the dictionary)\n"
         "  -u        convert the output to UTF-8 (and prompt input from UTF-8)\n"
         "exit status: 0 success, 1 Exit(1), 2 compile errors, 3 run-time errors,\n"
         "             4 output not opened or not written (or it is the macro itself),\n"
         "             64 usage or no such macro, 66 macro not readable (a directory,\n"
         "             not a regular file, over 16 MiB), 130 interrupted\n";
}

bool ParseBatchArgs(int argc, char** argv, BatchOptions* options, std::string* error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      ++i;
      break;
    }
    auto value = [&](std::string* out) -> bool {
      if (a.size() > 2) {
        *out = a.substr(2);
        return true;
      }
      if (i + 1 >= argc) {
        *error = "option " + a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    char opt = a[1];
    if (opt == 'o') {
      if (!value(&options->output)) return false;
    } else if (opt == 'I') {
      std::string dir;
      if (!value(&dir)) return false;
      options->macro_path.push_back(dir);
    } else if (opt == 'd') {
      if (!value(&options->dictionary)) return false;
    } else if (opt == 'D') {
      if (!value(&options->data_dirs)) return false;
    } else if (a == "-u" || a == "--utf8") {
      options->utf8 = true;
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  if (i >= argc) {
    *error = "no macro file given";
    return false;
  }
  options->file = argv[i++];
  std::string args;
  for (; i < argc; ++i) {
    if (!args.empty()) args += ' ';
    args += argv[i];
  }
  options->args = args;
  return true;
}

}  // namespace vel
