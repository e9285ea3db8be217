/*
 * Reads KEY = value settings files one line at a time into fixed buffers. Each line is parsed in
 * place, and its key and value are passed to the caller's callback until the callback returns
 * non-zero. SettingsRead tries the name as given first and then under the program directory.
 */
#include "base/settings.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/path.h"

namespace vel {
namespace {

// The line buffer holds 259 characters plus the newline and the terminator.
constexpr size_t kMaxLine = 259;
constexpr size_t kMaxKey = 19;

bool IsKeyChar(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Parses one line in place; returns false for lines that carry no setting.
bool ParseLine(char* line, char* key, const char** value) {
  char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  size_t len = std::strlen(p);
  while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t' || p[len - 1] == '\n' || p[len - 1] == '\r'))
    p[--len] = '\0';
  if (*p == '\0' || *p == ';') return false;
  size_t k = 0;
  while (IsKeyChar(static_cast<unsigned char>(*p))) {
    // Key characters past the nineteenth are still consumed but dropped, so
    // "a_very_long_key_name_over_nineteen" becomes "A_VERY_LONG_KEY_NAM".
    if (k < kMaxKey) key[k++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    ++p;
  }
  key[k] = '\0';
  while (*p == ' ' || *p == '\t' || *p == '=') ++p;
  *value = p;
  return true;
}

}  // namespace

int SettingsReadFile(const std::string& path, SettingsCallback callback, void* context) {
  FILE* f = std::fopen(ResolvePath(path).c_str(), "rb");
  if (!f) return -1;
  char line[kMaxLine + 2];
  int result = 0;
  while (result == 0 && std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    // An over-long line is cut: the rest of it is skipped, not read as a new line.
    if (len > 0 && line[len - 1] != '\n' && !std::feof(f)) {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    char key[kMaxKey + 1];
    const char* value = nullptr;
    if (ParseLine(line, key, &value)) result = callback(key, value, context);
  }
  std::fclose(f);
  return result;
}

int SettingsRead(const char* name, SettingsCallback callback, void* context) {
  int result = SettingsReadFile(name, callback, context);
  // Any result other than -1 ends the search here, including 0 for a file read to its end.
  if (result != -1) return result;
  // When no program directory has been set, there is nowhere else to look.
  if (ProgramDir().empty()) return -1;
  return SettingsReadFile(JoinPath(ProgramDir(), name), callback, context);
}

}  // namespace vel
