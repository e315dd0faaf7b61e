#pragma once
// A minimal host for measuring the packet path: the loaded plugin, a sink that
// stores the 24 values, and the plugin's console sent away unread
// (silencePluginConsole). The measured packet is the full worked example
// (kestrovalin::testing::workedExamplePacket).
#include <array>
#include <cstdint>
#include <vector>

#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/testing/packet_builder.h>

namespace kestrovalin::bench {

class StoringSink final : public kestrovalin::host::CallbackSink {
 public:
  void onValue(const kestrovalin::host::ValuePublication& call) noexcept override {
    values[next] = call.valueBits;
    next = next + 1 == values.size() ? 0 : next + 1;
  }
  std::array<std::uint32_t, 24> values{};
  std::size_t next = 0;
};

// Points file descriptor 1 (the plugin's standard output) at /dev/null. On
// Windows, at a temporary file deleted when the process ends, behind a 1 MiB
// stdio buffer, as rilohost --plugin-console FILE does: under Wine every
// write to the NUL device costs about a millisecond, and a pipe drained by a
// thread made the loop slower than rilohost replay writing to a file (each
// write that waits for the reader goes through the wineserver), which would
// measure Wine rather than the plugin.
void silencePluginConsole();

}  // namespace kestrovalin::bench
