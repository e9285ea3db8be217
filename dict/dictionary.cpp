// Placeholder bodies of the dictionary library while it is being written:
// every operation fails with status -3.
#include "dict/dictionary.h"

namespace vel::dict {

// Each Read answers a value-initialized record whatever the input, so a FieldRecord keeps its
// declared defaults (type 19, view words 'X', export and import order 1) and a FileRecord is all
// zeros. Each Write answers 87 zero bytes, whose Group byte 0 is none of 'f', 'd' or 'k'.
FileRecord FileRecord::Read(const DictRecord&) { return {}; }
DictRecord FileRecord::Write() const { return {}; }
FieldRecord FieldRecord::Read(const DictRecord&) { return {}; }
DictRecord FieldRecord::Write() const { return {}; }
KeyRecord KeyRecord::Read(const DictRecord&) { return {}; }
DictRecord KeyRecord::Write() const { return {}; }

// Every type lookup finds nothing: FieldTypeOf and KeyTypeOf answer null and the by-name lookups
// -1, so callers take their unknown-type path.
const FieldTypeInfo* FieldTypeOf(int) { return nullptr; }
int FieldTypeByName(std::string_view) { return -1; }
bool IsStringField(int) { return false; }
// Both outputs are dereferenced and set to 0 for any type and size, so neither pointer may be
// null.
void FieldOutputDefaults(int, int, int16_t* length, uint16_t* point) { *length = 0, *point = 0; }
const KeyTypeInfo* KeyTypeOf(int) { return nullptr; }
// count is set to 0 before the null table is returned, so a loop over count entries reads nothing.
const KeyTypeInfo* KeyTypes(size_t* count) { *count = 0; return nullptr; }
int KeyTypeByName(std::string_view) { return -1; }
bool KeyTypeSuits(int, int) { return false; }
// Each row's count equals the length of its letter string (8, 2, 10), and its descriptions pointer
// is null.
const FlagRow kFileFlagRow = {"VTPCK123", 8, nullptr};
const FlagRow kOwnerFlagRow = {"RE", 2, nullptr};
const FlagRow kKeyFlagRow = {"DMBNSAOUEL", 10, nullptr};
// FlagLetters answers an empty string rather than one as wide as the row, and FlagWord answers 0
// for any letters.
std::string FlagLetters(const FlagRow&, uint16_t) { return {}; }
uint16_t FlagWord(const FlagRow&, std::string_view) { return 0; }
// Every byte maps to itself, so DictNamesEqual compares exactly: "abc" and "ABC" differ.
uint8_t DictUpper(uint8_t byte) { return byte; }
bool DictNamesEqual(std::string_view a, std::string_view b) { return a == b; }
void BuildCaseAcs(uint8_t*, void*) {}

// Every login answers null and leaves error_out unwritten.
DbkContext* dbkLoginEx2(const char*, DbkErrorHandler, DbkAlloc, DbkRelease, const char*, bool, bool, DbkErrorBlock*,
                        const char*) { return nullptr; }
DbkContext* dbkLogin(const char*, DbkErrorBlock*) { return nullptr; }
DbkContext* dbkLoginEx(const char*, DbkErrorHandler, DbkAlloc, DbkRelease, const char*, bool, bool) { return nullptr; }
DbkContext* dbkLoginRO(const char*, DbkErrorHandler, const char*, bool) { return nullptr; }
DbkContext* dbkLoginDirs(const char*, DbkErrorHandler, const char*, bool, const char*, bool) { return nullptr; }
void dbkLogout(DbkContext*) {}
// The setters answer false, 0 and null as the previous value.
bool dbkSetUseBlob(DbkContext*, bool) { return false; }
int dbkSetLockBias(DbkContext*, int) { return 0; }
DbkAcsBuilder dbkSetAcsBuilder(DbkContext*, DbkAcsBuilder, void*) { return nullptr; }
void dbkSetStatusMark(DbkContext*, int, bool) {}
void dbkSetDataDirs(DbkContext*, std::string_view) {}
bool dbkStatusSilent(const DbkContext*, int) { return false; }
int dbkDefaultHandler(DbkContext*, int, const DbkErrorDetail&) { return -3; }
// The status is answered unchanged and is not recorded in the context.
int dbkReportStatus(DbkContext*, int status, int, std::string_view) { return status; }
int dbkReportError(DbkContext*, int, const DbkErrorDetail&) { return -3; }
std::unique_ptr<DbkEntry> dbkGetStruct(DbkContext*, std::string_view) { return nullptr; }
DbkStruct* StrucLoad_x(DbkContext*, std::string_view, bool) { return nullptr; }
void StrucRelease(DbkStruct*) {}
void StrucAttachFile(DbkStruct*, DbkFileLink*) {}
void StrucDetachFile(DbkFileLink*) {}
int StrucFieldIndex(const DbkStruct*, std::string_view) { return -1; }
// The same text comes back for every index, in range or not.
const char* StrucFieldName(const DbkStruct*, int) { return "Bad field"; }
const char* StrucFieldComment(const DbkStruct*, int) { return nullptr; }
int32_t StrucRecordSize(const DbkStruct*) { return 0; }
int dbkEnumFiles(DbkContext*, DbkEnumCallback, void*) { return -3; }
// -1 is the failure value the header gives for this count.
int dbkCountFiles(DbkContext*) { return -1; }
int dbkFindFile(DbkContext*, std::string_view, std::string*) { return -3; }
int dbkCreationBlock(DbkContext*, std::string_view, std::vector<uint8_t>*) { return -3; }
int dbkCreateFile(DbkContext*, std::string_view, const char*) { return -3; }
int dbkCreateDictionary(std::string_view) { return -3; }

}  // namespace vel::dict
