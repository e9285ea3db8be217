// The resource library appended to a program file. The program's constant
// data holds a 27-byte marker:
//
//   OFFSET SIZE  MEANING
//   0      22    the text "Linked resource system"
//   22     1     NUL
//   23     4     offset of the appended library in the program file,
//                little-endian; 0 when none is appended
//
// The build appends the library to the finished executable and patches the
// offset in the file (LinkLibrary); at run time the program reads it from its
// own copy of the marker.
#pragma once

#include <cstdint>
#include <string>

namespace vel::res {

inline constexpr int kMarkerTextSize = 23;  // the text and its NUL
inline constexpr int kMarkerSize = 27;

// The offset stored in the running program's own marker (0: none).
uint32_t OwnLinkedOffset();

// Looks for the marker in a file. Answers true when found, with the
// position of the marker and the offset it holds.
bool FindLinkedMarker(const std::string& file, uint64_t* marker_pos, uint32_t* offset);

// Appends the library file `library` to the executable `program` and stores
// its offset in the marker; a library appended before is cut off first.
// Answers false with a message (UTF-8) when the program has no marker or a
// file cannot be read or written.
bool LinkLibrary(const std::string& program, const std::string& library, std::string* error);

}  // namespace vel::res
