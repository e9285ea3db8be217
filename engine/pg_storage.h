// Files on the server (remote.h): their storage and locks, for the
// operation layer. Only pg_storage.cpp knows libpq and SQL.
//
// Server schema (one database holds every file):
//   vel_file(id, name)                  a file and its number (fid)
//   vel_meta(fid, name, value)          'format', 'spec', 'owner', commit marks,
//                                       'code': version of the file's functions
//   vel_f<fid>_seq                      the file's duplicate sequences
//   vel_f<fid>_ins, _upd, _updif, _delif  the file's writes, one call each
//                                       (pg_storage.cpp, FileFunctions)
//   vel_f<fid>(addr, data, dseq, k0, s0, k1, s1, ...)
//       one row per record, addr and dseq as in rec of storage.h; k<i>, s<i>
//       are the record's entry in key i (the order-preserving encoding and
//       the duplicate sequence; both NULL for a null key), under a unique
//       index on (k<i>, s<i>). bytea compares byte by byte, as the encoding
//       needs, so a search of key i is one scan of that index.
//
// Locks are the server's advisory locks, held by the connection (so a
// client that dies loses them with its connection):
//   (-fid, 0)   presence: shared by every client with the file open,
//               exclusive for an exclusive open
//   (-fid, 1)   the file: exclusive for an exclusive transaction, shared
//               while a client holds record locks or runs a concurrent one
//   (-fid, 2)   the writer, only on a file with an AUTOINC key: one insert
//               at a time (from the read of the key's last value to the
//               commit), taken for the server transaction; other writes go
//               at once (why they may: pg_storage.cpp, Opening)
//   (fid, addr) one record
//   fid << 32 | addr (one bigint key, a transaction lock): the address a
//               new record claimed until its insert commits, so that
//               other clients' inserts pass over it
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/keys.h"
#include "engine/locks.h"
#include "engine/storage.h"

namespace vel::engine {

// The name the server knows a '$' path by: without the '$', '\' as '/',
// upper case (names compare without regard to case).
std::string ServerName(const std::string& path);

// As OpenStorage / CreateStorage, for a file on the server (by ServerName).
int OpenServerStorage(const std::string& name, std::unique_ptr<Storage>* out, std::string* why = nullptr);
int CreateServerStorage(const std::string& name, const FileDef& def, bool fail_if_exists);
// The locks of an open server file.
std::unique_ptr<FileLocks> MakeServerLocks(Storage& storage);
// True when some client has the server file open.
bool ServerFileInUse(const std::string& name);
// Changes with every new connection: locks of an older one are gone.
uint64_t ServerEpoch();
// Connects when the connection was lost: 0 and the current epoch, or 91.
int ServerConnect(uint64_t* epoch);

}  // namespace vel::engine
