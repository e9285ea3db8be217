// Services table: lists of the extension's own records (90-104). The
// services link and unlink nodes only; a node knows the list that holds it,
// so that a node of another list (or a stray pointer's worth of one) is
// refused instead of corrupting two lists.
#include "host/ext_services_internal.h"

namespace vel::ext {
namespace {

// Membership is read from the node's owner pointer, with no walk of the list. A node that is
// unlinked or belongs to another list is refused.
bool Holds(const VelList* list, const VelListNode* node) { return list && node && node->owner == list; }

// Inserts node after prev, or at the front when prev is null. first or last is updated when no
// neighbour exists on that side. Example: on an empty list with prev null, next is null, node
// becomes both first and last, and count becomes 1. Callers check that the node is free.
void LinkBetween(VelList* list, VelListNode* prev, VelListNode* node) {
  VelListNode* next = prev ? prev->next : list->first;
  node->prev = prev;
  node->next = next;
  node->owner = list;
  if (prev) prev->next = node;
  else list->first = node;
  if (next) next->prev = node;
  else list->last = node;
  ++list->count;
}

// Precondition: node belongs to list. Clearing owner lets the node be added to any list again.
void Unlink(VelList* list, VelListNode* node) {
  if (node->prev) node->prev->next = node->next;
  else list->first = node->next;
  if (node->next) node->next->prev = node->prev;
  else list->last = node->prev;
  node->next = node->prev = nullptr;
  node->owner = nullptr;
  --list->count;
}

void SvcListInit(VelList* list) {
  if (!list) return;
  // The nodes are not touched: any nodes still linked keep owner pointing at this list.
  list->first = list->last = nullptr;
  list->count = 0;
}

void SvcListClear(VelList* list, VelListDestroyFn destroy) {
  if (!list) return;
  // Each node is unlinked before destroy runs, so destroy may free it. The loop re-reads first
  // each time.
  while (VelListNode* node = list->first) {
    Unlink(list, node);
    if (destroy) destroy(node);
  }
}

int SvcListAdd(VelList* list, VelListNode* node) {
  // A node whose owner is set is refused, so a new node needs owner zeroed, and a linked node must
  // be removed before it can be added elsewhere.
  if (!list || !node || node->owner) return 0;
  LinkBetween(list, list->last, node);
  return 1;
}

int SvcListAddFirst(VelList* list, VelListNode* node) {
  if (!list || !node || node->owner) return 0;
  LinkBetween(list, nullptr, node);
  return 1;
}

int SvcListInsertAfter(VelList* list, VelListNode* after, VelListNode* node) {
  // A null after inserts at the front. A non-null after must belong to this list.
  if (!list || !node || node->owner || (after && !Holds(list, after))) return 0;
  LinkBetween(list, after, node);
  return 1;
}

int SvcListRemove(VelList* list, VelListNode* node) {
  if (!Holds(list, node)) return 0;
  Unlink(list, node);
  return 1;
}

VelListNode* SvcListFind(const VelList* list, VelListMatchFn match, const void* key) {
  if (!list || !match) return nullptr;
  for (VelListNode* n = list->first; n; n = n->next)
    if (match(n, key)) return n;
  return nullptr;
}

int SvcListWalk(VelList* list, VelListWalkFn walk, void* context) {
  if (!list || !walk) return 0;
  for (VelListNode* n = list->first; n;) {
    VelListNode* next = n->next;  // the walk may remove n
    // The walk stops at the first nonzero answer and returns it. Because next was saved, walk may
    // remove n, but not the node after it.
    if (int answer = walk(n, context)) return answer;
    n = next;
  }
  return 0;
}

int SvcListCount(const VelList* list) { return list ? list->count : 0; }
VelListNode* SvcListFirst(const VelList* list) { return list ? list->first : nullptr; }
VelListNode* SvcListLast(const VelList* list) { return list ? list->last : nullptr; }

VelListNode* SvcListNext(const VelList* list, const VelListNode* node) {
  // A null node starts the iteration from the first node. A node of another list gives null.
  if (!node) return SvcListFirst(list);
  return Holds(list, node) ? node->next : nullptr;
}

VelListNode* SvcListPrev(const VelList* list, const VelListNode* node) {
  if (!node) return SvcListLast(list);
  return Holds(list, node) ? node->prev : nullptr;
}

VelListNode* SvcListAt(const VelList* list, int index) {
  // The index is checked against count, then reached by walking from first, so the cost grows with
  // the index.
  if (!list || index < 0 || index >= list->count) return nullptr;
  VelListNode* n = list->first;
  while (index-- > 0 && n) n = n->next;
  return n;
}

int SvcListIndex(const VelList* list, const VelListNode* node) {
  // -1 means the node is not in this list.
  if (!Holds(list, node)) return -1;
  int i = 0;
  for (const VelListNode* n = list->first; n; n = n->next, ++i)
    if (n == node) return i;
  return -1;
}

}  // namespace

void FillListServices(VelServices* s) {
  s->list_init = SvcListInit;
  s->list_clear = SvcListClear;
  s->list_add = SvcListAdd;
  s->list_add_first = SvcListAddFirst;
  s->list_insert_after = SvcListInsertAfter;
  s->list_remove = SvcListRemove;
  s->list_find = SvcListFind;
  s->list_walk = SvcListWalk;
  s->list_count = SvcListCount;
  s->list_first = SvcListFirst;
  s->list_last = SvcListLast;
  s->list_next = SvcListNext;
  s->list_prev = SvcListPrev;
  s->list_at = SvcListAt;
  s->list_index = SvcListIndex;
}

}  // namespace vel::ext
