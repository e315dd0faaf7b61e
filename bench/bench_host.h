#pragma once
// A minimal host for measuring the packet path: the loaded plugin, a sink that
// stores the 24 values, and the plugin's console sent to the null device. The
// measured packet is the full worked example (kvtest::workedExamplePacket).
#include <array>
#include <cstdint>
#include <vector>

#include "packet_builder.h"
#include "rilohost/callbacks.h"
#include "rilohost/plugin.h"

namespace kvbench {

class StoringSink final : public rilohost::CallbackSink {
 public:
  void onValue(const rilohost::ValuePublication& call) noexcept override {
    values[next] = call.valueBits;
    next = next + 1 == values.size() ? 0 : next + 1;
  }
  std::array<std::uint32_t, 24> values{};
  std::size_t next = 0;
};

// Points file descriptor 1 (the plugin's standard output) at the null device.
void silencePluginConsole();

}  // namespace kvbench
