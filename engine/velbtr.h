/* The record manager's C entry, exported by libvelbtr.so.
 *
 * BTRCALL(operation, position block (128 bytes), data buffer, data length
 * in/out, key buffer, key length, key number) -> status. The creation, Stat,
 * owner and chunk buffers are laid out as described in engine/keys.h and
 * engine/chunk.h; operation codes and statuses are listed in engine/btrieve.h. */
#ifndef VEL_ENGINE_VELBTR_H
#define VEL_ENGINE_VELBTR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int16_t BTRCALL(uint16_t operation, void* position_block, void* data_buffer, uint32_t* data_length,
                void* key_buffer, uint8_t key_length, int8_t key_number);

#ifdef __cplusplus
}
#endif

#endif
