/*
 * Implements the velres commands. RunVelres checks the command word and argument count and hands
 * off to List, Dump, Build or Link. Each of these writes results to `out`, writes diagnostics
 * prefixed "velres: " to `err`, and returns a VelresExit status. List and Dump open the library
 * through OpenForReading, which can also find a library appended to a program file. Build compiles
 * every source before writing anything, and writes the output only when no source failed and no
 * name and kind repeats.
 */
#include "tools/velres/velres.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "res/library.h"
#include "res/linked.h"
#include "res/res_text.h"

namespace vel::tools {
namespace {

using namespace vel::res;

void Say(std::FILE* f, const std::string& text) { std::fwrite(text.data(), 1, text.size(), f); }

// Always answers kVelresFailed, so a caller can print and return in one statement.
int Fail(std::FILE* err, const std::string& what) {
  Say(err, "velres: " + what + "\n");
  return kVelresFailed;
}

// The library's error text is converted from CP866 and followed by the numeric code, e.g. code 9
// gives "<text> (9)".
std::string LibMessage(int code) { return Cp866ToUtf8(LibErrorText(code)) + " (" + std::to_string(code) + ")"; }

// Opens a library file, or the library appended to a program file.
int OpenForReading(const std::string& path, Library* lib) {
  // The marker is consulted only when the plain open reports a format error; any other failure,
  // such as a missing file, is returned as it is.
  int code = ResLibOpen(lib, path, kLibLoadDir);
  if (code != kLibFormat) return code;
  uint64_t marker = 0;
  uint32_t offset = 0;
  // A program with no marker, or with a marker whose offset is 0 (nothing linked), keeps the
  // original format error.
  if (!FindLinkedMarker(path, &marker, &offset) || offset == 0) return code;
  LibAccess access;
  access.base = offset;
  return ResLibOpen(lib, path, kLibLoadDir, access);
}

// "-" reads all of standard input; a file that opens but fails mid-read answers false through
// bad().
bool ReadSource(const std::string& path, std::string* text) {
  if (path == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Answers a kind code for a known word or for a decimal number from 1 to 255, else -1. "gadget"
// and "" both give -1: trailing characters leave *end non-zero, and "" parses as 0.
int KindByWord(const std::string& word) {
  static const std::map<std::string, int> kKinds = {{"panel", kResPanel}, {"scrol", kResScrol},
                                                    {"report", kResReport}, {"bscrol", kResBscrol},
                                                    {"lscrol", kResLscrol}, {"menu", kResMenu}};
  auto it = kKinds.find(word);
  if (it != kKinds.end()) return it->second;
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 10);
  return *end == '\0' && v >= 1 && v <= 255 ? static_cast<int>(v) : -1;
}

// Unpacks the FAT-style packed fields: day in bits 0-4, month in bits 5-8, year from 1980 in bits
// 9 and up; hour in bits 11 and up, minutes in bits 5-10. Seconds are not shown.
std::string DateTime(const RecordHeader& h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d:%02d", h.date & 31, h.date >> 5 & 15, 1980 + (h.date >> 9),
                h.time >> 11, h.time >> 5 & 63);
  return buf;
}

int List(const std::string& path, std::FILE* out, std::FILE* err) {
  Library lib;
  int code = OpenForReading(path, &lib);
  if (code != kLibOk) return Fail(err, path + ": " + LibMessage(code));
  int count = LibEntryCount(&lib);
  for (int i = 0; i < count; ++i) {
    ResEntry e;
    RecordHeader h;
    code = LibEntryAt(&lib, i, &e);
    if (code == kLibOk) code = LibRecordHeaderAt(&lib, i, &h);
    // Any unreadable entry stops the listing there, after the earlier lines have already been
    // written.
    if (code != kLibOk) return Fail(err, path + ": entry " + std::to_string(i) + ": " + LibMessage(code));
    std::string kind = ResKindName(e.kind);
    if (kind.empty()) kind = std::to_string(e.kind);
    std::string name = Cp866ToUtf8(e.name);
    char line[128];
    std::snprintf(line, sizeof line, "%-6s %6u  v%u  %s  at %u\n", kind.c_str(), unsigned{h.length},
                  unsigned{h.version}, DateTime(h).c_str(), unsigned(e.offset));
    // The name is padded by characters, not bytes.
    size_t width = 0;
    // Counts UTF-8 lead bytes only (bytes not of the form 10xxxxxx), so a Cyrillic name is padded
    // by its visible length. "ONE" has width 3 and gets 6 spaces, ending at column 9; a name of 9
    // or more characters still gets one space.
    for (unsigned char c : name) width += (c & 0xC0) != 0x80;
    Say(out, name + std::string(width < 9 ? 9 - width : 1, ' ') + line);
  }
  return kVelresOk;
}

int Dump(const std::string& path, const std::string& name, const std::string& kindWord, std::FILE* out,
         std::FILE* err) {
  int kind = kResAny;
  // An empty kind word means any kind. A word KindByWord rejects is a usage error (status 2),
  // checked before the library is opened.
  if (!kindWord.empty() && (kind = KindByWord(kindWord)) < 0) {
    Say(err, "velres: unknown kind '" + kindWord + "'\n");
    return kVelresUsage;
  }
  Library lib;
  int code = OpenForReading(path, &lib);
  if (code != kLibOk) return Fail(err, path + ": " + LibMessage(code));
  std::vector<ResourceData> all;
  code = ReadAllResources(&lib, &all);
  if (code != kLibOk) return Fail(err, path + ": " + LibMessage(code));
  std::vector<ResourceData> chosen;
  // The requested name is converted to CP866 and passed through ResName before comparing, so the
  // lowercase "one" used in the tests finds ONE.
  std::string wanted = ResName(Utf8ToCp866(name));
  for (const ResourceData& r : all)
    if (name.empty() || (r.name == wanted && (kind == kResAny || r.kind == kind))) chosen.push_back(r);
  // An empty library dumped without NAME also ends here with the not-found message.
  if (chosen.empty()) return Fail(err, path + ": " + name + ": " + LibMessage(kLibNotFound));
  int status = kVelresOk;
  std::string text = ResTextHeader();
  for (const ResourceData& r : chosen) {
    int readCode = kLibOk;
    // A payload that cannot be decoded is still emitted, as hex, and the run then ends with status
    // 1 instead of stopping.
    text += "\n" + ResourceBlock(r, &readCode);
    if (readCode != kLibOk) {
      Say(err, "velres: " + path + ": " + Cp866ToUtf8(r.name) + ": the payload cannot be read: " +
                   LibMessage(readCode) + "; written in hex\n");
      status = kVelresFailed;
    }
  }
  // One header opens the whole text and each resource block follows after a blank line, so the
  // output can be compiled again by build.
  Say(out, text);
  return status;
}

int Build(const std::string& output, const std::vector<std::string>& sources, std::FILE* err) {
  std::vector<ResourceData> all;
  std::vector<std::string> origin;
  bool failed = false;
  for (const std::string& src : sources) {
    std::string text;
    if (!ReadSource(src, &text)) {
      Fail(err, src + ": cannot be read");
      failed = true;
      continue;
    }
    std::vector<ResTextError> errors;
    // Compilation errors do not stop the loop; every source is compiled so that all errors are
    // reported in one run.
    if (!CompileResourceText(text, &all, &errors)) {
      for (const ResTextError& e : errors) Say(err, "velres: " + src + ":" + std::to_string(e.line) + ": " + e.message + "\n");
      failed = true;
    }
    // CompileResourceText appends to `all`, so this tags each newly added resource with the source
    // it came from, keeping origin[i] aligned with all[i].
    origin.resize(all.size(), src);
  }
  // Compares every pair across all sources. Each later resource with the same name and kind as an
  // earlier one is reported once per earlier match, at both source lines.
  for (size_t i = 0; i < all.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (all[i].name == all[j].name && all[i].kind == all[j].kind) {
        Say(err, "velres: " + origin[i] + ":" + std::to_string(all[i].line) + ": resource " + Cp866ToUtf8(all[i].name) +
                     " of this kind already defined at " + origin[j] + ":" + std::to_string(all[j].line) + "\n");
        failed = true;
      }
  // Returning here leaves the output file untouched.
  if (failed) return kVelresFailed;
  LibAccess access;
  // SOURCE_DATE_EPOCH pins the timestamp written into the records so that repeated builds are
  // byte-identical; a value that does not parse becomes time 0.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    std::time_t t = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
    access.clock = [t] { return t; };
  }
  int code = WriteResourceLibrary(output, all, access);
  if (code != kLibOk) return Fail(err, output + ": " + LibMessage(code));
  return kVelresOk;
}

int Link(const std::string& program, const std::string& library, std::FILE* err) {
  std::string error;
  if (!LinkLibrary(program, library, &error)) return Fail(err, error);
  return kVelresOk;
}

}  // namespace

const char* VelresUsage() {
  return "usage: velres list LIB\n"
         "       velres dump LIB [NAME [KIND]]\n"
         "       velres build OUT SOURCE...\n"
         "       velres link PROGRAM LIB\n"
         "\n"
         "  list   one line per resource: name, kind, payload length, version,\n"
         "         date and time of writing, offset in the file\n"
         "  dump   the text form of one resource (all of that name unless KIND:\n"
         "         panel scrol report bscrol lscrol menu or a number), or of\n"
         "         the whole library without NAME\n"
         "  build  compiles text sources ('-' = standard input) into a new\n"
         "         library OUT; OUT stays as it was when a text has errors\n"
         "  link   appends LIB to the program file and records its offset\n"
         "         in the program's marker (a library linked before is replaced)\n"
         "\n"
         "LIB may also be a program file with a library appended.\n"
         "Exit status: 0 success, 1 errors, 2 bad arguments.\n";
}

int RunVelres(int argc, char** argv, std::FILE* out, std::FILE* err) {
  // argv[0] is skipped; the first remaining word is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    // With no command, usage goes to `err` with status 2; asking for help sends it to `out` with
    // status 0.
    Say(err, VelresUsage());
    return kVelresUsage;
  }
  const std::string& cmd = args[0];
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    Say(out, VelresUsage());
    return kVelresOk;
  }
  // n counts the arguments after the command. list needs exactly 1, dump 1 to 3, build at least 2
  // and link exactly 2; anything else falls through to the usage error.
  size_t n = args.size() - 1;
  if (cmd == "list" && n == 1) return List(args[1], out, err);
  if (cmd == "dump" && n >= 1 && n <= 3)
    return Dump(args[1], n >= 2 ? args[2] : "", n >= 3 ? args[3] : "", out, err);
  if (cmd == "build" && n >= 2) return Build(args[1], std::vector<std::string>(args.begin() + 2, args.end()), err);
  if (cmd == "link" && n == 2) return Link(args[1], args[2], err);
  Say(err, "velres: bad arguments\n" + std::string(VelresUsage()));
  return kVelresUsage;
}

}  // namespace vel::tools
