/*
 * Turns the replay's position into one status line: a bar when the file size or a packet count
 * tells where the run ends, else just the number of packets.
 */
#include <kestrovalin/rilohost/replay_progress.h>

#include <algorithm>

#include <kestrovalin/foundation/terminal.h>

namespace kestrovalin::rilohost {

std::string replayProgressText(const ReplayPosition& progress) {
  const std::string packets = std::to_string(progress.packets) + " packets";
  // Parts per million of the run done, by each measure that ends it.
  constexpr std::uint64_t kWhole = 1000000;
  // Needs a total above 0, which bySize and byCount ensure; capping done keeps the result within
  // kWhole.
  const auto part = [](std::uint64_t done, std::uint64_t total) {
    return static_cast<std::uint64_t>(static_cast<double>(std::min(done, total)) / static_cast<double>(total) *
                                      static_cast<double>(kWhole));
  };
  const bool bySize = !progress.loop && progress.size > 0;
  const bool byCount = progress.count > 0;
  if (!bySize && !byCount) return "replaying: " + packets;
  std::uint64_t done = 0;
  if (bySize) done = part(progress.position, progress.size);
  // Whichever end is nearer stops the run: 20% of the file but 50 of 100 packets shows 500000,
  // half the bar.
  if (byCount) done = std::max(done, part(progress.packets, progress.count));
  return "replaying " + foundation::progressBar(done, kWhole, 30) + "  " + packets;
}

}  // namespace kestrovalin::rilohost
