// Writes the packet analyser's dissector: the handwritten logic with the wire
// layout put in as a Lua table, so that the dissector cannot drift from the
// layout the plugin reads.
//
//   generate_dissector LOGIC.lua OUT.lua
//
// LOGIC.lua holds the marker line "-- @layout@" exactly once; OUT.lua is
// LOGIC.lua with that line replaced by `local layout = { ... }`. The output
// depends only on LOGIC.lua and the headers included here (no path, no date),
// so every build of one commit, native or cross, writes the same bytes. Built and run on the build
// machine, also in a cross build: it includes only constexpr headers.
// Exit status 0 on success, 1 with a message naming the file otherwise.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <kestrovalin/capture/tracking_port.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/verdict.h>
#include <kestrovalin/version.h>

#include "host_views.h"

namespace {

namespace protocol = kestrovalin::protocol;
using kestrovalin::wireshark::HostView;
using kestrovalin::wireshark::hostViewOf;

const char* encodingName(protocol::FieldEncoding encoding) {
  switch (encoding) {
    case protocol::FieldEncoding::FirstByte: return "first_byte";
    case protocol::FieldEncoding::Float32: return "float32";
    case protocol::FieldEncoding::Uninterpreted: return "uninterpreted";
  }
  return "?";
}

// A Lua string literal of printable ASCII; anything else is refused, so the
// table never depends on an encoding.
std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < 0x20 || *c > 0x7e) throw std::runtime_error(std::string("not printable ASCII: ") + text);
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

// A verdict's words as a Lua name: "bad checksum" is bad_checksum.
std::string luaName(const char* words) {
  std::string name;
  for (const char* c = words; *c != '\0'; ++c) {
    if (!((*c >= 'a' && *c <= 'z') || *c == ' '))
      throw std::runtime_error(std::string("not lower-case words: ") + words);
    name += *c == ' ' ? '_' : *c;
  }
  return name;
}

// Scales are small whole numbers: written as integers, exactly.
std::string wholeNumber(float value) {
  const auto whole = static_cast<std::uint32_t>(value);
  if (static_cast<float>(whole) != value) throw std::runtime_error("a host scale is not a whole number");
  return std::to_string(whole);
}

std::string layoutTable() {
  std::ostringstream lua;
  lua << "local layout = {\n"
      << "  version = " << quoted(KV_VERSION_STRING) << ",\n"
      << "  default_port = " << kestrovalin::capture::kTrackingPort << ",\n"
      << "  static_section_size = " << protocol::kStaticSectionSize << ",\n"
      << "  payload_length_offset = " << protocol::kPayloadLengthOffset << ",\n"
      << "  checksum_start = " << protocol::kChecksumStartOffset << ",\n"
      << "  first_payload_offset = " << protocol::kFirstPayloadFieldOffset << ",\n"
      << "  field_width = " << protocol::kFieldWidth << ",\n"
      << "  full_packet_size = " << protocol::kFullPacketSize << ",\n"
      << "  static_fields = {\n";
  for (const protocol::StaticFieldDescription& f : protocol::kStaticFields)
    lua << "    { name = " << quoted(f.name) << ", offset = " << f.offset << ", meaning = " << quoted(f.meaning)
        << " },\n";
  lua << "  },\n"
      << "  payload_fields = {\n";
  for (const protocol::PayloadFieldDescription& f : protocol::kPayloadFields) {
    lua << "    { name = " << quoted(f.name) << ", offset = " << protocol::offsetOf(f.field)
        << ", encoding = " << quoted(encodingName(f.encoding)) << ", unit = " << quoted(f.unit)
        << ", meaning = " << quoted(f.meaning);
    if (const HostView* view = hostViewOf(f.field))
      lua << ",\n      host = { parameter = " << quoted(protocol::parameterName(view->parameter))
          << ", scale = " << wholeNumber(view->scale) << " }";
    lua << " },\n";
  }
  lua << "  },\n"
      << "  verdicts = {\n";
  for (const protocol::Verdict verdict : protocol::kVerdicts) {
    const char* words = protocol::verdictText(verdict);
    lua << "    " << luaName(words) << " = " << quoted(words) << ",\n";
  }
  lua << "  },\n"
      << "}\n";
  return lua.str();
}

bool readFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_dissector LOGIC.lua OUT.lua\n");
    return 1;
  }
  const char* logicPath = argv[1];
  const char* outPath = argv[2];
  try {
    std::string logic;
    if (!readFile(logicPath, logic)) {
      std::fprintf(stderr, "generate_dissector: cannot read %s: %s\n", logicPath, std::strerror(errno));
      return 1;
    }
    const std::string marker = "-- @layout@\n";
    const std::size_t at = logic.find(marker);
    if (at == std::string::npos || logic.find(marker, at + 1) != std::string::npos ||
        (at != 0 && logic[at - 1] != '\n')) {
      std::fprintf(stderr, "generate_dissector: %s must hold the line \"-- @layout@\" exactly once\n", logicPath);
      return 1;
    }
    const std::string out = logic.substr(0, at) + layoutTable() + logic.substr(at + marker.size());

    std::FILE* file = std::fopen(outPath, "wb");
    if (file == nullptr) {
      std::fprintf(stderr, "generate_dissector: cannot create %s: %s\n", outPath, std::strerror(errno));
      return 1;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    const int writeError = errno;
    if (std::fclose(file) != 0 || !written) {
      std::fprintf(stderr, "generate_dissector: cannot write %s: %s\n", outPath,
                   std::strerror(written ? errno : writeError));
      std::remove(outPath);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_dissector: %s\n", e.what());
    return 1;
  }
  return 0;
}
