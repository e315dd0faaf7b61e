// A plugin whose VerifyChecksum accepts every buffer, whatever its length,
// and whose InsertTrackdata only says on standard output that it was called:
// the host must still not hand it a buffer shorter than its declared length.
// Declares no parameter names and publishes nothing. Its other exports are
// stub_plugin_identity.cpp's.
#include <cstdio>

#include <kestrovalin/rilo_plugin.h>

extern "C" {

KV_DLL_EXPORT int32_t InitializeParameterNames(void*) noexcept { return 0; }

KV_DLL_EXPORT int32_t InsertTrackdata(void*, const uint8_t*, void*, float, double) noexcept {
  std::printf("lying plugin: InsertTrackdata\n");
  return 0;
}

}  // extern "C"
