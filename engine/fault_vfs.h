// A SQLite VFS that wraps the default one and fails I/O calls on demand, so
// that tests can run every operation again with reads, writes, syncs and
// truncations failing. Point the engine at it with SetStorageVfs(FaultVfsName()).
#pragma once

namespace vel::engine {

// Registers the wrapper (once) and returns its name.
const char* FaultVfsName();

// After `calls` more I/O calls succeed, the next one fails; with `persistent`
// every later call fails too (a disk gone bad), until disarmed.
void FaultVfsArm(long calls, bool persistent);
void FaultVfsDisarm();

// Faults injected since the last Arm.
long FaultVfsInjected();

}  // namespace vel::engine
