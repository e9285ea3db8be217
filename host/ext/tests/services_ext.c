/* An extension library that reaches the services table from C, one builtin
 * per group of slots; each answers what the services did as a text the
 * tests compare. It registers an object factory, so its module is kept
 * between the runs of one interpreter (SvLife counts the calls that tells
 * apart), and declares globals of its own (SvRunGlobal starts empty in a
 * later run, the persistent SvKeptGlobal keeps its value). */
#include <stdio.h>
#include <string.h>

#include "vel_ext.h"

/* Stored by VelSetCallBacks; every builtin, AddModuleObjects and the factory reach the interpreter
   only through it, so it must be set before AddModuleObjects runs. */
static const VelServices* vel;

/* ---- answers ---- */

static char answer[1024];

/* Each builtin formats its result into the shared answer buffer and then calls this, so a later
   builtin overwrites the text of an earlier one. */
static void Answer(void) { vel->return_value(VEL_T_STRING, answer); }

/* Answers "" when argument n is missing, is not a String or has a null text, so callers can hand
   the result straight to strcmp, snprintf or a service without checking. */
static const char* TextArg(int n) {
  VelValue* v;
  return vel->get_parm(n, &v) && v->type == VEL_T_STRING && v->u.s ? v->u.s : "";
}

/* The fallback marks a missing or non-Integer argument; SvFold and SvCompare pass -1 to mean "no
   length given", SvSymbol passes 1 as the default way of access. */
static int IntArg(int n, int fallback) {
  VelValue* v;
  return vel->get_parm(n, &v) && v->type == VEL_T_INTEGER ? v->u.i : fallback;
}

/* Folds any comparison answer to -1, 0 or 1 (v > 0 is 0 or 1), so str_icmp answering 32 and 1 both
   report 1 and tests depend only on the sign. */
static int Sign(int v) { return v < 0 ? -1 : v > 0; }

/* ---- the module's life and its globals (7-10, 177) ---- */

static int adds, attached, detached;
/* Declared in AddModuleObjects on each call and compared again by SvGlobals. */
static VelSymbol *run_global, *kept_global;
/* 1 when declaring "svrunglobal" answered NULL, a name that differs from SvRunGlobal only in case. */
static int duplicate_refused;

/* Counts attach and detach notices separately; SvLife reports both next to the AddModuleObjects
   count. */
VEL_EXT_EXPORT void VelAttach(int attach) {
  if (attach) ++attached;
  else ++detached;
}

/* SvLife(): "AddModuleObjects calls/VelAttach(1) calls/VelAttach(0) calls". */
static void SvLife(void) {
  /* Three counters joined by '/', e.g. "2/1/0" after two AddModuleObjects calls, one attach and no
     detach. */
  snprintf(answer, sizeof answer, "%d/%d/%d", adds, attached, detached);
  Answer();
}

/* SvGlobals(): what the global services answered, '/'-separated. */
static void SvGlobals(void) {
  /* The symbol named true is looked up so that set_global's answer on it, trying to store 1, can
     be reported. */
  VelSymbol* constant = vel->find_global("true");
  int one = 1;
  /* Reported as -1 when the symbol has no value or the value is not an Integer. */
  VelValue* value = vel->global_value(run_global);
  /* Fields in order: duplicate refused, same symbol found by name, the run global's value,
     set_global's answer on true, an unknown name giving NULL, and global_value(NULL) giving NULL. */
  snprintf(answer, sizeof answer, "%d/%d/%d/%d/%d/%d", duplicate_refused, vel->find_global("SvRunGlobal") == run_global,
           value && value->type == VEL_T_INTEGER ? value->u.i : -1, vel->set_global(constant, VEL_T_INTEGER, &one),
           vel->find_global("SvNoSuchGlobal") == NULL, vel->global_value(NULL) == NULL);
  Answer();
}

/* ---- symbols by name (174, 175, 177) ---- */

/* SvSymbol(name, how [, value]): symbol_access's answer and the value it left. */
static void SvSymbol(void) {
  /* With no such symbol, done is -1 and symbol_access is never called. */
  VelSymbol* symbol = vel->find_symbol(TextArg(0));
  VelValue* given;
  VelValue value = {0};
  /* When a third argument is given, value starts as a copy of it and the argument itself is also
     passed as the access's one argument. */
  int has = vel->get_parm(2, &given);
  if (has) vel->value_copy(given, &value);
  /* The way of access comes from argument 1 and defaults to 1. */
  int done = symbol ? vel->symbol_access(symbol, IntArg(1, 1), has ? 1 : 0, has ? given : NULL, &value) : -1;
  /* Only an answer of 1 shows the value: a type other than String, Integer or Object prints its
     type number, the three known types print their content, any other answer prints alone. */
  if (done == 1 && value.type != VEL_T_STRING && value.type != VEL_T_INTEGER && value.type != VEL_T_OBJECT)
    snprintf(answer, sizeof answer, "%d:type %d", done, value.type);
  else if (done == 1 && value.type == VEL_T_INTEGER)
    snprintf(answer, sizeof answer, "%d:%d", done, value.u.i);
  else if (done == 1 && value.type == VEL_T_STRING)
    snprintf(answer, sizeof answer, "%d:%s", done, value.u.s ? value.u.s : "");
  else if (done == 1)
    snprintf(answer, sizeof answer, "%d:object", done);
  else
    snprintf(answer, sizeof answer, "%d", done);
  /* Freed on every path, including when symbol_access was skipped and value holds only the copied
     argument. */
  vel->value_free(&value);
  Answer();
}

/* SvFlags(name): the flags before and after asking for persistence, then
 * after clearing it, as hex. */
static void SvFlags(void) {
  /* set_symbol_flags answers the flags held before the call, so the first call returns the
     original flags while setting persistent and constant. */
  VelSymbol* symbol = vel->find_symbol(TextArg(0));
  uint32_t before = vel->set_symbol_flags(symbol, VEL_SYM_PERSISTENT | VEL_SYM_CONSTANT);
  /* Writing the original flags back answers what the first call left, i.e. the flags with
     persistence asked for. */
  uint32_t set = vel->set_symbol_flags(symbol, before);
  /* Writing the same flags again answers them unchanged, so the third field should match the
     first. */
  uint32_t after = vel->set_symbol_flags(symbol, before);
  snprintf(answer, sizeof answer, "%x/%x/%x", (unsigned)before, (unsigned)set, (unsigned)after);
  Answer();
}

/* ---- CP866 characters (15-22) ---- */

static char text[512];

/* Argument 0 is copied into the writable static buffer, cut at 511 characters, because the case
   services take a char pointer; a missing or negative length folds the whole text, else only the
   first n bytes. */
static void Fold(char* (*all)(char*), char* (*some)(char*, size_t)) {
  snprintf(text, sizeof text, "%s", TextArg(0));
  int n = IntArg(1, -1);
  /* The builtin answers whatever pointer the chosen service returned. */
  vel->return_value(VEL_T_STRING, n < 0 ? all(text) : some(text, (size_t)n));
}

/* SvUpper(text [, n]), SvLower(text [, n]). */
static void SvUpper(void) { Fold(vel->str_upper, vel->str_nupper); }
/* Same path as SvUpper, with the lowering services. */
static void SvLower(void) { Fold(vel->str_lower, vel->str_nlower); }

/* SvCase(code): "upper/lower" of one character code. */
static void SvCase(void) {
  /* A missing code counts as character 0. */
  int c = IntArg(0, 0);
  snprintf(answer, sizeof answer, "%d/%d", vel->char_upper(c), vel->char_lower(c));
  Answer();
}

/* SvCompare(a, b [, n]): the sign of the case-insensitive comparison. */
static void SvCompare(void) {
  /* A length in argument 2 switches to the bounded comparison of the first n bytes. */
  int n = IntArg(2, -1);
  int r = n < 0 ? vel->str_icmp(TextArg(0), TextArg(1)) : vel->str_nicmp(TextArg(0), TextArg(1), (size_t)n);
  r = Sign(r);
  vel->return_value(VEL_T_INTEGER, &r);
}

/* ---- paths, settings, the host's settings (13, 14, 23-28, 149) ---- */

/* SvFind(name, dirs, default extension, bare first, must exist): "found:path". */
static void SvFind(void) {
  char path[300];
  /* The last two flags default to 0 (bare name not tried first) and 1 (file must exist); the path
     buffer is printed after the answer, whatever was found. */
  int found = vel->find_in_path(path, sizeof path, TextArg(0), TextArg(1), TextArg(2), IntArg(3, 0), IntArg(4, 1));
  snprintf(answer, sizeof answer, "%d:%s", found, path);
  Answer();
}

/* SvPath(what, a [, b [, c]]): first (path_first_dir), program
 * (program_path), exists (file_exists), split (split_path: "dir|name|ext"),
 * join (join_path), short (join_path into 8 bytes: "fits:text"). */
static void SvPath(void) {
  /* The first argument picks the service; an unknown word returns nothing at all. */
  const char* what = TextArg(0);
  char out[300], dir[300], name[64], ext[16];
  if (!strcmp(what, "first")) {
    vel->path_first_dir(out, sizeof out, TextArg(1), TextArg(2));
    vel->return_value(VEL_T_STRING, out);
  } else if (!strcmp(what, "program")) {
    vel->program_path(out, sizeof out, TextArg(1));
    vel->return_value(VEL_T_STRING, out);
  } else if (!strcmp(what, "exists")) {
    int exists = vel->file_exists(TextArg(1));
    vel->return_value(VEL_T_INTEGER, &exists);
  } else if (!strcmp(what, "split")) {
    vel->split_path(TextArg(1), dir, sizeof dir, name, sizeof name, ext, sizeof ext);
    snprintf(answer, sizeof answer, "%s|%s|%s", dir, name, ext);
    Answer();
  } else if (!strcmp(what, "join")) {
    vel->join_path(out, sizeof out, TextArg(1), TextArg(2), TextArg(3));
    vel->return_value(VEL_T_STRING, out);
  } else if (!strcmp(what, "short")) {
    /* Joins into only 8 bytes of out, so longer paths show what join_path answers when the result
       does not fit, along with what it left in the buffer. */
    int fits = vel->join_path(out, 8, TextArg(1), TextArg(2), TextArg(3));
    snprintf(answer, sizeof answer, "%d:%s", fits, out);
    Answer();
  }
}

/* SvHostSettings(): "dictionary|data directories". */
static void SvHostSettings(void) {
  /* Both host settings joined with '|'. */
  snprintf(answer, sizeof answer, "%s|%s", vel->dictionary_path(), vel->data_dirs());
  Answer();
}

/* Cleared by SvSettings before each read; TakeSetting appends to it once per setting. */
static char collected[900];

/* Appends "key=value;" after the text already collected; snprintf cuts the entry at the end of the
   buffer rather than writing past it. */
static int TakeSetting(const char* key, const char* value, void* context) {
  size_t used = strlen(collected);
  snprintf(collected + used, sizeof collected - used, "%s=%s;", key, value);
  /* Answers 7 only for the stop key passed as context, 0 otherwise; SvSettings reports
     read_settings's answer so tests can see how it treats a callback's nonzero answer. */
  return context && !strcmp(key, (const char*)context) ? 7 : 0;
}

/* SvSettings(file [, stop key]): "answer:KEY=value;..." */
static void SvSettings(void) {
  /* An empty stop key becomes a NULL context, so TakeSetting then answers 0 for every setting. */
  char stop[64];
  snprintf(stop, sizeof stop, "%s", TextArg(1));
  collected[0] = 0;
  int r = vel->read_settings(TextArg(0), TakeSetting, stop[0] ? stop : NULL);
  snprintf(answer, sizeof answer, "%d:%s", r, collected);
  Answer();
}

/* ---- lists (90-104) ---- */

typedef struct Item {
  /* Kept as the first member so a VelListNode pointer from the list services can be cast straight
     back to its Item. */
  VelListNode node; /* first: a node is its item */
  char name;
} Item;

/* Counts the nodes list_clear hands to Destroy; nothing is freed because the items live on the
   stack. */
static int destroyed;
static void Destroy(VelListNode* node) {
  (void)node;
  ++destroyed;
}
/* Matches an item whose one-letter name equals the character the key points to. */
static int IsName(const VelListNode* node, const void* key) { return ((const Item*)node)->name == *(const char*)key; }
/* Appends the item's letter to the text passed as context and answers 5 at 'x', a nonzero value
   whose effect on list_walk shows up in the stop field. */
static int Collect(VelListNode* node, void* context) {
  size_t n = strlen((char*)context);
  ((char*)context)[n] = ((Item*)node)->name;
  ((char*)context)[n + 1] = 0;
  return ((Item*)node)->name == 'x' ? 5 : 0;
}
/* Removes the node being visited from the walked list; answers 1 if removal failed. */
static int RemoveEach(VelListNode* node, void* list) { return vel->list_remove((VelList*)list, node) ? 0 : 1; }

/* SvLists(): the services over two lists, '/'-separated. */
static void SvLists(void) {
  /* Items and lists are locals, so every link made here lives only for this call. */
  Item a = {{0}, 'a'}, b = {{0}, 'b'}, c = {{0}, 'c'}, x = {{0}, 'x'};
  VelList list, other;
  char order[16] = "", walked[16] = "", back[16] = "";
  vel->list_init(&list);
  vel->list_init(&other);
  /* b goes in, a goes before it and c after b, so list holds a, b, c and each successful call
     should add 1. */
  int added = vel->list_add(&list, &b.node) + vel->list_add_first(&list, &a.node) +
              vel->list_insert_after(&list, &b.node, &c.node);
  int twice = vel->list_add(&other, &a.node);               /* in a list already: 0 */
  int foreign = vel->list_insert_after(&other, &a.node, &x.node); /* after a node of another list: 0 */
  vel->list_add(&other, &x.node);
  int stray = vel->list_remove(&list, &x.node); /* not in this list: 0 */
  /* Starting from NULL gives the first node forward and the last node backward, so order spells
     the list front to back and back spells it reversed. */
  for (VelListNode* n = vel->list_next(&list, NULL); n; n = vel->list_next(&list, n))
    order[strlen(order)] = ((Item*)n)->name;
  for (VelListNode* n = vel->list_prev(&list, NULL); n; n = vel->list_prev(&list, n))
    back[strlen(back)] = ((Item*)n)->name;
  char key = 'c';
  VelListNode* found = vel->list_find(&list, IsName, &key);
  /* other holds only x at this point, so walked becomes "x" and stop shows what list_walk answered
     after Collect answered 5. */
  int stop = vel->list_walk(&other, Collect, walked);
  int position = vel->list_index(&list, &c.node);
  int outside = vel->list_index(&list, &x.node);
  /* Asks for position 1 of a three-item list and for position 9, past its end, which should give
     NULL. */
  VelListNode* at1 = vel->list_at(&list, 1);
  VelListNode* at9 = vel->list_at(&list, 9);
  /* Removing b leaves a and c; the count, and then RemoveEach walking the list while removing each
     node, show whether removal during a walk empties it. */
  int removed = vel->list_remove(&list, &b.node);
  int count = vel->list_count(&list);
  int emptied = vel->list_walk(&list, RemoveEach, &list);
  /* a and b are put back so list_clear has two nodes to hand to Destroy. */
  vel->list_add(&list, &a.node);
  vel->list_add(&list, &b.node);
  vel->list_clear(&list, Destroy);
  snprintf(answer, sizeof answer, "%d/%d/%d/%d/%s/%s/%d/%d:%s/%d/%d/%c/%d/%d/%d/%d/%d/%d/%d/%d", added, twice, foreign,
           stray, order, back, found == &c.node, stop, walked, position, outside, at1 ? ((Item*)at1)->name : '-',
           at9 == NULL, removed, count, emptied, vel->list_count(&list), destroyed, vel->list_first(&list) == NULL,
           a.node.owner == NULL && vel->list_last(&other) == &x.node);
  Answer();
}

/* ---- the value stack (86, 87) ---- */

/* SvStack(v): pushes a copy of v and an Undefined, pops three times (the
 * third finds nothing of its own) and answers "type/type/argument intact". */
static void SvStack(void) {
  VelValue* arg;
  vel->get_parm(0, &arg);
  /* One push copies the argument; pushing NULL pushes an Undefined, checked by type. */
  VelValue* copy = vel->push_value(arg);
  VelValue* none = vel->push_value(NULL);
  int copied = copy && !vel->value_ne(copy, arg);
  int undefined = none && none->type == VEL_T_UNDEFINED;
  /* Three pops for two pushes; argument 0 is fetched again afterwards to show it is the same
     value, unharmed by the extra pop. */
  vel->pop_value();
  vel->pop_value();
  vel->pop_value();
  VelValue* again;
  vel->get_parm(0, &again);
  snprintf(answer, sizeof answer, "%d/%d/%d", copied, undefined, again == arg && again->type == arg->type);
  Answer();
}

/* ---- macros (105, 106, 109) ---- */

/* SvCall(name, argument): call_macro's answer and the macro's value. */
static void SvCall(void) {
  VelSymbol* macro = vel->find_macro(TextArg(0));
  VelValue* arg;
  VelValue result = {0};
  int given = vel->get_parm(1, &arg);
  /* The macro gets one argument only when argument 1 was given; with no such macro done is -1 and
     result stays zeroed. */
  int done = macro ? vel->call_macro(macro, given ? 1 : 0, arg, &result) : -1;
  if (result.type == VEL_T_INTEGER) snprintf(answer, sizeof answer, "%d:%d", done, result.u.i);
  else snprintf(answer, sizeof answer, "%d:type %d", done, result.type);
  vel->value_free(&result);
  Answer();
}

/* SvInvoke(name, n, text): invoke with (Integer n, String text); its result. */
static void SvInvoke(void) {
  VelSymbol* target = vel->find_symbol(TextArg(0));
  int n = IntArg(1, 0);
  char copy[256];
  /* Argument 2 is copied into a local buffer, so the String passed to invoke is not the argument's
     own text. */
  snprintf(copy, sizeof copy, "%s", TextArg(2));
  /* Arguments go as type and value pairs closed by VEL_T_END; when nothing comes back the builtin
     returns no value. */
  const VelValue* result = target ? vel->invoke(target, VEL_T_INTEGER, &n, VEL_T_STRING, copy, VEL_T_END) : NULL;
  if (result) vel->return_value_copy(result);
}

/* ---- the host and the current call (108, 150, 151, 166) ---- */

/* SvHost(): "user number/true/false/missing/echo" exit statuses. */
static void SvHost(void) {
  int user = vel->user_number();
  /* Exit statuses of true, false, a program that cannot be found, and echo run with its text and
     ">". */
  int yes = vel->run_program("true", "", "", "");
  int no = vel->run_program("false", "", "", "");
  int missing = vel->run_program("no_such_program_of_vel", "", "", "");
  int echo = vel->run_program("echo", "from echo", ">", "");
  snprintf(answer, sizeof answer, "%d/%d/%d/%d/%d", user, yes, no, missing, echo);
  Answer();
}

/* SvSite(a, b): which call-site expressions are there: "a/b/third/a is not b". */
static void SvSite(void) {
  /* The builtin is called with two arguments, so a third call-site expression should be absent and
     the first two distinct. */
  const VelExpr *a = vel->call_site_arg(0), *b = vel->call_site_arg(1), *c = vel->call_site_arg(2);
  snprintf(answer, sizeof answer, "%d/%d/%d/%d", a != NULL, b != NULL, c == NULL, a != b);
  Answer();
}

/* data is the pointer given to dispatch_by_name, here the text "data"; the first two arguments are
   read without checking that they exist. */
static void Dispatched(void* data, const char* name) {
  VelValue* first;
  VelValue* second;
  vel->get_parm(0, &first);
  vel->get_parm(1, &second);
  snprintf(answer, sizeof answer, "%s:%s:%d:%s:%d", (const char*)data, name, vel->parm_count(),
           first->type == VEL_T_STRING ? first->u.s : "?", second->type == VEL_T_INTEGER ? second->u.i : -1);
  Answer();
}

/* SvDispatch(x, name, ...): dispatch_by_name, as "data:name:arguments:argument 0:argument 1". */
static void SvDispatch(void) { vel->dispatch_by_name(Dispatched, "data"); }

/* ---- interpreter instances (167-171, 184) ---- */

/* SvInstances(): "modules >= 3/add/drop/drop last/switch/zero". */
static void SvInstances(void) {
  /* Adds one reference and releases two; the interpreter is running, so even the last release
     keeps it. */
  VelInterp* current = vel->current_interp();
  int modules = vel->module_count(current);
  int added = vel->interp_add_ref(current);
  int dropped = vel->interp_release(current);
  int last = vel->interp_release(current); /* running: kept */
  /* switch_interp answers the interpreter it replaced, and switching to NULL answers the current
     one; both should be current here. */
  VelInterp* previous = vel->switch_interp(current);
  VelInterp* back = vel->switch_interp(NULL);
  snprintf(answer, sizeof answer, "%d/%d/%d/%d/%d/%d", modules >= 3, added, dropped, last,
           previous == current && back == current, vel->zero());
  Answer();
}

/* ---- the console (111-148) ---- */

/* SvConsole(): what the console answers without drawing, '/'-separated. */
static void SvConsole(void) {
  int columns = 0, rows = 0;
  vel->screen_size(&columns, &rows);
  VelScreen* saved = vel->save_screen();
  vel->restore_screen(saved);
  vel->release_screen(vel->save_screen());
  VelMachineInfo info;
  /* info is filled with 0xFF first, so any word machine_info leaves untouched fails the check that
     word 0 is 1 and words 1 to 7 are 0. */
  memset(&info, 0xFF, sizeof info);
  vel->machine_info(&info);
  int info_ok = info.words[0] == 1;
  for (int i = 1; i < 8; ++i) info_ok = info_ok && info.words[i] == 0;
  /* Preset to 9s and -1 so the answer shows which fields wait_event overwrote. */
  VelEvent event = {9, 9, 9, 9, 9, 9, -1};
  int code = vel->wait_event(&event);
  vel->nop_140();
  vel->nop_141();
  vel->nop_142();
  vel->nop_143();
  vel->nop_144();
  /* real_ok needs the allocation to answer 0 and the copy and free calls to answer 0. */
  uint32_t real = vel->real_alloc(16);
  int real_ok = real == 0 && vel->real_copy_to(0, &info, 1) == 0 && vel->real_copy_from(&info, 0, 1) == 0 &&
                vel->real_free(0) == 0;
  /* rect_bytes is asked both for a rectangle and for one whose right edge lies left of its start. */
  snprintf(answer, sizeof answer, "%dx%d/%d/%d/%d/%d/%d:%d/%d/%d", columns, rows, saved != NULL,
           (int)vel->rect_bytes(0, 0, 9, 1), (int)vel->rect_bytes(5, 0, 4, 0), info_ok, code, event.code,
           vel->screen_mode(), vel->break_pending() == 0 && real_ok);
  Answer();
}

/* SvDraw(): draws with every drawing service; answers the cursor "x,y,shape". */
static void SvDraw(void) {
  static const char* const lines[] = {"L1", "L2"};
  static const uint8_t attrs[] = {0x02, 0x03};
  /* Two cells, matching the two-cell rectangle saved from column 1 to 2 and restored at columns 30
     to 31. */
  VelCell saved[2];
  vel->clear_screen(' ', 0x07);
  vel->set_attr(0x1F);
  vel->put_text(1, 0, "Hi");
  int attr = vel->get_attr();
  vel->put_text_marked(0, 1, "a~b~c", 0x07, 0x70);
  vel->fill_rect(10, 0, 12, 1, '#', 0x4E);
  vel->draw_frame(1, 0x07, 20, 0, 23, 2);
  vel->put_text_padded(0, 2, "xy", 4);
  vel->put_lines(0, 3, 2, lines, attrs);
  vel->save_rect(1, 0, 2, 0, saved);
  vel->restore_rect(30, 0, 31, 0, saved);
  vel->move_rect(10, 0, 12, 1, 10, 5);
  vel->fill_attr(0, 6, 3, 0x21);
  /* A cell holds the attribute in its high byte and the character in its low byte. */
  vel->fill_cells(0, 7, 2, (VelCell)(0x5A << 8 | 'z'));
  vel->set_cursor_shape(0x0607);
  vel->goto_xy(5, 6);
  vel->flush_screen();
  int x = -1, y = -1;
  /* Cursor position should follow goto_xy; get_cursor answers the shape and writes the position. */
  int shape = vel->get_cursor(&x, &y);
  snprintf(answer, sizeof answer, "%x:%d,%d,%x", attr, x, y, shape);
  Answer();
}

/* ---- the record manager and libraries (139, 196) ---- */

/* SvBtrv(path): the status of opening the file (closed again when open). */
static void SvBtrv(void) {
  char position[128] = {0};
  char key[256];
  char owner[8] = {0};
  uint32_t length = 0;
  snprintf(key, sizeof key, "%s", TextArg(0));
  /* Operation 0 with the path as key, its length counting the terminating zero; only on status 0
     is operation 1 sent to close it. */
  int status = vel->btrv(0, position, owner, &length, key, (uint8_t)(strlen(key) + 1), 0);
  if (status == 0) vel->btrv(1, position, owner, &length, key, 0, 0);
  vel->return_value(VEL_T_INTEGER, &status);
}

/* SvLoad(name): load_library's answer. */
static void SvLoad(void) {
  int r = vel->load_library(TextArg(0));
  vel->return_value(VEL_T_INTEGER, &r);
}

/* ---- native objects (185, 187, 188) and a factory ---- */

typedef struct Thing {
  int32_t value;
} Thing;

/* The create hook answers the address of this word whatever the object data; SvNative checks that
   address comes back. */
static int user_word;
static void* Hook(void* data) {
  (void)data;
  return &user_word;
}
/* Argument 0 is the object, so the initial value is argument 1, taken only for a new object. */
static void ThingInit(void* data, int new_object) {
  VelValue* v;
  if (new_object && vel->get_parm(1, &v) && v->type == VEL_T_INTEGER) ((Thing*)data)->value = v->u.i;
}
static int GetValue(void* data, VelValue* result) {
  vel->value_free(result);
  vel->value_set(result, VEL_T_INTEGER, &((Thing*)data)->value);
  return 0;
}
/* Value has a getter only. */
static VelMember thing_members[] = {
    {.name = "Value", .number = -1, .kind = VEL_KIND_PROPERTY, .fn.getter = GetValue},
    {.name = "Init", .number = VEL_MEMBER_INIT, .kind = VEL_KIND_METHOD, .fn.init = ThingInit},
    {.name = "Hook", .number = VEL_MEMBER_CREATE_HOOK, .kind = VEL_KIND_METHOD, .fn.create_hook = Hook},
    {.name = NULL},
};
static VelClassTable thing_class = {.name = "TSvThing", .data_size = sizeof(Thing), .members = thing_members};
static VelClass* thing;

/* SvNative(): "user data/class/native/other name refused/not native". */
static void SvNative(void) {
  void* user = NULL;
  void* found_user = NULL;
  VelObject* o = vel->create_native_ex(thing, NULL, &user);
  if (!o) return;
  /* Asked with a lowercase class name and for the hook's user word. */
  VelObject* native = vel->native_of("tsvthing", o, &found_user);
  /* Preset to a non-null pointer so refused proves native_of cleared it for a class the object is
     not. */
  void* none_user = &user;
  int refused = vel->native_of("TOther", o, &none_user) == NULL && none_user == NULL;
  snprintf(answer, sizeof answer, "%d/%d/%d/%d/%d", user == &user_word, vel->class_of(o) == thing,
           native == o && found_user == &user_word, refused, vel->class_of(NULL) == NULL);
  /* The object made here is released before answering, so only the text remains. */
  o->ops->release(o);
  Answer();
}

/* The factory keeps no data of its own. */
static int FactoryInit(void** data) {
  *data = NULL;
  return 0;
}
static VelObject* FactoryCreate(void* data, const char* name) {
  (void)data;
  /* Creates a TSvThing for the name TSvMade in any case, so it needs thing registered first. */
  return vel->str_icmp(name, "TSvMade") == 0 ? vel->create_native(thing, NULL) : NULL;
}

/* ---- entry points ---- */

VEL_EXT_EXPORT int VelSetCallBacks(const VelServices* table) {
  /* A table older than VEL_EXT_VERSION is refused with 0; a null table skips the version check. */
  if (table && table->version() < VEL_EXT_VERSION) return 0;
  vel = table;
  return VEL_EXT_ANSWER;
}

VEL_EXT_EXPORT void AddModuleObjects(void) {
  /* The type 0 entries, SvPath and SvInvoke, answer values of different types. */
  static const struct {
    const char* name;
    int type;
    VelBuiltinFn fn;
  } builtins[] = {
      {"SvLife", VEL_T_STRING, SvLife},         {"SvGlobals", VEL_T_STRING, SvGlobals},
      {"SvSymbol", VEL_T_STRING, SvSymbol},     {"SvFlags", VEL_T_STRING, SvFlags},
      {"SvUpper", VEL_T_STRING, SvUpper},       {"SvLower", VEL_T_STRING, SvLower},
      {"SvCase", VEL_T_STRING, SvCase},         {"SvCompare", VEL_T_INTEGER, SvCompare},
      {"SvFind", VEL_T_STRING, SvFind},         {"SvPath", 0, SvPath},
      {"SvHostSettings", VEL_T_STRING, SvHostSettings}, {"SvSettings", VEL_T_STRING, SvSettings},
      {"SvLists", VEL_T_STRING, SvLists},       {"SvStack", VEL_T_STRING, SvStack},
      {"SvCall", VEL_T_STRING, SvCall},         {"SvInvoke", 0, SvInvoke},
      {"SvHost", VEL_T_STRING, SvHost},         {"SvSite", VEL_T_STRING, SvSite},
      {"SvDispatch", VEL_T_STRING, SvDispatch}, {"SvInstances", VEL_T_STRING, SvInstances},
      {"SvConsole", VEL_T_STRING, SvConsole},   {"SvDraw", VEL_T_STRING, SvDraw},
      {"SvBtrv", VEL_T_INTEGER, SvBtrv},        {"SvLoad", VEL_T_INTEGER, SvLoad},
      {"SvNative", VEL_T_STRING, SvNative},
  };
  ++adds;
  for (size_t i = 0; i < sizeof builtins / sizeof builtins[0]; ++i)
    vel->add_builtin(builtins[i].type, builtins[i].name, builtins[i].fn, 0);
  int seven = 7;
  /* The run global is declared as Integer and set to 7 in every AddModuleObjects call. */
  run_global = vel->declare_global(VEL_T_INTEGER, "SvRunGlobal");
  vel->set_global(run_global, VEL_T_INTEGER, &seven);
  /* Marked persistent before its first value is stored, so that value can survive into a later
     run. */
  kept_global = vel->declare_global(0, "SvKeptGlobal");
  vel->set_symbol_flags(kept_global, VEL_SYM_PERSISTENT);
  vel->set_global(kept_global, VEL_T_STRING, "first");
  /* A second declaration that differs only in case; its refusal is kept for SvGlobals. */
  duplicate_refused = vel->declare_global(0, "svrunglobal") == NULL;
  /* Registered before the factory, whose FactoryCreate uses thing. */
  thing = vel->register_class(&thing_class, 1);
  vel->add_factory(FactoryInit, NULL, FactoryCreate);
}
