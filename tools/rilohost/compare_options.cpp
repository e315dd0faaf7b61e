// rilohost compare's command line: its arguments and help texts.
#include <memory>
#include <string>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/report/csv_compare.h>
#include <kestrovalin/rilohost/commands.h>
#include <kestrovalin/rilohost/compare_command.h>

namespace kestrovalin::rilohost {
namespace {

// Built at run time because the number of rows listed comes from the default CompareSettings,
// which keeps the help in step with that setting. As an example of the other triple, pan 170, tilt
// 100, roll 0 is the same orientation as pan 350, tilt 80, roll 180.
std::string compareDescription() {
  return "compare two CSVs of the same take: largest difference per parameter, rows that differ\n"
         "\n"
         "Compares two --csv files of the same take, for example the Linux build's\n"
         "against the DLL's under Wine. Rows are matched by their index column,\n"
         "parameters by name. For each parameter it prints the largest difference in\n"
         "ulps (32-bit floats between the two values) and in the parameter's units,\n"
         "then the rows that differ (the first " + std::to_string(report::CompareSettings().listed) +
         " and a count) and the rows or values\n"
         "present on one side only. NaN equals NaN. The time column is compared where\n"
         "both files carry one (text captures have none).\n"
         "\n"
         "pan, tilt and roll are compared as one orientation: the angle of the rotation\n"
         "between the two sides, and each angle against the other side's equivalent\n"
         "value nearest it, modulo 360 and from the other triple of the same\n"
         "orientation (pan + 180, 180 - tilt, roll + 180). 180 against -180 is\n"
         "reported as equivalent angles, apart from any real difference.";
}

// The text must stay in step with compare(), which returns only 0 or 1 and throws for a file it
// cannot open.
constexpr const char* kCompareNotes =
    "The comparison goes to standard output. Exit status: 0 when every row and\n"
    "value is present on both sides (whether or not values differ), 1 when a row\n"
    "or value is missing on one side or a file cannot be read, 2 on a bad command\n"
    "line.";

}  // namespace

Subcommand addCompareCommand(CLI::App& rilohost) {
  // Parsing happens after this function has returned, and the parser writes into these members
  // through references. The shared pointer copied into the returned callback keeps them alive
  // until the command has run.
  auto options = std::make_shared<CompareOptions>();
  CLI::App* command = command_line::addCommand(rilohost, "compare", compareDescription());
  command->add_option("A.csv", options->a, "a --csv file of replay or listen")->required();
  command->add_option("B.csv", options->b, "another --csv file of the same take")->required();
  // Not required: when it is left out, the path stays empty and compare() writes no report.
  command->add_option("--report", options->report, "also write the comparison as a report to open in a browser")
      ->type_name("FILE.html");
  command->footer(kCompareNotes);
  // The callback reads the options when it is called, so it must run only after parsing has filled
  // them.
  return {command, [options] { return compare(*options); }};
}

}  // namespace kestrovalin::rilohost
