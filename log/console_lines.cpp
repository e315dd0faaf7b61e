/*
 * Builds each console line in a stack buffer and passes it to the stream as a single write. The
 * public writers list their literals and values to writeLine, or to writeFloatLine when they print
 * floats; both forward to writeJoined, which sizes the buffer from PieceCapacity, fills it through
 * the appendPiece overloads and calls writeWhole. That function goes straight to the stream buffer
 * when it can and through out.write otherwise. Nothing is kept between calls, and a failure shows
 * only in the stream's state.
 */
#include <kestrovalin/log/console_lines.h>

#include <cstddef>
#include <cstring>
#include <ios>
#include <ostream>
#include <streambuf>

#include <kestrovalin/log/float_format.h>

namespace kestrovalin::log {
namespace {

// Must stay an array: its length, 13 characters without the NUL, is deduced from the type, which a
// pointer would lose.
constexpr char kPrefix[] = "Kest Plugin: ";

// Most bytes that one piece of a line can take.
template <typename Piece>
struct PieceCapacity;
template <std::size_t N>
struct PieceCapacity<char[N]> {
  static constexpr std::size_t value = N - 1;
};
// Only exact piece types match, and the primary template has no definition, so a narrower integer
// does not compile until the writer widens it.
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

// The unused last parameter gives all overloads one signature, so writeJoined can call them alike.
template <std::size_t N>
char* appendPiece(char* at, const char (&text)[N], const DecimalPoint*) noexcept {
  std::memcpy(at, text, N - 1);
  return at + (N - 1);
}
char* appendPiece(char* at, std::uint64_t value, const DecimalPoint*) noexcept {
  return at + formatUnsigned(value, at);
}
char* appendPiece(char* at, std::int64_t value, const DecimalPoint*) noexcept {
  return at + formatSigned(value, at);
}
// point must not be null here. writeLine passes null, so a line with a float piece has to go
// through writeFloatLine.
char* appendPiece(char* at, float value, const DecimalPoint* point) noexcept {
  return at + formatFloat(value, at, *point);
}

// setstate throws when the stream's exception mask includes badbit; letting that leave a noexcept
// function would terminate the process.
[[gnu::noinline]] void markBad(std::ostream& out) noexcept {
  try {
    out.setstate(std::ios::badbit);
  } catch (...) {
    // The stream asked for an exception on failure; the state is set all the same.
  }
}

// Writes the line through out.write, which sets the stream state itself.
[[gnu::noinline]] void writeThroughStream(std::ostream& out, const char* text, std::streamsize count) noexcept {
  try {
    out.write(text, count);
  } catch (...) {
    markBad(out);
  }
}

// One sputn of the whole line, with the stream state ostream::write would
// leave. For a good stream that is not tied and not unit-buffered (std::cout
// by default) the sentry of out.write has nothing to do, so it is skipped;
// any other stream goes through out.write. A lost line is not reported.
inline void writeWhole(std::ostream& out, const char* text, std::size_t size) noexcept {
  const auto count = static_cast<std::streamsize>(size);
  // A good state also implies a non-null rdbuf(), which the direct path below dereferences.
  // std::cerr is unit-buffered by default and so takes the out.write path.
  if (out.rdstate() != std::ios::goodbit || out.tie() != nullptr || (out.flags() & std::ios::unitbuf) != 0) {
    writeThroughStream(out, text, count);
    return;
  }
  try {
    // A short count, say 20 of 33 bytes, falls through to markBad just as an exception does.
    if (out.rdbuf()->sputn(text, count) == count) {
      return;
    }
  } catch (...) {
  }
  markBad(out);
}

// Joins string literals, integers and floats back to back in a stack buffer
// sized for the longest possible line and writes them with one call. point
// is read only for float pieces.
template <typename... Pieces>
void writeJoined(std::ostream& out, const DecimalPoint* point, const Pieces&... pieces) noexcept {
  // The worst case is summed at compile time. The packet length line reserves 13 + 16 + 20 + 1 =
  // 50 bytes, while a length of 102 uses 33 of them.
  char line[(PieceCapacity<Pieces>::value + ...)];
  // end stays one past the text so far. The fold runs left to right, so each piece overwrites any
  // spare bytes the number formatter before it left past its returned size.
  char* end = line;
  ((end = appendPiece(end, pieces, point)), ...);
  writeWhole(out, line, static_cast<std::size_t>(end - line));
}

template <typename... Pieces>
void writeLine(std::ostream& out, const Pieces&... pieces) noexcept {
  writeJoined(out, nullptr, pieces...);
}

template <typename... Pieces>
void writeFloatLine(std::ostream& out, const DecimalPoint& point, const Pieces&... pieces) noexcept {
  writeJoined(out, &point, pieces...);
}

}  // namespace

void writeProgressLine(std::ostream& out, EntryPoint entry) noexcept {
  // There is no default: a value outside the enumerators writes nothing, and a new enumerator
  // needs its own case to get a line.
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

// A sum of -16 prints "checksum is incorrect, -16 != 0"; the widening keeps the sign.
void writeChecksumFailureLine(std::ostream& err, std::int8_t sum) noexcept {
  writeLine(err, kPrefix, "checksum is incorrect, ", std::int64_t{sum}, " != 0\n");
}

// The bytes are widened so that they print as numbers, not characters: 1, 2, 0 gives "version:
// 1.2.0". This line and the ones below carry no prefix.
void writeVersionLine(std::ostream& out, std::uint8_t major, std::uint8_t minor, std::uint8_t revision) noexcept {
  writeLine(out, "version: ", std::uint64_t{major}, ".", std::uint64_t{minor}, ".", std::uint64_t{revision}, "\n");
}

void writeDeclaredLengthLine(std::ostream& out, std::uint32_t declaredLength) noexcept {
  writeLine(out, "maxLen: ", std::uint64_t{declaredLength}, "\n");
}

// The number is a float and prints with six decimals, so 7 appears as "packet_number: 7.000000".
void writePacketNumberLine(std::ostream& out, const DecimalPoint& point, float packetNumber) noexcept {
  writeFloatLine(out, point, "packet_number: ", packetNumber, "\n");
}

void writeTimecodeLine(std::ostream& out, const DecimalPoint& point, float timecode) noexcept {
  writeFloatLine(out, point, "timecode: ", timecode, "\n");
}

// "cm" is only part of the label; the values are printed without conversion.
void writePositionLine(std::ostream& out, const DecimalPoint& point, float posx, float posy, float posz) noexcept {
  writeFloatLine(out, point, "pos[x,y,z] (cm): [", posx, ", ", posy, ", ", posz, "]\n");
}

void writeRotationVectorLine(std::ostream& out, const DecimalPoint& point, float rotX, float rotY, float rotZ) noexcept {
  writeFloatLine(out, point, "rot[x,y,z]: [", rotX, ", ", rotY, ", ", rotZ, "]\n");
}

void writePanTiltRollLine(std::ostream& out, const DecimalPoint& point, float pan, float tilt, float roll) noexcept {
  writeFloatLine(out, point, "[pan,tilt,roll]: [", pan, ", ", tilt, ", ", roll, "]\n");
}

// The three values share one type, so swapped arguments would compile and print under the wrong
// label.
void writeNormalisedFizLine(std::ostream& out, const DecimalPoint& point, float focus, float iris, float zoom) noexcept {
  writeFloatLine(out, point, "FIZ (norm): [", focus, ", ", iris, ", ", zoom, "]\n");
}

void writeMappedFizLine(std::ostream& out, const DecimalPoint& point, float focusMapped, float irisMapped, float zoomMapped) noexcept {
  writeFloatLine(out, point, "FIZ (mapped): [", focusMapped, ", ", irisMapped, ", ", zoomMapped, "]\n");
}

void writeFrontLensShiftLine(std::ostream& out, const DecimalPoint& point, float frontLensShift) noexcept {
  writeFloatLine(out, point, "frontLensShift: ", frontLensShift, "\n");
}

// The separators do not follow the locale: with a decimal comma, 40 and 30 print as "[40,000000,
// 30,000000]".
void writeFieldOfViewLine(std::ostream& out, const DecimalPoint& point, float fovX, float fovY) noexcept {
  writeFloatLine(out, point, "[fovX, fovY]: [", fovX, ", ", fovY, "]\n");
}

void writeOpticalCentreLine(std::ostream& out, const DecimalPoint& point, float centerX, float centerY) noexcept {
  writeFloatLine(out, point, "[centerX, centerY]: [", centerX, ", ", centerY, "]\n");
}

// Six decimals are all that survive: -0.0000001 prints as "-0.000000", keeping its sign.
void writeDistortionLine(std::ostream& out, const DecimalPoint& point, float k1, float k2) noexcept {
  writeFloatLine(out, point, "[k1, k2]: [", k1, ", ", k2, "]\n");
}

}  // namespace kestrovalin::log
