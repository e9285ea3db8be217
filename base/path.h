// File names: '\' and '/' both separate components, and names compare without
// regard to case. Every path the program opens goes through ResolvePath.
#pragma once

#include <string>
#include <string_view>

namespace vel {

// Turns `path` into the name of an existing file or directory on disk by
// matching each component without regard to case. Components that do not
// exist keep the case the caller gave, so new files are created as typed.
std::string ResolvePath(std::string_view path);

// `dir` + separator + `name` (no separator added when dir is empty or ends with one).
std::string JoinPath(std::string_view dir, std::string_view name);

// Splits a path into directory (with its trailing separator), name and extension (without dot).
struct PathParts {
  std::string dir;
  std::string name;
  std::string ext;
};
PathParts SplitPath(std::string_view path);

// The directory the running program was started from (with trailing '/'),
// set once at start-up from /proc/self/exe; empty until then.
const std::string& ProgramDir();
void SetProgramDir(std::string dir);
// Reads the program's own file name from the platform ("" when unknown).
std::string ProgramFileName();

}  // namespace vel
