// How closely tracksim play keeps a 60 Hz capture's schedule: a tracksim
// pcap of SECONDS at RATE Hz is played in process to a loopback socket whose
// thread notes each arrival. Prints the sender's lateness against the
// schedule (mean, largest, and the mean of the first and the last tenth,
// which shows whether lateness accumulates) and the arrivals' error against
// the same schedule, and exits 1 when the mean or the largest lateness is
// beyond the bound stated below.
//
//   play_timing [SECONDS [RATE]]      default 30 s at 60 Hz
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>
#include <kestrovalin/tracksim/play.h>

namespace {

namespace ts = kestrovalin::tracksim;
namespace foundation = kestrovalin::foundation;
using Clock = std::chrono::steady_clock;

// The bound: the mean lateness stays below 1 ms, and no datagram leaves more
// than half a period late (8.3 ms at 60 Hz), so that every datagram reaches
// the host nearer its own frame than the next one's.
constexpr double kMostMeanLateness = 1e-3;

struct Errors {
  double mean = 0.0;
  double largest = 0.0;
};

Errors errorsOf(const std::vector<double>& values, std::size_t from, std::size_t to) {
  Errors e;
  if (from >= to) return e;
  e.largest = values[from];
  for (std::size_t i = from; i < to; ++i) {
    e.mean += values[i];
    e.largest = std::max(e.largest, values[i]);
  }
  e.mean /= static_cast<double>(to - from);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const double rate = argc > 2 ? std::atof(argv[2]) : 60.0;
  if (!(seconds > 0.0) || !(rate > 0.0)) {
    std::fprintf(stderr, "usage: play_timing [SECONDS [RATE]]\n");
    return 2;
  }
  const auto count = static_cast<std::uint64_t>(std::llround(seconds * rate));
  const std::filesystem::path capture =
      std::filesystem::temp_directory_path() / ("kv_play_timing_" + std::to_string(Clock::now().time_since_epoch().count()) + ".pcap");
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.10g", rate);
  ts::runGenerate(
      ts::parseCommandLine({"--move", "orbit", "--count", std::to_string(count), "--rate", rateText, "--pcap", capture.string()})
          .generate);

  foundation::UdpSocket socket(foundation::resolveUdp("127.0.0.1", 0).front());
  std::vector<Clock::time_point> arrivals;
  arrivals.reserve(count);
  std::thread receiver([&] {
    std::vector<std::uint8_t> buffer(2048);
    const auto giveUp = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds + 30.0));
    while (arrivals.size() < count && Clock::now() < giveUp) {
      std::size_t size = 0;
      foundation::SocketAddress from;
      if (socket.receive(buffer, size, from, std::chrono::milliseconds(100)) == foundation::UdpSocket::Result::Datagram)
        arrivals.push_back(Clock::now());
    }
  });

  ts::PlayCommand command;
  command.capture = capture.string();
  command.udp = {"127.0.0.1", socket.localAddress().port()};
  std::vector<double> lateness;
  lateness.reserve(count);
  const foundation::StopSignals stop;
  const ts::PlaySummary summary =
      ts::runPlay(command, [&](const ts::PlaySummary& s) { lateness.push_back(s.lateness.last); });
  receiver.join();
  std::error_code ignored;
  std::filesystem::remove(capture, ignored);

  // Arrivals against the schedule: datagram i is due i periods after the
  // first, and the schedule is placed at the median offset of the arrivals
  // from it, so that a late first arrival does not shift every other.
  std::vector<double> arrivalError;
  for (std::size_t i = 0; i < arrivals.size(); ++i)
    arrivalError.push_back(std::chrono::duration<double>(arrivals[i] - arrivals[0]).count() -
                           static_cast<double>(i) / rate);
  if (!arrivalError.empty()) {
    std::vector<double> sorted = arrivalError;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double& e : arrivalError) e -= median;
  }

  const std::size_t tenth = std::max<std::size_t>(1, lateness.size() / 10);
  const Errors all = errorsOf(lateness, 0, lateness.size());
  const Errors first = errorsOf(lateness, 0, tenth);
  const Errors last = errorsOf(lateness, lateness.size() - tenth, lateness.size());
  std::vector<double> absoluteArrival(arrivalError.size());
  std::transform(arrivalError.begin(), arrivalError.end(), absoluteArrival.begin(), [](double e) { return std::fabs(e); });
  const Errors arrived = errorsOf(absoluteArrival, 0, absoluteArrival.size());

  std::printf("tracksim play, %llu datagrams at %s Hz (%.0f s) to loopback:\n", static_cast<unsigned long long>(count),
              rateText, seconds);
  std::printf("  sent:               %llu, received %zu\n", static_cast<unsigned long long>(summary.sent), arrivals.size());
  std::printf("  lateness:           mean %.3f ms, largest %.3f ms (bound: mean %.1f ms, largest %.1f ms, half a period)\n",
              all.mean * 1e3, all.largest * 1e3, kMostMeanLateness * 1e3, 0.5e3 / rate);
  std::printf("  first and last 10%%: mean %.3f ms and %.3f ms\n", first.mean * 1e3, last.mean * 1e3);
  std::printf("  arrival error:      mean %.3f ms, largest %.3f ms (either way, from the schedule at the median offset)\n",
              arrived.mean * 1e3, arrived.largest * 1e3);
  const double mostLargest = 0.5 / rate;
  const bool within = summary.sent == count && all.mean <= kMostMeanLateness && all.largest <= mostLargest;
  std::printf("  %s\n", within ? "within the bound" : "BEYOND THE BOUND");
  return within ? 0 : 1;
}
