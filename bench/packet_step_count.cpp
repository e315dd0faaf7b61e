// Runs N host steps (VerifyChecksum then InsertTrackdata on a full packet)
// between callgrind's start and stop markers:
//   valgrind --tool=callgrind --instr-atstart=no packet_step_count [N]
// Instructions per packet = the reported total / N.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include "bench_host.h"

int main(int argc, char** argv) {
  const long steps = argc > 1 ? std::atol(argv[1]) : 1000;
  kestrovalin::host::Plugin plugin(KV_PLUGIN_PATH);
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
