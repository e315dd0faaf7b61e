// The round trip tracksim -> capture or UDP -> rilohost -> CSV, checked
// against tracksim's truth file and faults log.
#pragma once

#include <string>
#include <vector>

namespace kestrovalin::testing {

// One camera move of the round trip: tracksim arguments beyond the outputs,
// with every kind of fault switched on and enough packets for the 8-bit
// packet_number to wrap.
struct MoveCase {
  const char* name;
  std::vector<std::string> tracksimArgs;
};
const std::vector<MoveCase>& roundTripMoves();

// Checks the host CSV against the truth within the tolerances (position
// 0.01 cm, orientation 0.01° as rotations, fields of view 1e-4°, everything
// else the same float) and the summary's counts against the faults log.
// `label` names the run in failures and in the line of largest errors
// printed for the record.
// `kinds`: the fault kinds the run must have injected.
void expectRoundTrip(const std::string& label, const std::string& truthPath, const std::string& faultsLogPath,
                     const std::string& hostCsvPath, const std::string& summary,
                     const std::vector<std::string>& kinds = {"drop", "corrupt", "truncate", "duplicate", "reorder",
                                                              "short", "nan"});

}  // namespace kestrovalin::testing
