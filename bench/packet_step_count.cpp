// Runs N host steps (VerifyChecksum then InsertTrackdata on a full packet)
// between callgrind's start and stop markers:
//   valgrind --tool=callgrind --instr-atstart=no packet_step_count plugin|baseline [N]
// Instructions per packet = the reported total / N.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_host.h"

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "plugin") != 0 && std::strcmp(argv[1], "baseline") != 0)) {
    std::fprintf(stderr, "usage: packet_step_count plugin|baseline [STEPS]\n");
    return 2;
  }
  const char* const path = std::strcmp(argv[1], "plugin") == 0 ? KV_PLUGIN_PATH : KV_BASELINE_PLUGIN_PATH;
  const long steps = argc > 2 ? std::atol(argv[2]) : 1000;
  kestrovalin::host::Plugin plugin(path);
  const kestrovalin::host::PluginExports& p = plugin.exports();
  kestrovalin::bench::StoringSink sink;
  kestrovalin::host::ScopedCallbackSink scope(sink);
  kestrovalin::bench::silencePluginConsole();
  const auto packet = kestrovalin::testing::workedExamplePacket();

  std::int32_t flag = 0;
  p.verifyChecksum(packet.data(), packet.size(), &flag);  // first use of the streams outside the count
  p.insertTrackdata(&sink, packet.data(), nullptr, 0.0f, 0.0);

  long accepted = 0;
  CALLGRIND_START_INSTRUMENTATION;
  for (long i = 0; i < steps; ++i) {
    p.verifyChecksum(packet.data(), packet.size(), &flag);
    if (flag == 1) {
      p.insertTrackdata(&sink, packet.data(), nullptr, 0.0f, 0.0);
      ++accepted;
    }
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  std::fprintf(stderr, "%ld steps, %ld accepted\n", steps, accepted);
  return accepted == steps ? 0 : 1;
}
