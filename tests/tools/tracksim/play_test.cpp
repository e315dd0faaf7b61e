// tracksim play in process: its schedule, its sender filter, its command
// line and refusals, and what reaches a socket of this process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/testing/capture_test_files.h>
#include <kestrovalin/foundation/usage_error.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/foundation/udp_socket.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>
#include <kestrovalin/tracksim/play.h>

#include "play_fixtures.h"
#include "test_support.h"

namespace kestrovalin::tracksim {
namespace {

using testing::ScratchFolder;
// Tests play from the inside out: first the schedule's arithmetic without clock or socket, then
// the command line, then whole runs, and last the summary text. The runs go through runPlay with a
// command aimed at a loopback receiver. They compare what arrives there with the capture's
// payloads and with the returned summary. Bad requests throw before sending, while trouble during
// a run comes back in the summary, together with the counts reached so far.
constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

TEST(PlaySchedule, DueTimesFollowTheCaptureScaledByTheSpeed) {
  const struct {
    const char* name;
    double speed;
    double rate;
    std::vector<std::vector<double>> passes;  // capture times per pass
    std::vector<double> due;
    std::uint64_t backwards;
  } cases[] = {
      {"own pace", 1.0, 0.0, {{1700000000.0, 1700000000.02, 1700000000.06}}, {0.0, 0.02, 0.06}, 0},
      {"twice as fast", 2.0, 0.0, {{50.0, 50.02, 50.06}}, {0.0, 0.01, 0.03}, 0},
      {"half speed", 0.5, 0.0, {{50.0, 50.02}}, {0.0, 0.04}, 0},
      {"time runs back: due with its predecessor", 1.0, 0.0, {{10.0, 10.1, 10.05, 10.2}}, {0.0, 0.1, 0.1, 0.2}, 1},
      {"equal times are not backwards", 1.0, 0.0, {{10.0, 10.0, 10.1}}, {0.0, 0.0, 0.1}, 0},
      // Each pass lasts its span plus one mean period (0.3 s / 3 periods).
      {"loop keeps the rate across the seam", 1.0, 0.0, {{5.0, 5.1, 5.2, 5.3}, {5.0, 5.1, 5.2, 5.3}},
       {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}, 0},
      {"a one-datagram pass adds nothing", 1.0, 0.0, {{7.0}, {7.0}}, {0.0, 0.0}, 0},
      {"no times: the index over the rate", 1.0, 50.0, {{kNoTime, kNoTime, kNoTime}, {kNoTime}}, {0.0, 0.02, 0.04, 0.06}, 0},
      {"no times, faster", 4.0, 50.0, {{kNoTime, kNoTime}}, {0.0, 0.005}, 0},
      {"a gap of centuries at a low speed is capped", 0.001, 0.0, {{0.0, 1e10}}, {0.0, 1e9}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaySchedule schedule(c.speed, c.rate);
    std::vector<double> due;
    for (std::size_t p = 0; p < c.passes.size(); ++p) {
      // Called between passes only, never before the first, as it closes the pass that has just
      // ended.
      if (p > 0) schedule.nextPass();
      // The order of calls matters, because each due time depends on those before it. A NaN time
      // means the datagram has none, and its index over rate times speed is used. That index runs
      // on across passes, so the fourth datagram at 50 Hz is due at 3 / 50 = 0.06.
      for (double time : c.passes[p]) due.push_back(schedule.due(time));
    }
    ASSERT_EQ(due.size(), c.due.size());
    // Exact equality would fail here: near 1700000000 neighbouring doubles lie about 2.4e-7 apart,
    // so the difference of two capture times is already rounded.
    for (std::size_t i = 0; i < due.size(); ++i) EXPECT_NEAR(due[i], c.due[i], 1e-6) << "datagram " << i;  // a microsecond: pcap precision
    EXPECT_EQ(schedule.backwards(), c.backwards);
  }
}

TEST(PlayCli, ParsesThePlayCommand) {
  const Command c = parseCommandLine({"play", "take.pcap", "--udp", "[::1]:6301", "--port", "6301", "--from",
                                      "10.1.2.3", "--speed", "2.5", "--loop", "3", "--ttl", "4", "--interface", "lo"});
  ASSERT_EQ(c.kind, Command::Kind::Play);
  const PlayCommand& p = c.play;
  EXPECT_EQ(p.capture, "take.pcap");
  // The brackets only separate an IPv6 address from its port and are not part of the host.
  EXPECT_EQ(p.udp.host, "::1");
  EXPECT_EQ(p.udp.port, 6301);
  EXPECT_EQ(p.port, std::optional<std::uint16_t>(6301));
  EXPECT_EQ(p.from, "10.1.2.3");
  EXPECT_EQ(p.speed, 2.5);
  // --loop gives the total number of passes, not the repeats after the first. Without it the value
  // is 1, as checked below.
  EXPECT_EQ(p.passes, 3u);
  EXPECT_EQ(p.sending.ttl, std::optional<int>(4));
  EXPECT_EQ(p.sending.interfaceName, "lo");
  EXPECT_FALSE(p.fast);
  // Tests that no rate was given, not that it is zero.
  EXPECT_FALSE(p.rate);

  const Command text = parseCommandLine({"play", "-", "--udp", "127.0.0.1:9", "--rate", "60000/1001"});
  // A rate may be written as a fraction, here about 59.94 Hz, and must keep its full double
  // precision.
  EXPECT_DOUBLE_EQ(*text.play.rate, 60000.0 / 1001.0);
  EXPECT_EQ(text.play.speed, 1.0);
  EXPECT_EQ(text.play.passes, 1u);
}

TEST(PlayCli, BadCommandLinesAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"play", "take.pcap"}, "--udp is required"},
      {{"play", "--udp", "127.0.0.1:6301"}, "CAPTURE is required"},
      {{"play", "take.pcap", "--udp", "127.0.0.1:0"}, "port 0 cannot be a destination"},
      {{"play", "take.pcap", "--udp", "127.0.0.1:6301", "--fast", "--speed", "2"}, "excludes"},
      {{"play", "take.txt", "--udp", "127.0.0.1:6301", "--fast", "--rate", "60"}, "excludes"},
      {{"play", "take.pcap", "--udp", "127.0.0.1:6301", "--speed", "0"}, "--speed"},
      {{"play", "take.pcap", "--udp", "127.0.0.1:6301", "--loop", "0"}, "--loop"},
      {{"play", "take.pcap", "--udp", "127.0.0.1:6301", "--port", "0"}, "--port"},
      {{"play", "take.pcap", "--udp", "127.0.0.1:6301", "--from", ""}, "--from: the address is missing"},
      {{"play", "take.txt", "--udp", "127.0.0.1:6301", "--rate", "0"}, "--rate"},
      {{"play", "take.pcap", "--udp", "127.0.0.1:6301", "--move", "pan"}, "--move"},
  };
  for (const auto& c : cases) {
    try {
      // None of the named captures exist in this test, so the refusals have to come from the
      // arguments alone.
      parseCommandLine(c.args);
      ADD_FAILURE() << "accepted: " << ::testing::PrintToString(c.args);
    } catch (const foundation::UsageError& e) {
      // Only a part of the message is compared. For a bad value it is enough that the option is
      // named.
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

// The test framework builds a new object of this class for each test, so each one has an empty
// folder and its own socket, and no datagrams from another test can turn up in it.
class Play : public ::testing::Test {
 protected:
  // A pcap of `count` tracksim packets at 100 Hz, and its datagrams.
  std::vector<capture::CapturedPacket> stream(const std::string& path, int count) {
    // --pcap-port is left out, so the packets go to the default port, 6301, which the filters in
    // the tests rely on.
    runGenerate(parseCommandLine({"--move", "orbit", "--count", std::to_string(count), "--rate", "100", "--pcap", path})
                    .generate);
    return testing::capturedPackets(path);
  }

  // Sets only the capture and the destination. Everything else keeps its default, so a test shows
  // just the options it is about.
  PlayCommand toReceiver(const std::string& capture) const {
    PlayCommand command;
    command.capture = capture;
    command.udp = {"127.0.0.1", receiver_.port()};
    return command;
  }

  ScratchFolder dir_;
  testing::LoopbackReceiver receiver_;
  foundation::StopSignals stop_;
};

TEST_F(Play, WhatTheCommandAsksInVainIsRefusedBeforeAnythingIsSent) {
  stream(dir_.file("take.pcap"), 3);
  testing::writeFile(dir_.file("take.txt"), "00 01\n02 03\n");
  // Each case starts from a fresh command and changes only what its lambda sets, so no option
  // carries over from one case to the next.
  const auto with = [&](const std::string& capture, auto change) {
    PlayCommand command = toReceiver(capture);
    change(command);
    return command;
  };
  // The two filter cases on text also set fast. Without it they would lack a rate as well, and
  // that refusal could come first and hide the one under test.
  const struct {
    const char* name;
    PlayCommand command;
    const char* message;
  } cases[] = {
      {"text without a rate", with(dir_.file("take.txt"), [](PlayCommand&) {}),
       "take.txt is a text capture, which has no times: give --rate HZ"},
      {"--port on text", with(dir_.file("take.txt"), [](PlayCommand& c) { c.fast = true, c.port = 6301; }),
       "--port picks datagrams by destination port, and the text capture"},
      {"--from on text", with(dir_.file("take.txt"), [](PlayCommand& c) { c.fast = true, c.from = "127.0.0.1"; }),
       "--from picks datagrams by sender, and the text capture"},
      {"--rate on pcap", with(dir_.file("take.pcap"), [](PlayCommand& c) { c.rate = 60.0; }),
       "--rate applies to a text capture, and "},
      {"--loop on standard input", with("-", [](PlayCommand& c) { c.passes = 2; }),
       "--loop reads the capture again for each pass, and standard input can be read only once"},
      {"--ttl to unicast", with(dir_.file("take.pcap"), [](PlayCommand& c) { c.sending.ttl = 3; }),
       "--ttl applies to a multicast group (224.0.0.0/4, ff00::/8), and 127.0.0.1:"},
      {"--interface to unicast", with(dir_.file("take.pcap"), [](PlayCommand& c) { c.sending.interfaceName = "lo"; }),
       "--interface applies to a multicast group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      runPlay(c.command);
      ADD_FAILURE() << "played";
    } catch (const PlayRefusal& e) {
      // Refusals have two types: PlayRefusal for requests that do not suit the capture, and
      // SendOptionsError for a TTL or an interface without a group. An exception of another type
      // would leave the loop and fail the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const SendOptionsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // One look after all the cases is enough, since they share this receiver and a datagram from an
  // earlier one would still be waiting.
  EXPECT_FALSE(receiver_.takeDatagram());
}

TEST_F(Play, SendsTheStreamsPayloadsByteForByteAndSkipsTheRest) {
  // 40 packets give ten strangers of each kind, so the mixed capture has 60 frames.
  const std::vector<capture::CapturedPacket> packets = stream(dir_.file("take.pcap"), 40);
  const testing::MixedCapture mixed = testing::mixedCapture(packets);
  testing::writeBytes(dir_.file("mixed.pcap"), testing::pcapBytes(mixed.frames));
  std::vector<std::vector<std::uint8_t>> expected;
  for (const capture::CapturedPacket& p : packets) expected.push_back(p.payload);

  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "paced");
    PlayCommand command = toReceiver(dir_.file("mixed.pcap"));
    command.port = 6301;
    command.from = "127.0.0.1";
    command.fast = fast;
    // The fast round keeps speed 1, because the command line does not accept --fast together with
    // --speed.
    command.speed = fast ? 1.0 : 20.0;
    const PlaySummary s = runPlay(command);
    EXPECT_EQ(receiver_.receive(expected.size(), std::chrono::seconds(5)), expected);
    EXPECT_FALSE(receiver_.takeDatagram());
    EXPECT_EQ(s.sent, expected.size());
    // Skipped frames count as read too, so this is the size of the whole mixture and not of the
    // stream.
    EXPECT_EQ(s.frames.frames, mixed.frames.size());
    EXPECT_EQ(s.frames.otherPort, mixed.otherPort);
    EXPECT_EQ(s.otherSenders, mixed.otherSender);
    // Without a schedule there is nothing to be late against, so a fast run measures no lateness
    // at all.
    EXPECT_EQ(s.lateness.count, fast ? 0u : expected.size());
    EXPECT_EQ(s.error, "");
    EXPECT_FALSE(s.interrupted);
    // The stream spans 0.39 s of capture: at speed 20, about 20 ms.
    if (!fast) {
      // 39 periods of 10 ms at speed 20 make 19.5 ms, less 1 ms of slack. There is no upper bound,
      // since a busy machine may take longer.
      EXPECT_GE(s.seconds, 0.39 / 20.0 - 1e-3);
    }
  }
}

// A group joined on the loopback interface: play sends to it as the
// generator does (TTL and interface), and the datagrams stay on this machine.
TEST_F(Play, SendsToAGroupOnTheInterfaceGiven) {
  const std::vector<capture::CapturedPacket> packets = stream(dir_.file("take.pcap"), 10);
  // The group is joined before play starts, because datagrams sent to a group are not kept for
  // sockets that join later.
  testing::LoopbackReceiver group("239.77.0.10", "127.0.0.1");
  PlayCommand command = toReceiver(dir_.file("take.pcap"));
  command.udp = {"239.77.0.10", group.port()};
  // A TTL of 1 keeps the datagrams from being routed further, and the interface is the one the
  // receiver joined on. Both options are accepted here because the destination is a group.
  command.sending = {1, "127.0.0.1"};
  command.fast = true;
  const PlaySummary s = runPlay(command);
  std::vector<std::vector<std::uint8_t>> expected;
  for (const capture::CapturedPacket& p : packets) expected.push_back(p.payload);
  EXPECT_EQ(group.receive(expected.size(), std::chrono::seconds(5)), expected);
  EXPECT_FALSE(group.takeDatagram());
  EXPECT_EQ(s.sent, expected.size());
  EXPECT_EQ(s.destination, "239.77.0.10:" + std::to_string(group.port()));
}

TEST_F(Play, LoopsSendTheCaptureAgainInOrder) {
  // The comment and the blank line are not datagrams, so one pass has three, with six bytes in
  // total.
  testing::writeFile(dir_.file("take.txt"), "# a text take\n0a 0b\n0c\n\n0d 0e 0f\n");
  PlayCommand command = toReceiver(dir_.file("take.txt"));
  // A text capture has no times, so a paced run needs a rate.
  command.rate = 1000.0;
  command.passes = 3;
  const PlaySummary s = runPlay(command);
  const std::vector<std::vector<std::uint8_t>> pass = {{0x0a, 0x0b}, {0x0c}, {0x0d, 0x0e, 0x0f}};
  std::vector<std::vector<std::uint8_t>> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), pass.begin(), pass.end());
  EXPECT_EQ(receiver_.receive(expected.size(), std::chrono::seconds(5)), expected);
  EXPECT_FALSE(receiver_.takeDatagram());
  EXPECT_EQ(s.passes, 3u);
  EXPECT_EQ(s.sent, 9u);
  // Three passes of six bytes; only payload is counted, without headers.
  EXPECT_EQ(s.bytes, 18u);
  EXPECT_GE(s.seconds, 8 / 1000.0 - 1e-4);  // the ninth is due 8 periods after the first
}

TEST_F(Play, AStopRequestEndsTheRunAfterTheDatagramInHand) {
  stream(dir_.file("take.pcap"), 50);
  PlayCommand command = toReceiver(dir_.file("take.pcap"));
  // The callback sees the summary after each datagram has been counted. Comparing with exactly 5
  // makes the request once, and the run must end before a sixth is sent.
  const PlaySummary s = runPlay(command, [](const PlaySummary& sofar) {
    if (sofar.sent == 5) foundation::StopSignals::request();
  });
  EXPECT_TRUE(s.interrupted);
  // The pcap holds 50 packets, so the count shows that the stop took effect at once and not at the
  // end of the pass.
  EXPECT_EQ(s.sent, 5u);
  EXPECT_EQ(receiver_.receive(5, std::chrono::seconds(5)).size(), 5u);
  EXPECT_FALSE(receiver_.takeDatagram());
  EXPECT_NE(describePlay(s).find(") to 127.0.0.1:" + std::to_string(receiver_.port()) + ", interrupted\n"),
            std::string::npos)
      << describePlay(s);
}

TEST_F(Play, ADamagedFrameEndsTheRunNamingTheFileAndFrame) {
  const std::vector<capture::CapturedPacket> packets = stream(dir_.file("take.pcap"), 6);
  std::vector<std::uint8_t> bytes = testing::readBytes(dir_.file("take.pcap"));
  bytes.resize(bytes.size() - 20);  // the last frame's record runs past the end
  testing::writeBytes(dir_.file("cut.pcap"), bytes);
  PlayCommand command = toReceiver(dir_.file("cut.pcap"));
  command.fast = true;
  // A damaged capture does not make runPlay throw. The error text comes back in the summary, and
  // the five whole frames before it have been sent.
  const PlaySummary s = runPlay(command);
  EXPECT_EQ(s.sent, 5u);
  EXPECT_EQ(receiver_.receive(5, std::chrono::seconds(5)).size(), 5u);
  EXPECT_FALSE(receiver_.takeDatagram());
  EXPECT_NE(s.error.find(dir_.file("cut.pcap")), std::string::npos) << s.error;
  // Frames are counted from 1, so the one after five good frames is number 6.
  EXPECT_NE(s.error.find("frame 6"), std::string::npos) << s.error;
}

#if !defined(_WIN32)
// (Windows keeps a file that is open from being removed.)
TEST_F(Play, ACaptureThatCannotBeOpenedForTheNextPassEndsTheRunWithItsSummary) {
  const std::string path = dir_.file("take.txt");
  testing::writeFile(path, "0a\n0b\n0c\n");
  PlayCommand command = toReceiver(path);
  command.rate = 1000.0;
  command.passes = 3;
  // The third datagram is the last of the first pass. The file vanishes while still open, which
  // does not disturb that pass, and only opening it again for the second pass fails.
  const PlaySummary s = runPlay(command, [&path](const PlaySummary& sofar) {
    if (sofar.sent == 3) std::remove(path.c_str());
  });
  EXPECT_EQ(s.sent, 3u);
  // The pass that could not be opened is not counted.
  EXPECT_EQ(s.passes, 1u);
  EXPECT_NE(s.error.find(path + ": cannot open: "), std::string::npos) << s.error;
  EXPECT_NE(s.error.find("(for pass 2)"), std::string::npos) << s.error;
  EXPECT_EQ(receiver_.receive(3, std::chrono::seconds(5)).size(), 3u);
}
#endif

TEST_F(Play, ACaptureWithNothingToSendSaysWhy) {
  stream(dir_.file("take.pcap"), 4);
  PlayCommand command = toReceiver(dir_.file("take.pcap"));
  // The stream goes to port 6301, so this filter matches nothing and the message has to name the
  // port as the reason.
  command.port = 7000;
  const PlaySummary s = runPlay(command);
  EXPECT_EQ(s.sent, 0u);
  EXPECT_EQ(s.noPacket.rfind("no packet on the stream: 0 of 4 frames are whole UDP datagrams to port 7000", 0), 0u)
      << s.noPacket;
  // The port filter has to go first. With it still set, no datagram would reach the sender filter,
  // and the reason given would again be the port.
  command.port.reset();
  command.from = "10.9.9.9";
  EXPECT_EQ(runPlay(command).noPacket,
            "no packet on the stream: every one of its 4 datagrams came from a sender other than --from 10.9.9.9");
}

TEST(PlaySummaryText, SaysWhatWasSentSkippedAndHowLate) {
  // The counts are chosen to add up: 410 frames are 402 delivered, 5 to other ports, 2 not UDP and
  // 1 truncated. The skipped total of 9 adds the one from another sender. That sender's datagram
  // was among the 402, so 401 were left to send, and with 400 sent one was read but not sent.
  PlaySummary s;
  s.capture = "take1.pcap";
  s.destination = "[ff15::1]:6301";
  s.format = capture::CaptureFormat::Pcapng;
  s.passes = 2;
  s.passesAsked = 3;
  s.frames.frames = 410;
  s.frames.delivered = 402;
  s.frames.otherPort = 5;
  s.frames.nonUdp = 2;
  s.frames.truncated = 1;
  s.otherSenders = 1;
  s.sent = 400;
  s.bytes = 40800;
  s.speed = 0.5;
  // Lateness is added in seconds and printed in milliseconds: 0.0001 and 0.0003 give a mean of
  // 0.200 ms and a largest of 0.300 ms.
  s.lateness.add(0.0001);
  s.lateness.add(0.0003);
  s.backwards = 2;
  s.seconds = 13.3;
  s.interrupted = true;
  EXPECT_EQ(describePlay(s),
            "tracksim play: summary of take1.pcap (pcapng) to [ff15::1]:6301, interrupted\n"
            "  passes:        2 of 3\n"
            "  frames:        410 read: 400 sent, 9 skipped (5 to other ports, 1 from other senders, 2 not UDP, "
            "1 truncated, 0 fragments, 0 malformed), 1 read but not sent\n"
            "  sent:          400 datagrams, 40800 bytes, over 13.300 s\n"
            "  lateness:      mean 0.200 ms, largest 0.300 ms against the capture's schedule at speed 0.5\n"
            "  warning:       2 datagrams had capture times before their predecessor's and were sent right after it\n");

  // The text form speaks of packets and has no breakdown of skipped frames. With the default of
  // one pass the passes line is left out, and with no backward times so is the warning.
  PlaySummary text;
  text.capture = "standard input";
  text.destination = "127.0.0.1:6301";
  text.format = capture::CaptureFormat::Text;
  text.frames.frames = text.frames.delivered = 3;
  text.sent = 3;
  text.bytes = 6;
  // This alone switches the lateness line to its "not measured" wording.
  text.paced = false;
  EXPECT_EQ(describePlay(text),
            "tracksim play: summary of standard input (text) to 127.0.0.1:6301\n"
            "  packets:       3 read, 3 sent\n"
            "  sent:          3 datagrams, 6 bytes, over 0.000 s\n"
            "  lateness:      not measured: --fast sends without a schedule\n");
}

}  // namespace
}  // namespace kestrovalin::tracksim
