// tracksim's own command line, the generator's: its options and help texts,
// and the subcommands beside it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/capture/tracking_port.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/commands.h>
#include <kestrovalin/tracksim/udp_sender.h>
#include <kestrovalin/tracksim/wire_encoder.h>

#include "options.h"

namespace kestrovalin::tracksim {
namespace {

// Turns the generator's command line into a checked Command. Small converters check the text of
// one option at a time, and the registering functions attach callbacks that store the results in
// one shared ParseState. Options may come in any order, so whatever depends on several of them
// waits for finishGenerate, which runs once the whole line is parsed. The final callback in
// makeCommandLine chooses between the subcommands and generation, and only for generation does it
// run those checks and copy the collected state to the caller.
double positive(const std::string& option, const std::string& text) {
  const double value = command_line::number(option, text, 0.0, kLargest, "a positive number");
  // The range given to number() starts at 0, so zero needs its own refusal. Callers count on it:
  // --aspect divides by a value that came through here.
  if (value <= 0.0) bad(option, "expected a positive number", text);
  return value;
}

// For values where zero and negative numbers have a meaning, such as angles, coordinates and the
// orbit height; only the magnitude is limited, to kLargest.
double finite(const std::string& option, const std::string& text) {
  return command_line::number(option, text, -kLargest, kLargest);
}

// Judges one option by itself. Two faults at 0.6 each pass here and are refused later by
// finishGenerate, because together they make 1.2.
double probability(const std::string& option, const std::string& text) {
  return command_line::number(option, text, 0.0, 1.0, "a probability");
}

// The range is checked before the cast, so 256 is refused instead of wrapping round to 0.
std::uint8_t byteValue(const std::string& option, const std::string& text) {
  return static_cast<std::uint8_t>(command_line::wholeNumber(option, text, 0, 255));
}

Point3 point(const std::string& option, const std::string& text) {
  const std::vector<std::string> parts = split(text, ',');
  // The indexing below needs exactly three parts, so it relies on bad() not returning.
  if (parts.size() != 3) bad(option, "expected X,Y,Z in centimetres", text);
  // A braced list is evaluated from left to right, so with several bad coordinates the error is
  // about the first one.
  return {finite(option, parts[0]), finite(option, parts[1]), finite(option, parts[2])};
}

// "A" (constant) or "A:B" (from A to B), each checked by `parse`.
Ramp ramp(const std::string& option, const std::string& text,
          const std::function<double(const std::string&)>& parse) {
  const std::vector<std::string> parts = split(text, ':');
  if (parts.size() > 2) bad(option, "expected VALUE or FROM:TO", text);
  const double from = parse(parts[0]);
  // A single value fills both ends, which is how a constant is represented: "40" gives {40, 40}
  // and "40:20" gives {40, 20}. The second part is parsed only when it exists.
  return {from, parts.size() == 2 ? parse(parts[1]) : from};
}

// Writes the same X,Y,Z form that point() reads, so a default shown in the help can be typed back
// as an option value.
std::string pointText(const Point3& p) {
  return command_line::numberText(p.x) + "," + command_line::numberText(p.y) + "," + command_line::numberText(p.z);
}

// As --fov and --dolly take it: one value when constant, else FROM:TO.
std::string rampText(const Ramp& r) {
  // Exact comparison of the doubles is enough here, because ramp() copies `from` into `to` for a
  // constant instead of computing it again.
  return command_line::numberText(r.from) + (r.to == r.from ? "" : ":" + command_line::numberText(r.to));
}

// What the options collect before the whole command line is judged.
struct ParseState {
  GenerateCommand command;
  // Used only when no packet count is given. It stays in seconds until finishGenerate, since the
  // rate that turns it into packets may come later on the command line.
  double duration = 10.0;  // seconds
  std::uint64_t count = 0;  // 0: not given
  // The port field starts with a usable default, so its value cannot tell whether the user chose
  // it; finishGenerate needs to know that before it takes over the --udp port.
  bool pcapPortGiven = false;
};

void addOutputOptions(CLI::App& app, ParseState& s) {
  // The callbacks run long after this function has returned. Capturing `c` by reference binds them
  // to the command inside `s`, not to a local, so `s` must live as long as the parser can be used.
  GenerateCommand& c = s.command;
  addDestinationOptions(app, c.udp, c.udpSending, "paced in real time by the rate");
  app.add_flag_callback("--fast", [&c] { c.fast = true; },
                        "with --udp: no real-time pacing; datagrams leave " + std::to_string(kFastSendGap.count()) +
                            " microseconds apart so that a local receiver keeps up");
  // The epoch is cast to an integer for the help text because std::to_string on a double would add
  // six decimals.
  option(app, "--pcap", "FILE",
         "write a pcap capture: Ethernet/IPv4/UDP frames 127.0.0.1:" + std::to_string(capture::kTrackingSourcePort) +
             " -> 127.0.0.1:PORT, timestamps at the rate from " +
             std::to_string(static_cast<std::uint64_t>(kCaptureEpoch)) + " s after the Unix epoch",
         [&c](const std::string& v) { c.pcapPath = v; });
  option(app, "--pcap-port", "N", "destination port of the pcap frames (default: the --udp port, else " +
             std::to_string(capture::kTrackingPort) + ")",
         [&s](const std::string& v) {
           // The lower bound of 1 refuses port 0, and the upper bound makes the cast to 16 bits
           // lossless.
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
  // The help takes its defaults from freshly built objects, so changing a member initialiser also
  // changes the text. The callbacks write to `sim` and `s`, never to these copies.
  const SimulationConfig simulationDefaults;
  const ParseState stateDefaults;
  option(app, "--rate", "HZ",
         "packets per second: 50, 59.94, 60, 60000/1001, ..." +
             byDefault(command_line::numberText(simulationDefaults.rate)),
         [&sim](const std::string& v) {
           if (!parseRate(v, sim.rate)) bad("--rate", "expected a positive rate up to 1e6 Hz", v);
         });
  option(app, "--duration", "S", "seconds of stream" + byDefault(command_line::numberText(stateDefaults.duration)),
         [&s](const std::string& v) { s.duration = positive("--duration", v); });
  // Zero in s.count means that the option was absent, and finishGenerate then falls back on the
  // duration.
  command_line::addCountOption(app, s.count, kMostPackets, "number of packets; overrides --duration");
}

void addMoveOptions(CLI::App& app, ScenarioOptions& sc) {
  const ScenarioOptions d;
  const auto n = command_line::numberText;
  option(app, "--move", "NAME", "static | pan | orbit | dolly-zoom (default static)", [&sc](const std::string& v) {
    if (!parseMove(v, sc.move)) bad("--move", "expected static, pan, orbit or dolly-zoom", v);
  });
  option(app, "--position", "X,Y,Z", "camera position in cm, static and pan moves" + byDefault(pointText(d.position)),
         [&sc](const std::string& v) { sc.position = point("--position", v); });
  option(app, "--pan", "DEG",
         "pan in degrees: static, centre of the pan sweep, dolly-zoom line of sight" + byDefault(n(d.pan)),
         [&sc](const std::string& v) { sc.pan = finite("--pan", v); });
  option(app, "--tilt", "DEG", "tilt in degrees, as --pan" + byDefault(n(d.tilt)),
         [&sc](const std::string& v) { sc.tilt = finite("--tilt", v); });
  option(app, "--roll", "DEG", "roll in degrees, every move" + byDefault(n(d.roll)),
         [&sc](const std::string& v) { sc.roll = finite("--roll", v); });
  option(app, "--pan-range", "DEG", "pan sweep: degrees either side of --pan" + byDefault(n(d.panRange)),
         [&sc](const std::string& v) { sc.panRange = finite("--pan-range", v); });
  option(app, "--period", "S", "seconds per pan sweep cycle or per orbit" + byDefault(n(d.period)),
         [&sc](const std::string& v) { sc.period = positive("--period", v); });
  option(app, "--subject", "X,Y,Z", "subject position in cm for orbit and dolly-zoom" + byDefault(pointText(d.subject)),
         [&sc](const std::string& v) { sc.subject = point("--subject", v); });
  option(app, "--radius", "CM", "orbit radius" + byDefault(n(d.radius)),
         [&sc](const std::string& v) { sc.radius = positive("--radius", v); });
  option(app, "--height", "CM", "orbit: camera height above the subject" + byDefault(n(d.height)),
         [&sc](const std::string& v) { sc.height = finite("--height", v); });
  option(app, "--dolly", "FROM:TO",
         "dolly-zoom: distance to the subject in cm, start and end" + byDefault(rampText(d.dollyDistance)),
         [&sc](const std::string& v) {
           // Both ends go through positive(), so "300:0" is refused at its second part. The lambda
           // names the option itself because ramp() hands it only the text.
           sc.dollyDistance = ramp("--dolly", v, [](const std::string& x) { return positive("--dolly", x); });
         });
  option(app, "--subject-width", "CM",
         "dolly-zoom: width at the subject that the horizontal field of view spans" + byDefault(n(d.subjectWidth)),
         [&sc](const std::string& v) { sc.subjectWidth = positive("--subject-width", v); });
  option(app, "--shake", "CM",
         "smooth random wobble from --seed: CM centimetres, 0.1 degree per cm" + byDefault(n(d.shake)),
         [&sc](const std::string& v) { sc.shake = command_line::number("--shake", v, 0.0, 1e6); });
}

void addLensOptions(CLI::App& app, ScenarioOptions& sc) {
  const ScenarioOptions d;
  const auto n = command_line::numberText;
  option(app, "--fov", "DEG[:DEG]",
         "horizontal field of view, constant or ramped over the run; not dolly-zoom" + byDefault(rampText(d.fovX)),
         [&sc](const std::string& v) {
           sc.fovX = ramp("--fov", v, [](const std::string& x) {
             const double fov = command_line::number("--fov", x, 0.0, 180.0, "degrees");
             // number() is given the range with its ends included, so 0 and 180 are shut out here.
             // At 180 degrees the half angle is 90, whose tangent has no finite value.
             if (fov <= 0.0 || fov >= 180.0) bad("--fov", "expected degrees between 0 and 180", x);
             return fov;
           });
         });
  option(app, "--aspect", "W/H", "image aspect ratio, as W/H or a number (default 16/9)", [&sc](const std::string& v) {
    const std::vector<std::string> parts = split(v, '/');
    if (parts.size() > 2) bad("--aspect", "expected W/H or a number", v);
    sc.aspect = positive("--aspect", parts[0]);
    // "16/9" first stores 16 and then divides it by 9, giving about 1.778, while a plain "1.85" is
    // kept as it is. The divisor cannot be zero, since positive() refuses that.
    if (parts.size() == 2) sc.aspect /= positive("--aspect", parts[1]);
  });
  option(app, "--focus", "A[:B]", "normalised focus 0..1, constant or ramped" + byDefault(rampText(d.focus)),
         [&sc](const std::string& v) {
           // Each end is checked on its own, so "0.2:1.5" fails at 1.5 although its start is
           // valid.
           sc.focus = ramp("--focus", v, [](const std::string& x) {
             return command_line::number("--focus", x, 0.0, 1.0);
           });
         });
  option(app, "--iris", "A[:B]", "normalised iris 0..1, constant or ramped" + byDefault(rampText(d.iris)),
         [&sc](const std::string& v) {
           sc.iris = ramp("--iris", v, [](const std::string& x) {
             return command_line::number("--iris", x, 0.0, 1.0);
           });
         });
  option(app, "--center", "X,Y",
         "optical centre offsets as the host gets them, -1000..1000" + byDefault(n(d.centerX) + "," + n(d.centerY)),
         [&sc](const std::string& v) {
           const std::vector<std::string> parts = split(v, ',');
           if (parts.size() != 2) bad("--center", "expected X,Y", v);
           sc.centerX = command_line::number("--center", parts[0], -1000.0, 1000.0);
           sc.centerY = command_line::number("--center", parts[1], -1000.0, 1000.0);
         });
}

void addPacketOptions(CLI::App& app, WireFields& header) {
  const WireFields d;
  // std::to_string promotes the byte to an integer, so it prints as digits; appending the byte
  // itself to a string would add a character.
  const auto n = [](std::uint8_t byte) { return std::to_string(byte); };
  option(app, "--packet-version", "A.B.C",
         "version bytes of every packet" +
             byDefault(n(d.versionMajor) + "." + n(d.versionMinor) + "." + n(d.versionRevision)),
         [&header](const std::string& v) {
           const std::vector<std::string> parts = split(v, '.');
           if (parts.size() != 3) bad("--packet-version", "expected MAJOR.MINOR.REVISION", v);
           header.versionMajor = byteValue("--packet-version", parts[0]);
           header.versionMinor = byteValue("--packet-version", parts[1]);
           header.versionRevision = byteValue("--packet-version", parts[2]);
         });
  option(app, "--payload-length", "N",
         "payload_length byte, 0..255; fields that fit are filled" + byDefault(n(d.payloadLength)),
         [&header](const std::string& v) { header.payloadLength = byteValue("--payload-length", v); });
  option(app, "--first-number", "N",
         "packet_number of the first packet, 0..255; it counts up and wraps" +
             byDefault(n(d.number(protocol::PayloadField::packetNumber))),
         [&header](const std::string& v) {
           // The starting number is kept as a payload field of the header template, beside the
           // version bytes. With 254 the stream is numbered 254, 255, 0 and so on.
           header.setNumber(protocol::PayloadField::packetNumber, byteValue("--first-number", v));
         });
}

void addFaultOptions(CLI::App& app, SimulationConfig& sim) {
  // Needed only for the seed shown in the help; the fault probabilities all start at 0, so their
  // texts state no default.
  const FaultOptions defaults;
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
  option(app, "--seed", "N",
         "seed of the fault decisions and the wobble; same seed, same output" +
             byDefault(std::to_string(defaults.seed)),
         [&sim](const std::string& v) {
           sim.faults.seed = command_line::wholeNumber("--seed", v, 0, UINT64_MAX);
           // Faults and wobble keep separate seed fields. Both must be set here, otherwise --seed
           // would change one of them and leave the other at its initial value.
           sim.scenario.seed = sim.faults.seed;
         });
}

// The checks that need the whole command line, and the packet count.
void finishGenerate(ParseState& s) {
  GenerateCommand& g = s.command;
  SimulationConfig& sim = g.simulation;
  const FaultOptions& f = sim.faults;
  // The draw cuts [0, 1) into one interval per fault, so a sum above 1 would leave the last faults
  // less than their share. The small tolerance accepts decimal shares that add up to 1 but land
  // just above it through rounding.
  if (f.drop + f.corrupt + f.truncate + f.duplicate + f.reorder + f.shortPackets + f.nan > 1.0 + 1e-12)
    throw CLI::ValidationError("the fault probabilities add up to more than 1");
  // The faults log is left out on purpose of this test: it accompanies a stream and does not count
  // as an output by itself.
  if (!g.udp && g.pcapPath.empty() && g.textPath.empty() && g.truthPath.empty())
    throw CLI::ValidationError("nothing to write: give --udp, --pcap, --text or --truth");
  // An explicit count wins over the duration. The conversion happens here because the rate is
  // final only after the whole line has been parsed.
  sim.count = s.count != 0 ? s.count : packetCountFor(s.duration, sim.rate);
  // Zero can come only from the duration, since a count of zero took that path as well; hence the
  // option named in the error.
  if (sim.count == 0) throw CLI::ValidationError("--duration", "shorter than one packet at this rate");
  // Holds a long duration to the limit that --count is registered with. At 1e6 Hz, 1000 seconds
  // already reach it.
  if (sim.count > kMostPackets)
    throw CLI::ValidationError("--duration", "more than " + std::to_string(kMostPackets) + " packets");
  // The pcap port is settled in this order: an explicit --pcap-port, then the port of --udp, then
  // the initial tracking port.
  if (!s.pcapPortGiven && g.udp) g.pcapPort = g.udp->port;
  // These settings have no effect without a UDP destination, so they are refused instead of
  // ignored. When both are given, the error names --ttl.
  if (!g.udp && (g.udpSending.ttl || !g.udpSending.interfaceName.empty()))
    throw CLI::ValidationError(g.udpSending.ttl ? "--ttl" : "--interface", "applies to --udp, which is not given");
}

// Repeats in words some rules that finishGenerate enforces, such as the need for an output and the
// limit on the probabilities, so a change there has to be made here too.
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
  // The option callbacks hold plain references into this state. The copy of the shared pointer
  // captured by the final callback keeps it alive after this function returns; without that
  // capture they would dangle.
  auto state = std::make_shared<ParseState>();
  std::unique_ptr<CLI::App> app = command_line::makeCommandLine("tracksim", kDescription);
  addOutputOptions(*app, *state);
  addTimingOptions(*app, *state);
  addMoveOptions(*app, state->command.simulation.scenario);
  addLensOptions(*app, state->command.simulation.scenario);
  addPacketOptions(*app, state->command.simulation.header);
  addFaultOptions(*app, state->command.simulation);
  // Both subcommands belong to the app, so the raw pointers captured below stay valid for as long
  // as the callback that uses them.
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
    // The subcommands are tested first because the generator's checks must not run for them: a
    // plain convert names no generator output and would fail with "nothing to write".
    if (convert->parsed()) {
      command.kind = Command::Kind::Convert;
      return;
    }
    if (play->parsed()) {
      command.kind = Command::Kind::Play;
      return;
    }
    // Must come before the copy, since it fills in the packet count and the pcap port. When it
    // throws, the caller's kind and generate fields have not been touched.
    finishGenerate(*state);
    command.kind = Command::Kind::Generate;
    command.generate = state->command;
  });
  return app;
}

}  // namespace kestrovalin::tracksim
