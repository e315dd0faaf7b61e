#include <kestrovalin/tracksim/cli.h>

#include <functional>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/foundation/host_port.h>
#include <kestrovalin/foundation/terminal.h>

namespace kestrovalin::tracksim {
namespace {

using Apply = std::function<void(const std::string&)>;

[[noreturn]] void bad(const std::string& option, const std::string& why, const std::string& value) {
  throw CLI::ValidationError(option, why + ", got '" + value + "'");
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

constexpr double kLargest = 1e12;  // bound of every length, angle and time

double positive(const std::string& option, const std::string& text) {
  const double value = command_line::number(option, text, 0.0, kLargest, "a positive number");
  if (value <= 0.0) bad(option, "expected a positive number", text);
  return value;
}

double finite(const std::string& option, const std::string& text) {
  return command_line::number(option, text, -kLargest, kLargest);
}

double probability(const std::string& option, const std::string& text) {
  return command_line::number(option, text, 0.0, 1.0, "a probability");
}

std::uint8_t byteValue(const std::string& option, const std::string& text) {
  return static_cast<std::uint8_t>(command_line::wholeNumber(option, text, 0, 255));
}

Point3 point(const std::string& option, const std::string& text) {
  const std::vector<std::string> parts = split(text, ',');
  if (parts.size() != 3) bad(option, "expected X,Y,Z in centimetres", text);
  return {finite(option, parts[0]), finite(option, parts[1]), finite(option, parts[2])};
}

// "A" (constant) or "A:B" (from A to B), each checked by `parse`.
Ramp ramp(const std::string& option, const std::string& text,
          const std::function<double(const std::string&)>& parse) {
  const std::vector<std::string> parts = split(text, ':');
  if (parts.size() > 2) bad(option, "expected VALUE or FROM:TO", text);
  const double from = parse(parts[0]);
  return {from, parts.size() == 2 ? parse(parts[1]) : from};
}

// What the options collect before the whole command line is judged.
struct ParseState {
  GenerateCommand command;
  double duration = 10.0;
  std::uint64_t count = 0;  // 0: not given
  bool pcapPortGiven = false;
};

void option(CLI::App& app, const std::string& name, const std::string& argument, const std::string& help,
            Apply apply) {
  app.add_option_function<std::string>(name, std::move(apply), help)->type_name(argument);
}

// --udp, --ttl and --interface: where datagrams go and how they leave.
void addDestinationOptions(CLI::App& app, std::optional<foundation::HostPort>& udp, SendOptions& sending,
                           const std::string& pacing) {
  option(app, "--udp", "HOST:PORT",
         "send each packet as a UDP datagram to HOST:PORT ([IPV6]:PORT for IPv6), " + pacing +
             "; HOST may be a multicast group (224.0.0.0/4, ff00::/8), the broadcast address "
             "255.255.255.255 or a network's broadcast address",
         [&udp](const std::string& v) {
           const foundation::HostPort target = command_line::hostPort("--udp", v);
           if (target.port == 0) bad("--udp", "port 0 cannot be a destination: give the port the receiver listens on", v);
           udp = target;
         });
  option(app, "--ttl", "N", "with --udp to a group: how many routers the datagrams may cross, 1 to 255 (default 1: "
         "the local network only)",
         [&sending](const std::string& v) { sending.ttl = static_cast<int>(command_line::wholeNumber("--ttl", v, 1, 255)); });
  command_line::addInterfaceOption(app, sending.interfaceName,
                                   "with --udp to a group: the interface the datagrams leave by, as a name or one "
                                   "of its addresses (default: the system's choice)");
}

void addOutputOptions(CLI::App& app, ParseState& s) {
  GenerateCommand& c = s.command;
  addDestinationOptions(app, c.udp, c.udpSending, "paced in real time by the rate");
  app.add_flag_callback("--fast", [&c] { c.fast = true; },
                        "with --udp: no real-time pacing; datagrams leave 100 microseconds apart so that a "
                        "local receiver keeps up");
  option(app, "--pcap", "FILE",
         "write a pcap capture: Ethernet/IPv4/UDP frames 127.0.0.1:6300 -> 127.0.0.1:PORT, timestamps at "
         "the rate from 1700000000 s after the Unix epoch",
         [&c](const std::string& v) { c.pcapPath = v; });
  option(app, "--pcap-port", "N", "destination port of the pcap frames (default: the --udp port, else 6301)",
         [&s](const std::string& v) {
           s.command.pcapPort = static_cast<std::uint16_t>(command_line::wholeNumber("--pcap-port", v, 1, 65535));
           s.pcapPortGiven = true;
         });
  option(app, "--text", "FILE", "write the packets in the text capture format (hex bytes, one per line)",
         [&c](const std::string& v) { c.textPath = v; });
  option(app, "--truth", "FILE",
         "write a CSV row per generated packet: index, time, fault and the 24 values the host should "
         "receive",
         [&c](const std::string& v) { c.truthPath = v; });
  option(app, "--faults-log", "FILE", "write a CSV line per injected fault: index, packet_number, kind, detail",
         [&c](const std::string& v) { c.faultsLogPath = v; });
}

void addTimingOptions(CLI::App& app, ParseState& s) {
  SimulationConfig& sim = s.command.simulation;
  option(app, "--rate", "HZ", "packets per second: 50, 59.94, 60, 60000/1001, ... (default 50)",
         [&sim](const std::string& v) {
           if (!parseRate(v, sim.rate)) bad("--rate", "expected a positive rate up to 1e6 Hz", v);
         });
  option(app, "--duration", "S", "seconds of stream (default 10)",
         [&s](const std::string& v) { s.duration = positive("--duration", v); });
  command_line::addCountOption(app, s.count, kMostPackets, "number of packets; overrides --duration");
}

void addMoveOptions(CLI::App& app, ScenarioOptions& sc) {
  option(app, "--move", "NAME", "static | pan | orbit | dolly-zoom (default static)", [&sc](const std::string& v) {
    if (!parseMove(v, sc.move)) bad("--move", "expected static, pan, orbit or dolly-zoom", v);
  });
  option(app, "--position", "X,Y,Z", "camera position in cm, static and pan moves (default 0,150,500)",
         [&sc](const std::string& v) { sc.position = point("--position", v); });
  option(app, "--pan", "DEG", "pan in degrees: static, centre of the pan sweep, dolly-zoom line of sight (default -20)",
         [&sc](const std::string& v) { sc.pan = finite("--pan", v); });
  option(app, "--tilt", "DEG", "tilt in degrees, as --pan (default -5)",
         [&sc](const std::string& v) { sc.tilt = finite("--tilt", v); });
  option(app, "--roll", "DEG", "roll in degrees, every move (default 0)",
         [&sc](const std::string& v) { sc.roll = finite("--roll", v); });
  option(app, "--pan-range", "DEG", "pan sweep: degrees either side of --pan (default 45)",
         [&sc](const std::string& v) { sc.panRange = finite("--pan-range", v); });
  option(app, "--period", "S", "seconds per pan sweep cycle or per orbit (default 10)",
         [&sc](const std::string& v) { sc.period = positive("--period", v); });
  option(app, "--subject", "X,Y,Z", "subject position in cm for orbit and dolly-zoom (default 0,150,0)",
         [&sc](const std::string& v) { sc.subject = point("--subject", v); });
  option(app, "--radius", "CM", "orbit radius (default 400)",
         [&sc](const std::string& v) { sc.radius = positive("--radius", v); });
  option(app, "--height", "CM", "orbit: camera height above the subject (default 50)",
         [&sc](const std::string& v) { sc.height = finite("--height", v); });
  option(app, "--dolly", "FROM:TO", "dolly-zoom: distance to the subject in cm, start and end (default 800:300)",
         [&sc](const std::string& v) {
           sc.dollyDistance = ramp("--dolly", v, [](const std::string& x) { return positive("--dolly", x); });
         });
  option(app, "--subject-width", "CM",
         "dolly-zoom: width at the subject that the horizontal field of view spans (default 200)",
         [&sc](const std::string& v) { sc.subjectWidth = positive("--subject-width", v); });
  option(app, "--shake", "CM", "smooth random wobble from --seed: CM centimetres, 0.1 degree per cm (default 0)",
         [&sc](const std::string& v) { sc.shake = command_line::number("--shake", v, 0.0, 1e6); });
}

void addLensOptions(CLI::App& app, ScenarioOptions& sc) {
  option(app, "--fov", "DEG[:DEG]",
         "horizontal field of view, constant or ramped over the run; not dolly-zoom (default 40)",
         [&sc](const std::string& v) {
           sc.fovX = ramp("--fov", v, [](const std::string& x) {
             const double fov = command_line::number("--fov", x, 0.0, 180.0, "degrees");
             if (fov <= 0.0 || fov >= 180.0) bad("--fov", "expected degrees between 0 and 180", x);
             return fov;
           });
         });
  option(app, "--aspect", "W/H", "image aspect ratio, as W/H or a number (default 16/9)", [&sc](const std::string& v) {
    const std::vector<std::string> parts = split(v, '/');
    if (parts.size() > 2) bad("--aspect", "expected W/H or a number", v);
    sc.aspect = positive("--aspect", parts[0]);
    if (parts.size() == 2) sc.aspect /= positive("--aspect", parts[1]);
  });
  option(app, "--focus", "A[:B]", "normalised focus 0..1, constant or ramped (default 0.3)",
         [&sc](const std::string& v) {
           sc.focus = ramp("--focus", v, [](const std::string& x) { return command_line::number("--focus", x, 0.0, 1.0); });
         });
  option(app, "--iris", "A[:B]", "normalised iris 0..1, constant or ramped (default 0.5)",
         [&sc](const std::string& v) {
           sc.iris = ramp("--iris", v, [](const std::string& x) { return command_line::number("--iris", x, 0.0, 1.0); });
         });
  option(app, "--center", "X,Y", "optical centre offsets as the host gets them, -1000..1000 (default 4,-3)",
         [&sc](const std::string& v) {
           const std::vector<std::string> parts = split(v, ',');
           if (parts.size() != 2) bad("--center", "expected X,Y", v);
           sc.centerX = command_line::number("--center", parts[0], -1000.0, 1000.0);
           sc.centerY = command_line::number("--center", parts[1], -1000.0, 1000.0);
         });
}

void addPacketOptions(CLI::App& app, WireFields& header) {
  option(app, "--packet-version", "A.B.C", "version bytes of every packet (default 1.2.3)",
         [&header](const std::string& v) {
           const std::vector<std::string> parts = split(v, '.');
           if (parts.size() != 3) bad("--packet-version", "expected MAJOR.MINOR.REVISION", v);
           header.versionMajor = byteValue("--packet-version", parts[0]);
           header.versionMinor = byteValue("--packet-version", parts[1]);
           header.versionRevision = byteValue("--packet-version", parts[2]);
         });
  option(app, "--payload-length", "N", "payload_length byte, 0..255; fields that fit are filled (default 92)",
         [&header](const std::string& v) { header.payloadLength = byteValue("--payload-length", v); });
  option(app, "--first-number", "N", "packet_number of the first packet, 0..255; it counts up and wraps (default 0)",
         [&header](const std::string& v) {
           header.setNumber(protocol::PayloadField::packetNumber, byteValue("--first-number", v));
         });
}

void addFaultOptions(CLI::App& app, SimulationConfig& sim) {
  FaultOptions& f = sim.faults;
  option(app, "--drop", "P", "probability that a packet is not sent",
         [&f](const std::string& v) { f.drop = probability("--drop", v); });
  option(app, "--corrupt", "P", "probability that one bit inside the checksummed bytes is flipped",
         [&f](const std::string& v) { f.corrupt = probability("--corrupt", v); });
  option(app, "--truncate", "P", "probability that a packet is cut shorter than its declared length",
         [&f](const std::string& v) { f.truncate = probability("--truncate", v); });
  option(app, "--duplicate", "P", "probability that a packet is sent twice",
         [&f](const std::string& v) { f.duplicate = probability("--duplicate", v); });
  option(app, "--reorder", "P", "probability that a packet is swapped with the next one",
         [&f](const std::string& v) { f.reorder = probability("--reorder", v); });
  option(app, "--short-packets", "P",
         "probability that a packet declares a shorter payload: a valid packet whose missing fields the host "
         "publishes as their defaults",
         [&f](const std::string& v) { f.shortPackets = probability("--short-packets", v); });
  option(app, "--nan", "P", "probability that one lens field of a packet (focus to k2) carries a NaN",
         [&f](const std::string& v) { f.nan = probability("--nan", v); });
  option(app, "--seed", "N", "seed of the fault decisions and the wobble; same seed, same output (default 1)",
         [&sim](const std::string& v) {
           sim.faults.seed = command_line::wholeNumber("--seed", v, 0, UINT64_MAX);
           sim.scenario.seed = sim.faults.seed;
         });
}

// The checks that need the whole command line, and the packet count.
void finishGenerate(ParseState& s) {
  GenerateCommand& g = s.command;
  SimulationConfig& sim = g.simulation;
  const FaultOptions& f = sim.faults;
  if (f.drop + f.corrupt + f.truncate + f.duplicate + f.reorder + f.shortPackets + f.nan > 1.0 + 1e-12)
    throw CLI::ValidationError("the fault probabilities add up to more than 1");
  if (!g.udp && g.pcapPath.empty() && g.textPath.empty() && g.truthPath.empty())
    throw CLI::ValidationError("nothing to write: give --udp, --pcap, --text or --truth");
  sim.count = s.count != 0 ? s.count : packetCountFor(s.duration, sim.rate);
  if (sim.count == 0) throw CLI::ValidationError("--duration", "shorter than one packet at this rate");
  if (sim.count > kMostPackets)
    throw CLI::ValidationError("--duration", "more than " + std::to_string(kMostPackets) + " packets");
  if (!s.pcapPortGiven && g.udp) g.pcapPort = g.udp->port;
  if (!g.udp && (g.udpSending.ttl || !g.udpSending.interfaceName.empty()))
    throw CLI::ValidationError(g.udpSending.ttl ? "--ttl" : "--interface", "applies to --udp, which is not given");
}

CLI::App* addConvertCommand(CLI::App& tracksim, ConvertCommand& c) {
  CLI::App* convert = command_line::addCommand(
      tracksim, "convert",
      "rewrite a pcap, pcapng or text capture in the text format\n"
      "\n"
      "Rewrites the capture IN in the text format as OUT: UDP payloads to port N (all\n"
      "UDP without --port); truncated datagrams are skipped unless --keep-truncated.");
  convert->add_option("IN", c.input, "the capture to read: pcap, pcapng or text")->required();
  convert->add_option("OUT", c.output, "the text capture to write")->required();
  command_line::addPortOption(*convert, c.options.port, 0, "only UDP datagrams to port N");
  convert->add_flag_callback("--keep-truncated", [&c] { c.options.keepTruncated = true; },
                             "keep datagrams cut short by the capture's snap length");
  return convert;
}

constexpr const char* kPlayNotes =
    "CAPTURE is a pcap or pcapng file (a rilohost listen --record take, or any\n"
    "capture of the stream) or a text capture; - reads it from standard input.\n"
    "Without --port every UDP datagram in it is sent. Frames that are not UDP, go to\n"
    "another port, come from another sender than --from, are IP fragments or were\n"
    "cut short by the capture's snap length are skipped and counted.\n"
    "\n"
    "Each datagram is due at the start plus its capture time since the first one,\n"
    "divided by --speed: the schedule is absolute, so one late datagram does not\n"
    "delay the rest. A text capture has no times: give --rate HZ (the datagrams go\n"
    "at that steady rate, scaled by --speed) or --fast. With --loop N the capture\n"
    "is sent N times; each pass lasts its span plus one mean period.\n"
    "\n"
    "A progress line shows on standard error when it is a terminal; the summary\n"
    "(datagrams sent, skipped by reason, and the mean and largest lateness against\n"
    "the schedule) goes to standard error at the end, also after a stop.\n"
    "Exit status: 0 when every pass was sent, 1 on an error (a capture that cannot\n"
    "be read, a damaged frame, a failed send: after the summary of what was sent)\n"
    "or when the capture held no datagram to send, 2 on a bad command line or an\n"
    "option this capture or destination would ignore (--ttl to an address that is\n"
    "not a group, --rate on a capture with times, --port or --from on a text\n"
    "capture), 128 + the signal's number when a signal stopped it (below).";

CLI::App* addPlayCommand(CLI::App& tracksim, PlayCommand& c) {
  CLI::App* play = command_line::addCommand(
      tracksim, "play",
      "send a recorded take to a host, byte for byte, at its own timing\n"
      "\n"
      "Sends the UDP payload of every tracking datagram of CAPTURE unchanged as one\n"
      "datagram to HOST:PORT, at the capture's own timing, to a unicast address, a\n"
      "multicast group or a broadcast address, as tracksim's generator does.");
  play->add_option("CAPTURE", c.capture, "the capture to send: pcap, pcapng or text; - for standard input")
      ->required();
  auto udp = std::make_shared<std::optional<foundation::HostPort>>();
  addDestinationOptions(*play, *udp, c.sending, "at the capture's timing");
  play->get_option("--udp")->required();
  command_line::addPortOption(*play, c.port, 1, "only UDP datagrams to destination port N (default: every UDP datagram)");
  command_line::addFromOption(*play, c.from,
                              "only datagrams from the sender address HOST (a name counts with each of its "
                              "addresses; the sender's port is not compared)");
  CLI::Option* speed = play->add_option_function<std::string>(
      "--speed",
      [&c](const std::string& v) {
        c.speed = command_line::number("--speed", v, kSlowestPlaySpeed, kFastestPlaySpeed, "a speed");
      },
      "send at X times the capture's pace (default 1)");
  speed->type_name("X");
  CLI::Option* rate = play->add_option_function<std::string>(
      "--rate",
      [&c](const std::string& v) {
        double hertz = 0.0;
        if (!parseRate(v, hertz)) bad("--rate", "expected a positive rate up to 1e6 Hz", v);
        c.rate = hertz;
      },
      "for a text capture, which has no times: send at HZ datagrams per second (50, 59.94, 60000/1001, ...)");
  rate->type_name("HZ");
  play->add_flag_callback("--fast", [&c] { c.fast = true; },
                          "no schedule: datagrams leave 100 microseconds apart so that a local receiver keeps "
                          "up; no lateness is measured")
      ->excludes(speed)
      ->excludes(rate);
  option(*play, "--loop", "N", "send the capture N times over (default 1); it must be a file, not standard input",
         [&c](const std::string& v) { c.passes = command_line::wholeNumber("--loop", v, 1, kMostPlayPasses); });
  play->footer(std::string(kPlayNotes) + "\n\n" + foundation::kStopSignalsHelp);
  play->callback([udp, &c] { c.udp = **udp; });
  return play;
}

constexpr const char* kDescription =
    "A simulated camera-tracking source.\n"
    "\n"
    "  tracksim [OPTIONS]                 generate a stream\n"
    "  tracksim convert IN OUT [--port N] [--keep-truncated]\n"
    "                                     rewrite a capture in the text format\n"
    "  tracksim play CAPTURE --udp HOST:PORT [--port N] [--from HOST]\n"
    "                [--speed X | --fast] [--rate HZ] [--loop N]\n"
    "                                     send a recorded take at its own timing\n"
    "\n"
    "Each packet is encoded in the tracking wire layout with its checksum byte set;\n"
    "packet_number counts from --first-number and wraps after 255; timecode is the\n"
    "packet's frame within its second (index mod the rate rounded, low byte).\n"
    "At least one of --udp, --pcap, --text, --truth is needed; several may be given.\n"
    "Each packet gets at most one fault; the probabilities must add up to at most 1.\n"
    "A summary of the injected faults goes to standard error at the end.";

}  // namespace

std::unique_ptr<CLI::App> makeCommandLine(Command& command) {
  auto state = std::make_shared<ParseState>();
  std::unique_ptr<CLI::App> app = command_line::makeCommandLine("tracksim", kDescription);
  addOutputOptions(*app, *state);
  addTimingOptions(*app, *state);
  addMoveOptions(*app, state->command.simulation.scenario);
  addLensOptions(*app, state->command.simulation.scenario);
  addPacketOptions(*app, state->command.simulation.header);
  addFaultOptions(*app, state->command.simulation);
  const CLI::App* convert = addConvertCommand(*app, command.convert);
  const CLI::App* play = addPlayCommand(*app, command.play);
  app->footer(
      "Every output file grows in FILE.partial beside FILE and is renamed to FILE when the run\n"
      "ends well; an existing FILE stays as it was until then. A run that fails or is killed\n"
      "leaves FILE.partial (never deleted), and the next run with the same FILE refuses to start\n"
      "(status 2) until it has been moved away; so does a missing or read-only folder, or a\n"
      "target that is a folder or a read-only file. A run stopped by a signal (as\n"
      "below) leaves its files partial, named with the exit status 128 + the\n"
      "signal's number.\n"
      "\n"
      + std::string(foundation::kStopSignalsHelp) + "\n"
      "\n"
      "'tracksim convert --help' and 'tracksim play --help' describe the other commands.");
  app->callback([state, convert, play, &command] {
    if (convert->parsed()) {
      command.kind = Command::Kind::Convert;
      return;
    }
    if (play->parsed()) {
      command.kind = Command::Kind::Play;
      return;
    }
    finishGenerate(*state);
    command.kind = Command::Kind::Generate;
    command.generate = state->command;
  });
  return app;
}

Command parseCommandLine(const std::vector<std::string>& args) {
  Command command;
  const std::unique_ptr<CLI::App> app = makeCommandLine(command);
  const command_line::Parsed parsed = command_line::parseCommandLine(*app, args);
  if (parsed.request == command_line::Request::Help) command.kind = Command::Kind::Help;
  if (parsed.request == command_line::Request::Version) command.kind = Command::Kind::Version;
  return command;
}

std::string helpText() {
  Command command;
  return makeCommandLine(command)->help();
}

bool parseRate(const std::string& text, double& rate) {
  const std::vector<std::string> parts = split(text, '/');
  double value = 0.0;
  double denominator = 1.0;
  try {
    value = command_line::number("--rate", parts[0], 0.0, kLargest);
    if (parts.size() == 2) denominator = command_line::number("--rate", parts[1], 0.0, kLargest);
  } catch (const CLI::ValidationError&) {
    return false;
  }
  if (parts.size() > 2 || !(denominator > 0.0)) return false;
  value /= denominator;
  if (!(value > 0.0) || value > 1e6) return false;
  rate = value;
  return true;
}

}  // namespace kestrovalin::tracksim
