// Files on a shared server: the record manager's second storage, on a
// PostgreSQL database reached through libpq. Paths that begin with '$' name
// files on the server once a connection is configured; everything else
// stays on the local disk.
//
// Passwords never pass through here: libpq takes them from its own password
// file, service file or environment (PGPASSFILE, PGSERVICE, PGPASSWORD).
#pragma once

#include <cstdint>
#include <string>

namespace vel::engine {

// Where the server is. Empty fields are left to libpq's defaults
// (environment, service file).
struct RemoteSettings {
  std::string host;  // host name or socket folder
  int port = 0;      // 0: libpq's default
  std::string database;
  std::string user;
  std::string service;  // a libpq service name
};

// The libpq connection string of the settings.
std::string RemoteConnectionString(const RemoteSettings& settings);

// Makes '$' paths name files on the server given by a libpq connection
// string, and connects at once: 0, or 91 when the server cannot be reached
// (the setting stays; the next operation tries again). Called between
// operations, not while another thread is inside BtrCall.
int RemoteConnect(const std::string& conninfo);
// Closes the connection and makes '$' paths local names again.
void RemoteDisconnect();
bool RemoteConfigured();

// True for a path the server holds (a '$' path while a server is configured).
bool IsServerPath(const std::string& path);
// Asks the server whether it holds a file: 0 and *exists, or a status.
int ServerFileExists(const std::string& path, bool* exists);

// Reads VELBTR_SERVER (a libpq connection string) once and connects when it
// is set: how libvelbtr.so reaches the server without a settings file.
void RemoteFromEnvironment();

// Status answered while the server cannot be reached.
inline constexpr int kStatusServerLost = 91;

// Why the last attempt to connect failed (libpq's message, or why libpq
// could not be loaded); empty once a connection is made.
std::string RemoteLastError();

}  // namespace vel::engine
