// The data dictionary: the record file that describes the application's
// record files (files, fields, key segments), the dictionary context that
// keeps it open, the in-memory description of one file (`DbkStruct`), and
// the creation of a record file from its description.
//
// Failures are returned as statuses and go through one reporting path of
// the context (dbkReportStatus / dbkReportError): it sets the context's
// status, fills its error block and calls its error handler. Texts are CP866.
//
// The dictionary file: fixed records of 87 bytes, page size 2048, file
// flags 8 (compression), three keys. Creation specification:
//   KEY SEG  POSITION LENGTH FLAGS  TYPE       COVERS
//   0   1    1        4      0x100  AUTOINC    Code
//   1   1    5        1      0x113  STRING     Group
//   1   2    6        13     0x103  ZSTRING    file Name
//   2   1    6        4      0x113  INTEGER    CodeFile
//   2   2    5        1      0x113  STRING     Group
//   2   3    10       2      0x103  INTEGER    Number
// It is opened with a data buffer of 87 bytes and a key buffer of 14.
//
// Every record (integers little-endian, texts zero-terminated in their width):
//   OFFSET SIZE  NAME      MEANING
//   0      4     Code      record code, given by the record manager (key 0)
//   4      1     Group     'f' file, 'd' field, 'k' key segment
// File record ('f'):
//   5      13    Name      dictionary name of the file (12 characters)
//   18     9     OWN       owner name (8 characters); empty = none
//   27     2     TypeOWN   owner flags: bit 0 read-only without the name, bit 1 encryption
//   29     33    Contents  comment
//   62     16    FS...     the file part of the Create block, as it stands:
//                          reclen(2) pagesize(2) nindex(2) nrecords(4)
//                          fileflag(2) reserved(2) prealloc(2)
//   78     2     MaxVarLen longest variable part (signed); 0 = the context default
//   80     1     UseBLOB   non-zero: the variable part is a chunk stream
//   81     6     -         carried with the record
// Field record ('d'):
//   5      4     CodeFile  Code of the file record
//   9      2     Number    order of the field in the file (signed)
//   11     24    Name      field name (23 characters)
//   35     1     Fvtype    field type code (FieldType); 19 = not chosen yet
//   36     2     Fpoint    digits after the point; strings: longest text
//   38     2     Flength   length when shown (signed)
//   40     2     Fsize     size in the record (signed)
//   42     37    Contents  comment
//   79     2     ViewS     "X" shown in scrolling lists, empty not
//   81     2     ViewP     "X" shown in panels, empty not
//   83     2     ViewE     place in the export order; 0 = not exported
//   85     2     ViewI     place in the import order; 0 = not imported
// Key segment record ('k'):
//   5      4     CodeFile  Code of the file record
//   9      2     Number    order of the segment records of the file (signed)
//   11     4     CodeField Code of the covered field record; 0 = none
//   15     2     offset    offset of the segment in the field
//   17     22    Contents  comment
//   39     16    KS...     one key segment of the Create block, as it stands:
//                          keypos(2) keylen(2) keyflag(2) nkeys(4) keytype(1)
//                          nullval(1) reserved(2) keynum(1) ACS(1)
//   55     32    -         carried with the record
// A segment whose flags carry 0x10 is continued by the next segment record;
// a key ends at the first segment without it.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dict/btrv_file.h"

namespace vel::dict {

// ---- Record layouts ------------------------------------------------------------------

inline constexpr uint32_t kDictRecordSize = 87;
inline constexpr uint32_t kDictKeySize = 14;
inline constexpr uint16_t kDictPageSize = 2048;
inline constexpr uint16_t kDictFileFlags = 8;

inline constexpr uint8_t kGroupFile = 'f';
inline constexpr uint8_t kGroupField = 'd';
inline constexpr uint8_t kGroupKey = 'k';

// Longest record length a description may give (the 16-bit record length
// of the file specification).
inline constexpr int32_t kMaxRecordLength = 65535;

using DictRecord = std::array<uint8_t, kDictRecordSize>;

// The Group byte of a record.
inline uint8_t RecordGroup(const DictRecord& record) { return record[4]; }

struct FileRecord {
  uint32_t code = 0;
  std::string name;     // up to 12 characters
  std::string owner;    // up to 8
  uint16_t owner_flags = 0;
  std::string comment;  // up to 32
  uint16_t record_length = 0;  // FSreclen
  uint16_t page_size = 0;      // FSpagesize
  uint16_t key_count = 0;      // FSnindex
  uint32_t record_count = 0;   // FSnrecords
  uint16_t file_flags = 0;     // FSfileflag
  uint16_t reserved = 0;       // FSreserved
  uint16_t prealloc = 0;       // FSprealloc
  int16_t max_var_len = 0;
  uint8_t use_blob = 0;
  std::array<uint8_t, 6> extra{};  // bytes 81..86

  // Reads a record; texts end at their terminator or at their width.
  static FileRecord Read(const DictRecord& record);
  // The record image; texts longer than their width are cut.
  DictRecord Write() const;
};

struct FieldRecord {
  uint32_t code = 0;
  uint32_t file_code = 0;  // CodeFile
  int16_t number = 0;
  std::string name;        // up to 23 characters
  uint8_t type = 19;       // Fvtype
  uint16_t point = 0;      // Fpoint
  int16_t length = 0;      // Flength
  int16_t size = 0;        // Fsize
  std::string comment;     // up to 36
  uint16_t view_list = 'X';   // ViewS as a little-endian word ("X" = 0x58)
  uint16_t view_panel = 'X';  // ViewP
  uint16_t export_order = 1;  // ViewE
  uint16_t import_order = 1;  // ViewI

  static FieldRecord Read(const DictRecord& record);
  DictRecord Write() const;
};

struct KeyRecord {
  uint32_t code = 0;
  uint32_t file_code = 0;   // CodeFile
  int16_t number = 0;
  uint32_t field_code = 0;  // CodeField
  uint16_t offset = 0;      // offset of the segment in the field
  std::string comment;      // up to 21
  uint16_t position = 0;    // KSkeypos
  uint16_t length = 0;      // KSkeylen
  uint16_t flags = 0;       // KSkeyflag
  uint32_t count = 0;       // KSnkeys
  uint8_t type = 0;         // KSkeytype
  uint8_t null_value = 0;   // KSnullval
  uint16_t reserved = 0;    // KSreserved
  uint8_t key_number = 0;   // KSkeynum
  uint8_t acs = 0;          // KSACS
  std::array<uint8_t, 32> extra{};  // bytes 55..86

  static KeyRecord Read(const DictRecord& record);
  DictRecord Write() const;
};

// Where the records keep their 16-byte pieces of the Create block.
inline constexpr size_t kFileSpecOffset = 62;
inline constexpr size_t kKeySpecOffset = 39;
inline constexpr size_t kSpecSize = 16;

// ---- Field types -----------------------------------------------------------------------

enum FieldType : uint8_t {
  kFieldInt = 0,
  kFieldLong = 1,
  kFieldFloat = 2,
  kFieldFloatG = 3,
  kFieldDouble = 4,
  kFieldDoubleG = 5,
  kFieldDoubleM = 6,
  kFieldString = 7,
  kFieldSnr = 8,
  kFieldDate = 9,
  kFieldTime = 10,
  kFieldShtm = 11,
  kFieldChr = 12,
  kFieldUchr = 13,
  kFieldLdmon = 14,
  kFieldLdmonr = 15,
  kFieldDoubler = 16,
  kFieldLdouble = 17,
  kFieldNumstr = 18,
  kFieldUnset = 19,  // a new field record whose type is not chosen yet
};
inline constexpr int kFieldTypeCount = 19;

// Class letters by type code: d, f, m, a, t are right-aligned numbers and
// dates, the others left-aligned text.
inline constexpr char kFieldClasses[] = "ddffffmssattcummmfs";

struct FieldTypeInfo {
  const char* name;         // INT ... NUMSTR
  char kind;                // class letter
  int16_t size;             // storage size; 0 = Fsize (the string types)
  int16_t length;           // default Flength (string types: see FieldOutputDefaults)
  int16_t point;            // default Fpoint (string types: see FieldOutputDefaults)
  int key_type;             // extended key type of a segment over the field, -1 none
  bool editor;              // offered by the structure editor's type list
  const char* description;  // CP866; null for types the editor does not offer
};

// The entry of a type code, null outside 0..18.
const FieldTypeInfo* FieldTypeOf(int type);
// The type code of a name (any case), -1 when there is none.
int FieldTypeByName(std::string_view name);
// True for STRING, SNR and NUMSTR, whose size is Fsize.
bool IsStringField(int type);
// Default Flength and Fpoint of a field of `type` and `size` (0/0 for unknown types).
void FieldOutputDefaults(int type, int size, int16_t* length, uint16_t* point);

// ---- Extended key types ------------------------------------------------------------------

struct KeyTypeInfo {
  uint8_t code;
  const char* name;         // STRING ... AUTOINC
  const char* menu;         // the editor's list item (LSTRING shows as "~P~STRING")
  const char* description;
};
// The entry of a key type, null for codes without one (12, 13, above 15).
const KeyTypeInfo* KeyTypeOf(int code);
// The 14 key types in code order.
const KeyTypeInfo* KeyTypes(size_t* count);
// The code of a key type name (any case), -1 when there is none.
int KeyTypeByName(std::string_view name);
// True when a segment of `key_type` suits a field of `field_type`.
bool KeyTypeSuits(int field_type, int key_type);

// ---- Flag letters -----------------------------------------------------------------------

// A flag word shown as letters, one per bit from bit 0 up.
struct FlagRow {
  const char* letters;
  int count;
  const char* const* descriptions;  // one per letter
};
extern const FlagRow kFileFlagRow;   // FSfileflag: VTPCK123
extern const FlagRow kOwnerFlagRow;  // TypeOWN: RE
extern const FlagRow kKeyFlagRow;    // KSkeyflag: DMBNSAOUEL

// The word as a string as wide as the row: letter i where bit i is set, a blank where not.
std::string FlagLetters(const FlagRow& row, uint16_t word);
// Bit i for every position i of `shown` that is not a blank (bits beyond the row stay clear).
uint16_t FlagWord(const FlagRow& row, std::string_view shown);

// ---- Collating sequence and name comparison -------------------------------------------

// Key flag of segments that use the alternate collating sequence, and the
// segment flag that continues a key.
inline constexpr uint16_t kSegAlternate = 0x20;
inline constexpr uint16_t kSegContinued = 0x10;
inline constexpr uint16_t kSegExtended = 0x100;

inline constexpr size_t kAcsBlockSize = 265;

// The upper-case mapping of names and of the collating sequence: a-z to
// A-Z, CP866 0xA0-0xAF to 0x80-0x8F and 0xE0-0xEF to 0x90-0x9F (so ё
// stays ё), every other byte to itself.
uint8_t DictUpper(uint8_t byte);
// True when the names are equal under DictUpper.
bool DictNamesEqual(std::string_view a, std::string_view b);

// Writes a collating sequence block of kAcsBlockSize bytes.
using DbkAcsBuilder = void (*)(uint8_t* block, void* argument);
// The built-in block: 0xAC, "CASENSEN", then DictUpper of every byte value.
void BuildCaseAcs(uint8_t* block, void* argument);

// ---- Errors ----------------------------------------------------------------------------

// Kinds the error handler is called with.
enum DbkErrorKind : int {
  kDbkBtrieve = 0,     // a record-manager status other than 0
  kDbkBusy = 1,        // a file still locked after all retries
  kDbkSleep = 2,       // pause before the next retry
  kDbkNoMemory = 3,
  kDbkMismatch = 4,    // a description that does not match its file, or damaged
  kDbkFileName = 5,    // a file name that cannot be resolved
  kDbkConversion = 6,  // no conversion between a field and a variable
  kDbkFieldName = 7,   // an unknown field name
};

// Kinds the error block records for errors that are not record-manager statuses.
enum DbkBlockKind : int {
  kBlockNoMemory = 1,
  kBlockOther = 2,
  kBlockFieldName = 3,
  kBlockConversion = 4,
  kBlockMismatch = 5,
};

// What the handler is told besides the kind.
struct DbkErrorDetail {
  // kDbkBtrieve, kDbkBusy: the status; kDbkSleep: milliseconds (0 = 500);
  // kDbkMismatch: 1 record lengths differ, 2..4 a key; kDbkConversion: the
  // field index when the field was named by index, else -1.
  int value = 0;
  int key = 0;             // kDbkMismatch: the key number
  const char* name = "";   // the file path, operation, file or field name
};

struct DbkContext;

// The handler answers the status the context keeps; for kDbkBusy and
// kDbkSleep a non-zero answer ends a retry loop.
using DbkErrorHandler = int (*)(DbkContext* context, int kind, const DbkErrorDetail& detail);

// The last error (23 words).
struct DbkErrorBlock {
  int32_t btrieve = 0;    // 1 for a record-manager error
  int32_t status = 0;     // the status, or a DbkBlockKind
  int32_t operation = 0;  // operation code of a record-manager error
  char text[80] = {};     // path, operation name or message (79 characters)
};
static_assert(sizeof(DbkErrorBlock) == 23 * 4);

// Allocator and releaser of the context, its descriptions and their blocks
// (the built-in ones use the C++ heap). Texts, lists and record copies of
// the library live on the C++ heap whatever is given.
using DbkAlloc = void* (*)(size_t size);
using DbkRelease = void (*)(void* block);

// Transaction flags of a context.
inline constexpr unsigned kTrnOpen = 1;          // a transaction is open
inline constexpr unsigned kTrnAbortOnLock = 2;   // abort the transaction on a lock conflict
inline constexpr unsigned kTrnHostDecides = 4;   // the host decides about a file still busy

inline constexpr int kSilentStatuses = 201;  // statuses 0..200 can be marked silent

struct DbkStruct;

// One open dictionary (or none: a context that opens files by path only).
struct DbkContext {
  DbkErrorHandler handler = nullptr;  // never null
  DbkAlloc alloc = nullptr;           // never null
  DbkRelease release = nullptr;       // never null

  int status = 0;               // status of the last operation
  int last_operation = 0;       // operation code of the last record-manager call
  std::string last_file;        // the file (path or name) it was made on

  int max_var_len = 0;          // default longest variable part; 0 = 1024 bytes
  std::string data_dirs;        // data directory list, ';' separated
  DbkStruct* structs = nullptr; // loaded descriptions
  std::unique_ptr<BtrvFile> dictionary;  // absent for a context without dictionary
  std::string dictionary_path;

  bool use_blob = false;        // default UseBLOB of data files
  int lock_bias = 0;            // default lock bias of data files
  char owner[9] = {};           // default owner name
  bool report = false;          // clear: record-manager errors do not reach the handler
  DbkAcsBuilder acs_builder = nullptr;  // never null
  void* acs_argument = nullptr;
  DbkErrorBlock error;          // the last error
  int code_page = 0;            // text fields: 0 as stored, 1 OEM stored / ANSI given, 2 the reverse
  std::bitset<kSilentStatuses> silent;  // statuses that never reach the handler
  uint16_t client_id = 0;       // passed with every record-manager call
  unsigned transaction = 0;     // kTrn* flags
  bool keep_currency = false;   // inserts and updates pass key number -1
};

// ---- Descriptions -----------------------------------------------------------------------

struct DbkField {
  uint8_t type;      // field type code (may be 19 or unknown)
  int16_t length;    // Flength
  uint16_t point;    // Fpoint
  int32_t size;      // Fsize
  int32_t offset;    // offset in the record
  uint32_t name;     // offset of the name in DbkStruct::names
  uint32_t comment;  // offset of the comment in DbkStruct::comments
};

struct DbkSegment {
  int16_t key;          // key number, counted from 0
  int16_t segment;      // segment number within the key
  int32_t field;        // index of the covered field, -1 when it covers none of this file's
  uint16_t flags;       // KSkeyflag
  uint16_t length;      // KSkeylen
  uint16_t offset;      // offset of the segment in the field
  uint8_t type;         // KSkeytype
  uint8_t null_value;   // KSnullval
  uint8_t acs;          // KSACS
};

// An open file registered with a description: its close function is called
// when the description goes while the file is still open. Files embed the
// link; the description only keeps the list.
struct DbkFileLink {
  // Closes the file holding this link. It is called after the link was
  // taken off the list (owner is null again), while the description is being
  // freed: the file must not release the description then.
  void (*close)(DbkFileLink* link) = nullptr;
  DbkStruct* owner = nullptr;
  DbkFileLink* prev = nullptr;
  DbkFileLink* next = nullptr;
};

// The description of one file, built by StrucLoad_x in one block of the
// context's allocator and shared by reference count.
struct DbkStruct {
  char name[25];              // dictionary name
  char owner[9];              // OWN
  int field_count;
  DbkField* fields;
  int segment_count;
  DbkSegment* segments;
  int key_count;              // keys that end (segments without the 0x10 flag)
  int32_t record_size;        // sum of the field sizes
  uint16_t file_flags;        // FSfileflag
  int16_t max_var_len;        // MaxVarLen
  uint8_t use_blob;           // UseBLOB
  int refs;
  const char* names;          // field names, each zero-terminated, in field order
  const char* comments;       // field comments in the same form; null when not loaded
  DbkFileLink* files;         // open files using the description
  DbkContext* context;
  DbkStruct* next;            // the context's list
};

// ---- Context ----------------------------------------------------------------------------

// Opens a dictionary (read-only mode -2 when `read_only`, else normal) with
// `owner` as owner name, or makes a context without dictionary when `path`
// is null or empty. Null handler, allocator or releaser: the built-in ones.
// On failure returns null and, when `error_out` is given, copies the error
// block there (kind 1 "dbkLoginEx2" when memory ran short).
DbkContext* dbkLoginEx2(const char* path, DbkErrorHandler handler, DbkAlloc alloc, DbkRelease release,
                        const char* owner, bool report, bool read_only, DbkErrorBlock* error_out,
                        const char* data_dirs);
// Read-only, report flag clear.
DbkContext* dbkLogin(const char* path, DbkErrorBlock* error_out);
DbkContext* dbkLoginEx(const char* path, DbkErrorHandler handler, DbkAlloc alloc, DbkRelease release,
                       const char* owner, bool report, bool read_only);
// Read-only.
DbkContext* dbkLoginRO(const char* path, DbkErrorHandler handler, const char* owner, bool report);
// The login of extension modules: read-only, records the data directory
// list and the default UseBLOB flag.
DbkContext* dbkLoginDirs(const char* path, DbkErrorHandler handler, const char* owner, bool report,
                         const char* data_dirs, bool use_blob);

// Frees every loaded description (closing their open files), closes the dictionary, frees the context.
void dbkLogout(DbkContext* context);

// Setters; the first three answer the previous value.
bool dbkSetUseBlob(DbkContext* context, bool use_blob);
int dbkSetLockBias(DbkContext* context, int bias);
DbkAcsBuilder dbkSetAcsBuilder(DbkContext* context, DbkAcsBuilder builder, void* argument);
// Marks (or unmarks) a status as silent; statuses outside 0..200 are ignored.
void dbkSetStatusMark(DbkContext* context, int status, bool silent);
void dbkSetDataDirs(DbkContext* context, std::string_view data_dirs);
bool dbkStatusSilent(const DbkContext* context, int status);

// The built-in handler: kind 1 keeps the context's status or makes it 85;
// kind 2 sleeps (500 ms when none is given) and answers 0; kind 3 -1;
// kind 4 -2; kind 5 12; kinds 6 and 7 -3; kind 0 the status.
int dbkDefaultHandler(DbkContext* context, int kind, const DbkErrorDetail& detail);

// Records the status of a record-manager call on `file` (a path or name):
// 0 clears the context's status; any other status fills the error block
// and reaches the handler when the report flag is set and the status is not
// silent. Answers the status the context keeps.
int dbkReportStatus(DbkContext* context, int status, int operation, std::string_view file);
// Reports an error of kinds 1..7: sets the status the kind stands for,
// fills the error block (kinds 1, 3..7), calls the handler, keeps its
// answer as the status and returns it.
int dbkReportError(DbkContext* context, int kind, const DbkErrorDetail& detail);

// ---- Reading the dictionary ------------------------------------------------------------

// The raw entry of one file: its file record and its field and key segment
// records in key-2 order.
struct DbkEntry {
  DictRecord file{};
  std::vector<DictRecord> fields;
  std::vector<DictRecord> keys;
};

// Reads the entry of `name`; null when the file is not in the dictionary
// (status 4) or reading failed (the context's status says why).
std::unique_ptr<DbkEntry> dbkGetStruct(DbkContext* context, std::string_view name);

// The description of `name` (with the field comments when asked): one
// already loaded is shared with its count raised. Null on failure.
DbkStruct* StrucLoad_x(DbkContext* context, std::string_view name, bool with_comments);
// Lowers the count; at zero the description leaves the context, its open
// files are closed and it is freed.
void StrucRelease(DbkStruct* description);
// Registers an open file with a description and takes it off again (a link not registered is left alone).
void StrucAttachFile(DbkStruct* description, DbkFileLink* link);
void StrucDetachFile(DbkFileLink* link);

// Field lookups.
int StrucFieldIndex(const DbkStruct* description, std::string_view name);  // -1 when absent
const char* StrucFieldName(const DbkStruct* description, int index);       // "Bad field" out of range
// "" when comments were not loaded; null beyond the last field.
const char* StrucFieldComment(const DbkStruct* description, int index);
int32_t StrucRecordSize(const DbkStruct* description);

// One file of the dictionary as dbkEnumFiles hands it out.
struct DbkFileInfo {
  std::string name;
  uint32_t code = 0;
  uint16_t file_flags = 0;
  int16_t max_var_len = 0;
  std::string comment;
};
// A non-zero answer ends the walk.
using DbkEnumCallback = int (*)(const DbkFileInfo& file, void* argument);
// Calls `callback` per file record in name order (the records are read
// before the first call, so the callback may use the context). Answers 0
// or the status of the failed read.
int dbkEnumFiles(DbkContext* context, DbkEnumCallback callback, void* argument);
// The number of file records, -1 on failure.
int dbkCountFiles(DbkContext* context);

// ---- Files ------------------------------------------------------------------------------

// The path of the data file of `name`: ".dbt" added when the name has no
// '.'; a name with a drive letter or a leading '$', '\' or '/' taken as it
// is; otherwise the first data directory where the file exists, else the
// last one. Upper-cased, then matched against the disk without regard to
// case. Answers 0, or 12 after a kind-5 error when the list has an empty element.
int dbkFindFile(DbkContext* context, std::string_view name, std::string* path);

// The creation block of the entry of `name`, built as dbkCreateFile sends it. Answers 0 or the status.
int dbkCreationBlock(DbkContext* context, std::string_view name, std::vector<uint8_t>* block);
// Creates the record file of `name` at `path`, or without one in the first
// data directory. Answers the status.
int dbkCreateFile(DbkContext* context, std::string_view name, const char* path);

// Creates an empty dictionary file. Answers the status of Create.
int dbkCreateDictionary(std::string_view path);

}  // namespace vel::dict
