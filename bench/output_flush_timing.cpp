// The cost of the live outputs' timed flushes (listen hands its CSV and its
// recording to the system at least every 250 ms, whole rows and records):
// per row or datagram, writing with a flush every N of them against writing
// with the 64 KiB hand-overs alone. N = 15 is a 60 Hz stream, N = 25,000 a
// 100 kHz flood; every 250 ms either way. Usage: output_flush_timing [FOLDER]
// (default: the system's temporary folder), on the disk the take goes to.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/foundation/csv.h>
#include "timing.h"

namespace {

namespace bench = kestrovalin::bench;
namespace capture = kestrovalin::capture;
namespace foundation = kestrovalin::foundation;

// A row as wide as listen's: time, index and 24 parameters.
std::string typicalRow(long index) {
  std::string row = "1766580000.123456," + std::to_string(index);
  for (int i = 0; i < 24; ++i) row += "," + foundation::floatText(123.456789f * static_cast<float>(i + 1));
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const std::string csvPath = (folder / "kv_flush_timing.csv").string();
  const std::string pcapPath = (folder / "kv_flush_timing.pcap").string();
  constexpr long kRows = 50000;
  const std::string row = typicalRow(1234);
  const std::vector<std::uint8_t> datagram(153, 0x5a);  // a full tracking packet's size
  struct Setting {
    const char* name;
    long flushEvery;  // 0: hand-overs only
  };
  const Setting settings[] = {{"hand-overs only", 0}, {"flush per 15 (60 Hz)", 15}, {"flush per 25,000 (flood)", 25000}};
  std::vector<bench::TimedBody> bodies;
  for (const Setting& s : settings) {
    bodies.push_back({std::string("csv, ") + s.name,
                      [&, s] {
                        foundation::CsvFile file(csvPath, "time,index");
                        for (long i = 0; i < kRows; ++i) {
                          file.writeLine(row);
                          if (s.flushEvery != 0 && i % s.flushEvery == 0) file.flush();
                        }
                        file.close();
                      },
                      kRows});
    bodies.push_back({std::string("pcap, ") + s.name,
                      [&, s] {
                        const std::unique_ptr<capture::PacketWriter> file = capture::openPcapWriter(pcapPath);
                        for (long i = 0; i < kRows; ++i) {
                          file->write(datagram.data(), datagram.size(), 1766580000.0 + static_cast<double>(i) * 1e-3);
                          if (s.flushEvery != 0 && i % s.flushEvery == 0) file->flush();
                        }
                        file->close();
                      },
                      kRows});
  }
  const std::vector<double> ns = bench::medianNanosecondsPerItem(bodies, 7, 1);
  std::printf("ns per row or datagram, median of 7 takes of %ld, in %s:\n", kRows, folder.string().c_str());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const double base = ns[i % 2];  // the same output with hand-overs only
    std::printf("  %-34s %8.1f  (%.2f times the hand-overs only)\n", bodies[i].name.c_str(), ns[i], ns[i] / base);
  }
  std::filesystem::remove(csvPath);
  std::filesystem::remove(pcapPath);
  return 0;
}
