/*
 * Wraps the record manager's Begin, End and Abort so that a DbkContext's transaction flags follow
 * them and their failures are reported through it, and runs a caller's work inside a transaction,
 * retrying while it meets lock statuses. The screen hooks live in one process-wide TransactionUi
 * that SetTransactionUi swaps. WorkMark sets g_in_work around each work call, and
 * InTransactionWork reads it.
 */
#include "dict/transaction.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "dict/btrv_call.h"
#include "dict/btrv_file.h"
#include "dict/btrv_internal.h"

namespace vel::dict {

namespace {

const char kQuestion[] = "\x94\xA0\xA9\xAB \xA7\xA0\xAD\xEF\xE2. \x8F\xAE\xA2\xE2\xAE\xE0\xA8\xE2\xEC?";  // Файл занят. Повторить?
const char kCancelled[] = "\x92\xE0\xA0\xAD\xA7\xA0\xAA\xE6\xA8\xEF \xAE\xE2\xAC\xA5\xAD\xA5\xAD\xA0";  // Транзакция отменена
const char kErrorTitle[] = "\x8E\xE8\xA8\xA1\xAA\xA0 \xA2 \xE2\xE0\xA0\xAD\xA7\xA0\xAA\xE6\xA8\xA8";  // Ошибка в транзакции

TransactionUi& Ui() {
  static TransactionUi ui;
  return ui;
}

bool g_in_work = false;

// Marks the work as running for as long as it runs.
class WorkMark {
 public:
  // The outer value is saved, so a nested run restores the enclosing mark instead of clearing it.
  WorkMark() : outer_(g_in_work) { g_in_work = true; }
  ~WorkMark() { g_in_work = outer_; }

 private:
  bool outer_;
};

int Reported(DbkContext* context, int status) {
  if (context && status != 0) dbkReportStatus(context, status, LastOperation(), "");
  return status;
}

}  // namespace

int TrnBegin(DbkContext* context, int lock_bias, bool concurrent) {
  int st = BtrvFile::BeginTransaction(lock_bias, concurrent);
  // Only a success sets kTrnOpen, and the OR keeps any other flags the caller already set, such as
  // kTrnAbortOnLock.
  if (context && st == 0) context->transaction |= kTrnOpen;
  return Reported(context, st);
}

int TrnEnd(DbkContext* context) {
  int st = BtrvFile::EndTransaction();
  // The flags are cleared even when End fails, and the same holds for Abort.
  if (context) context->transaction = 0;
  return Reported(context, st);
}

int TrnAbort(DbkContext* context) {
  int st = BtrvFile::AbortTransaction();
  if (context) context->transaction = 0;
  return Reported(context, st);
}

bool InTransactionWork() { return g_in_work; }

TransactionUi SetTransactionUi(TransactionUi ui) { return std::exchange(Ui(), std::move(ui)); }

int RunInTransaction(TransactionWork work, void* argument, std::string_view wait_text, bool concurrent,
                     DbkContext* context) {
  const TransactionUi& ui = Ui();
  const RequesterSettings& settings = Requester();
  if (ui.show_status) ui.show_status(std::string(wait_text));
  // The count is at least 1, so a REPCOUNT of 0 or less still runs the work once.
  int attempts = std::max(settings.rep_count, 1);
  int result = 0;
  int status = 0;
  for (;;) {
    status = TrnBegin(context, settings.lock_bias, concurrent);
    if (status != 0) {
      result = status;
      break;
    }
    {
      WorkMark mark;
      result = work(argument);
    }
    // The work's last call is saved before End or Abort replaces it, and is put back only when
    // they succeed. So LastStatus below sees the work's own status, or the failing End or Abort.
    LastCall after_work = SaveLastCall();
    int st = result == 0 && after_work.status == 0 ? TrnEnd(context) : TrnAbort(context);
    if (st == 0) RestoreLastCall(after_work);
    status = LastStatus();
    if (!IsLockStatus(status)) break;
    // With REPCOUNT 2 and a lock on every run, the first lock leaves 1 attempt and pauses, and the
    // second leaves 0 and asks. A yes restores 2 attempts.
    if (--attempts <= 0) {
      if (ui.interrupted && ui.interrupted()) break;
      if (!ui.ask || !ui.ask(kQuestion)) break;
      attempts = std::max(settings.rep_count, 1);
      continue;
    }
    BtrvSleep(settings.sleep_time + (settings.random_time > 0 ? std::rand() % settings.random_time : 0));
  }
  if (ui.restore_status) ui.restore_status();
  if (IsLockStatus(status)) DeliverMessage(MessageKind::kError, kCancelled);
  else if (status != 0) BtrvShowError(kErrorTitle);
  return result;
}

}  // namespace vel::dict
