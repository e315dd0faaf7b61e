#pragma once
// The built plugin, loaded once per test executable through the host stand-in.
// Requires KV_PLUGIN_PATH (set by kv_add_gtest(... LOADS_PLUGIN)).
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/host/console_capture.h>
#include <kestrovalin/host/plugin.h>

namespace kestrovalin::testing {

inline const kestrovalin::host::PluginExports& plugin() {
  static kestrovalin::host::Plugin loaded(KV_PLUGIN_PATH);
  return loaded.exports();
}

// Runs `call` with standard output and standard error captured.
template <typename Call>
kestrovalin::host::CapturedConsole captureConsole(Call&& call,
                                         kestrovalin::host::ConsoleCapture::Mode mode = kestrovalin::host::ConsoleCapture::Mode::Separate) {
  kestrovalin::host::ConsoleCapture capture(mode);
  std::forward<Call>(call)();
  return capture.finish();
}


}  // namespace kestrovalin::testing
