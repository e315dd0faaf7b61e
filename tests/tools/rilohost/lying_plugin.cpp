// A plugin whose VerifyChecksum accepts every buffer, whatever its length,
// and whose InsertTrackdata only says on standard output that it was called:
// the host must still not hand it a buffer shorter than its declared length.
// Declares no parameter names and publishes nothing.
#include <cstdio>

#include <kestrovalin/rilo_plugin.h>

extern "C" {

KV_DLL_EXPORT int32_t GetName(char* nameBuffer, uint8_t nameBufferSize) noexcept {
  if (nameBufferSize < 16) return 4;
  std::snprintf(nameBuffer, nameBufferSize, "lying_plugin");
  return 0;
}

KV_DLL_EXPORT int32_t GetRiloVersion(int32_t* a, int32_t* b, int32_t* c, int32_t* d) noexcept {
  *a = 1;
  *b = 1;
  *c = 0;
  *d = 0;
  return 0;
}

KV_DLL_EXPORT int32_t SetDefaultParams(int32_t*, uint8_t*, uint8_t*, uint8_t*, int32_t*, uint8_t*, uint8_t*) noexcept {
  return 0;
}

KV_DLL_EXPORT int32_t LoadDefaultTickCount(void) noexcept { return 0; }

KV_DLL_EXPORT int32_t InitializeParameterNames(void*) noexcept { return 0; }

KV_DLL_EXPORT int32_t VerifyChecksum(const uint8_t*, uint64_t, int32_t* flag) noexcept {
  *flag = 1;
  return 0;
}

KV_DLL_EXPORT int32_t InsertTrackdata(void*, const uint8_t*, void*, float, double) noexcept {
  std::printf("lying plugin: InsertTrackdata\n");
  return 0;
}

}  // extern "C"
