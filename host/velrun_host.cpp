#include "host/velrun_host.h"

#include <csignal>
#include <cstring>
#include <string>

#include "base/codepage.h"
#include "base/path.h"
#include "host/builtins.h"
#include "lang/compile_errors.h"
#include "lang/interp.h"
#include "lang/value.h"

namespace vel {

namespace {

volatile std::sig_atomic_t g_break = 0;

void OnInterrupt(int) { g_break = 1; }

// Texts of the host, CP866.
constexpr const char* kErrorLine = "\r\n\x8E\xE8\xA8\xA1\xAA\xA0 %s \xE1\xE2\xE0\xAE\xAA\xA0 %d[%d]: %s %s\r\n";
constexpr const char* kErrorNoLine = "\r\n\x8E\xE8\xA8\xA1\xAA\xA0: %s %s\r\n";
constexpr const char* kNotOpened = "\x94\xA0\xA9\xAB %s \xAD\xA5 \xAE\xE2\xAA\xE0\xEB\xE2";
constexpr const char* kCompileFailed = "\x8E\xE8\xA8\xA1\xAA\xA8 \xAF\xE0\xA8 \xAA\xAE\xAC\xAF\xA8\xAB\xEF\xE6\xA8\xA8";
constexpr const char* kRunFailed = "\x8E\xE8\xA8\xA1\xAA\xA0 \xAF\xE0\xA8 \xA2\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xA8\xA8";
constexpr const char* kUnhandled = "\x8D\xA5 \xAE\xA1\xE1\xAB\xE3\xA6\xA5\xAD\xA0 \xAE\xE8\xA8\xA1\xAA\xA0 %d";

struct BatchContext {
  const BatchOptions* options = nullptr;
  std::FILE* out = nullptr;
  std::FILE* stream = nullptr;  // the stream given for output (standard output)
  std::FILE* err = nullptr;
  std::FILE* in = nullptr;
  std::string current_name;  // name of the current output; "" for the stream given
  std::FILE* default_out = nullptr;  // the file of -o while it is open
  int run_status = 0;
  int compile_errors = 0;
  int runtime_errors = 0;
  bool open_failed = false;
};

void Write(BatchContext* c, const char* text) {
  if (!c->out) return;
  if (c->options->utf8) {
    std::string u = Cp866ToUtf8(text);
    std::fputs(u.c_str(), c->out);
  } else {
    std::fputs(text, c->out);
  }
}

int WriteChannel(void* handle, const char* text) {
  auto* c = static_cast<BatchContext*>(handle);
  if (!c->out) return -1;
  Write(c, text);
  return std::ferror(c->out) ? -1 : 0;
}

// Message for standard error, in UTF-8.
void Note(BatchContext* c, const std::string& cp866) {
  std::fprintf(c->err, "velrun: %s\n", Cp866ToUtf8(cp866).c_str());
}

std::string FileNameOf(const char* module) {
  PathParts p = SplitPath(module ? module : "");
  return p.ext.empty() ? p.name : p.name + "." + p.ext;
}

void ReportError(BatchContext* c, const HostErrorRecord* r, bool runtime) {
  const char* table = lang::ErrorEntryFor(r->code).text;
  const char* message = r->message ? r->message : "";
  char line[2300];
  std::string file = FileNameOf(r->module);
  if (r->line == -1) std::snprintf(line, sizeof line, kErrorNoLine, table, message);
  else std::snprintf(line, sizeof line, kErrorLine, file.c_str(), r->line, r->column == -1 ? 0 : r->column, table, message);
  Write(c, line);
  char where[64] = "";
  if (r->line != -1 && r->column > 0) std::snprintf(where, sizeof where, ":%d:%d", r->line, r->column);
  else if (r->line != -1) std::snprintf(where, sizeof where, ":%d", r->line);
  char kind[48];
  std::snprintf(kind, sizeof kind, "%s %d: ", runtime ? ": runtime error" : ": error", r->code);
  std::string summary = file;
  summary.append(where).append(kind).append(table);
  if (*message) summary.append(" ").append(message);
  Note(c, summary);
  if (runtime) {
    ++c->runtime_errors;
    if (InterpIsRunning()) PrintStack();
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
  Value v = MakeString(line);
  if (!ConvertValue(&v, type)) {
    ValueFree(&v);
    ValueInit(&v, type);
  }
  if (IsOwningType(v.type)) {
    ValueFree(&v);
    return 1;
  }
  *target = v;
  return 0;
}

// Output redirection: a null name returns to the default output; the same
// name changes nothing; a file that cannot be opened changes nothing.
int SwitchTo(BatchContext* c, OutputSwitch* rec) {
  if (rec->previous && rec->previous_size > 0) {
    std::snprintf(rec->previous, static_cast<size_t>(rec->previous_size), "%s", c->current_name.c_str());
  }
  std::string name = rec->name ? rec->name : c->options->output;
  if (name == c->current_name) return 0;
  std::FILE* next = c->default_out ? c->default_out : c->stream;
  if (!name.empty() && name != c->options->output) {
    next = std::fopen(ResolvePath(name).c_str(), rec->append ? "ab" : "wb");
    if (!next) return 0;
  }
  if (c->out && c->out != c->default_out && c->out != c->stream) std::fclose(c->out);
  else if (c->out) std::fflush(c->out);
  c->out = next;
  c->current_name = name;
  rec->handle = c;
  return 1;
}

int Callback(int code, void* arg, void* user) {
  auto* c = static_cast<BatchContext*>(user);
  if (code == kMsgStatement && !g_break) return 0;  // the most frequent message
  switch (code) {
    case kMsgOpenOutput:
      c->out = c->stream;
      c->current_name.clear();
      if (c->options->output.empty()) return 0;
      c->default_out = std::fopen(ResolvePath(c->options->output).c_str(), "wb");
      if (!c->default_out) {
        char text[600];
        std::snprintf(text, sizeof text, kNotOpened, c->options->output.c_str());
        Note(c, text);
        c->open_failed = true;
        c->out = nullptr;
        return 1;
      }
      c->out = c->default_out;
      c->current_name = c->options->output;
      return 0;
    case kMsgCloseOutput:
      if (c->out && c->out != c->default_out && c->out != c->stream) std::fclose(c->out);
      if (c->default_out) std::fclose(c->default_out);
      if (c->stream) std::fflush(c->stream);
      c->default_out = nullptr;
      c->out = nullptr;
      return 1;
    case kMsgSetOutput:
      return SwitchTo(c, static_cast<OutputSwitch*>(arg));
    case kMsgOutputChannel: {
      auto* ch = static_cast<OutputChannel*>(arg);
      ch->handle = c;
      ch->write = WriteChannel;
      return 0;
    }
    case kMsgCompileErrorList:
      ReportError(c, static_cast<HostErrorRecord*>(arg), false);
      return 1;
    case kMsgRuntimeError:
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
    case 26:  // status line message
    case 44:  // message box
      Note(c, static_cast<const char*>(arg));
      return 0;
    default:
      return 0;
  }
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
  RegisterStandardLibrary();
  InterpSetMacroPath(options.macro_path);
  auto previous = std::signal(SIGINT, OnInterrupt);
  g_break = 0;
  bool ok = InterpRun(options.file.c_str(), Callback, nullptr, &c);
  std::signal(SIGINT, previous);
  InterpDestroy();
  if (out) std::fflush(out);
  if (c.open_failed) return kBatchNoOutput;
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
         "  -u        convert the output to UTF-8 (and prompt input from UTF-8)\n"
         "exit status: 0 success, 1 Exit(1), 2 compile errors, 3 run-time errors,\n"
         "             4 output not opened, 64 usage, 130 interrupted\n";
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
