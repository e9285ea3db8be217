// Data file paths along the data directory list, creation blocks built from
// descriptions, creation of data files and of an empty dictionary.
#include <cstring>
#include <new>

#include "base/path.h"
#include "dict/btrv_call.h"
#include "dict/dictionary.h"
#include "dict/dictionary_internal.h"
#include "engine/btrieve.h"
#include "engine/keys.h"

namespace vel::dict {
namespace {

using engine::Get16;
using engine::Put16;

std::string AsciiUpper(std::string text) {
  // Only ASCII a to z change; no locale is consulted.
  for (char& ch : text)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  return text;
}

// `dir` and `name` with a separator between them where the directory does
// not end in one (or in a drive colon): '/' for directories written with
// '/', else '\'.
std::string JoinDir(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty directory returns the name unchanged. For example, "C:" with "A.DBT" gives "C:A.DBT",
  // and "d/x" with "a.dbt" gives "d/x/a.dbt". A directory containing both '/' and '\' gets '\'.
  if (!out.empty()) {
    char last = out.back();
    if (last != '\\' && last != '/' && last != ':')
      out += out.find('/') != std::string::npos && out.find('\\') == std::string::npos ? '/' : '\\';
  }
  out.append(name);
  return out;
}

bool HasDot(std::string_view name) { return name.find('.') != std::string_view::npos; }

// A name taken as it is: a drive letter, or a leading '$', '\' or '/'.
bool IsRooted(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '$' || name[0] == '\\' || name[0] == '/') return true;
  char d = name[0];
  // For example, "c:x" counts as rooted but "1:x" does not.
  return name.size() >= 2 && name[1] == ':' && ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'));
}

// The file specification and key specifications of the dictionary file.
struct SpecSegment {
  uint16_t position, length, flags;
  uint8_t type;
};
// Six segment specs, written in order after the file spec of a new dictionary.
constexpr SpecSegment kDictSegments[] = {
    {1, 4, 0x100, engine::kTypeAutoinc},  {5, 1, 0x113, engine::kTypeString}, {6, 13, 0x103, engine::kTypeZstring},
    {6, 4, 0x113, engine::kTypeInteger}, {5, 1, 0x113, engine::kTypeString}, {10, 2, 0x103, engine::kTypeInteger},
};

}  // namespace

int dbkFindFile(DbkContext* c, std::string_view name, std::string* path) {
  std::string file(name);
  // A name without a dot gets ".dbt".
  if (!HasDot(file)) file += ".dbt";
  std::string raw;
  // Rooted names, and any name when there is no directory list, are used as they are.
  if (IsRooted(file) || c->data_dirs.empty()) {
    raw = file;
  } else {
    std::string_view list = c->data_dirs;
    size_t start = 0;
    for (;;) {
      size_t end = list.find(';', start);
      std::string_view dir = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // An empty entry stops the search with a file-name error. For example, with "A;" where the
      // file is not under A, the search moves past ';' and finds an empty entry. With "A;B" where
      // the file is under neither, the path built from B is kept.
      if (dir.empty()) {
        std::string text(name);
        dbkReportError(c, kDbkFileName, {0, 0, text.c_str()});
        // The handler's answer is used when it is nonzero; otherwise the caller still gets
        // file-not-found.
        return c->status != 0 ? c->status : engine::kStatusFileNotFound;
      }
      raw = JoinDir(dir, file);
      if (BtrvFileExists(ResolvePath(AsciiUpper(raw)))) break;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  *path = ResolvePath(AsciiUpper(raw));
  return 0;
}

int dbkCreationBlock(DbkContext* c, std::string_view name, std::vector<uint8_t>* block) {
  std::unique_ptr<DbkEntry> entry = dbkGetStruct(c, name);
  if (!entry) return c->status != 0 ? c->status : engine::kStatusKeyNotFound;
  std::string text(name);
  try {
    std::vector<FieldRecord> fields;
    fields.reserve(entry->fields.size());
    for (const DictRecord& r : entry->fields) fields.push_back(FieldRecord::Read(r));
    std::vector<int32_t> offsets;
    // Each offset is the running total before its field. For example, sizes 4, 10 and 2 give
    // offsets 0, 4 and 14 and a total of 16. The 64-bit total keeps the limit check from
    // overflowing.
    int64_t total = 0;
    for (const FieldRecord& f : fields) {
      offsets.push_back(int32_t(total));
      total += f.size;
      if (f.size < 0 || total > kMaxRecordLength) return dbkReportError(c, kDbkMismatch, {1, 0, text.c_str()});
    }

    size_t segments = entry->keys.size();
    bool alternate = false;
    for (const DictRecord& r : entry->keys)
      if (Get16(r.data() + kKeySpecOffset + 4) & kSegAlternate) alternate = true;
    // The block holds the file spec, then one spec per key segment, then an ACS block when any
    // segment has the alternate flag.
    block->assign(kSpecSize * (1 + segments) + (alternate ? kAcsBlockSize : 0), 0);
    uint8_t* out = block->data();
    std::memcpy(out, entry->file.data() + kFileSpecOffset, kSpecSize);
    // The copied record length is replaced by the computed total.
    Put16(out, uint16_t(total));
    uint16_t keys = 0;
    for (size_t i = 0; i < segments; ++i) {
      const DictRecord& r = entry->keys[i];
      uint8_t* spec = out + kSpecSize * (1 + i);
      std::memcpy(spec, r.data() + kKeySpecOffset, kSpecSize);
      KeyRecord k = KeyRecord::Read(r);
      // A segment's position is the 1-based offset of the field whose code matches: with the
      // offsets above, the field at offset 14 gives 15. It stays 0 when the code is 0 or no field
      // matches.
      uint16_t position = 0;
      if (k.field_code != 0) {
        for (size_t j = 0; j < fields.size(); ++j) {
          if (fields[j].code == k.field_code) {
            position = uint16_t(offsets[j] + 1);
            break;
          }
        }
      }
      Put16(spec, position);
      // Each segment without the continued flag ends one key. Continued, plain, plain gives 2
      // keys.
      if (!(k.flags & kSegContinued)) ++keys;
    }
    Put16(out + 4, keys);
    // The builder fills the ACS area that follows the last segment spec.
    if (alternate) c->acs_builder(out + kSpecSize * (1 + segments), c->acs_argument);
  } catch (const std::bad_alloc&) {
    return dbkReportError(c, kDbkNoMemory, {0, 0, "dbkCreateFile"});
  }
  c->status = 0;
  return 0;
}

int dbkCreateFile(DbkContext* c, std::string_view name, const char* path) {
  std::vector<uint8_t> block;
  std::string target;
  try {
    int st = dbkCreationBlock(c, name, &block);
    if (st != 0) return st;
    if (path && *path) {
      target = path;
    } else {
      std::string file(name);
      if (!HasDot(file)) file += ".dbt";
      std::string_view dirs = c->data_dirs;
      // With no data directories, substr yields an empty directory and JoinDir returns the bare
      // file name. With "A;B", only A is used.
      target = JoinDir(dirs.substr(0, dirs.find(';')), file);
    }
  } catch (const std::bad_alloc&) {
    return dbkReportError(c, kDbkNoMemory, {0, 0, "dbkCreateFile"});
  }
  // A last segment that still continues its key ends no key: the record
  // manager would take the keys before it and drop its segments unseen.
  size_t body = block.size() % kSpecSize == 0 ? block.size() : block.size() - kAcsBlockSize;
  // The block holds an ACS area exactly when its size is not a multiple of kSpecSize. Subtracting
  // the file spec leaves the segment count: a file spec plus three segments gives 3.
  size_t segments = body / kSpecSize - 1;
  if (segments > 0 && (Get16(block.data() + kSpecSize * segments + 4) & kSegContinued))
    return dbkReportStatus(c, engine::kStatusBadKeyCount, engine::kOpCreate, target);
  int st = BtrvFile::Create(target, block.data(), uint32_t(block.size()));
  // dbkReportStatus records the create and the target, and returns 0 on success.
  return dbkReportStatus(c, st, engine::kOpCreate, target);
}

int dbkCreateDictionary(std::string_view path) {
  // Seven specs: the file spec and six segments. Without a context, a failure is returned directly
  // and not reported.
  uint8_t block[kSpecSize * 7] = {};
  Put16(block, kDictRecordSize);
  Put16(block + 2, kDictPageSize);
  // Declares three keys across the six segments.
  Put16(block + 4, 3);
  Put16(block + 10, kDictFileFlags);
  for (size_t i = 0; i < 6; ++i) {
    uint8_t* s = block + kSpecSize * (i + 1);
    Put16(s, kDictSegments[i].position);
    Put16(s + 2, kDictSegments[i].length);
    Put16(s + 4, kDictSegments[i].flags);
    s[10] = kDictSegments[i].type;
  }
  return BtrvFile::Create(path, block, sizeof block);
}

}  // namespace vel::dict
