#pragma once

#include <cstdint>
#include <iosfwd>

#include <kestrovalin/log/float_format.h>

namespace kestrovalin::log {

// The console lines of the plugin, one writer per line. Each writer builds
// its whole line on the stack and hands it to the stream in one
// call of the stream buffer's sputn, as out.write(...) would: no heap
// allocation, no flush, and the stream's flags, width, fill and precision are
// left as they are. Floats appear as "%f" would print them with the given
// decimal point, normally currentDecimalPoint() read once by the caller for
// all its lines. Nothing is thrown: a stream that fails or throws loses the
// line. The writers keep no state and may run on any thread; a line stays
// whole on a stream shared between threads only if the stream buffer's sputn
// is itself atomic (std::cout and std::cerr synchronised with stdio, the
// default, hand each line to one fwrite).

enum class EntryPoint {
  GetName,
  GetRiloVersion,
  SetDefaultParams,
  LoadDefaultTickCount,
  InitializeParameterNames,
  InsertTrackdata,
  VerifyChecksum
};

// "Kest Plugin: <what the entry point does> \n"
void writeProgressLine(std::ostream& out, EntryPoint entry) noexcept;

// Lines of VerifyChecksum.
void writePacketLengthLine(std::ostream& out, std::uint64_t length) noexcept;
void writeStaticSectionFailureLine(std::ostream& err) noexcept;
void writeShortPacketLine(std::ostream& err, std::uint64_t length, std::uint32_t declaredLength) noexcept;
void writeChecksumFailureLine(std::ostream& err, std::int8_t sum) noexcept;

// The 13 value lines of InsertTrackdata, in the order it writes them.
void writeVersionLine(std::ostream& out, std::uint8_t major, std::uint8_t minor, std::uint8_t revision) noexcept;
void writeDeclaredLengthLine(std::ostream& out, std::uint32_t declaredLength) noexcept;
void writePacketNumberLine(std::ostream& out, const DecimalPoint& point, float packetNumber) noexcept;
void writeTimecodeLine(std::ostream& out, const DecimalPoint& point, float timecode) noexcept;
void writePositionLine(std::ostream& out, const DecimalPoint& point, float posx, float posy, float posz) noexcept;
void writeRotationVectorLine(std::ostream& out, const DecimalPoint& point, float rotX, float rotY, float rotZ) noexcept;
void writePanTiltRollLine(std::ostream& out, const DecimalPoint& point, float pan, float tilt, float roll) noexcept;
void writeNormalisedFizLine(std::ostream& out, const DecimalPoint& point, float focus, float iris, float zoom) noexcept;
void writeMappedFizLine(std::ostream& out, const DecimalPoint& point, float focusMapped, float irisMapped, float zoomMapped) noexcept;
void writeFrontLensShiftLine(std::ostream& out, const DecimalPoint& point, float frontLensShift) noexcept;
void writeFieldOfViewLine(std::ostream& out, const DecimalPoint& point, float fovX, float fovY) noexcept;
void writeOpticalCentreLine(std::ostream& out, const DecimalPoint& point, float centerX, float centerY) noexcept;
void writeDistortionLine(std::ostream& out, const DecimalPoint& point, float k1, float k2) noexcept;

}  // namespace kestrovalin::log
