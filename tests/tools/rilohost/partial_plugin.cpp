// A plugin that declares the names "a", "b" and "c" and publishes, for each
// packet, only those whose bit is set in the packet's first payload byte
// (bit 0: "a"), each with the second payload byte as its value. VerifyChecksum
// accepts every buffer (stub_plugin_identity.cpp, with its other exports). The
// host must show NaN for a name that a packet did not publish, whatever the
// packets before it published.
#include <kestrovalin/rilo_plugin.h>

namespace {

const char* const kNames[] = {"a", "b", "c"};
constexpr int kFirstPayloadByte = 10;

}  // namespace

extern "C" {

KV_DLL_EXPORT int32_t InitializeParameterNames(void* hostHandle) noexcept {
  for (const char* name : kNames) SetParameterNames(hostHandle, name);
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
