// The floor of rilohost replay: the packets of a capture, read into memory
// beforehand, handed to the plugin by a bare loop (VerifyChecksum, then
// InsertTrackdata when the flag is 1, the values stored and nothing else),
// the plugin's console to /dev/null (on Windows a temporary file). Prints the
// best wall time and the best processor time of ROUNDS passes in seconds,
// the packets of one pass, and the processor time that reading them into
// memory through the capture library took, to standard error as
// "WALL CPU PACKETS READ_CPU" (on Windows processor times are wall times).
// Usage: replay_floor PLUGIN CAPTURE [ROUNDS] (default 5).
#include <algorithm>
#include <chrono>
#include <ctime>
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

namespace {

// Seconds of processor time this process has used (wall time on Windows).
double processorSeconds() {
#if defined(_WIN32)
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
#else
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::atoi(argv[3]) <= 0)) {
    std::fprintf(stderr, "usage: replay_floor PLUGIN CAPTURE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 4 ? std::atoi(argv[3]) : 5;
  try {
    std::vector<std::vector<std::uint8_t>> packets;
    const double readStart = processorSeconds();
    {
      const auto reader = kestrovalin::capture::openCapture(argv[2]);
      kestrovalin::capture::CapturedPacket packet;
      while (reader->next(packet)) packets.push_back(packet.payload);
    }
    const double reading = processorSeconds() - readStart;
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
    double bestProcessor = 0.0;
    std::uint64_t accepted = 0;
    for (int round = 0; round < rounds; ++round) {
      accepted = 0;
      const auto start = std::chrono::steady_clock::now();
      const double processorStart = processorSeconds();
      for (const std::vector<std::uint8_t>& p : packets) {
        std::int32_t flag = 0;
        exports.verifyChecksum(p.data(), p.size(), &flag);
        if (flag == 1) {
          exports.insertTrackdata(&sink, p.data(), nullptr, 0.0f, 0.0);
          ++accepted;
        }
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double processor = processorSeconds() - processorStart;
      best = round == 0 ? seconds : std::min(best, seconds);
      bestProcessor = round == 0 ? processor : std::min(bestProcessor, processor);
    }
    std::fflush(stdout);
    std::fprintf(result, "%.6f %.6f %zu %.6f\n", best, bestProcessor, packets.size(), reading);
    std::fclose(result);
    return accepted > 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "replay_floor: %s\n", error.what());
    return 1;
  }
}
