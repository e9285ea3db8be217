// What the hosts of macro runs (the workbench and the batch runner) do the
// same way: the interpreter set up for a project, the error lines of codes 4
// and 14, output redirection (code 36) and running a program for `run`
// (code 20).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_records.h"
#include "host/project_settings.h"
#include "lang/interp.h"

namespace vel {

// A new interpreter with the standard library, extension libraries and the
// record-file module, the project's dictionary, data directories and macro
// search list. The caller destroys it with InterpDestroy.
Interp* CreateHostInterpreter(const RunDirs& dirs);

// Sets the macro search list: `path`, then the directory of the macro file
// `macro` as found along `path` (so that its imports beside it are found).
void SetMacroSearchList(Interp* interp, std::vector<std::string> path, const std::string& macro);

// File names are bytes: from the command line and the disk they are UTF-8;
// a name that is not valid UTF-8 came from a macro text, in CP866. These
// give a name in one code page or the other for texts around it.
bool IsUtf8(std::string_view bytes);
std::string NameUtf8(const std::string& name);
std::string NameCp866(const std::string& name);

// The error line of codes 4 and 14 (CP866), in three pieces so that a host
// may convert the file name apart from the text around it:
//   "\r\nОшибка " + file + " строка LINE[COLUMN]: TABLE-TEXT MESSAGE\r\n"
// (column 0 when unknown), or without a line
//   "\r\nОшибка: TABLE-TEXT MESSAGE\r\n" with an empty file and tail.
struct ErrorLine {
  std::string head;
  std::string file;  // the module's file name and extension, as recorded
  std::string tail;
  std::string Joined() const { return head + file + tail; }
};
ErrorLine FormatErrorLine(const HostErrorRecord& record);

// The file name and extension of a module path ("" for null).
std::string ModuleFileName(const char* module);

// Code 36 as every host answers it: the current output's name is copied
// into the record's buffer (when given); a null name asks for the run's
// default output; the name of the current output changes nothing (0).
// Otherwise `open(name, append)` gives the new stream (null: refused,
// nothing changes, 0); `release(stream, name)` lets the old one go (when
// there is one), the new stream and name become current and the answer is 1.
using OutputOpener = std::function<std::FILE*(const std::string& name, bool append)>;
using OutputReleaser = std::function<void(std::FILE* stream, const std::string& name)>;
int AnswerSetOutput(OutputSwitch* record, const std::string& defaultName, std::string* currentName,
                 std::FILE** current, const OutputOpener& open, const OutputReleaser& release);

// The words of `run`'s argument text: split at blanks and tabs, double
// quotes group blanks into a word (the quotes themselves are dropped).
std::vector<std::string> SplitProgramArguments(const char* text);

// Code 20: runs the program with the words of its argument text as its
// arguments (never through a shell) and empty input. When the third text
// begins with '>' the program's standard output is collected and handed to
// `captured`; otherwise it goes to file descriptor `outFd`. Answers the exit
// status, 128 + the signal that ended it, or -1 when it could not be started.
int RunProgram(const RunProgramRecord& record, int outFd, const std::function<void(const std::string&)>& captured);

// Code 35 (`ViewFile`): the dictionary, the file's name, the flag handed to
// the record browser and the kind of file (0 a record file, 1 a text file).
struct ViewFileRecord {
  const char* dictionary;
  const char* file;
  int flag;
  int kind;
};
enum : int { kViewRecordFile = 0, kViewTextFile = 1 };

// Codes 66 and 67: a resource library a macro's dialogs need. The host
// opens it for reading and fills in the handle (null when it did not open)
// and the open status; 67 hands the handle back for closing.
struct ResourceLibraryRecord {
  const char* name;
  void* handle;
  int32_t status;
};

// Code 52: an automation object's error, its text and code.
struct AutomationErrorRecord {
  const char* text;
  const void* reserved;
  int32_t code;
};

}  // namespace vel
