// Light record-file handles: a position block with its own record and key
// buffers, key ranges over the dictionary, retries of operations that meet a
// lock, and a chunk stream for the variable part of a record.
//
// Every record-manager call made through a handle records the last status,
// operation and handle (btrv_call.h); the range operation and the stream
// record their own result last.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/btrieve.h"

namespace vel::dict {

// Range kinds of the dictionary (87-byte records, 14-byte key buffers).
enum RangeKind {
  kRangeNone = 0,        // key 0, no range
  kRangeGroup = 1,       // key 1: records of one group (the record kind byte)
  kRangeGroupOfFile = 2  // key 2: records of one group belonging to one file code
};

// Stream open modes.
enum StreamMode { kStreamRead = 0, kStreamWrite = 1, kStreamReadWrite = 2, kStreamClosed = 3 };

// The stream header behind the fixed part of a record:
//   OFFSET SIZE  MEANING
//   0      1     state: 1 complete, 2 being written
//   1      4     stream length in bytes
//   5      1     kind byte, set by the caller
//   6      8     zero
// The stream data follows.
inline constexpr uint32_t kStreamHeaderSize = 14;
inline constexpr uint8_t kStreamComplete = 1;
inline constexpr uint8_t kStreamBeingWritten = 2;

// Sizes of the Stat buffers: the one Open by Stat reads into, and the result Stat hands out.
inline constexpr uint32_t kOpenStatSize = 2265;
inline constexpr uint32_t kStatResultSize = 1145;

class BtrvStream;

class BtrvFile {
 public:
  // Opens `name`: the owner name (up to 8 characters) goes as data, the open
  // mode as key number. The record buffer is the caller's when given (it must
  // hold `record_capacity` bytes) and the handle's own otherwise; capacity and
  // key buffer length are at least 4. On failure `*out` stays empty, the
  // last file is the name and the status (-1 when memory ran short) returned.
  static int Open(std::unique_ptr<BtrvFile>* out, std::string_view name, int open_mode, uint32_t record_capacity,
                  uint32_t key_length, int key_number, const char* owner = nullptr, uint8_t* record_buffer = nullptr);

  // Opens `name` and sizes the handle from Stat: the record capacity is the
  // fixed length, plus for a variable-length file `variable_size` (1024 when
  // less than 512 is asked); the key buffer takes the longest key. With
  // `with_stream` a variable-length file gets a chunk stream.
  static int OpenByStat(std::unique_ptr<BtrvFile>* out, std::string_view name, int open_mode, int key_number,
                        bool with_stream, uint32_t variable_size, const char* owner = nullptr);

  // Creates a file from a creation block; `flags` goes as the key number (-1: never replace a file).
  static int Create(std::string_view name, const void* block, uint32_t block_length, int flags = 0);

  // Closes every open handle; the first failure stays as last status and file.
  static int CloseAll();

  // Transactions: Begin with a lock bias (Requester().lock_bias as a rule)
  // and, for a concurrent transaction, +1000 unless DSBLCNTRN turns that off.
  static int BeginTransaction(int lock_bias, bool concurrent = false);
  static int EndTransaction();
  static int AbortTransaction();

  BtrvFile(const BtrvFile&) = delete;
  BtrvFile& operator=(const BtrvFile&) = delete;
  // Closes the file when still open, leaving the last-call record as it was.
  ~BtrvFile();

  int Close();
  bool is_open() const { return open_; }

  // Copies the Stat result (kStatResultSize bytes) into `out`.
  int Stat(uint8_t* out);

  // Gives the handle new buffers: the record buffer holds `capacity` bytes
  // of which `fixed_length` are the fixed part, the key buffer `key_length`;
  // `with_stream` adds a chunk stream to a variable-length file. The record
  // and key are cleared. -1 when memory runs short (the handle keeps its old
  // buffers).
  int Reshape(uint32_t fixed_length, bool variable, uint32_t capacity, uint32_t key_length, bool with_stream);

  // How lock conflicts of this handle's calls are retried. Without a hook a
  // call meeting 78, 84 or 85 is tried OPREPCOUNT times, OPSLEEPTIME ms
  // apart. A hook is asked after every failed attempt, with the status and
  // the number of attempts so far, and answers whether to try again; it does
  // its own pausing.
  using RetryHook = bool (*)(void* argument, int status, int attempts);
  void SetRetryHook(RetryHook hook, void* argument) {
    retry_hook_ = hook;
    retry_argument_ = argument;
  }

  // Sets one of the dictionary ranges (and the key number to the kind);
  // returns -3 for an unknown kind or a key buffer shorter than the range's keys.
  int SetRange(int kind, uint8_t group = 0, int32_t file_code = 0);
  int range_kind() const { return range_kind_; }

  // The operation core: `code` on the record and key buffers with the key
  // number adjusted to the operation, the data length as it stands, lock
  // statuses retried.
  int Operation(int code);
  // The same with the key number as given.
  int Operation(int code, int key_number);
  // One call on the handle's position block and key buffer with the caller's
  // data buffer and key number, lock statuses retried.
  int Call(int code, void* data, uint32_t* length, int key_number) { return Issue(code, data, length, key_number); }
  // The same with the caller's key buffer.
  int Call(int code, void* data, uint32_t* length, void* key, uint32_t key_length, int key_number) {
    return Raw(code, data, length, key, key_length, key_number);
  }
  // As Operation, for reads: the data length is the record capacity (the
  // fixed length with a stream), and 22 with the whole fixed part is success.
  int Read(int code);
  // The operation as the range shapes it: Get First / Get Last (and their
  // key-only forms) stay inside the range, results outside it are 9, and a
  // failure puts the handle back on the position saved at entry.
  int RangeOperation(int code);

  // Get Position into the saved position.
  int GetPosition();
  // Get Direct of `position` (0 = the saved one, else it becomes the saved one).
  int GetDirect(uint32_t position = 0, int lock_bias = 0);

  void ClearRecord();
  void ClearKey();

  // The chunk stream of the variable part (files opened by Stat with a stream).
  bool has_stream() const { return stream_ != nullptr; }
  // Opens the stream of the current record in a StreamMode.
  int StreamOpen(int mode);
  // Writes what is pending and marks the stream complete.
  int StreamClose();
  // Reads up to `count` bytes at the current offset; returns the bytes read.
  uint32_t StreamRead(void* buffer, uint32_t count);
  // Writes `count` bytes at the current offset; returns the bytes written.
  uint32_t StreamWrite(const void* buffer, uint32_t count);
  // Moves the current offset (at most to the length); returns 0 or -3.
  int StreamSeek(uint32_t offset);
  uint32_t StreamLength() const;
  uint32_t StreamPosition() const;
  void StreamSetKind(uint8_t kind);
  uint8_t StreamKind() const;
  // Cuts the stream at the current offset.
  int StreamTruncate();
  int stream_mode() const;

  const std::string& name() const { return name_; }
  uint8_t* position_block() { return pos_; }
  uint8_t* record() { return record_; }
  const uint8_t* record() const { return record_; }
  uint32_t record_capacity() const { return capacity_; }
  uint8_t* key() { return key_.get(); }
  const uint8_t* key() const { return key_.get(); }
  uint32_t key_length() const { return key_length_; }
  int key_number() const { return key_number_; }
  void set_key_number(int key_number) { key_number_ = key_number; }
  // Data length of the last operation; set it before inserts and updates.
  uint32_t data_length() const { return data_length_; }
  void set_data_length(uint32_t length) { data_length_ = length; }
  uint32_t fixed_length() const { return fixed_length_; }
  bool variable() const { return variable_; }
  uint32_t saved_position() const { return saved_position_; }
  void set_saved_position(uint32_t position) { saved_position_ = position; }
  uint16_t client_id() const { return client_id_; }

 private:
  friend class BtrvStream;
  BtrvFile() = default;

  // One call on this handle with lock retries; records the last call.
  int Raw(int code, void* data, uint32_t* length, void* key, uint32_t key_length, int key_number);
  // The same with the handle's key buffer.
  int Issue(int code, void* data, uint32_t* length, int key_number);
  // The key number passed with `code`.
  int Adjust(int code) const;
  bool OutOfRange() const;
  int ReadWithBias(int code, int bias);

  uint8_t pos_[engine::kPositionBlockSize] = {};
  BtrvFile* prev_ = nullptr;  // the list of open handles
  BtrvFile* next_ = nullptr;
  bool open_ = false;
  std::string name_;
  std::unique_ptr<uint8_t[]> own_record_;
  uint8_t* record_ = nullptr;
  std::unique_ptr<uint8_t[]> key_, low_, high_;
  int range_kind_ = kRangeNone;
  uint32_t capacity_ = 0;
  int key_number_ = 0;
  uint32_t data_length_ = 0;
  uint32_t saved_position_ = 0;
  uint32_t key_length_ = 0;
  uint32_t fixed_length_ = 0;
  bool variable_ = false;
  std::unique_ptr<BtrvStream> stream_;
  uint16_t client_id_ = 0;
  RetryHook retry_hook_ = nullptr;
  void* retry_argument_ = nullptr;
};

}  // namespace vel::dict
