// vel_ext.h compiled as C++: the services table's slots lie at their numbers
// times the pointer size, the records an extension shares with the
// interpreter are laid out as the interpreter's own, and a library built
// from C against the header works through a table of the interpreter's side.
#define VEL_EXT_HOST
#include "host/ext/vel_ext.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "lang/object.h"
#include "lang/value.h"

// Static asserts pin each services slot at its number times the pointer size, and the header's
// records to the interpreter's own types. The gtest cases then load the sample library with dlopen
// and give it a table from FakeTable whose lambdas write into the global rec. They check what the
// library registered and what its builtin returned. Each test resets rec first, because the
// lambdas cannot capture state and reach it only as a global.
#define VEL_CHECK_SLOT(n, member) \
  static_assert(offsetof(VelServices, member) == (n) * sizeof(void*), "slot " #n " of the table")
#include "host/ext/tests/ext_slots.inc"

static_assert(sizeof(VelServices) == VEL_EXT_SLOT_COUNT * sizeof(void*));
static_assert(VEL_EXT_VERSION_SLOT == 152);
static_assert(offsetof(VelServices, version) == VEL_EXT_VERSION_SLOT * sizeof(void*));

// The records passed by pointer are the interpreter's own.
static_assert(sizeof(VelValue) == sizeof(vel::Value) && alignof(VelValue) == alignof(vel::Value));
static_assert(offsetof(VelValue, type) == offsetof(vel::Value, type));
static_assert(offsetof(VelValue, flag) == offsetof(vel::Value, flag));
static_assert(offsetof(VelValue, ext) == offsetof(vel::Value, ext));
static_assert(offsetof(VelValue, aux) == offsetof(vel::Value, aux));
// The header's payload union u overlays the interpreter's bits member.
static_assert(offsetof(VelValue, u) == offsetof(vel::Value, bits));
static_assert(sizeof(VelHandleRaw) == sizeof(vel::HandleRaw));
static_assert(offsetof(VelHandleRaw, handle) == offsetof(vel::HandleRaw, handle));
static_assert(offsetof(VelHandleRaw, flag) == offsetof(vel::HandleRaw, flag));
static_assert(sizeof(VelTextBuffer) == sizeof(vel::TextBuffer));
static_assert(offsetof(VelTextBuffer, length) == offsetof(vel::TextBuffer, length));
static_assert(sizeof(VelTypeInfo) == sizeof(vel::TypeInfoRecord));
static_assert(offsetof(VelTypeInfo, name) == offsetof(vel::TypeInfoRecord, name));
static_assert(offsetof(VelTypeInfo, value) == offsetof(vel::TypeInfoRecord, value));
static_assert(sizeof(VelObjectOps) == sizeof(vel::ObjectOps));
static_assert(offsetof(VelObjectOps, is_kind_of) == offsetof(vel::ObjectOps, isKindOf));
static_assert(offsetof(VelObjectOps, class_name) == offsetof(vel::ObjectOps, className));
static_assert(offsetof(VelObjectOps, query) == offsetof(vel::ObjectOps, query));
static_assert(VEL_OBJECT_OPS_EXTENDED_SIZE == vel::kObjectOpsExtendedSize);
static_assert(VEL_T_MEMADDR == static_cast<int>(vel::ValueType::MemAddr));
static_assert(VEL_T_OBJECT == static_cast<int>(vel::ValueType::Object));

namespace {

// What the sample library registered and returned.
struct Recorded {
  std::vector<std::string> builtins;
  VelBuiltinFn handler = nullptr;
  VelClassTable* table = nullptr;
  VelValue argument{};
  VelValue result{};
  int version = VEL_EXT_VERSION;
};
// A global, because FakeTable's lambdas must be captureless to convert to plain function pointers.
Recorded rec;

VelServices FakeTable() {
  VelServices t{};
  t.version = [] { return rec.version; };
  t.add_builtin = [](int, const char* name, VelBuiltinFn handler, int) {
    rec.builtins.push_back(name);
    rec.handler = handler;
  };
  t.register_class = [](VelClassTable* table, int) -> VelClass* {
    rec.table = table;
    return nullptr;
  };
  // Only parameter 0 exists: any other n returns 0, though *value is set either way.
  t.get_parm = [](int n, VelValue** value) {
    *value = &rec.argument;
    return n == 0 ? 1 : 0;
  };
  // Only integer results are decoded; for other types just the type is recorded.
  t.return_value = [](int type, const void* raw) {
    rec.result = VelValue{};
    rec.result.type = static_cast<uint8_t>(type);
    if (type == VEL_T_INTEGER) rec.result.u.i = *static_cast<const int32_t*>(raw);
  };
  return t;
}

// Opens the sample library on construction and closes it on destruction; handle is NULL when
// dlopen fails, so the tests check it before Find.
struct Library {
  void* handle = dlopen(VEL_EXT_SAMPLE_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <typename F>
  F Find(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

TEST(ExtInterface, SlotNumberTimesPointerSize) {
  VelServices t = FakeTable();
  // Viewing the table as an array of pointers checks the slot positions at run time as well.
  void* const* slots = reinterpret_cast<void* const*>(&t);
  EXPECT_EQ(slots[VEL_EXT_VERSION_SLOT], reinterpret_cast<void*>(t.version));
  EXPECT_EQ(slots[11], reinterpret_cast<void*>(t.add_builtin));
  EXPECT_EQ(slots[178], reinterpret_cast<void*>(t.register_class));
}

TEST(ExtInterface, SampleLibraryRegistersThroughTheTable) {
  rec = Recorded{};
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto set_callbacks = lib.Find<VelSetCallBacksFn>("VelSetCallBacks");
  auto add_objects = lib.Find<AddModuleObjectsFn>("AddModuleObjects");
  ASSERT_NE(set_callbacks, nullptr);
  ASSERT_NE(add_objects, nullptr);
  // Names other than the entry points are not visible to dlsym, and this library has no InitExec.
  EXPECT_EQ(lib.Find<void*>("ExtTwice"), nullptr);  // only the entry points are exported
  EXPECT_EQ(lib.Find<void*>("InitExec"), nullptr);

  VelServices table = FakeTable();
  // Any answer within the documented range is accepted.
  int answer = set_callbacks(&table);
  EXPECT_GE(answer, VEL_EXT_ANSWER_MIN);
  EXPECT_LE(answer, VEL_EXT_ANSWER_MAX);
  add_objects();
  ASSERT_EQ(rec.builtins, std::vector<std::string>{"ExtTwice"});

  rec.argument.type = VEL_T_INTEGER;
  rec.argument.u.i = 21;
  rec.handler();
  EXPECT_EQ(rec.result.type, VEL_T_INTEGER);
  EXPECT_EQ(rec.result.u.i, 42);

  ASSERT_NE(rec.table, nullptr);
  EXPECT_STREQ(rec.table->name, "TCounter");
  EXPECT_EQ(rec.table->data_size, 24u);
  const VelMember* m = rec.table->members;
  EXPECT_EQ(m[0].kind, VEL_KIND_FIELD);
  EXPECT_EQ(m[0].offset, 0);
  EXPECT_EQ(m[1].kind, VEL_KIND_PROPERTY);
  EXPECT_NE(m[1].fn.getter, nullptr);
  EXPECT_NE(m[1].fn2.setter, nullptr);
  EXPECT_EQ(m[3].number, VEL_MEMBER_INIT);
  EXPECT_EQ(m[4].name, nullptr);
  // A NULL table is accepted and gives the same answer.
  EXPECT_EQ(set_callbacks(nullptr), answer);
}

TEST(ExtInterface, SampleLibraryRefusesAnOlderTable) {
  rec = Recorded{};
  // One version below what the library requires, so VelSetCallBacks answers 0.
  rec.version = VEL_EXT_VERSION - 1;
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  VelServices table = FakeTable();
  EXPECT_EQ(lib.Find<VelSetCallBacksFn>("VelSetCallBacks")(&table), 0);
}

}  // namespace
