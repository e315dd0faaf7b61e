// --report and --truth on replay and listen: the report holds the run's own
// summary, compares with the truth and says where it disagrees, and is
// written whole or not at all, with a clear error when it cannot be.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <kestrovalin/capture/ip_address.h>
#include <kestrovalin/report/take_html.h>
#include <kestrovalin/report/text.h>
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/rilohost/listen_watch.h>
#include <kestrovalin/foundation/summary.h>
#include "test_support.h"

namespace kestrovalin::testing {
namespace {

// The sample and its truth are only read; a test that needs an altered truth writes the edited
// copy to its own scratch folder.
const std::string kSample = std::string(KV_SAMPLES_DIR) + "/studio-move.txt";
const std::string kSampleTruth = std::string(KV_SAMPLES_DIR) + "/studio-move.truth.csv";

// The plugin path goes in ahead of `args`, so the callers' lists begin with the capture file.
CommandResult replay(const std::vector<std::string>& args) { return runWithPlugin("replay", args); }

// The sample replayed with the report take.html and the truth truth.csv of
// `scratch`.
CommandResult replayWithTruth(const ScratchFolder& scratch) {
  // truth.csv must already be in the scratch folder when this is called, unless its absence is
  // what is being tested.
  return replay({kSample, "--plugin-console", scratch.file("console.txt"), "--report", scratch.file("take.html"),
                 "--truth", scratch.file("truth.csv")});
}

// The section of `html` that opens with id="`id`".
std::string section(const std::string& html, const std::string& id) {
  // The result begins at the id attribute, not at the tag, and ends before the first closing
  // section tag. An unknown id gives an empty string, in which every later search for text fails.
  const std::size_t start = html.find("id=\"" + id + "\"");
  if (start == std::string::npos) return {};
  return html.substr(start, html.find("</section>", start) - start);
}

// The count comes back as text, and a section or attribute that is not there gives "missing", so a
// comparison with "0" cannot pass by accident. The 12 is the length of data-count=" itself: with
// the attribute at 20 the value starts at 32, and a closing quote at 33 leaves a length of 33 - 20
// - 12 = 1.
std::string dataCount(const std::string& html, const std::string& id) {
  const std::string s = section(html, id);
  const std::size_t at = s.find("data-count=\"");
  if (at == std::string::npos) return "missing";
  return s.substr(at + 12, s.find('"', at + 12) - at - 12);
}

// The number after `label` in the truth table ("1.5e-05 cm (packet 3)").
double tableValue(const std::string& html, const std::string& label) {
  // The 13 used below is the markup around the label, 4 characters before it and 9 after it.
  // std::stod then stops at the first character that is not part of a number, so the unit and the
  // packet may follow in the same cell.
  const std::size_t at = html.find("<th>" + label + "</th><td>");
  if (at == std::string::npos) return -1.0;
  return std::stod(html.substr(at + label.size() + 13));
}

// Where line `line` of `text` starts (0 is the first).
std::size_t lineStart(const std::string& text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  return start;
}

// Line `line` of `text`, without its end.
std::string lineOf(const std::string& text, std::size_t line) {
  // A last line without a newline works too, because substr cuts the oversized length at the end
  // of the text.
  const std::size_t start = lineStart(text, line);
  return text.substr(start, text.find('\n', start) - start);
}

// The CSV row `row` of plain cells with `delta` added to the number in cell
// `column`.
std::string withNumberAdded(const std::string& row, std::size_t column, double delta) {
  // std::to_string writes six decimals, so 1.5 with 150 added becomes 151.500000. The cell must
  // begin with a number, or std::stod throws.
  std::vector<std::string> cells = csvFields(row);
  cells[column] = std::to_string(std::stod(cells[column]) + delta);
  return csvLine(cells);
}

// The tail starts at the old newline, which is therefore kept, and `replacement` must bring none
// of its own or the later lines move down. A line without a newline makes substr throw.
std::string replaceLine(const std::string& text, std::size_t line, const std::string& replacement) {
  const std::size_t start = lineStart(text, line);
  return text.substr(0, start) + replacement + text.substr(text.find('\n', start));
}

// Standard error is the reference for the summary table here, so a row that the terminal shows and
// the page lacks or words differently fails with that line in the message.
TEST(ReplayReport, HoldsTheTerminalSummaryAndMatchesTheTruth) {
  ScratchFolder scratch;
  const std::string html = scratch.file("take.html");
  const CommandResult r = replay({kSample, "--plugin-console", scratch.file("console.txt"), "--report", html,
                                  "--truth", kSampleTruth});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = readFile(html);
  // Each summary line "  label:<padding> text" is a row of the table.
  std::size_t lines = 0;
  // Each match is a newline and two spaces, so the label starts at at + 3. The search resumes at
  // at + 1 because the newline that ends this line may also open the next match.
  for (std::size_t at = r.err.find("\n  "); at != std::string::npos; at = r.err.find("\n  ", at + 1)) {
    const std::string line = r.err.substr(at + 3, r.err.find('\n', at + 1) - at - 3);
    const std::string label = line.substr(0, line.find(':'));
    // The padding after the colon only aligns the terminal columns, so it is skipped before the
    // text is compared with the table cell.
    const std::string text = line.substr(line.find_first_not_of(' ', line.find(':') + 1));
    EXPECT_NE(page.find("<tr><th>" + report::escapeHtml(label) + "</th><td>" + report::escapeHtml(text) + "</td></tr>"),
              std::string::npos)
        << line;
    ++lines;
  }
  // Without a minimum, output that held no summary lines at all would pass the loop above
  // unchecked.
  EXPECT_GE(lines, 6u) << r.err;
  EXPECT_NE(r.err.find("  report:        " + html + "\n"), std::string::npos) << r.err;
  EXPECT_NE(page.find("<th>plugin</th><td>kestrovalin"), std::string::npos);
  EXPECT_NE(page.find("<th>interface version</th><td>"), std::string::npos);
  // The two rejections are one packet cut short and one with a bad checksum, each looked up below
  // by its reason.
  EXPECT_EQ(dataCount(page, "warn-rejected"), "2");
  // The rejected list gives the numbers behind each verdict.
  const std::string rejected = section(page, "warn-rejected");
  EXPECT_NE(rejected.find(": shorter than declared ("), std::string::npos) << rejected;
  // The search starts after the received length, which is left open; the declared length is fixed
  // at 92 + 10 = 102.
  EXPECT_NE(rejected.find(" bytes, declares 102 (payload_length 92 + 10))"), std::string::npos) << rejected;
  EXPECT_NE(rejected.find(": bad checksum (102 bytes, declares 102 (payload_length 92 + 10); the 8-bit sum of bytes 2 "
                          "to 101 is 0x"),
            std::string::npos)
      << rejected;
  EXPECT_EQ(dataCount(page, "truth-missed"), "0");
  EXPECT_EQ(dataCount(page, "truth-unexpected"), "0");
  EXPECT_EQ(dataCount(page, "truth-other"), "0");
  // The replay reads 200 packets and rejects 2, which leaves 198 to compare.
  EXPECT_NE(page.find("198 packets compared"), std::string::npos);
  EXPECT_LT(tableValue(page, "largest position error"), 0.01);
  EXPECT_LT(tableValue(page, "largest orientation error"), 0.01);
  EXPECT_LT(tableValue(page, "largest field of view error"), 1e-4);
  // A text capture has no times: the plots run against the packet index.
  EXPECT_NE(page.find("packet index"), std::string::npos);
}

// A disagreement is a finding, not a failure: the run still ends with status 0 and the page
// carries the details.
TEST(ReplayReport, ShowsWhereTheTakeDisagreesWithTheTruth) {
  ScratchFolder scratch;
  std::string truth = readFile(kSampleTruth);
  // Truth packet 0 claims a corruption the take does not have; truth packet
  // 1 puts the camera 1.5 m off in posx.
  std::string row1 = lineOf(truth, 1);
  // The commas on both sides make the match a whole cell, and 6 is the length of ",none,". If the
  // row had another fault, find would give npos and replace would throw.
  row1.replace(row1.find(",none,"), 6, ",corrupt,");
  // index,time,fault,3 version bytes,packet_number,timecode,posx
  truth = replaceLine(replaceLine(truth, 1, row1), 2, withNumberAdded(lineOf(truth, 2), 8, 150.0));
  writeFile(scratch.file("truth.csv"), truth);

  const std::string html = scratch.file("take.html");
  const CommandResult r = replayWithTruth(scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = readFile(html);
  EXPECT_EQ(dataCount(page, "truth-unexpected"), "1");
  // The truth now expects packet 0 to be refused, so its acceptance is what gets listed.
  EXPECT_NE(section(page, "truth-unexpected").find("packet 0: accepted (truth packet 0, fault corrupt)"),
            std::string::npos)
      << section(page, "truth-unexpected");
  // The margin leaves room for the sample's own position error, which the test above holds below
  // 0.01.
  EXPECT_NEAR(tableValue(page, "largest position error"), 150.0, 0.01);
  EXPECT_NE(page.find("150 cm (packet 1)"), std::string::npos);
}

TEST(ReplayReport, TheTruthsLastRowCountsWithoutANewline) {
  ScratchFolder scratch;
  std::string truth = readFile(kSampleTruth);
  // This makes sure that pop_back removes the final newline and not a digit of the last cell.
  ASSERT_EQ(truth.back(), '\n');
  truth.pop_back();
  writeFile(scratch.file("truth.csv"), truth);
  const std::string html = scratch.file("take.html");
  const CommandResult r = replayWithTruth(scratch);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = readFile(html);
  EXPECT_EQ(dataCount(page, "truth-missed"), "0");
  EXPECT_EQ(dataCount(page, "truth-unexpected"), "0");
  EXPECT_EQ(dataCount(page, "truth-other"), "0");
  // The same 198 as with the untouched file shows that the unterminated row was still read.
  EXPECT_NE(page.find("198 packets compared"), std::string::npos);
}

TEST(ReplayReport, AMalformedTruthStopsTheComparisonAndFailsTheRun) {
  ScratchFolder scratch;
  const std::string truth = readFile(kSampleTruth);
  writeFile(scratch.file("truth.csv"), replaceLine(truth, 5, "4,0.08,none,1,2"));
  const std::string html = scratch.file("take.html");
  const CommandResult r = replayWithTruth(scratch);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(scratch.file("truth.csv") + ": line 6: 5 columns, the header has 27"), std::string::npos)
      << r.err;
  // The replay itself still runs to its end and prints its summary, and the report is still
  // written with it; only the status tells of the bad truth.
  EXPECT_NE(r.err.find("packets:       200 read"), std::string::npos) << r.err;
  EXPECT_NE(readFile(html).find("id=\"summary\""), std::string::npos);
}

TEST(ReplayReport, AReportThatCannotBeWrittenIsRefusedBeforeTheReplay) {
  ScratchFolder scratch;
  // The folder is never created, so opening a file inside it must fail.
  const std::string html = scratch.file("no-such-folder") + "/take.html";
  const CommandResult r = replay({kSample, "--plugin-console", scratch.file("console.txt"), "--report", html});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("rilohost replay: " + html + ": cannot write there: the folder"), std::string::npos) << r.err;
  // No summary on standard error means that the replay did not run, so the problem was found
  // beforehand.
  EXPECT_EQ(r.err.find("summary of"), std::string::npos) << r.err;
  // The path is opened for reading to prove that nothing was left there; the close matters only
  // when the expectation has already failed.
  std::FILE* file = std::fopen(html.c_str(), "rb");
  EXPECT_EQ(file, nullptr);
  if (file != nullptr) std::fclose(file);
}

TEST(ReplayReport, ATruthFileThatCannotBeOpenedStopsTheRunBeforeItStarts) {
  ScratchFolder scratch;
  const CommandResult r = replay({kSample, "--plugin-console", scratch.file("console.txt"), "--report",
                                  scratch.file("take.html"), "--truth", scratch.file("absent.csv")});
  // An unreadable truth gives status 1, unlike the status 2 of an unwritable report or a usage
  // error.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(scratch.file("absent.csv") + ": cannot open"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("summary of"), std::string::npos) << r.err;
}

// The run is refused over its options alone, so no report or console file is named here.
TEST(ReplayReport, TruthWithoutReportIsAUsageError) {
  const CommandResult r = replay({kSample, "--truth", kSampleTruth});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--truth"), std::string::npos) << r.err;
}

TEST(ReplayReport, TruthOfAnotherTakeIsWarnedOfInTheTerminalNamingTheLargestDifference) {
  ScratchFolder scratch;
  // This first run is the control: with the right truth there is no warning, so the one below must
  // come from the edited row.
  const CommandResult faithful =
      replay({kSample, "--plugin-console", scratch.file("c"), "--report", scratch.file("a.html"), "--truth", kSampleTruth});
  EXPECT_EQ(faithful.err.find("differs from the truth"), std::string::npos) << faithful.err;

  // The truth's row of index 12 (the take's packet 11: the truth also lists
  // a packet the sender dropped) moved by 900 cm in posx and turned by 0.5
  // degrees in pan; every other row as it was.
  const std::string truth = readFile(kSampleTruth);
  const std::string row = lineOf(truth, 13);
  ASSERT_EQ(csvFields(row)[0], "12");
  const std::string other = scratch.file("other.truth.csv");
  writeFile(other, replaceLine(truth, 13, withNumberAdded(withNumberAdded(row, 8, 900.0), 11, 0.5)));  // posx, pan

  const std::string html = scratch.file("b.html");
  const CommandResult r = replay({kSample, "--plugin-console", scratch.file("c"), "--report", html, "--truth", other});
  // The text stops after 900 because the take's own small error may add decimals to the figure.
  EXPECT_NE(r.err.find("  warning:       the take differs from the truth " + other + ": largest position 900"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" cm at packet 11 (tolerance 0.01 cm), orientation 0.5"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("° at packet 11 (tolerance 0.01°); is the truth file the one of this take?\n"),
            std::string::npos)
      << r.err;
  // A quantity within its tolerance is left out of the warning, and the field of view was not
  // changed.
  EXPECT_EQ(r.err.find("field of view"), std::string::npos) << r.err;
  EXPECT_NE(readFile(html).find("<th>warning</th><td>the take differs from the truth"), std::string::npos);
}

// The label must travel as a field of its own: splitting "[2001:db8::7]:6301" at its first colon
// would leave only "[2001" as the name.
TEST(ReportSummary, ASenderIsOneCellWhateverColonsItsAddressHolds) {
  // The bytes not listed are zero, which is why the address prints with "::" before the 7.
  std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 7;
  const capture::Endpoint first{capture::IpAddress::ipv6(v6), 6301};
  const capture::Endpoint second{capture::IpAddress::ipv4(192, 0, 2, 7), 6301};
  rilohost::SenderTable senders;
  senders.record({first, capture::formatEndpoint(first.address, first.port)}, 10.0,
                 {rilohost::DatagramRoute::Plugin, protocol::Verdict::Accepted});
  senders.record({second, capture::formatEndpoint(second.address, second.port)}, 11.0,
                 {rilohost::DatagramRoute::Plugin, protocol::Verdict::BadChecksum});
  // The fixed "t" stands in for every time, so the expected text does not depend on clock or time
  // zone.
  const foundation::SummaryRows rows = senders.summaryRows([](double) { return std::string("t"); });
  // The take gets no packets, since only the summary rows matter here.
  report::Take take({"packet_number"});
  const std::string html = report::renderReport(take, {}, rows);
  const std::string table = section(html, "summary");
  EXPECT_NE(table.find("<tr><th>senders</th><td>2</td></tr>"), std::string::npos) << table;
  EXPECT_NE(table.find("<tr class=\"entry\"><th>[2001:db8::7]:6301</th><td>1 datagrams, 1 accepted, 0 rejected, "
                       "0.000 Hz, first t, last t</td></tr>"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("<tr class=\"entry\"><th>192.0.2.7:6301</th><td>1 datagrams, 0 accepted, 1 rejected"),
            std::string::npos)
      << table;
  // The same rows rendered as terminal text must keep the address whole as well, with the sender
  // entries padded to a wider column than "senders:".
  EXPECT_EQ(foundation::summaryText(rows),
            "  senders:       2\n"
            "  [2001:db8::7]:6301     1 datagrams, 1 accepted, 0 rejected, 0.000 Hz, first t, last t\n"
            "  192.0.2.7:6301         1 datagrams, 0 accepted, 1 rejected, 0.000 Hz, first t, last t\n");
}

}  // namespace
}  // namespace kestrovalin::testing
