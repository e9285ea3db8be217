// Record files opened through a dictionary context: a file handle sized by
// Stat (record buffer for the fixed part and the longest variable part, key
// buffer for the longest key), bound, when opened by dictionary name, to the
// file's description, so that fields are read and written by name or index
// with conversion, bound to program variables, and keys built from them.
//
// Every record operation reports through the context: its status, operation
// and file; a status other than 0 fills the context's error block and goes to
// its handler (kind 0) unless the context keeps it silent. The operation
// answers the status the context keeps (the handler's answer). Lock
// conflicts (84, 85) are retried REPCOUNT times with the handler asked to
// pause (kind 2, SLEEPTIME) between attempts; when the count is used up the
// handler is asked once more (kind 1): a non-zero answer ends the retries
// with the lock status, zero starts a new count.
//
// Key numbers 0..255 choose a key; -1 walks the file in physical order
// (Get First/Last/Next/Previous become the Step operations).
//
// The variable part: its current length is the data length of the last
// operation minus the fixed length. A variable-length file opened with the
// use-stream flag keeps a chunk stream in it instead (btrv_file.h): an insert
// writes an empty complete stream header, an update writes the fixed part
// only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dict/btrv_file.h"
#include "dict/dictionary.h"
#include "dict/field_convert.h"

namespace vel::dict {

class Bfile;

// One program variable bound to a field.
struct BfileBinding {
  int field = -1;              // field index
  uint8_t* field_at = nullptr; // the field in the record buffer
  uint32_t field_size = 0;
  void* variable = nullptr;
  uint32_t variable_length = 0;
  FieldConvertFn to_variable = nullptr;
  FieldConvertFn to_field = nullptr;
};

// Default length of the variable part when neither the description nor the context gives one.
inline constexpr uint32_t kDefaultVarLength = 1024;

class Bfile {
 public:
  // Opens the record file `name` (resolved along the context's data
  // directories, ".dbt" added when it has no extension) with `owner` (none
  // or empty: no owner name) in a record-manager open mode (0 normal, -1
  // accelerated, -2 read-only, -3 verify, -4 exclusive). `use_stream` gives
  // a variable-length file a chunk stream. `stat`, when given, receives the
  // Stat result. Null on failure (reported through the context: kind 5 for
  // a name that cannot be resolved, kind 3 "BtOpenFileEx" when memory runs
  // short, else the status).
  static std::unique_ptr<Bfile> BtOpenFileEx(DbkContext* context, std::string_view name, const char* owner,
                                             int open_mode, bool use_stream, std::vector<uint8_t>* stat = nullptr);

  // Opens the file of a dictionary entry: loads its description, opens
  // `path` (or, without one, the entry's name) with the entry's owner name
  // (the context's default when it has none) and the stream when the entry's
  // or the context's UseBLOB says so, sets the key number, registers with the
  // description and clears the record. A context without dictionary opens
  // `name` as a path without owner name and without description. Null on
  // failure (the description is released again).
  static std::unique_ptr<Bfile> Open(DbkContext* context, std::string_view name, int open_mode = 0,
                                     int key_number = 0, const char* path = nullptr);

  Bfile(const Bfile&) = delete;
  Bfile& operator=(const Bfile&) = delete;
  ~Bfile();  // closes the file when still open

  // Closes the file, drops the bindings and lets the description go. A
  // successful close leaves the context's status as it was.
  int Close();
  bool is_open() const { return handle_ && handle_->is_open(); }

  // ---- Record operations (each answers the status the context keeps) ----

  // The next or previous record; the first or last one when not positioned.
  // End of file (9) leaves the file not positioned.
  int Next();
  int Previous();
  // Key searches: bindings are written to the record, the key of the current
  // key number is built from the record, then Get Equal, Greater or Equal,
  // Less or Equal, Greater, Less.
  int GetEqual();
  int GetGreaterOrEqual();
  int GetLessOrEqual();
  int GetGreater();
  int GetLess();
  // Any operation (lock biases included) with the current key number and
  // key buffer on the record buffer; bindings are read after a success.
  int Operation(int code);
  // Insert and update of the record buffer, bindings written first; the data
  // length is the fixed length plus `var_length` (-1: the current variable
  // length). With the context's keep_currency the key number is -1.
  int Insert(int var_length = -1);
  int Update(int var_length = -1);
  int Delete();
  // Get Position into the saved position.
  int GetPosition();
  uint32_t saved_position() const { return handle_ ? handle_->saved_position() : 0; }
  // Get Direct of `position` (0: the saved one).
  int GetDirect(uint32_t position = 0);
  // Not positioned any more; the context's status is cleared.
  void Rewind();
  // Unlock with `key_number`; with -1 the 4-byte `position` goes as data.
  int Unlock(int key_number, uint32_t position = 0);
  // Set Owner with `name` as data and key (9 bytes) and access mode `mode`.
  int SetOwner(const char* name, int mode = 1);
  void ClearRecord();

  // Sets the key number (0..255 or -1) and answers the previous one;
  // another number is refused with -3.
  int SetKeyNumber(int key_number);
  int key_number() const { return key_number_; }
  bool positioned() const { return positioned_; }

  // ---- Buffers ----

  uint8_t* record() { return handle_->record(); }
  const uint8_t* record() const { return handle_->record(); }
  uint32_t record_capacity() const { return handle_->record_capacity(); }
  uint32_t fixed_length() const { return handle_->fixed_length(); }
  bool variable() const { return handle_->variable(); }
  uint8_t* key() { return handle_->key(); }
  uint32_t key_length() const { return handle_->key_length(); }
  uint32_t data_length() const { return handle_->data_length(); }
  // The variable part: its address, current length, and a new length (cut to the buffer).
  uint8_t* var_part() { return record() + fixed_length(); }
  uint32_t var_length() const;
  void SetVarLength(uint32_t length);
  // Compresses or expands the variable part in place with the block packer
  // (a leading byte 0 stored as it is, 0xFF packed); answers the new
  // variable length, -1 on failure. Both work on the current variable length.
  int PackVarPart();
  int UnpackVarPart();
  // Builds the key of the current key number from the record into the key buffer.
  void BuildKey();

  // ---- Fields (files opened by dictionary name) ----

  // Binds a variable of `type` (a field type code) and `length` bytes to the
  // field `name`. Null after a kind-7 error (no such field) or a kind-6 error
  // (no conversion one way or the other).
  BfileBinding* BindField(std::string_view name, void* variable, int type, uint32_t length);
  void UnbindAll();
  size_t binding_count() const { return bindings_.size(); }
  // Every binding writes its variable into the record; every binding reads its field.
  void WriteBindings();
  void ReadBindings();

  // The field index of `name`; -1 after a kind-7 error.
  int FieldIndex(std::string_view name);
  int field_count() const { return desc_ ? desc_->field_count : 0; }
  // The type code of a field, -1 out of range.
  int FieldType(int index) const;
  // The size of a field; for the text types with `text_length` the current
  // length of its text + 1. -1 out of range.
  int FieldSize(int index, bool text_length = false) const;
  const char* FieldName(int index) const;
  const char* FieldComment(int index) const;
  // Converts field `index` into `out` of `type` and `length`; answers the
  // field type, -1 out of range or (after a kind-6 error) without conversion.
  int GetField(int index, void* out, int type, uint32_t length);
  // Converts `value` of `type` into field `index`; `length` 0 means the
  // type's width, or for a text its terminated length. Answers as GetField.
  int PutField(int index, const void* value, int type, uint32_t length = 0);
  int GetField(std::string_view name, void* out, int type, uint32_t length);
  int PutField(std::string_view name, const void* value, int type, uint32_t length = 0);

  // ---- The variable-part stream (files opened with the stream) ----

  bool has_stream() const { return handle_->has_stream(); }
  int StreamOpen(int mode) { return Report(handle_->StreamOpen(mode)); }
  int StreamClose() { return Report(handle_->StreamClose()); }
  uint32_t StreamRead(void* buffer, uint32_t count) { return handle_->StreamRead(buffer, count); }
  uint32_t StreamWrite(const void* buffer, uint32_t count) { return handle_->StreamWrite(buffer, count); }
  int StreamSeek(uint32_t offset) { return handle_->StreamSeek(offset); }
  uint32_t StreamLength() const { return handle_->StreamLength(); }
  uint32_t StreamPosition() const { return handle_->StreamPosition(); }
  void StreamSetKind(uint8_t kind) { handle_->StreamSetKind(kind); }
  uint8_t StreamKind() const { return handle_->StreamKind(); }
  int StreamTruncate() { return Report(handle_->StreamTruncate()); }
  int stream_mode() const { return handle_->stream_mode(); }

  // ---- Where it belongs ----

  const std::string& path() const { return path_; }
  DbkContext* context() const { return context_; }
  DbkStruct* description() const { return desc_; }
  BtrvFile* handle() { return handle_.get(); }
  // The mark of a file taking part in a transaction of the macro runtime.
  bool in_transaction() const { return in_transaction_; }
  void set_in_transaction(bool mark) { in_transaction_ = mark; }

 private:
  Bfile() = default;

  static std::unique_ptr<Bfile> OpenPath(DbkContext* context, std::string_view name, const char* owner,
                                         int open_mode, bool use_stream, int var_length,
                                         std::vector<uint8_t>* stat);
  static bool RetryLock(void* self, int status, int attempts);
  static void CloseLinked(DbkFileLink* link);

  // Reports the last call of the handle through the context; answers the kept status.
  int Report(int status);
  // A read with the current key number's form of `code`.
  int Read(int code);
  int Write(int code, int var_length);
  int Search(int code);
  // The key number for operations that need one of 0..255.
  int KeyArg() const { return key_number_ < 0 ? 0 : key_number_; }
  TextRecode ToVariable() const;
  TextRecode ToField() const;
  // True when the field lies inside the record buffer; a kind-4 error otherwise.
  bool FieldFits(int index);
  // Closes the record file and drops the bindings; `release` lets the description go.
  int Shut(bool release);

  // The registration with the description, with the way back to the file.
  struct Link : DbkFileLink {
    Bfile* file = nullptr;
  };

  DbkContext* context_ = nullptr;
  DbkStruct* desc_ = nullptr;
  Link link_;
  std::unique_ptr<BtrvFile> handle_;
  std::string path_;
  int key_number_ = 0;
  bool positioned_ = false;
  bool in_transaction_ = false;
  int operation_ = 0;  // the operation under way, for the retry reports
  std::deque<BfileBinding> bindings_;
};

// The block packer behind PackVarPart and UnpackVarPart. PackBytes gives
// 0xFF and an LZW stream when that is shorter than the data, else 0 and the
// data; UnpackBytes reverses it and fails on a damaged block or one that
// expands beyond `limit` bytes.
bool PackBytes(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
bool UnpackBytes(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>* out);

}  // namespace vel::dict
