// Services table: the settings the host handed over (13, 14), CP866
// characters (15-22), paths (23-28), settings files (149) and the record
// manager's call (139).
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/codepage.h"
#include "base/path.h"
#include "base/settings.h"
#include "dict/btrv_call.h"
#include "host/ext_services_internal.h"
#include "lang/interp.h"

namespace vel::ext {
namespace {

// ---- settings of the interpreter ----------------------------------------------------

const char* SvcDictionaryPath() {
  Interp* st = ServiceInterp();
  // Without an interpreter the answer is an empty string, never null.
  return st ? InterpDictionary(st).c_str() : "";
}

const char* SvcDataDirs() {
  Interp* st = ServiceInterp();
  return st ? InterpDataDirs(st).c_str() : "";
}

// ---- CP866 characters -----------------------------------------------------------------

// A character given as int: a char of either signedness; other numbers pass
// unchanged.
bool AsByte(int c, uint8_t* byte) {
  // Accepts -128..255, so a signed and an unsigned char give the same byte. Example: -1 and 255
  // both give 255. A number such as 300 fails.
  if (c < -128 || c > 255) return false;
  *byte = static_cast<uint8_t>(c);
  return true;
}

int SvcCharUpper(int c) {
  uint8_t b;
  // A negative c comes back as the folded unsigned byte, not as a negative number.
  return AsByte(c, &b) ? Cp866ToUpper(b) : c;
}

int SvcCharLower(int c) {
  uint8_t b;
  return AsByte(c, &b) ? Cp866ToLower(b) : c;
}

int CompareFolded(const char* a, const char* b, size_t n) {
  // A null string sorts before any other string; two nulls compare equal.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (size_t i = 0; i < n; ++i) {
    int x = Cp866ToUpper(static_cast<uint8_t>(a[i]));
    int y = Cp866ToUpper(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    // The bytes were equal, so a zero here means both strings ended together.
    if (x == 0) return 0;
  }
  return 0;
}

// size_t(-1) as n leaves the comparison unbounded; only the terminator stops it.
int SvcStrICmp(const char* a, const char* b) { return CompareFolded(a, b, static_cast<size_t>(-1)); }
int SvcStrNICmp(const char* a, const char* b, size_t n) { return CompareFolded(a, b, n); }

char* Fold(char* s, size_t n, uint8_t (*fold)(uint8_t)) {
  if (!s) return s;
  // Folds in place, stopping at n bytes or the NUL, whichever comes first.
  for (size_t i = 0; i < n && s[i]; ++i) s[i] = static_cast<char>(fold(static_cast<uint8_t>(s[i])));
  return s;
}

char* SvcStrUpper(char* s) { return Fold(s, static_cast<size_t>(-1), Cp866ToUpper); }
char* SvcStrNUpper(char* s, size_t n) { return Fold(s, n, Cp866ToUpper); }
char* SvcStrLower(char* s) { return Fold(s, static_cast<size_t>(-1), Cp866ToLower); }
char* SvcStrNLower(char* s, size_t n) { return Fold(s, n, Cp866ToLower); }

// ---- paths ------------------------------------------------------------------------------

bool IsFile(const std::string& path) {
  struct stat sb;
  // Only regular files count; a directory of that name does not.
  return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// A file name as the record manager's layer sees it: "$..." names ask the
// server (when one serves), others the file system, the case of each
// component ignored.
bool Exists(const std::string& name) {
  if (name.empty()) return false;
  // Names starting with '$' are checked through BtrvFileExists; others are resolved with
  // ResolvePath before stat.
  if (name[0] == '$') return dict::BtrvFileExists(name);
  return IsFile(ResolvePath(name));
}

// The ';'-separated entries of a directory list, empty ones skipped.
template <class Fn>
bool EachDir(const char* list, Fn&& fn) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view dir = rest.substr(0, semi);
    // Empty entries are skipped: "a;;b" visits a, then b. The first fn that returns true stops the
    // walk, and EachDir returns true.
    if (!dir.empty() && fn(std::string(dir))) return true;
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return false;
}

int SvcPathFirstDir(char* out, size_t size, const char* dir_list, const char* name) {
  std::string first;
  // Only the first non-empty entry is kept. Example: ";x;y" gives x, and the result is x joined
  // with name. With no entry, the result is name alone.
  EachDir(dir_list, [&](const std::string& dir) {
    first = dir;
    return true;
  });
  // 0 means the result was cut to fit out.
  return CopyOut(out, size, first.empty() ? std::string(name ? name : "") : JoinPath(first, name ? name : ""))
             ? 1
             : 0;
}

// Taken as written, not searched: a drive ("c:x"), a name from the root or
// the server ("\x", "/x", "$x") or one with a directory part.
bool TakenAsWritten(const std::string& name) {
  // The caller ensures name is non-empty before name[0] is read.
  return (name.size() > 1 && name[1] == ':') || name[0] == '$' || name.find_first_of("\\/") != std::string::npos;
}

int SvcFindInPath(char* out, size_t size, const char* name, const char* dir_list, const char* default_ext,
                  int bare_first, int must_exist) {
  if (!name || !*name) {
    CopyOut(out, size, "");
    return 0;
  }
  std::string file = name;
  // The default extension is added only when the name has no '.' anywhere, directory part
  // included. "bas" and ".bas" both give "name.bas".
  if (default_ext && *default_ext && file.find('.') == std::string::npos)
    file += default_ext[0] == '.' ? std::string(default_ext) : "." + std::string(default_ext);
  auto found = [&](const std::string& path) {
    // Server names are copied unchanged; other names are resolved first.
    return CopyOut(out, size, path[0] == '$' ? path : ResolvePath(path)) ? 1 : 0;
  };
  if (TakenAsWritten(file)) {
    // The existence test applies only when must_exist is set. Otherwise a written name is returned
    // with 1 even if no file exists.
    if (must_exist && !Exists(file)) {
      CopyOut(out, size, file);
      return 0;
    }
    return found(file);
  }
  // With bare_first, the name on its own is tried before any directory of the list.
  if (bare_first && Exists(file)) return found(file);
  std::string hit;
  if (EachDir(dir_list, [&](const std::string& dir) {
        std::string path = JoinPath(dir, file);
        if (!Exists(path)) return false;
        hit = path;
        return true;
      }))
    return found(hit);
  // On a miss, out still receives the name with its extension, and 0 is returned.
  CopyOut(out, size, file);
  return 0;
}

int SvcProgramPath(char* out, size_t size, const char* name) {
  std::string dir = ProgramDir();
  // With no program directory set, the directory of the program file is used.
  if (dir.empty()) dir = SplitPath(ProgramFileName()).dir;
  return CopyOut(out, size, JoinPath(dir, name ? name : "")) ? 1 : 0;
}

int SvcFileExists(const char* name) { return name && Exists(name) ? 1 : 0; }

void SvcSplitPath(const char* path, char* dir, size_t dir_size, char* name, size_t name_size, char* ext,
                  size_t ext_size) {
  PathParts parts = SplitPath(path ? path : "");
  if (dir) CopyOut(dir, dir_size, parts.dir);
  if (name) CopyOut(name, name_size, parts.name);
  if (ext) CopyOut(ext, ext_size, parts.ext);
}

int SvcJoinPath(char* out, size_t size, const char* dir, const char* name, const char* ext) {
  // An empty or null name becomes "BadName"; the extension is added with or without a leading dot.
  std::string file = name && *name ? name : "BadName";
  if (ext && *ext) file += ext[0] == '.' ? std::string(ext) : "." + std::string(ext);
  return CopyOut(out, size, JoinPath(dir ? dir : "", file)) ? 1 : 0;
}

// ---- settings files and the record manager ------------------------------------------------

int SvcReadSettings(const char* name, VelSettingsFn callback, void* context) {
  if (!name || !callback) return -1;
  // -1 for a missing name or callback; otherwise SettingsRead's result.
  return SettingsRead(name, callback, context);
}

int SvcBtrv(int operation, void* position_block, void* data, uint32_t* data_length, void* key, uint8_t key_length,
            int8_t key_number) {
  // A null length is replaced by a local zero, so BtrvCall always gets a valid pointer.
  uint32_t none = 0;
  return dict::BtrvCall(operation, position_block, data, data_length ? data_length : &none, key, key_length,
                        key_number);
}

}  // namespace

// Besides character and string folding, this fills the settings, path and settings-file slots. The
// record manager's slot is filled separately.
void FillTextServices(VelServices* s) {
  s->dictionary_path = SvcDictionaryPath;
  s->data_dirs = SvcDataDirs;
  s->char_upper = SvcCharUpper;
  s->str_icmp = SvcStrICmp;
  s->str_nicmp = SvcStrNICmp;
  s->char_lower = SvcCharLower;
  s->str_upper = SvcStrUpper;
  s->str_nupper = SvcStrNUpper;
  s->str_lower = SvcStrLower;
  s->str_nlower = SvcStrNLower;
  s->path_first_dir = SvcPathFirstDir;
  s->find_in_path = SvcFindInPath;
  s->program_path = SvcProgramPath;
  s->file_exists = SvcFileExists;
  s->split_path = SvcSplitPath;
  s->join_path = SvcJoinPath;
  s->read_settings = SvcReadSettings;
}

void FillRecordServices(VelServices* s) { s->btrv = SvcBtrv; }

}  // namespace vel::ext
