// rilohost compare: two CSVs of one take, their differences per parameter,
// the rows that differ, and exit status 1 exactly when a row or value is
// present on one side only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <kestrovalin/rilohost/commands.h>
#include "test_support.h"

namespace kestrovalin::testing {
namespace {

const std::string kPlugin = KV_PLUGIN_PATH;
// The counts of 198 rows expected below belong to this sample, so another sample needs them
// changed too.
const std::string kSample = std::string(KV_SAMPLES_DIR) + "/studio-move.txt";

// The sample's CSV, made once per test by replaying it.
std::string sampleCsv(const ScratchFolder& scratch) {
  // The name is fixed because a test may open scratch.file("take.csv") itself after this call, as
  // the test of changed rows does for its A side.
  const std::string csv = scratch.file("take.csv");
  const CommandResult r = runCommand("replay", {kPlugin, kSample, "--plugin-console",
                                                           scratch.file("console.txt"), "--csv", csv});
  // A non-fatal check, since gtest's ASSERT macros need a function returning void. After a failed
  // replay the caller still gets the path and goes on.
  EXPECT_EQ(r.status, 0) << r.err;
  return csv;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // Splits at '\n' only, so a '\r' stays in its row. A final newline adds no empty row: "a\nb\n"
  // and "a\nb" both give {"a", "b"}, and empty text gives no rows.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline `end` is npos, and substr clamps the huge length to the end of the
    // text, so the last row is still taken.
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  // Ends every row with a newline, the last included, so that joined(lines(text)) gives back a
  // text that ended with one.
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

// `row` with its field `field` (0-based) replaced.
std::string withField(const std::string& row, std::size_t field, const std::string& value) {
  std::vector<std::string> fields = csvFields(row);
  // at() throws when `field` is out of range. A column that fieldOf did not find, npos, therefore
  // fails the test instead of writing outside the vector.
  fields.at(field) = value;
  return csvLine(fields);
}

std::size_t fieldOf(const std::string& header, const std::string& name) {
  const std::vector<std::string> fields = csvFields(header);
  const auto at = std::find(fields.begin(), fields.end(), name);
  return at == fields.end() ? std::string::npos : static_cast<std::size_t>(at - fields.begin());
}

TEST(Compare, ATakeAgainstItselfIsIdentical) {
  ScratchFolder scratch;
  const std::string csv = sampleCsv(scratch);
  // The same path may stand for both sides; only a --report naming an input is refused, as the
  // last test checks.
  const CommandResult r = runCommand("compare", {csv, csv});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  rows:              198 in A, 198 in B, 198 compared\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  pan:               identical\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  result:            identical\n"), std::string::npos) << r.out;
}

TEST(Compare, ReportsEachChangeAndFailsOnlyWhenSomethingIsMissing) {
  ScratchFolder scratch;
  const std::vector<std::string> rows = lines(readFile(sampleCsv(scratch)));
  // rows[0] is the header, so rows[n] below is the nth data row, counted from 1.
  const std::size_t pan = fieldOf(rows[0], "pan"), posx = fieldOf(rows[0], "posx");
  ASSERT_NE(pan, std::string::npos);
  struct Case {
    const char* what;
    std::vector<std::string> b;
    int status;
    // Each entry is searched for anywhere in the output, so it may be just the start of a line, as
    // "  index N: pan " is.
    std::vector<std::string> expected;  // lines of the output
  };
  // Each case starts from a full copy of the take, so its edits are its sole differences from A.
  std::vector<std::string> panChanged = rows, rowDropped = rows, valueEmptied = rows, both = rows;
  panChanged[10] = withField(rows[10], pan, "12.5");
  rowDropped.erase(rowDropped.begin() + 6);
  valueEmptied[3] = withField(rows[3], posx, "");
  // The dropped row alone already calls for status 1, so this case pins the wording for a NaN, not
  // its effect on the status.
  both[2] = withField(rows[2], pan, "nan");
  both.erase(both.begin() + 5);
  // Cuts out the second field, the index, as text. In "10.02,9,1.5" the first comma is at 5 and
  // the next at 7, which gives "9". Taking it from the row avoids assuming that the take's indexes
  // start at 0.
  const std::size_t comma = rows[10].find(',');
  const std::string index10 = rows[10].substr(comma + 1, rows[10].find(',', comma + 1) - comma - 1);
  const Case cases[] = {
      {"one value changed", panChanged, 0,
       {"  rows that differ:  1", "  result:            every row and value present; values differ",
        "  index " + index10 + ": pan "}},
      {"one row dropped", rowDropped, 1,
       {"  rows only in A:    1", "  result:            INCOMPLETE: rows or values are missing on one side"}},
      {"one value emptied", valueEmptied, 1, {"  values missing:    1", "posx empty in B"}},
      {"a NaN and a dropped row", both, 1, {"NaN on one side only", "  rows only in A:    1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case writes its B under the same name, so the file must be written again before every
    // run.
    const std::string b = scratch.file("b.csv");
    writeFile(b, joined(k.b));
    const CommandResult r = runCommand("compare", {scratch.file("take.csv"), b});
    EXPECT_EQ(r.status, k.status) << r.out << r.err;
    for (const std::string& line : k.expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

// Files as editors leave them: no newline after the last row. Times where B
// is later than A count by their distance, and a row with more differences
// than are listed names the rest by number.
TEST(Compare, TakesTheLastRowWithoutANewlineAndEveryDifferenceOfARow) {
  ScratchFolder scratch;
  writeFile(scratch.file("a.csv"),
            "time,index,posx,posy,posz,fovX,fovY\n"
            "10.000000,0,1,2,3,4,5\n"
            "10.020000,1,1,2,3,4,5");
  // The first two lines end in "\r\n" here. A '\r' left in place would become part of the name
  // fovY and of the value 5.5.
  writeFile(scratch.file("b.csv"),
            "time,index,posx,posy,posz,fovX,fovY\r\n"
            "10.250000,0,1.5,2.5,3.5,4.5,5.5\r\n"
            "10.520000,1,1,2,3,4,5");
  const CommandResult r = runCommand("compare", {scratch.file("a.csv"), scratch.file("b.csv")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The times are 0.25 s and 0.5 s apart, so 0.5 is the largest. Row 1 differs in time alone and
  // is not counted as differing. An ulp of a float is 2^-23 from 1 to 2, 2^-22 from 2 to 4 and
  // 2^-21 from 4 to 8, so the same 0.5 is 4194304, 2097152 and 1048576 ulps. Four parameters are
  // listed and fovY is the "1 more".
  for (const char* line :
       {"  rows:              2 in A, 2 in B, 2 compared\n", "  time:              largest difference 0.500000 s over 2 rows\n",
        "  rows only in A:    0\n", "  rows only in B:    0\n", "  rows that differ:  1\n",
        "  index 0: posx 4194304 ulps (0.5 cm), posy 2097152 ulps (0.5 cm), posz 2097152 ulps (0.5 cm), fovX 1048576 "
        "ulps (0.5 °) and 1 more\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST(Compare, TellsEquivalentAnglesFromRealDifferences) {
  // As between the Linux and the Windows builds: roll 180 against -180, the
  // other triple of one orientation, and a last-place difference.
  ScratchFolder scratch;
  // `b` copies the header from `a`, which is initialised before it. The time field stays empty in
  // all rows of this test.
  std::string a = "time,index,pan,tilt,roll\n", b = a;
  for (int i = 0; i < 6; ++i) {
    a += "," + std::to_string(i) + ",-170,-175,180\n";
    b += "," + std::to_string(i) + ",-170,-175,-180\n";
  }
  a += ",6,-170,-175,180\n,7,-180,10,20\n";
  // Row 6 is one float step past the half turn: between 128 and 256 a step is 2^-16, or
  // 1.52587891e-05. Row 7 is the other triple: pan -180 + 180 = 0, tilt 180 - 10 = 170, roll 20 +
  // 180 = 200, which is -160.
  b += ",6,-170,-175,-179.999985\n,7,0,170,-160\n";
  writeFile(scratch.file("a.csv"), a);
  writeFile(scratch.file("b.csv"), b);
  const CommandResult r = runCommand("compare", {scratch.file("a.csv"), scratch.file("b.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Roll counts all 8 rows: six with the sign turned, row 6 and row 7. Pan and tilt differ in row
  // 7 alone. The real difference of row 6 must still show through its equivalent angle.
  for (const char* line :
       {"  pan:               1 row gives the equivalent angles (-180 against 0), the same orientation; no real "
        "difference; differs in 1 row\n",
        "  tilt:              1 row gives the equivalent angles (10 against 170), the same orientation; no real "
        "difference; differs in 1 row\n",
        "  roll:              8 rows give the equivalent angles (180 against -180), the same orientation; largest real "
        "difference 1.52587891e-05 ° at index 6; differs in 8 rows\n",
        "  orientation:       largest difference 1.52587891e-05 ° as a rotation at index 6 over 8 rows; 1 row in B "
        "gives the other triple of the orientation (pan 180° apart)\n",
        "  index 0: roll 180 against -180: equivalent angles, 0 ulps apart\n",
        "  index 6: roll 180 against -179.999985: equivalent angles, 1 ulp (1.52587891e-05 °) apart\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // A real half turn of roll is not an equivalent angle.
  writeFile(scratch.file("c.csv"), "time,index,pan,tilt,roll\n,0,-170,-175,0\n");
  const CommandResult real = runCommand("compare", {scratch.file("a.csv"), scratch.file("c.csv")});
  EXPECT_EQ(real.status, 1) << "rows 1 to 7 are missing in B";
  // The distance in ulps from 0 to 180 is the bit pattern of 180 as a float, 0x43340000, read as
  // an integer: 1127481344.
  EXPECT_NE(real.out.find("  roll:              largest 1127481344 ulps at index 0, 180 ° at index 0; differs in 1 row\n"),
            std::string::npos)
      << real.out;
  EXPECT_NE(real.out.find("  orientation:       largest difference 180 ° as a rotation at index 0 over 1 row\n"),
            std::string::npos)
      << real.out;
}

TEST(Compare, WritesItsReportWholeOrNamesWhyNot) {
  ScratchFolder scratch;
  const std::string csv = sampleCsv(scratch);
  std::vector<std::string> rows = lines(readFile(csv));
  // One changed fovX makes one differing row and one plot, which the counts and ids in the page
  // are checked against. No row is missing, so the status stays 0.
  rows[20] = withField(rows[20], fieldOf(rows[0], "fovX"), "1");
  writeFile(scratch.file("b.csv"), joined(rows));
  const std::string html = scratch.file("compare.html");
  const CommandResult r = runCommand("compare", {csv, scratch.file("b.csv"), "--report", html});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("report: " + html), std::string::npos) << r.out;
  const std::string page = readFile(html);
  for (const char* part : {"id=\"header\"", "id=\"summary-table\"", "id=\"parameter-table\"", "id=\"plot-fovX\"",
                           "id=\"compare-differing\" data-count=\"1\"", "id=\"compare-only-a\" data-count=\"0\""})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("id=\"plot-pan\""), std::string::npos) << "only parameters that differ are plotted";

  // The folder is never created. Comparing the take with itself would otherwise end with 0, so the
  // status 2 can come only from the report's path.
  const std::string unwritable = scratch.file("no-such-folder") + "/compare.html";
  const CommandResult failed = runCommand("compare", {csv, csv, "--report", unwritable});
  EXPECT_EQ(failed.status, 2);
  EXPECT_NE(failed.err.find("rilohost compare: " + unwritable + ": cannot write there: the folder"), std::string::npos)
      << failed.err;
  EXPECT_EQ(failed.out, "") << "refused before the comparison";
}

TEST(Compare, BadInputIsNamed) {
  ScratchFolder scratch;
  const std::string csv = sampleCsv(scratch);
  writeFile(scratch.file("console.csv"), "Kest Plugin: not a CSV\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 stands for arguments that cannot be used, 1 for an input that cannot be opened or
  // read as a value CSV. A report named like A.csv belongs to the first kind, since writing it
  // would replace the take.
  const Case cases[] = {
      {{csv}, 2, "rilohost compare: B.csv is required"},
      {{csv, csv, "--bogus"}, 2, "not expected: --bogus"},
      {{csv, csv, "--report", csv}, 2, "--report '" + csv + "' is the same file as A.csv"},
      {{csv, scratch.file("absent.csv")}, 1, scratch.file("absent.csv") + ": cannot open"},
      {{csv, scratch.file("console.csv")}, 1, scratch.file("console.csv") + ": line 1: not a value CSV"},
  };
  for (const Case& k : cases) {
    const CommandResult r = runCommand("compare", k.args);
    EXPECT_EQ(r.status, k.status) << k.message;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kestrovalin::testing
