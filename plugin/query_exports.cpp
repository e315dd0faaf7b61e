// The set-up entry points: name, host interface version, default parameters,
// tick-count hook and the declaration of the parameter names. None keeps
// state; each writes its progress line to standard output first.
#include <cstring>
#include <iostream>

#include <kestrovalin/log/console_lines.h>
#include <kestrovalin/rilo_plugin.h>
#include "parameter_catalogue.h"

namespace {

namespace klog = kestrovalin::log;

constexpr char kPluginName[] = "kestrovalin_dll";
constexpr std::size_t kPluginNameBytes = sizeof kPluginName;  // with its NUL: 16

constexpr std::int32_t kStatusOk = 0;
// GetName returns this before it has written anything to the buffer.
constexpr std::int32_t kStatusNameBufferTooSmall = 4;

}  // namespace

extern "C" {

// The caller passes the buffer's capacity in bytes: 15 is refused because the terminator would not
// fit, 16 is enough.
KV_PLUGIN_API int32_t GetName(char* nameBuffer, uint8_t nameBufferSize) noexcept {
  klog::writeProgressLine(std::cout, klog::EntryPoint::GetName);
  if (nameBufferSize < kPluginNameBytes) return kStatusNameBufferTooSmall;
  // The count includes the NUL, so the host gets a terminated string; bytes after the sixteenth
  // keep their old content.
  std::memcpy(nameBuffer, kPluginName, kPluginNameBytes);
  return kStatusOk;
}

// All four pointers are written without a null check, so the host must supply each of them.
KV_PLUGIN_API int32_t GetRiloVersion(int32_t* versionPart1, int32_t* versionPart2, int32_t* versionPart3,
                                     int32_t* versionPart4) noexcept {
  klog::writeProgressLine(std::cout, klog::EntryPoint::GetRiloVersion);
  *versionPart1 = 1;
  *versionPart2 = 1;
  *versionPart3 = 0;
  *versionPart4 = 0;
  return kStatusOk;
}

// Needs seven valid pointers of mixed width: the first and fifth receive 32-bit integers, the
// others single bytes. A host variable of the wrong width would be partly filled or overrun.
KV_PLUGIN_API int32_t SetDefaultParams(int32_t* defaultParam1, uint8_t* defaultParam2, uint8_t* defaultParam3,
                                       uint8_t* defaultParam4, int32_t* defaultParam5, uint8_t* defaultParam6,
                                       uint8_t* defaultParam7) noexcept {
  klog::writeProgressLine(std::cout, klog::EntryPoint::SetDefaultParams);
  *defaultParam1 = 64000;
  *defaultParam2 = 8;
  *defaultParam3 = 0;
  *defaultParam4 = 0;
  *defaultParam5 = 134;
  *defaultParam6 = 10;
  *defaultParam7 = 13;
  return kStatusOk;
}

KV_PLUGIN_API int32_t LoadDefaultTickCount(void) noexcept {
  klog::writeProgressLine(std::cout, klog::EntryPoint::LoadDefaultTickCount);
  return kStatusOk;
}

// Declares the names in array order, which is also the order InsertTrackdata publishes in, and
// hands over the same pointers it uses later.
KV_PLUGIN_API int32_t InitializeParameterNames(void* hostHandle) noexcept {
  klog::writeProgressLine(std::cout, klog::EntryPoint::InitializeParameterNames);
  for (const char* name : kestrovalin::plugin::kParameterNames) SetParameterNames(hostHandle, name);
  return kStatusOk;
}

}  // extern "C"
