// Transactions of the record manager: begin, end and abort with the
// dictionary context's transaction flags, and a piece of work run inside a
// transaction that is retried while it meets locks of other users.
//
// Texts are CP866.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "dict/dictionary.h"

namespace vel::dict {

// Begin Transaction with `lock_bias` (300 or 400, as LOCKTYPE gives it in
// Requester().lock_bias), +1000 for a concurrent transaction unless DSBLCNTRN
// is set. With a context a success sets its kTrnOpen flag and a failure is
// reported through it. Answers the status.
int TrnBegin(DbkContext* context, int lock_bias, bool concurrent = false);
// End or Abort Transaction; both clear every transaction flag of the context.
int TrnEnd(DbkContext* context);
int TrnAbort(DbkContext* context);

// The work run inside a transaction: 0 when it succeeded.
using TransactionWork = int (*)(void* argument);

// Runs `work(argument)` inside a transaction and answers its result:
//  1. `wait_text` goes to the status line; the attempt count is REPCOUNT.
//  2. Begin Transaction (lock bias of LOCKTYPE, concurrent as asked and
//     allowed); a failure ends the loop (the answer is then its status).
//  3. The work runs with the in-transaction mark set; a result of 0 with a
//     last status of 0 ends the transaction, anything else aborts it. The
//     last call is kept across End or Abort when they succeed, so that the
//     work's own error stays visible.
//  4. A lock status (78, 84, 85) counts an attempt; when none are left and
//     the user is not interrupting, "Файл занят. Повторить?" is asked, yes
//     gives a new count; otherwise, while attempts remain, the loop pauses
//     SLEEPTIME plus a random part below RANDOMTIME ms and starts again at 2.
//     Any other status ends the loop.
//  5. The status line is restored; a lock status left over shows
//     "Транзакция отменена", any other non-zero status the standard error
//     with the title "Ошибка в транзакции".
// With a context the flags of the context follow the transaction.
int RunInTransaction(TransactionWork work, void* argument, std::string_view wait_text, bool concurrent,
                     DbkContext* context = nullptr);

// True while RunInTransaction runs a piece of work.
bool InTransactionWork();

// What RunInTransaction shows and asks. Each piece may be left empty: no
// status line, never interrupted, and the question answered no.
struct TransactionUi {
  std::function<void(const std::string& text)> show_status;  // the wait text into the status line
  std::function<void()> restore_status;                      // the status line as it was
  std::function<bool()> interrupted;                         // the user is interrupting
  std::function<bool(const std::string& question)> ask;      // yes = true
};
// Installs the pieces and answers the previous ones.
TransactionUi SetTransactionUi(TransactionUi ui);

}  // namespace vel::dict
