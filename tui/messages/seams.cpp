#include "tui/messages/seams.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "dict/btrv_call.h"
#include "dict/transaction.h"
#include "tui/break.h"
#include "tui/dialog/panel.h"
#include "tui/messages/messages.h"
#include "tui/window.h"

namespace vel::tui {
namespace {

// The heap size the program reports as its start size.
constexpr long kStartHeap = 4194304;

bool g_heapBoxShown = false;
// Status rows saved by transactions, innermost last (work may run a transaction of its own).
std::vector<std::unique_ptr<SavedStatus>> g_transactionStatus;

// What the seams replaced, put back by RemoveMessageSeams.
struct Previous {
  dict::TransactionUi transactionUi;
  dict::MessageSink sink = nullptr;
  ResourceErrorFn resourceError = nullptr;
  KeyFilterFn filters[kKeyFilterSlots] = {};
};
std::optional<Previous> g_previous;

void ShowDictMessage(dict::MessageKind kind, const std::string& text) {
  if (kind == dict::MessageKind::kOutOfMemory)
    OutOfMemory();
  else
    MessageBox(text, -1, -1, true);
}

}  // namespace

HeapFigures ReadHeapFigures() {
  HeapFigures figures;
  figures.start = kStartHeap;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  struct mallinfo2 info = mallinfo2();
  figures.current = static_cast<long>(info.arena + info.hblkhd);
#endif
  // Without glibc's figures (another allocator in front of it answers
  // zeros) the data segment of the process stands for the heap.
  if (figures.current <= 0) {
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      long pages = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
      if (std::fscanf(f, "%ld %ld %ld %ld %ld %ld", &pages, &resident, &shared, &text, &lib, &data) == 6)
        figures.current = data * sysconf(_SC_PAGESIZE);
      std::fclose(f);
    }
  }
  // The allocator checks its heap on every call and stops the program when
  // it finds it damaged: a running program has a sound heap.
  figures.check = 1;
  return figures;
}

std::string HeapInfoText(const HeapFigures& figures) {
  char text[120];
  std::snprintf(text, sizeof text, "Start heap size %ld|Current         %ld|Heapcheck %d (+  OK)", figures.start,
                figures.current, figures.check);
  return text;
}

int HeapInfoFilter(Panel&, int code) {
  if (code == kKeyAltEquals && !g_heapBoxShown) {
    g_heapBoxShown = true;
    Message(HeapInfoText(ReadHeapFigures()));
    g_heapBoxShown = false;
  }
  return code;
}

int ServerMessageFilter(Panel&, int code) { return code; }

void InstallMessageSeams() {
  Previous previous;
  SetBreakQuestion(AskBreak);
  dict::TransactionUi ui;
  ui.show_status = [](const std::string& text) { g_transactionStatus.push_back(StatusPush(text)); };
  ui.restore_status = [] {
    if (g_transactionStatus.empty()) return;
    StatusPop(std::move(g_transactionStatus.back()));
    g_transactionStatus.pop_back();
  };
  ui.interrupted = [] { return BreakCheck(0) != 0; };
  // No is preselected: in quiet mode a file that stays busy ends the work
  // instead of being retried for ever.
  ui.ask = [](const std::string& question) { return AskYesNo(question, kAnswerEsc) == 1; };
  previous.transactionUi = dict::SetTransactionUi(std::move(ui));
  previous.sink = dict::SetMessageSink(ShowDictMessage);
  previous.resourceError = SetResourceErrorHook(ShowResourceError);
  previous.filters[kFilterHelp] = SetKeyFilter(kFilterHelp, DefaultHelpFilter);  // no help library yet: two beeps
  previous.filters[kFilterHeap] = SetKeyFilter(kFilterHeap, HeapInfoFilter);
  previous.filters[kFilterServer] = SetKeyFilter(kFilterServer, ServerMessageFilter);
  if (!g_previous) g_previous = std::move(previous);
}

void RemoveMessageSeams() {
  if (!g_previous) return;
  Previous previous = std::move(*g_previous);
  g_previous.reset();
  SetBreakQuestion(nullptr);
  dict::SetTransactionUi(std::move(previous.transactionUi));
  dict::SetMessageSink(previous.sink);
  SetResourceErrorHook(previous.resourceError);
  SetKeyFilter(kFilterHelp, previous.filters[kFilterHelp]);
  SetKeyFilter(kFilterHeap, previous.filters[kFilterHeap]);
  SetKeyFilter(kFilterServer, previous.filters[kFilterServer]);
  g_transactionStatus.clear();
}

}  // namespace vel::tui
