#include <kestrovalin/log/console_lines.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <type_traits>

#include <kestrovalin/log/float_format.h>

namespace kestrovalin::log {
namespace {

constexpr char kPrefix[] = "Kest Plugin: ";

// Most bytes that one piece of a line can take.
template <typename Piece>
struct PieceCapacity;
template <std::size_t N>
struct PieceCapacity<char[N]> {
  static constexpr std::size_t value = N - 1;
};
template <>
struct PieceCapacity<std::uint64_t> {
  static constexpr std::size_t value = kMaxUnsignedText;
};
template <>
struct PieceCapacity<std::int64_t> {
  static constexpr std::size_t value = kMaxSignedText;
};
template <>
struct PieceCapacity<float> {
  static constexpr std::size_t value = kMaxFloatText;
};

template <std::size_t N>
char* appendPiece(char* at, const char (&text)[N], const char*) noexcept {
  std::memcpy(at, text, N - 1);
  return at + (N - 1);
}
char* appendPiece(char* at, std::uint64_t value, const char*) noexcept {
  return at + formatUnsigned(value, at);
}
char* appendPiece(char* at, std::int64_t value, const char*) noexcept {
  return at + formatSigned(value, at);
}
char* appendPiece(char* at, float value, const char* decimalPoint) noexcept {
  return at + formatFloat(value, at, decimalPoint);
}

void writeWhole(std::ostream& out, const char* text, std::size_t size) noexcept {
  try {
    out.write(text, static_cast<std::streamsize>(size));
  } catch (...) {
    // The line is lost; the caller goes on as if it had been written.
  }
}

// Joins string literals, integers and floats back to back in a stack buffer
// sized for the longest possible line and writes them with one call.
template <typename... Pieces>
void writeLine(std::ostream& out, const Pieces&... pieces) noexcept {
  char line[(PieceCapacity<Pieces>::value + ...)];
  const char* const decimalPoint = (std::is_same_v<Pieces, float> || ...) ? currentDecimalPoint() : nullptr;
  char* end = line;
  ((end = appendPiece(end, pieces, decimalPoint)), ...);
  writeWhole(out, line, static_cast<std::size_t>(end - line));
}

}  // namespace

void writeProgressLine(std::ostream& out, EntryPoint entry) noexcept {
  switch (entry) {
    case EntryPoint::GetName:
      return writeLine(out, kPrefix, "getting dll name \n");
    case EntryPoint::GetRiloVersion:
      return writeLine(out, kPrefix, "getting Rilo version \n");
    case EntryPoint::SetDefaultParams:
      return writeLine(out, kPrefix, "setting default parameters \n");
    case EntryPoint::LoadDefaultTickCount:
      return writeLine(out, kPrefix, "loading default tick count \n");
    case EntryPoint::InitializeParameterNames:
      return writeLine(out, kPrefix, "initializing parameter data \n");
    case EntryPoint::InsertTrackdata:
      return writeLine(out, kPrefix, "inserting track data \n");
    case EntryPoint::VerifyChecksum:
      return writeLine(out, kPrefix, "verifying checksum \n");
  }
}

void writePacketLengthLine(std::ostream& out, std::uint64_t length) noexcept {
  writeLine(out, kPrefix, "packet length = ", length, "\n");
}

void writeStaticSectionFailureLine(std::ostream& err) noexcept {
  writeLine(err, kPrefix, "packet size is less than size of the static section \n");
}

void writeShortPacketLine(std::ostream& err, std::uint64_t length, std::uint32_t declaredLength) noexcept {
  writeLine(err, kPrefix, "packet size ", length, " is less than ", std::uint64_t{declaredLength}, "\n");
}

void writeChecksumFailureLine(std::ostream& err, std::int8_t sum) noexcept {
  writeLine(err, kPrefix, "checksum is incorrect, ", std::int64_t{sum}, " != 0\n");
}

void writeVersionLine(std::ostream& out, std::uint8_t major, std::uint8_t minor, std::uint8_t revision) noexcept {
  writeLine(out, "version: ", std::uint64_t{major}, ".", std::uint64_t{minor}, ".", std::uint64_t{revision}, "\n");
}

void writeDeclaredLengthLine(std::ostream& out, std::uint32_t declaredLength) noexcept {
  writeLine(out, "maxLen: ", std::uint64_t{declaredLength}, "\n");
}

void writePacketNumberLine(std::ostream& out, float packetNumber) noexcept {
  writeLine(out, "packet_number: ", packetNumber, "\n");
}

void writeTimecodeLine(std::ostream& out, float timecode) noexcept {
  writeLine(out, "timecode: ", timecode, "\n");
}

void writePositionLine(std::ostream& out, float posx, float posy, float posz) noexcept {
  writeLine(out, "pos[x,y,z] (cm): [", posx, ", ", posy, ", ", posz, "]\n");
}

void writeRotationVectorLine(std::ostream& out, float rotX, float rotY, float rotZ) noexcept {
  writeLine(out, "rot[x,y,z]: [", rotX, ", ", rotY, ", ", rotZ, "]\n");
}

void writePanTiltRollLine(std::ostream& out, float pan, float tilt, float roll) noexcept {
  writeLine(out, "[pan,tilt,roll]: [", pan, ", ", tilt, ", ", roll, "]\n");
}

void writeNormalisedFizLine(std::ostream& out, float focus, float iris, float zoom) noexcept {
  writeLine(out, "FIZ (norm): [", focus, ", ", iris, ", ", zoom, "]\n");
}

void writeMappedFizLine(std::ostream& out, float focusMapped, float irisMapped, float zoomMapped) noexcept {
  writeLine(out, "FIZ (mapped): [", focusMapped, ", ", irisMapped, ", ", zoomMapped, "]\n");
}

void writeFrontLensShiftLine(std::ostream& out, float frontLensShift) noexcept {
  writeLine(out, "frontLensShift: ", frontLensShift, "\n");
}

void writeFieldOfViewLine(std::ostream& out, float fovX, float fovY) noexcept {
  writeLine(out, "[fovX, fovY]: [", fovX, ", ", fovY, "]\n");
}

void writeOpticalCentreLine(std::ostream& out, float centerX, float centerY) noexcept {
  writeLine(out, "[centerX, centerY]: [", centerX, ", ", centerY, "]\n");
}

void writeDistortionLine(std::ostream& out, float k1, float k2) noexcept {
  writeLine(out, "[k1, k2]: [", k1, ", ", k2, "]\n");
}

}  // namespace kestrovalin::log
