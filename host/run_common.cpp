/*
 * Host-side steps shared by the macro run hosts: building a configured interpreter, setting the
 * macro search list, telling UTF-8 names from CP866 ones, formatting error lines, answering
 * output-redirection requests and running an external program with fork and execv. The functions
 * keep no state of their own. AnswerSetOutput changes only the stream and name the caller passes
 * in, and RunProgram waits for its child before it returns.
 */
#include "host/run_common.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/codepage.h"
#include "base/path.h"
#include "host/builtins.h"
#include "host/builtins_internal.h"
#include "host/extensions.h"
#include "lang/compile_errors.h"
#include "macrodb/btrieve_module.h"

namespace vel {
namespace {

// Texts of the error lines, CP866.
constexpr const char* kErrorIn = "\r\n\x8E\xE8\xA8\xA1\xAA\xA0 ";  // "\r\nОшибка "
constexpr const char* kErrorLine = " \xE1\xE2\xE0\xAE\xAA\xA0 %d[%d]: %s %s\r\n";  // " строка %d[%d]: %s %s\r\n"
constexpr const char* kErrorNoLine = "\r\n\x8E\xE8\xA8\xA1\xAA\xA0: %s %s\r\n";  // "\r\nОшибка: %s %s\r\n"

// A line longer than this is cut (the message of an error is a name or an operation).
constexpr size_t kErrorLineMax = 2300;

}  // namespace

Interp* CreateHostInterpreter(const RunDirs& dirs) {
  Interp* interp = InterpCreate();
  RegisterStandardLibrary(interp);
  EnableExtensionLibraries(interp);
  InterpSetDictionary(interp, dirs.dictionary);
  macrodb::EnableBtrieveModule(interp);
  macrodb::SetTextDelimiterSource(builtins::FieldDelimiters);
  InterpSetDataDirs(interp, dirs.dataDirs);
  macrodb::SetFileKindDirs(dirs.dbfDirs, dirs.txtDirs);
  InterpSetMacroPath(interp, dirs.macroPath);
  return interp;
}

// The list is set first so that InterpFindMacro searches it, and the found macro's directory is
// then appended ("." when the found path has none). For example, a found "lib/a.mac" adds "lib".
// An unfound macro leaves just path.
void SetMacroSearchList(Interp* interp, std::vector<std::string> path, const std::string& macro) {
  InterpSetMacroPath(interp, path);
  if (std::string found = InterpFindMacro(interp, macro); !found.empty()) {
    std::string own = SplitPath(found).dir;
    path.push_back(own.empty() ? "." : own);
  }
  InterpSetMacroPath(interp, std::move(path));
}

// DecodeUtf8 answers how many bytes the next character took, and zero or less marks an invalid
// sequence. An empty text counts as UTF-8.
bool IsUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t cp = 0;
    int n = DecodeUtf8(bytes, &cp);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string NameUtf8(const std::string& name) { return IsUtf8(name) ? name : Cp866ToUtf8(name); }
std::string NameCp866(const std::string& name) { return IsUtf8(name) ? Utf8ToCp866(name) : name; }

std::string ModuleFileName(const char* module) {
  PathParts p = SplitPath(module ? module : "");
  return p.ext.empty() ? p.name : p.name + "." + p.ext;
}

ErrorLine FormatErrorLine(const HostErrorRecord& record) {
  const char* table = lang::ErrorEntryFor(record.code).text;
  const char* message = record.message ? record.message : "";
  char text[kErrorLineMax];
  ErrorLine line;
  // A line of -1 means no position: the whole text goes into head, and file and tail stay empty.
  // snprintf cuts an overlong line to kErrorLineMax - 1 bytes.
  if (record.line == -1) {
    std::snprintf(text, sizeof text, kErrorNoLine, table, message);
    line.head = text;
    return line;
  }
  line.head = kErrorIn;
  line.file = ModuleFileName(record.module);
  std::snprintf(text, sizeof text, kErrorLine, record.line, record.column == -1 ? 0 : record.column, table, message);
  line.tail = text;
  return line;
}

int AnswerSetOutput(OutputSwitch* record, const std::string& defaultName, std::string* currentName,
                 std::FILE** current, const OutputOpener& open, const OutputReleaser& release) {
  // The current name is copied before any early return, so the caller sees it even when nothing
  // changes; snprintf cuts it to fit the buffer.
  if (record->previous && record->previous_size > 0) {
    std::snprintf(record->previous, static_cast<size_t>(record->previous_size), "%s", currentName->c_str());
  }
  std::string name = record->name ? record->name : defaultName;
  if (name == *currentName) return 0;
  // The new stream is opened before the old one is released, so a refused open leaves the current
  // output in place.
  std::FILE* next = open(name, record->append != 0);
  if (!next) return 0;
  if (*current) release(*current, *currentName);
  *current = next;
  *currentName = name;
  return 1;
}

std::vector<std::string> SplitProgramArguments(const char* text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  // A quote toggles quoting and marks a word as started, so "" alone gives an empty word and a"b
  // c"d gives the single word "ab cd". An unclosed quote keeps blanks to the end of the text.
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (*p == ' ' || *p == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(*p);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

int RunProgram(const RunProgramRecord& record, int outFd, const std::function<void(const std::string&)>& captured) {
  std::vector<std::string> words = SplitProgramArguments(record.argument);
  std::vector<char*> argv;
  // argv[0] is the program path itself, and the other entries point into words, which must outlive
  // execv.
  argv.push_back(const_cast<char*>(record.program));
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  bool capture = record.third && record.third[0] == '>';
  int fds[2] = {-1, -1};
  // O_CLOEXEC closes both original pipe ends in the child at exec. The dup2 copy on descriptor 1
  // does not carry the flag, so only the program's standard output stays open on the pipe.
  if (capture && pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    // Standard input comes from /dev/null. Without capture, output goes to outFd, or to standard
    // error when outFd is negative.
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(capture ? fds[1] : (outFd >= 0 ? outFd : 2), 1);
    execv(record.program, argv.data());
    // Reached only when execv fails. _exit skips the atexit handlers and the stdio buffers the
    // child copied from the parent.
    _exit(127);
  }
  // The parent closes its write end so that read returns 0 once the child's copies are closed;
  // without this the loop would never end.
  if (capture) close(fds[1]);
  if (pid < 0) {
    if (capture) close(fds[0]);
    return -1;
  }
  if (capture) {
    std::string text;
    char buf[4096];
    ssize_t n;
    // A read interrupted by a signal is retried, and any other error stops collecting, keeping
    // what was read so far.
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (captured) captured(text);  // the program's bytes as it wrote them
  }
  int status = 0;
  // The output is read to its end before this wait, so a child blocked on a full pipe cannot stall
  // it. An EINTR only retries the wait.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal answers 128 plus the signal number, as shells report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace vel
