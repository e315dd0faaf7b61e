// A plugin that declares the names "a", "b" and "c" and publishes, for each
// packet, only those whose bit is set in the packet's first payload byte
// (bit 0: "a"), each with the second payload byte as its value. VerifyChecksum
// accepts every buffer. The host must show NaN for a name that a packet did
// not publish, whatever the packets before it published.
#include <cstdio>

#include <kestrovalin/rilo_plugin.h>

namespace {

const char* const kNames[] = {"a", "b", "c"};
constexpr int kFirstPayloadByte = 10;

}  // namespace

extern "C" {

KV_DLL_EXPORT int32_t GetName(char* nameBuffer, uint8_t nameBufferSize) noexcept {
  if (nameBufferSize < 16) return 4;
  std::snprintf(nameBuffer, nameBufferSize, "partial_plugin");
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

KV_DLL_EXPORT int32_t InitializeParameterNames(void* hostHandle) noexcept {
  for (const char* name : kNames) SetParameterNames(hostHandle, name);
  return 0;
}

KV_DLL_EXPORT int32_t VerifyChecksum(const uint8_t*, uint64_t, int32_t* flag) noexcept {
  *flag = 1;
  return 0;
}

KV_DLL_EXPORT int32_t InsertTrackdata(void* hostHandle, const uint8_t* packet, void*, float passThroughA,
                                      double passThroughB) noexcept {
  const uint8_t mask = packet[kFirstPayloadByte];
  const float value = packet[kFirstPayloadByte + 1];
  for (int i = 0; i < 3; ++i)
    if ((mask >> i) & 1) SetParameterValue(hostHandle, kNames[i], value, passThroughA, passThroughB);
  return 0;
}

}  // extern "C"
