// Plugs the message windows into the layers below them, which cannot call
// them directly: the break question of BreakCheck, the status line, the
// interrupt check and the retry question of RunInTransaction, the message
// sink of the record-file layer, the panel layer's resource error box and the
// global key filters of panels (F1 help, Alt+= heap box, server messages).
// Start-up calls InstallMessageSeams once; RemoveMessageSeams puts back what
// was there before (for tests).
#pragma once

#include <string>

namespace vel::tui {

struct Panel;

void InstallMessageSeams();
void RemoveMessageSeams();

// The Alt+= filter: on 387 shows the heap box (not again while it is
// shown); every code is passed on unchanged.
int HeapInfoFilter(Panel& panel, int code);
// The server message filter: this platform has no application server, so
// no message is ever waiting; every code is passed on.
int ServerMessageFilter(Panel& panel, int code);

// The heap box's figures: the heap size at start (4194304 in this build),
// the current heap size in bytes and the heap check (1 when fine).
struct HeapFigures {
  long start = 0;
  long current = 0;
  int check = 0;
};
HeapFigures ReadHeapFigures();
// "Start heap size %ld|Current         %ld|Heapcheck %d (+  OK)".
std::string HeapInfoText(const HeapFigures& figures);

}  // namespace vel::tui
