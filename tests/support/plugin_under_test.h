#pragma once
// The built plugin, loaded once per test executable through the host stand-in.
// Requires KV_PLUGIN_PATH (set by kv_add_gtest(... LOADS_PLUGIN)).
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "rilohost/console_capture.h"
#include "rilohost/plugin.h"

namespace kvtest {

inline const rilohost::PluginExports& plugin() {
  static rilohost::Plugin loaded(KV_PLUGIN_PATH);
  return loaded.exports();
}

// Runs `call` with standard output and standard error captured.
template <typename Call>
rilohost::CapturedConsole captureConsole(Call&& call,
                                         rilohost::ConsoleCapture::Mode mode = rilohost::ConsoleCapture::Mode::Separate) {
  rilohost::ConsoleCapture capture(mode);
  std::forward<Call>(call)();
  return capture.finish();
}

template <typename T>
auto bitsOf(T value) {
  if constexpr (sizeof(T) == 4) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
  } else {
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
  }
}

}  // namespace kvtest
