// Transactions: begin codes and context flags, work that fails leaving no
// change, and work retried while another process holds a lock, with the
// user asked when the attempts are used up.
#include <algorithm>

#include "dict/tests/bfile_test_util.h"
#include "dict/transaction.h"

namespace vel::dict::test {
namespace {

const std::string kQuestion = Oem("Файл занят. Повторить?");
const std::string kCancelled = Oem("Транзакция отменена");

// What the transaction's screen pieces saw.
struct UiLog {
  std::vector<std::string> shown;
  int restored = 0;
  std::vector<std::string> questions;
  std::vector<bool> answers;  // in turn; no when they run out
  std::function<void()> on_question;
};

class Transactions : public LockedFiles {
 protected:
  void BeforeFiles() override {
    ASSERT_EQ(LoadSettings("REPCOUNT = 2\nSLEEPTIME = 30\n"), 0);
    LockedFiles::BeforeFiles();
    previous_ = SetTransactionUi({
        [this](const std::string& text) { ui.shown.push_back(text); },
        [this] { ++ui.restored; },
        nullptr,
        [this](const std::string& question) {
          ui.questions.push_back(question);
          if (ui.on_question) ui.on_question();
          size_t i = ui.questions.size() - 1;
          return i < ui.answers.size() && ui.answers[i];
        },
    });
  }
  void TearDown() override {
    SetTransactionUi(previous_);
    LockedFiles::TearDown();
  }

  // The work: renames ACCT record `code` and answers the status.
  struct Rename {
    Bfile* file;
    int32_t code;
    std::string name;
    int runs = 0;
  };
  static int RenameWork(void* argument) {
    Rename* r = static_cast<Rename*>(argument);
    ++r->runs;
    r->file->PutField("CODE", &r->code, kFieldLong);
    if (int st = r->file->GetEqual()) return st;
    r->file->PutField("NAME", r->name.c_str(), kFieldString);
    return r->file->Update();
  }
  std::string NameOf(Bfile* f, int32_t code) {
    f->PutField("CODE", &code, kFieldLong);
    if (f->GetEqual() != 0) return "<none>";
    char name[21];
    f->GetField("NAME", name, kFieldString, sizeof name);
    return name;
  }

  UiLog ui;
  TransactionUi previous_;
};

TEST_F(Transactions, LockedWorkIsRetriedThenTheUserIsAsked) {
  auto f = OpenAcct();
  Fill(f.get(), {1, 2});
  struct Case {
    std::vector<bool> answers;
    bool unlock_when_asked;
    int runs;
    size_t questions;
    bool locked;  // the result is a lock status (which one the record manager chooses inside a transaction)
    std::string name;
    long pauses;  // SLEEPTIME pauses: one per locked run (the record's retry), one per new attempt
  } cases[] = {
      {{false}, false, 2, 1, true, "n1", 2 + 1},        // no: cancelled
      {{true, false}, false, 4, 2, true, "n1", 4 + 2},  // yes gives a new count
      {{true}, true, 3, 1, false, "renamed", 2 + 1},    // the lock goes away meanwhile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runs);
    Lock();
    ui = UiLog{};
    ui.answers = c.answers;
    if (c.unlock_when_asked) ui.on_question = [this] { Unlock(); };
    Observed().messages.clear();
    Observed().sleeps.clear();
    Rename work{f.get(), 1, "renamed"};
    int result = RunInTransaction(&Transactions::RenameWork, &work, "wait", false, ctx);
    if (c.locked) {
      EXPECT_TRUE(result == kStatusRecordLocked || result == kStatusFileBusy) << result;
    } else {
      EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(work.runs, c.runs);
    EXPECT_EQ(ui.questions, std::vector<std::string>(c.questions, kQuestion));
    EXPECT_EQ(ui.shown, std::vector<std::string>{"wait"});
    EXPECT_EQ(ui.restored, 1);
    EXPECT_EQ(ctx->transaction, 0u);
    EXPECT_FALSE(InTransactionWork());
    if (c.locked) {
      ASSERT_EQ(Observed().messages.size(), 1u);
      EXPECT_EQ(Observed().messages[0].second, kCancelled);
      Unlock();
    } else {
      EXPECT_TRUE(Observed().messages.empty());
    }
    EXPECT_EQ(std::count(Observed().sleeps.begin(), Observed().sleeps.end(), 30), c.pauses);
    EXPECT_EQ(NameOf(f.get(), 1), c.name);
  }
}

TEST_F(Transactions, FailingWorkLeavesNoChange) {
  auto f = OpenAcct();
  Fill(f.get(), {1});
  struct Case {
    int32_t code;
    int result;  // the work's own answer after inserting
    bool kept;
  } cases[] = {{5, 1, false}, {6, -7, false}, {7, 0, true}};
  for (const Case& c : cases) {
    struct Insert {
      Bfile* f;
      int32_t code;
      int result;
    } w{f.get(), c.code, c.result};
    auto work = [](void* a) {
      Insert* w = static_cast<Insert*>(a);
      w->f->ClearRecord();
      w->f->PutField("CODE", &w->code, kFieldLong);
      w->f->PutField("NAME", "new", kFieldString);
      int st = w->f->Insert();
      return st ? st : w->result;
    };
    Observed().messages.clear();
    EXPECT_EQ(RunInTransaction(work, &w, "", false, ctx), c.result);
    EXPECT_EQ(NameOf(f.get(), c.code) == "new", c.kept) << c.code;
    EXPECT_TRUE(Observed().messages.empty());  // no record-manager error to show
  }
  // A work that fails with a status shows the standard error under its title.
  struct Dup {
    Bfile* f;
  } d{f.get()};
  auto duplicate = [](void* a) {
    Bfile* f = static_cast<Dup*>(a)->f;
    int32_t code = 1;
    f->PutField("CODE", &code, kFieldLong);
    return f->Insert();
  };
  Observed().messages.clear();
  EXPECT_EQ(RunInTransaction(duplicate, &d, "", false, ctx), engine::kStatusDuplicateKey);
  ASSERT_EQ(Observed().messages.size(), 1u);
  EXPECT_EQ(Observed().messages[0].second.rfind(Oem("Ошибка в транзакции|"), 0), 0u) << Observed().messages[0].second;
  EXPECT_NE(Observed().messages[0].second.find("(5)"), std::string::npos);
}

TEST_F(Transactions, BeginCodesAndContextFlags) {
  struct Case {
    std::string settings;
    bool concurrent;
    int code;
  } cases[] = {
      {"", false, 419},
      {"", true, 1419},
      {"DSBLCNTRN = 1", true, 419},  // a concurrent request becomes an ordinary transaction
      {"LOCKTYPE = W", false, 319},
      {"LOCKTYPE = W\nDSBLCNTRN = 0", true, 1319},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(LoadSettings(c.settings), 0);
    SetLocalTransport(&RecordingEngine);
    Observed().calls.clear();
    auto work = [](void*) { return 0; };
    EXPECT_EQ(RunInTransaction(work, nullptr, "", c.concurrent, ctx), 0);
    ASSERT_EQ(Operations(), (std::vector<int>{c.code, engine::kOpEndTransaction})) << c.settings;
    SetLocalTransport(nullptr);
  }
  // Begin sets the open flag, End and Abort clear every flag.
  ctx->transaction = kTrnAbortOnLock | kTrnHostDecides;
  ASSERT_EQ(TrnBegin(ctx, Requester().lock_bias), 0);
  EXPECT_EQ(ctx->transaction, kTrnOpen | kTrnAbortOnLock | kTrnHostDecides);
  EXPECT_EQ(TrnBegin(ctx, Requester().lock_bias), engine::kStatusTransactionActive);
  EXPECT_EQ(ctx->status, engine::kStatusTransactionActive);
  ASSERT_EQ(TrnAbort(ctx), 0);
  EXPECT_EQ(ctx->transaction, 0u);
  ASSERT_EQ(TrnBegin(ctx, 400), 0);
  ASSERT_EQ(TrnEnd(ctx), 0);
  EXPECT_EQ(ctx->transaction, 0u);
  EXPECT_EQ(TrnEnd(ctx), engine::kStatusNoTransaction);
}

}  // namespace
}  // namespace vel::dict::test
