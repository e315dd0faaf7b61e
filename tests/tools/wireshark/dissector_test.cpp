// The generated dissector under the real tshark. Per packet, every field of
// the wire layout as tshark shows it is held against the captured bytes (bit
// patterns for floats), the verdict against the plugin's own judgement and
// the packets rilohost replay accepted, and the values shown as the host gets
// them against rilohost replay's CSV, bit for bit. The field names asked of
// tshark come from the layout, so a field the dissector lacks fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <kestrovalin/capture/capture.h>
#include <kestrovalin/packet/checksum.h>
#include <kestrovalin/protocol/layout.h>
#include <kestrovalin/protocol/track_values.h>
#include <kestrovalin/protocol/verdict.h>
#include <kestrovalin/testing/child_process.h>
#include <kestrovalin/testing/float_bits.h>
#include <kestrovalin/testing/packet_builder.h>
#include <kestrovalin/testing/scratch_folder.h>

#include "host_views.h"
#include "test_support.h"

namespace {

namespace capture = kestrovalin::capture;
namespace packet = kestrovalin::packet;
namespace protocol = kestrovalin::protocol;
namespace wireshark = kestrovalin::wireshark;
namespace kvt = kestrovalin::testing;
using kestrovalin::testing::bitsOf;
using kestrovalin::testing::floatFromBits;
using kestrovalin::testing::ScratchFolder;
using protocol::FieldEncoding;

// Runs `argv` with its standard output and standard error in files of
// `scratch`, HOME and XDG_CONFIG_HOME pointing into it (so that no personal
// configuration or plugin is read), and waits for it to end, at most 120 s.
kvt::CommandResult run(const std::vector<std::string>& argv, const ScratchFolder& scratch) {
  static std::atomic<int> serial = 0;  // runs may go at once, each to its own files
  // The increment is atomic and yields its own number to each caller, so runs on several threads
  // never write to the same output files.
  const std::string stem = scratch.file("run" + std::to_string(++serial));
  const std::string home = scratch.file("home");
  // The home folder is shared by the runs of one scratch folder. Creating it again is no error, so
  // no run needs to know whether it is the first.
  std::filesystem::create_directories(home);
  kvt::ChildSetup setup;
  setup.environment = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config"};
  kvt::CommandResult result = kvt::runToEnd(argv, {stem + ".out", stem + ".err"}, setup, std::chrono::seconds(120));
  // The reason is added to the error text because callers print that text when the status is not
  // 0.
  if (result.status == -1) result.err += argv[0] + ": did not exit by itself within 120 s\n";
  return result;
}

// tshark's standard error without the one line it writes when run as root.
std::string withoutPrivilegeWarning(const std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const std::string tail = "\". This could be dangerous.";
    // The user name in the middle varies, so only the start and the end are matched. The length
    // test comes first because the subtraction after it would wrap around on a line shorter than
    // the tail.
    const bool warning = line.rfind("Running as user \"", 0) == 0 && line.size() > tail.size() &&
                         line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    if (!warning) kept += line + "\n";
  }
  return kept;
}

// Empty parts are kept: two separators in a row give an empty string between them, and empty text
// gives one empty part. dissect relies on this to keep columns in place when a field has no value.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    // At the last part end is npos, so the length is huge; substr cuts it off at the end of the
    // text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Reads four bytes with the lowest first, so 01 02 03 04 becomes 0x04030201. The caller must make
// sure that offset + 3 is inside the buffer. The casts come before the shifts because a byte would
// otherwise widen to a signed int, and 24 places could run into its sign.
std::uint32_t wordAt(const std::vector<std::uint8_t>& p, std::uint32_t offset) {
  return static_cast<std::uint32_t>(p[offset]) | static_cast<std::uint32_t>(p[offset + 1]) << 8 |
         static_cast<std::uint32_t>(p[offset + 2]) << 16 | static_cast<std::uint32_t>(p[offset + 3]) << 24;
}

std::string hexBits(std::uint32_t bits) {
  char text[16];
  // Eight lowercase digits with leading zeros, as tshark prints the bits; 1.0f is 0x3f800000. The
  // text takes ten characters and a terminator.
  std::snprintf(text, sizeof text, "0x%08x", bits);
  return text;
}

// A 32-bit float and its text in tshark's or the CSV's output agree: to the
// bit when `exact`, else to the six digits tshark shows a float with.
bool sameFloat(float expected, const std::string& text, bool exact) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // The number must use up the whole text. Empty text needs its own test, since strtod stops at
  // its start, where the terminator would look like a full match.
  if (text.empty() || *end != '\0') return false;
  const float shown = static_cast<float>(parsed);
  // Any NaN matches any other here, because text does not carry its payload bits. Those are
  // compared through the field's .bits column.
  if (std::isnan(expected) || std::isnan(shown)) return std::isnan(expected) && std::isnan(shown);
  if (std::isinf(expected) || std::isinf(shown)) return shown == expected;
  // Exact: the float itself, not a wider value that happens to round to it.
  if (exact) return bitsOf(shown) == bitsOf(expected) && std::fabs(parsed - expected) <= 1e-14 * std::fabs(parsed);
  // Rounding to six digits moves a value by at most 5 parts in a million, within the relative
  // bound. The tiny absolute term covers zero and the smallest subnormals, where the relative
  // bound shrinks to almost nothing.
  return std::fabs(static_cast<double>(shown) - expected) <= 1e-5 * std::fabs(static_cast<double>(expected)) + 1e-44;
}

// The fields asked of tshark, one column each, in this order: the packet's
// own, then the static section's and every payload field's by the layout.
std::vector<std::string> columnNames() {
  std::vector<std::string> names = {"frame.number",       "kestrovalin.verdict",         "kestrovalin.length",
                                    "kestrovalin.declared_length", "kestrovalin.checksum", "kestrovalin.checksum.status",
                                    "kestrovalin.fields", "kestrovalin.absent",          "kestrovalin.missing",
                                    "_ws.expert.message", "_ws.expert.severity"};
  for (const auto& f : protocol::kStaticFields) names.push_back(std::string("kestrovalin.") + f.name);
  for (const auto& f : protocol::kPayloadFields) {
    const std::string name = std::string("kestrovalin.") + f.name;
    names.push_back(name);
    names.push_back(name + ".bits");
    // expectDissected makes the same test before it reads a .host column, so the two must stay in
    // step: looking up a column that was not asked for throws.
    if (wireshark::hostViewOf(f.field) != nullptr) names.push_back(name + ".host");
  }
  return names;
}

using Row = std::map<std::string, std::string>;

// tshark's fields of every frame, by frame number; occurrences joined by '|'.
std::map<std::uint64_t, Row> dissect(const std::string& capture, const std::vector<std::string>& options,
                                     const ScratchFolder& scratch) {
  // The separators are fixed here because the parsing below depends on them: no header line, tabs
  // between columns, and each occurrence of a repeated field joined by a bar, which occurrences
  // takes apart again.
  std::vector<std::string> argv = {KV_TSHARK_PATH, "-n", "-r", capture, "-X", std::string("lua_script:") + KV_DISSECTOR_PATH,
                                   "-T", "fields", "-E", "header=n", "-E", "separator=/t", "-E", "occurrence=a",
                                   "-E", "aggregator=|"};
  argv.insert(argv.end(), options.begin(), options.end());
  const std::vector<std::string> names = columnNames();
  for (const std::string& name : names) {
    argv.push_back("-e");
    argv.push_back(name);
  }
  const kvt::CommandResult result = run(argv, scratch);
  // Fatal GoogleTest assertions cannot be used in a function that returns a value, so failures are
  // recorded and the rows read so far are still returned.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(withoutPrivilegeWarning(result.err), "") << "tshark's standard error";
  std::map<std::uint64_t, Row> rows;
  for (const std::string& line : split(result.out, '\n')) {
    if (line.empty()) continue;
    const std::vector<std::string> cells = split(line, '\t');
    EXPECT_EQ(cells.size(), names.size()) << line;
    // A row of the wrong width is dropped after it is reported, since its cells could not be
    // matched to names. Its frame then counts as missing in expectCaptureDissected.
    if (cells.size() != names.size()) continue;
    Row row;
    for (std::size_t i = 0; i < names.size(); ++i) row[names[i]] = cells[i];
    rows[std::stoull(row["frame.number"])] = row;
  }
  return rows;
}

// A datagram is matched in two ways: by its frame number with tshark's rows, and by its position
// in the list with the index in the replay's CSV.
struct Datagram {
  std::uint64_t frame = 0;  // 1-based, as tshark numbers frames
  std::vector<std::uint8_t> bytes;
};

std::vector<Datagram> readCapture(const std::string& path, std::optional<std::uint16_t> port) {
  capture::CaptureOptions options;
  options.port = port;
  const auto reader = capture::openCapture(path, options);
  std::vector<Datagram> datagrams;
  capture::CapturedPacket packet;
  while (reader->next(packet)) datagrams.push_back({packet.frameNumber, packet.payload});
  return datagrams;
}

// rilohost replay's CSV: the row of every accepted packet by its index, each
// a map from column name to text.
std::map<std::uint64_t, Row> replay(const std::string& capture, std::optional<std::uint16_t> port,
                                    const ScratchFolder& scratch) {
  // The file name is fixed, so two replays in one scratch folder would overwrite each other's
  // table; unlike run on its own, this must not go in parallel there.
  const std::string csv = scratch.file("replay.csv");
  std::vector<std::string> argv = {KV_RILOHOST_PATH, "replay", KV_PLUGIN_PATH, capture, "--csv", csv,
                                   "--plugin-console", "/dev/null"};
  // The port must be the one given to readCapture. The CSV's index counts datagrams, and a
  // different selection would pair rows with the wrong ones.
  if (port) {
    argv.push_back("--port");
    argv.push_back(std::to_string(*port));
  }
  const kvt::CommandResult result = run(argv, scratch);
  EXPECT_EQ(result.status, 0) << result.err;
  const kvt::Csv table = kvt::readCsv(csv);  // a row of another length fails the test
  std::map<std::uint64_t, Row> rows;
  for (const std::vector<std::string>& cells : table.rows) {
    if (cells.size() != table.header.size()) continue;
    Row row;
    for (std::size_t i = 0; i < table.header.size(); ++i) row[table.header[i]] = cells[i];
    // Rejected packets have no row, so the indices have gaps and the map is keyed by them rather
    // than by row position.
    rows[std::stoull(row.at("index"))] = row;
  }
  return rows;
}

std::set<std::string> occurrences(const std::string& cell) {
  std::set<std::string> found;
  // split would turn an empty cell into one empty string, which would then count as an occurrence.
  if (cell.empty()) return found;
  for (const std::string& part : split(cell, '|')) found.insert(part);
  return found;
}

constexpr const char* kSeverityWarning = "6291456";  // PI_WARN; errors are larger

// One datagram as tshark showed it, against its bytes, the plugin's verdict
// and, for an accepted packet, the values rilohost replay published.
void expectDissected(const Row& row, const Datagram& d, const Row* published) {
  SCOPED_TRACE("frame " + std::to_string(d.frame));
  const std::vector<std::uint8_t>& p = d.bytes;
  // The expected verdict is worked out from the captured bytes alone, so tshark's output and the
  // replay's are each held against it.
  const packet::ChecksumJudgement judgement = packet::judgePacket(p.data(), p.size());
  const bool accepted = judgement.verdict == protocol::Verdict::Accepted;

  EXPECT_EQ(row.at("kestrovalin.verdict"), protocol::verdictText(judgement.verdict));
  // A row in the replay's CSV means that the host accepted the packet, so its presence has to
  // agree with the verdict.
  EXPECT_EQ(accepted, published != nullptr) << "rilohost replay's verdict";
  EXPECT_EQ(row.at("kestrovalin.length"), std::to_string(p.size()));

  // Expert info: the verdict's words for a rejected packet, nothing above a
  // note (nothing malformed, no Lua error) for an accepted one.
  const std::set<std::string> messages = occurrences(row.at("_ws.expert.message"));
  if (accepted) {
    for (const std::string& severity : occurrences(row.at("_ws.expert.severity")))
      EXPECT_LT(std::stoul(severity), std::stoul(kSeverityWarning)) << row.at("_ws.expert.message");
  }
  if (!accepted) {
    const std::string words = protocol::verdictText(judgement.verdict);
    bool found = false;
    // The colon is part of the match, so a verdict whose words merely begin another message does
    // not count.
    for (const std::string& m : messages) found = found || m.rfind(words + ":", 0) == 0;
    EXPECT_TRUE(found) << "expert info for \"" << words << "\": " << row.at("_ws.expert.message");
  }

  for (const auto& f : protocol::kStaticFields) {
    const std::string cell = row.at(std::string("kestrovalin.") + f.name);
    // Each static byte is shown if the buffer reaches it: a datagram of 5 bytes fills offsets 0 to
    // 4 and leaves the later cells empty.
    EXPECT_EQ(cell, f.offset < p.size() ? std::to_string(p[f.offset]) : "") << f.name;
  }
  // Without a whole static section no payload field can be placed and no checksum judged.
  // Returning here also keeps declaredLength from reading a buffer that is too short.
  if (p.size() < protocol::kStaticSectionSize) {
    for (const auto& f : protocol::kPayloadFields) EXPECT_EQ(row.at(std::string("kestrovalin.") + f.name), "") << f.name;
    EXPECT_EQ(row.at("kestrovalin.checksum.status"), "");
    return;
  }

  const std::uint32_t declared = protocol::declaredLength(p.data());
  EXPECT_EQ(row.at("kestrovalin.declared_length"), std::to_string(declared));
  // A packet cut short lacks some of the summed bytes, so its checksum can be neither good nor
  // bad. This branch also keeps the loop below inside the buffer.
  if (judgement.verdict == protocol::Verdict::ShorterThanDeclared) {
    EXPECT_EQ(row.at("kestrovalin.checksum.status"), "2");  // unverified
  } else {
    unsigned sum = 0;
    // The sum stops at the declared length, so trailing bytes do not count. Only its low eight
    // bits are kept: 0x1f4 is shown as 0xf4.
    for (std::uint32_t i = protocol::kChecksumStartOffset; i < declared; ++i) sum += p[i];
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", sum & 0xFFu);
    EXPECT_EQ(row.at("kestrovalin.checksum"), text);
    EXPECT_EQ(row.at("kestrovalin.checksum.status"), accepted ? "1" : "0");
  }

  // Absent fields lie beyond the declared length. Missing ones are declared, but the buffer ends
  // before they do. A field is never both.
  const std::set<std::string> absent = occurrences(row.at("kestrovalin.absent"));
  const std::set<std::string> missing = occurrences(row.at("kestrovalin.missing"));
  std::uint32_t carried = 0;
  for (const auto& f : protocol::kPayloadFields) {
    SCOPED_TRACE(f.name);
    const std::string name = std::string("kestrovalin.") + f.name;
    const std::uint32_t at = protocol::offsetOf(f.field);
    const bool present = protocol::fieldPresent(at, declared);
    carried += present ? 1 : 0;
    // The whole field must fit: a four-byte field at 98 in a buffer of 101 bytes is not held,
    // since 98 + 4 is 102.
    const bool held = present && at + protocol::kFieldWidth <= p.size();
    EXPECT_EQ(absent.count(f.name), present ? 0u : 1u);
    EXPECT_EQ(missing.count(f.name), present && !held ? 1u : 0u);
    if (!held) {
      EXPECT_EQ(row.at(name), "");
      EXPECT_EQ(row.at(name + ".bits"), "");
    } else {
      const std::uint32_t bits = wordAt(p, at);
      // The bits are checked for each encoding, so a NaN's payload, or the three bytes after a
      // first-byte value, cannot differ unnoticed.
      EXPECT_EQ(row.at(name + ".bits"), hexBits(bits));
      switch (f.encoding) {
        case FieldEncoding::FirstByte: EXPECT_EQ(row.at(name), std::to_string(p[at])); break;
        case FieldEncoding::Float32:
          EXPECT_TRUE(sameFloat(floatFromBits(bits), row.at(name), false)) << row.at(name) << " for " << hexBits(bits);
          break;
        // There is no agreed reading to compare with, so the cell only has to be filled; the bits
        // above have already settled the content.
        case FieldEncoding::Uninterpreted: EXPECT_FALSE(row.at(name).empty()); break;
      }
    }
    const wireshark::HostView* view = wireshark::hostViewOf(f.field);
    if (view == nullptr) continue;
    const std::string& host = row.at(name + ".host");
    if (published == nullptr) {
      EXPECT_EQ(host, "") << "a host value of a packet the host rejects";
      continue;
    }
    // A parameter without a column in the CSV throws here, which ends the test as a failure
    // instead of passing over the field.
    const std::string& csvText = published->at(protocol::parameterName(view->parameter));
    // The text is read as a float directly, giving the nearest 32-bit value; the host column must
    // then match it to the bit.
    const float csvValue = std::strtof(csvText.c_str(), nullptr);
    EXPECT_TRUE(sameFloat(csvValue, host, true)) << "shown " << host << ", published " << csvText;
  }
  // The count is of declared fields, so it includes those the buffer was cut before.
  EXPECT_EQ(row.at("kestrovalin.fields"), std::to_string(carried));
}

// Every datagram of `capture` through tshark and rilohost replay.
void expectCaptureDissected(const std::string& capture, const std::vector<std::string>& tsharkOptions,
                            std::optional<std::uint16_t> port, const ScratchFolder& scratch) {
  const std::vector<Datagram> datagrams = readCapture(capture, port);
  // With no datagrams the loop would check nothing and the test would pass.
  ASSERT_FALSE(datagrams.empty());
  const std::map<std::uint64_t, Row> rows = dissect(capture, tsharkOptions, scratch);
  const std::map<std::uint64_t, Row> published = replay(capture, port, scratch);
  std::size_t accepted = 0;
  for (std::size_t index = 0; index < datagrams.size(); ++index) {
    const Datagram& d = datagrams[index];
    const auto row = rows.find(d.frame);
    // Stops at once, because the row is dereferenced below.
    ASSERT_NE(row, rows.end()) << "frame " << d.frame << " not in tshark's output";
    const auto values = published.find(index);
    accepted += values != published.end() ? 1 : 0;
    expectDissected(row->second, d, values != published.end() ? &values->second : nullptr);
  }
  // Catches CSV rows whose index fits no datagram, which the loop above would never look up.
  EXPECT_EQ(accepted, published.size()) << "rows of rilohost replay's CSV matched to datagrams";
}

void requireTools() {
  // A missing tshark is a failure and not a skip, so an incomplete setup cannot look like a
  // passing run.
  ASSERT_TRUE(std::filesystem::exists(KV_TSHARK_PATH))
      << "tshark (" << KV_TSHARK_PATH << ") is missing; ./project.sh setup installs it";
}

// The rates are chances per packet, so a capture needs enough packets for each kind to turn up;
// callers compare the logged kinds with kEveryFaultKind before relying on them.
const std::vector<std::string> kEveryFault = {"--drop", "0.06", "--corrupt", "0.08", "--truncate", "0.08",
                                              "--duplicate", "0.06", "--reorder", "0.06", "--short-packets", "0.1",
                                              "--nan", "0.1"};
// These are the names used in the log, which are not always those of the options: --short-packets
// is logged as short.
const std::set<std::string> kEveryFaultKind = {"drop", "corrupt", "truncate", "duplicate", "reorder", "short", "nan"};

// tracksim's capture with the given options and every fault of kEveryFault,
// and the fault kinds its log lists.
std::set<std::string> generateWithEveryFault(const std::vector<std::string>& options, const std::string& pcap,
                                             const ScratchFolder& scratch) {
  // The log is named after its capture, so captures with different names in one folder keep
  // separate logs.
  const std::string faults = pcap + ".faults.csv";
  std::vector<std::string> argv = {KV_TRACKSIM_PATH, "--pcap", pcap, "--faults-log", faults};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), kEveryFault.begin(), kEveryFault.end());
  const kvt::CommandResult result = run(argv, scratch);
  EXPECT_EQ(result.status, 0) << result.err;
  const kvt::Csv log = kvt::readCsv(faults);
  const std::size_t kindColumn = log.column("kind");
  std::set<std::string> kinds;
  for (const std::vector<std::string>& cells : log.rows)
    if (kindColumn < cells.size()) kinds.insert(cells[kindColumn]);
  return kinds;
}

TEST(Dissector, SampleCapture) {
  requireTools();
  ScratchFolder scratch;
  expectCaptureDissected(std::string(KV_SAMPLES_DIR) + "/studio-move.pcap", {}, std::nullopt, scratch);
}

struct FaultCase {
  const char* name;
  std::vector<std::string> options;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class DissectorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DissectorFaults, TracksimCaptureWithEveryFaultKind) {
  requireTools();
  ScratchFolder scratch;
  const std::string pcap = scratch.file("take.pcap");
  // The seeds are fixed, so this holds from run to run, but a changed seed, count or rate can lose
  // a fault kind. It then fails here, before a capture that tests less than it claims is
  // dissected.
  ASSERT_EQ(generateWithEveryFault(GetParam().options, pcap, scratch), kEveryFaultKind);
  expectCaptureDissected(pcap, {}, std::nullopt, scratch);
}

// The pan case sweeps about the angles 180, 0, 180, which the pose tests list as an identity
// rotation, so its rotation values pass close to zero. The other two cover a full circling move
// and changing lens values with shake.
INSTANTIATE_TEST_SUITE_P(
    Moves, DissectorFaults,
    ::testing::Values(FaultCase{"orbit", {"--move", "orbit", "--count", "400", "--rate", "100", "--seed", "11"}},
                      FaultCase{"pan_through_home", {"--move", "pan", "--pan", "180", "--tilt", "0", "--roll", "180",
                                                     "--count", "300", "--rate", "60", "--seed", "5"}},
                      FaultCase{"dolly_zoom_shake", {"--move", "dolly-zoom", "--shake", "2", "--count", "300", "--seed", "3"}}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// Buffers tracksim never makes: too short to judge, empty and odd payload
// lengths, the longest declared length, bytes past the declared length.
TEST(Dissector, EdgeCasesOfTheLayout) {
  requireTools();
  ScratchFolder scratch;
  std::vector<std::vector<std::uint8_t>> buffers = {{0x01}, {1, 2, 3, 4, 5}, {0, 0, 0, 1, 2, 3, 8, 0, 0}};
  // The lengths that are not multiples of four end inside a field: 22 is five fields and two
  // bytes. 91, 92 and 93 lie on either side of a field boundary, and 255 is the most that one
  // length byte can hold.
  for (const std::uint32_t payloadLength : {0u, 3u, 4u, 7u, 22u, 90u, 91u, 92u, 93u, 255u}) {
    std::vector<std::uint8_t> p = kvt::emptyPacket(static_cast<std::uint8_t>(payloadLength), payloadLength + 10);
    // 37 is odd, so the pattern does not repeat within 256 bytes and a field read from the wrong
    // offset shows a different value. The first byte written, at 10, is 381 - 256 = 125. The
    // checksum must be set after this fill.
    for (std::size_t i = 10; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 37 + 11);
    kvt::fixChecksum(p);
    buffers.push_back(p);
  }
  std::vector<std::uint8_t> longer = kvt::workedExamplePacket();
  // The declared length is left as it was, so the checksum still fits and the packet should be
  // accepted with its extra bytes.
  longer.insert(longer.end(), {0xAA, 0xBB, 0xCC});
  buffers.push_back(longer);
  std::vector<std::uint8_t> badSum = kvt::workedExamplePacket();
  badSum[2] = 0x33;
  buffers.push_back(badSum);
  std::vector<std::uint8_t> nanBits = kvt::workedExamplePacket();
  // The patterns go in as integers because passing a signalling NaN through a float could turn it
  // into a quiet one and change the bits under test.
  kvt::putBits(nanBits, protocol::offsetOf(protocol::PayloadField::zoomMapped), 0x7fa00001u);  // signalling NaN
  kvt::putBits(nanBits, protocol::offsetOf(protocol::PayloadField::k1), 0xff800000u);          // -inf
  kvt::fixChecksum(nanBits);
  buffers.push_back(nanBits);
  // The shortened buffers still declare the length of the whole packet, so some of their fields
  // are declared but not held.
  for (const std::size_t kept : {41u, 101u}) {
    std::vector<std::uint8_t> cut = kvt::workedExamplePacket();
    cut.resize(kept);
    buffers.push_back(cut);
  }
  buffers.push_back(kvt::emptyPacket(1, 10));  // declares 11 bytes

  const std::string pcap = scratch.file("edges.pcap");
  const auto writer = capture::openPcapWriter(pcap);
  double time = 1700000000.0;
  // The time is advanced before each write, so timestamps rise by 20 ms from packet to packet.
  for (const auto& b : buffers) writer->write(b.data(), b.size(), time += 0.02);
  // The file has to be closed before tshark and the replay open it, or buffered packets might not
  // be on disk yet.
  writer->close();
  expectCaptureDissected(pcap, {}, std::nullopt, scratch);
}

// Which frames of a capture the dissector takes, by how it is registered.
std::set<std::uint64_t> framesTaken(const std::string& capture, const std::vector<std::string>& options,
                                    const ScratchFolder& scratch) {
  // The verdict serves as the marker: a frame that the dissector did not take has an empty second
  // column. The columns are separated by tshark's default, a tab.
  std::vector<std::string> argv = {KV_TSHARK_PATH, "-n", "-r", capture, "-X", std::string("lua_script:") + KV_DISSECTOR_PATH,
                                   "-T", "fields", "-e", "frame.number", "-e", "kestrovalin.verdict"};
  argv.insert(argv.end(), options.begin(), options.end());
  const kvt::CommandResult result = run(argv, scratch);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(withoutPrivilegeWarning(result.err), "");
  std::set<std::uint64_t> taken;
  for (const std::string& line : split(result.out, '\n')) {
    const std::vector<std::string> cells = split(line, '\t');
    // The empty text after the last newline splits into a single cell, so the size test must come
    // before the second cell is read.
    if (cells.size() == 2 && !cells[1].empty()) taken.insert(std::stoull(cells[0]));
  }
  return taken;
}

TEST(DissectorRegistration, PortPreferenceDecodeAsAndHeuristic) {
  requireTools();
  ScratchFolder scratch;
  const std::string other = scratch.file("port7000.pcap");
  ASSERT_EQ(generateWithEveryFault({"--count", "200", "--pcap-port", "7000", "--seed", "9"}, other, scratch),
            kEveryFaultKind);
  const std::string sample = std::string(KV_SAMPLES_DIR) + "/studio-move.pcap";

  // The expected sets come from the captures themselves: whole captures for registration by port,
  // and the packets that judgePacket accepts for the heuristic.
  std::set<std::uint64_t> everyOther, validOther, everySample;
  for (const Datagram& d : readCapture(other, std::nullopt)) {
    everyOther.insert(d.frame);
    if (packet::judgePacket(d.bytes.data(), d.bytes.size()).verdict == protocol::Verdict::Accepted) validOther.insert(d.frame);
  }
  for (const Datagram& d : readCapture(sample, std::nullopt)) everySample.insert(d.frame);
  // If nothing were rejected, the heuristic's set would equal the full one, and its case could not
  // tell it from registration by port.
  ASSERT_LT(validOther.size(), everyOther.size());

  const struct {
    const char* what;
    const std::string& capture;
    std::vector<std::string> options;
    // The captures and named sets are locals that outlive the array. An empty {} makes a
    // temporary, and binding it in this aggregate initialisation extends its life to that of the
    // array.
    const std::set<std::uint64_t>& expected;
  } cases[] = {
      {"the tools' port by default", sample, {}, everySample},
      {"another port is not taken by default", other, {}, {}},
      {"the port preference", other, {"-o", "kestrovalin.udp_port:7000"}, everyOther},
      {"the port preference moves the port", sample, {"-o", "kestrovalin.udp_port:7000"}, {}},
      {"Decode As", other, {"-d", "udp.port==7000,kestrovalin"}, everyOther},
      {"Decode As without a port", other, {"-o", "kestrovalin.udp_port:0", "-d", "udp.port==7000,kestrovalin"},
       everyOther},
      {"the heuristic takes only packets that pass", other, {"-o", "kestrovalin.heuristic:TRUE"}, validOther},
  };
  // Each case is its own tshark run; they run at once.
  std::vector<std::future<std::set<std::uint64_t>>> taken;
  // The capture binds to the array element and not to the loop variable, so it stays valid after
  // the loop moves on. The futures are destroyed before the array and the scratch folder, and each
  // waits for its run, so no thread is left using them.
  for (const auto& c : cases)
    taken.push_back(std::async(std::launch::async, [&scratch, &c = c] { return framesTaken(c.capture, c.options, scratch); }));
  // Results are collected in the order of the cases, so a failure carries the right description
  // whichever run ends first.
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i].get(), cases[i].expected) << cases[i].what;
}

TEST(DissectorRegistration, DecodeAsDissectsLikeThePort) {
  requireTools();
  ScratchFolder scratch;
  const std::string pcap = scratch.file("port7000.pcap");
  ASSERT_EQ(generateWithEveryFault({"--count", "200", "--pcap-port", "7000", "--seed", "21"}, pcap, scratch),
            kEveryFaultKind);
  // The same port is told to each side in its own way: tshark by Decode As, the reader and the
  // replay by number. Unlike the registration cases, this compares the field values and not just
  // which frames were taken.
  expectCaptureDissected(pcap, {"-d", "udp.port==7000,kestrovalin"}, 7000, scratch);
}

}  // namespace
