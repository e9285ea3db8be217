// velbtr dict: the text form of a dictionary (export, build) and the empty
// data files of a built dictionary.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "base/codepage.h"
#include "base/path.h"
#include "dict/btrv_call.h"
#include "dict/dict_text.h"
#include "dict/dictionary.h"
#include "tools/velbtr/layout.h"
#include "tools/velbtr/velbtr.h"

namespace vel::tools {
namespace {

namespace dk = vel::dict;

const char kDictUsage[] =
    "usage: velbtr dict export DICT [OUT]\n"
    "       velbtr dict build TEXT OUT [--data DIR]\n"
    "\n"
    "The readable text form of a dictionary (UTF-8, one block per file).\n"
    "\n"
    "  export DICT [OUT]     writes the text form of the dictionary DICT to OUT\n"
    "                        (default or '-': standard output)\n"
    "  build TEXT OUT        builds the dictionary OUT from TEXT ('-': standard\n"
    "                        input); a text with errors lists every error with\n"
    "                        its line and leaves OUT as it was\n"
    "  --data DIR            build: also creates the empty data file of every\n"
    "                        file described (NAME.dbt in DIR; files with page\n"
    "                        size 0 are left out)\n"
    "  -h, --help            this help\n"
    "\n"
    "Exit status: 0 success; 1 errors in the text, a dictionary or data file\n"
    "that cannot be read or written; 2 bad arguments.\n";

// Every argument error goes through here and ends with kExitError.
int UsageError(std::FILE* err, const std::string& message) {
  std::fprintf(err, "velbtr dict: %s\nTry 'velbtr dict --help'.\n", message.c_str());
  return kExitError;
}

// The dictionary context is released before the status is checked, so it is freed on both paths. A
// named output is written to OUT.part and then renamed, so OUT is either untouched or complete.
int Export(const std::string& dictionary, const std::string& out_path, std::FILE* out, std::FILE* err) {
  dk::DbkErrorBlock block;
  dk::DbkContext* c = dk::dbkLogin(dictionary.c_str(), &block);
  if (!c) {
    std::fprintf(err, "velbtr: %s: cannot open the dictionary: %s\n", dictionary.c_str(),
                 StatusText(block.btrieve ? block.status : dk::kStatusNoMemory).c_str());
    return kExitDamaged;
  }
  std::string text;
  int st = dk::ExportDictionaryText(c, &text);
  dk::dbkLogout(c);
  if (st != 0) {
    std::fprintf(err, "velbtr: %s: cannot read the dictionary: %s\n", dictionary.c_str(), StatusText(st).c_str());
    return kExitDamaged;
  }
  if (out_path.empty() || out_path == "-") {
    std::fwrite(text.data(), 1, text.size(), out);
    // The flush result decides the exit status, so a failed write to a closed or full output still
    // shows.
    return std::fflush(out) == 0 ? kExitOk : kExitDamaged;
  }
  std::string temp = out_path + ".part";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f << text;
    // The stream is closed before its state is checked, so errors from flushing its buffer are
    // caught too.
    f.close();
    if (!f) {
      std::fprintf(err, "velbtr: %s: cannot write: %s\n", out_path.c_str(), std::strerror(errno));
      std::remove(temp.c_str());
      return kExitDamaged;
    }
  }
  if (std::rename(temp.c_str(), out_path.c_str()) != 0) {
    std::fprintf(err, "velbtr: %s: cannot write: %s\n", out_path.c_str(), std::strerror(errno));
    std::remove(temp.c_str());
    return kExitDamaged;
  }
  return kExitOk;
}

// This is the state handed through the enumeration's untyped argument to CreateOne; failures are
// counted there instead of stopping at the first one.
struct CreateRun {
  dk::DbkContext* context;
  std::FILE* err;
  std::string data_dir;
  int failures = 0;
};

// The return value is 0 on every path; a failed create is only reported and counted. A file whose
// description says page size 0 is skipped, while a file with no description is still attempted.
int CreateOne(const dk::DbkFileInfo& file, void* argument) {
  CreateRun* run = static_cast<CreateRun*>(argument);
  std::unique_ptr<dk::DbkEntry> entry = dk::dbkGetStruct(run->context, file.name);
  if (entry && dk::FileRecord::Read(entry->file).page_size == 0) return 0;
  int st = dk::dbkCreateFile(run->context, file.name, nullptr);
  if (st != 0) {
    std::fprintf(run->err, "velbtr: %s: data file not created: %s\n", Cp866ToUtf8(file.name).c_str(),
                 StatusText(st).c_str());
    ++run->failures;
  }
  return 0;
}

// The whole text is read into memory first. The data directory is checked before the dictionary is
// built, so a bad --data stops the run before OUT is written.
int Build(const std::string& text_path, const std::string& out_path, const std::string& data_dir, std::FILE* err) {
  std::string text;
  if (text_path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream f(ResolvePath(text_path), std::ios::binary);
    if (!f) {
      std::fprintf(err, "velbtr: %s: cannot read: %s\n", text_path.c_str(), std::strerror(errno));
      return kExitDamaged;
    }
    std::ostringstream all;
    all << f.rdbuf();
    text = all.str();
  }
  if (!data_dir.empty()) {
    struct stat st;
    if (::stat(ResolvePath(data_dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(err, "velbtr: %s: not a directory\n", data_dir.c_str());
      return kExitDamaged;
    }
  }
  std::vector<dk::DictTextError> errors;
  int st = dk::BuildDictionaryFromText(text, out_path, &errors);
  // This is the name shown in every message, "<stdin>" for standard input.
  const std::string& shown = text_path == "-" ? std::string("<stdin>") : text_path;
  for (const dk::DictTextError& e : errors) {
    if (e.line > 0) std::fprintf(err, "velbtr: %s:%d: %s\n", shown.c_str(), e.line, e.message.c_str());
    else std::fprintf(err, "velbtr: %s\n", e.message.c_str());
  }
  if (st != 0) {
    // The count line only follows errors that came from the text (status 1 and a line number);
    // other failures have already printed their own message.
    if (st == 1 && !errors.empty() && errors.back().line > 0)
      std::fprintf(err, "velbtr: %s: %zu error%s, %s not written\n", shown.c_str(), errors.size(),
                   errors.size() == 1 ? "" : "s", out_path.c_str());
    return kExitDamaged;
  }
  if (data_dir.empty()) return kExitOk;
  // The data directory is passed to this login of the freshly built dictionary.
  dk::DbkContext* c = dk::dbkLoginDirs(out_path.c_str(), nullptr, nullptr, false, data_dir.c_str(), false);
  if (!c) {
    std::fprintf(err, "velbtr: %s: cannot open the dictionary built\n", out_path.c_str());
    return kExitDamaged;
  }
  CreateRun run{c, err, data_dir};
  st = dk::dbkEnumFiles(c, CreateOne, &run);
  dk::dbkLogout(c);
  if (st != 0) {
    std::fprintf(err, "velbtr: %s: cannot read the dictionary built: %s\n", out_path.c_str(), StatusText(st).c_str());
    return kExitDamaged;
  }
  // Any single data file that could not be created makes the run fail, though the others stay
  // created.
  return run.failures ? kExitDamaged : kExitOk;
}

}  // namespace

// argv[1] is "dict", so arguments start at 2. Options are recognised until "--", a lone "-" counts
// as positional, and a later --data replaces an earlier one.
int RunDict(int argc, char** argv, std::FILE* out, std::FILE* err) {
  std::vector<std::string> positional;
  std::string data_dir;
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (!options_done && (a == "-h" || a == "--help")) {
      std::fputs(kDictUsage, out);
      return kExitOk;
    }
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--data" || a.rfind("--data=", 0) == 0)) {
      if (a == "--data") {
        if (++i >= argc) return UsageError(err, "--data needs a directory");
        data_dir = argv[i];
      } else {
        // "--data=" is 7 characters, so the rest is the directory.
        data_dir = a.substr(7);
      }
      if (data_dir.empty()) return UsageError(err, "--data needs a directory");
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return UsageError(err, "unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) return UsageError(err, "export or build?");
  const std::string& what = positional[0];
  if (what == "export") {
    if (positional.size() < 2 || positional.size() > 3) return UsageError(err, "export takes DICT [OUT]");
    if (!data_dir.empty()) return UsageError(err, "--data goes with build");
    return Export(positional[1], positional.size() == 3 ? positional[2] : "", out, err);
  }
  if (what == "build") {
    if (positional.size() != 3) return UsageError(err, "build takes TEXT OUT");
    // build writes a file by name, so standard output is not accepted as OUT.
    if (positional[2].empty() || positional[2] == "-") return UsageError(err, "OUT must name a dictionary file");
    return Build(positional[1], positional[2], data_dir, err);
  }
  return UsageError(err, "unknown dict command '" + what + "'");
}

}  // namespace vel::tools
