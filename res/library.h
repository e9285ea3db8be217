// The library engine: one file of named records with a directory, a list of
// free blocks, optional write-through of the directory and an optional
// journal that makes each change atomic. Resource libraries (panels, lists,
// report forms, menus) and the help library are both such files; they differ
// in signature and directory entry.
//
// Layout (integers little-endian; positions count from the library's first
// byte, which lies at a base offset when the library is appended to another
// file):
//
//   Header, 25 bytes at 0:
//   OFFSET SIZE  MEANING
//   0      7     signature, NUL-terminated: "RESLIB" (or 52 85 53 4C 49 82 00)
//                for resources, "HLPLIB" for help
//   7      4     directory offset (= end of the record data)
//   11     2     number of directory entries
//   13     2     size of one entry: 14 resources, 6 help pages
//   15     2     number of free-list entries
//   17     1     journal flag: 1 while a change is in progress
//   18     7     reserved, zero
//
//   Records, from 25 up to the directory offset, wherever free space puts
//   them: an 8-byte record header and the payload.
//   0      2     payload length
//   2      1     reserved, 0
//   3      1     format version (0, or 1 for the extended payloads)
//   4      2     time of writing, DOS: seconds/2 bits 0-4, minutes 5-10, hours 11-15
//   6      2     date of writing, DOS: day bits 0-4, month 5-8, year-1980 9-15
//
//   Directory at the directory offset: the entries, every byte XOR
//   kDirectoryKey; then the free list, 8 bytes an entry, not scrambled:
//   0      4     offset of a free block
//   4      4     its length (counting the record header of the record that
//                used it)
//
//   Resource entry, 14 bytes:         Help entry, 6 bytes:
//   0      4     record offset        0   4   record offset
//   4      9     name, NUL-terminated 4   2   page number
//   13     1     kind
//
//   Journal (the library's file name with the extension "ltr"): the header,
//   the directory (not scrambled) and the free list as they were before the
//   change; then the data blocks the change overwrites in live records
//   (only when a deletion moves the end of the data back, so that the
//   directory is written over the freed record): offset 4, length 4, bytes.
//
// Every function answers 0 or one of the LibError codes; LibErrorText gives
// the message. Nothing read from a file is trusted: offsets and lengths are
// checked against the file before use.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "res/lib_fs.h"

namespace vel::res {

enum LibError {
  kLibOk = 0,
  kLibLinkedOpen = 1,     // the library appended to the program cannot be opened
  kLibOpen = 2,           // the library cannot be opened (or is missing)
  kLibFormat = 3,         // not a library of this kind
  kLibDirNotOpen = 4,     // no file open
  kLibDirNoMemory = 5,
  kLibDirRead = 6,        // the directory cannot be read or is damaged
  kLibDirWrite = 7,
  kLibEmpty = 8,
  kLibNotFound = 9,
  kLibDuplicate = 10,
  kLibSeek = 11,
  kLibAddNoMemory = 12,   // also: the directory is full (65535 entries)
  kLibRead = 13,          // a record cannot be read or is damaged
  kLibWrite = 14,         // a write failed, or the library is read-only
  kLibSize = 15,          // the payload is longer than its size hint or than 65535 bytes
  kLibVersion = 16,
  kLibChangeActive = 17,
  kLibChangeFailed = 18,  // the journal failed, or a change was cut off without one
  kLibShared = 19         // another writer has the file
};

// Open flags.
inline constexpr int kLibLinked = 1;        // the library appended to the program file, when there is one
inline constexpr int kLibLoadDir = 2;       // load the directory at once and keep it
inline constexpr int kLibWritable = 4;      // implies kLibLoadDir
inline constexpr int kLibCreate = 8;        // create a missing file; implies kLibWritable
inline constexpr int kLibRecreate = 16;     // with kLibCreate: always create anew
inline constexpr int kLibWriteThrough = 32; // write the directory after every change
inline constexpr int kLibJournal = 64;      // journal every change; implies kLibWriteThrough

// State flags of an open library.
inline constexpr int kLibDirLoaded = 1;
inline constexpr int kLibDirChanged = 2;
inline constexpr int kLibFreeLoaded = 4;
inline constexpr int kLibStateWriteThrough = 8;
inline constexpr int kLibStateJournal = 16;
inline constexpr int kLibReadOnly = 32;

// Resource kinds.
enum ResKind { kResAny = 0, kResPanel = 8, kResScrol = 9, kResReport = 10, kResBscrol = 11, kResLscrol = 12, kResMenu = 15 };

inline constexpr int kLibHeaderSize = 25;
inline constexpr int kRecordHeaderSize = 8;
inline constexpr int kResEntrySize = 14;
inline constexpr int kHelpEntrySize = 6;
inline constexpr int kFreeEntrySize = 8;
inline constexpr uint8_t kDirectoryKey = 0xA5;
inline constexpr int kResNameMax = 8;

struct LibHeader {
  uint8_t signature[7] = {};
  uint32_t dirOffset = kLibHeaderSize;
  uint16_t entryCount = 0;
  uint16_t entrySize = 0;
  uint16_t freeCount = 0;
  uint8_t journal = 0;
  uint8_t reserved[7] = {};
};
void DecodeLibHeader(const uint8_t* bytes, LibHeader* header);
void EncodeLibHeader(const LibHeader& header, uint8_t* bytes);

struct RecordHeader {
  uint16_t length = 0;
  uint8_t reserved = 0;
  uint8_t version = 0;
  uint16_t time = 0;
  uint16_t date = 0;
};
void DecodeRecordHeader(const uint8_t* bytes, RecordHeader* header);
void EncodeRecordHeader(const RecordHeader& header, uint8_t* bytes);
// DOS time and date of a moment in local time.
uint16_t DosTime(std::time_t t);
uint16_t DosDate(std::time_t t);

struct FreeBlock {
  uint32_t offset = 0;
  uint32_t length = 0;
  bool operator==(const FreeBlock&) const = default;
};

struct ResEntry {
  uint32_t offset = 0;    // of the record header, the base offset added
  std::string name;       // up to 8 characters as stored
  uint8_t kind = 0;
};

// Entry callbacks: compare answers true when the entry matches the key;
// transform is applied to every entry after loading and before writing.
using LibCompare = bool (*)(const uint8_t* entry, const void* key);
using LibTransform = void (*)(uint8_t* entry);

// Where a library is found besides its path.
struct LibAccess {
  LibFs* fs = nullptr;         // nullptr: the disk
  uint64_t base = 0;           // offset of the library inside the file at the path
  // For kLibLinked: the program file and its marker offset; an empty name
  // and -1 mean the running program's own (res/linked.h).
  std::string program;
  int64_t linkedOffset = -1;
  std::function<std::time_t()> clock;  // time of writing; empty: the current time
};

// One open library.
struct Library {
  LibHeader header;
  std::unique_ptr<LibFile> file;
  LibFs* fs = nullptr;
  std::vector<uint8_t> directory;    // unscrambled, entryCount * entrySize bytes
  std::vector<FreeBlock> freeList;   // in offset order
  LibCompare compare = nullptr;
  LibTransform transform = nullptr;
  int state = 0;                     // LibState bits
  uint64_t base = 0;
  std::string path;                  // the file actually opened
  std::vector<std::vector<uint8_t>> signatures;  // accepted, 7 bytes each
  uint16_t entrySize = 0;
  bool changing = false;             // a change is in progress
  // Bytes of live records that an interrupted change overwrote, restored from
  // the journal for a read-only handle (which cannot repair the file).
  std::vector<std::pair<uint32_t, std::string>> overlay;
  std::function<std::time_t()> clock;
  RecordHeader lastRecord;           // header of the record read or written last
};

// Opens a library. `signature` is 7 bytes (NUL included); `entry_size` is
// checked against the file (kLibFormat when it differs) and written into a
// new one. On failure the handle stays closed.
int LibOpen(Library* lib, const std::string& path, const uint8_t* signature, LibCompare compare,
            LibTransform transform, int flags, int entry_size, const LibAccess& access = {});
// A resource library: "RESLIB" or the second signature; created as "RESLIB".
int ResLibOpen(Library* lib, const std::string& path, int flags, const LibAccess& access = {});
// The help library: "HLPLIB", 6-byte entries found by page number.
int HelpLibOpen(Library* lib, const std::string& path, int flags, const LibAccess& access = {});
// Writes a changed directory and closes the file. Answers the flush's code.
int LibClose(Library* lib);
bool LibIsOpen(const Library* lib);

// Resource libraries: names are compared in upper case, cut to 8
// characters; kind 0 matches any kind.
int LibFind(Library* lib, std::string_view name, int kind, ResEntry* entry);
// Reads one record's header and payload.
int LibRead(Library* lib, std::string_view name, int kind, RecordHeader* header, std::string* payload);
// Adds a resource (kLibDuplicate when the name and kind exist). A size hint
// of -1 appends at the end of the data; otherwise the record goes into the
// first free block that holds it and the payload may not be longer than the
// hint (kLibSize).
int LibWrite(Library* lib, std::string_view name, int kind, std::string_view payload, long size_hint,
             uint8_t version = 0);
int LibDelete(Library* lib, std::string_view name, int kind);

// Help libraries: the same by page number.
int HelpFind(Library* lib, int page, uint32_t* offset);
int HelpRead(Library* lib, int page, RecordHeader* header, std::string* payload);
int HelpWrite(Library* lib, int page, std::string_view payload, long size_hint);
int HelpDelete(Library* lib, int page);

// Generic forms: `key` is what the compare callback takes; `entry` is a full
// directory entry whose first 4 bytes (the offset) the engine fills in.
int LibFindKey(Library* lib, const void* key, std::vector<uint8_t>* entry);
int LibReadKey(Library* lib, const void* key, RecordHeader* header, std::string* payload);
int LibWriteKey(Library* lib, const void* key, const uint8_t* entry, std::string_view payload, long size_hint,
                uint8_t version);
int LibDeleteKey(Library* lib, const void* key);

// Writes the directory, the free list and the header.
int LibFlush(Library* lib);

// The message of an error code (CP866); "" for codes outside 1..19.
const std::string& LibErrorText(int code);

// The directory, in its order.
int LibEntryCount(Library* lib);
// Entry `index` of a resource library (offset with the base added).
int LibEntryAt(Library* lib, int index, ResEntry* entry);
// The raw entry `index` (the offset as stored).
int LibEntryBytes(Library* lib, int index, std::vector<uint8_t>* entry);
// The record of entry `index`.
int LibReadAt(Library* lib, int index, RecordHeader* header, std::string* payload);
// The record header of entry `index`.
int LibRecordHeaderAt(Library* lib, int index, RecordHeader* header);

// The journal's file name for a library path: the extension of the file
// name replaced by "ltr" (added when there is none).
std::string LibJournalPath(const std::string& path);

// The upper-case form of a resource name cut to 8 characters, as compared
// and stored.
std::string ResName(std::string_view name);
// Names of the resource kinds ("PANEL", ...), "" for others.
const char* ResKindName(int kind);

}  // namespace vel::res
