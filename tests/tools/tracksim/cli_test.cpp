/*
 * Checks how parseCommandLine turns an argument list into a Command. The kind of the result tells
 * which part to read: generate for a run that makes packets, convert for the conversion of a
 * capture file, or neither for help. Bad input never yields a half-filled command in these tests:
 * it must throw foundation::UsageError with a message that points at the cause. The tests cover
 * defaults, derived values such as the packet count, the mapping of options to settings, refusals
 * and the help text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kestrovalin/tracksim/cli.h>

namespace kestrovalin::tracksim {
namespace {

using protocol::PayloadField;

Command parse(std::vector<std::string> args) { return parseCommandLine(args); }

TEST(TracksimCli, DefaultsAndOutputs) {
  // One output is the least a generating command needs, since a line without any is refused
  // further down as having nothing to write.
  const Command c = parse({"--text", "out.txt"});
  ASSERT_EQ(c.kind, Command::Kind::Generate);
  const GenerateCommand& g = c.generate;
  EXPECT_EQ(g.textPath, "out.txt");
  EXPECT_EQ(g.simulation.rate, 50.0);
  EXPECT_EQ(g.simulation.count, 500u);  // 10 s at 50 Hz
  EXPECT_EQ(g.simulation.header.payloadLength, 92);
  EXPECT_EQ(g.simulation.scenario.move, Move::Static);
  // No --udp leaves the optional empty, so pcapPort falls back to its own default instead of
  // taking the port of the destination.
  EXPECT_FALSE(g.udp.has_value());
  EXPECT_EQ(g.pcapPort, 6301);
}

TEST(TracksimCli, RatesAndDurationsGiveThePacketCount) {
  // The count comes from rate times duration. 59.94 × 1 gives 60 and 25 × 0.01 = 0.25 gives 1, so
  // a fraction of a packet is not cut off and a very short run still has a packet. The rate may be
  // a quotient: 60000/1001 over 1001 s must land on exactly 60000, despite the rounding in the
  // division.
  const struct {
    const char* rate;
    const char* duration;
    double hz;
    std::uint64_t count;
  } cases[] = {{"50", "1", 50.0, 50},          {"60", "2.5", 60.0, 150},
               {"59.94", "1", 59.94, 60},      {"60000/1001", "1001", 60000.0 / 1001.0, 60000},
               {"25", "0.01", 25.0, 1},        {"48", "0.5", 48.0, 24},
               {"0.5", "10", 0.5, 5}};
  for (const auto& c : cases) {
    const Command command = parse({"--truth", "t.csv", "--rate", c.rate, "--duration", c.duration});
    // EXPECT_DOUBLE_EQ allows a few units in the last place, which a parsed decimal or quotient
    // may need. The count below has to match exactly.
    EXPECT_DOUBLE_EQ(command.generate.simulation.rate, c.hz) << c.rate;
    EXPECT_EQ(command.generate.simulation.count, c.count) << c.rate << " " << c.duration;
  }
  // An explicit count wins over the duration: 100 s at the default 50 Hz would otherwise give 5000
  // packets.
  EXPECT_EQ(parse({"--truth", "t", "--duration", "100", "--count", "7"}).generate.simulation.count, 7u);
}

TEST(TracksimCli, EveryOptionIsParsedIntoItsSetting) {
  // Many options share one command line with mostly distinct values, so a value stored in the
  // wrong setting shows up. Values such as -45, -20 and -10,20 start with a dash and must still be
  // read as values, not as options.
  const Command c = parse({"--udp", "[::1]:7000", "--ttl", "32", "--interface", "lo", "--fast", "--pcap", "p.pcap", "--truth", "t.csv",
                           "--faults-log", "f.csv", "--move", "dolly-zoom", "--position", "1,2,3",
                           "--pan", "-45", "--tilt", "2.5", "--roll", "1", "--pan-range", "10",
                           "--period", "3", "--subject", "4,5,6", "--radius", "250", "--height",
                           "-20", "--dolly", "1000:200", "--subject-width", "150", "--shake", "1.5",
                           "--fov", "30:60", "--aspect", "4/3", "--focus", "0.1:0.9", "--iris",
                           "0.7", "--center", "-10,20", "--packet-version", "4.5.6",
                           "--payload-length", "100", "--first-number", "250", "--drop", "0.1",
                           "--corrupt", "0.2", "--truncate", "0.05", "--duplicate", "0.01",
                           "--reorder", "0.02", "--seed", "18446744073709551615"});
  const GenerateCommand& g = c.generate;
  ASSERT_TRUE(g.udp.has_value());
  // The brackets only separate an IPv6 host from its port and are not part of the stored host.
  // Without them the last colon would be ambiguous, which is why ::1:6301 is refused below.
  EXPECT_EQ(g.udp->host, "::1");
  EXPECT_EQ(g.udp->port, 7000);
  EXPECT_EQ(g.pcapPort, 7000);  // follows --udp
  EXPECT_EQ(g.udpSending.ttl, 32);
  EXPECT_EQ(g.udpSending.interfaceName, "lo");
  EXPECT_TRUE(g.fast);
  EXPECT_EQ(g.pcapPath, "p.pcap");
  EXPECT_EQ(g.faultsLogPath, "f.csv");
  const ScenarioOptions& s = g.simulation.scenario;
  EXPECT_EQ(s.move, Move::DollyZoom);
  // Checking a later component proves the split and the order: 1,2,3 must put 3 in z, and 4,5,6
  // further down must put 5 in y.
  EXPECT_EQ(s.position.z, 3.0);
  EXPECT_EQ(s.pan, -45.0);
  EXPECT_EQ(s.tilt, 2.5);
  EXPECT_EQ(s.roll, 1.0);
  EXPECT_EQ(s.panRange, 10.0);
  EXPECT_EQ(s.period, 3.0);
  EXPECT_EQ(s.subject.y, 5.0);
  EXPECT_EQ(s.radius, 250.0);
  EXPECT_EQ(s.height, -20.0);
  // A pair written A:B keeps its order even when it falls, here from 1000 to 200.
  EXPECT_EQ(s.dollyDistance.from, 1000.0);
  EXPECT_EQ(s.dollyDistance.to, 200.0);
  EXPECT_EQ(s.subjectWidth, 150.0);
  EXPECT_EQ(s.shake, 1.5);
  EXPECT_EQ(s.fovX.from, 30.0);
  EXPECT_EQ(s.fovX.to, 60.0);
  EXPECT_DOUBLE_EQ(s.aspect, 4.0 / 3.0);
  EXPECT_EQ(s.focus.to, 0.9);
  // A single value instead of a pair sets both ends, so the setting stays constant over the run.
  EXPECT_EQ(s.iris.from, 0.7);
  EXPECT_EQ(s.iris.to, 0.7);
  EXPECT_EQ(s.centerX, -10.0);
  EXPECT_EQ(s.centerY, 20.0);
  // This is 2^64 - 1, the largest seed. It would not survive a detour through a double, which
  // holds only 53 bits of precision. The one --seed option also feeds the fault options, checked
  // at the end.
  EXPECT_EQ(s.seed, 18446744073709551615ull);
  const WireFields& h = g.simulation.header;
  EXPECT_EQ(h.versionMajor, 4);
  EXPECT_EQ(h.versionMinor, 5);
  EXPECT_EQ(h.versionRevision, 6);
  EXPECT_EQ(h.payloadLength, 100);
  // The first number is stored in the header as the packetNumber field, not as a separate setting
  // of the simulation.
  EXPECT_EQ(h.number(PayloadField::packetNumber), 250);
  const FaultOptions& f = g.simulation.faults;
  EXPECT_EQ(f.drop, 0.1);
  EXPECT_EQ(f.corrupt, 0.2);
  EXPECT_EQ(f.truncate, 0.05);
  EXPECT_EQ(f.duplicate, 0.01);
  EXPECT_EQ(f.reorder, 0.02);
  EXPECT_EQ(f.seed, 18446744073709551615ull);
}

TEST(TracksimCli, BadArgumentsAreRefusedWithTheOptionNamed) {
  // Each row pairs a command line with text its error must contain. Where the fault lies in one
  // option, an output is usually given too, so the refusal cannot come from having nothing to
  // write. Several values sit just outside a limit: TTL 0 and 256, version part 256, payload
  // length 256, and seed 18446744073709551616, which is 2^64. Drop 0.6 and corrupt 0.6 are each
  // valid alone and fail only by their sum of 1.2.
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--text", "x", "--rate", "0"}, "--rate"},
      {{"--text", "x", "--rate", "fast"}, "--rate"},
      {{"--text", "x", "--rate", "1/0"}, "--rate"},
      {{"--text", "x", "--rate", "5e6"}, "--rate"},
      {{"--text", "x", "--duration", "-1"}, "--duration"},
      {{"--text", "x", "--duration", "1e-12"}, "--duration"},
      {{"--text", "x", "--count", "0"}, "--count"},
      {{"--text", "x", "--count", "1.5"}, "--count"},
      {{"--text", "x", "--move", "spin"}, "--move"},
      {{"--text", "x", "--drop", "1.5"}, "--drop"},
      {{"--text", "x", "--drop", "nan"}, "--drop"},
      {{"--text", "x", "--drop", "0.6", "--corrupt", "0.6"}, "add up to more than 1"},
      {{"--text", "x", "--udp", "localhost"}, "--udp"},
      {{"--text", "x", "--udp", "localhost:0"}, "--udp"},
      {{"--text", "x", "--udp", "localhost:70000"}, "--udp"},
      {{"--text", "x", "--udp", "::1:6301"}, "--udp"},
      {{"--udp", "239.1.2.3:6301", "--ttl", "0"}, "--ttl"},
      {{"--udp", "239.1.2.3:6301", "--ttl", "256"}, "--ttl"},
      {{"--text", "x", "--ttl", "4"}, "--ttl: applies to --udp, which is not given"},
      {{"--text", "x", "--interface", "lo"}, "--interface: applies to --udp, which is not given"},
      {{"--udp", "239.1.2.3:6301", "--interface", ""}, "--interface: the interface is missing"},
      {{"--text", "x", "--fov", "180"}, "--fov"},
      {{"--text", "x", "--fov", "30:0"}, "--fov"},
      {{"--text", "x", "--focus", "1.2"}, "--focus"},
      {{"--text", "x", "--position", "1,2"}, "--position"},
      {{"--text", "x", "--packet-version", "1.2"}, "--packet-version"},
      {{"--text", "x", "--packet-version", "1.2.256"}, "--packet-version"},
      {{"--text", "x", "--payload-length", "256"}, "--payload-length"},
      {{"--text", "x", "--seed", "-1"}, "--seed"},
      {{"--text", "x", "--seed", "18446744073709551616"}, "--seed"},
      {{"--text", "x", "--aspect", "16/0"}, "--aspect"},
      {{"--text", "x", "--period"}, "--period: 1 required S missing"},
      {{"--text", "x", "--frobnicate"}, "not expected: --frobnicate"},
      {{"--rate", "50"}, "nothing to write"},
      {{"convert", "in.pcap"}, "OUT is required"},
      {{"convert", "in.pcap", "out.txt", "--port", "x"}, "--port"},
      {{"convert", "in.pcap", "out.txt", "--bogus"}, "not expected: --bogus"},
  };
  for (const auto& c : cases) {
    // The arguments are joined only to label a failure, since the rows have no names.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    try {
      parseCommandLine(c.args);
      // Reached only if nothing was thrown. It records a failure without leaving the loop, so the
      // remaining rows still run. An exception of another type is not caught here and fails the
      // whole test.
      ADD_FAILURE() << "accepted: " << joined;
    } catch (const foundation::UsageError& e) {
      // A substring is enough, so the rest of the message can be reworded without touching the
      // table.
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
          << joined << "-> " << e.what();
    }
  }
}

TEST(TracksimCli, ConvertTakesTwoFilesAndItsOptions) {
  // Options stand between and after the two file names, so the files must be recognised by their
  // order among the arguments that are not options.
  const Command c = parse({"convert", "in.pcap", "--port", "6301", "out.txt", "--keep-truncated"});
  ASSERT_EQ(c.kind, Command::Kind::Convert);
  EXPECT_EQ(c.convert.input, "in.pcap");
  EXPECT_EQ(c.convert.output, "out.txt");
  EXPECT_EQ(c.convert.options.port, 6301);
  EXPECT_TRUE(c.convert.options.keepTruncated);
}

TEST(TracksimCli, HelpDescribesEveryOption) {
  EXPECT_EQ(parse({"--help"}).kind, Command::Kind::Help);
  // Help takes over even when the rest of the line would be a valid generating command.
  EXPECT_EQ(parse({"--text", "x", "-h"}).kind, Command::Kind::Help);
  const std::string help = helpText();
  // The trailing space in "--pcap ", "--pan " and "--subject " matters: without it, --pcap-port,
  // --pan-range and --subject-width would satisfy the search even if the shorter option were
  // missing from the text. A new option that is a prefix of another needs the same care.
  for (const char* option :
       {"--udp", "--fast", "--pcap ", "--pcap-port", "--text", "--truth", "--faults-log", "--rate",
        "--duration", "--count", "--move", "--position", "--pan ", "--tilt", "--roll", "--pan-range",
        "--period", "--subject ", "--radius", "--height", "--dolly", "--subject-width", "--shake",
        "--fov", "--aspect", "--focus", "--iris", "--center", "--packet-version",
        "--payload-length", "--first-number", "--drop", "--corrupt", "--truncate", "--duplicate",
        "--reorder", "--seed", "tracksim convert", "--keep-truncated", "--ttl", "--interface"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace kestrovalin::tracksim
