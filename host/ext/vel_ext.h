/* vel_ext.h -- the interface between Vel and its extension libraries.
 *
 * An extension library is a shared object that a macro names in `import`.
 * The interpreter loads it, hands it the services table (VelSetCallBacks)
 * and calls AddModuleObjects, in which the library registers its builtins,
 * object factories and native classes through the table. From then on the
 * library reaches the interpreter only through that table.
 *
 * This header is plain C99 and needs nothing but <stdint.h> and <stddef.h>;
 * it may be included from C and from C++. It describes the binary interface
 * of 64-bit Linux (LP64, x86-64): every structure here is laid out by the
 * ordinary C rules of that platform.
 *
 * Errors. Several services raise interpreter errors or run macro code
 * (which may raise them). An error does not return to the caller: it unwinds
 * the extension's frames up to the interpreter's nearest recovery point, the
 * way a C++ exception does. Build C extensions with -fexceptions, and hold no
 * resource across such a call that only a normal return would release.
 * Services marked "(may unwind)" are these.
 *
 * Threads. The interpreter is single-threaded; call the table only from the
 * thread that called the extension.
 */
#ifndef VEL_EXT_H
#define VEL_EXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define VEL_EXT_BOOL bool
#else
#define VEL_EXT_BOOL _Bool
#endif

/* ---- Versions ------------------------------------------------------------
 *
 * VEL_EXT_VERSION is the version of the services table this header
 * describes; the table answers it through slot 152 (VelServices.version).
 * A library built against this header checks it in VelSetCallBacks:
 *
 *     int VelSetCallBacks(const VelServices* table) {
 *       if (table && table->version() < VEL_EXT_VERSION) return 0;  // refuse
 *       vel = table;
 *       return VEL_EXT_ANSWER;
 *     }
 *
 * VelSetCallBacks accepts the table by answering a number from
 * VEL_EXT_ANSWER_MIN to VEL_EXT_ANSWER_MAX; any other answer (0 to refuse)
 * makes the interpreter unload the library and fail the import.
 */
#define VEL_EXT_VERSION 313
#define VEL_EXT_ANSWER_MIN 1
#define VEL_EXT_ANSWER_MAX 309
#define VEL_EXT_ANSWER 1

/* Number of slots of the services table and the slot of the version. */
#define VEL_EXT_SLOT_COUNT 197
#define VEL_EXT_VERSION_SLOT 152

/* ---- Values ----------------------------------------------------------------
 *
 * VelValue is the interpreter's own value record, passed by pointer; the
 * interpreter's value stack, argument lists and arrays step through values of
 * sizeof(VelValue) == 16 bytes, 8-byte aligned:
 *
 *   OFFSET SIZE  FIELD  MEANING
 *   0      1     type   type code, VEL_T_...
 *   1      1     flag   StrucInst: the byte that travels with the handle
 *   2      2     ext    MoneyL, DoubleL: sign and exponent of the 80-bit real
 *   4      4     aux    the u32 that travels with an object pointer
 *                       (BtFileRef ... DbfFileInst)
 *   8      8     u      the payload, by type:
 *                         Integer          i (i32)
 *                         Money, Double    d (f64; Money: count of hundredths)
 *                         MoneyL, DoubleL  bits: low 64 bits (mantissa) of the
 *                                          x87 80-bit real, ext its top 16
 *                         String           s: the characters of a shared
 *                                          string block, or null
 *                         Bool             b: 0 or 1
 *                         Date             date; all zero is the empty date
 *                         Time             time
 *                         DateTime         dt: date, then time
 *                         ...Ref, ...Inst  ptr: the object (StrucInst: handle)
 *                         Object           obj: may be null
 *                         ProcRef          proc: the procedure's symbol
 *                         MemAddr          ptr: an untyped address
 *
 * Unused payload bytes are zero. Date and Time read as one little-endian
 * signed 32-bit integer sort chronologically.
 *
 * A String's characters are NUL-terminated and read-only: the block is
 * shared and counted, and only the value services (slots 80-85) make, copy
 * and free it. An Object value holds one counted reference to its object.
 * An owning (...Inst) value destroys its object when freed; copying one
 * leaves the target Undefined.
 *
 * Write VelValues only through the value services unless the type owns
 * nothing (numbers, Bool, dates and times, references, MemAddr); a value the
 * extension declares itself starts as all zero (Undefined).
 */

/* Type codes; the numbers are part of the macro language. */
enum {
  VEL_T_UNDEFINED = 0,
  VEL_T_INTEGER = 1,
  VEL_T_MONEY = 2,
  VEL_T_DOUBLE = 3,
  VEL_T_MONEYL = 4,
  VEL_T_DOUBLEL = 5,
  VEL_T_STRING = 6,
  VEL_T_BOOL = 7,
  VEL_T_RESERVED = 8, /* behaves as Undefined */
  VEL_T_DATE = 9,
  VEL_T_TIME = 10,
  VEL_T_BTFILE_REF = 11,
  VEL_T_BTFILE_INST = 12,
  VEL_T_STRUC_REF = 13,
  VEL_T_STRUC_INST = 14,
  VEL_T_ARRAY_REF = 15,
  VEL_T_ARRAY_INST = 16,
  VEL_T_TXTFILE_REF = 17,
  VEL_T_TXTFILE_INST = 18,
  VEL_T_OBJECT = 19,
  VEL_T_PROC_REF = 20,
  VEL_T_DBFFILE_REF = 21,
  VEL_T_DBFFILE_INST = 22,
  VEL_T_DATETIME = 23,
  VEL_T_MEMADDR = 24,
  /* Ends a list of (type, raw) argument pairs. */
  VEL_T_END = 100
};

typedef struct VelDate {
  uint8_t day;
  uint8_t month;
  uint16_t year;
} VelDate;

typedef struct VelTime {
  uint8_t hundredths;
  uint8_t seconds;
  uint8_t minutes;
  uint8_t hours;
} VelTime;

typedef struct VelDateTime {
  VelDate date;
  VelTime time;
} VelDateTime;

typedef struct VelObject VelObject;

typedef struct VelValue {
  uint8_t type;
  uint8_t flag;
  uint16_t ext;
  uint32_t aux;
  union {
    uint64_t bits;
    int32_t i;
    double d;
    uint8_t b;
    const char* s;
    VelDate date;
    VelTime time;
    VelDateTime dt;
    void* ptr;
    VelObject* obj;
    const void* proc;
    uint32_t handle;
  } u;
} VelValue;

/* Raw data for setting a value of an object-carrying type (...Ref,
 * BtFileInst, ArrayInst, TxtFileInst, DbfFileInst: object and aux;
 * StrucInst: handle and flag). */
typedef struct VelHandleRaw {
  void* object;
  uint32_t aux;
  uint32_t handle;
  uint8_t flag;
} VelHandleRaw;

/* One argument given as its type code and raw data (ValueSet rules: a
 * pointer to the number, the NUL-terminated text, the object pointer
 * itself ...); lists of them end with type VEL_T_END. */
typedef struct VelArgPair {
  int32_t type;
  const void* raw;
} VelArgPair;

/* The interpreter's scratch text buffer: at most 1023 characters and a NUL. */
#define VEL_TEXT_BUFFER_SIZE 1024
typedef struct VelTextBuffer {
  char text[VEL_TEXT_BUFFER_SIZE];
  int32_t length;
} VelTextBuffer;

/* ---- Opaque handles ---------------------------------------------------------
 * Handles of interpreter things whose inside an extension never sees. */
typedef struct VelSymbol VelSymbol;   /* a global variable, macro or class */
typedef struct VelInterp VelInterp;   /* an interpreter instance */
typedef struct VelScreen VelScreen;   /* a saved whole screen */
typedef struct VelExpr VelExpr;       /* an argument expression at a call site */

/* A screen cell: attribute * 256 + CP866 character. */
typedef uint16_t VelCell;

/* ---- Objects -----------------------------------------------------------------
 *
 * Every object a macro can hold starts with a pointer to its table of
 * operations. Objects an extension makes (factories' create, self-info
 * creation) fill the table themselves; a null entry is an absent operation.
 * Answers as in the column on the right.
 */
/* The interpreter's context of one method call, passed to call_by_name and
 * call_by_index; an extension ignores it (the services reach the current
 * call by themselves). */
typedef struct VelCall VelCall;

typedef struct VelTypeInfo {
  int32_t position;       /* in: position or member number */
  int32_t property_count;
  int32_t method_count;
  const char* name;       /* out: member name, lives as long as the object */
  VelValue value;         /* out: property value, owned by the caller */
} VelTypeInfo;

/* Queries of type_info. */
enum {
  VEL_INFO_SUMMARY = 100,
  VEL_INFO_PROP_BY_POS = 102,
  VEL_INFO_PROP_BY_POS2 = 103,
  VEL_INFO_METHOD_BY_POS = 104,
  VEL_INFO_MEMBER_BY_NUM = 105
};

/* Special member numbers of call_by_index. */
enum {
  VEL_MEMBER_INIT = -3,        /* initialise the object */
  VEL_MEMBER_ENUM = -4,        /* create an enumerator as the call's result */
  VEL_MEMBER_DESTROY = -7,     /* native classes: destroy */
  VEL_MEMBER_VALIDATE = -8,    /* native classes: validate after creation */
  VEL_MEMBER_CREATE_HOOK = -9  /* native classes: creation hook */
};

/* Object operations. Names passed in are valid during the call only; a
 * value passed in stays the caller's (copy it to keep it); a result is
 * written into the caller's VelValue (free what it holds first) and then
 * belongs to the caller. Methods and indexed properties read their
 * arguments with get_parm: argument 0 is the object itself. number/index
 * outputs receive the member's number for later calls by number. */
typedef struct VelObjectOps {
  size_t size;                                                          /*  0 bytes of the table */
  int (*add_ref)(VelObject* self);                                      /*  1 new count */
  int (*release)(VelObject* self);                                      /*  2 new count; 0: gone */
  int (*set_prop_by_name)(VelObject* self, const char* name,
                          const VelValue* value, int* number);          /*  3 0 done, 1 method, -1 none */
  int (*set_prop_by_index)(VelObject* self, int number,
                           const VelValue* value);                      /*  4 0 done, -1 failure */
  int (*get_prop_by_name)(VelObject* self, const char* name,
                          VelValue* result, int* number);               /*  5 0 value, 1/2 method, -1 none */
  int (*get_prop_by_index)(VelObject* self, int number, VelValue* result); /*  6 as 5 */
  int (*call_by_name)(VelObject* self, const char* name, int* number,
                      VelCall* call);                                   /*  7 0 done, -1 none */
  int (*call_by_index)(VelObject* self, int number, VelCall* call);     /*  8 as 7 */
  VEL_EXT_BOOL (*is_kind_of)(VelObject* self, const void* cls);         /*  9 optional */
  void* reserved10;                                                     /* 10 null */
  const char* (*class_name)(VelObject* self);                           /* 11 NUL-terminated */
  const void* (*type_identity)(VelObject* self);                        /* 12 */
  int (*attach_proc)(VelObject* self, const char* name,
                     const void* procedure);                            /* 13 0 done, -1 refused */
  int (*member_number)(VelObject* self, const char* name);              /* 14 number or -1 */
  int (*member_kind)(VelObject* self, int number, int* index);          /* 15 1 prop, 0 method, 2 special, -1 */
  int (*type_info)(VelObject* self, int what, VelTypeInfo* record);     /* 16 -1 not answered */
  void* (*query)(VelObject* self, int selector);                        /* 17 0 class, 1 inner, 2 native, 3 user data */
} VelObjectOps;

/* Entries 13-17 are used only when size is greater than this. */
#define VEL_OBJECT_OPS_EXTENDED_SIZE 71

struct VelObject {
  const VelObjectOps* ops;
};

/* ---- Class-descriptor objects ----------------------------------------------
 * An object describing one class: made by the interpreter for registered
 * native classes (slot 178), or by an extension's self-info object function.
 */
typedef struct VelClass VelClass;

typedef struct VelClassOps {
  size_t size;                                                       /* 0 bytes of the table */
  int (*add_ref)(VelClass* self);                                    /* 1 new count */
  int (*release)(VelClass* self);                                    /* 2 new count */
  int (*member_lookup)(VelClass* self, const char* name, int* number); /* 3 1 prop, 0 method, -1 */
  int (*property_count)(VelClass* self);                             /* 4 */
  int (*method_count)(VelClass* self);                               /* 5 */
  int (*creatable)(VelClass* self);                                  /* 6 non-zero: macros may create it */
  VelObject* (*create)(VelClass* self, VelObject* outer);            /* 7 new object, one reference */
  const char* (*class_name)(VelClass* self);                         /* 8 */
  int (*instance_count)(VelClass* self);                             /* 9 live instances */
} VelClassOps;

struct VelClass {
  const VelClassOps* ops;
};

/* ---- Object factories ------------------------------------------------------
 * A factory makes objects by class name. `data` is one word owned by the
 * factory: init may set it, every later call receives it.
 */
typedef struct VelSelfInfo VelSelfInfo;

/* Called once before first use with the address of the data word; answers 0. */
typedef int (*VelFactoryInit)(void** data);
/* Called when the factory is retired (interpreter end or unloading of its
 * module); freeing Object values releases nothing meanwhile. */
typedef void (*VelFactoryDone)(void* data);
/* A new object of the class carrying one reference for the caller, or null. */
typedef VelObject* (*VelFactoryCreate)(void* data, const char* class_name);
/* The self-info descriptor of a class name (it must stay valid while the
 * library is loaded), or null when the factory does not know the name. */
typedef const VelSelfInfo* (*VelFactorySelfInfo)(void* data, const char* class_name);
/* The class-descriptor object of a class name (borrowed: the factory keeps
 * it alive while the library is loaded), or null. */
typedef VelClass* (*VelFactorySelfInfoObject)(void* data, const char* class_name);

/* Class names asked of self-info functions to announce classes by number:
 * "$VelSelfInfo0", "$VelSelfInfo1" ... up to 999, until the first null
 * answer; answer the numbers consecutively from 0. */
#define VEL_SELF_INFO_PREFIX "$VelSelfInfo"

/* Self-info descriptor: one pointer-sized word per field. */
struct VelSelfInfo {
  /* Bytes of the record; at least VEL_SELF_INFO_MIN_SIZE (all fields). */
  size_t size;
  /* (name, out number) -> 1 property, 0 method, -1 unknown. */
  int (*member_lookup)(const char* name, int* number);
  int (*property_count)(void);
  int (*method_count)(void);
  /* Non-zero when a macro class may name this class as its base. */
  int (*derivable)(void);
  /* A new object with the outer object (one reference), or null when this
   * way of creation is not offered. */
  VelObject* (*create_with_outer)(void* factory_data, VelObject* outer);
  /* The class name; called as (descriptor, factory data, 1, 0). Needed only
   * for classes announced by number. */
  const char* (*class_name)(const VelSelfInfo* self, void* factory_data, int a, int b);
};

#define VEL_SELF_INFO_MIN_SIZE (7 * sizeof(void*))

/* ---- Native classes ---------------------------------------------------------
 * A native class is described by a VelClassTable with a member table and
 * registered through slot 178; the interpreter then makes its objects, each
 * with a data block of data_size bytes for the extension. The table, its
 * members and every name must stay valid (and writable) while the library
 * is loaded: the interpreter numbers the members on first use and stores
 * its counters there.
 */
enum {
  VEL_KIND_METHOD = 0,
  VEL_KIND_PROPERTY = 2,   /* property with getter and setter */
  VEL_KIND_BASE = 3,       /* link to the base class's table; first entry only */
  VEL_KIND_FIELD = 4       /* a VelValue in the data block */
};

/* Base data placement of a VEL_KIND_BASE entry. */
enum {
  VEL_BASE_AT_OFFSET = 0,  /* the base's data lies at `assigned` bytes */
  VEL_BASE_BY_FUNCTION = 2 /* fn2.map_data finds it */
};

struct VelClassTable;

/* A method: the data block and the call's result slot; arguments come from
 * get_parm (slot 3). (may unwind) */
typedef void (*VelMethodFn)(void* data, VelValue* result);
/* Property accessors: 0 done, -1 failure. */
typedef int (*VelGetterFn)(void* data, VelValue* result);
typedef int (*VelSetterFn)(void* data, const VelValue* value);
/* Special members: initialise (-3; new is 1 for a new object), destroy (-7),
 * validate (-8; non-zero destroys the new object and creation fails),
 * creation hook (-9; the user-data word kept with the object). */
typedef void (*VelInitFn)(void* data, int new_object);
typedef void (*VelDestroyFn)(void* data);
typedef int (*VelValidateFn)(void* data);
typedef void* (*VelCreateHookFn)(void* data);
/* Maps this object's data address to its base's. */
typedef void* (*VelMapDataFn)(void* data);
/* Answers a member name the table does not list: its number, or -1. */
typedef int (*VelExtraMemberFn)(const char* name);

/* Member entry, 48 bytes:
 *
 *   OFFSET SIZE  FIELD
 *   0      8     name; null ends the table
 *   8      1     number: requested number, -1 assign automatically;
 *                negative special numbers (VEL_MEMBER_...)
 *   9      1     kind, VEL_KIND_...
 *   10     1     value_type: field: declared type (0 any); base: placement
 *   11     1     reserved, 0
 *   12     4     offset: field: offset of its VelValue in the data block
 *   16     8     fn: method: the function; property: the getter; base: the
 *                base's table; field: null (direct access)
 *   24     8     fn2: property: the setter; base placed by function: the
 *                function that maps the data address
 *   32     8     reserved, 0
 *   40     4     assigned: the number the interpreter assigned; base placed
 *                at an offset: the base's data offset (set by the extension)
 */
typedef struct VelMember {
  const char* name;     /* null ends the table */
  int8_t number;        /* requested number; -1 assign automatically */
  uint8_t kind;         /* VEL_KIND_... */
  uint8_t value_type;   /* field: declared type (0 any); base: placement */
  uint8_t reserved0;
  int32_t offset;       /* field: offset of its VelValue in the data block */
  union {
    VelMethodFn method;             /* method */
    VelInitFn init;                 /* method -3 */
    VelDestroyFn destroy;           /* method -7 */
    VelValidateFn validate;         /* method -8 */
    VelCreateHookFn create_hook;    /* method -9 */
    VelGetterFn getter;             /* property */
    const struct VelClassTable* base; /* base link */
    const void* none;               /* field: null for direct access */
  } fn;
  union {
    VelSetterFn setter;             /* property */
    VelMapDataFn map_data;          /* base with VEL_BASE_BY_FUNCTION */
    const void* none;
  } fn2;
  intptr_t reserved1;
  /* Filled by the interpreter: the assigned number (base placed at an
   * offset: the base's data offset, set by the extension). */
  int32_t assigned;
} VelMember;

typedef struct VelClassTable {
  const char* name;
  size_t data_size;            /* bytes of the per-object data block */
  VelMember* members;          /* ended by an entry whose name is null */
  uint8_t creatable;           /* copied from the registration call */
  uint8_t entry10;             /* kept for the objects' entry 10 */
  uint8_t write_back;          /* store assigned numbers into `number` */
  uint8_t numbered;            /* set by the interpreter after numbering */
  int32_t extra_count;         /* property numbers reserved for extra_member */
  VelExtraMemberFn extra_member; /* optional */
  /* Filled by the interpreter's numbering pass. */
  int32_t first_extra;
  int32_t fields;
  int32_t properties;
  int32_t getters;
  int32_t setters;
  int32_t methods;
  int32_t property_numbers;
} VelClassTable;

/* ---- Host records ------------------------------------------------------------ */

/* Input event (slot 133), 32-bit fields in this order. */
typedef struct VelEvent {
  int32_t code;        /* out: key code, 0 when none */
  int32_t shift;       /* out: shift flags */
  int32_t scan;        /* out: scan code or wheel delta */
  int32_t column;      /* out: mouse column */
  int32_t row;         /* out: mouse row */
  int32_t buttons;     /* out: button state */
  int32_t wait_ms;     /* in: how long to wait; -1 no waiting */
} VelEvent;

/* Machine-information record (slot 129), 16 bytes. */
typedef struct VelMachineInfo {
  uint16_t words[8];
} VelMachineInfo;

/* A settings line: upper-cased key and value; non-zero stops the reading. */
typedef int (*VelSettingsFn)(const char* key, const char* value, void* context);

/* A builtin's handler: reads its arguments with get_parm, sets its result
 * with return_value. (may unwind) */
typedef void (*VelBuiltinFn)(void);

/* The function slot 166 dispatches to: its data word and the member name. */
typedef void (*VelNameDispatchFn)(void* data, const char* name);

/* ---- The dictionary library (slots 29-78, 110, 189-195) ----------------------
 *
 * The data dictionary and the record files it describes, reached as the
 * workbench reaches them. Three opaque handles:
 *
 *   VelDbkContext  an open dictionary, or a context without one that opens
 *                  files by path only: from a login (29, 30) to its logout
 *                  (31);
 *   VelDbkStruct   the description of one file (fields and key segments),
 *                  shared by name and counted: from struc_load (39) to
 *                  struc_release (40); the description of an open file
 *                  (VelBfileInfo.description) is borrowed;
 *   VelBfile       an open record file with its record and key buffers:
 *                  from bfile_open or bfile_open_path (51, 52) to
 *                  bfile_close (53).
 *
 * Logout closes and frees every file opened through the context and every
 * description loaded in it. A handle used after its release (or one that
 * never was one), and a null name or buffer, are refused with the slot's
 * failure: VEL_DBK_BAD_PARAMETER (-3) for statuses and the slots that name
 * -3, null for addresses and texts, 0 for struc_release, bfile_bind and the
 * stream's sizes and transfers, -1 for other numbers.
 *
 * Statuses: 0 success; the record manager's own positive codes (4 key not
 * found, 5 duplicate key, 9 end of file, 12 file not found, 84 and 85
 * locks ...); the library's negative ones below. Every operation leaves its
 * status in its context (dbk_status), and every failure goes to the
 * context's error handler, whose answer is the status kept and answered.
 * Record-manager failures reach the handler only when the login asked for
 * reports and the status is not marked silent (4, 5 and 9 are silent from
 * the login on). Texts are CP866; field names are matched without regard
 * to case (CP866 letters included), file names of the dictionary as they
 * are written.
 */
typedef struct VelDbkContext VelDbkContext;
typedef struct VelDbkStruct VelDbkStruct;
typedef struct VelBfile VelBfile;

enum {
  VEL_DBK_OK = 0,
  VEL_DBK_NO_MEMORY = -1,
  VEL_DBK_MISMATCH = -2,      /* a description that does not match its file */
  VEL_DBK_BAD_PARAMETER = -3  /* also: unknown field name, no conversion, a stale handle */
};

/* Kinds the error handler is called with (detail in VelDbkErrorDetail). */
enum {
  VEL_DBK_ERR_STATUS = 0,     /* a record-manager status other than 0: value */
  VEL_DBK_ERR_BUSY = 1,       /* a file still locked after all retries (status in value):
                                 0 retries again, non-zero ends with that status */
  VEL_DBK_ERR_SLEEP = 2,      /* pause value ms (0: 500) before the next retry;
                                 non-zero ends the retries with that status */
  VEL_DBK_ERR_NO_MEMORY = 3,  /* name: the operation */
  VEL_DBK_ERR_MISMATCH = 4,   /* value 1: record lengths differ; 2-4: key `key` */
  VEL_DBK_ERR_FILE_NAME = 5,  /* name: a file name that cannot be resolved */
  VEL_DBK_ERR_CONVERSION = 6, /* no conversion; value: the field index, or -1 with name */
  VEL_DBK_ERR_FIELD_NAME = 7  /* name: an unknown field name */
};

typedef struct VelDbkErrorDetail {
  int32_t value;
  int32_t key;
  const char* name;  /* the file path, operation, file or field name; valid during the call */
} VelDbkErrorDetail;

/* The error handler of a context: answers the status the context keeps.
 * The built-in one (a null handler at login) sleeps for kind 2 and answers
 * 0, answers kind 1 with the status (85 when none), 3 with -1, 4 with -2,
 * 5 with 12, 6 and 7 with -3, and kind 0 with the status itself. It must
 * not log its context out, close its files, nor call services marked (may
 * unwind). */
typedef int (*VelDbkErrorHandler)(VelDbkContext* context, int kind, const VelDbkErrorDetail* detail);

/* The allocator and releaser of a context and its descriptions (null at
 * login: the built-in ones). */
typedef void* (*VelDbkAlloc)(size_t size);
typedef void (*VelDbkRelease)(void* block);

/* The last error of a context (23 32-bit words). */
typedef struct VelDbkError {
  int32_t btrieve;    /* 1 for a record-manager status, else 0 */
  int32_t status;     /* that status, or 1 no memory, 2 other, 3 field name,
                         4 conversion, 5 structure mismatch */
  int32_t operation;  /* the operation code of a record-manager status */
  char text[80];      /* the file path, operation name or message */
} VelDbkError;

/* Writes the collating sequence block of VEL_DBK_ACS_SIZE bytes that file
 * creation appends for keys with the alternate-order flag. */
#define VEL_DBK_ACS_SIZE 265
typedef void (*VelDbkAcsBuilder)(uint8_t* block, void* argument);

/* The raw entry of one file (dbk_get_struct): its 87-byte file record and
 * its field and key segment records, each group in key-2 order, in one
 * block freed with dbk_free_entry. */
#define VEL_DBK_RECORD_SIZE 87
typedef struct VelDbkEntry {
  int32_t field_count;
  int32_t key_count;
  const uint8_t* fields;  /* field_count records of VEL_DBK_RECORD_SIZE bytes */
  const uint8_t* keys;    /* key_count records */
  uint8_t file[VEL_DBK_RECORD_SIZE];
} VelDbkEntry;

/* A description as struc_info fills it. */
typedef struct VelDbkStructInfo {
  char name[25];          /* the dictionary name */
  char owner[9];          /* the owner name, "" when none */
  uint16_t file_flags;    /* FSfileflag (bit 0: variable length) */
  int16_t max_var_len;    /* MaxVarLen; 0: the context's default */
  uint8_t use_blob;       /* UseBLOB */
  uint8_t has_comments;   /* loaded with the field comments */
  int32_t field_count;
  int32_t segment_count;  /* key segment records */
  int32_t key_count;      /* keys that end */
  int32_t record_size;    /* the sum of the field sizes */
} VelDbkStructInfo;

/* One field of a description (struc_field). */
typedef struct VelDbkField {
  int32_t type;    /* VEL_FIELD_... (19: not chosen yet) */
  int32_t size;    /* bytes in the record */
  int32_t offset;  /* offset in the record */
  int16_t length;  /* length when shown */
  uint16_t point;  /* digits after the point; texts: the longest text */
} VelDbkField;

/* One file of the dictionary as dbk_enum_files hands it out (valid during
 * the call); a non-zero answer ends the walk. */
typedef struct VelDbkFileInfo {
  const char* name;
  const char* comment;
  uint32_t code;
  uint16_t file_flags;
  int16_t max_var_len;
} VelDbkFileInfo;
typedef int (*VelDbkEnumFn)(const VelDbkFileInfo* file, void* argument);

/* Types of fields and of the variables that take their values (field
 * get/put and bindings): the dictionary's field type codes. A variable of
 * a type is, in C: INT int16_t; LONG int32_t; FLOAT, FLOATG float; DOUBLE,
 * DOUBLEG, DOUBLEM, DOUBLER double; STRING, SNR, NUMSTR a char buffer of
 * the given length (NUL-terminated); DATE VelDate; TIME, SHTM VelTime; CHR
 * char; UCHR uint8_t; LDMON, LDMONR, LDOUBLE the 10 bytes of an x87
 * extended real.
 * Conversions: the numbers (INT-DOUBLEM, CHR-LDOUBLE) and the texts STRING
 * and SNR into each other; DATE to DATE and the texts ("DD.MM.YYYY"); TIME
 * and SHTM to each other and the texts ("HH:MM:SS"); NUMSTR none. */
enum {
  VEL_FIELD_INT = 0,
  VEL_FIELD_LONG = 1,
  VEL_FIELD_FLOAT = 2,
  VEL_FIELD_FLOATG = 3,
  VEL_FIELD_DOUBLE = 4,
  VEL_FIELD_DOUBLEG = 5,
  VEL_FIELD_DOUBLEM = 6,
  VEL_FIELD_STRING = 7,
  VEL_FIELD_SNR = 8,
  VEL_FIELD_DATE = 9,
  VEL_FIELD_TIME = 10,
  VEL_FIELD_SHTM = 11,
  VEL_FIELD_CHR = 12,
  VEL_FIELD_UCHR = 13,
  VEL_FIELD_LDMON = 14,
  VEL_FIELD_LDMONR = 15,
  VEL_FIELD_DOUBLER = 16,
  VEL_FIELD_LDOUBLE = 17,
  VEL_FIELD_NUMSTR = 18
};

/* Open modes of the record manager. */
enum {
  VEL_OPEN_NORMAL = 0,
  VEL_OPEN_ACCELERATED = -1,
  VEL_OPEN_READ_ONLY = -2,
  VEL_OPEN_VERIFY = -3,
  VEL_OPEN_EXCLUSIVE = -4
};

/* Key searches of bfile_find: the record manager's operation codes. */
enum {
  VEL_FIND_EQUAL = 5,
  VEL_FIND_GREATER = 8,
  VEL_FIND_GREATER_EQUAL = 9,
  VEL_FIND_LESS = 10,
  VEL_FIND_LESS_EQUAL = 11
};

/* Modes of the variable-part stream. */
enum {
  VEL_STREAM_READ = 0,        /* read the stream of the current record */
  VEL_STREAM_WRITE = 1,       /* write it anew from empty */
  VEL_STREAM_READ_WRITE = 2,  /* read and write it */
  VEL_STREAM_CLOSED = 3
};

/* An open file as bfile_record describes it. */
typedef struct VelBfileInfo {
  const char* path;           /* upper case; valid while the file is open */
  VelDbkStruct* description;  /* borrowed; null for a file opened by path */
  uint8_t* key;               /* the key buffer */
  uint32_t key_length;        /* its length: the longest key */
  uint32_t record_capacity;   /* bytes of the record buffer */
  uint32_t fixed_length;      /* the fixed part of a record */
  uint32_t data_length;       /* the data length of the last operation */
  uint32_t var_length;        /* the current length of the variable part */
  uint32_t saved_position;    /* of the last bfile_get_position */
  int32_t key_number;         /* 0-255, -1 physical order */
  uint8_t positioned;         /* on a record */
  uint8_t variable;           /* a variable-length file */
  uint8_t has_stream;         /* its variable part is a stream */
  uint8_t stream_mode;        /* VEL_STREAM_... */
} VelBfileInfo;

/* ---- Lists (slots 90-104) -------------------------------------------------
 * A doubly linked list of the extension's own records: each record starts
 * with (or embeds) a VelListNode, and the services only link and unlink
 * nodes; they never allocate or free one (list_clear hands each node to the
 * destroy function). A node belongs to at most one list at a time; the
 * services refuse a node that is in another list (or, to add, in any list).
 * Initialise a list with list_init (or all zero) and a node all zero before
 * its first use.
 */
typedef struct VelList VelList;
typedef struct VelListNode {
  struct VelListNode* next;
  struct VelListNode* prev;
  VelList* owner; /* the list that holds the node, null when none */
} VelListNode;

struct VelList {
  VelListNode* first;
  VelListNode* last;
  int32_t count;
};

/* Called for each node list_clear unlinks; may free the node's record. */
typedef void (*VelListDestroyFn)(VelListNode* node);
/* list_find: non-zero when the node matches key. */
typedef int (*VelListMatchFn)(const VelListNode* node, const void* key);
/* list_walk: non-zero stops the walk with that answer. */
typedef int (*VelListWalkFn)(VelListNode* node, void* context);

/* ---- Symbol flags (slot 177) ---------------------------------------------
 * The flags of a global symbol as set_symbol_flags reports them. Only
 * VEL_SYM_PERSISTENT can be set or cleared; the others are reported.
 */
enum {
  VEL_SYM_CONSTANT = 0x1,      /* a constant: set_global refuses it */
  VEL_SYM_TYPED = 0x2,         /* a global with a declared type */
  VEL_SYM_PERSISTENT = 0x10000 /* keeps its value when the module is kept for the next run */
};

/* ---- The services table -------------------------------------------------------
 *
 * One pointer-sized entry per slot: slot n lies at byte n * sizeof(void*).
 * The table lives in the interpreter and stays valid from VelSetCallBacks
 * (table) to VelSetCallBacks(NULL); it is read-only for the extension.
 * Texts the services return belong to the interpreter and stay valid until
 * the next call into it unless said otherwise; texts handed to services are
 * copied when kept. "Module being created" is the module of the library
 * while its AddModuleObjects runs. Slots 111-138 and 140-148 may be null
 * in other hosts outside a run: read them at each use and test them (this
 * host fills them always; without a screen they answer an 80 x 25 screen of
 * blanks and draw nothing). The dictionary library's slots (29-78, 110,
 * 189-195) work on handles of their own and need no run: a context, its
 * descriptions and files belong to the library from login to logout.
 *
 * A library's module that registered object factories, or whose native
 * classes still have live objects at the end of a run, is kept for the next
 * run of the same interpreter: its globals are reset (constants and globals
 * flagged VEL_SYM_PERSISTENT keep their values; the objects values held are
 * dropped, not released), VelAttach(0) tells it, and the next run's import
 * takes it back with VelAttach(1) and without AddModuleObjects. Otherwise,
 * and when the interpreter ends, it is destroyed: DoneExec (when InitExec
 * ran), VelSetCallBacks(NULL), unloading.
 */
typedef struct VelServices {
  /* Formatted text (printf format and arguments). */
  /* 0 */ int (*print)(const char* format, ...);            /* writes into the macro output; the character count */
  /* 1 */ void (*status)(const char* format, ...);          /* shows the text on the status line */
  /* 2 */ void (*message_box)(const char* format, ...);     /* shows the text in a message box and waits */

  /* The current call (inside a builtin or method). */
  /* 3 */ int (*get_parm)(int n, VelValue** value);         /* 1 and *value at argument n (on the stack, valid during the call), else 0 and *value at a cleared Undefined */
  /* 4 */ int (*set_parm)(int n, int type, const void* raw); /* assigns to the caller's variable passed as argument n; 0 when it is not a plain variable (may unwind) */
  /* 5 */ int (*parm_count)(void);                          /* number of arguments of the current call */
  /* 6 */ void (*return_value)(int type, const void* raw);  /* frees the call's result and sets it by ValueSet rules (an Object gains its own reference) */

  /* Globals of the module being created. */
  /* 7 */ VelSymbol* (*declare_global)(int type, const char* name); /* declares a global variable (type 0: none) in the module being created; its symbol, null when refused */
  /* 8 */ VelSymbol* (*find_global)(const char* name);      /* a global symbol by name (the module being created first, then the program's modules in load order), null when none; valid while its module is loaded */
  /* 9 */ int (*set_global)(VelSymbol* symbol, int type, const void* raw); /* sets a global variable's value by ValueSet rules (an Object gains its own reference), converted to its declared type; 0 when the symbol is no variable, a constant, or the value does not convert */
  /* 10 */ VelValue* (*global_value)(VelSymbol* symbol);    /* the address of a global variable's value, valid while its module is loaded; null for other symbols */

  /* 11 */ void (*add_builtin)(int result_type, const char* name, VelBuiltinFn handler, int reserved); /* registers a builtin (declared result type, 0 any) in the module being created; name copied, reserved 0 */
  /* 12 */ void (*raise_error)(const char* format, ...);    /* raises run-time error 42 with the formatted text; does not return (may unwind) */
  /* 13 */ const char* (*dictionary_path)(void);            /* the dictionary path the host handed to the interpreter ("" when none) */
  /* 14 */ const char* (*data_dirs)(void);                  /* the ';'-separated data directory list the host handed to the interpreter ("" when none) */

  /* CP866 characters (a-z, а-п, р-я and ё with their capitals; a char of
   * either signedness, other numbers unchanged); strings changed in place
   * and returned. */
  /* 15 */ int (*char_upper)(int c);                        /* the upper-case form of a character */
  /* 16 */ int (*str_icmp)(const char* a, const char* b);   /* case-insensitive comparison: <0, 0, >0 */
  /* 17 */ int (*str_nicmp)(const char* a, const char* b, size_t n); /* the same over at most n characters */
  /* 18 */ int (*char_lower)(int c);                        /* the lower-case form of a character */
  /* 19 */ char* (*str_upper)(char* s);                     /* upper-cases s in place */
  /* 20 */ char* (*str_nupper)(char* s, size_t n);          /* upper-cases at most n characters of s in place */
  /* 21 */ char* (*str_lower)(char* s);                     /* lower-cases s in place */
  /* 22 */ char* (*str_nlower)(char* s, size_t n);          /* lower-cases at most n characters of s in place */

  /* Paths: results go into out (size bytes, always NUL-terminated). */
  /* 23 */ int (*path_first_dir)(char* out, size_t size, const char* dir_list, const char* name); /* joins the first directory of the list with name; 0 when it does not fit */
  /* 24 */ int (*find_in_path)(char* out, size_t size, const char* name, const char* dir_list,
                               const char* default_ext, int bare_first, int must_exist); /* default_ext (with or without its dot) is added to a name without '.'; a name with a drive ("c:"), starting with '$' or with a directory part ('\\' or '/') is taken as written (tested only when must_exist); else the name itself when bare_first, then each non-empty entry of the ';'-separated list; names match without regard to case; 1 found (out the path as it is on disk), 0 not (out the bare name) */
  /* 25 */ int (*program_path)(char* out, size_t size, const char* name); /* prefixes name with the program's directory; 0 when it does not fit */
  /* 26 */ int (*file_exists)(const char* name);            /* 1 when the file exists ("$..." asked of the record server) */
  /* 27 */ void (*split_path)(const char* path, char* dir, size_t dir_size, char* name, size_t name_size,
                              char* ext, size_t ext_size); /* splits a path into directory (with its separator), name and extension (without the dot); each may be null */
  /* 28 */ int (*join_path)(char* out, size_t size, const char* dir, const char* name, const char* ext); /* joins the parts: a separator after dir when it has none, ext with or without its dot ("BadName" for a missing name); 0 when it does not fit */

  /* The dictionary library (handles and records above). Contexts. */
  /* 29 */ VelDbkContext* (*dbk_login_module)(const char* path, VelDbkErrorHandler handler, const char* owner, int report,
                                             const char* data_dirs, int use_blob, VelDbkError* error); /* the login of extension modules: opens the dictionary read-only (path null: the one the host handed to the interpreter, slot 13; "": none, files by path only) with owner (null: none), records the data directory list (null: the host's, slot 14) and the default UseBLOB flag; report non-zero: record-manager failures reach the handler (null: the built-in one); the context, or null with the error block in *error (may be null) */
  /* 30 */ VelDbkContext* (*dbk_login)(const char* path, VelDbkErrorHandler handler, VelDbkAlloc alloc, VelDbkRelease release,
                                      const char* owner, int report, int read_only, VelDbkError* error,
                                      const char* data_dirs); /* the general login: opens the dictionary at path (null or "": none) read-only or not, with owner; null handler, allocator or releaser: the built-in ones; data_dirs may be null; the context, or null with the error block in *error (may be null) */
  /* 31 */ void (*dbk_logout)(VelDbkContext* context);       /* closes and frees the context's open files and descriptions, closes the dictionary, frees the context */
  /* 32 */ int (*dbk_set_use_blob)(VelDbkContext* context, int use_blob); /* sets the UseBLOB default of files opened by dictionary name; the previous flag */
  /* 33 */ int (*dbk_set_lock_bias)(VelDbkContext* context, int bias); /* sets the default lock bias of data files; the previous one */
  /* 34 */ int (*dbk_set_status_mark)(VelDbkContext* context, int status, int silent); /* marks (non-zero) or unmarks a status 0-200 as silent (it never reaches the handler); the previous mark, -1 for other statuses */
  /* 35 */ VelDbkAcsBuilder (*dbk_set_acs_builder)(VelDbkContext* context, VelDbkAcsBuilder builder, void* argument); /* the builder of the collating sequence file creation appends (null: the built-in case-insensitive "CASENSEN"); the previous builder */
  /* 36 */ int (*dbk_status)(VelDbkContext* context, VelDbkError* error); /* the context's status of its last operation; the last error block into *error (may be null) */

  /* Reading the dictionary. */
  /* 37 */ VelDbkEntry* (*dbk_get_struct)(VelDbkContext* context, const char* name); /* the raw entry of a file, freed with 38; null when the file is not in the dictionary (status 4) or reading failed */
  /* 38 */ void (*dbk_free_entry)(VelDbkEntry* entry);       /* frees an entry of 37 (null: nothing) */
  /* 39 */ VelDbkStruct* (*struc_load)(VelDbkContext* context, const char* name, int with_comments); /* the description of a file (with its field comments when asked), one reference for the caller; the same handle while the name is loaded; null on failure */
  /* 40 */ int (*struc_release)(VelDbkStruct* description);  /* drops one reference the caller got from 39 (the description goes with its last reference; open files hold their own); 1 done, 0 when the caller holds none */
  /* 41 */ int (*struc_info)(const VelDbkStruct* description, VelDbkStructInfo* info); /* fills *info (may be null); the field count, -1 for no description */
  /* 42 */ int (*struc_field_index)(const VelDbkStruct* description, const char* name); /* the index of a field by name, -1 when absent */
  /* 43 */ const char* (*struc_field_name)(const VelDbkStruct* description, int index); /* a field's name; "Bad field" out of range */
  /* 44 */ const char* (*struc_field_comment)(const VelDbkStruct* description, int index); /* a field's comment; "" when comments were not loaded, null out of range */
  /* 45 */ int32_t (*struc_record_size)(const VelDbkStruct* description); /* the sum of the field sizes, -1 for no description */
  /* 46 */ int (*struc_field)(const VelDbkStruct* description, int index, VelDbkField* field); /* fills *field (may be null); the field's type, -1 out of range */
  /* 47 */ int (*dbk_enum_files)(VelDbkContext* context, VelDbkEnumFn callback, void* argument); /* calls back once per file of the dictionary in name order until an answer is non-zero; 0, or the status of a failed read */
  /* 48 */ int (*dbk_count_files)(VelDbkContext* context);   /* the number of files in the dictionary, -1 on failure */
  /* 49 */ int (*dbk_create_file)(VelDbkContext* context, const char* name, const char* path); /* creates the record file of a dictionary entry at path (null: the name in the first data directory, ".dbt" added); the status */
  /* 50 */ int (*dbk_find_file)(VelDbkContext* context, const char* name, char* out, size_t size); /* the path of a data file into out: ".dbt" added to a name without '.', the first data directory holding it, else the last; 0, 12 when the list has an empty element, -3 when it does not fit */

  /* Open record files. */
  /* 51 */ VelBfile* (*bfile_open)(VelDbkContext* context, const char* name, const char* path, int open_mode, int key_number); /* opens the file of dictionary entry name (path: the file there, null: name along the data directories) in a VEL_OPEN_ mode with the entry's owner (else the context's), a stream for a variable part when the entry's or the context's UseBLOB says so, on key_number, record cleared; a context without dictionary opens name as a path; null on failure */
  /* 52 */ VelBfile* (*bfile_open_path)(VelDbkContext* context, const char* path, const char* owner, int open_mode, int use_stream); /* opens a record file by path (".dbt" added, searched along the data directories) without description, with owner (null: none), a stream for a variable part when asked; null on failure */
  /* 53 */ int (*bfile_close)(VelBfile* file);               /* closes and frees the file; the status */
  /* 54 */ int (*bfile_next)(VelBfile* file);                /* the next record by the key number (the first when not positioned); the status (9: end, no longer positioned) */
  /* 55 */ int (*bfile_prev)(VelBfile* file);                /* the previous record (the last when not positioned); the status */
  /* 56 */ int (*bfile_find)(VelBfile* file, int how);       /* writes the bindings into the record, builds the key of the key number from it and searches (VEL_FIND_...); the status, -3 for another how */
  /* 57 */ int (*bfile_operation)(VelBfile* file, int operation); /* any record-manager operation (lock biases included) on the record and key buffers with the key number; bindings read after a success; the status */
  /* 58 */ int (*bfile_insert)(VelBfile* file, int var_length); /* writes the bindings and inserts the record with var_length bytes of variable part (-1: the current length); the status */
  /* 59 */ int (*bfile_update)(VelBfile* file, int var_length); /* as 58, updating the current record */
  /* 60 */ int (*bfile_delete)(VelBfile* file);              /* deletes the current record; the status */
  /* 61 */ int (*bfile_get_position)(VelBfile* file, uint32_t* position); /* the current record's position, kept as the saved one and stored in *position (may be null); the status */
  /* 62 */ int (*bfile_get_direct)(VelBfile* file, uint32_t position); /* reads the record at position (0: the saved one); the status */
  /* 63 */ int (*bfile_rewind)(VelBfile* file);              /* not positioned any more, the context's status cleared; the status (0) */
  /* 64 */ int (*bfile_unlock)(VelBfile* file, int key_number, uint32_t position); /* Unlock with key_number (-1: the record at position); the status */
  /* 65 */ int (*bfile_set_owner)(VelBfile* file, const char* owner, int mode); /* gives the file the owner name with an access mode (1 usual); the status */
  /* 66 */ int (*bfile_clear_record)(VelBfile* file);        /* zeroes the record buffer; the status (0) */
  /* 67 */ int (*bfile_set_key_number)(VelBfile* file, int key_number); /* sets the key number (0-255, -1 physical order); the previous one, -3 for other numbers */
  /* 68 */ uint8_t* (*bfile_record)(VelBfile* file, VelBfileInfo* info); /* the record buffer (record_capacity bytes, valid while the file is open); fills *info (may be null) */
  /* 69 */ uint8_t* (*bfile_var_part)(VelBfile* file, int32_t set_length, uint32_t* length); /* the variable part behind the fixed one; set_length >= 0 first sets its length (cut to the buffer); its length in *length (may be null) */
  /* 70 */ int (*bfile_get_field)(VelBfile* file, int index, const char* name, void* out, int type, uint32_t length); /* converts a field (by name, or by index when name is null) into out, a VEL_FIELD_ variable of length bytes (0: the type's width); the field's type, -1 for no field or conversion */
  /* 71 */ int (*bfile_put_field)(VelBfile* file, int index, const char* name, const void* value, int type, uint32_t length); /* converts value, a VEL_FIELD_ variable of length bytes (0: the type's width, a text's length), into a field; answers as 70 */
  /* 72 */ int (*bfile_bind)(VelBfile* file, const char* name, void* variable, int type, uint32_t length); /* binds a VEL_FIELD_ variable (length 0: the type's width) to a field: it is written into the record before inserts, updates and key searches and read after every read; the variable must live until unbound; 1 bound, 0 not */
  /* 73 */ int (*bfile_unbind)(VelBfile* file);              /* drops every binding; how many there were */
  /* The variable part as a stream (files with has_stream). */
  /* 74 */ int (*stream_open)(VelBfile* file, int mode);     /* opens the current record's stream in a VEL_STREAM_ mode; the status */
  /* 75 */ int (*stream_close)(VelBfile* file);              /* writes what is pending and marks the stream complete; the status */
  /* 76 */ uint32_t (*stream_read)(VelBfile* file, void* buffer, uint32_t count); /* reads up to count bytes at the offset; the bytes read */
  /* 77 */ uint32_t (*stream_write)(VelBfile* file, const void* buffer, uint32_t count); /* writes count bytes at the offset; the bytes written */
  /* 78 */ int (*stream_seek)(VelBfile* file, uint32_t offset); /* moves the offset (at most to the length); 0 or -3 */

  /* 79 */ int (*add_factory)(VelFactoryInit init, VelFactoryDone done, VelFactoryCreate create); /* registers a factory in the module being created and runs its init; 1 done, 0 refused */

  /* Values (none allocates a VelValue; each works on the caller's). */
  /* 80 */ void (*value_init)(VelValue* v, int type);       /* sets the type with a cleared payload, without freeing what v held */
  /* 81 */ void (*value_free)(VelValue* v);                 /* releases what v holds; v is Undefined afterwards (may unwind for owning types) */
  /* 82 */ void (*value_copy)(const VelValue* src, VelValue* dst); /* frees dst, then makes it a copy of src (a String or Object gains a reference) */
  /* 83 */ int (*value_ne)(const VelValue* a, const VelValue* b); /* 1 when the types differ, else the type's inequality (non-zero: differ) */
  /* 84 */ void (*value_move)(VelValue* src, VelValue* dst); /* frees dst and moves src into it; src is Undefined afterwards */
  /* 85 */ void (*value_set)(VelValue* v, int type, const void* raw); /* sets type and payload from raw data (a String copies the NUL-terminated text) without freeing v first */

  /* 86 */ VelValue* (*push_value)(const VelValue* v);      /* inside a builtin or method: pushes a copy of v (null: Undefined) on the value stack; its address, valid until it is popped or the call returns (which frees what is left); null outside a call or when the stack is full */
  /* 87 */ void (*pop_value)(void);                         /* pops and frees the top value the current call pushed; nothing when there is none */
  /* 88 */ int (*set_parm_value)(int n, const VelValue* v); /* as set_parm with a value (may unwind) */
  /* 89 */ void (*return_value_copy)(const VelValue* v);    /* frees the call's result and makes it a copy of v */

  /* Lists (VelList, VelListNode above). */
  /* 90 */ void (*list_init)(VelList* list);               /* makes the list empty without looking at what it held */
  /* 91 */ void (*list_clear)(VelList* list, VelListDestroyFn destroy); /* unlinks every node, first to last, calling destroy (may be null) on each after unlinking it */
  /* 92 */ int (*list_add)(VelList* list, VelListNode* node); /* appends a node that is in no list; 1 done, 0 refused */
  /* 93 */ int (*list_add_first)(VelList* list, VelListNode* node); /* prepends a node that is in no list; 1 done, 0 refused */
  /* 94 */ int (*list_insert_after)(VelList* list, VelListNode* after, VelListNode* node); /* inserts node after a node of the list (after null: first); 1 done, 0 refused */
  /* 95 */ int (*list_remove)(VelList* list, VelListNode* node); /* unlinks a node of this list; 1 done, 0 when it is not in the list */
  /* 96 */ VelListNode* (*list_find)(const VelList* list, VelListMatchFn match, const void* key); /* the first node match answers non-zero for, null when none */
  /* 97 */ int (*list_walk)(VelList* list, VelListWalkFn walk, void* context); /* calls walk on each node, first to last (the current node may be removed); its first non-zero answer, else 0 */
  /* 98 */ int (*list_count)(const VelList* list);        /* the number of nodes */
  /* 99 */ VelListNode* (*list_first)(const VelList* list); /* the first node, null when empty */
  /* 100 */ VelListNode* (*list_last)(const VelList* list); /* the last node, null when empty */
  /* 101 */ VelListNode* (*list_next)(const VelList* list, const VelListNode* node); /* the node after node (null: the first), null at the end or for a node of another list */
  /* 102 */ VelListNode* (*list_prev)(const VelList* list, const VelListNode* node); /* the node before node (null: the last), null at the start or for a node of another list */
  /* 103 */ VelListNode* (*list_at)(const VelList* list, int index); /* the node at position index from 0, null out of range */
  /* 104 */ int (*list_index)(const VelList* list, const VelListNode* node); /* the position of node from 0, -1 when it is not in the list */

  /* Macros. */
  /* 105 */ VelSymbol* (*find_macro)(const char* name);     /* a macro (not a method) of that name: the module being created first, then the program's modules in load order; null when none */
  /* 106 */ int (*call_macro)(VelSymbol* macro, int argc, const VelValue* argv, VelValue* result); /* calls the macro with copies of the arguments under a recovery point; 1 when it ended normally or by Exit (which ends nothing more), 0 after an error (reported to the host); result (may be null) is freed and receives its value, owned by the caller */
  /* 107 */ int (*add_factory_self_info)(VelFactoryInit init, VelFactoryDone done, VelFactoryCreate create,
                                         VelFactorySelfInfo self_info); /* as 79 with a self-info function, then announces its numbered classes */
  /* 108 */ int (*user_number)(void);                       /* the user number the host answers */
  /* 109 */ const VelValue* (*invoke)(VelSymbol* target, ...); /* calls a macro, or creates an object of a macro or extension class, with (int type, const void* raw) pairs ended by VEL_T_END (a macro class's body runs as its constructor; an extension class's initialise member sees the arguments after the object); the result (the new object) is left in the scratch value, whose address it returns (null on failure), valid until the next call into the interpreter */
  /* 110 */ uint32_t (*stream_length)(VelBfile* file);       /* the stream's length in bytes; 0 without a stream */

  /* Host console (the screen the toolkit has; input events through the host's TestEvent). */
  /* 111 */ void (*screen_size)(int* columns, int* rows);   /* the screen's size */
  /* 112 */ VelScreen* (*save_screen)(void);                /* saves the whole screen; the handle belongs to the caller until 113 or 114 */
  /* 113 */ void (*restore_screen)(VelScreen* screen);      /* restores a saved screen and releases it */
  /* 114 */ void (*release_screen)(VelScreen* screen);      /* releases a saved screen without restoring it */

  /* The console layer (coordinates from 0; x1..x2, y1..y2 inclusive). */
  /* 115 */ void (*fill_attr)(int x, int y, int n, uint8_t attr); /* sets the attribute of n cells from (x, y) */
  /* 116 */ void (*set_attr)(uint8_t attr);                 /* sets the current attribute of put_text */
  /* 117 */ uint8_t (*get_attr)(void);                      /* the current attribute */
  /* 118 */ void (*put_text)(int x, int y, const char* text); /* writes CP866 text in the current attribute */
  /* 119 */ void (*fill_cells)(int x, int y, int n, VelCell cell); /* writes one cell n times from (x, y) */
  /* 120 */ void (*save_rect)(int x1, int y1, int x2, int y2, VelCell* buffer); /* copies a rectangle row by row into buffer (rect_bytes bytes) */
  /* 121 */ void (*restore_rect)(int x1, int y1, int x2, int y2, const VelCell* buffer); /* writes a rectangle saved by save_rect back */
  /* 122 */ void (*move_rect)(int x1, int y1, int x2, int y2, int to_x, int to_y); /* moves a rectangle's cells to (to_x, to_y) */
  /* 123 */ void (*clear_screen)(uint8_t ch, uint8_t attr); /* fills the whole screen with ch in attr */
  /* 124 */ void (*fill_rect)(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr); /* fills a rectangle with ch in attr */
  /* 125 */ void (*draw_frame)(int frame, uint8_t attr, int x1, int y1, int x2, int y2); /* draws a frame (0 none, 1-5 kinds, above 31 that character) */
  /* 126 */ void (*set_cursor_shape)(int code);             /* sets the cursor's shape */
  /* 127 */ void (*goto_xy)(int x, int y);                  /* moves the cursor */
  /* 128 */ int (*get_cursor)(int* x, int* y);              /* reads the cursor position; the cursor's shape code */
  /* 129 */ void (*machine_info)(VelMachineInfo* info);     /* fills the record with its defaults (first word 1, others 0) */
  /* 130 */ void (*put_text_padded)(int x, int y, const char* text, int width); /* writes text padded with blanks or cut to width */
  /* 131 */ void (*put_text_marked)(int x, int y, const char* text, uint8_t attr, uint8_t mark_attr); /* writes text in attr, the parts between '~' marks in mark_attr */
  /* 132 */ void (*put_lines)(int x, int y, int count, const char* const* lines, const uint8_t* attrs); /* writes count lines from (x, y) downwards, line i in attrs[i] */
  /* 133 */ int (*wait_event)(VelEvent* event);             /* waits up to event->wait_ms for an input event and fills the record; the event code */
  /* 134 */ void (*flush_screen)(void);                  /* shows what was drawn (drawing reaches the terminal at the next wait for input otherwise) */
  /* 135 */ void (*status_line)(const char* text);          /* writes the status line (through the host, as slot 1) */
  /* 136 */ size_t (*rect_bytes)(int x1, int y1, int x2, int y2); /* bytes a saved rectangle takes */
  /* 137 */ int (*screen_mode)(void);                     /* the mode code of the screen size: 3 (80x25), 0x103 (80x28), 0x203 (80x50) */
  /* 138 */ int (*break_pending)(void);                   /* 1 when the user asked to stop (Ctrl-Break) and the request is still pending */

  /* 139 */ int (*btrv)(int operation, void* position_block, void* data, uint32_t* data_length,
                       void* key, uint8_t key_length, int8_t key_number); /* one record-manager operation; its status */
  /* 140 */ void (*nop_140)(void);                          /* does nothing */
  /* 141 */ void (*nop_141)(void);                          /* does nothing */
  /* 142 */ void (*nop_142)(void);                          /* does nothing */
  /* 143 */ void (*nop_143)(void);                          /* does nothing */
  /* 144 */ void (*nop_144)(void);                          /* does nothing */
  /* Real-mode memory of a DOS extender: there is none on this platform, so
   * every one of these fails. */
  /* 145 */ int (*real_copy_to)(uint32_t real_address, const void* from, size_t size); /* copies into real-mode memory; 0 (failure) */
  /* 146 */ int (*real_copy_from)(void* to, uint32_t real_address, size_t size); /* copies out of real-mode memory; 0 (failure) */
  /* 147 */ uint32_t (*real_alloc)(size_t size);            /* allocates real-mode memory; 0 (none) */
  /* 148 */ int (*real_free)(uint32_t real_address);        /* frees real-mode memory; 0 (failure) */
  /* 149 */ int (*read_settings)(const char* name, VelSettingsFn callback, void* context); /* reads a settings file (current directory, then the program's) calling back per setting; the callback's non-zero answer, 0 at the end, -1 not found */
  /* 150 */ int (*run_program)(const char* program, const char* argument, const char* output, const char* extra); /* runs a program found as the `run` builtin finds it, through the host (output ">..." goes into the macro output); its exit status, -1 when not found */
  /* 151 */ const VelExpr* (*call_site_arg)(int n);         /* the expression written for argument n of the current call (an opaque handle: only its identity tells), null for host calls or out of range; valid during the call */
  /* 152 */ int (*version)(void);                           /* the services version, VEL_EXT_VERSION or later */

  /* TArray objects. */
  /* 153 */ const void* (*tarray_class)(void);              /* the TArray class identity (what its type_identity answers) */
  /* 154 */ VelObject* (*tarray_create)(int first_chunk, int later_chunk); /* a new empty TArray with the chunk minimums (0: default), one reference for the caller */
  /* 155 */ int (*tarray_get)(VelObject* array, int i, VelValue* out); /* frees *out and copies element i into it (allocating the slot); 0 for a non-TArray or i < 0 */
  /* 156 */ VelValue* (*tarray_at)(VelObject* array, int i); /* the address of element i (allocating it), valid until the array shrinks or dies; null for a non-TArray or i < 0 */
  /* 157 */ int (*tarray_size)(VelObject* array);           /* the element count, -1 for a non-TArray */
  /* 158 */ VelTextBuffer* (*text_buffer)(void);            /* the current interpreter's scratch text buffer, overwritten by every print */

  /* 159 */ void* (*mem_alloc_zeroed)(size_t size);         /* zeroed memory, freed with 161; null when out of memory */
  /* 160 */ void* (*mem_alloc)(size_t size);                /* memory, freed with 161; null when out of memory */
  /* 161 */ void (*mem_free)(void* block);                  /* frees memory of 159 or 160 (null: nothing) */

  /* Members of any object. */
  /* 162 */ int (*member_number)(VelObject* object, const char* name); /* the member number of a name, -1 unknown or not answered */
  /* 163 */ int (*member_kind)(VelObject* object, int number, int* index); /* 1 property, 0 method, 2 special, -1 none (index -1) */
  /* 164 */ int (*call_member)(VelObject* object, int number, int how, int count, const void* args, VelValue* result); /* calls (how 0), gets (1), sets from result (2) or gets-else-calls (3) member number with count VelValues at args (count -1: VelArgPair list); the object's answer, -1 after an error */
  /* 165 */ int (*member_kind_by_name)(VelObject* object, const char* name, int* index); /* member_number, then member_kind; -1 unknown */

  /* 166 */ void (*dispatch_by_name)(VelNameDispatchFn fn, void* data); /* inside a builtin called as (x, name, args...): argument 1 must be a String (else run-time error 42); frees and drops argument 0, so that the name is argument 0, and calls fn(data, name) (may unwind) */

  /* Interpreter instances. */
  /* 167 */ VelInterp* (*current_interp)(void);             /* the current interpreter instance (borrowed) */
  /* 168 */ VelInterp* (*switch_interp)(VelInterp* interp); /* makes interp (one 167 answered) the instance the services act on until the extension's current call returns (null: back to the call's own); the previous one */
  /* 169 */ int (*interp_add_ref)(VelInterp* interp);       /* adds a reference to an instance; the new count */
  /* 170 */ int (*interp_release)(VelInterp* interp);       /* drops a reference; the last one destroys the instance; the new count, -1 (nothing dropped) for the last reference of an instance that compiles or runs */
  /* 171 */ int (*module_count)(VelInterp* interp);         /* the number of active modules of an instance */
  /* 172 */ int (*host_message)(int code, void* argument);  /* sends a host code with the run's user data; the host's answer (may unwind) */
  /* 173 */ int (*tarray_set_cvt)(VelObject* array, int flag); /* sets the TArray's CvtToSafeArray flag; the old one */

  /* Globals by name. */
  /* 174 */ VelSymbol* (*find_symbol)(const char* name);    /* a global variable, macro or class by name (as find_global), null when none or another kind */
  /* 175 */ int (*symbol_access)(VelSymbol* symbol, int how, int argc, const VelValue* argv, VelValue* value); /* calls (how 0), gets (1), sets from value (2) or gets-else-calls (3) a global symbol: a variable gets and sets (converted to its declared type; a constant refuses), a macro is called with argc values at argv, a class is created with them; value receives the result (what it held is freed); 1 done, 0 refused or failed (may unwind) */
  /* 176 */ VelObject* (*tarray_of)(VelObject* object);     /* the TArray behind an object (itself, or a macro instance's extension object), borrowed; null when none */
  /* 177 */ uint32_t (*set_symbol_flags)(VelSymbol* symbol, uint32_t flags); /* sets the settable flags of a global (VEL_SYM_PERSISTENT) from flags; the old flags (VEL_SYM_...) */

  /* Native classes. */
  /* 178 */ VelClass* (*register_class)(VelClassTable* table, int creatable); /* registers a native class in the module being created; its class-descriptor object (borrowed, lives with the module), null when refused */
  /* 179 */ VelObject* (*create_native)(VelClass* cls, VelObject* outer); /* a new native object (outer null: itself), one reference for the caller; null when creation failed */
  /* 180 */ int (*native_init)(VelObject* object, int flag); /* runs a native object's initialise member (-3) with flag; -1 when it has none */
  /* 181 */ int (*add_factory_self_info_object)(VelFactoryInit init, VelFactoryDone done, VelFactoryCreate create,
                                                VelFactorySelfInfoObject self_info_object); /* as 79 with a self-info object function, then announces its numbered classes */
  /* 182 */ VelObject* (*inner_object)(VelObject* object);  /* the object that implements the members (query 1), else object itself; borrowed */
  /* 183 */ VelObject* (*create_by_name)(const char* class_name, VelObject* outer); /* a new object of a class by name through the factories, one reference for the caller; null when none */
  /* 184 */ int (*zero)(void);                              /* answers 0 */
  /* 185 */ VelObject* (*create_native_ex)(VelClass* cls, VelObject* outer, void** user_data); /* as 179, also storing the new object's user data */
  /* 186 */ VelClass* (*find_class)(const char* name);      /* a registered class-descriptor object by name (borrowed), null when none */
  /* 187 */ VelClass* (*class_of)(VelObject* object);       /* an object's class-descriptor object (query 0, borrowed), null when none */
  /* 188 */ VelObject* (*native_of)(const char* class_name, VelObject* object, void** user_data); /* the native object behind object when its class has that name, with its user data; borrowed, null otherwise */

  /* The dictionary library, continued: the stream, the variable part, transactions. */
  /* 189 */ uint32_t (*stream_offset)(VelBfile* file);       /* the stream's current offset; 0 without a stream */
  /* 190 */ int (*stream_kind)(VelBfile* file, int kind);    /* sets the stream's kind byte (kind 0-255; -1 only reads it); the previous kind, -3 without a stream */
  /* 191 */ int (*stream_truncate)(VelBfile* file);          /* cuts the stream at the current offset; the status */
  /* 192 */ int (*bfile_pack_var)(VelBfile* file, int unpack); /* compresses (unpack 0) or expands the variable part in place with the block packer; its new length, -1 on failure */
  /* 193 */ int (*trn_begin)(VelDbkContext* context, int lock_bias, int concurrent); /* begins a transaction with a lock bias (0: the one the requester settings give) and its flags in the context (may be null); concurrent unless the settings disable it; the status */
  /* 194 */ int (*trn_end)(VelDbkContext* context);          /* ends the transaction (context may be null); the status */
  /* 195 */ int (*trn_abort)(VelDbkContext* context);        /* aborts the transaction (context may be null); the status */
  /* 196 */ int (*load_library)(const char* name);          /* loads an extension library by name as an import does (or takes a kept module back); 1 when its module is available, 0 when not */
} VelServices;

/* ---- Entry points an extension library exports --------------------------------
 *
 * Exported under these plain names with C linkage (VEL_EXT_EXPORT). Only
 * VelSetCallBacks and AddModuleObjects are required.
 */
#if defined(__GNUC__)
#define VEL_EXT_EXPORT __attribute__((visibility("default")))
#else
#define VEL_EXT_EXPORT
#endif

/* Right after loading with (handle, 1, NULL), before unloading with
 * (handle, 0, NULL); handle is the library's dlopen handle. Optional. */
typedef int (*VelDllMainFn)(void* handle, int reason, void* reserved);
/* After loading with the table, before unloading with NULL; answers
 * VEL_EXT_ANSWER_MIN..VEL_EXT_ANSWER_MAX to accept it, anything else refuses
 * (the library is unloaded). The table stays valid until the NULL call.
 * Required. */
typedef int (*VelSetCallBacksFn)(const VelServices* table);
/* Once when the library's module is created: registers builtins, factories
 * and native classes through the table. Required. */
typedef void (*AddModuleObjectsFn)(void);
/* When the module's execution starts. Optional. */
typedef void (*InitExecFn)(void);
/* When the module is destroyed, if InitExec ran. Optional. */
typedef void (*DoneExecFn)(void);
/* With 1 when the kept module is taken into use by a later run, with 0 when
 * it is set aside for reuse at the end of a run. Optional. */
typedef void (*VelAttachFn)(int attach);

/* The interpreter, which looks the entry points up with dlsym, defines
 * VEL_EXT_HOST before including this header and sees only the types. */
#ifndef VEL_EXT_HOST
VEL_EXT_EXPORT int VelDllMain(void* handle, int reason, void* reserved);
VEL_EXT_EXPORT int VelSetCallBacks(const VelServices* table);
VEL_EXT_EXPORT void AddModuleObjects(void);
VEL_EXT_EXPORT void InitExec(void);
VEL_EXT_EXPORT void DoneExec(void);
VEL_EXT_EXPORT void VelAttach(int attach);
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VEL_EXT_H */
