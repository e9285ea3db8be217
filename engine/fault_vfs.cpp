/*
 * Wraps SQLite's default VFS under the name velfault, passing every call through except that
 * reads, writes, truncations, syncs, size queries and deletes first ask Fail() whether to return
 * an I/O error instead. FaultVfsName builds and registers the wrapper on its first call;
 * FaultVfsArm sets the shared countdown that Fail consumes, and FaultVfsInjected reports how many
 * errors Fail has returned since then. Opens, closes, locks and shared-memory calls are never
 * failed.
 */
#include "engine/fault_vfs.h"

#include <sqlite3.h>

#include <cstring>

namespace vel::engine {

namespace {

// SQLite hands xOpen a block of szOsFile bytes. base must stay the first member so the
// sqlite3_file* for that block can be cast back here, and the real VFS's file object sits directly
// after this struct in the same block.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_vfs g_vfs;
sqlite3_vfs* g_real = nullptr;
sqlite3_io_methods g_methods;
// -1 means disarmed; otherwise it counts the faultable calls still allowed to pass before one
// fails.
long g_countdown = -1;
bool g_persistent = false;
long g_injected = 0;

// With Arm(2, false), two calls pass as the countdown goes 2, 1, 0, the third fails and the
// countdown returns to -1; if persistent it stays at 0, so every later call fails.
bool Fail() {
  if (g_countdown < 0) return false;
  if (g_countdown > 0) {
    --g_countdown;
    return false;
  }
  ++g_injected;
  if (!g_persistent) g_countdown = -1;
  return true;
}

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
  if (Fail()) return SQLITE_IOERR_READ;
  return Real(f)->pMethods->xRead(Real(f), p, n, off);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
  if (Fail()) return SQLITE_IOERR_WRITE;
  return Real(f)->pMethods->xWrite(Real(f), p, n, off);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (Fail()) return SQLITE_IOERR_TRUNCATE;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) {
  if (Fail()) return SQLITE_IOERR_FSYNC;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  if (Fail()) return SQLITE_IOERR_FSTAT;
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  FaultFile* f = reinterpret_cast<FaultFile*>(file);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  int rc = g_real->xOpen(g_real, name, f->real, flags, out_flags);
  // Leaving pMethods null when the real open fails tells SQLite not to call xClose on this file.
  f->base.pMethods = rc == SQLITE_OK ? &g_methods : nullptr;
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync_dir) {
  if (Fail()) return SQLITE_IOERR_DELETE;
  return g_real->xDelete(g_real, name, sync_dir);
}

}  // namespace

const char* FaultVfsName() {
  if (!g_real) {
    g_real = sqlite3_vfs_find(nullptr);
    // Copying the default VFS keeps its other entry points, such as access checks and randomness,
    // unchanged.
    g_vfs = *g_real;
    g_vfs.zName = "velfault";
    g_vfs.szOsFile = int(sizeof(FaultFile)) + g_real->szOsFile;
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.pNext = nullptr;
    std::memset(&g_methods, 0, sizeof g_methods);
    g_methods.iVersion = 2;  // no memory-mapped reads, so every read is seen here
    g_methods.xClose = Close;
    g_methods.xRead = Read;
    g_methods.xWrite = Write;
    g_methods.xTruncate = Truncate;
    g_methods.xSync = Sync;
    g_methods.xFileSize = FileSize;
    g_methods.xLock = Lock;
    g_methods.xUnlock = Unlock;
    g_methods.xCheckReservedLock = CheckReservedLock;
    g_methods.xFileControl = FileControl;
    g_methods.xSectorSize = SectorSize;
    g_methods.xDeviceCharacteristics = DeviceCharacteristics;
    g_methods.xShmMap = ShmMap;
    g_methods.xShmLock = ShmLock;
    g_methods.xShmBarrier = ShmBarrier;
    g_methods.xShmUnmap = ShmUnmap;
    // Registering with makeDflt 0 leaves the default VFS in place, so only connections that name
    // velfault go through the wrapper.
    sqlite3_vfs_register(&g_vfs, 0);
  }
  return g_vfs.zName;
}

void FaultVfsArm(long calls, bool persistent) {
  g_countdown = calls;
  g_persistent = persistent;
  // Arming also clears the injected count, so FaultVfsInjected covers only this run.
  g_injected = 0;
}

void FaultVfsDisarm() { g_countdown = -1; }

long FaultVfsInjected() { return g_injected; }

}  // namespace vel::engine
