#include <kestrovalin/tracksim/cli.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace kestrovalin::tracksim {
namespace {

[[noreturn]] void bad(const std::string& option, const std::string& why, const std::string& value) {
  throw UsageError(option + ": " + why + ", got '" + value + "'");
}

bool parseDouble(const std::string& text, double& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(value);
}

bool parseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (max - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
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

double number(const std::string& option, const std::string& text, double low, double high,
              const char* what) {
  double value = 0.0;
  if (!parseDouble(text, value) || value < low || value > high) bad(option, what, text);
  return value;
}

double positive(const std::string& option, const std::string& text) {
  const double value = number(option, text, 0.0, 1e12, "expected a positive number");
  if (value <= 0.0) bad(option, "expected a positive number", text);
  return value;
}

double finite(const std::string& option, const std::string& text) {
  return number(option, text, -1e12, 1e12, "expected a number");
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

std::uint8_t byteValue(const std::string& option, const std::string& text) {
  std::uint64_t value = 0;
  if (!parseUnsigned(text, 255, value)) bad(option, "expected an integer from 0 to 255", text);
  return static_cast<std::uint8_t>(value);
}

double probability(const std::string& option, const std::string& text) {
  return number(option, text, 0.0, 1.0, "expected a probability from 0 to 1");
}

struct Option {
  const char* name;
  const char* argument;  // nullptr: a flag
  const char* help;
  std::function<void(const std::string&)> apply;
};

struct ParseState {
  GenerateCommand command;
  double duration = 10.0;
  std::optional<std::uint64_t> count;
  bool pcapPortGiven = false;
};

std::vector<Option> generateOptions(ParseState& s) {
  GenerateCommand& c = s.command;
  SimulationConfig& sim = c.simulation;
  ScenarioOptions& sc = sim.scenario;
  FaultOptions& f = sim.faults;
  return {
      {"--udp", "HOST:PORT",
       "send each packet as a UDP datagram to HOST:PORT ([IPV6]:PORT for IPv6), paced in real "
       "time by the rate",
       [&](const std::string& v) {
         UdpTarget target;
         if (!parseUdpTarget(v, target)) bad("--udp", "expected HOST:PORT", v);
         c.udp = target;
       }},
      {"--fast", nullptr,
       "with --udp: no real-time pacing; datagrams leave 100 microseconds apart so that a local "
       "receiver keeps up",
       [&](const std::string&) { c.fast = true; }},
      {"--pcap", "FILE",
       "write a pcap capture: Ethernet/IPv4/UDP frames 127.0.0.1:6300 -> 127.0.0.1:PORT, "
       "timestamps at the rate from 1700000000 s after the Unix epoch",
       [&](const std::string& v) { c.pcapPath = v; }},
      {"--pcap-port", "N", "destination port of the pcap frames (default: the --udp port, else 6301)",
       [&](const std::string& v) {
         std::uint64_t port = 0;
         if (!parseUnsigned(v, 65535, port) || port == 0) {
           bad("--pcap-port", "expected a port from 1 to 65535", v);
         }
         c.pcapPort = static_cast<std::uint16_t>(port);
         s.pcapPortGiven = true;
       }},
      {"--text", "FILE", "write the packets in the text capture format (hex bytes, one per line)",
       [&](const std::string& v) { c.textPath = v; }},
      {"--truth", "FILE",
       "write a CSV row per generated packet: index, time, fault and the 24 values the host "
       "should receive",
       [&](const std::string& v) { c.truthPath = v; }},
      {"--faults-log", "FILE", "write a CSV line per injected fault: index, packet_number, kind, detail",
       [&](const std::string& v) { c.faultsLogPath = v; }},
      {"--rate", "HZ", "packets per second: 50, 59.94, 60, 60000/1001, ... (default 50)",
       [&](const std::string& v) {
         if (!parseRate(v, sim.rate)) bad("--rate", "expected a positive rate up to 1e6 Hz", v);
       }},
      {"--duration", "S", "seconds of stream (default 10)",
       [&](const std::string& v) { s.duration = positive("--duration", v); }},
      {"--count", "N", "number of packets; overrides --duration",
       [&](const std::string& v) {
         std::uint64_t n = 0;
         if (!parseUnsigned(v, 1000000000, n) || n == 0) {
           bad("--count", "expected a packet count from 1 to 1000000000", v);
         }
         s.count = n;
       }},
      {"--move", "NAME", "static | pan | orbit | dolly-zoom (default static)",
       [&](const std::string& v) {
         if (!parseMove(v, sc.move)) bad("--move", "expected static, pan, orbit or dolly-zoom", v);
       }},
      {"--position", "X,Y,Z", "camera position in cm, static and pan moves (default 0,150,500)",
       [&](const std::string& v) { sc.position = point("--position", v); }},
      {"--pan", "DEG", "pan in degrees: static, centre of the pan sweep, dolly-zoom line of sight (default -20)",
       [&](const std::string& v) { sc.pan = finite("--pan", v); }},
      {"--tilt", "DEG", "tilt in degrees, as --pan (default -5)",
       [&](const std::string& v) { sc.tilt = finite("--tilt", v); }},
      {"--roll", "DEG", "roll in degrees, every move (default 0)",
       [&](const std::string& v) { sc.roll = finite("--roll", v); }},
      {"--pan-range", "DEG", "pan sweep: degrees either side of --pan (default 45)",
       [&](const std::string& v) { sc.panRange = finite("--pan-range", v); }},
      {"--period", "S", "seconds per pan sweep cycle or per orbit (default 10)",
       [&](const std::string& v) { sc.period = positive("--period", v); }},
      {"--subject", "X,Y,Z", "subject position in cm for orbit and dolly-zoom (default 0,150,0)",
       [&](const std::string& v) { sc.subject = point("--subject", v); }},
      {"--radius", "CM", "orbit radius (default 400)",
       [&](const std::string& v) { sc.radius = positive("--radius", v); }},
      {"--height", "CM", "orbit: camera height above the subject (default 50)",
       [&](const std::string& v) { sc.height = finite("--height", v); }},
      {"--dolly", "FROM:TO", "dolly-zoom: distance to the subject in cm, start and end (default 800:300)",
       [&](const std::string& v) {
         sc.dollyDistance = ramp("--dolly", v, [](const std::string& x) { return positive("--dolly", x); });
       }},
      {"--subject-width", "CM",
       "dolly-zoom: width at the subject that the horizontal field of view spans (default 200)",
       [&](const std::string& v) { sc.subjectWidth = positive("--subject-width", v); }},
      {"--shake", "CM",
       "smooth random wobble from --seed: CM centimetres, 0.1 degree per cm (default 0)",
       [&](const std::string& v) { sc.shake = number("--shake", v, 0.0, 1e6, "expected a number >= 0"); }},
      {"--fov", "DEG[:DEG]", "horizontal field of view, constant or ramped over the run; not dolly-zoom (default 40)",
       [&](const std::string& v) {
         sc.fovX = ramp("--fov", v, [](const std::string& x) {
           const double fov = number("--fov", x, 0.0, 180.0, "expected degrees between 0 and 180");
           if (fov <= 0.0 || fov >= 180.0) bad("--fov", "expected degrees between 0 and 180", x);
           return fov;
         });
       }},
      {"--aspect", "W/H", "image aspect ratio, as W/H or a number (default 16/9)",
       [&](const std::string& v) {
         const std::vector<std::string> parts = split(v, '/');
         if (parts.size() > 2) bad("--aspect", "expected W/H or a number", v);
         sc.aspect = positive("--aspect", parts[0]);
         if (parts.size() == 2) sc.aspect /= positive("--aspect", parts[1]);
       }},
      {"--focus", "A[:B]", "normalised focus 0..1, constant or ramped (default 0.3)",
       [&](const std::string& v) {
         sc.focus = ramp("--focus", v, [](const std::string& x) {
           return number("--focus", x, 0.0, 1.0, "expected a value from 0 to 1");
         });
       }},
      {"--iris", "A[:B]", "normalised iris 0..1, constant or ramped (default 0.5)",
       [&](const std::string& v) {
         sc.iris = ramp("--iris", v, [](const std::string& x) {
           return number("--iris", x, 0.0, 1.0, "expected a value from 0 to 1");
         });
       }},
      {"--center", "X,Y", "optical centre offsets as the host gets them, -1000..1000 (default 4,-3)",
       [&](const std::string& v) {
         const std::vector<std::string> parts = split(v, ',');
         if (parts.size() != 2) bad("--center", "expected X,Y", v);
         sc.centerX = number("--center", parts[0], -1000.0, 1000.0, "expected -1000 to 1000");
         sc.centerY = number("--center", parts[1], -1000.0, 1000.0, "expected -1000 to 1000");
       }},
      {"--packet-version", "A.B.C", "version bytes of every packet (default 1.2.3)",
       [&](const std::string& v) {
         const std::vector<std::string> parts = split(v, '.');
         if (parts.size() != 3) bad("--packet-version", "expected MAJOR.MINOR.REVISION", v);
         sim.header.versionMajor = byteValue("--packet-version", parts[0]);
         sim.header.versionMinor = byteValue("--packet-version", parts[1]);
         sim.header.versionRevision = byteValue("--packet-version", parts[2]);
       }},
      {"--payload-length", "N", "payload_length byte, 0..255; fields that fit are filled (default 92)",
       [&](const std::string& v) { sim.header.payloadLength = byteValue("--payload-length", v); }},
      {"--first-number", "N", "packet_number of the first packet, 0..255; it counts up and wraps (default 0)",
       [&](const std::string& v) { sim.header.packetNumber = byteValue("--first-number", v); }},
      {"--drop", "P", "probability that a packet is not sent", 
       [&](const std::string& v) { f.drop = probability("--drop", v); }},
      {"--corrupt", "P", "probability that one bit inside the checksummed bytes is flipped",
       [&](const std::string& v) { f.corrupt = probability("--corrupt", v); }},
      {"--truncate", "P", "probability that a packet is cut shorter than its declared length",
       [&](const std::string& v) { f.truncate = probability("--truncate", v); }},
      {"--duplicate", "P", "probability that a packet is sent twice",
       [&](const std::string& v) { f.duplicate = probability("--duplicate", v); }},
      {"--reorder", "P", "probability that a packet is swapped with the next one",
       [&](const std::string& v) { f.reorder = probability("--reorder", v); }},
      {"--short-packets", "P",
       "probability that a packet declares a shorter payload: a valid packet whose missing fields the host "
       "publishes as their defaults",
       [&](const std::string& v) { f.shortPackets = probability("--short-packets", v); }},
      {"--nan", "P", "probability that one lens field of a packet (focus to k2) carries a NaN",
       [&](const std::string& v) { f.nan = probability("--nan", v); }},
      {"--seed", "N", "seed of the fault decisions and the wobble; same seed, same output (default 1)",
       [&](const std::string& v) {
         if (!parseUnsigned(v, UINT64_MAX, f.seed)) bad("--seed", "expected an unsigned integer", v);
         sc.seed = f.seed;
       }},
  };
}

void applyOptions(std::vector<Option>& table, const std::vector<std::string>& args,
                  std::size_t first) {
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    Option* match = nullptr;
    for (Option& option : table) {
      if (arg == option.name) match = &option;
    }
    if (match == nullptr) {
      throw UsageError("unknown argument '" + arg + "'; see tracksim --help");
    }
    if (match->argument == nullptr) {
      match->apply({});
      continue;
    }
    if (i + 1 >= args.size()) {
      throw UsageError(arg + " needs a value (" + match->argument + ")");
    }
    match->apply(args[++i]);
  }
}

Command parseConvert(const std::vector<std::string>& args) {
  Command command;
  command.kind = Command::Kind::Convert;
  ConvertCommand& c = command.convert;
  std::vector<Option> table = {
      {"--port", "N", "", [&](const std::string& v) {
         std::uint64_t port = 0;
         if (!parseUnsigned(v, 65535, port)) bad("--port", "expected a port from 0 to 65535", v);
         c.options.port = static_cast<std::uint16_t>(port);
       }},
      {"--keep-truncated", nullptr, "", [&](const std::string&) { c.options.keepTruncated = true; }},
  };
  std::vector<std::string> positional;
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      rest.push_back(args[i]);
      if (args[i] == "--port" && i + 1 < args.size()) rest.push_back(args[++i]);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) throw UsageError("convert needs an input and an output file: tracksim convert IN OUT");
  c.input = positional[0];
  c.output = positional[1];
  applyOptions(table, rest, 0);
  return command;
}

constexpr std::size_t kHelpIndent = 24;
constexpr std::size_t kHelpWidth = 79;

// Breaks `text` at spaces into lines of at most kHelpWidth columns after an
// indent of kHelpIndent; continuation lines carry the indent.
std::string wrap(const std::string& text) {
  std::string out;
  std::size_t column = kHelpIndent;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (column > kHelpIndent && column + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(kHelpIndent, ' ');
      column = kHelpIndent;
    } else if (column > kHelpIndent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    start = end + 1;
  }
  return out;
}

}  // namespace

bool parseRate(const std::string& text, double& rate) {
  const std::vector<std::string> parts = split(text, '/');
  double value = 0.0;
  if (parts.size() > 2 || !parseDouble(parts[0], value)) return false;
  if (parts.size() == 2) {
    double denominator = 0.0;
    if (!parseDouble(parts[1], denominator) || denominator <= 0.0) return false;
    value /= denominator;
  }
  if (!(value > 0.0) || value > 1e6) return false;
  rate = value;
  return true;
}

Command parseCommandLine(const std::vector<std::string>& args) {
  Command command;
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) return command;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") return command;
  }
  if (!args.empty() && args[0] == "convert") return parseConvert(args);

  ParseState state;
  std::vector<Option> table = generateOptions(state);
  applyOptions(table, args, 0);

  GenerateCommand& g = state.command;
  SimulationConfig& sim = g.simulation;
  const FaultOptions& f = sim.faults;
  if (f.drop + f.corrupt + f.truncate + f.duplicate + f.reorder + f.shortPackets + f.nan > 1.0 + 1e-12) {
    throw UsageError("the fault probabilities add up to more than 1");
  }
  if (!g.udp && g.pcapPath.empty() && g.textPath.empty() && g.truthPath.empty()) {
    throw UsageError("nothing to write: give --udp, --pcap, --text or --truth");
  }
  sim.count = state.count ? *state.count : packetCountFor(state.duration, sim.rate);
  if (sim.count == 0) throw UsageError("--duration: shorter than one packet at this rate");
  if (sim.count > 1000000000) throw UsageError("--duration: more than 1000000000 packets");
  if (!state.pcapPortGiven && g.udp) g.pcapPort = g.udp->port;
  command.kind = Command::Kind::Generate;
  command.generate = g;
  return command;
}

std::string helpText() {
  std::string text =
      "tracksim: a simulated camera-tracking source.\n"
      "\n"
      "Usage:\n"
      "  tracksim [OPTIONS]                 generate a stream\n"
      "  tracksim convert IN OUT [--port N] [--keep-truncated]\n"
      "                                     rewrite a pcap, pcapng or text capture IN\n"
      "                                     in the text format as OUT: UDP payloads\n"
      "                                     to port N (all UDP without --port);\n"
      "                                     truncated datagrams are skipped unless\n"
      "                                     --keep-truncated\n"
      "  tracksim --help\n"
      "\n"
      "Each packet is encoded in the tracking wire layout with its checksum byte set;\n"
      "packet_number counts from --first-number and wraps after 255; timecode is the\n"
      "packet's frame within its second (index mod the rate rounded, low byte).\n"
      "At least one of --udp, --pcap, --text, --truth is needed; several may be given.\n"
      "Each packet gets at most one fault; the probabilities must add up to at most 1.\n"
      "A summary of the injected faults goes to standard error at the end.\n"
      "\n"
      "Options:\n";
  ParseState state;
  for (const Option& option : generateOptions(state)) {
    std::string head = std::string("  ") + option.name;
    if (option.argument != nullptr) head += std::string(" ") + option.argument;
    if (head.size() < kHelpIndent) {
      head.resize(kHelpIndent, ' ');
    } else {
      head += "\n" + std::string(kHelpIndent, ' ');
    }
    text += head + wrap(option.help) + "\n";
  }
  return text;
}

}  // namespace kestrovalin::tracksim
