/* The host's interface header must compile as C: a host written in C
 * includes it and resolves the exports with its pointer types. */
#include <kestrovalin/rilo_plugin.h>

int32_t kv_call_through_pointers(GetNameFn getName, InsertTrackdataFn insert, void* host, const uint8_t* packet) {
  char name[16];
  return getName(name, (uint8_t)sizeof name) + insert(host, packet, 0, 0.0f, 0.0);
}
