/*
 * Runs chosen packets of a capture through a plugin session one at a time and prints each with its
 * bytes, verdict, values and console lines. The reader supplies packets, the sender filter decides
 * which of them count, and the session yields the verdict and the values, which are turned into
 * text before the next packet is processed. That order matters, because the session holds only its
 * latest values. Packets before the wanted one are read but not given to the plugin, so a packet
 * picked by index is the first its session processes.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/capture/sender_filter.h>
#include <kestrovalin/host/console_capture.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/report/parameters.h>
#include <kestrovalin/rilohost/inspect_command.h>
#include <kestrovalin/rilohost/packet_anatomy.h>
#include <kestrovalin/rilohost/session.h>
#include <kestrovalin/foundation/csv.h>
#include <kestrovalin/foundation/usage_error.h>

namespace kestrovalin::rilohost {
namespace {

namespace capture = kestrovalin::capture;

// Bytes shown on one line of the table.
constexpr std::size_t kBytesPerLine = 16;

// Gives two lower-case digits a byte with single spaces between: 0x0a, 0xff becomes "0a ff". The
// end is clamped to the vector, so a short last line needs no special care and an empty vector
// gives empty text. Sixteen bytes make 47 characters, which fits the 48-wide column of the table.
std::string hex(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = from; i < std::min(bytes.size(), from + count); ++i) {
    if (i > from) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Everything shown of one packet, as text.
std::string inspection(std::uint64_t index, const capture::CapturedPacket& packet, capture::CaptureFormat format,
                       protocol::Verdict verdict, const Session& session, const std::string& console) {
  const std::uint8_t* data = packet.payload.data();
  const std::size_t size = packet.payload.size();
  // Reused for each formatted line; snprintf cuts anything past 511 characters rather than writing
  // beyond the buffer.
  char line[512];
  std::string out = "packet " + std::to_string(index) + ": ";
  if (format == capture::CaptureFormat::Text) {
    out += "line " + std::to_string(packet.frameNumber);
  } else {
    std::snprintf(line, sizeof line, "frame %llu at %.6f s, from %s to %s",
                  static_cast<unsigned long long>(packet.frameNumber), packet.timestamp,
                  capture::formatEndpoint(packet.srcAddress, packet.srcPort).c_str(),
                  capture::formatEndpoint(packet.dstAddress, packet.dstPort).c_str());
    out += line;
  }
  out += ", " + std::to_string(size) + (size == 1 ? " byte\n" : " bytes\n");

  out += "  offset  field                    bytes                                            value\n";
  for (const WireRow& row : wireRows(data, size)) {
    std::size_t shown = 0;
    // The body runs at least once, so a row without bytes still shows its name and value. A row of
    // 20 bytes takes two lines: bytes 0 to 15 beside the offset, name and value, then the last
    // four with those columns blank.
    do {
      const bool first = shown == 0;
      std::snprintf(line, sizeof line, "  %6s  %-24s %-48s %s", first ? std::to_string(row.offset).c_str() : "",
                    first ? row.name.c_str() : "", hex(row.bytes, shown, kBytesPerLine).c_str(),
                    first ? row.value.c_str() : "");
      std::string text = line;
      // Removes the column padding left when the value is blank. For a line of spaces only, the
      // search gives npos, npos + 1 wraps to 0 and the whole text goes.
      text.erase(text.find_last_not_of(' ') + 1);
      out += text + "\n";
      shown += kBytesPerLine;
    } while (shown < row.bytes.size());
  }
  out += "  verdict: " + verdictWithNumbers(verdict, data, size) + "\n";
  if (verdict != protocol::Verdict::Accepted) {
    out += "  values:  none: the host hands only accepted packets to InsertTrackdata\n";
  } else {
    out += "  values:\n";
    const std::vector<std::string>& names = session.names();
    // One index i serves the names, the last values and the published flags, so the three must
    // stay in the same order.
    for (std::size_t i = 0; i < names.size(); ++i) {
      const float value = session.lastValues()[i];
      const char* unit = report::parameterUnit(names[i]);
      std::string text = session.published(i) ? foundation::floatText(value) : "(not published)";
      if (*unit != '\0' && session.published(i)) text += std::string(" ") + unit;
      std::snprintf(line, sizeof line, "    %-18s %s", names[i].c_str(), text.c_str());
      out += std::string(line) + "\n";
    }
  }
  if (console.empty()) {
    out += "  plugin console: nothing\n";
  } else {
    out += "  plugin console:\n";
    std::size_t start = 0;
    while (start < console.size()) {
      std::size_t end = console.find('\n', start);
      // A last line without a newline runs to the end of the text; start then moves past the size
      // and the loop ends. "a\r\nb" gives the lines "a" and "b".
      if (end == std::string::npos) end = console.size();
      std::string text = console.substr(start, end - start);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      out += "    " + text + "\n";
      start = end + 1;
    }
  }
  return out;
}

}  // namespace

int inspect(const InspectOptions& options) {
  // A first of 0 means that --first was not given, as the option itself accepts nothing below 1.
  if (!options.packet && options.first == 0)
    throw foundation::UsageError("rilohost inspect", "--packet N or --first K is required");
  capture::CaptureOptions captureOptions;
  captureOptions.port = options.port;
  const std::unique_ptr<capture::CaptureReader> reader = capture::openCapture(options.capture, captureOptions);
  if (!options.from.empty() && reader->format() == capture::CaptureFormat::Text)
    throw foundation::UsageError("rilohost inspect", "--from needs a pcap or pcapng capture: " + options.capture +
                                                         " is a text capture, which has no sender addresses");
  const capture::SenderFilter filter(options.from);
  host::Plugin plugin(options.plugin);
  // Optional so that it can be built inside the block that captures the declaration lines and
  // still be used after it.
  std::optional<Session> session;
  {
    // The parameter names' console lines belong to no packet.
    host::ConsoleCapture declarations(host::ConsoleCapture::Mode::Merged);
    session.emplace(plugin.exports(), std::optional<foundation::OutputFile>());
    declarations.finish();
  }
  // The wanted packets are the half-open range from..to: --packet 5 gives 5 and 6, --first 3 gives
  // 0 and 3.
  const std::uint64_t from = options.packet ? *options.packet : 0;
  const std::uint64_t to = options.packet ? *options.packet + 1 : options.first;
  std::uint64_t index = 0;
  capture::CapturedPacket packet;
  bool firstShown = true;
  // The bound is tested before reading, so nothing is read past the last packet wanted.
  while (index < to && reader->next(packet)) {
    if (!filter.keeps(packet)) continue;
    // Counts the packet even when it is skipped. From here on index is one past the current
    // packet, hence the index - 1 below. Packets the filter drops never get this far and take no
    // index.
    if (index++ < from) continue;
    host::ConsoleCapture console(host::ConsoleCapture::Mode::Merged);
    const protocol::Verdict verdict =
        session->process(packet.payload.data(), packet.payload.size(), packet.timestamp);
    // The capture is finished before the inspection is printed, so the printed text does not end
    // up among the plugin's lines.
    const std::string lines = console.finish().out;
    const std::string text = inspection(index - 1, packet, reader->format(), verdict, *session, lines);
    std::fprintf(stdout, "%s%s", firstShown ? "" : "\n", text.c_str());
    firstShown = false;
  }
  if (std::fflush(stdout) != 0) throw std::runtime_error("standard output: cannot write");
  // Here index is the number of packets kept. With four of them, --first 10 names packet 4, the
  // first one lacking, and --packet 9 names packet 9; the maximum picks the right one in both
  // cases. Packets already shown stay printed.
  if (index < to) {
    std::fprintf(stderr, "rilohost inspect: %s holds %llu packets on the stream; packet %llu is not among them\n",
                 options.capture.c_str(), static_cast<unsigned long long>(index),
                 static_cast<unsigned long long>(std::max(index, from)));
    return 1;
  }
  return 0;
}

}  // namespace kestrovalin::rilohost
