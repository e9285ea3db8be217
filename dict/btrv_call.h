// The one call every record-file operation of the program goes through, the
// requester settings (zqreq.ini), the record of the last call and the
// standard status messages.
//
// Statuses are ints: 0 success, the record manager's own positive codes, and
// the program's negative ones below. Texts are CP866.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vel::dict {

class BtrvFile;

// The program's own statuses.
inline constexpr int kStatusNoMemory = -1;
inline constexpr int kStatusInternalOverflow = -2;  // remote call failed; structure mismatch
inline constexpr int kStatusBadParameter = -3;      // bad parameter; field name or conversion
inline constexpr int kStatusNoRequester = -13;      // the requester could not be loaded
inline constexpr int kStatusClientRefused = -14;    // client identifier other than 0
inline constexpr int kStatusBadClientId = -15;
inline constexpr int kStatusNoClientSlot = -16;

// Record-manager statuses this layer treats specially.
inline constexpr int kStatusDeadlock = 78;
inline constexpr int kStatusRecordLocked = 84;
inline constexpr int kStatusFileBusy = 85;
inline constexpr int kStatusSessionEnded = 95;  // fatal: the program ends after the message

// Requester settings, filled from zqreq.ini by RequesterLoad.
struct RequesterSettings {
  int rep_count = 5;           // REPCOUNT: attempts of a locked transaction / dictionary operation
  int sleep_time = 500;        // SLEEPTIME: ms between those attempts
  int random_time = 0;         // RANDOMTIME: bound of a random addition to a transaction pause
  int disable_concurrent = 0;  // DSBLCNTRN: non-zero turns concurrent transactions into plain ones
  int port = 0;                // PORT, MAPTYPE, BUFSIZE, HOST: for the remote requester
  int req_type = 0;            // REQTYPE: 0 local requester, other values the remote one
  int map_type = 0;
  int buf_size = 0;
  std::string host;         // upper-cased
  int lock_bias = 400;      // LOCKTYPE N: 400 (multiple no-wait), W: 300 (multiple wait)
  int lock_wait = 0;        // 1 with LOCKTYPE W
  int op_rep_count = 5;     // OPREPCOUNT: attempts of one file operation that meets a lock
  int op_sleep_time = 500;  // OPSLEEPTIME: ms between those attempts
  // The server of the remote requester (a PostgreSQL database): HOST and
  // PORT say where it is, these which database and as whom. Passwords come
  // from libpq's password file, service file or environment, never from here.
  std::string database = "vel";  // DATABASE
  std::string db_user;           // DBUSER: empty = libpq's default (the login name, PGUSER)
  std::string service;           // SERVICE: a libpq service name, empty = none
  std::string socket_dir;        // SOCKETDIR: a Unix socket folder, used instead of HOST (case kept)
};

// The settings in force (the defaults until a load).
const RequesterSettings& Requester();

// Reads the settings (`path`, or zqreq.ini looked up like every settings file
// when null) and loads the requester. A loaded requester is unloaded first.
// Returns 0, or a system error code when the requester cannot be loaded (the
// remote requester's server cannot be reached). With the remote requester
// '$' paths name files on the server; other paths stay local. The path is remembered:
// BtrvCall and BtrvFileExists load with it again when nothing is loaded.
int RequesterLoad(const char* path = nullptr);
// Frees the requester; the next call loads it again.
void RequesterUnload();
bool RequesterLoaded();

// Runs one operation: the operation code (with lock biases, +50 key-only and
// +1000 concurrent as the record manager defines them), position block, data
// buffer, data length in/out, key buffer, key length, key number and client
// identifier. Only client 0 exists (others answer -14); without a loadable
// requester the result is -13. Does not touch the last-call record.
int BtrvCall(int operation, void* position_block, void* data, uint32_t* data_length, void* key, uint8_t key_length,
             int8_t key_number, uint16_t client_id = 0);

// Ends the client session at exit (Reset for client 0; the status is ignored).
void BtrvEndSessions();

// True when the file exists. Paths starting with '$' live on the server when
// the remote requester serves; otherwise (and for all other paths) the local
// file system answers, for the path as written.
bool BtrvFileExists(std::string_view path);

// ---- The last call ----------------------------------------------------------------

// Status, operation code and file of the last operation made by the file
// layers. The file is a handle, or during open, create and close a name; its
// name is kept either way, so messages never look into a closed handle.
int LastStatus();
int LastOperation();
BtrvFile* LastFile();
const std::string& LastFileName();
void SetLastStatus(int status);
void SetLastOperation(int operation);
void SetLastFile(BtrvFile* file);  // takes the handle's name too
void SetLastFileName(std::string_view name);

struct LastCall {
  int status = 0;
  int operation = 0;
  BtrvFile* file = nullptr;
  std::string name;
};
LastCall SaveLastCall();
void RestoreLastCall(const LastCall& saved);

// ---- Status messages ------------------------------------------------------------------

// Message of a record-manager status (0..103) or of a requester status
// (-16..-13); "Неизвестный статус" for any other code.
const char* BtrvStatusText(int status);
// Message of the program's own statuses -1, -2 and -3; null for other codes.
const char* SystemStatusText(int status);

// Shows the standard message of the last call under `title` (nothing when the
// last status is 0): "%s|Файл: %s|(%d) %s|Операция %d". Status -1 on open,
// close or create shows the out-of-memory notice first; status 95 ends the
// program with exit code 1 after the message.
void BtrvShowError(std::string_view title);
// Shows "(%d) %s" for `status` under `title` ("%s|(%d) %s"); 95 ends the program too.
void BtrvShowStatus(std::string_view title, int status);

// ---- Replaceable pieces ----------------------------------------------------------------
// Each setter returns the previous piece; null puts the built-in one back.

// Where finished messages go. kError is a message window with one button;
// kOutOfMemory is the notice that waits for Esc. The built-in sink writes the
// lines to standard error in UTF-8.
enum class MessageKind { kError, kOutOfMemory };
using MessageSink = void (*)(MessageKind kind, const std::string& text);
MessageSink SetMessageSink(MessageSink sink);

// How the program ends after a fatal status (built in: std::exit).
using ExitHook = void (*)(int code);
ExitHook SetExitHook(ExitHook hook);

// The local requester's entry (built in: the embedded record manager).
using LocalTransport = int16_t (*)(uint16_t operation, void* position_block, void* data, uint32_t* data_length,
                                   void* key, uint8_t key_length, int8_t key_number);
LocalTransport SetLocalTransport(LocalTransport transport);

// The pause between retries of a locked operation (built in: sleeps).
using SleepHook = void (*)(int milliseconds);
SleepHook SetSleepHook(SleepHook hook);
void BtrvSleep(int milliseconds);

}  // namespace vel::dict
