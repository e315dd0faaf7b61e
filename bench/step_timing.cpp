// ns per host step (VerifyChecksum then InsertTrackdata on a full packet,
// console to /dev/null, on Windows a temporary file) for the plugin and the straightforward
// baseline plugin in the same run, with the portable harness of timing.h:
// for the Windows build under Wine, where Google Benchmark is not available.
// Usage: step_timing [STEPS_PER_ROUND [ROUNDS]] (default 20000 and 9).
#include <cstdio>
#include <cstdlib>

#include "bench_host.h"
#include "timing.h"

int main(int argc, char** argv) {
  const long steps = argc > 1 ? std::atol(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (steps <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: step_timing [STEPS_PER_ROUND [ROUNDS]]\n");
    return 2;
  }
  namespace kb = kestrovalin::bench;
  kestrovalin::host::Plugin plugin(KV_PLUGIN_PATH);
  kestrovalin::host::Plugin baseline(KV_BASELINE_PLUGIN_PATH);
  kb::StoringSink sink;
  kestrovalin::host::ScopedCallbackSink scope(sink);
  kb::silencePluginConsole();
  const auto packet = kestrovalin::testing::workedExamplePacket();
  long rejected = 0;
  const auto hostStep = [&](const kestrovalin::host::PluginExports& p) {
    std::int32_t flag = 0;
    p.verifyChecksum(packet.data(), packet.size(), &flag);
    if (flag == 1) {
      p.insertTrackdata(&sink, packet.data(), nullptr, 0.0f, 0.0);
    } else {
      ++rejected;
    }
  };
  const std::vector<kb::TimedBody> bodies = {
      {"plugin", [&] { hostStep(plugin.exports()); }},
      {"baseline", [&] { hostStep(baseline.exports()); }},
  };
  const std::vector<double> ns = kb::medianNanosecondsPerItem(bodies, rounds, steps);
  if (rejected != 0) {
    std::fprintf(stderr, "step_timing: %ld packets were rejected\n", rejected);
    return 1;
  }
  std::fprintf(stderr,
               "ns per host step (VerifyChecksum + InsertTrackdata, full packet, console to /dev/null, on Windows to a temporary file; "
               "median of %d rounds of %ld steps):\n"
               "  plugin:   %9.1f\n  baseline: %9.1f\n  ratio:    %9.2f times faster\n",
               rounds, steps, ns[0], ns[1], ns[1] / ns[0]);
  return 0;
}
