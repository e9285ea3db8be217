// Several processes on the same files: record and file locks, waits and
// deadlocks, optimistic conflicts, transactions seen from outside, writers
// at once, and processes killed at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "engine/inspect.h"
#include "engine/multi_commit.h"
#include "engine/storage.h"
#include "engine/tests/peer.h"
#include "engine/tests/pg_server.h"
#include "engine/tests/test_util.h"

namespace vel::engine::test {
namespace {

constexpr int kLen = 32;

std::string Rec(int id, const std::string& payload = "") {
  std::string r = Le(id, 4) + payload;
  r.resize(kLen, ' ');
  return r;
}
std::string IdKey(int id) { return Le(id, 4); }

// A file of kLen-byte records, key 0 a unique integer id; on the server
// when server_ is set.
class MultiProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_) {
      VEL_REQUIRE_SERVER();
      dir.UseServer();
    }
    path = dir.File("shared.dbt");
    ASSERT_EQ(CreateFile(path, Block(kLen, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  }
  void Fill(int n) {
    File f;
    ASSERT_EQ(f.Open(path), 0);
    for (int id = 1; id <= n; ++id) ASSERT_EQ(f.Insert(Rec(id)), 0);
  }
  static int LockRead(File& f, int id, uint16_t bias) { return f.Get(kOpGetEqual + bias, 0, IdKey(id)); }
  TempDir dir;
  std::string path;
  bool server_ = false;
};

// The tests of several clients, against both storages.
class Clients : public MultiProcess, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    server_ = GetParam() == Backend::kServer;
    MultiProcess::SetUp();
  }
};

TEST_P(Clients, RecordLocksOfAnotherProcessAnswer84) {
  Fill(5);
  File theirs, f;
  Peer peer({
      [&] { return theirs.Open(path); },
      [&] { return LockRead(theirs, 1, kLockSingleNoWait); },
      [&] { return LockRead(theirs, 2, kLockSingleNoWait); },  // releases 1
      [&] { return int(theirs.Call(kOpUnlock, 0)); },
      [&] { return LockRead(theirs, 3, kLockMultipleNoWait) + LockRead(theirs, 4, kLockMultipleNoWait); },
      [&] {
        theirs.Get(kOpGetEqual, 0, IdKey(3));
        return int(theirs.Call(kOpUnlock, kUnlockOneOfMultiple, Le(theirs.Position(), 4)));
      },
      [&] { return int(theirs.Call(kOpUnlock, kUnlockAllMultiple)); },
      [&] { return LockRead(theirs, 1, kLockSingleNoWait) * 1000 + LockRead(theirs, 2, kLockMultipleNoWait); },
  });
  ASSERT_EQ(peer.Run(0), 0);
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(peer.Run(1), 0);
  EXPECT_EQ(LockRead(f, 1, kLockSingleNoWait), kStatusRecordLocked);
  EXPECT_EQ(LockRead(f, 1, kLockMultipleNoWait), kStatusRecordLocked);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, IdKey(1)), 0);  // reading without a lock is fine
  EXPECT_EQ(f.Update(Rec(1, "mine")), kStatusRecordLocked);
  EXPECT_EQ(f.Delete(), kStatusRecordLocked);
  EXPECT_EQ(f.Get(kOpGetEqual + kLockSingleNoWait, 0, IdKey(1)), kStatusRecordLocked);

  ASSERT_EQ(peer.Run(2), 0);  // a second single lock releases the first
  EXPECT_EQ(LockRead(f, 1, kLockSingleNoWait), 0);
  EXPECT_EQ(LockRead(f, 2, kLockSingleNoWait), kStatusRecordLocked);
  ASSERT_EQ(peer.Run(3), 0);
  EXPECT_EQ(LockRead(f, 2, kLockSingleNoWait), 0);
  ASSERT_EQ(f.Call(kOpUnlock, 0), 0);

  ASSERT_EQ(peer.Run(4), 0);
  EXPECT_EQ(LockRead(f, 3, kLockSingleNoWait), kStatusRecordLocked);
  EXPECT_EQ(LockRead(f, 4, kLockSingleNoWait), kStatusRecordLocked);
  ASSERT_EQ(peer.Run(5), 0);  // one of several, by its position
  EXPECT_EQ(LockRead(f, 3, kLockSingleNoWait), 0);
  EXPECT_EQ(LockRead(f, 4, kLockSingleNoWait), kStatusRecordLocked);
  ASSERT_EQ(peer.Run(6), 0);  // all of several
  EXPECT_EQ(LockRead(f, 4, kLockSingleNoWait), 0);
  ASSERT_EQ(f.Call(kOpUnlock, 0), 0);
  // Single and multiple locks do not mix on one handle.
  EXPECT_EQ(peer.Run(7), 0 * 1000 + kStatusIncompatibleLock);
}

struct Release {
  const char* name;
  int step;  // of the holder; -1 = killed
};

class WaitLock : public MultiProcess, public ::testing::WithParamInterface<Release> {};

TEST_P(WaitLock, WaitsUntilTheHolderLetsGo) {
  Fill(2);
  File held, waiting;
  Peer holder({
      [&] { return held.Open(path) + LockRead(held, 1, kLockSingleWait); },
      [&] { return int(held.Call(kOpUnlock, 0)); },
      [&] { return int(held.Close()); },
  });
  Peer waiter({
      [&] { return waiting.Open(path); },
      [&] { return LockRead(waiting, 1, kLockSingleWait); },
  });
  ASSERT_EQ(holder.Run(0), 0);
  ASSERT_EQ(waiter.Run(0), 0);
  waiter.Start(1);
  EXPECT_EQ(waiter.Result(300), Peer::kTimedOut);  // still waiting
  if (GetParam().step < 0) holder.Kill();
  else ASSERT_EQ(holder.Run(GetParam().step), 0);
  EXPECT_EQ(waiter.Result(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, WaitLock,
                         ::testing::Values(Release{"Unlock", 1}, Release{"Close", 2}, Release{"Killed", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Clients, CrossedWaitLocksAnswerDeadlock) {
  Fill(2);
  File a_file, b_file;
  Peer a({
      [&] { return a_file.Open(path) + LockRead(a_file, 1, kLockMultipleWait); },
      [&] { return LockRead(a_file, 2, kLockMultipleWait); },
  });
  Peer b({
      [&] { return b_file.Open(path) + LockRead(b_file, 2, kLockMultipleWait); },
      [&] { return LockRead(b_file, 1, kLockMultipleWait); },
      [&] { return int(b_file.Call(kOpUnlock, kUnlockAllMultiple)); },
  });
  ASSERT_EQ(a.Run(0), 0);
  ASSERT_EQ(b.Run(0), 0);
  a.Start(1);  // waits for b; given time to be waiting before b asks
  EXPECT_EQ(a.Result(500), Peer::kTimedOut);
  EXPECT_EQ(b.Run(1), kStatusDeadlock);  // would wait for a, which waits for b
  ASSERT_EQ(b.Run(2), 0);
  EXPECT_EQ(a.Result(5000), 0);
}

TEST_P(Clients, UpdateOrDeleteOfARecordChangedElsewhereAnswers80) {
  Fill(3);
  File theirs, f;
  Peer peer({
      [&] { return theirs.Open(path); },
      [&] { return theirs.Get(kOpGetEqual, 0, IdKey(1)) + theirs.Update(Rec(1, "theirs")); },
      [&] { return theirs.Get(kOpGetEqual, 0, IdKey(2)) + theirs.Delete(); },
  });
  ASSERT_EQ(peer.Run(0), 0);
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, IdKey(1)), 0);
  ASSERT_EQ(peer.Run(1), 0);
  EXPECT_EQ(f.Update(Rec(1, "mine")), kStatusConflict);
  EXPECT_EQ(f.Delete(), kStatusConflict);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, IdKey(1)), 0);  // read again: now it may
  EXPECT_EQ(f.Record(), Rec(1, "theirs"));
  EXPECT_EQ(f.Update(Rec(1, "mine")), 0);

  ASSERT_EQ(f.Get(kOpGetEqual, 0, IdKey(2)), 0);
  ASSERT_EQ(peer.Run(2), 0);
  EXPECT_EQ(f.Update(Rec(2, "mine")), kStatusConflict);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, IdKey(2)), kStatusKeyNotFound);
}

// The same for writes that move an entry (an Update changing a key, an
// Update Chunk over key bytes): refused while the record changed or went
// since it was read; else the entry goes to the end of its new group.
TEST_P(Clients, KeyChangingWritesOfARecordChangedElsewhereAnswer80) {
  std::string file = dir.File("moves.dbt");
  ASSERT_EQ(CreateFile(file, Block(kLen, 0,
                                   {{{1, 4, kKeyExtended, kTypeInteger}},
                                    {{5, 2, kKeyExtended | kKeyDuplicates | kKeyModifiable, kTypeString}}})),
            0);
  enum Theirs { kNothing, kUpdate, kDelete };
  struct Case {
    Theirs theirs;
    bool chunk;  // mine: Update Chunk over the key bytes, else Update
    int expect;
  };
  const Case cases[] = {
      {kNothing, false, 0},          {kNothing, true, 0},          {kUpdate, false, kStatusConflict},
      {kUpdate, true, kStatusConflict}, {kDelete, false, kStatusConflict}, {kDelete, true, kStatusConflict},
  };
  auto rec = [](int id, const char* group, const char* payload) { return Rec(id, std::string(group) + payload); };
  File mine, theirs;
  ASSERT_EQ(mine.Open(file), 0);
  ASSERT_EQ(mine.Insert(rec(100, "BB", "first")), 0);
  for (size_t i = 0; i < std::size(cases); ++i) ASSERT_EQ(mine.Insert(rec(int(i + 1), "AA", "")), 0);
  // The other client's steps: open, then for record i its update (2i+1) and delete (2i+2).
  std::vector<Peer::Step> steps{[&] { return theirs.Open(file); }};
  for (int id = 1; id <= int(std::size(cases)); ++id) {
    steps.push_back([&, id] { return theirs.Get(kOpGetEqual, 0, IdKey(id)) + theirs.Update(rec(id, "AA", "theirs")); });
    steps.push_back([&, id] { return theirs.Get(kOpGetEqual, 0, IdKey(id)) + theirs.Delete(); });
  }
  Peer peer(steps);
  ASSERT_EQ(peer.Run(0), 0);
  std::vector<int> moved{100};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    int which = int(i + 1);
    ASSERT_EQ(mine.Get(kOpGetEqual, 0, IdKey(which)), 0);
    if (c.theirs != kNothing) {
      ASSERT_EQ(peer.Run(int(2 * i) + (c.theirs == kUpdate ? 1 : 2)), 0) << "case " << i;
    }
    int got = c.chunk ? mine.Call(kOpUpdateChunk, 0, Le(kChunkRandom, 4) + Le(1, 4) + Le(4, 4) + Le(2, 4) + Le(0, 4) + "BB")
                      : mine.Update(rec(which, "BB", ""));
    EXPECT_EQ(got, c.expect) << "case " << i;
    if (got == 0) moved.push_back(which);
  }
  std::vector<int> group;
  for (int st = mine.Get(kOpGetEqual, 1, "BB"); st == 0; st = mine.Get(kOpGetNext, 1))
    if (mine.Record().substr(4, 2) == "BB") group.push_back(int(Get32(mine.data.data())));
  EXPECT_EQ(group, moved);
  EXPECT_EQ(CheckFile(file), "");
}

TEST_P(Clients, TransactionIsInvisibleToOthersUntilItEnds) {
  Fill(1);
  File theirs, f;
  Peer peer({
      [&] { return theirs.Open(path) + theirs.Call(kOpBeginTransaction + kOpConcurrentBias + kLockMultipleNoWait, 0); },
      [&] { return theirs.Insert(Rec(7)) + theirs.Get(kOpGetEqual, 0, IdKey(1)) + theirs.Delete(); },
      [&] { return int(theirs.Call(kOpEndTransaction, 0)); },
  });
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(peer.Run(0), 0);
  ASSERT_EQ(peer.Run(1), 0);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, IdKey(7)), kStatusKeyNotFound);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, IdKey(1)), 0);
  ASSERT_EQ(peer.Run(2), 0);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, IdKey(7)), 0);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, IdKey(1)), kStatusKeyNotFound);
}

TEST_P(Clients, TransactionsLockWhatTheyShould) {
  Fill(3);
  File theirs, f;
  Peer peer({
      [&] { return theirs.Open(path); },
      // An ordinary transaction locks the whole file from its first access.
      [&] { return theirs.Call(kOpBeginTransaction + kLockMultipleNoWait, 0) + theirs.Get(kOpGetEqual, 0, IdKey(1)); },
      [&] { return int(theirs.Call(kOpEndTransaction, 0)); },
      // A concurrent one locks the records it writes.
      [&] {
        return theirs.Call(kOpBeginTransaction + kOpConcurrentBias + kLockMultipleNoWait, 0) +
               theirs.Get(kOpGetEqual, 0, IdKey(1)) + theirs.Update(Rec(1, "txn"));
      },
  });
  ASSERT_EQ(peer.Run(0), 0);
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(peer.Run(1), 0);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, IdKey(2)), 0);  // reading goes on
  EXPECT_EQ(f.Update(Rec(2, "mine")), kStatusFileLocked);
  EXPECT_EQ(LockRead(f, 3, kLockSingleNoWait), kStatusFileLocked);
  ASSERT_EQ(peer.Run(2), 0);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, IdKey(2)), 0);
  EXPECT_EQ(f.Update(Rec(2, "mine")), 0);

  ASSERT_EQ(peer.Run(3), 0);
  EXPECT_EQ(LockRead(f, 1, kLockSingleNoWait), kStatusRecordLocked);
  EXPECT_EQ(LockRead(f, 2, kLockSingleNoWait), 0);
}

TEST_P(Clients, ExclusiveOpenHoldsAcrossProcesses) {
  File theirs, f;
  Peer peer({
      [&] { return theirs.Open(path, kOpenExclusive); },
      [&] { return int(theirs.Close()); },
  });
  ASSERT_EQ(peer.Run(0), 0);
  EXPECT_EQ(f.Open(path), kStatusFileLocked);
  ASSERT_EQ(peer.Run(1), 0);
  ASSERT_EQ(f.Open(path), 0);
  EXPECT_EQ(peer.Run(0), kStatusIncompatibleMode);  // f has it open
}

TEST_P(Clients, FourWritersAtOnceEveryRecordArrivesOnce) {
  // Key 0 numbers the records (AUTOINC); key 1 says who wrote which.
  std::string file = dir.File("four.dbt");
  ASSERT_EQ(CreateFile(file, Block(kLen, 0, {{{1, 4, kKeyExtended, kTypeAutoinc}}, {{5, 4, kKeyExtended, kTypeInteger}}})),
            0);
  constexpr int kWriters = 4, kEach = 400;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int w = 0; w < kWriters; ++w) {
    peers.push_back(std::make_unique<Peer>(std::vector<Peer::Step>{[&, w] {
      File f;
      if (int st = f.Open(file)) return st;
      for (int i = 0; i < kEach; ++i) {
        std::string r = Le(0, 4) + Le(w * 100000 + i, 4);
        r.resize(kLen, ' ');
        if (int st = f.Insert(r)) return st;
        // Every other record is updated again at once.
        if (i % 2 == 0) {
          r.replace(8, 7, "updated");
          if (int st = f.Update(f.Record().substr(0, 8) + r.substr(8))) return st;
        }
      }
      return 0;
    }}));
  }
  for (auto& p : peers) p->Start(0);
  for (auto& p : peers) EXPECT_EQ(p->Result(60000), 0);
  File f;
  ASSERT_EQ(f.Open(file), 0);
  std::set<int> numbers, writes;
  int updated = 0;
  for (int st = f.Get(kOpGetFirst, 0); st == 0; st = f.Get(kOpGetNext, 0)) {
    numbers.insert(int(Get32(f.data.data())));
    writes.insert(int(Get32(f.data.data() + 4)));
    updated += f.Record().substr(8, 7) == "updated";
  }
  EXPECT_EQ(numbers.size(), size_t(kWriters * kEach));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kWriters * kEach);
  EXPECT_EQ(writes.size(), size_t(kWriters * kEach));
  EXPECT_EQ(updated, kWriters * kEach / 2);
  EXPECT_EQ(CheckFile(file), "");
}

TEST_P(Clients, AReaderKeepsWalkingWhileAnotherWrites) {
  Fill(1000);
  File theirs, f;
  Peer peer({[&] {
    if (int st = theirs.Open(path)) return st;
    for (int id = 1001; id <= 3000; ++id)
      if (int st = theirs.Insert(Rec(id))) return st;
    return 0;
  }});
  ASSERT_EQ(f.Open(path), 0);
  peer.Start(0);
  int seen = 0, st, last = 0;
  for (st = f.Get(kOpGetFirst, 0); st == 0; st = f.Get(kOpGetNext, 0)) {
    int id = int(Get32(f.data.data()));
    ASSERT_GT(id, last);
    last = id;
    ++seen;
  }
  EXPECT_EQ(st, kStatusEndOfFile);
  EXPECT_GE(seen, 1000);
  EXPECT_EQ(peer.Result(60000), 0);
}

// A walk already under way, its next records read ahead, answers what
// another client committed meanwhile: a deleted record is passed over, an
// updated one comes as it is now. The other client's transaction may also
// have written before the walk began and commit while it goes on.
TEST_P(Clients, AWalkAnswersWhatAnotherClientCommittedAheadOfIt) {
  for (bool in_transaction : {true, false}) {
    SCOPED_TRACE(in_transaction ? "transaction open before the walk" : "writes while walking");
    path = dir.File(in_transaction ? "walk1.dbt" : "walk0.dbt");
    ASSERT_EQ(CreateFile(path, Block(kLen, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
    Fill(12);
    if (server_) {
      // A walk and a new connection: clients gone no longer listen for
      // commits, and this one does not yet when the other one writes.
      File w;
      ASSERT_EQ(w.Open(path) + w.Get(kOpGetFirst, 0) + w.Get(kOpGetNext, 0) + w.Close(), 0);
      RemoteDisconnect();
      std::string why;
      bool absent = false;
      ASSERT_TRUE(UseTestServer(&why, &absent)) << why;
    }
    File theirs, f;
    auto write = [&] {
      if (int st = theirs.Get(kOpGetEqual, 0, IdKey(3)) + theirs.Delete()) return st;
      return theirs.Get(kOpGetEqual, 0, IdKey(4)) + theirs.Update(Rec(4, "new"));
    };
    Peer peer({
        [&] { return theirs.Open(path); },
        [&] { return int(theirs.Call(kOpBeginTransaction, 0)); },
        write,
        [&] { return int(theirs.Call(kOpEndTransaction, 0)); },
    });
    ASSERT_EQ(f.Open(path), 0);
    ASSERT_EQ(peer.Run(0), 0);
    if (in_transaction) {
      ASSERT_EQ(peer.Run(1) + peer.Run(2), 0);
    }
    ASSERT_EQ(f.Get(kOpGetFirst, 0), 0);
    ASSERT_EQ(f.Get(kOpGetNext, 0), 0);
    ASSERT_EQ(Get32(f.data.data()), 2u);
    ASSERT_EQ(peer.Run(in_transaction ? 3 : 2), 0);
    // A server's notice of the commit reaches this client a moment after
    // the commit has been answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> seen;
    int st;
    for (st = f.Get(kOpGetNext, 0); st == 0; st = f.Get(kOpGetNext, 0)) seen.push_back(f.Record());
    EXPECT_EQ(st, kStatusEndOfFile);
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0], Rec(4, "new"));
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], Rec(int(i) + 4));
    ASSERT_EQ(f.Close(), 0);
  }
}

TEST_P(Clients, KilledInsideATransactionLeavesItsFilesAsBefore) {
  Fill(10);
  std::string other = dir.File("other.dbt");
  ASSERT_EQ(CreateFile(other, Block(kLen, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  File a, b;
  Peer peer({[&] {
    int st = a.Open(path) + b.Open(other) + a.Call(kOpBeginTransaction, 0);
    for (int id = 100; id < 400 && st == 0; ++id) st = a.Insert(Rec(id)) + b.Insert(Rec(id));
    if (st == 0) st = a.Get(kOpGetEqual, 0, IdKey(1)) + a.Delete();
    return st;
  }});
  ASSERT_EQ(peer.Run(0), 0);
  peer.Kill();
  File f, g;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(g.Open(other), 0);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, IdKey(1)), 0);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, IdKey(100)), kStatusKeyNotFound);
  EXPECT_EQ(g.Get(kOpGetFirst, 0), kStatusEndOfFile);
  EXPECT_EQ(CheckFile(path), "");
  EXPECT_EQ(CheckFile(other), "");
}

// One process inserting and updating, killed at a random moment, 200 times;
// everything it was answered 0 for must be there afterwards. Each round
// inserts ids of its own: a write the killed process sent but was never
// answered for may still commit on the server after the process is gone.
// The moment of the kill is drawn after the first answer, so that every
// round writes however slowly the machine starts a process.
TEST_P(Clients, KilledAtRandomMomentsLosesNothingAnswered) {
  std::mt19937 rng(12345);
  std::map<int, int> acked;  // id -> last acknowledged version
  for (int round = 0; round < 200; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      File f;
      if (f.Open(path)) ::_exit(1);
      int first = round * 100000 + 1;
      for (int n = 0;; ++n) {
        int id = first + n;
        if (f.Insert(Rec(id, "v0")) != 0) ::_exit(2);
        int ack[2] = {id, 0};
        if (::write(fds[1], ack, sizeof ack) != sizeof ack) ::_exit(3);
        if (n % 3 == 2) {
          if (f.Get(kOpGetEqual, 0, IdKey(id - 1)) != 0 || f.Update(Rec(id - 1, "v1")) != 0) ::_exit(4);
          int ack2[2] = {id - 1, 1};
          if (::write(fds[1], ack2, sizeof ack2) != sizeof ack2) ::_exit(3);
        }
      }
    }
    ::close(fds[1]);
    int ack[2];
    if (::read(fds[0], ack, sizeof ack) == sizeof ack) {
      acked[ack[0]] = std::max(acked[ack[0]], ack[1]);
      int to = server_ ? 20000 : 8000;
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, to)(rng)));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
    while (::read(fds[0], ack, sizeof ack) == sizeof ack) acked[ack[0]] = std::max(acked[ack[0]], ack[1]);
    ::close(fds[0]);
  }
  File f;
  ASSERT_EQ(f.Open(path), 0);
  for (auto [id, version] : acked) {
    ASSERT_EQ(f.Get(kOpGetEqual, 0, IdKey(id)), 0) << "record " << id << " lost";
    if (version == 1) {
      EXPECT_EQ(f.Record(), Rec(id, "v1")) << "update of " << id << " lost";
    }
  }
  EXPECT_GT(acked.size(), 200u);
  EXPECT_EQ(CheckFile(path), "");
}

// Two writers taking turns on a file with a unique and a duplicated key:
// every insert gets the address after the highest one alive (one freed by
// a delete or a rolled-back insert comes back), a unique value the other
// client wrote is refused, and duplicates keep the order of their inserts
// (also when the other's commit could not be announced: inside a
// transaction).
TEST_P(Clients, WritersTakingTurnsKeepAddressesAndDuplicateOrder) {
  std::string both = dir.File("turns.dbt");
  ASSERT_EQ(CreateFile(both, Block(kLen, 0,
                                   {{{1, 4, kKeyExtended, kTypeInteger}},
                                    {{5, 2, kKeyExtended | kKeyDuplicates, kTypeString}}})),
            0);
  enum What { kInsert, kDelete, kBegin, kEnd, kAbort };
  struct Turn {
    bool peer;
    What what;
    int id;
    int expect;  // an insert: the record's address, or minus its status
  };
  const Turn turns[] = {
      {false, kInsert, 1, 1},   {false, kInsert, 2, 2},   {true, kInsert, 3, 3},
      {false, kInsert, 4, 4},   {true, kDelete, 4, 0},    {false, kInsert, 5, 4},
      {false, kInsert, 5, -5},  {false, kInsert, 6, 5},   {false, kDelete, 6, 0},
      {false, kInsert, 7, 5},   {true, kInsert, 7, -5},   {true, kInsert, 8, 6},
      {false, kInsert, 9, 7},   {true, kInsert, 10, 8},   {false, kBegin, 0, 0},
      {false, kInsert, 11, 9},  {false, kAbort, 0, 0},    {true, kInsert, 12, 9},
      {false, kInsert, 13, 10}, {false, kBegin, 0, 0},    {true, kInsert, 14, 11},
      {false, kInsert, 15, 12}, {false, kEnd, 0, 0},      {false, kInsert, 16, 13},
  };
  auto act = [](File& f, const Turn& t) {
    uint32_t none = 0;
    switch (t.what) {
      case kInsert: {
        int st = f.Insert(Rec(t.id, "AA"));
        return st ? -st : int(f.Position());
      }
      case kDelete: return f.Get(kOpGetEqual, 0, IdKey(t.id)) + f.Delete();
      case kBegin: return int(BtrCall(kOpBeginTransaction, nullptr, nullptr, &none, nullptr, 0, 0));
      case kEnd: return int(BtrCall(kOpEndTransaction, nullptr, nullptr, &none, nullptr, 0, 0));
      case kAbort: return int(BtrCall(kOpAbortTransaction, nullptr, nullptr, &none, nullptr, 0, 0));
    }
    return -1;
  };
  File mine, theirs;
  bool open = false;  // the peer's handle, opened at its first turn
  std::vector<Peer::Step> steps;
  for (const Turn& t : turns)
    steps.push_back([&, t] { return !open && (open = theirs.Open(both) == 0, !open) ? -1000 : act(theirs, t); });
  Peer peer(steps);
  ASSERT_EQ(mine.Open(both), 0);
  for (size_t i = 0; i < std::size(turns); ++i) {
    const Turn& t = turns[i];
    int got = t.peer ? peer.Run(int(i)) : act(mine, t);
    ASSERT_EQ(got, t.expect) << "turn " << i;
  }
  std::vector<int> order;
  for (int st = mine.Get(kOpGetEqual, 1, "AA"); st == 0; st = mine.Get(kOpGetNext, 1))
    if (mine.Record().substr(4, 2) == "AA") order.push_back(int(Get32(mine.data.data())));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 5, 7, 8, 9, 10, 12, 13, 14, 15, 16}));
  EXPECT_EQ(CheckFile(both), "");
}

INSTANTIATE_TEST_SUITE_P(Storages, Clients, ::testing::Values(Backend::kLocal, Backend::kServer), BackendName);

// ---- Transactions over several files -------------------------------------------------

class CutOffCommit : public MultiProcess {
 protected:
  void SetUp() override {
    MultiProcess::SetUp();
    other = dir.File("other.dbt");
    ASSERT_EQ(CreateFile(other, Block(kLen, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  }
  // What a process dying between the commits of the two files leaves: the
  // journals, and the transaction's mark in the files in `marked`.
  void LeaveJournals(bool mark_first, bool mark_second) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<std::string> files = {CanonicalDataPath(path), CanonicalDataPath(other)};
      MultiCommit journals;
      std::string id = NewCommitId();
      if (journals.Prepare(id, files, false)) ::_exit(1);
      bool marks[2] = {mark_first, mark_second};
      for (int i = 0; i < 2; ++i) {
        std::unique_ptr<Storage> s;
        if (!marks[i]) continue;
        if (OpenStorage(files[size_t(i)], &s) || s->BeginWrite() || s->WriteMeta(CommitMarkName(id), "1") ||
            s->CommitWrite())
          ::_exit(2);
      }
      ::_exit(0);  // dies without Done: the journals stay
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0);
  }
  std::string other;
};

TEST_F(CutOffCommit, TornIsReportedOnOpenUntilResolved) {
  LeaveJournals(true, false);
  File f, g;
  EXPECT_EQ(f.Open(path), kStatusUnrecoverable);
  EXPECT_EQ(g.Open(other), kStatusUnrecoverable);
  std::string report = CheckFile(other);
  EXPECT_NE(report.find("NOT committed"), std::string::npos) << report;
  ASSERT_EQ(ResolveInterruptedCommit(other), 0);
  EXPECT_EQ(f.Open(path), 0);
  EXPECT_EQ(g.Open(other), 0);
  EXPECT_EQ(CheckFile(path), "");
}

TEST_F(CutOffCommit, AllOrNothingIsCleanedUpSilently) {
  for (bool marked : {false, true}) {
    LeaveJournals(marked, marked);
    File f, g;
    EXPECT_EQ(g.Open(other), 0);
    EXPECT_EQ(f.Open(path), 0);
    EXPECT_FALSE(std::filesystem::exists(path + "-mtx"));
    EXPECT_FALSE(std::filesystem::exists(other + "-mtx"));
  }
}

// One record into one file and many large ones into another, killed around
// End Transaction: afterwards both files have the transaction, or neither,
// or opening them reports the cut.
TEST_F(CutOffCommit, KilledAroundEndIsNeverSilentlyTorn) {
  std::string big = dir.File("big.dbt");
  constexpr int kBigLen = 4096, kBig = 1500;
  ASSERT_EQ(CreateFile(big, Block(kBigLen, 0, {{{1, 4, kKeyExtended, kTypeInteger}}}, false, 4096)), 0);
  std::mt19937 rng(7);
  int seen_both = 0, seen_none = 0, seen_torn = 0;
  for (int round = 0; round < 16; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      File a, b;
      if (a.Open(path) || b.Open(big) || a.Call(kOpBeginTransaction, 0)) ::_exit(1);
      if (a.Insert(Rec(1000 + round))) ::_exit(2);
      std::string r(kBigLen, 'x');
      for (int i = 0; i < kBig; ++i) {
        r.replace(0, 4, Le(round * kBig + i, 4));
        if (b.Insert(r)) ::_exit(3);
      }
      char go = 1;
      if (::write(fds[1], &go, 1) != 1) ::_exit(4);
      a.Call(kOpEndTransaction, 0);
      ::_exit(0);
    }
    ::close(fds[1]);
    char go;
    ASSERT_EQ(::read(fds[0], &go, 1), 1);
    ::close(fds[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    File a, b;
    int sa = a.Open(path), sb = b.Open(big);
    if (sa == kStatusUnrecoverable || sb == kStatusUnrecoverable) {
      EXPECT_EQ(sa, sb);
      ++seen_torn;
      ASSERT_EQ(ResolveInterruptedCommit(path), 0);
      continue;
    }
    ASSERT_EQ(sa, 0);
    ASSERT_EQ(sb, 0);
    bool in_a = a.Get(kOpGetEqual, 0, IdKey(1000 + round)) == 0;
    bool in_b = b.Get(kOpGetEqual, 0, Le(round * kBig + kBig - 1, 4)) == 0;
    EXPECT_EQ(in_a, in_b) << "round " << round;
    (in_a ? seen_both : seen_none)++;
  }
  EXPECT_EQ(CheckFile(path), "");
  EXPECT_EQ(CheckFile(big), "");
  RecordProperty("both", seen_both);
  RecordProperty("none", seen_none);
  RecordProperty("torn", seen_torn);
}

}  // namespace
}  // namespace vel::engine::test
