/*
 * Routes every record-manager call through one process-wide layer that holds the requester
 * settings, which requester is loaded, the last-call record and four replaceable function
 * pointers. RequesterLoad fills the settings from zqreq.ini or a given file through ReadSetting,
 * then either marks the embedded local requester loaded or connects to the remote server. BtrvCall
 * and BtrvFileExists load lazily through EnsureLoaded, using the remembered path. BtrvCall hands
 * each operation to the current transport. The last-call getters and setters only read and write
 * the shared record, which callers fill themselves.
 */
#include "dict/btrv_call.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/codepage.h"
#include "base/path.h"
#include "base/settings.h"
#include "dict/btrv_file.h"
#include "dict/btrv_internal.h"
#include "engine/btrieve.h"
#include "engine/remote.h"

namespace vel::dict {
namespace {

constexpr const char* kSettingsName = "zqreq.ini";
// Lock biases LOCKTYPE chooses: multiple-record locks without and with waiting.
constexpr int kLockNoWait = 400;
constexpr int kLockWait = 300;

// Which requester is in force; kNone makes the next BtrvCall or BtrvFileExists try to load again.
enum class Loaded { kNone, kLocal, kRemote };

// Drops every '~' and turns every '|' into a line break, so "A|B~C" prints as the two lines "A"
// and "BC". It then converts the CP866 text to UTF-8, adds a final newline and flushes standard
// error.
void DefaultSink(MessageKind, const std::string& text) {
  std::string lines;
  for (char c : text) {
    if (c == '~') continue;
    lines.push_back(c == '|' ? '\n' : c);
  }
  std::string out = Cp866ToUtf8(lines);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void DefaultExit(int code) { std::exit(code); }

// Zero or negative pauses return at once without sleeping.
void DefaultSleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The single shared state of this file. Layer builds it on first use, so it is ready even for
// calls made during static initialization elsewhere.
struct CallLayer {
  RequesterSettings settings;
  Loaded loaded = Loaded::kNone;
  std::string settings_path;  // of the last load; empty = zqreq.ini
  // Kept apart from settings_path, because a null path and an empty path both leave settings_path
  // empty.
  bool settings_path_given = false;
  LastCall last;
  MessageSink sink = &DefaultSink;
  ExitHook exit = &DefaultExit;
  LocalTransport transport = &engine::BtrCall;
  SleepHook sleep = &DefaultSleep;
};

CallLayer& Layer() {
  static CallLayer layer;
  return layer;
}

// Parses base 10 and ignores trailing text; a value without leading digits gives 0.
int Number(const char* value) { return int(std::strtol(value, nullptr, 10)); }

// Called for each key and value of the settings file, with context being the RequesterSettings
// being filled. Keys match exactly and case-sensitively: first the integer table, then the text
// table, then HOST and LOCKTYPE. Unknown keys are ignored, and the result is always 0.
int ReadSetting(const char* key, const char* value, void* context) {
  RequesterSettings& s = *static_cast<RequesterSettings*>(context);
  struct IntKey {
    const char* name;
    int RequesterSettings::*field;
  };
  static const IntKey kInts[] = {
      {"REPCOUNT", &RequesterSettings::rep_count},
      {"SLEEPTIME", &RequesterSettings::sleep_time},
      {"RANDOMTIME", &RequesterSettings::random_time},
      {"DSBLCNTRN", &RequesterSettings::disable_concurrent},
      {"PORT", &RequesterSettings::port},
      {"REQTYPE", &RequesterSettings::req_type},
      {"MAPTYPE", &RequesterSettings::map_type},
      {"BUFSIZE", &RequesterSettings::buf_size},
      {"OPREPCOUNT", &RequesterSettings::op_rep_count},
      {"OPSLEEPTIME", &RequesterSettings::op_sleep_time},
  };
  for (const IntKey& k : kInts) {
    if (std::strcmp(key, k.name) == 0) {
      s.*k.field = Number(value);
      return 0;
    }
  }
  static const std::pair<const char*, std::string RequesterSettings::*> kTexts[] = {
      {"DATABASE", &RequesterSettings::database},
      {"DBUSER", &RequesterSettings::db_user},
      {"SERVICE", &RequesterSettings::service},
      {"SOCKETDIR", &RequesterSettings::socket_dir},
  };
  for (const auto& [name, field] : kTexts) {
    if (std::strcmp(key, name) == 0) {
      s.*field = value;
      return 0;
    }
  }
  if (std::strcmp(key, "HOST") == 0) {
    s.host = value;
    // Upper-cased byte by byte through the CP866 mapping.
    for (char& c : s.host) c = char(Cp866ToUpper(uint8_t(c)));
  } else if (std::strcmp(key, "LOCKTYPE") == 0) {
    // Only the first letter counts: "No" and "n" pick no-wait, and "Wait" picks wait. Any other
    // value leaves the defaults that RequesterLoad set.
    if (value[0] == 'N' || value[0] == 'n') {
      s.lock_bias = kLockNoWait;
      s.lock_wait = 0;
    } else if (value[0] == 'W' || value[0] == 'w') {
      s.lock_bias = kLockWait;
      s.lock_wait = 1;
    }
  }
  return 0;
}

// Loads with the settings of the last RequesterLoad when nothing is loaded.
bool EnsureLoaded() {
  CallLayer& l = Layer();
  if (l.loaded != Loaded::kNone) return true;
  // A copy, because RequesterLoad rewrites settings_path while it still reads its argument.
  std::string path = l.settings_path;
  return RequesterLoad(l.settings_path_given ? path.c_str() : nullptr) == 0;
}

}  // namespace

void DeliverMessage(MessageKind kind, const std::string& text) { Layer().sink(kind, text); }
void EndProgram(int code) { Layer().exit(code); }

const RequesterSettings& Requester() { return Layer().settings; }

// Every load starts from default settings, so keys missing from the file keep their defaults
// rather than values from an earlier load. After a failed remote connect the layer stays kNone, so
// the next BtrvCall retries with the same path.
int RequesterLoad(const char* path) {
  CallLayer& l = Layer();
  if (l.loaded != Loaded::kNone) RequesterUnload();
  l.settings_path_given = path != nullptr;
  l.settings_path = path ? path : "";
  l.settings = RequesterSettings{};
  if (path) SettingsReadFile(path, &ReadSetting, &l.settings);
  else SettingsRead(kSettingsName, &ReadSetting, &l.settings);
  if (l.settings.req_type == 0) {
    // The local requester is the embedded record manager: always there.
    l.loaded = Loaded::kLocal;
    return 0;
  }
  // The remote requester: the record manager's files on the server, behind
  // '$' paths (MAPTYPE and BUFSIZE have no use there).
  engine::RemoteSettings remote;
  // A non-empty SOCKETDIR replaces HOST in the connection string and keeps its case.
  remote.host = l.settings.socket_dir.empty() ? l.settings.host : l.settings.socket_dir;
  remote.port = l.settings.port;
  remote.database = l.settings.database;
  remote.user = l.settings.db_user;
  remote.service = l.settings.service;
  // Any connect failure disconnects, leaves the layer unloaded and reports ECONNREFUSED, whatever
  // the cause.
  if (engine::RemoteConnect(engine::RemoteConnectionString(remote)) != 0) {
    engine::RemoteDisconnect();
    return ECONNREFUSED;
  }
  l.loaded = Loaded::kRemote;
  return 0;
}

void RequesterUnload() {
  if (Layer().loaded == Loaded::kRemote) engine::RemoteDisconnect();
  Layer().loaded = Loaded::kNone;
}

bool RequesterLoaded() { return Layer().loaded != Loaded::kNone; }

// The client check comes before the load, so a non-zero client is refused even when no requester
// can load. The operation is narrowed to 16 bits, and the transport's int16_t status is widened
// back to int.
int BtrvCall(int operation, void* position_block, void* data, uint32_t* data_length, void* key, uint8_t key_length,
             int8_t key_number, uint16_t client_id) {
  if (client_id != 0) return kStatusClientRefused;
  if (!EnsureLoaded()) return kStatusNoRequester;
  CallLayer& l = Layer();
  return l.transport(uint16_t(operation), position_block, data, data_length, key, key_length, key_number);
}

void BtrvEndSessions() {
  // Operation 25 for client 0, without position block or buffers.
  uint32_t length = 0;
  BtrvCall(engine::kOpStop, nullptr, nullptr, &length, nullptr, 0, 0, 0);
}

bool BtrvFileExists(std::string_view path) {
  // The load result is ignored. When loading fails the layer stays kNone, and the local stat below
  // answers even for '$' paths.
  EnsureLoaded();
  // With the remote requester a '$' path is asked of the server (false when
  // it cannot answer); the local requester sees it as an ordinary local name.
  if (Layer().loaded == Loaded::kRemote && !path.empty() && path[0] == '$') {
    bool exists = false;
    return engine::ServerFileExists(std::string(path), &exists) == 0 && exists;
  }
  struct stat st;
  // Any stat failure gives false, not only a missing file.
  return ::stat(ResolvePath(path).c_str(), &st) == 0;
}

// ---- The last call ----------------------------------------------------------------

int LastStatus() { return Layer().last.status; }
int LastOperation() { return Layer().last.operation; }
BtrvFile* LastFile() { return Layer().last.file; }
const std::string& LastFileName() { return Layer().last.name; }
void SetLastStatus(int status) { Layer().last.status = status; }
void SetLastOperation(int operation) { Layer().last.operation = operation; }

// Copies the handle's name now, so messages after the handle is closed or destroyed still have a
// name.
void SetLastFile(BtrvFile* file) {
  LastCall& last = Layer().last;
  last.file = file;
  if (file) last.name = file->name();
  else last.name.clear();
}

// Clears the handle, so LastFile never points at a file that is known only by name.
void SetLastFileName(std::string_view name) {
  LastCall& last = Layer().last;
  last.file = nullptr;
  last.name.assign(name);
}

// A full copy, name included. The file layer saves it before cleanup calls that would overwrite it
// and puts it back afterwards.
LastCall SaveLastCall() { return Layer().last; }
void RestoreLastCall(const LastCall& saved) { Layer().last = saved; }

// ---- Replaceable pieces ----------------------------------------------------------------

MessageSink SetMessageSink(MessageSink sink) {
  MessageSink old = Layer().sink;
  // Null restores the built-in sink. The returned value is therefore never null and can be passed
  // back later to restore the earlier sink.
  Layer().sink = sink ? sink : &DefaultSink;
  return old;
}

ExitHook SetExitHook(ExitHook hook) {
  ExitHook old = Layer().exit;
  Layer().exit = hook ? hook : &DefaultExit;
  return old;
}

LocalTransport SetLocalTransport(LocalTransport transport) {
  LocalTransport old = Layer().transport;
  Layer().transport = transport ? transport : &engine::BtrCall;
  return old;
}

SleepHook SetSleepHook(SleepHook hook) {
  SleepHook old = Layer().sleep;
  Layer().sleep = hook ? hook : &DefaultSleep;
  return old;
}

// Every retry pause of the file layer goes through this hook.
void BtrvSleep(int milliseconds) { Layer().sleep(milliseconds); }

}  // namespace vel::dict
