// The exports a test plugin has in common: GetName gives KV_STUB_PLUGIN_NAME
// (a string literal the target defines, under 16 bytes with its NUL), the
// interface version is 1.1.0.0, the defaults and tick count are empty, and
// VerifyChecksum accepts every buffer, whatever its length. Each test plugin
// adds its own InitializeParameterNames and InsertTrackdata.
#include <cstdio>

#include <kestrovalin/rilo_plugin.h>

#ifndef KV_STUB_PLUGIN_NAME
#error "KV_STUB_PLUGIN_NAME names the test plugin"
#endif

extern "C" {

KV_DLL_EXPORT int32_t GetName(char* nameBuffer, uint8_t nameBufferSize) noexcept {
  if (nameBufferSize < 16) return 4;
  std::snprintf(nameBuffer, nameBufferSize, "%s", KV_STUB_PLUGIN_NAME);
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

KV_DLL_EXPORT int32_t VerifyChecksum(const uint8_t*, uint64_t, int32_t* flag) noexcept {
  *flag = 1;
  return 0;
}

}  // extern "C"
