// The module "btrieve": file and record variables of macros over the
// record manager, the procedures that serve them, and macro transactions.
//
// Every `file` and `record` variable gets an object (its BtFileInst or
// StrucInst value owns it) that opens its file on first use through one
// dictionary context per run: the interpreter's dictionary (`velrun -d`)
// and its data directory list. Fields are members of the variable, by
// name or by index, converted to and from macro values.
//
// The objects of the classes TBFile and TRecHandler (made by the procedures
// of those names and by GenObject) serve the same procedures and offer them
// as methods; their `item` / `rec` is the container of fields (TRecord). A
// record may lie over a file's buffer (SetRecordAddr, setbuff, TRecHandler
// with a file object).
//
// Macro classes may derive from TBFile and TRecHandler: their own members
// (methods, fields) come before the native ones, and a procedure of the
// module given such an object goes to the class's member of the same
// meaning (next → its `next`, GetRecordSize → its `RecSize`, …) unless that
// member is the one running on the object.
//
// ProcessTrn and ProcessConTrn run a procedure inside a transaction; a lock
// of another user met inside aborts it, and it is run again as a whole.
//
// Imports are looked for in the macro library btrmac.ddf (found along the
// macro directories) before the module files.
//
// Procedures dispatch on the kind of their first argument: other file kinds
// (DBF, text files) register a handler table with RegisterFileKind.
#pragma once

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "lang/exec.h"

namespace vel::macrodb {

// Makes every run of the interpreter register the module's procedures and
// give file and record variables their objects.
void EnableBtrieveModule(Interp* interp);

// Argument of host code 70: a condition the dictionary library reports for
// a file used by a macro. The host's answer becomes the status kept.
struct FileConditionRecord {
  dict::DbkContext* context;
  int kind;                          // dict::DbkErrorKind
  const dict::DbkErrorDetail* detail;
};

// Argument of host codes 32, 33, 34, 57, 58: the transaction under way.
struct TransactionRecord {
  const char* procedure;
  int concurrent;  // 1 for ProcessConTrn
};

// Procedures of one more file kind: each handler serves the procedure of
// that name when the first argument has the kind's reference type (or the
// owning type one above it). Unset handlers make the procedure return
// Undefined for that kind.
using FileProcedure = void (*)(Call& call);
struct FileKindHandlers {
  FileProcedure next, prev, getpos, getdirect, insert, update, del, rewind, open, close;
  FileProcedure fldnumber, fldindex, fldname, nrecords, filename, copy, clone, create, clear_record;
  FileProcedure view_file;
};
void RegisterFileKind(ValueType ref_type, const FileKindHandlers& handlers);

// Gives `dbf` and `txt` file variables their objects (dBASE tables and text
// files) and registers their kinds; EnableBtrieveModule calls it.
void EnableFileKinds(Interp* interp);

// The ';'-separated directory lists where dBASE tables and text files are
// looked for and made (the project's DbfDir and TxtDir). An empty list
// means the run's data directories. One setting for the process: runs of
// one project share it.
void SetFileKindDirs(std::string dbf_dirs, std::string txt_dirs);

// Where text lines' field delimiters come from (the set SetDelim keeps);
// without a source blank, tab and comma.
void SetTextDelimiterSource(std::string (*source)(Interp* interp));

// A field of a dictionary description, as other file kinds build from it.
struct DictFieldInfo {
  std::string name;
  int type;   // dictionary type code
  int size;   // Fsize
  int point;  // Fpoint
};
// The fields of the project dictionary's description `name` (tried as
// written, without ".dbt" and upper-cased); false when there is none.
bool DictionaryFields(Interp* interp, const std::string& name, std::vector<DictFieldInfo>* out);

// Field `name` of the Btrieve file or record of argument n, read as a macro
// value or written from one; false when the argument is none or has no such field.
bool BtrieveReadField(Call& call, int n, const std::string& name, Value* out);
bool BtrieveWriteField(Call& call, int n, const std::string& name, const Value* value);

}  // namespace vel::macrodb
