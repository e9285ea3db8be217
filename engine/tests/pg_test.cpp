// Files on the server: answers alike to the embedded storage's under random
// operations, many clients at once (taking turns on an AUTOINC key, else
// writing at once), waits for another client's uncommitted key, files of an
// older version, a server that restarts under its clients, and
// libvelbtr.so reaching the server.
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sys/wait.h>

#include <random>
#include <set>

#include "engine/inspect.h"
#include "engine/pg_storage.h"
#include "engine/pq_api.h"
#include "engine/remote.h"
#include "engine/storage.h"
#include "engine/tests/peer.h"
#include "engine/tests/pg_server.h"
#include "engine/tests/test_util.h"
#include "engine/velbtr.h"

namespace vel::engine::test {
namespace {

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    VEL_REQUIRE_SERVER();
    remote.UseServer();
  }
  TempDir local, remote;
};

// The same random operations on a local file and on a server file with the
// same layout answer the same statuses, lengths, records and keys.
TEST_F(Server, RandomOperationsAnswerAsTheEmbeddedStorage) {
  static const uint16_t kOps[] = {kOpInsert, kOpInsert, kOpInsert, kOpUpdate, kOpDelete, kOpGetEqual, kOpGetNext,
                                  kOpGetPrevious, kOpGetGreater, kOpGetGreaterOrEqual, kOpGetLess,
                                  kOpGetLessOrEqual, kOpGetFirst, kOpGetLast, kOpStat, kOpGetPosition,
                                  kOpGetDirect, kOpStepNext, kOpStepFirst, kOpStepLast, kOpStepPrevious,
                                  kOpGetKeyBias + kOpGetNext, kOpGetKeyBias + kOpGetEqual, kOpUpdateChunk,
                                  kOpGetEqual + kLockSingleNoWait, kOpUnlock};
  // id (unique, autoincrement), name (duplicates, modifiable, case-insensitive),
  // amount (signed, descending, modifiable, null when zero).
  std::string block = Block(24, 0,
                            {{{1, 4, kKeyExtended, kTypeAutoinc}},
                             {{5, 6, kKeyExtended | kKeyDuplicates | kKeyModifiable | kKeyAlternate, kTypeString}},
                             {{11, 4, kKeyExtended | kKeyModifiable | kKeyDescending | kKeyNullAll | kKeyDuplicates,
                               kTypeInteger}}},
                            true);
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::string name = "r" + std::to_string(seed) + ".dat";
    File files[2];
    std::string paths[2] = {local.File(name), remote.File(name)};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(CreateFile(paths[i], block), 0);
      ASSERT_EQ(files[i].Open(paths[i]), 0);
    }
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int i = 0; i < 300; ++i) {
      uint16_t op = kOps[pick(sizeof kOps / sizeof *kOps)];
      std::string data(24, '\0');
      if (pick(4)) std::memcpy(data.data(), Le(pick(60), 4).data(), 4);
      for (int b = 4; b < 10; ++b) data[size_t(b)] = char("aAbB"[pick(4)]);
      std::memcpy(data.data() + 10, Le(pick(5) - 2, 4).data(), 4);
      uint32_t length = pick(10) == 0 ? uint32_t(pick(30)) : 24;
      if (op == kOpGetDirect) std::memcpy(data.data(), Le(pick(30), 4).data(), 4);
      if (op == kOpUpdateChunk) data = Le(kChunkRandom, 4) + Le(1, 4) + Le(pick(12), 4) + Le(4, 4) + Le(0, 4) + "wxyz";
      if (op == kOpUpdateChunk) length = uint32_t(data.size());
      std::string key = op == kOpGetEqual || op == kOpGetGreater || op == kOpGetLess ? data.substr(size_t(pick(3)) * 4, 6)
                                                                                     : std::string(6, 'a');
      key.resize(32, '\0');
      int8_t key_number = int8_t(pick(8) == 0 ? -1 : pick(3));
      int16_t status[2];
      uint32_t lengths[2];
      std::string out[2], keys[2];
      for (int f = 0; f < 2; ++f) {
        std::string d = data, k = key;
        d.resize(64, '\0');
        lengths[f] = length;
        status[f] = BtrCall(op, files[f].pos, d.data(), &lengths[f], k.data(), 32, key_number);
        out[f] = d.substr(0, std::min<uint32_t>(lengths[f], 64));
        keys[f] = k;
      }
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(i) + " op " + std::to_string(op);
      ASSERT_EQ(status[0], status[1]) << what;
      EXPECT_EQ(lengths[0], lengths[1]) << what;
      if (status[0] == 0) {
        EXPECT_EQ(out[0], out[1]) << what;
        EXPECT_EQ(keys[0], keys[1]) << what;
      }
    }
    for (int f = 0; f < 2; ++f) files[f].Close();
    EXPECT_EQ(CheckFile(paths[1]), "");
  }
}

TEST_F(Server, EightClientsInsertingIntoOneFileEveryRecordArrivesOnce) {
  std::string path = remote.File("eight.dbt");
  ASSERT_EQ(CreateFile(path, Block(16, 0, {{{1, 4, kKeyExtended, kTypeAutoinc}}, {{5, 4, kKeyExtended, kTypeInteger}}})),
            0);
  constexpr int kClients = 8, kEach = 150;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int c = 0; c < kClients; ++c) {
    peers.push_back(std::make_unique<Peer>(std::vector<Peer::Step>{[&, c] {
      File f;
      if (int st = f.Open(path)) return st;
      for (int i = 0; i < kEach; ++i) {
        std::string r = Le(0, 4) + Le(c * 1000 + i, 4) + "payload!";
        if (int st = f.Insert(r)) return st;
      }
      return 0;
    }}));
  }
  for (auto& p : peers) p->Start(0);
  for (auto& p : peers) EXPECT_EQ(p->Result(60000), 0);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  std::set<int> numbers, writes;
  for (int st = f.Get(kOpGetFirst, 1); st == 0; st = f.Get(kOpGetNext, 1)) {
    numbers.insert(int(Get32(f.data.data())));
    writes.insert(int(Get32(f.data.data() + 4)));
  }
  EXPECT_EQ(numbers.size(), size_t(kClients * kEach));
  EXPECT_EQ(*numbers.rbegin(), kClients * kEach);
  EXPECT_EQ(writes.size(), size_t(kClients * kEach));
  EXPECT_EQ(CheckFile(path), "");
}

// Eight clients write to one file at once (no AUTOINC key, so nothing makes
// them take turns): each inserts ids that the next client inserts too, and
// moves every other record it got to another duplicate group. Exactly one
// insert of each id succeeds, the other answers 5; every record has an
// address of its own and every entry a sequence of its own (CheckFile).
TEST_F(Server, WritersAtOnceAreRefusedOnlyForTrueDuplicates) {
  std::string path = remote.File("many.dbt");
  ASSERT_EQ(CreateFile(path, Block(16, 0,
                                   {{{1, 4, kKeyExtended, kTypeInteger}},
                                    {{5, 2, kKeyExtended | kKeyDuplicates | kKeyModifiable, kTypeString}}})),
            0);
  constexpr int kClients = 8, kEach = 100, kStride = 50;  // ids c*50 .. c*50+99
  std::vector<std::unique_ptr<Peer>> peers;
  for (int c = 0; c < kClients; ++c) {
    peers.push_back(std::make_unique<Peer>(std::vector<Peer::Step>{[&, c] {
      File f;
      if (int st = f.Open(path)) return -st;
      int got = 0;
      for (int i = 0; i < kEach; ++i) {
        int id = c * kStride + i;
        std::string r = Le(id, 4) + std::string(1, char('A' + id % 3)) + "A" + Le(c, 4) + "paid!!";
        int st = f.Insert(r);
        if (st == kStatusDuplicateKey) continue;
        if (st) return -st;
        ++got;
        if (got % 2 == 0) {
          r[5] = 'B';
          if ((st = f.Update(r))) return -st;
        }
      }
      return got;
    }}));
  }
  for (auto& p : peers) p->Start(0);
  int inserted = 0;
  for (auto& p : peers) {
    int got = p->Result(60000);
    EXPECT_GE(got, 0) << "status " << -got;
    inserted += got;
  }
  int ids = (kClients - 1) * kStride + kEach;
  EXPECT_EQ(inserted, ids);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  std::set<int> seen;
  std::set<uint32_t> addresses;
  for (int st = f.Get(kOpGetFirst, 1); st == 0; st = f.Get(kOpGetNext, 1)) {
    seen.insert(int(Get32(f.data.data())));
    addresses.insert(f.Position());
  }
  EXPECT_EQ(seen.size(), size_t(ids));
  EXPECT_EQ(addresses.size(), size_t(ids));
  // An insert refused while others went on may leave its address unused.
  EXPECT_LE(*addresses.rbegin(), uint32_t(kClients * kEach));
  EXPECT_EQ(CheckFile(path), "");
}

// Another client's uncommitted record holds its key value: a write of the
// same value waits for the write wait, then answers 85; other values go on
// at once. Once the other client's transaction ends, the value is its (5)
// or free again.
TEST_F(Server, AWriteWaitsForAnotherClientsUncommittedKeyThen85) {
  std::string path = remote.File("wait.dbt");
  ASSERT_EQ(CreateFile(path, Block(8, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  StorageSettings before = CurrentStorageSettings(), brief = before;
  brief.write_wait_ms = 300;
  SetStorageSettings(brief);
  struct Back {
    StorageSettings settings;
    ~Back() { SetStorageSettings(settings); }
  } back{before};
  struct Case {
    uint16_t end;
    int then;  // the same insert after the other's end
  };
  for (const Case& c : {Case{kOpEndTransaction, kStatusDuplicateKey}, Case{kOpAbortTransaction, 0}}) {
    uint32_t none = 0;
    File theirs, mine;
    int id = c.end == kOpEndTransaction ? 10 : 20;
    Peer peer({
        [&] {
          return theirs.Open(path) + BtrCall(kOpBeginTransaction + kOpConcurrentBias, nullptr, nullptr, &none, nullptr, 0, 0) +
                 theirs.Insert(Le(id, 4) + "them");
        },
        [&] { return int(BtrCall(c.end, nullptr, nullptr, &none, nullptr, 0, 0)); },
    });
    ASSERT_EQ(peer.Run(0), 0);
    ASSERT_EQ(mine.Open(path), 0);
    EXPECT_EQ(mine.Insert(Le(id + 1, 4) + "mine"), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mine.Insert(Le(id, 4) + "mine"), kStatusFileLocked);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
    ASSERT_EQ(peer.Run(1), 0);
    EXPECT_EQ(mine.Insert(Le(id, 4) + "mine"), c.then);
  }
  EXPECT_EQ(CheckFile(path), "");
}

// A transaction inserts more records than the server's lock table has
// room for locks: it commits whole (only its first inserts hold their
// addresses against other clients' inserts).
TEST_F(Server, ATransactionInsertsMoreRecordsThanTheServerHasLocks) {
  std::string path = remote.File("bulk.dbt");
  ASSERT_EQ(CreateFile(path, Block(8, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  constexpr int kRecords = 12000;  // the test server has room for about 9000 locks
  File f;
  ASSERT_EQ(f.Open(path), 0);
  uint32_t none = 0;
  ASSERT_EQ(BtrCall(kOpBeginTransaction, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  for (int id = 1; id <= kRecords; ++id) ASSERT_EQ(f.Insert(Le(id, 4) + "bulk"), 0) << id;
  ASSERT_EQ(BtrCall(kOpEndTransaction, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  ASSERT_EQ(f.Get(kOpGetLast, 0), 0);
  EXPECT_EQ(Get32(f.data.data()), uint32_t(kRecords));
  EXPECT_EQ(f.Position(), uint32_t(kRecords));
}

// A file made by an older version (no functions of its own, duplicate
// sequences given from reserved ranges) gets them when opened; its
// sequence goes on above every sequence given, so a new duplicate still
// comes last.
TEST_F(Server, OlderFileGetsItsFunctionsWhenOpened) {
  std::string path = remote.File("old.dbt");
  ASSERT_EQ(CreateFile(path, Block(8, 0, {{{1, 4, kKeyExtended, kTypeInteger}},
                                          {{5, 2, kKeyExtended | kKeyDuplicates, kTypeString}}})),
            0);
  {
    File f;
    ASSERT_EQ(f.Open(path), 0);
    for (int id = 1; id <= 3; ++id) ASSERT_EQ(f.Insert(Le(id, 4) + "AAxy"), 0);
  }
  PGconn* c = PQconnectdb(PgServer::Get(nullptr)->conninfo().c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK);
  auto exec = [&](const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    ExecStatusType t = PQresultStatus(r);
    std::string one = t == PGRES_TUPLES_OK && PQntuples(r) ? PQgetvalue(r, 0, 0) : "";
    EXPECT_TRUE(t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(c);
    PQclear(r);
    return one;
  };
  std::string fid = exec("SELECT id FROM vel_file WHERE name='" + ServerName(path) + "'"), t = "vel_f" + fid;
  // Record 1 took the highest sequence of an older client's range.
  exec("DROP FUNCTION " + t + "_ins; DROP FUNCTION " + t + "_upd; DROP SEQUENCE " + t + "_seq;"
       "DELETE FROM vel_meta WHERE fid=" + fid + " AND name='code';"
       "INSERT INTO vel_meta VALUES(" + fid + ", 'seq', '\\xd007000000000000');"
       "UPDATE " + t + " SET s1=5000, dseq='\\x0000000000000000' || vel_le8(5000) WHERE addr=1");
  PQfinish(c);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Insert(Le(4, 4) + "AAxy"), 0);
  std::vector<int> order;
  for (int st = f.Get(kOpGetEqual, 1, "AA"); st == 0; st = f.Get(kOpGetNext, 1)) order.push_back(int(Get32(f.data.data())));
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 4}));
  EXPECT_EQ(CheckFile(path), "");
}

// The server stops under a client: its next call answers 91, never a
// crash; once the server is back the client connects again by itself.
// A handle that held nothing goes on; one that held a lock is closed (its
// lock went with the old connection); a transaction in flight is lost.
TEST_F(Server, ServerRestartedUnderARunningClient) {
  // A server of its own: the shared one serves other tests meanwhile. The
  // server stops as in a crash: commits are flushed each (VELBTR_SYNC=full),
  // else the last ones may be lost with it.
  std::string why;
  PgServer* server = PgServer::Private(&why);
  ASSERT_NE(server, nullptr) << why;
  StorageSettings before = CurrentStorageSettings(), flushed = before;
  flushed.sync_every_commit = true;
  SetStorageSettings(flushed);
  ASSERT_EQ(RemoteConnect(server->conninfo()), 0);
  struct Back {
    StorageSettings settings;
    ~Back() {
      RemoteDisconnect();  // the next test connects to the shared one again
      SetStorageSettings(settings);
    }
  } back{before};
  std::string path = remote.File("restart.dbt"), locked = remote.File("locked.dbt");
  std::string block = Block(8, 0, {{{1, 4, kKeyExtended, kTypeInteger}}});
  ASSERT_EQ(CreateFile(path, block), 0);
  ASSERT_EQ(CreateFile(locked, block), 0);
  File f, g;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(g.Open(locked), 0);
  ASSERT_EQ(f.Insert(Le(1, 4) + "kept"), 0);
  ASSERT_EQ(g.Insert(Le(1, 4) + "kept"), 0);
  ASSERT_EQ(g.Get(kOpGetEqual + kLockSingleNoWait, 0, Le(1, 4)), 0);
  uint32_t none = 0;
  ASSERT_EQ(BtrCall(kOpBeginTransaction + kOpConcurrentBias, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  ASSERT_EQ(f.Insert(Le(2, 4) + "lost"), 0);

  ASSERT_TRUE(server->StopNow());
  EXPECT_EQ(f.Get(kOpGetEqual, 0, Le(1, 4)), kStatusServerLost);
  EXPECT_EQ(f.Get(kOpGetEqual, 0, Le(1, 4)), kStatusServerLost);  // still down: again a status
  ASSERT_TRUE(server->StartAgain());
  EXPECT_EQ(BtrCall(kOpEndTransaction, nullptr, nullptr, &none, nullptr, 0, 0), kStatusServerLost);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(1, 4)), 0);
  EXPECT_EQ(f.Record(), Le(1, 4) + "kept");
  EXPECT_EQ(f.Get(kOpGetEqual, 0, Le(2, 4)), kStatusKeyNotFound);
  EXPECT_EQ(f.Insert(Le(3, 4) + "new!"), 0);
  EXPECT_EQ(g.Get(kOpGetFirst, 0), kStatusNotOpen);
  ASSERT_EQ(g.Open(locked), 0);
  EXPECT_EQ(g.Get(kOpGetEqual + kLockSingleNoWait, 0, Le(1, 4)), 0);
}

// libvelbtr.so, told the server by VELBTR_SERVER, reaches the same files.
TEST_F(Server, SharedLibraryReachesTheServerByEnvironment) {
  std::string path = remote.File("lib.dbt");
  ASSERT_EQ(CreateFile(path, Block(8, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  PgServer* server = PgServer::Get(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("VELBTR_SERVER", server->conninfo().c_str(), 1);
    void* lib = dlopen(VELBTR_PATH, RTLD_NOW | RTLD_LOCAL);
    auto call = lib ? reinterpret_cast<decltype(&BTRCALL)>(dlsym(lib, "BTRCALL")) : nullptr;
    if (!call) ::_exit(100);
    std::string name = path + '\0';
    uint8_t pos[128] = {};
    uint32_t len = 0;
    if (int st = call(kOpOpen, pos, nullptr, &len, name.data(), uint8_t(name.size()), 0)) ::_exit(st);
    std::string rec = Le(42, 4) + "from";
    len = 8;
    uint8_t key[4];
    ::_exit(call(kOpInsert, pos, rec.data(), &len, key, 4, 0));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  File f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(f.Get(kOpGetEqual, 0, Le(42, 4)), 0);
  EXPECT_EQ(f.Record(), Le(42, 4) + "from");
}

TEST_F(Server, FilesAreAskedOfTheServer) {
  bool exists = true;
  ASSERT_EQ(ServerFileExists(remote.File("none.dbt"), &exists), 0);
  EXPECT_FALSE(exists);
  ASSERT_EQ(CreateFile(remote.File("there.dbt"), Block(8, 0, {{{1, 4, kKeyExtended, kTypeInteger}}})), 0);
  // Names compare without regard to case, '\' and '/' alike.
  std::string other_case = remote.File("THERE.DBT");
  for (char& c : other_case)
    if (c == '/') c = '\\';
  ASSERT_EQ(ServerFileExists(other_case, &exists), 0);
  EXPECT_TRUE(exists);
  EXPECT_TRUE(IsServerPath("$x"));
  EXPECT_FALSE(IsServerPath("x$"));
}

}  // namespace
}  // namespace vel::engine::test

// libpq is loaded when first needed: a missing library, or one that is not
// libpq, is refused with its reason instead of failing the program's start.
TEST(ServerLibrary, LoadedOnlyWhenItIsLibpq) {
  struct Case {
    const char* library;
    bool loads;
    const char* reason;
  } cases[] = {
      {"libvel-no-such-libpq.so", false, "cannot load libpq: libvel-no-such-libpq.so"},
      {"libm.so.6", false, "libm.so.6 has no PQbackendPID"},
      {"libpq.so.5", true, ""},
  };
  for (const Case& c : cases) {
    std::string why;
    auto api = vel::engine::LoadPqFrom(c.library, &why);
    EXPECT_EQ(api != nullptr, c.loads) << c.library;
    EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.library << ": " << why;
    if (api) {
      EXPECT_NE(api->PQconnectdb, nullptr);
    }
  }
}
