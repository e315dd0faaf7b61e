/*
 * Runs console line writers against streams and checks the exact bytes together with the way they
 * reach the stream. Most tests loop over one shared table, joined from cases with literal texts
 * and cases whose texts are read from a golden file, and call each case's writer on a stream set
 * up for the property under test. Special stream buffers count calls and flushes, refuse output or
 * throw. Heap use is measured with a program-wide counter that the replaced operator new
 * increments, so a test has to read it immediately before and after the call it measures.
 */
#include <kestrovalin/log/console_lines.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ios>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace {
// Constant-initialised, so allocations made by static initialisers before main are already counted
// correctly; atomic because any thread may allocate.
std::atomic<long> gAllocations{0};
}  // namespace

// Counts every allocation of the test program. The replaced operator delete
// frees with free() what the replaced operator new took with malloc(); GCC's
// -Wmismatched-new-delete cannot see that pairing once the sanitizers inline
// them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  ++gAllocations;
  // malloc(0) may return null, which would be mistaken for exhausted memory here, while operator
  // new must return a usable pointer even for size 0. One byte is requested instead.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
// Compilers may call this sized form when they know the size of the object, so it has to release
// memory the same way as the plain one.
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace kestrovalin::log {
namespace {

// Handed to the float writers explicitly, so the expected texts do not depend on the locale of the
// test process.
const DecimalPoint kFullStop = decimalPointOf(".");

// A named call of one writer with fixed arguments. The call can be repeated on any stream, and
// expected holds the whole line including its newline.
struct WriterCase {
  std::string name;
  std::function<void(std::ostream&)> write;
  std::string expected;
};

std::vector<WriterCase> fixedCases() {
  // Lambdas without a capture can use this value because it is a compile-time constant. It is 2^64
  // - 1, the 20-digit number in the texts below.
  constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint64_t>::max();
  // The blank before the newline in the progress and static section lines is part of the expected
  // bytes; the lines that end in a number have none.
  return {
      {"progress GetName", [](std::ostream& o) { writeProgressLine(o, EntryPoint::GetName); },
       "Kest Plugin: getting dll name \n"},
      {"progress GetRiloVersion", [](std::ostream& o) { writeProgressLine(o, EntryPoint::GetRiloVersion); },
       "Kest Plugin: getting Rilo version \n"},
      {"progress SetDefaultParams", [](std::ostream& o) { writeProgressLine(o, EntryPoint::SetDefaultParams); },
       "Kest Plugin: setting default parameters \n"},
      {"progress LoadDefaultTickCount",
       [](std::ostream& o) { writeProgressLine(o, EntryPoint::LoadDefaultTickCount); },
       "Kest Plugin: loading default tick count \n"},
      {"progress InitializeParameterNames",
       [](std::ostream& o) { writeProgressLine(o, EntryPoint::InitializeParameterNames); },
       "Kest Plugin: initializing parameter data \n"},
      {"progress InsertTrackdata", [](std::ostream& o) { writeProgressLine(o, EntryPoint::InsertTrackdata); },
       "Kest Plugin: inserting track data \n"},
      {"progress VerifyChecksum", [](std::ostream& o) { writeProgressLine(o, EntryPoint::VerifyChecksum); },
       "Kest Plugin: verifying checksum \n"},
      {"packet length 5", [](std::ostream& o) { writePacketLengthLine(o, 5); }, "Kest Plugin: packet length = 5\n"},
      {"packet length 0", [](std::ostream& o) { writePacketLengthLine(o, 0); }, "Kest Plugin: packet length = 0\n"},
      {"packet length max", [](std::ostream& o) { writePacketLengthLine(o, kMaxLength); },
       "Kest Plugin: packet length = 18446744073709551615\n"},
      {"static section", [](std::ostream& o) { writeStaticSectionFailureLine(o); },
       "Kest Plugin: packet size is less than size of the static section \n"},
      {"short packet 10 < 11", [](std::ostream& o) { writeShortPacketLine(o, 10, 11); },
       "Kest Plugin: packet size 10 is less than 11\n"},
      {"short packet 264 < 265", [](std::ostream& o) { writeShortPacketLine(o, 264, 265); },
       "Kest Plugin: packet size 264 is less than 265\n"},
      {"short packet widest", [](std::ostream& o) { writeShortPacketLine(o, kMaxLength, 4294967295u); },
       "Kest Plugin: packet size 18446744073709551615 is less than 4294967295\n"},
      {"checksum 1", [](std::ostream& o) { writeChecksumFailureLine(o, 1); },
       "Kest Plugin: checksum is incorrect, 1 != 0\n"},
      {"checksum 127", [](std::ostream& o) { writeChecksumFailureLine(o, 127); },
       "Kest Plugin: checksum is incorrect, 127 != 0\n"},
      {"checksum -128", [](std::ostream& o) { writeChecksumFailureLine(o, -128); },
       "Kest Plugin: checksum is incorrect, -128 != 0\n"},
      {"checksum -1", [](std::ostream& o) { writeChecksumFailureLine(o, -1); },
       "Kest Plugin: checksum is incorrect, -1 != 0\n"},
      {"version 255", [](std::ostream& o) { writeVersionLine(o, 255, 0, 255); }, "version: 255.0.255\n"},
      {"declared length 10", [](std::ostream& o) { writeDeclaredLengthLine(o, 10); }, "maxLen: 10\n"},
      {"declared length 265", [](std::ostream& o) { writeDeclaredLengthLine(o, 265); }, "maxLen: 265\n"},
      // Values of a packet with an empty payload.
      {"empty packet number", [](std::ostream& o) { writePacketNumberLine(o, kFullStop, 0.0f); }, "packet_number: 0.000000\n"},
      {"empty timecode", [](std::ostream& o) { writeTimecodeLine(o, kFullStop, 0.0f); }, "timecode: 0.000000\n"},
      {"empty position", [](std::ostream& o) { writePositionLine(o, kFullStop, 0.0f, 0.0f, 0.0f); },
       "pos[x,y,z] (cm): [0.000000, 0.000000, 0.000000]\n"},
      {"empty rotation", [](std::ostream& o) { writeRotationVectorLine(o, kFullStop, 0.0f, 0.0f, 0.0f); },
       "rot[x,y,z]: [0.000000, 0.000000, 0.000000]\n"},
      {"empty pan/tilt/roll", [](std::ostream& o) { writePanTiltRollLine(o, kFullStop, -180.0f, 0.0f, 180.0f); },
       "[pan,tilt,roll]: [-180.000000, 0.000000, 180.000000]\n"},
      {"empty FIZ", [](std::ostream& o) { writeNormalisedFizLine(o, kFullStop, 0.0f, 0.0f, 0.0f); },
       "FIZ (norm): [0.000000, 0.000000, 0.000000]\n"},
      {"empty mapped FIZ", [](std::ostream& o) { writeMappedFizLine(o, kFullStop, 0.0f, 0.0f, 0.0f); },
       "FIZ (mapped): [0.000000, 0.000000, 0.000000]\n"},
      {"empty front lens shift", [](std::ostream& o) { writeFrontLensShiftLine(o, kFullStop, 0.0f); },
       "frontLensShift: 0.000000\n"},
      {"empty field of view", [](std::ostream& o) { writeFieldOfViewLine(o, kFullStop, 180.0f, 180.0f); },
       "[fovX, fovY]: [180.000000, 180.000000]\n"},
      {"empty optical centre", [](std::ostream& o) { writeOpticalCentreLine(o, kFullStop, -1000.0f, 1000.0f); },
       "[centerX, centerY]: [-1000.000000, 1000.000000]\n"},
      {"empty distortion", [](std::ostream& o) { writeDistortionLine(o, kFullStop, 0.0f, 0.0f); },
       "[k1, k2]: [0.000000, 0.000000]\n"},
      // Signs of values that round to zero, and the longest values.
      {"negative zeros", [](std::ostream& o) { writeRotationVectorLine(o, kFullStop, -0.0f, -0.0000004f, 0.0000004f); },
       "rot[x,y,z]: [-0.000000, -0.000000, 0.000000]\n"},
      {"largest values",
       [](std::ostream& o) {
         const float most = std::numeric_limits<float>::max();
         writeMappedFizLine(o, kFullStop, -most, most, -most);
       },
       "FIZ (mapped): [-340282346638528859811704183484516925440.000000, "
       "340282346638528859811704183484516925440.000000, -340282346638528859811704183484516925440.000000]\n"},
  };
}

// The value lines of the full worked-example packet, their texts taken line
// by line from the golden file.
std::vector<WriterCase> workedExampleCases() {
  // The expected texts stay empty here and are filled from the golden file below, one line per
  // case, so the order of this list must be the order of the lines in that file.
  std::vector<WriterCase> cases = {
      {"version", [](std::ostream& o) { writeVersionLine(o, 1, 2, 3); }, ""},
      {"declared length", [](std::ostream& o) { writeDeclaredLengthLine(o, 102); }, ""},
      {"packet number", [](std::ostream& o) { writePacketNumberLine(o, kFullStop, 42.0f); }, ""},
      {"timecode", [](std::ostream& o) { writeTimecodeLine(o, kFullStop, 7.0f); }, ""},
      {"position", [](std::ostream& o) { writePositionLine(o, kFullStop, -75.86544f, 108.806931f, -298.84024f); }, ""},
      {"rotation vector", [](std::ostream& o) { writeRotationVectorLine(o, kFullStop, 0.1f, -0.2f, 0.3f); }, ""},
      {"pan/tilt/roll", [](std::ostream& o) { writePanTiltRollLine(o, kFullStop, -167.837799f, 3.90092f, 162.323868f); }, ""},
      {"normalised FIZ", [](std::ostream& o) { writeNormalisedFizLine(o, kFullStop, 50000.0f, 25000.0f, 100000.0f); }, ""},
      {"mapped FIZ", [](std::ostream& o) { writeMappedFizLine(o, kFullStop, 1.5f, 2.8f, 35.0f); }, ""},
      {"front lens shift", [](std::ostream& o) { writeFrontLensShiftLine(o, kFullStop, 0.01f); }, ""},
      {"field of view", [](std::ostream& o) { writeFieldOfViewLine(o, kFullStop, 53.130104f, 36.869896f); }, ""},
      {"optical centre", [](std::ostream& o) { writeOpticalCentreLine(o, kFullStop, 0.0f, 0.0f); }, ""},
      {"distortion", [](std::ostream& o) { writeDistortionLine(o, kFullStop, 0.4f, -0.8f); }, ""},
  };
  std::ifstream golden(KV_TEST_DATA_DIR "/log/worked_example_value_lines.txt", std::ios::binary);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return the cases.
  EXPECT_TRUE(golden.is_open());
  std::string line;
  for (WriterCase& c : cases) {
    EXPECT_TRUE(std::getline(golden, line)) << "golden file ends before the " << c.name << " line";
    // getline drops the newline that the writers put at the end of each line, so it is added back.
    c.expected = line + "\n";
  }
  // One more successful read would mean a golden line that no case covers.
  EXPECT_FALSE(std::getline(golden, line)) << "golden file has more than " << cases.size() << " lines";
  return cases;
}

// Builds the table anew on each call, which reads the golden file again and allocates; a test that
// counts allocations must have this behind it before it starts counting.
std::vector<WriterCase> allCases() {
  std::vector<WriterCase> cases = fixedCases();
  for (WriterCase& c : workedExampleCases()) {
    cases.push_back(std::move(c));
  }
  return cases;
}

// Keeps what it is given in fixed storage (it never allocates) and counts
// the calls through which it is given.
class RecordingBuffer : public std::streambuf {
 public:
  // Allocates the returned string, so it must stay outside a stretch in which allocations are
  // counted.
  std::string text() const { return std::string(storage_.data(), size_); }
  int calls() const { return calls_; }
  int flushes() const { return flushes_; }

 protected:
  // Receives blocks of characters, such as those from ostream::write, and counts one call whatever
  // the length. Going past the 1024 bytes of storage makes at() throw instead of overwriting other
  // memory.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    ++calls_;
    for (std::streamsize i = 0; i < count; ++i) {
      storage_.at(size_++) = data[i];
    }
    return count;
  }
  // The buffer never sets up a put area, so each character sent singly arrives here and counts as
  // a call of its own. An end-of-file argument carries no character to store, and not_eof turns it
  // into a return value that means success.
  int_type overflow(int_type c) override {
    ++calls_;
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      storage_.at(size_++) = traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }
  // Reached when a stream flushes; returning 0 reports success, so the stream stays good.
  int sync() override {
    ++flushes_;
    return 0;
  }

 private:
  std::array<char, 1024> storage_{};
  std::size_t size_ = 0;
  int calls_ = 0;
  int flushes_ = 0;
};

// Accepts no characters. The stream sees fewer written than asked for and sets badbit, without an
// exception coming from the buffer itself.
class RejectingBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// Fails by throwing from within the buffer. A stream catches this and sets badbit, and passes the
// exception on only if its exception mask contains badbit.
class ThrowingBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize) override { throw std::runtime_error("device gone"); }
  int_type overflow(int_type) override { throw std::runtime_error("device gone"); }
};

TEST(ConsoleLines, ExactBytes) {
  for (const WriterCase& c : allCases()) {
    std::ostringstream out;
    c.write(out);
    EXPECT_EQ(out.str(), c.expected) << c.name;
  }
}

// Compares the file as a whole, including its last newline. The case table cannot check that byte,
// because it adds the newline to each line itself.
TEST(ConsoleLines, WorkedExampleMatchesGoldenFile) {
  std::ostringstream out;
  for (const WriterCase& c : workedExampleCases()) {
    c.write(out);
  }
  std::ifstream golden(KV_TEST_DATA_DIR "/log/worked_example_value_lines.txt", std::ios::binary);
  std::ostringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(out.str(), expected.str());
}

TEST(ConsoleLines, EachLineIsOneWriteCall) {
  for (const WriterCase& c : allCases()) {
    RecordingBuffer buffer;
    std::ostream out(&buffer);
    c.write(out);
    // A writer that sent label, number and newline separately would count three calls. With a
    // single call, the pieces of a line cannot be separated by other output written between them.
    EXPECT_EQ(buffer.calls(), 1) << c.name;
    EXPECT_EQ(buffer.text(), c.expected) << c.name;
  }
}

// A host that sets unitbuf on its console stream sees each line flushed as it
// is written, and a stream tied to another flushes that one first, as
// ostream::write does; a plain stream is never flushed by a line.
TEST(ConsoleLines, FlushesAsTheHostsStreamAsks) {
  for (const WriterCase& c : allCases()) {
    RecordingBuffer plainBuffer;
    std::ostream plain(&plainBuffer);
    c.write(plain);
    c.write(plain);
    EXPECT_EQ(plainBuffer.flushes(), 0) << c.name;

    RecordingBuffer unitBuffer;
    std::ostream unit(&unitBuffer);
    // With unitbuf set, a stream flushes at the end of each output operation. One flush per line
    // therefore also shows that the line is a single operation: 1 after the first write, 2 after
    // the second.
    unit.setf(std::ios::unitbuf);
    c.write(unit);
    EXPECT_EQ(unitBuffer.flushes(), 1) << c.name;
    c.write(unit);
    EXPECT_EQ(unitBuffer.flushes(), 2) << c.name;
    EXPECT_EQ(unitBuffer.text(), c.expected + c.expected) << c.name;

    RecordingBuffer tiedBuffer, lineBuffer;
    std::ostream tied(&tiedBuffer);
    std::ostream line(&lineBuffer);
    // A tied stream is flushed when an output operation on the other one begins. The line's own
    // buffer must see no flush, since unitbuf is not set on it.
    line.tie(&tied);
    c.write(line);
    EXPECT_EQ(tiedBuffer.flushes(), 1) << c.name;
    EXPECT_EQ(lineBuffer.flushes(), 0) << c.name;
    EXPECT_EQ(lineBuffer.text(), c.expected) << c.name;
  }
}

TEST(ConsoleLines, NoHeapAllocation) {
  for (const WriterCase& c : allCases()) {
    RecordingBuffer buffer;
    std::ostream out(&buffer);
    // The table, the buffer and the stream are complete by now, and what they allocated is already
    // in the count. Only the difference across the write matters; it covers memory taken through
    // operator new.
    const long before = gAllocations.load();
    c.write(out);
    EXPECT_EQ(gAllocations.load() - before, 0) << c.name;
  }
}

TEST(ConsoleLines, StreamFormattingIsLeftAlone) {
  // Settings that would visibly change formatted output: with them, inserting 265 would give 0X109
  // instead of 265.
  const std::ios::fmtflags flags =
      std::ios::hex | std::ios::showpos | std::ios::showbase | std::ios::uppercase | std::ios::left |
      std::ios::scientific | std::ios::showpoint;
  for (const WriterCase& c : allCases()) {
    std::ostringstream out;
    // Replaces the whole set of flags, so the default dec does not remain beside hex and cancel
    // its effect.
    out.flags(flags);
    // Formatted insertion of text or numbers pads to the width and then resets it to 0. Finding 60
    // again afterwards shows that the line bypassed such insertion.
    out.width(60);
    out.fill('#');
    out.precision(2);
    c.write(out);
    EXPECT_EQ(out.str(), c.expected) << c.name;
    EXPECT_EQ(out.flags(), flags) << c.name;
    EXPECT_EQ(out.width(), 60) << c.name;
    EXPECT_EQ(out.fill(), '#') << c.name;
    EXPECT_EQ(out.precision(), 2) << c.name;
  }
}

TEST(ConsoleLines, FailedStreamIsIgnored) {
  for (const WriterCase& c : allCases()) {
    std::ostringstream out;
    // A stream already in a failed state takes no output, so nothing may reach the string. The
    // writer must neither throw nor clear the state, which belongs to the stream's owner.
    out.setstate(std::ios::failbit);
    EXPECT_NO_THROW(c.write(out)) << c.name;
    EXPECT_EQ(out.str(), "") << c.name;
    EXPECT_TRUE(out.fail()) << c.name;
  }
}

TEST(ConsoleLines, StreamExceptionsStayInside) {
  for (const WriterCase& c : allCases()) {
    RejectingBuffer rejecting;
    std::ostream rejected(&rejecting);
    // Makes the stream throw ios_base::failure as soon as the refused write sets badbit. The
    // writer has to absorb that, yet leave badbit set so that the caller can still find out about
    // the loss.
    rejected.exceptions(std::ios::badbit | std::ios::failbit);
    EXPECT_NO_THROW(c.write(rejected)) << c.name;
    EXPECT_TRUE(rejected.bad()) << c.name;

    ThrowingBuffer throwing;
    std::ostream thrown(&throwing);
    // With badbit in the mask the stream rethrows the buffer's own runtime_error, not an
    // ios_base::failure, so absorbing only the stream's exception type would not be enough.
    thrown.exceptions(std::ios::badbit | std::ios::failbit);
    EXPECT_NO_THROW(c.write(thrown)) << c.name;
    EXPECT_TRUE(thrown.bad()) << c.name;
  }
}

TEST(ConsoleLines, FloatsTakeTheGivenDecimalPoint) {
  // The second decimal point is two bytes long, so it has to be inserted as text; code that kept a
  // single char would cut it.
  for (const std::string point : {",", "\xD9\xAB"}) {
    std::ostringstream out;
    writeOpticalCentreLine(out, decimalPointOf(point.c_str()), -1000.0f, 0.5f);
    // An integer line takes no decimal point, and 265 must come out the same after a line that
    // used another one.
    writeDeclaredLengthLine(out, 265);
    EXPECT_EQ(out.str(), "[centerX, centerY]: [-1000" + point + "000000, 0" + point + "500000]\n" + "maxLen: 265\n");
  }
}

}  // namespace
}  // namespace kestrovalin::log
