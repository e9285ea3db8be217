// Lock retries of bound files against a record another process holds: the
// handler paces the attempts and decides when the count is used up.
#include "dict/tests/bfile_test_util.h"

namespace vel::dict::test {
namespace {

class LockRetries : public LockedFiles {
 protected:
  void BeforeFiles() override {
    ASSERT_EQ(LoadSettings("REPCOUNT = 3\nSLEEPTIME = 7\n"), 0);
    LockedFiles::BeforeFiles();
  }
};

size_t Updates() {
  size_t n = 0;
  for (const auto& c : Observed().calls) n += c.operation == engine::kOpUpdate;
  return n;
}

TEST_F(LockRetries, HandlerPacesTheAttemptsAndEndsThemWhenItAnswersNonZero) {
  auto f = OpenAcct();
  Fill(f.get(), {1, 2});
  int32_t code = 1;
  ASSERT_NE(f->BindField("CODE", &code, kFieldLong, 4), nullptr);
  struct Case {
    std::vector<int> busy_answers;  // kind-1 answers in turn
    int unlock_at_pause;            // the peer lets go during this pause (0 never)
    int status;
    size_t updates;
    int pauses, busy;
  } cases[] = {
      {{85}, 0, 84, 3, 2, 1},     // one count, then the handler ends it
      {{0, 85}, 0, 84, 6, 4, 2},  // zero starts a new count
      {{0, 0, 1}, 0, 84, 9, 6, 3},
      {{85}, 2, 0, 3, 2, 0},      // the lock goes away: the third attempt succeeds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.updates);
    Lock();
    code = 1;
    ASSERT_EQ(f->GetEqual(), 0);  // reading without a lock is no conflict
    SetLocalTransport(&RecordingEngine);
    Observed().calls.clear();
    Observed().sleeps.clear();
    Handled().calls.clear();
    size_t next_answer = 0;
    int pauses = 0;
    Handled().answer = [&](int kind, const DbkErrorDetail& d) {
      if (kind == kDbkBusy) return c.busy_answers.at(next_answer++);
      if (kind == kDbkSleep && ++pauses == c.unlock_at_pause) Unlock();
      return dbkDefaultHandler(ctx, kind, d);
    };
    EXPECT_EQ(f->Update(), c.status);
    EXPECT_EQ(Updates(), c.updates);
    EXPECT_EQ(Handled().Count(kDbkSleep), c.pauses);
    EXPECT_EQ(Handled().Count(kDbkBusy), c.busy);
    EXPECT_EQ(Observed().sleeps, std::vector<int>(size_t(c.pauses), 7));  // SLEEPTIME through the built-in pause
    // The lock status left over is reported once more, as any other failure.
    EXPECT_EQ(Handled().Count(kDbkBtrieve), c.status ? 1 : 0);
    EXPECT_EQ(ctx->status, c.status);
    if (c.status != 0) {
      EXPECT_EQ(ctx->error.status, c.status);
      EXPECT_EQ(ctx->error.operation, engine::kOpUpdate);
      Unlock();
    }
    SetLocalTransport(nullptr);
    Handled().answer = nullptr;
  }
}

TEST_F(LockRetries, BuiltInHandlerEndsAfterOneCount) {
  auto f = OpenAcct();
  Fill(f.get(), {1});
  Lock();
  int32_t code = 1;
  f->PutField("CODE", &code, kFieldLong);
  ASSERT_EQ(f->GetEqual(), 0);
  Handled().calls.clear();
  EXPECT_EQ(f->Delete(), kStatusRecordLocked);
  EXPECT_EQ(Handled().Kinds(), (std::vector<int>{kDbkSleep, kDbkSleep, kDbkBusy, kDbkBtrieve}));
  EXPECT_EQ(Handled().calls[2].value, kStatusRecordLocked);
  Unlock();
  EXPECT_EQ(f->Delete(), 0);
}

}  // namespace
}  // namespace vel::dict::test
