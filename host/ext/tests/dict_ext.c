/* An extension library that works on the dictionary and its record files
 * through the services table (slots 29-78, 110, 189-195), one builtin per
 * group; each logs in to the dictionary the host handed over (or a given
 * one), does its work, logs out and answers what the services did as a
 * '/'-separated text the tests compare. The dictionary (ACCT, BLOB, VAR,
 * ALT) is made by the tests. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "vel_ext.h"

/* Each builtin registered by AddModuleObjects logs in to a dictionary through the services table
   kept in vel, drives one group of dictionary, record, stream or transaction services, logs out
   and returns what it saw as one string. Results collect in the shared buffer answer: Reset
   empties it, Add appends '/'-separated items, and Answer hands the text to the host. So each
   builtin calls Reset before its first Add and Answer last. The statics r, noted,
   answer_field_name, allocated, released and acs_built are shared between the builtins and the
   callbacks Noting, Allocate, Release and CountingAcs, and the builtins reset them before reading
   them. VelSetCallBacks must run before any other entry point, since every call to the host goes
   through vel. */
static const VelServices* vel;

/* ---- answers ---- */

static char answer[2048];

/* Without this at the start of a builtin, Add would append to the previous builtin's answer. */
static void Reset(void) { answer[0] = 0; }

/* Appends one item, '/' before all but the first. */
static void Add(const char* format, ...) {
  /* The separator is written only when the buffer already holds text and has room for it.
     vsnprintf then stops at the buffer's end, so an over-long answer is cut short rather than
     overrun. Example: with answer "1", Add("%d", 0) gives "1/0". */
  size_t used = strlen(answer);
  va_list args;
  if (used && used < sizeof answer - 1) answer[used++] = '/', answer[used] = 0;
  va_start(args, format);
  vsnprintf(answer + used, sizeof answer - used, format, args);
  va_end(args);
}

/* Hands the accumulated text to the host as the builtin's string result, so it belongs after the
   last Add. */
static void Answer(void) { vel->return_value(VEL_T_STRING, answer); }

/* Answers of services called one after another (C leaves the order in
 * which a call's arguments are evaluated open). */
static int r[8];

/* Gives parameter n's text, or an empty string when the parameter is missing, is not a string or
   holds a null pointer, so callers can pass the result straight to services. */
static const char* TextArg(int n) {
  VelValue* v;
  return vel->get_parm(n, &v) && v->type == VEL_T_STRING && v->u.s ? v->u.s : "";
}

/* ---- an error handler that notes what it is told ---- */

static char noted[512];
/* Only DkHandler sets this, around one lookup, and then puts it back to 0. */
static int answer_field_name; /* what kind 7 answers; 0: the usual -3 */

/* Records each call as kind:value:name, comma-separated, into noted; snprintf cuts the text off
   when noted is full. The return value is the status the library is to keep: a status report
   echoes its value, a bad field name gets answer_field_name or VEL_DBK_BAD_PARAMETER, a sleep gets
   0, and any other kind gets VEL_DBK_BAD_PARAMETER. */
static int Noting(VelDbkContext* context, int kind, const VelDbkErrorDetail* detail) {
  size_t used = strlen(noted);
  (void)context;
  snprintf(noted + used, sizeof noted - used, "%s%d:%d:%s", used ? "," : "", kind, (int)detail->value, detail->name);
  switch (kind) {
    case VEL_DBK_ERR_STATUS: return detail->value;
    case VEL_DBK_ERR_FIELD_NAME: return answer_field_name ? answer_field_name : VEL_DBK_BAD_PARAMETER;
    case VEL_DBK_ERR_SLEEP: return 0;
    default: return VEL_DBK_BAD_PARAMETER;
  }
}

/* ---- a counting allocator ---- */

static int allocated, released;
/* Counts each block before forwarding to the host's allocator. DkLogins compares this count with
   released to check that every block obtained through this pair is given back. */
static void* Allocate(size_t size) {
  ++allocated;
  return vel->mem_alloc(size);
}
static void Release(void* block) {
  ++released;
  vel->mem_free(block);
}

/* ---- helpers ---- */

static VelDbkContext* Login(void) { return vel->dbk_login_module(NULL, NULL, NULL, 0, NULL, 0, NULL); }

/* The last part of a path. */
static const char* Base(const char* path) {
  /* strrchr finds the last slash; with none, the whole path is returned. Example: "data/acct.dat"
     gives "acct.dat". */
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static int32_t Code(VelBfile* f) {
  /* The -1 preset is what comes back if the service stores nothing into code. */
  int32_t code = -1;
  vel->bfile_get_field(f, 0, NULL, &code, VEL_FIELD_LONG, 4);
  return code;
}

/* Walks the file from its start with next; the codes, then the final status. */
static void Walk(VelBfile* f) {
  /* The codes build up in a local list so that the whole walk becomes one answer item. Example:
     codes 10, 20 and 30 followed by ending status s give "10,20,30;s". */
  char codes[256] = "";
  int st;
  /* Rewinding first makes the walk independent of where earlier calls left the position. */
  vel->bfile_rewind(f);
  /* The loop ends at the first nonzero status, and that status is reported after the codes. */
  while ((st = vel->bfile_next(f)) == 0) {
    size_t used = strlen(codes);
    snprintf(codes + used, sizeof codes - used, "%s%d", used ? "," : "", (int)Code(f));
  }
  Add("%s;%d", codes, st);
}

/* Inserts an ACCT record. */
static int PutAcct(VelBfile* f, int32_t code, const char* name, double sum) {
  char day[] = "01.02.2024";
  /* Clearing first keeps values of the previously current record out of the new one. */
  vel->bfile_clear_record(f);
  /* The fields are addressed both ways: by name with index -1, and by index with a NULL name. */
  vel->bfile_put_field(f, -1, "CODE", &code, VEL_FIELD_LONG, 0);
  vel->bfile_put_field(f, 1, NULL, name, VEL_FIELD_STRING, 0);
  vel->bfile_put_field(f, -1, "\x91\x93\x8C\x8C\x80", &sum, VEL_FIELD_DOUBLE, 0);
  vel->bfile_put_field(f, -1, "day", day, VEL_FIELD_STRING, 0);
  return vel->bfile_insert(f, -1);
}

/* Searches ACCT by code with key 0: "status:code found". */
static void FindCode(VelBfile* f, int how, int32_t code) {
  int st;
  vel->bfile_clear_record(f);
  /* Field 0 carries the code that key 0 searches on, and how picks the comparison. Example:
     VEL_FIND_GREATER with 20 looks for the next code above 20. */
  vel->bfile_put_field(f, 0, NULL, &code, VEL_FIELD_LONG, 0);
  st = vel->bfile_find(f, how);
  /* After a failure the code is given as 0 instead of being read from the record buffer. A hit on
     30 gives "0:30". */
  Add("%d:%d", st, st == 0 ? (int)Code(f) : 0);
}

static VelBfile* FreshAcct(VelDbkContext* c) {
  /* The creation status is ignored; the open's result is NULL when it fails, which DkRecords
     checks. */
  vel->dbk_create_file(c, "ACCT", NULL);
  return vel->bfile_open(c, "ACCT", NULL, VEL_OPEN_NORMAL, 0);
}

/* ---- contexts (29-31, 36, 48, 50) ---- */

/* DkLogins(dictionary, data directory): the module login with the host's
 * settings, without dictionary, with a missing one, and the general login
 * with an allocator and a handler. */
static void DkLogins(void) {
  VelDbkError error;
  VelDbkContext* c;
  char path[512];
  int st;
  Reset();
  /* Login with the host's settings, the sixth argument 1 and an error block. */
  c = vel->dbk_login_module(NULL, NULL, NULL, 0, NULL, 1, &error);
  Add("%d", c != NULL);
  Add("%d", vel->dbk_count_files(c));
  Add("%d", vel->dbk_set_use_blob(c, 0));
  vel->dbk_create_file(c, "ACCT", NULL);
  /* The name is given in lower case although the file was created as ACCT; on success, path
     receives the file's path. */
  st = vel->dbk_find_file(c, "acct", path, sizeof path);
  Add("%d:%s", st, path);
  /* A 4-byte buffer is too small for the path, so this item shows how a short buffer is answered. */
  Add("%d", vel->dbk_find_file(c, "acct", path, 4));
  vel->dbk_logout(c);

  /* Empty strings in place of the dictionary and the directory; the count and the NULL test of
     ACCT's entry show what such a login sees. */
  c = vel->dbk_login_module("", NULL, NULL, 0, "", 0, NULL);
  Add("%d:%d", c != NULL, vel->dbk_count_files(c));
  Add("%d", vel->dbk_get_struct(c, "ACCT") == NULL);
  vel->dbk_logout(c);

  /* Filling the block with 0x55 makes visible which fields the failed login overwrites. */
  memset(&error, 0x55, sizeof error);
  c = vel->dbk_login_module("none.def", NULL, NULL, 0, NULL, 0, &error);
  Add("%d:%d:%d:%d:%s", c == NULL, (int)error.btrieve, (int)error.status, (int)error.operation, error.text);

  /* noted is emptied so the item holds only what the handler hears from this failed login. */
  noted[0] = 0;
  c = vel->dbk_login("none.def", Noting, NULL, NULL, NULL, 1, 1, NULL, NULL);
  Add("%d:%s", c == NULL, noted);

  /* The counters are zeroed so the final item covers only this login. It is 1 only if more than
     one block was allocated and every allocation was matched by a release by the time of logout. */
  allocated = released = 0;
  c = vel->dbk_login(TextArg(0), Noting, Allocate, Release, "", 1, 0, &error, TextArg(1));
  Add("%d", c != NULL);
  Add("%d", vel->dbk_count_files(c));
  /* A NULL entry is passed to the free service, and a description is loaded and released at once
     so the allocator is exercised. */
  vel->dbk_free_entry(NULL);
  vel->struc_release(vel->struc_load(c, "ACCT", 0));
  vel->dbk_logout(c);
  Add("%d", allocated > 1 && allocated == released);
  Answer();
}

/* ---- setters and the last error (32-36) ---- */

static int acs_built;
/* Fills a collating-sequence block: a first byte 0xAC, an 8-byte name, then the 256 byte values in
   their own order, with the rest zero. Each call adds the int that argument points to onto
   acs_built, so argument must point to an int. */
static void CountingAcs(uint8_t* block, void* argument) {
  memset(block, 0, VEL_DBK_ACS_SIZE);
  block[0] = 0xAC;
  memcpy(block + 1, "MYORDER ", 8);
  for (int i = 0; i < 256; ++i) block[9 + i] = (uint8_t)i;
  acs_built += *(int*)argument;
}

/* DkSetters(): lock bias, silent statuses, the collating sequence builder
 * (used when ALT, whose key has the alternate order, is created), the
 * status and error block of a failure. */
static void DkSetters(void) {
  VelDbkContext* c = Login();
  VelDbkAcsBuilder built_in;
  VelDbkError error;
  int one = 1;
  Reset();
  /* Bias 300 and then 0; the two results show what each call reports. */
  r[0] = vel->dbk_set_lock_bias(c, 300);
  r[1] = vel->dbk_set_lock_bias(c, 0);
  Add("%d,%d", r[0], r[1]);
  /* Status 9 is marked off, on and on again, then status 201 is marked on, so the answer shows
     what a repeat and another status return. */
  r[0] = vel->dbk_set_status_mark(c, 9, 0);
  r[1] = vel->dbk_set_status_mark(c, 9, 1);
  r[2] = vel->dbk_set_status_mark(c, 9, 1);
  r[3] = vel->dbk_set_status_mark(c, 201, 1);
  Add("%d,%d,%d,%d", r[0], r[1], r[2], r[3]);
  /* With one = 1, acs_built counts the calls to the builder, and built_in keeps the builder in
     place before this one so it can be put back. */
  built_in = vel->dbk_set_acs_builder(c, CountingAcs, &one);
  acs_built = 0;
  r[0] = vel->dbk_create_file(c, "ALT", NULL);
  Add("%d:%d", r[0], acs_built);
  /* 1 when installing NULL hands back CountingAcs, the builder set before. */
  Add("%d", vel->dbk_set_acs_builder(c, NULL, NULL) == CountingAcs);
  /* After built_in is put back, the second creation of ALT shows whether acs_built still grows. */
  Add("%d", vel->dbk_set_acs_builder(c, built_in, NULL) == built_in);
  r[0] = vel->dbk_create_file(c, "ALT", NULL);
  Add("%d:%d", r[0], acs_built);
  /* Creating an unknown file fails, so dbk_status and the error block then describe that failure. */
  Add("%d", vel->dbk_create_file(c, "NOFILE", NULL));
  Add("%d", vel->dbk_status(c, &error));
  Add("%d:%d:%d:%s", (int)error.btrieve, (int)error.status, (int)error.operation, error.text);
  vel->dbk_logout(c);
  Answer();
}

/* ---- the dictionary (37-50) ---- */

/* DkEntry(name): the raw entry: "field count/key count/file name/first
 * field name/code of the file record in the field", or the status. */
static void DkEntry(void) {
  VelDbkContext* c = Login();
  VelDbkEntry* e = vel->dbk_get_struct(c, TextArg(0));
  Reset();
  if (e) {
    uint32_t code, file_code;
    /* The first four bytes of the file record and bytes 5 to 8 of the field area are compared as
       raw integers. The file name is read at offset 5, and the first field's name at
       VEL_DBK_RECORD_SIZE + 11 in the field area. */
    memcpy(&code, e->file, 4);
    memcpy(&file_code, e->fields + 5, 4);
    Add("%d/%d/%s/%s/%c%c/%d", (int)e->field_count, (int)e->key_count, (const char*)e->file + 5,
        (const char*)e->fields + VEL_DBK_RECORD_SIZE + 11, e->fields[4], e->keys[4], code == file_code);
  } else {
    /* With no entry, the item is the context's status. */
    Add("none:%d", vel->dbk_status(c, NULL));
  }
  vel->dbk_free_entry(e);
  vel->dbk_free_entry(e); /* a second time: refused */
  vel->dbk_logout(c);
  Answer();
}

/* DkStruct(): a description and its lookups. */
static void DkStruct(void) {
  VelDbkContext* c = Login();
  /* The first item is 1 only when both loads return the same pointer. */
  VelDbkStruct* d = vel->struc_load(c, "ACCT", 1);
  VelDbkStruct* again = vel->struc_load(c, "ACCT", 0);
  VelDbkStructInfo info;
  VelDbkField field;
  const char* comment;
  Reset();
  Add("%d", d != NULL && d == again);
  Add("%d", vel->struc_info(d, &info));
  Add("%s:%d:%d:%d:%d:%d", info.name, (int)info.segment_count, (int)info.key_count, (int)info.record_size,
      info.has_comments, info.use_blob);
  /* Lookups by the name in lower case, by the escaped name, and by a name that is absent. */
  Add("%d,%d,%d", vel->struc_field_index(d, "name"), vel->struc_field_index(d, "\xE1\xE3\xAC\xAC\xA0"),
      vel->struc_field_index(d, "nope"));
  Add("%s,%s", vel->struc_field_name(d, 3), vel->struc_field_name(d, 4));
  comment = vel->struc_field_comment(d, 4);
  Add("%s,%s,%d", vel->struc_field_comment(d, 0), vel->struc_field_comment(d, 1), comment == NULL);
  Add("%d", (int)vel->struc_record_size(d));
  Add("%d", vel->struc_field(d, 2, &field));
  Add("%d:%d:%d:%d", (int)field.size, (int)field.offset, (int)field.length, (int)field.point);
  /* Field 4 and index -1 are asked for with no output record. */
  Add("%d,%d", vel->struc_field(d, 4, NULL), vel->struc_field(d, -1, NULL));
  /* An unknown file and ACCT's name in lower case. */
  Add("%d,%d", vel->struc_load(c, "NOFILE", 0) == NULL, vel->struc_load(c, "acct", 0) == NULL);
  /* There is one release more than there were loads, so r shows how the library counts them. */
  r[0] = vel->struc_release(d);
  r[1] = vel->struc_release(again);
  r[2] = vel->struc_release(d);
  Add("%d,%d,%d", r[0], r[1], r[2]);
  d = vel->struc_load(c, "BLOB", 0);
  vel->struc_info(d, &info);
  /* BLOB's flags and the comment of its field 0. */
  Add("%d:%x:%s", info.use_blob, info.file_flags, vel->struc_field_comment(d, 0));
  vel->dbk_logout(c);
  Answer();
}

/* Adds each file as name(comment) and returns nonzero once the counter reaches 0. With a start of
   2 it asks to stop after the second file. With -1 the counter goes -2, -3 and so on, never
   reaching 0, so every file is visited. */
static int EnumNames(const VelDbkFileInfo* file, void* argument) {
  int* stop_after = (int*)argument;
  Add("%s(%s)", file->name, file->comment);
  return --*stop_after == 0;
}

/* DkFiles(): the files in name order, the walk stopped after two, the count. */
static void DkFiles(void) {
  VelDbkContext* c = Login();
  int all = -1, two = 2;
  Reset();
  Add("%d", vel->dbk_enum_files(c, EnumNames, &all));
  Add("%d", vel->dbk_enum_files(c, EnumNames, &two));
  Add("%d", vel->dbk_count_files(c));
  /* The walk with a NULL callback. */
  Add("%d", vel->dbk_enum_files(c, NULL, NULL));
  vel->dbk_logout(c);
  Answer();
}

/* ---- record operations (51-69) ---- */

/* DkRecords(): inserts, key searches, walks in the orders of the key
 * numbers, positions, raw operations, updates and deletes on ACCT. */
static void DkRecords(void) {
  VelDbkContext* c = Login();
  VelBfile* f = FreshAcct(c);
  VelBfileInfo info;
  uint32_t position = 0;
  char text[32];
  int32_t n;
  double sum;
  Reset();
  Add("%d", f != NULL);
  /* The fourth insert repeats code 10, so r[3] shows how a duplicate key is answered. */
  r[0] = PutAcct(f, 30, "c30", 3.25);
  r[1] = PutAcct(f, 10, "c10", 1.5);
  r[2] = PutAcct(f, 20, "c20", 2);
  r[3] = PutAcct(f, 10, "again", 0);
  Add("%d,%d,%d,%d", r[0], r[1], r[2], r[3]);
  FindCode(f, VEL_FIND_EQUAL, 20);
  /* The same record is read by the name NAME, then field 3 by index. */
  vel->bfile_get_field(f, -1, "NAME", text, VEL_FIELD_STRING, sizeof text);
  Add("%s", text);
  vel->bfile_get_field(f, 3, NULL, text, VEL_FIELD_STRING, sizeof text);
  Add("%s", text);
  FindCode(f, VEL_FIND_GREATER, 20);
  FindCode(f, VEL_FIND_LESS, 20);
  FindCode(f, VEL_FIND_GREATER_EQUAL, 25);
  FindCode(f, VEL_FIND_LESS_EQUAL, 25);
  FindCode(f, VEL_FIND_EQUAL, 99);
  /* Mode 6 is passed as the search mode. */
  Add("%d", vel->bfile_find(f, 6));
  Walk(f);
  r[0] = vel->bfile_prev(f); /* not positioned after the end: the last */
  Add("%d:%d", r[0], (int)Code(f));
  r[0] = vel->bfile_prev(f);
  Add("%d:%d", r[0], (int)Code(f));
  /* The current record's position is kept. After moving on with next, get_direct with it shows
     which record that position brings back. */
  r[0] = vel->bfile_get_position(f, &position);
  Add("%d:%d", r[0], position != 0);
  vel->bfile_next(f);
  r[0] = vel->bfile_get_direct(f, position);
  Add("%d:%d", r[0], (int)Code(f));
  vel->bfile_next(f);
  vel->bfile_rewind(f);
  /* A direct read with position 0 after rewinding. */
  r[0] = vel->bfile_get_direct(f, 0);
  Add("%d:%d", r[0], (int)Code(f));
  /* Key number -1, then a walk in that state. */
  Add("%d", vel->bfile_set_key_number(f, -1));
  Walk(f);
  r[0] = vel->bfile_set_key_number(f, 1);
  /* Key 1, then the out-of-range key 256. */
  r[1] = vel->bfile_set_key_number(f, 256);
  Add("%d,%d", r[0], r[1]);
  r[0] = vel->bfile_operation(f, 13); /* Get Last by NAME */
  Add("%d:%d", r[0], (int)Code(f));
  vel->bfile_set_key_number(f, 0);
  FindCode(f, VEL_FIND_EQUAL, 10);
  /* A double is stored into field 2 and read back as a long and as a string, showing the service's
     conversions. */
  sum = 7.75;
  vel->bfile_put_field(f, 2, NULL, &sum, VEL_FIELD_DOUBLE, 0);
  Add("%d", vel->bfile_update(f, -1));
  FindCode(f, VEL_FIND_EQUAL, 10);
  vel->bfile_get_field(f, 2, NULL, &n, VEL_FIELD_LONG, 4);
  vel->bfile_get_field(f, 2, NULL, text, VEL_FIELD_STRING, sizeof text);
  Add("%d:%s", (int)n, text);
  /* Code 20 is deleted; the walk after it lists what remains. */
  FindCode(f, VEL_FIND_EQUAL, 20);
  Add("%d", vel->bfile_delete(f));
  Walk(f);
  /* DAY is read as a long, and field 9 by index. */
  Add("%d,%d", vel->bfile_get_field(f, -1, "DAY", &n, VEL_FIELD_LONG, 4),
      vel->bfile_get_field(f, 9, NULL, &n, VEL_FIELD_LONG, 4));
  vel->bfile_record(f, &info);
  /* Base drops the directory so the item does not depend on where the data lies. */
  Add("%s:%d:%d:%d:%d:%d:%d", Base(info.path), (int)info.fixed_length, (int)info.record_capacity,
      (int)info.key_length, info.variable, info.has_stream, info.description != NULL);
  /* The description taken from bfile_record is released here by the caller. */
  Add("%d:%d", vel->struc_field_index(info.description, "day"), vel->struc_release(info.description));
  Add("%d", vel->bfile_unlock(f, -2, 0));
  /* Once the owner is SECRET, the open without it and the read-only open with it show how the
     owner name is checked. */
  Add("%d", vel->bfile_set_owner(f, "SECRET", 0));
  r[0] = vel->bfile_close(f);
  /* Closing the same file a second time. */
  r[1] = vel->bfile_close(f);
  Add("%d,%d", r[0], r[1]);
  Add("%d", vel->bfile_open_path(c, "acct", NULL, VEL_OPEN_NORMAL, 0) == NULL);
  Add("%d", vel->dbk_status(c, NULL));
  f = vel->bfile_open_path(c, "acct", "SECRET", VEL_OPEN_READ_ONLY, 0);
  vel->bfile_record(f, &info);
  Add("%d:%d:%d", f != NULL, info.description == NULL, vel->bfile_next(f));
  Add("%d", vel->bfile_get_field(f, 0, NULL, &n, VEL_FIELD_LONG, 4));
  /* An insert on the file opened read-only. */
  Add("%d", vel->bfile_insert(f, -1));
  Add("%d", vel->bfile_open(c, "NOFILE", NULL, 0, 0) == NULL);
  vel->dbk_logout(c); /* closes f */
  Answer();
}

/* ---- bindings (72, 73) and the handler ---- */

/* DkBind(): variables bound to fields are written before inserts and
 * searches and read after reads; what the handler saw of bad bindings. */
static void DkBind(void) {
  /* Noting is the handler here, so bad bindings are reported into noted. */
  VelDbkContext* c = vel->dbk_login_module(NULL, Noting, NULL, 1, NULL, 0, NULL);
  VelBfile* f = FreshAcct(c);
  int32_t code = 0, wrong = 0;
  char name[22] = "";
  double sum = 0;
  int i;
  noted[0] = 0;
  Reset();
  r[0] = vel->bfile_bind(f, "code", &code, VEL_FIELD_LONG, 0);
  r[1] = vel->bfile_bind(f, "NAME", name, VEL_FIELD_STRING, sizeof name);
  r[2] = vel->bfile_bind(f, "\xE1\xE3\xAC\xAC\xA0", &sum, VEL_FIELD_DOUBLE, 0);
  /* The absent name and DAY bound as a long make r[3], r[4] and noted show how bad bindings are
     handled. */
  r[3] = vel->bfile_bind(f, "nope", &wrong, VEL_FIELD_LONG, 0);
  r[4] = vel->bfile_bind(f, "DAY", &wrong, VEL_FIELD_LONG, 0);
  Add("%d%d%d%d%d", r[0], r[1], r[2], r[3], r[4]);
  Add("%s", noted);
  /* Each insert takes its values from the bound variables: codes 10, 20 and 30, names b1 to b3,
     sums 1.5, 2.5 and 3.5. */
  for (i = 1; i <= 3; ++i) {
    code = i * 10;
    snprintf(name, sizeof name, "b%d", i);
    sum = i + 0.5;
    vel->bfile_insert(f, -1);
  }
  /* Only code is set before the search. name and sum are cleared, so any values in the answer were
     filled in from the record found. */
  code = 20;
  name[0] = 0;
  sum = 0;
  r[0] = vel->bfile_find(f, VEL_FIND_EQUAL);
  Add("%d:%d:%s:%g", r[0], (int)code, name, sum);
  vel->bfile_next(f);
  Add("%d:%s:%g", (int)code, name, sum);
  /* The values printed after prev show whether unbinding stopped the updates. */
  Add("%d", vel->bfile_unbind(f));
  vel->bfile_prev(f);
  Add("%d:%s", (int)code, name);
  vel->dbk_logout(c);
  Answer();
}

/* DkHandler(): the handler's answers become the statuses kept. */
static void DkHandler(void) {
  VelDbkContext* c = vel->dbk_login_module(NULL, Noting, NULL, 1, NULL, 0, NULL);
  VelBfile* f = FreshAcct(c);
  VelDbkError error;
  int32_t n = 0;
  Reset();
  noted[0] = 0;
  /* Noting returns 77 for this one bad name, so the items show whether the library keeps the
     handler's answer as the status. */
  answer_field_name = 77;
  Add("%d", vel->bfile_get_field(f, -1, "NOPE", &n, VEL_FIELD_LONG, 0));
  answer_field_name = 0;
  Add("%d", vel->dbk_status(c, &error));
  Add("%d:%d:%s", (int)error.btrieve, (int)error.status, error.text);
  /* Field 3 is written as a long. */
  Add("%d", vel->bfile_put_field(f, 3, NULL, &n, VEL_FIELD_LONG, 0));
  FindCode(f, VEL_FIND_EQUAL, 5); /* 4 is silent */
  /* Clearing the mark for status 4 lets the second failed search reach the handler and appear in
     noted. */
  vel->dbk_set_status_mark(c, 4, 0);
  FindCode(f, VEL_FIND_EQUAL, 5);
  Add("%s", noted);
  vel->dbk_logout(c);
  Answer();
}

/* ---- the variable part (69, 74-78, 110, 189-192) ---- */

/* DkStream(): the stream of a BLOB record written, read, sought, its kind
 * set and cut; a long stream across several windows. */
static void DkStream(void) {
  VelDbkContext* c = Login();
  VelBfile* f;
  VelBfileInfo info;
  char text[64] = "";
  /* static keeps the two 5000-byte buffers off the stack. */
  static char big[5000], back[5000];
  int32_t id = 1;
  uint32_t got;
  int i;
  Reset();
  vel->dbk_create_file(c, "BLOB", NULL);
  f = vel->bfile_open(c, "BLOB", NULL, VEL_OPEN_NORMAL, 0);
  vel->bfile_record(f, &info);
  Add("%d:%d:%d", info.variable, info.has_stream, info.stream_mode);
  vel->bfile_put_field(f, 0, NULL, &id, VEL_FIELD_LONG, 0);
  Add("%d", vel->bfile_insert(f, -1));
  Add("%d", vel->stream_open(f, VEL_STREAM_WRITE));
  Add("%u", (unsigned)vel->stream_write(f, "hello, stream", 13));
  /* Kind 7, then 300. */
  r[0] = vel->stream_kind(f, 7);
  r[1] = vel->stream_kind(f, 300);
  Add("%d,%d", r[0], r[1]);
  Add("%d", vel->stream_close(f));
  vel->bfile_rewind(f);
  vel->bfile_next(f);
  Add("%d", vel->stream_open(f, VEL_STREAM_READ));
  Add("%u", (unsigned)vel->stream_length(f));
  /* Each read asks for at most 63 bytes, so text[got] stays inside the 64-byte buffer. */
  got = vel->stream_read(f, text, 5);
  text[got] = 0;
  Add("%s:%u", text, (unsigned)vel->stream_offset(f));
  Add("%d", vel->stream_seek(f, 7));
  got = vel->stream_read(f, text, sizeof text - 1);
  text[got] = 0;
  Add("%s:%d", text, vel->stream_kind(f, -1));
  /* Seeks past the 13 bytes written. */
  Add("%d", vel->stream_seek(f, 99));
  vel->stream_close(f);
  vel->stream_open(f, VEL_STREAM_READ_WRITE);
  /* Cut at offset 5 in read-write mode; the reread then shows what is left of "hello, stream". */
  vel->stream_seek(f, 5);
  r[0] = vel->stream_truncate(f);
  Add("%d:%u", r[0], (unsigned)vel->stream_length(f));
  vel->stream_close(f);
  vel->stream_open(f, VEL_STREAM_READ);
  got = vel->stream_read(f, text, sizeof text - 1);
  text[got] = 0;
  Add("%s", text);
  vel->stream_close(f);

  id = 2;
  vel->bfile_clear_record(f);
  vel->bfile_put_field(f, 0, NULL, &id, VEL_FIELD_LONG, 0);
  vel->bfile_insert(f, -1);
  /* big cycles through 23 letters, so a window written in the wrong place changes the bytes
     compared. */
  for (i = 0; i < (int)sizeof big; ++i) big[i] = (char)('a' + i % 23);
  vel->stream_open(f, VEL_STREAM_WRITE);
  /* The stream is written in two calls of 1000 and 4000 bytes; got is 5000 when both write
     everything. */
  got = vel->stream_write(f, big, 1000);
  got += vel->stream_write(f, big + 1000, sizeof big - 1000);
  vel->stream_close(f);
  vel->bfile_rewind(f);
  /* After rewinding, prev goes to the last record, id 2. */
  vel->bfile_prev(f);
  vel->stream_open(f, VEL_STREAM_READ);
  r[0] = (int)vel->stream_read(f, back, sizeof back);
  Add("%u:%u:%d", (unsigned)got, (unsigned)vel->stream_length(f), r[0]);
  Add("%d", memcmp(big, back, sizeof big) == 0);
  vel->stream_close(f);
  vel->bfile_close(f);

  f = FreshAcct(c);
  /* The stream services tried on an ACCT file. */
  r[0] = vel->stream_open(f, VEL_STREAM_READ);
  r[1] = vel->stream_kind(f, 1);
  r[2] = (int)vel->stream_write(f, "x", 1);
  Add("%d,%d,%d,%u", r[0], r[1], r[2], (unsigned)vel->stream_length(f));
  vel->dbk_logout(c);
  Answer();
}

/* DkVarPart(): the variable part of VAR records set, inserted, read back,
 * packed and unpacked. */
static void DkVarPart(void) {
  VelDbkContext* c = Login();
  VelBfile* f;
  VelBfileInfo info;
  uint32_t length = 99;
  uint8_t* var;
  int32_t id = 1;
  int packed, i;
  Reset();
  vel->dbk_create_file(c, "VAR", NULL);
  f = vel->bfile_open(c, "VAR", NULL, VEL_OPEN_NORMAL, 0);
  vel->bfile_record(f, &info);
  Add("%d:%d:%d:%d", info.variable, info.has_stream, (int)info.fixed_length, (int)info.record_capacity);
  /* Asks for a 5-byte variable part; length receives its size, and the bytes are written through
     the pointer returned. */
  var = vel->bfile_var_part(f, 5, &length);
  memcpy(var, "abcde", 5);
  vel->bfile_put_field(f, 0, NULL, &id, VEL_FIELD_LONG, 0);
  Add("%u:%d", (unsigned)length, vel->bfile_insert(f, -1));
  id = 2;
  vel->bfile_put_field(f, 0, NULL, &id, VEL_FIELD_LONG, 0);
  /* An insert with 3 as its argument. */
  Add("%d", vel->bfile_insert(f, 3));
  vel->bfile_var_part(f, 0, NULL);
  vel->bfile_rewind(f);
  vel->bfile_next(f);
  var = vel->bfile_var_part(f, -1, &length);
  Add("%u:%.*s", (unsigned)length, (int)length, (const char*)var);
  vel->bfile_next(f);
  vel->bfile_var_part(f, -1, &length);
  Add("%u", (unsigned)length);
  /* The part is grown to 5000, its first 200 bytes become 'q', and its size is set to 200. Packing
     with 0 then gives a length between 1 and 199, and 1 unpacks it back to 200 'q's. */
  var = vel->bfile_var_part(f, 5000, &length);
  Add("%u", (unsigned)length);
  for (i = 0; i < 200; ++i) var[i] = 'q';
  vel->bfile_var_part(f, 200, NULL);
  packed = vel->bfile_pack_var(f, 0);
  Add("%d", packed > 0 && packed < 200);
  Add("%d", vel->bfile_pack_var(f, 1));
  var = vel->bfile_var_part(f, -1, &length);
  Add("%u:%d", (unsigned)length, var[0] == 'q' && var[199] == 'q');
  vel->dbk_logout(c);
  Answer();
}

/* ---- transactions (193-195) ---- */

/* DkTransaction(): an aborted insert leaves nothing, an ended one stays. */
static void DkTransaction(void) {
  VelDbkContext* c = Login();
  VelBfile* f = FreshAcct(c);
  Reset();
  /* An insert of code 1 inside an aborted transaction, then a walk. */
  Add("%d", vel->trn_begin(c, 0, 0));
  PutAcct(f, 1, "one", 1);
  Add("%d", vel->trn_abort(c));
  Walk(f);
  Add("%d", vel->trn_begin(c, 400, 1));
  PutAcct(f, 2, "two", 2);
  Add("%d", vel->trn_end(c));
  Walk(f);
  /* Ending when no transaction is open. */
  Add("%d", vel->trn_end(c));
  /* A NULL context. */
  r[0] = vel->trn_begin(NULL, 0, 0);
  r[1] = vel->trn_abort(NULL);
  Add("%d,%d", r[0], r[1]);
  vel->dbk_logout(c);
  /* The context after its logout. */
  r[0] = vel->trn_begin(c, 0, 0);
  r[1] = vel->trn_end(c);
  r[2] = vel->trn_abort(c);
  Add("%d,%d,%d", r[0], r[1], r[2]);
  Answer();
}

/* ---- handles after their release ---- */

/* DkStale(): every kind of handle after logout, and descriptions the
 * library does not hold. */
static void DkStale(void) {
  VelDbkContext* c = Login();
  VelBfile* f = FreshAcct(c);
  VelDbkStruct* d = vel->struc_load(c, "ACCT", 0);
  VelDbkStructInfo info;
  char buffer[16];
  int32_t n = 0;
  uint32_t length;
  Reset();
  /* Logging out first leaves f, d and c released, so every call below shows how a released handle
     is answered. */
  vel->dbk_logout(c);
  r[0] = vel->bfile_next(f);
  r[1] = vel->bfile_close(f);
  r[2] = vel->bfile_find(f, VEL_FIND_EQUAL);
  r[3] = vel->bfile_rewind(f);
  r[4] = vel->bfile_set_key_number(f, 0);
  Add("%d,%d,%d,%d,%d", r[0], r[1], r[2], r[3], r[4]);
  Add("%d,%d,%d,%d", vel->bfile_record(f, NULL) == NULL, vel->bfile_var_part(f, 1, &length) == NULL,
      vel->bfile_get_field(f, 0, NULL, &n, VEL_FIELD_LONG, 0), vel->bfile_bind(f, "CODE", &n, VEL_FIELD_LONG, 0));
  Add("%d,%d,%u,%u", vel->stream_open(f, 0), vel->stream_kind(f, -1), (unsigned)vel->stream_read(f, buffer, 4),
      (unsigned)vel->stream_length(f));
  Add("%d,%d,%d,%d", vel->struc_info(d, &info), vel->struc_release(d), vel->struc_field_name(d, 0) == NULL,
      vel->struc_field_index(d, "CODE"));
  Add("%d,%d,%d,%d", vel->dbk_status(c, NULL), vel->dbk_count_files(c), vel->dbk_set_use_blob(c, 1),
      vel->struc_load(c, "ACCT", 0) == NULL);
  Add("%d,%d", vel->dbk_find_file(c, "ACCT", buffer, sizeof buffer), vel->bfile_open(c, "ACCT", NULL, 0, 0) == NULL);
  vel->dbk_logout(c); /* a second time: nothing */
  Answer();
}

VEL_EXT_EXPORT int VelSetCallBacks(const VelServices* table) {
  /* A table older than VEL_EXT_VERSION is refused with 0 and leaves vel unchanged. A NULL table is
     accepted and stored. */
  if (table && table->version() < VEL_EXT_VERSION) return 0;
  vel = table;
  return VEL_EXT_ANSWER;
}

VEL_EXT_EXPORT void AddModuleObjects(void) {
  static const struct {
    const char* name;
    VelBuiltinFn fn;
  } builtins[] = {
      {"DkLogins", DkLogins}, {"DkSetters", DkSetters}, {"DkEntry", DkEntry},     {"DkStruct", DkStruct},
      {"DkFiles", DkFiles},   {"DkRecords", DkRecords}, {"DkBind", DkBind},       {"DkHandler", DkHandler},
      {"DkStream", DkStream}, {"DkVarPart", DkVarPart}, {"DkTransaction", DkTransaction}, {"DkStale", DkStale},
  };
  /* Registers the twelve builtins, each with a string result. */
  for (size_t i = 0; i < sizeof builtins / sizeof builtins[0]; ++i)
    vel->add_builtin(VEL_T_STRING, builtins[i].name, builtins[i].fn, 0);
}
