// Reading a truth file into the order in which its packets reached the wire.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <kestrovalin/report/truth_sequence.h>

namespace kestrovalin::report {
namespace {

// Hands the lines out one at a time, then returns false and leaves `line` as it was. Lines and
// position are held by shared pointers, so they outlive this call and copies of the returned
// function advance together.
TruthSequence::LineSource linesOf(std::vector<std::string> lines) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(lines));
  auto next = std::make_shared<std::size_t>(0);
  return [shared, next](std::string& line) {
    if (*next == shared->size()) return false;
    line = (*shared)[(*next)++];
    return true;
  };
}

// Makes one row per fault. Row 2 with "none" reads 2,0.0,none,2.5,-1e-06: posx tells which row a
// value came from, and pan has a number with an exponent.
std::vector<std::string> truthFile(const std::vector<std::string>& faults) {
  std::vector<std::string> lines = {"index,time,fault,posx,pan"};
  for (std::size_t i = 0; i < faults.size(); ++i)
    lines.push_back(std::to_string(i) + ",0.0," + faults[i] + "," + std::to_string(i) + ".5,-1e-06");
  return lines;
}

TEST(ReportTruth, PacketsComeInWireOrderWithTheirVerdict) {
  struct Case {
    std::vector<std::string> faults;
    std::vector<std::uint64_t> sent;  // truth rows in wire order
  };
  // A reordered packet is held back until the next row has been sent, with both copies if that row
  // is a duplicate: reorder, duplicate, none gives 1, 1, 0, 2. A dropped row is not returned, but
  // the rows after it keep their numbers.
  const Case cases[] = {
      {{"none", "none"}, {0, 1}},
      {{"drop", "none", "drop"}, {1}},
      {{"none", "duplicate", "none"}, {0, 1, 1, 2}},
      {{"reorder", "none", "none"}, {1, 0, 2}},
      {{"reorder", "duplicate", "none"}, {1, 1, 0, 2}},
      {{"reorder", "corrupt"}, {1, 0}},
      {{"none", "reorder"}, {0, 1}},  // nothing after it: sent last all the same
      {{"truncate", "corrupt"}, {0, 1}},
  };
  for (const Case& c : cases) {
    // The names are asked for in another order than the header's, and tilt is not in the header.
    // The values follow the order asked for, with NaN in the place of tilt.
    TruthSequence sequence("take.truth.csv", linesOf(truthFile(c.faults)), {"pan", "posx", "tilt"});
    std::vector<std::uint64_t> sent;
    while (std::optional<TruthPacket> p = sequence.next()) {
      sent.push_back(p->row);
      EXPECT_EQ(p->fault, c.faults[p->row]);
      // Corrupt and truncated packets are returned too, since they do reach the wire, but with
      // shouldAccept false.
      EXPECT_EQ(p->shouldAccept, p->fault == "none" || p->fault == "duplicate" || p->fault == "reorder");
      ASSERT_EQ(p->values.size(), 3u);
      EXPECT_EQ(p->values[0], -1e-6f);
      EXPECT_EQ(p->values[1], static_cast<float>(p->row) + 0.5f);
      EXPECT_TRUE(std::isnan(p->values[2]));
    }
    EXPECT_EQ(sent, c.sent) << c.faults[0];
    EXPECT_EQ(sequence.missingNames(), std::vector<std::string>{"tilt"});
  }
}

// A short packet is no error: the host decodes what it carries. Only damaged
// ones are refused; a dropped one never reaches the host.
TEST(ReportTruth, EachFaultHasTheVerdictTheHostGives) {
  struct Case {
    const char* fault;
    bool shouldAccept;
  };
  const Case cases[] = {{"none", true},     {"short", true},     {"nan", true},   {"duplicate", true},
                        {"reorder", true},  {"corrupt", false},  {"truncate", false}};
  for (const Case& c : cases) {
    // The file has a single row, so the first packet returned has to be the one with this fault,
    // even for a reorder with nothing to wait for.
    TruthSequence sequence("take.truth.csv", linesOf(truthFile({c.fault})), {"posx"});
    std::optional<TruthPacket> packet = sequence.next();
    ASSERT_TRUE(packet) << c.fault;
    EXPECT_EQ(packet->fault, c.fault);
    EXPECT_EQ(packet->shouldAccept, c.shouldAccept) << c.fault;
  }
  TruthSequence dropped("take.truth.csv", linesOf(truthFile({"drop"})), {"posx"});
  EXPECT_FALSE(dropped.next());
}

TEST(ReportTruth, MalformedFilesNameTheLine) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;
  };
  const Case cases[] = {
      {{}, "t.csv: line 0: empty file"},
      {{"time,index,posx"}, "t.csv: line 1: not a truth file"},
      {{"index,time,fault,posx", "0,0,none,1", "1,0,none"}, "t.csv: line 3: 3 columns, the header has 4"},
      {{"index,time,fault,posx", "0,0,lost,1"}, "t.csv: line 2: unknown fault 'lost'"},
      {{"index,time,fault,posx", "0,0,none,1x"}, "t.csv: line 2: '1x' is not a number"},
      {{"index,time,fault,posx", "-,0,none,1"}, "t.csv: line 2: index '-' is not a packet index"},
      // Blank lines (a lone CR too) are passed over and counted.
      {{"index,time,fault,posx\r", "", "\r", "0,0,none,\"1"}, "t.csv: line 4: a quoted field is not closed properly"},
      {{"index,time,fault,posx", "\r", "0,0,none,1x\r"}, "t.csv: line 3: '1x' is not a number"},
  };
  for (const Case& c : cases) {
    // The constructor is inside the try along with the reading, so an error in the header and one
    // in a later row are caught alike.
    try {
      TruthSequence sequence("t.csv", linesOf(c.lines), {"posx"});
      while (sequence.next()) {
      }
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const TruthError& error) {
      // Only the beginning is compared, so the message may go on with more detail.
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message);
    }
  }
}

}  // namespace
}  // namespace kestrovalin::report
