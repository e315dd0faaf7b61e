#pragma once
// rilohost compare: sets two CSVs of the same take side by side. Its command
// line is compare_options.cpp's.
#include <string>

namespace kestrovalin::rilohost {

struct CompareOptions {
  std::string a, b;    // the two --csv files
  std::string report;  // an HTML file; empty: none
};

// Prints the comparison on standard output and returns the exit status
// (the help's "Exit status"). Throws foundation::UsageError for options it
// refuses, std::exception naming the file and the reason for a run that fails
// (the front writes it, status 1).
int compare(const CompareOptions& options);

}  // namespace kestrovalin::rilohost
