// The C entry of libvelbtr.so.
#include "engine/velbtr.h"

#include "engine/btrieve.h"
#include "engine/remote.h"

extern "C" __attribute__((visibility("default"))) int16_t BTRCALL(uint16_t operation, void* position_block,
                                                                  void* data_buffer, uint32_t* data_length,
                                                                  void* key_buffer, uint8_t key_length,
                                                                  int8_t key_number) {
  // '$' paths reach the server named by VELBTR_SERVER, when it is set.
  vel::engine::RemoteFromEnvironment();
  return vel::engine::BtrCall(operation, position_block, data_buffer, data_length, key_buffer, key_length,
                              key_number);
}
