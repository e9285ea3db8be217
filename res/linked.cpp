/*
 * Embeds a resource library in a program file and finds it again. The marker array sits in the
 * program's constant data. LinkLibrary finds the marker text in the executable's bytes, pads the
 * file to 16 bytes, and appends the library. It then patches the library's offset into the four
 * bytes after the text and renames a temporary copy over the program. FindLinkedMarker runs the
 * same search on any file without changing it, and OwnLinkedOffset reads the patched bytes from
 * the running program's own copy.
 */
#include "res/linked.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vel::res {

// The marker. The scanner takes its pattern from this array, so that the
// text exists once in a program file.
extern "C" {
// used keeps the array in the binary even when nothing refers to it. volatile makes each read
// fetch the stored bytes, so the offset patched into the file is seen rather than the initial
// zeros.
__attribute__((used)) volatile const unsigned char vel_linked_resource_marker[kMarkerSize] =
    "Linked resource system\0\0\0\0";
}

namespace {

std::string MarkerText() {
  std::string text(kMarkerTextSize, '\0');
  for (int i = 0; i < kMarkerTextSize; ++i) text[i] = static_cast<char>(vel_linked_resource_marker[i]);
  return text;
}

// The top byte is widened to uint32_t before shifting, since a byte of 128 or more shifted by 24
// as an int would overflow; bytes 10 00 01 00 give 0x00010010.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool ReadWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool IsLibraryAt(const std::string& bytes, uint64_t offset) {
  static const unsigned char kSecond[7] = {0x52, 0x85, 0x53, 0x4C, 0x49, 0x82, 0x00};
  // Either of two 7-byte signatures is accepted; the 7 bytes compared for "RESLIB" include the
  // literal's terminating NUL.
  if (offset + 7 > bytes.size()) return false;
  const char* p = bytes.data() + offset;
  return std::memcmp(p, "RESLIB", 7) == 0 || std::memcmp(p, kSecond, 7) == 0;
}

}  // namespace

uint32_t OwnLinkedOffset() {
  unsigned char b[4];
  for (int i = 0; i < 4; ++i) b[i] = vel_linked_resource_marker[kMarkerTextSize + i];
  return Le32(b);
}

bool FindLinkedMarker(const std::string& file, uint64_t* marker_pos, uint32_t* offset) {
  std::string bytes;
  if (!ReadWhole(file, &bytes)) return false;
  size_t at = bytes.find(MarkerText());
  if (at == std::string::npos || at + kMarkerSize > bytes.size()) return false;
  *marker_pos = at;
  *offset = Le32(reinterpret_cast<const unsigned char*>(bytes.data()) + at + kMarkerTextSize);
  return true;
}

bool LinkLibrary(const std::string& program, const std::string& library, std::string* error) {
  std::string exe, lib;
  if (!ReadWhole(program, &exe)) {
    *error = program + ": cannot be read";
    return false;
  }
  if (!ReadWhole(library, &lib)) {
    *error = library + ": cannot be read";
    return false;
  }
  if (!IsLibraryAt(lib, 0)) {
    *error = library + ": not a resource library";
    return false;
  }
  size_t at = exe.find(MarkerText());
  if (at == std::string::npos || at + kMarkerSize > exe.size()) {
    *error = program + ": no resource marker in the program";
    return false;
  }
  uint32_t old = Le32(reinterpret_cast<const unsigned char*>(exe.data()) + at + kMarkerTextSize);
  if (old != 0) {
    // A stored offset must lie past the marker and start a library; otherwise the program is left
    // unchanged rather than cut at a wrong place.
    if (old <= at || !IsLibraryAt(exe, old)) {
      *error = program + ": the marker points at no library";
      return false;
    }
    exe.resize(old);
  }
  // Pads with NULs to a multiple of 16, so a 1000-byte program gets its library at offset 1008.
  exe.resize((exe.size() + 15) / 16 * 16, '\0');
  uint64_t offset = exe.size();
  if (offset + lib.size() > 0xFFFFFFFFull) {
    *error = program + ": too large for a 32-bit library offset";
    return false;
  }
  exe += lib;
  for (int i = 0; i < 4; ++i) exe[at + kMarkerTextSize + i] = static_cast<char>(offset >> (8 * i));

  struct stat st;
  // The replacement keeps the program's permission bits, or gets 0755 when stat fails.
  mode_t mode = ::stat(program.c_str(), &st) == 0 ? st.st_mode & 07777 : 0755;
  std::string temp = program + ".linking";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(exe.data(), static_cast<std::streamsize>(exe.size()));
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      *error = temp + ": cannot be written";
      return false;
    }
  }
  ::chmod(temp.c_str(), mode);
  if (std::rename(temp.c_str(), program.c_str()) != 0) {
    std::remove(temp.c_str());
    *error = program + ": cannot be replaced";
    return false;
  }
  return true;
}

}  // namespace vel::res
