/* vel_ext.h compiled as C99: the services table's slots lie at their numbers
 * times the pointer size, and the records have their 64-bit layout. */
#include <stdio.h>

#include "vel_ext.h"

/* Checks at compile time, in C99, that the services table and the shared records have the sizes
   and offsets the interpreter expects. At run time it checks that a date written field by field
   gives the expected 64-bit payload. VEL_ASSERT declares an array type whose size is -1 when the
   condition fails, so a wrong layout stops the build. ext_slots.inc applies VEL_CHECK_SLOT to the
   slots. */
#define VEL_ASSERT(name, cond) typedef char vel_assert_##name[(cond) ? 1 : -1]

/* Slot n must lie at n pointer sizes from the table's start. */
#define VEL_CHECK_SLOT(n, member) \
  VEL_ASSERT(slot_##n, offsetof(VelServices, member) == (n) * sizeof(void*))
#include "ext_slots.inc"

VEL_ASSERT(slot_count, sizeof(VelServices) == VEL_EXT_SLOT_COUNT * sizeof(void*));
VEL_ASSERT(version_slot, offsetof(VelServices, version) == VEL_EXT_VERSION_SLOT * sizeof(void*));
VEL_ASSERT(version_slot_number, VEL_EXT_VERSION_SLOT == 152);

VEL_ASSERT(value_size, sizeof(VelValue) == 16);
VEL_ASSERT(value_type, offsetof(VelValue, type) == 0);
VEL_ASSERT(value_flag, offsetof(VelValue, flag) == 1);
VEL_ASSERT(value_ext, offsetof(VelValue, ext) == 2);
VEL_ASSERT(value_aux, offsetof(VelValue, aux) == 4);
VEL_ASSERT(value_payload, offsetof(VelValue, u) == 8);
VEL_ASSERT(date_size, sizeof(VelDate) == 4 && sizeof(VelTime) == 4 && sizeof(VelDateTime) == 8);

VEL_ASSERT(object_ops_size, sizeof(VelObjectOps) == 18 * sizeof(void*));
VEL_ASSERT(object_ops_query, offsetof(VelObjectOps, query) == 17 * sizeof(void*));
VEL_ASSERT(object_ops_extended, sizeof(VelObjectOps) > VEL_OBJECT_OPS_EXTENDED_SIZE);
VEL_ASSERT(class_ops_count, offsetof(VelClassOps, instance_count) == 9 * sizeof(void*));
VEL_ASSERT(self_info_size, sizeof(VelSelfInfo) == VEL_SELF_INFO_MIN_SIZE);
VEL_ASSERT(self_info_name, offsetof(VelSelfInfo, class_name) == 6 * sizeof(void*));

VEL_ASSERT(member_fn, offsetof(VelMember, offset) == 12 && offsetof(VelMember, fn) == 16);
VEL_ASSERT(member_fn2, offsetof(VelMember, fn2) == 24);
VEL_ASSERT(member_assigned, offsetof(VelMember, assigned) == 40);
VEL_ASSERT(member_size, sizeof(VelMember) == 48);
VEL_ASSERT(event_size, sizeof(VelEvent) == 28);
VEL_ASSERT(machine_info_size, sizeof(VelMachineInfo) == 16);
VEL_ASSERT(cell_size, sizeof(VelCell) == 2);
/* VelDbkError is 23 four-byte words. */
VEL_ASSERT(dbk_error_size, sizeof(VelDbkError) == 23 * 4);

int main(void) {
  /* A value of each kind can be written as an extension writes it. */
  VelValue v = {0};
  v.type = VEL_T_DATE;
  v.u.date.day = 31;
  v.u.date.month = 12;
  v.u.date.year = 2026;
  /* The shift puts the year at bit 16 and up, the month in bits 8-15 and the day in bits 0-7. bits
     reads the same 8 bytes as the date. */
  if (v.u.bits != ((uint64_t)2026 << 16 | 12 << 8 | 31)) {
    fprintf(stderr, "date payload laid out wrongly\n");
    return 1;
  }
  return 0;
}
