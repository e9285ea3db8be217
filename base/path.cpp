/*
 * Maps path strings to real files on disk with names matched regardless of case, joins and splits
 * path strings, and keeps the program directory in a function-local static that SetProgramDir
 * fills and ProgramDir reads. ResolvePath turns backslashes into slashes and returns the path at
 * once when it already exists. Otherwise it walks the path one component at a time, and for each
 * component that does not exist it asks FindIgnoringCase for a directory entry whose name differs
 * only in case. Once no entry is found, the remaining components are kept exactly as the caller
 * wrote them.
 */
#include "base/path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace vel {
namespace {

std::string& ProgramDirStorage() {
  static std::string dir;
  return dir;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat checks the name itself, so a symbolic link whose target is gone still counts as
  // existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// Finds the entry of `dir` whose name equals `component` ignoring case.
bool FindIgnoringCase(const std::string& dir, const std::string& component, std::string* found) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool ok = false;
  while (dirent* e = ::readdir(d)) {
    // When several entries differ only in case, the first one readdir returns wins.
    if (::strcasecmp(e->d_name, component.c_str()) == 0) {
      *found = e->d_name;
      ok = true;
      break;
    }
  }
  ::closedir(d);
  return ok;
}

}  // namespace

std::string ResolvePath(std::string_view path) {
  std::string normal(path);
  for (char& c : normal)
    if (c == '\\') c = '/';
  if (normal.empty() || Exists(normal)) return normal;

  std::string result;
  size_t pos = 0;
  if (normal[0] == '/') {
    result = "/";
    pos = 1;
  }
  bool missing = false;  // once a component is missing, the rest is kept as given
  // The loop runs until pos passes the end so that the last component is handled too. Doubled
  // slashes produce empty components, which are skipped: "a//b" becomes "a/b".
  while (pos <= normal.size()) {
    size_t next = normal.find('/', pos);
    if (next == std::string::npos) next = normal.size();
    std::string component = normal.substr(pos, next - pos);
    pos = next + 1;
    if (component.empty()) continue;
    std::string dir = result;
    std::string candidate = result + component;
    // "." and ".." are kept as written. Once a component is missing, later components are not
    // searched, because their directory cannot be listed. For example, "/DATA/New.Txt" resolves to
    // "/Data/" and then keeps "New.Txt" as typed.
    if (!missing && component != "." && component != ".." && !Exists(candidate)) {
      std::string found;
      if (FindIgnoringCase(dir, component, &found))
        candidate = result + found;
      else
        missing = true;
    }
    result = candidate;
    if (next < normal.size()) result += '/';
  }
  return result;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += name;
  return out;
}

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  size_t slash = path.find_last_of("/\\");
  std::string_view file = path;
  if (slash != std::string_view::npos) {
    parts.dir = std::string(path.substr(0, slash + 1));
    file = path.substr(slash + 1);
  }
  size_t dot = file.find_last_of('.');
  // A name whose only dot comes first, such as ".profile", stays whole as the name and gets no
  // extension.
  if (dot == std::string_view::npos || dot == 0) {
    parts.name = std::string(file);
  } else {
    parts.name = std::string(file.substr(0, dot));
    parts.ext = std::string(file.substr(dot + 1));
  }
  return parts;
}

const std::string& ProgramDir() { return ProgramDirStorage(); }
void SetProgramDir(std::string dir) { ProgramDirStorage() = std::move(dir); }

std::string ProgramFileName() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length n; the result
  // is empty when the call fails.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace vel
