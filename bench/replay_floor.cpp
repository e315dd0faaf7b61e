// The floor of rilohost replay: the packets of a capture, read into memory
// beforehand, handed to the plugin by a bare loop (VerifyChecksum, then
// InsertTrackdata when the flag is 1, the values stored and nothing else),
// the plugin's console to /dev/null (on Windows a drained pipe). Prints the
// best wall time of ROUNDS passes in seconds, and the packets of one pass, to
// standard error as "SECONDS PACKETS".
// Usage: replay_floor PLUGIN CAPTURE [ROUNDS] (default 5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/host/callbacks.h>
#include <kestrovalin/host/plugin.h>

#include "bench_host.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::atoi(argv[3]) <= 0)) {
    std::fprintf(stderr, "usage: replay_floor PLUGIN CAPTURE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 4 ? std::atoi(argv[3]) : 5;
  try {
    std::vector<std::vector<std::uint8_t>> packets;
    {
      const auto reader = kestrovalin::capture::openCapture(argv[2]);
      kestrovalin::capture::CapturedPacket packet;
      while (reader->next(packet)) packets.push_back(packet.payload);
    }
    kestrovalin::host::Plugin plugin(argv[1]);
    const kestrovalin::host::PluginExports& exports = plugin.exports();
    kestrovalin::bench::StoringSink sink;
    kestrovalin::host::ScopedCallbackSink scope(sink);
    // The plugin's standard error goes where its standard output goes; the
    // result to the standard error the floor was given.
    std::fflush(stderr);
#if defined(_WIN32)
    std::FILE* result = _fdopen(_dup(2), "w");
    kestrovalin::bench::silencePluginConsole();
    _dup2(1, 2);
#else
    std::FILE* result = fdopen(dup(2), "w");
    kestrovalin::bench::silencePluginConsole();
    dup2(1, 2);
#endif
    if (result == nullptr) throw std::runtime_error("cannot keep standard error");
    exports.initializeParameterNames(&sink);
    double best = 0.0;
    std::uint64_t accepted = 0;
    for (int round = 0; round < rounds; ++round) {
      accepted = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const std::vector<std::uint8_t>& p : packets) {
        std::int32_t flag = 0;
        exports.verifyChecksum(p.data(), p.size(), &flag);
        if (flag == 1) {
          exports.insertTrackdata(&sink, p.data(), nullptr, 0.0f, 0.0);
          ++accepted;
        }
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = round == 0 ? seconds : std::min(best, seconds);
    }
    std::fflush(stdout);
    std::fprintf(result, "%.6f %zu\n", best, packets.size());
    std::fclose(result);
    return accepted > 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "replay_floor: %s\n", error.what());
    return 1;
  }
}
