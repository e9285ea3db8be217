// The readable text form of resources: panels, scrolling lists, report
// forms and menus, one block each, UTF-8, line based, '#' comments. Values
// equal to their defaults are left out; compiling a text and writing it back
// gives the text again (in this canonical form, without comments).
//
//   # comment to the end of the line
//   resources 1 encoding=utf-8             first statement, required
//
//   panel NAME [version=1]                 also scrol, bscrol, lscrol
//     comment "TEXT"                       version 1: the comment before the header
//     style COLOUR [frame=FRAME]           window style word (default SMES, none)
//     rect X1 Y1 X2 Y2                     window rectangle (signed bytes)
//     help N | first N | flags 0xHHHHHHHH  help topic (0), first field (auto),
//                                          version 1 flags (0; bit 15 no shadow)
//     rows N at=X,Y size=W,H               scrolling kinds: rows, row area, row size
//     pool N                               text pool size (default computed)
//     status "TEXT" | status2 "TEXT" | title "TEXT"   (default none; status2: version 1)
//     box X Y WIDTH HEIGHT [frame=FRAME] [style=STYLE]
//     text X Y "TEXT" [style=STYLE] [skip]
//     field KIND X Y WIDTH TYPE [height=N] [size=N] [style=STYLE] [help=N] [out]
//           [links=PREV,NEXT,UP,DOWN] [name="A"] [textb="B"] [attr=N] [extra=N]
//           [skip] ["VALUE"]
//       KIND: edit select button memo view note item memoview row, or a
//       number (a number above 15 is the whole kind byte); out: out of route;
//       links default to the toolkit's routing; name, textb, attr, extra:
//       version 1; skip: the value text is stored but not loaded (the name by
//       which a program binds the field).
//   report NAME
//     width N | page N | pagenum N         line width, page length (0), page-number item (-1)
//     section [blank=N] [centre] [reserved=N] [texts=N]
//     item TYPE X ROW WIDTH [height=N] [param=N] [skip] ["TEXT"]
//   menu NAME
//     title "TEXT" | counts items=N texts=N   (counts default computed)
//     item "TEXT" CODE [help=N] [status="TEXT"]
//     submenu "TEXT" [help=N] [status="TEXT"]  ... end
//     separator
//   resource NAME kind=N [version=N]       any other kind, the payload in hex
//     data HEX
//   tail HEX                               in any block: bytes after the payload
//
//   COLOUR: SMES RMES SHLP SMEN SCOM SBCM SCRL or 0..255; FRAME: none double
//   single solid combo1 combo2 or 0..255; STYLE (an override): one of the
//   colour styles, or a number; TYPE: INT LONG FLOAT FLOATG DOUBLE DOUBLEG
//   DOUBLEM STRING SNR DATE TIME SHTM CHR UCHR LDMON LDMONR DOUBLER LDOUBLE
//   NUMSTR, or a code number. Numbers are decimal or 0x hex.
//   Names are bare words or quoted, up to 8 characters, stored in upper case.
//   Strings: "..." with \" \\ and \xHH (a CP866 byte); all text must exist in
//   code page 866. Panel and report texts and menu titles are stored with a
//   terminating NUL; b"..." gives the exact bytes instead (for texts stored
//   without one). Comments and menu item texts are stored as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "res/library.h"

namespace vel::res {

// One resource as compiled from text or read from a library.
struct ResourceData {
  std::string name;  // upper case, CP866
  int kind = 0;
  uint8_t version = 0;
  std::string payload;
  int line = 0;  // of its first statement, when compiled
};

struct ResTextError {
  int line;             // 1-based
  std::string message;  // UTF-8
};

// The first lines of every text.
std::string ResTextHeader();

// Compiles a text. Answers true when it has no errors; otherwise every error
// is in `errors` in line order and `out` is left as it was.
bool CompileResourceText(std::string_view text, std::vector<ResourceData>* out, std::vector<ResTextError>* errors);

// The block of one resource (no header line). Answers 0, or the reader's code
// when its payload cannot be read (then the block gives the payload in hex
// as a `resource` block, and `*error_code` says why).
std::string ResourceBlock(const ResourceData& resource, int* error_code = nullptr);

// Reads every resource of a library in directory order.
int ReadAllResources(Library* lib, std::vector<ResourceData>* out);

// The text of a list of resources: the header and one block each.
std::string ResourcesText(const std::vector<ResourceData>& resources);

// Writes a new library file with the resources in their order: under a
// temporary name renamed into place when complete. Answers 0 or a library
// error code (kLibDuplicate when two have the same name and kind).
int WriteResourceLibrary(const std::string& path, const std::vector<ResourceData>& resources,
                         const LibAccess& access = {});

}  // namespace vel::res
