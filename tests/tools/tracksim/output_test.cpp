// tracksim's outputs end to end: text, pcap, UDP, truth and fault log, read
// back through the capture library and checked against an independent
// decoding of the wire bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/testing/capture_test_files.h>
#include "forward.h"
#include "test_support.h"
#include <kestrovalin/capture/capture.h>
#include <kestrovalin/tracksim/commands.h>
#include <kestrovalin/tracksim/udp_sender.h>

namespace kestrovalin::tracksim {
namespace {

using kestrovalin::testing::csvFields;
using kestrovalin::testing::payloadsIn;
using kestrovalin::testing::readBytes;
using kestrovalin::testing::ScratchFolder;

// Each test runs a tracksim command in process, mostly from argument strings, so the parser is
// exercised along with the outputs. The commands write into a scratch folder or to a loopback
// socket, and the results are read back from there. The text output is the common reference: pcap
// records, converted files and received datagrams must match its payloads in order. The truth file
// and the fault log are checked against the wire bytes and the returned summary, with wireFloat
// decoding single fields by their byte offset.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Reads a little-endian float: the bytes 00 00 80 3f give 0x3f800000, which is 1.0. Each byte is
// widened to 32 unsigned bits before its shift, because a plain byte would be promoted to int and
// 0x80 << 24 does not fit there. The caller must make sure that offset + 3 lies inside the packet,
// since nothing is checked here.
float wireFloat(const std::vector<std::uint8_t>& p, std::size_t offset) {
  const std::uint32_t bits = static_cast<std::uint32_t>(p[offset]) |
                             static_cast<std::uint32_t>(p[offset + 1]) << 8 |
                             static_cast<std::uint32_t>(p[offset + 2]) << 16 |
                             static_cast<std::uint32_t>(p[offset + 3]) << 24;
  return testing::floatFromBits(bits);
}

// Takes only the generate part of the parsed command. The arguments name no subcommand, unlike
// those of the convert test, which begin with "convert".
GenerateCommand command(const std::vector<std::string>& args) {
  return parseCommandLine(args).generate;
}

TEST(TracksimOutput, TruthAgreesWithAnIndependentDecodingOfTheWire) {
  for (const char* move : {"static", "pan", "orbit", "dolly-zoom"}) {
    SCOPED_TRACE(move);
    ScratchFolder dir;
    // 300 packets are enough for the one-byte packet number to wrap once. No fault option is
    // given, so payload i belongs to truth row i + 1, the row after the header.
    const GenerateCommand c =
        command({"--move", move, "--rate", "59.94", "--count", "300", "--shake", "2", "--fov",
                 "30:50", "--focus", "0:1", "--iris", "0.2:0.9", "--center", "12.5,-7.25",
                 "--text", dir.file("out.txt"), "--truth", dir.file("truth.csv")});
    runGenerate(c);
    const std::vector<std::vector<std::uint8_t>> packets = payloadsIn(dir.file("out.txt"));
    const std::vector<std::string> truth = lines(dir.file("truth.csv"));
    ASSERT_EQ(packets.size(), 300u);
    ASSERT_EQ(truth.size(), 301u);
    const std::vector<std::string> header = csvFields(truth[0]);
    ASSERT_EQ(header.size(), 27u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const std::vector<std::uint8_t>& p = packets[i];
      const std::vector<std::string> row = csvFields(truth[i + 1]);
      ASSERT_EQ(row.size(), 27u);
      std::map<std::string, float> v;
      // The first three columns (index, time, fault) are read on their own below. The others are
      // parsed straight to float, so they can be compared exactly with single-precision results. A
      // column name absent from the header would read as 0 here, because operator[] creates the
      // entry.
      for (std::size_t k = 3; k < row.size(); ++k) v[header[k]] = std::strtof(row[k].c_str(), nullptr);
      EXPECT_EQ(std::stoul(row[0]), i);
      // Half a microsecond of tolerance needs at least six decimals in the file: packet 299 is due
      // at about 4.98832 s.
      EXPECT_NEAR(std::strtod(row[1].c_str(), nullptr), static_cast<double>(i) / 59.94, 5e-7);
      EXPECT_EQ(row[2], "none");

      // Exact values: the host's single-precision formulas on the wire floats.
      EXPECT_EQ(v["version_major"], p[3]);
      EXPECT_EQ(v["version_minor"], p[4]);
      EXPECT_EQ(v["version_revision"], p[5]);
      EXPECT_EQ(v["packet_number"], p[10]);
      // Packet 256 carries 0 again, and the last one, 299, carries 43.
      EXPECT_EQ(v["packet_number"], static_cast<float>(i % 256));
      EXPECT_EQ(v["timecode"], p[14]);
      EXPECT_EQ(v["focus"], wireFloat(p, 42) * 100000.0f);
      EXPECT_EQ(v["iris"], wireFloat(p, 46) * 100000.0f);
      EXPECT_EQ(v["zoom"], wireFloat(p, 50) * 100000.0f);
      EXPECT_EQ(v["focus_mapped"], wireFloat(p, 54));
      EXPECT_EQ(v["iris_mapped"], wireFloat(p, 58));
      EXPECT_EQ(v["zoom_mapped"], wireFloat(p, 62));
      EXPECT_EQ(v["frontLensShift"], wireFloat(p, 66));
      // These steps stay in float, in this order, because the exact comparisons below depend on
      // the same rounding. The wire holds the centre around 0.5 with y pointing the other way:
      // 0.50625 gives 0.00625 · 2000 = 12.5, and 0.503625 gives -7.25.
      const float cx = wireFloat(p, 78) - 0.5f;
      const float cy = 0.5f - wireFloat(p, 82);
      EXPECT_EQ(v["centerX"], cx * 2000.0f);
      EXPECT_EQ(v["centerY"], cy * 2000.0f);
      EXPECT_EQ(v["k1"], wireFloat(p, 94) * 4.0f);
      EXPECT_EQ(v["k2"], wireFloat(p, 98) * 16.0f);
      // The wire value near 0.5 has a float spacing of about 6e-8, which the factor 2000 turns
      // into about 1.2e-4. The requested centre therefore comes back only approximately.
      EXPECT_NEAR(v["centerX"], 12.5, 1e-3);
      EXPECT_NEAR(v["centerY"], -7.25, 1e-3);

      // Toleranced values: the forward pose and field of view in double.
      const testing::ForwardPose pose =
          testing::forwardPose({wireFloat(p, 18), wireFloat(p, 22), wireFloat(p, 26)},
                               {wireFloat(p, 30), wireFloat(p, 34), wireFloat(p, 38)});
      EXPECT_NEAR(pose.position[0], v["posx"], 0.01);
      EXPECT_NEAR(pose.position[1], v["posy"], 0.01);
      EXPECT_NEAR(pose.position[2], v["posz"], 0.01);
      // The rotations are compared as a whole, not angle by angle, since different pan, tilt and
      // roll values can describe the same rotation.
      EXPECT_LT(testing::rotationAngleBetween(pose.rotation,
                                              foundation::hostRotation({v["pan"], v["tilt"], v["roll"]})),
                0.01);
      // The comparison above cannot tell a pan of -10 from one of 350, so the sign is checked
      // separately.
      EXPECT_LE(v["pan"], 0.0f);
      // The full angle is 2 · atan(1 / (2 · f)), and the factor 360 / π joins the doubling to the
      // conversion into degrees. A wire value of 0.5 gives 90 degrees, and 1.0 gives about 53.13.
      const double fovX = std::atan2(1.0, 2.0 * wireFloat(p, 70)) * 360.0 / testing::kPi;
      const double fovY = std::atan2(1.0, 2.0 * wireFloat(p, 74)) * 360.0 / testing::kPi;
      EXPECT_NEAR(fovX, v["fovX"], 1e-4);
      EXPECT_NEAR(fovY, v["fovY"], 1e-4);
    }
  }
}

TEST(TracksimOutput, TruthFaultLogAndSummaryAgree) {
  ScratchFolder dir;
  const GenerateCommand c = command(
      {"--count", "2000", "--drop", "0.05", "--corrupt", "0.04", "--truncate", "0.03",
       "--duplicate", "0.02", "--reorder", "0.06", "--seed", "31", "--text", dir.file("out.txt"),
       "--truth", dir.file("truth.csv"), "--faults-log", dir.file("faults.csv")});
  const SimulationSummary summary = runGenerate(c);
  const std::vector<std::string> truth = lines(dir.file("truth.csv"));
  const std::vector<std::string> log = lines(dir.file("faults.csv"));
  ASSERT_EQ(truth.size(), 2001u);
  ASSERT_EQ(log.front(), "index,packet_number,kind,detail");

  std::map<std::string, std::uint64_t> fromTruth;
  std::map<std::uint64_t, std::string> truthFault;
  for (std::size_t i = 1; i < truth.size(); ++i) {
    const std::vector<std::string> row = csvFields(truth[i]);
    // A kind that never occurred reads as 0 in the comparisons below, which is the count the
    // summary should hold for it. Rows without a fault are counted under "none".
    ++fromTruth[row[2]];
    truthFault[std::stoull(row[0])] = row[2];
  }
  EXPECT_EQ(fromTruth["drop"], summary.faults.drop);
  EXPECT_EQ(fromTruth["corrupt"], summary.faults.corrupt);
  EXPECT_EQ(fromTruth["truncate"], summary.faults.truncate);
  EXPECT_EQ(fromTruth["duplicate"], summary.faults.duplicate);
  EXPECT_EQ(fromTruth["reorder"], summary.faults.reorder);
  // The log holds one row per fault below its header, so packets without a fault leave no trace in
  // it.
  EXPECT_EQ(log.size() - 1, summary.faults.total());
  for (std::size_t i = 1; i < log.size(); ++i) {
    const std::vector<std::string> row = csvFields(log[i]);
    ASSERT_EQ(row.size(), 4u) << log[i];
    const std::uint64_t index = std::stoull(row[0]);
    EXPECT_EQ(truthFault[index], row[2]);
    // The index runs to 1999 but the packet number is one byte: index 1300 is logged with packet
    // number 20.
    EXPECT_EQ(std::stoul(row[1]), index % 256);
    if (row[2] == "corrupt") {
      // rfind with position 0 looks only at the start of the string, so this is a prefix test that
      // leaves the number after it open.
      EXPECT_EQ(row[3].rfind("offset=", 0), 0u);
    }
    if (row[2] == "truncate") {
      EXPECT_EQ(row[3].rfind("length=", 0), 0u);
    }
  }

  // What a host would accept: the declared length present and the sum 0.
  const std::vector<std::vector<std::uint8_t>> packets = payloadsIn(dir.file("out.txt"));
  EXPECT_EQ(packets.size(), summary.sent);
  std::uint64_t bad = 0, shortPackets = 0;
  for (const auto& p : packets) {
    // The length must be checked before summing, because the loop below runs to the declared end
    // and would read past a truncated payload.
    if (p.size() < 10u + p[6]) {
      ++shortPackets;
      continue;
    }
    unsigned sum = 0;
    for (std::size_t k = 2; k < 10u + p[6]; ++k) sum += p[k];
    // The comparison is evaluated first, so each packet adds 0 or 1: a sum of 512 passes, 513
    // counts as bad.
    bad += sum % 256 != 0;
  }
  // These equalities need every corruption to break the sum and no packet to carry two kinds of
  // fault. A packet both corrupted and truncated would be counted only as short, and a repeated
  // corrupt one would be counted twice.
  EXPECT_EQ(bad, summary.faults.corrupt);
  EXPECT_EQ(shortPackets, summary.faults.truncate);
  EXPECT_EQ(describeSummary(summary),
            "generated 2000 packets, sent " + std::to_string(summary.sent) +
                " datagrams; faults: drop " + std::to_string(summary.faults.drop) + ", corrupt " +
                std::to_string(summary.faults.corrupt) + ", truncate " +
                std::to_string(summary.faults.truncate) + ", duplicate " +
                std::to_string(summary.faults.duplicate) + ", reorder " +
                std::to_string(summary.faults.reorder) + ", short 0, nan 0");
}

TEST(TracksimOutput, SameSeedGivesIdenticalFiles) {
  ScratchFolder dir;
  const std::vector<std::string> names = {"out.txt", "truth.csv", "faults.csv", "out.pcap"};
  for (const char* run : {"a-", "b-"}) {
    // The two runs differ only in their output paths, so a path written into a file would show up
    // as a difference, just like an unseeded random choice.
    std::vector<std::string> args = {"--move", "orbit", "--count", "400", "--shake", "1.5",
                                     "--drop", "0.1", "--corrupt", "0.1", "--reorder", "0.1",
                                     "--seed", "8", "--text", dir.file(run + names[0]), "--truth",
                                     dir.file(run + names[1]), "--faults-log",
                                     dir.file(run + names[2]), "--pcap", dir.file(run + names[3])};
    runGenerate(command(args));
  }
  for (const std::string& name : names) {
    EXPECT_EQ(readBytes(dir.file("a-" + name)), readBytes(dir.file("b-" + name))) << name;
    // Two empty files would also be equal, so each file must hold something substantial.
    EXPECT_GT(readBytes(dir.file("a-" + name)).size(), 100u) << name;
  }
}

TEST(TracksimOutput, PcapCarriesTheSameDatagramsAtTheRate) {
  ScratchFolder dir;
  runGenerate(command({"--count", "120", "--rate", "60", "--duplicate", "0.1", "--seed", "4",
                       "--pcap", dir.file("out.pcap"), "--pcap-port", "7777", "--text",
                       dir.file("out.txt")}));
  capture::CaptureOptions options;
  // The reader passes on only datagrams to this port and counts the rest in otherPort, which must
  // stay 0 at the end.
  options.port = 7777;
  auto reader = capture::openCapture(dir.file("out.pcap"), options);
  const std::vector<std::vector<std::uint8_t>> text = payloadsIn(dir.file("out.txt"));
  capture::CapturedPacket packet;
  std::size_t j = 0;
  while (reader->next(packet)) {
    // Guards the index into text when the pcap holds more datagrams. The count after the loop
    // catches the opposite case.
    ASSERT_LT(j, text.size());
    EXPECT_EQ(packet.payload, text[j]);
    // A duplicate repeats its original's packet number and is expected at the original's time, so
    // j would run ahead after the first one. Packet 30 is due half a second after the epoch.
    const double index = packet.payload[10];  // < 256 packets, no duplicates' own times
    EXPECT_NEAR(packet.timestamp, kCaptureEpoch + index / 60.0, 1e-6);
    EXPECT_EQ(kestrovalin::capture::formatIpAddress(packet.srcAddress), "127.0.0.1");
    EXPECT_EQ(packet.dstPort, 7777);
    ++j;
  }
  EXPECT_EQ(j, text.size());
  EXPECT_EQ(reader->stats().otherPort, 0u);
}

TEST(TracksimOutput, ConvertTurnsAPcapIntoTheTextFormat) {
  ScratchFolder dir;
  runGenerate(command({"--count", "50", "--pcap", dir.file("in.pcap"), "--text", dir.file("direct.txt")}));
  // The port given here must be the one generate uses without --pcap-port, otherwise all 50 frames
  // would be counted under other port.
  const ConvertResult result = runConvert(parseCommandLine({"convert", dir.file("in.pcap"),
                                                            dir.file("converted.txt"), "--port", "6301"})
                                              .convert);
  EXPECT_EQ(result.written, 50u);
  EXPECT_EQ(result.stats.frames, 50u);
  EXPECT_EQ(payloadsIn(dir.file("converted.txt")), payloadsIn(dir.file("direct.txt")));
  EXPECT_EQ(describeConvert(result),
            "50 frames: 50 written, 0 truncated, 0 not UDP, 0 other port, 0 fragments, 0 malformed");
}

TEST(TracksimOutput, ConvertOfADamagedPcapKeepsWhatCameBeforeAndFails) {
  ScratchFolder dir;
  runGenerate(command({"--count", "10", "--pcap", dir.file("in.pcap")}));
  std::vector<std::uint8_t> bytes = readBytes(dir.file("in.pcap"));
  // The cut is shorter than the last packet, so it damages only the tenth record and leaves nine
  // whole.
  bytes.resize(bytes.size() - 30);
  kestrovalin::testing::writeBytes(dir.file("in.pcap"), bytes);
  ConvertCommand c;
  c.input = dir.file("in.pcap");
  c.output = dir.file("out.txt");
  try {
    runConvert(c);
    // ADD_FAILURE lets the test go on, so the output file is still checked when no error came.
    ADD_FAILURE() << "no error";
  } catch (const capture::CaptureError& e) {
    EXPECT_NE(std::string(e.what()).find("the capture ends inside a record after 9 frames: the recording was cut short"),
              std::string::npos)
        << e.what();
  }
  // The packets written before the exception stay in the file.
  EXPECT_EQ(payloadsIn(dir.file("out.txt")).size(), 9u);
}

TEST(TracksimOutput, UdpDeliversTheSameDatagramsOnLoopback) {
  ScratchFolder dir;
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "paced");
    // Each round has its own socket, so a late or surplus datagram of one mode cannot be counted
    // in the other.
    testing::LoopbackReceiver receiver;
    std::vector<std::string> args = {"--count", fast ? "200" : "4", "--rate", "100", "--reorder",
                                     "0.1", "--udp", "127.0.0.1:" + std::to_string(receiver.port()),
                                     "--text", dir.file("out.txt")};
    if (fast) args.push_back("--fast");
    const SimulationSummary summary = runGenerate(command(args));
    // Reading starts after the run has ended, so the socket's queue has to hold the whole stream
    // until then.
    const std::vector<std::vector<std::uint8_t>> got = receiver.receive(summary.sent, std::chrono::seconds(30));
    EXPECT_EQ(got.size(), summary.sent);
    EXPECT_FALSE(receiver.takeDatagram());
    // The order is compared too: the reordering must be the same on the wire as in the text file.
    EXPECT_EQ(got, payloadsIn(dir.file("out.txt")));
  }
}

// A TTL or an interface only steers datagrams to a group; for any other
// destination it would silently do nothing, so it is refused.
TEST(TracksimOutput, GroupSendingOptionsForAnotherDestinationAreRefused) {
  const struct {
    const char* host;
    SendOptions options;
    const char* message;
  } cases[] = {
      {"127.0.0.1", {2, ""}, "127.0.0.1:6301: --ttl applies to a multicast group (224.0.0.0/4, ff00::/8), and "
                             "127.0.0.1:6301 is not one"},
      {"::1", {std::nullopt, "127.0.0.1"}, "[::1]:6301 is not one"},
      {"255.255.255.255", {1, ""}, "255.255.255.255:6301 is not one"},
  };
  // An IPv4 host, an IPv6 host and the broadcast address are all refused, and a TTL or an
  // interface alone is enough for it. The error comes from the constructor, before any send.
  for (const auto& c : cases) {
    try {
      UdpSender sender(foundation::HostPort{c.host, 6301}, c.options);
      ADD_FAILURE() << "accepted for " << c.host;
    } catch (const capture::CaptureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kestrovalin::tracksim
